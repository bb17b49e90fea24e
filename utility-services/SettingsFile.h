#pragma once
// Deployment settings kept in a property list under the system root, each
// falling back to the build's value. Read at each call, so a test may change
// the file between calls.

#include <cstdint>
#include <string>

namespace KIVAUtils {

class SettingsFile {
 public:
  // The text of `key` in the property list at the macOS location `plist`: a
  // string, or an integer as decimal text; `fallback` when missing or empty.
  static std::string text(const char* plist, const std::string& key, const std::string& fallback);
  // A whole number of milliseconds; `fallback` when the setting is unset,
  // negative or not a number.
  static int64_t milliseconds(const char* plist, const std::string& key, int64_t fallback);
};

}  // namespace KIVAUtils
