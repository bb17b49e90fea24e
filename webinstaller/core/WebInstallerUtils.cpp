#include "webinstaller/core/WebInstallerUtils.h"

#include <vector>

#include "platform/appregistry/AppRegistry.h"
#include "utility/OSUtils.h"
#include "utility/Utf8.h"

namespace KIVAUtils {

bool BundleUtils::GetAppPathForBundleIdentifier(const std::string& bundleId, std::string& path) {
  if (bundleId.empty()) return false;
  const std::string found = lumora::platform::apps::applicationForBundleIdentifier(bundleId);
  if (found.empty()) return false;
  if (found.find("/.Trash/") != std::string::npos || found.find("/.Trashes/") != std::string::npos)
    return false;
  path = found;
  return true;
}

namespace UIUtils {

void AdjustWindowSafeArea(lumora::platform::windows::Window* window) {
  if (!window) return;
  OSUtils::OSVersion version;
  if (!OSUtils::GetCurrentOSVersion(version)) return;
  if (version.major < 10 || (version.major == 10 && version.minor <= 15)) return;
  const float top =
      -(static_cast<float>(window->frameHeight()) - static_cast<float>(window->safeAreaHeight()));
  window->setAdditionalSafeAreaInsets({top, 0, 0, 0});
}

}  // namespace UIUtils
}  // namespace KIVAUtils

namespace webinstaller {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool unescapePercentEncodedURL(const char* text, std::string& out) {
  if (!text) return false;
  const std::string input(text);
  if (!KIVAUtils::detail::isValidUtf8(input)) return false;
  // The result is never longer than the input.
  std::vector<char> buffer(input.size() + 1, '\0');
  size_t length = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] != '%') {
      buffer[length++] = input[i];
      continue;
    }
    const int high = i + 1 < input.size() ? hexValue(input[i + 1]) : -1;
    const int low = i + 2 < input.size() ? hexValue(input[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    buffer[length++] = static_cast<char>(high * 16 + low);
    i += 2;
  }
  std::string decoded(buffer.data(), length);
  if (!KIVAUtils::detail::isValidUtf8(decoded)) return false;
  out = decoded;
  return true;
}

}  // namespace webinstaller
