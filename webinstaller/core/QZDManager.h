#pragma once
// QZDManager: starts the two programs that take over from the web installer,
// the desktop service and the desktop app, builds their command lines and
// hands the desktop app the product request file. The application context
// owns one for the life of the process.
//
// The two event handles are created, signalled and destroyed under one
// lock, so a signal never reaches an event that is being destroyed.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "utility/EventUtils.h"
#include "utility/NativeThread.h"

namespace webinstaller {

class QZDManager {
 public:
  QZDManager();
  // Wakes a waiting watchdog and joins it.
  ~QZDManager();
  QZDManager(const QZDManager&) = delete;
  QZDManager& operator=(const QZDManager&) = delete;

  // Always true.
  bool launchZQZ(bool waitForUILoadComplete, bool reinitInstallHelper, bool launchInSilentMode,
                 bool isNeedToSendProductInfoXMLPath);
  // The workflow's way to start the desktop app; always true.
  bool launchAppFromWorkflow();
  // True when the desktop service runs (started now or earlier).
  bool launchZDS();
  void getInAppModeArguments(std::vector<std::string>& args);
  bool getProductXMLArguments(std::vector<std::string>& args, bool addQrpCode);
  void addDeepLinkArguments(std::vector<std::string>& args);
  void resetZDSTimer();
  void onAppsLoaded();
  bool isProductInfoSent() const { return productInfoSent; }

  // The programs' and the request file's paths.
  static std::string desktopAppPath();
  static std::string desktopServicePath();
  // A folder of the root's tmp private to the console user, named afresh
  // for this manager, followed by "productInfo.xml".
  std::string productRequestPath();

  // The keys of these command lines, which a deep-link parameter cannot take.
  static bool isReservedArgumentKey(const std::string& key);

  std::atomic<bool> zdsLaunched{false};
  std::atomic<bool> productInfoSent{false};
  std::string helperBridgeName;
  KIVA_Event_t zdsTimerEvent = nullptr;
  KIVA_Event_t appsLoadedEvent = nullptr;
  KIVAUtils::NativeThread zdsWaitThread;

 private:
  static void zdsWaitingThreadProc(void* self);
  void runWatchdog();
  static bool launch(const std::string& path, const std::vector<std::string>& args,
                     bool bringToFront, unsigned long& error, unsigned long& status);

  std::mutex eventLock_;
  std::atomic<bool> stopping_{false};
  bool watchdogStarted_ = false;
  std::string requestFolder_;
};

}  // namespace webinstaller
