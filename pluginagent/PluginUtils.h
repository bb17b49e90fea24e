#pragma once
// Package and extension kinds told by file extension, shared by both
// back-ends of the agent.

#include <string>

// The package format by file extension.
enum ExtensionPackageType { kPackageRpk = 0, kPackageYky = 1, kPackageQzx = 2, kPackageUnknown = 3 };

// The extension technology: "wvp" (packages "yky" and "qzx") or "rpk".
enum ExtensionType { kExtensionWvp = 2, kExtensionRpk = 3, kExtensionUnknown = 4 };

enum XmgrExtensionSpecialType { kSpecialNormal = 0, kSpecialHybrid = 4 };

namespace tsk::utils {

class PluginUtils {
 public:
  // "rpk", "yky", "qzx" exactly (case-sensitive); anything else unknown.
  static ExtensionPackageType getExtensionPackageType(const std::string& extension);
  // The type of the text after the last "."; unknown without one.
  static ExtensionPackageType getExtensionPackageTypeFromPath(const std::string& path);
  // -410 for a path shorter than 4 characters or of an unknown type, else 0.
  static int validatePluginFilePath(const std::string& path);
  static ExtensionType getExtensionType(ExtensionPackageType packageType);
  static ExtensionType getExtensionTypeFromPath(const std::string& path);
  // "rpk" and "wvp"; anything else unknown.
  static ExtensionType getExtensionType(const std::string& type);
  // "hybrid" and "normal"; anything else normal.
  static XmgrExtensionSpecialType getExtensionSpecialType(const std::string& type);
  static std::string getExtensionSpecialType(XmgrExtensionSpecialType type);
};

}  // namespace tsk::utils

// A bad package path.
inline constexpr int kTskBadPackagePath = -410;
