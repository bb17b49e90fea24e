#pragma once
// What the managers beside the state machine (the product installs, the
// desktop service, the other installers' channel) do to it: its states and
// the few operations they call. WorkflowManager implements it, so those
// managers need neither the machine's header nor the context's.

#include <cstdint>
#include <string>
#include <vector>

namespace webinstaller {

class WorkflowEvents {
 public:
  virtual ~WorkflowEvents() = default;

  // id = index * 256 + kind (WorkflowManager::StateKind).
  enum State : int32_t {
    STATE_NONE = 0x0000,
    ACQUIRE_LOCKS = 0x0101,
    CHECK_GENERAL_SYSTEM_REQUIREMENTS = 0x0201,
    CHECK_FOR_PROXY = 0x0301,
    CHECK_FOR_NETWORK = 0x0401,
    CHECK_FOR_PLATFORM_COMPATIBILITY = 0x0501,
    CHECK_PRODUCT_SYSTEM_REQUIREMENTS = 0x0601,
    SHOW_WELCOME_SCREEN = 0x0701,
    SHOWING_WELCOME_SCREEN = 0x0805,
    START_SIGNIN_WORKFLOW = 0x0901,
    SHOWING_SIGNIN_SCREEN = 0x0A05,
    SHOWING_TYPE3_SIGNIN_SCREEN = 0x0B05,
    SIGNIN_COMPLETE = 0x0C01,
    CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH = 0x0D01,
    CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH = 0x0E01,
    SHOW_GDPR_SCREEN = 0x0F01,
    SHOWING_GDPR_SCREEN = 0x1005,
    GDPR_SCREEN_SHOWN = 0x1101,
    SHOW_MAIN_SCREEN = 0x1201,
    DOWNLOAD_ZQZ_APPLICATION_XML = 0x1302,
    DOWNLOAD_AND_LOAD_PKR = 0x1402,
    DOWNLOADING_PKR = 0x1506,
    INSTALL_ZQZ = 0x1602,
    INSTALLING_ZQZ = 0x1706,
    POST_ZQZ_INSTALL_ADMIN = 0x1802,
    POST_ZQZ_INSTALL_PARENT = 0x1901,
    LAUNCH_ZDS = 0x1A01,
    INSTALL_ASYNC_PRODUCT = 0x1B01,
    INSTALLING_ASYNC_PRODUCT = 0x1C05,
    INSTALL_PRODUCT = 0x1D01,
    INSTALLING_PRODUCT = 0x1E05,
    POST_PRODUCT_INSTALL = 0x1F01,
    WAITING_TO_LAUNCH_QZD = 0x2004,
    LAUNCH_QZD = 0x2101,
    PRODUCT_INSTALL_ERROR = 0x2205,
    LAUNCH_ALREADY_INSTALLED_PRODUCT = 0x2301,
    FATAL_ERROR_STATE = 0x2400,
    TERMINATE_QBT = 0x2500,
  };

  // Codes of a product that did not install after the desktop app, when its
  // installer gave none of its own.
  static constexpr int32_t kAsyncProductSilent = 217;
  static constexpr int32_t kAsyncProductFailed = 216;

  virtual int32_t getCurrentState() const = 0;
  virtual void setCurrentState(int32_t state) = 0;
  virtual void setCurrentUIAction(int32_t action) = 0;
  // The screen's name and the percent of the shared records, as copied now.
  virtual std::string currentScreenName() const = 0;
  virtual int32_t currentProgress() const = 0;
  virtual void syncWorkflowData() = 0;
  // The desktop app's "apps loaded" ends this run with a relaunch.
  virtual void setRelaunchOnTerminate() = 0;
  // A new channel name for the Install Helper; false when it cannot serve it.
  virtual bool reInitInstallHelper(const std::string& pipeName) = 0;

  virtual void clearError() = 0;
  virtual void setErrorCode(const std::string& text) = 0;
  virtual void setShownErrorCode(const std::string& text) = 0;
  virtual void handleWorkflowError(int32_t code, bool recoverable) = 0;
  virtual void handleZDSConnectionError(const std::string& description) = 0;
  virtual void handleAsyncProductFailure(int32_t code, bool silent,
                                         const std::string& description) = 0;
  virtual void showErrorAlert(const std::string& errorType, int32_t buttons,
                              const std::string& errorCode, const std::string& errorParam,
                              const std::string& errorTitle, const std::string& moreInfoLink,
                              bool appendParamsAtEnd, const std::vector<std::string>& errorFixes,
                              int32_t errorKind, const std::string& additionalErrorDescription) = 0;
  virtual void showConfirmationAlert(const std::string& message, const std::string& title,
                                     const std::string& errorCode, int32_t errorKind,
                                     const std::string& errorParam, int32_t buttons) = 0;

 protected:
  WorkflowEvents() = default;
  WorkflowEvents(const WorkflowEvents&) = delete;
  WorkflowEvents& operator=(const WorkflowEvents&) = delete;
};

// The workflow error of a package-download error type, as the machine maps it.
int32_t workflowErrorForDownloadError(int32_t errorType);

namespace run {
// The context's state machine at the call; null where the context holds none.
WorkflowEvents* workflow();
}  // namespace run

}  // namespace webinstaller
