#pragma once
// ProductInstallManager: the product install of an in-app install, done by
// the desktop app's apps logic ("AppsBL") over the message bus. It registers
// for the apps logic's status messages, sends install, confirmation and
// cancel requests, turns status messages into progress, confirmations,
// alerts and workflow states, and watches a silent apps logic with two
// watchdogs. The application context creates one in the parent process.
//
// Status messages and acknowledgements arrive on the bus thread, requests
// come from the workflow or main thread, and the watchdogs run on threads of
// their own: the flags are atomics, and the watchdogs' events are created,
// signalled and destroyed under eventLock only.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "utility/EventUtils.h"
#include "utility/NativeThread.h"

namespace webinstaller {

// Settings (WebInstallerSettings.h) that shorten the watchdogs, in
// milliseconds and re-sends; the defaults are the product's values.
inline constexpr const char* kSettingAckWaitMilliseconds = "AppsBLAckWaitMilliseconds";
inline constexpr const char* kSettingAckResends = "AppsBLAckResends";
inline constexpr const char* kSettingResponseWaitMilliseconds = "AppsBLResponseWaitMilliseconds";

class ProductInstallManager {
 public:
  enum AppsBLMsgType : int32_t { APPSBL_REGISTER_ACK = 0, APPSBL_STATUS = 1 };
  enum Action : int32_t { ACTION_INSTALL = 0, ACTION_CANCEL = 2 };

  // One parsed status message.
  struct AppsBLStatus {
    int32_t status = -1;
    bool cancelable = true;
    int32_t errorCode = 0;
    std::string errorParam;
    int32_t totalProgressPercent = -1;
  };

  ProductInstallManager();
  // Wakes both watchdogs and joins them.
  ~ProductInstallManager();
  ProductInstallManager(const ProductInstallManager&) = delete;
  ProductInstallManager& operator=(const ProductInstallManager&) = delete;

  void registerWithAppBL();
  void startProductInstall();
  // 0 install (or the answer to a pending confirmation), 2 cancel.
  void productPerformAction(int32_t action);
  // 0 registration acknowledgement, 1 status message.
  void processAppsBLMsg(int32_t type, const std::string& data);
  // The alert of an apps-logic error code; `errorParam` is inserted by the
  // message when not empty.
  void showProductInstallError(int32_t code, const std::string& errorParam);
  bool isWaitingForUser() const { return errorShown || confirmationPending; }
  void updateCancelButtonState(bool cancelable);

  void resetAppsBLTimer();
  void startAppsBLResponseThread();
  bool parseStatusMsg(const std::string& text, AppsBLStatus& status);
  bool parseConfirmationMsg(const std::string& text, AppsBLStatus& status);
  void handleInstallStatusMsg(const AppsBLStatus& status);
  void deregisterFromAppBL();

  // The confirmation last asked for.
  std::string getConfirmationType() const;
  std::string getContinueButtonID() const;

  std::unordered_map<std::string, int32_t> statusNames;
  std::atomic<bool> responseThreadRunning{false};
  std::atomic<bool> errorShown{false};
  std::atomic<bool> confirmationPending{false};

 private:
  static void appsBLAckWaitingThreadProc(void* self);
  static void appsBLResponseWaitingThreadProc(void* self);
  void ackWait();
  void responseWait();
  void sendToAppsBL(const std::string& name, const std::string& data);
  // Creates the event unless the watchdog is to end; null then.
  KIVA_Event_t createEvent(KIVA_Event_t& event, bool keepWaiting);
  void destroyEvent(KIVA_Event_t& event);
  void signalEvent(KIVA_Event_t event);

  mutable std::mutex eventLock;
  KIVA_Event_t responseTimerEvent = nullptr;
  KIVA_Event_t ackTimerEvent = nullptr;
  // Held while a watchdog starts; the destructor sets stopping under it, so
  // no start runs while it joins.
  std::mutex threadLock;
  KIVAUtils::NativeThread responseWaitThread;
  KIVAUtils::NativeThread ackWaitThread;
  std::atomic<bool> ackReceived{false};
  std::atomic<bool> stopping{false};

  mutable std::mutex confirmationLock;
  std::string confirmationID;
  std::string confirmationVersion;
  std::string confirmationType;
  std::string continueButtonID;
};

}  // namespace webinstaller
