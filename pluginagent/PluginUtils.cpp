/*
 * Turns file extensions and type words into the agent's enums by exact look-up in small constant
 * tables. A path passes through two steps: the text after its last dot gives the package type, and
 * the package type gives the extension type. Text that matches no key becomes the unknown value,
 * or normal for special types, so a look-up has no error to report.
 */
#include "pluginagent/PluginUtils.h"

#include <map>

namespace tsk::utils {
namespace {

// Built once, on first use.
const std::map<std::string, ExtensionPackageType>& packageTypes() {
  static const std::map<std::string, ExtensionPackageType> table = {
      {"rpk", kPackageRpk}, {"yky", kPackageYky}, {"qzx", kPackageQzx}};
  return table;
}

const std::map<std::string, ExtensionType>& extensionTypes() {
  static const std::map<std::string, ExtensionType> table = {{"rpk", kExtensionRpk},
                                                             {"wvp", kExtensionWvp}};
  return table;
}

const std::map<std::string, XmgrExtensionSpecialType>& specialTypes() {
  static const std::map<std::string, XmgrExtensionSpecialType> table = {
      {"hybrid", kSpecialHybrid}, {"normal", kSpecialNormal}};
  return table;
}

const std::map<XmgrExtensionSpecialType, std::string>& specialNames() {
  // The reverse of specialTypes, kept by hand: a value added only there would be written back as
  // "normal".
  static const std::map<XmgrExtensionSpecialType, std::string> table = {
      {kSpecialHybrid, "hybrid"}, {kSpecialNormal, "normal"}};
  return table;
}

}  // namespace

ExtensionPackageType PluginUtils::getExtensionPackageType(const std::string& extension) {
  const auto found = packageTypes().find(extension);
  return found == packageTypes().end() ? kPackageUnknown : found->second;
}

ExtensionPackageType PluginUtils::getExtensionPackageTypeFromPath(const std::string& path) {
  // The last dot of the whole path counts, folders included: "/a.b/c" yields "b/c", which no key
  // matches, and a trailing dot yields empty text.
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return kPackageUnknown;
  return getExtensionPackageType(path.substr(dot + 1));
}

int PluginUtils::validatePluginFilePath(const std::string& path) {
  // Only the text is judged, the disk is not touched. ".rpk" just passes with its four characters.
  if (path.size() < 4 || getExtensionPackageTypeFromPath(path) == kPackageUnknown)
    return kTskBadPackagePath;
  return 0;
}

ExtensionType PluginUtils::getExtensionType(ExtensionPackageType packageType) {
  if (packageType == kPackageRpk) return kExtensionRpk;
  // Must come before the last return, which takes whatever is left as "wvp".
  if (packageType == kPackageUnknown) return kExtensionUnknown;
  return kExtensionWvp;
}

ExtensionType PluginUtils::getExtensionTypeFromPath(const std::string& path) {
  return getExtensionType(getExtensionPackageTypeFromPath(path));
}

ExtensionType PluginUtils::getExtensionType(const std::string& type) {
  const auto found = extensionTypes().find(type);
  return found == extensionTypes().end() ? kExtensionUnknown : found->second;
}

XmgrExtensionSpecialType PluginUtils::getExtensionSpecialType(const std::string& type) {
  const auto found = specialTypes().find(type);
  return found == specialTypes().end() ? kSpecialNormal : found->second;
}

std::string PluginUtils::getExtensionSpecialType(XmgrExtensionSpecialType type) {
  const auto found = specialNames().find(type);
  return found == specialNames().end() ? "normal" : found->second;
}

}  // namespace tsk::utils
