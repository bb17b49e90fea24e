#pragma once
// QZDManager: the desktop app and desktop service launches. The application context owns one; a shell
// until its work is built.

#include <string>

namespace webinstaller {

class QZDManager {
 public:
  QZDManager() = default;
  ~QZDManager() = default;
  QZDManager(const QZDManager&) = delete;
  // Starts the desktop app; false until the launch is built.
  bool launchZQZ(bool /*waitForUILoadComplete*/, bool /*reinitInstallHelper*/,
                 bool /*launchInSilentMode*/, bool /*isNeedToSendProductInfoXMLPath*/) {
    return false;
  }
  QZDManager& operator=(const QZDManager&) = delete;

  void launchAppFromWorkflow() {}
  // The desktop app's apps-loaded message, on the bus thread.
  void onAppsLoaded() {}
};

}  // namespace webinstaller
