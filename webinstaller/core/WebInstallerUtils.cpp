/*
 * Wraps a few platform services for the installer, each checking its input and the service's
 * answer before it changes the caller's output or window.
 */
#include "webinstaller/core/WebInstallerUtils.h"

#include "platform/appregistry/AppRegistry.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"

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
  // 10.15 returns here, while 11.0 goes on.
  if (version.major < 10 || (version.major == 10 && version.minor <= 15)) return;
  // With a frame 600 high and a safe area of 572 the inset is -28, which cancels the height the
  // title bar takes.
  const float top =
      -(static_cast<float>(window->frameHeight()) - static_cast<float>(window->safeAreaHeight()));
  window->setAdditionalSafeAreaInsets({top, 0, 0, 0});
}

}  // namespace UIUtils
}  // namespace KIVAUtils

namespace webinstaller {

bool unescapePercentEncodedURL(const char* text, std::string& out) {
  if (!text) return false;
  // Decoding works on a copy, so a failure halfway cannot leave a partial text in `out`.
  std::string decoded(text);
  if (!KIVAUtils::StringUtils::GetURLDecodedString(decoded)) return false;
  out = decoded;
  return true;
}

}  // namespace webinstaller
