#pragma once
// Small utilities of the web installer alone: the installed application of
// a bundle identifier, the window's safe area and percent-escape decoding.

#include <string>

#include "platform/windows/Windows.h"

namespace KIVAUtils {

class BundleUtils {
 public:
  // The absolute path of the application with that bundle identifier; false
  // for an empty identifier, no such application, or one found only in a
  // trash folder ("/.Trash/", "/.Trashes/").
  static bool GetAppPathForBundleIdentifier(const std::string& bundleId, std::string& path);
};

namespace UIUtils {
// On macOS later than 10.15: the content reaches up under the title bar
// (top inset = -(frame height - safe-area height)); earlier systems keep
// their layout.
void AdjustWindowSafeArea(lumora::platform::windows::Window* window);
}  // namespace UIUtils

}  // namespace KIVAUtils

namespace webinstaller {

// Every percent escape replaced; false, with `out` unchanged, for a null or
// non-UTF-8 text, a malformed escape or a result that is not UTF-8.
bool unescapePercentEncodedURL(const char* text, std::string& out);

}  // namespace webinstaller
