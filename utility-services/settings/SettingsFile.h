#pragma once
// Deployment settings kept in a property list under the system root, each
// falling back to the build's value. Read at each call, so a test may change
// the file between calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/plist/Plist.h"

namespace KIVAUtils {

class SettingsFile {
 public:
  // A key and the build's value for it.
  struct Default {
    const char* key;
    const char* value;
  };
  // The build's value of `key` in the table; empty when it has none.
  template <size_t N>
  static std::string defaultOf(const Default (&defaults)[N], const std::string& key) {
    for (const Default& d : defaults)
      if (key == d.key) return d.value;
    return std::string();
  }
  // Without a trailing "/".
  static std::string withoutTrailingSlash(std::string text);

  // The property list at the macOS location `plist`; nullopt when missing or
  // of no use. One that lies there but is damaged is logged (WARN, once per
  // process and fault) with its path and what is wrong, and kept: settings
  // files are the administrator's, nothing here can rebuild them.
  static std::optional<lumora::platform::Plist> load(const char* plist);

  // The text of `key` in the property list at the macOS location `plist`: a
  // string, or an integer as decimal text; `fallback` when missing or empty.
  static std::string text(const char* plist, const std::string& key, const std::string& fallback);
  // A whole number of milliseconds; `fallback` when the setting is unset,
  // negative or not a number.
  static int64_t milliseconds(const char* plist, const std::string& key, int64_t fallback);
};

}  // namespace KIVAUtils
