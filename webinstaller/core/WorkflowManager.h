#pragma once
// The web installer's state machine: its states, screens and user-interface
// actions, the workflow thread that runs one pass every 50 ms, the two
// records the parent and the elevated child share (wire form in
// FORMAT-records.md), and the workflow's errors and alerts.
//
// Both processes of a run hold one. Handlers take no arguments and report by
// writing the record; other threads move the machine only through the
// locked setters below.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "utility/NativeLibrary.h"
#include "utility/NativeThread.h"
#include "webinstaller/core/InstallHelperInterface.h"
#include "webinstaller/core/WorkflowEvents.h"
#include "webinstaller/core/ZqzApplication.h"

struct CallBackInfo;

namespace KIVAUtils {
class NativeLock;
class SystemLevelMutex;
}  // namespace KIVAUtils

namespace webinstaller {

class WorkflowManager : public WorkflowEvents {
 public:
  // A state's id = index * 256 + kind (the states: WorkflowEvents).
  enum StateKind : int32_t {
    KIND_PARENT_ONLY = 1,  // the elevated child never executes the state
    KIND_ADMIN = 2,        // only a process with administrator rights executes it
    KIND_PASSIVE = 4,      // no handler: the state waits for an outside event
  };

  enum Screen : int32_t {
    NO_SCREEN = 0,
    SPINNER_BEFORE_WELCOME_SCREEN = 1,
    WELCOME_SCREEN = 2,
    SPINNER_BETWEEN_WELCOME_PAVO = 3,
    PAVO_SCREEN = 4,
    SPINNER_BEFORE_PAVO_TYPE3 = 5,
    SPINNER_AFTER_PAVO_TYPE3 = 6,
    SPINNER_AFTER_PAVO_SCREEN = 7,
    SPINNER_BEFORE_WEBSSO_POLLING_SCREEN = 8,
    SPINNER_AFTER_WEBSSO_POLLING_SCREEN = 9,
    GDPR_SCREEN = 10,
    MAIN_SCREEN = 11,
    LAUNCH_SCREEN = 12,
  };

  enum UIAction : int32_t {
    UI_ACTION_NONE = 0,
    UI_ACTION_PROXY_CREDENTIALS = 1,
    UI_ACTION_RETRY = 3,
    UI_ACTION_QUIT_REQUESTED = 4,
    UI_ACTION_QUIT_WITH_LOG_COLLECTION = 5,
    UI_ACTION_QUIT = 6,
    UI_ACTION_CONTINUE = 7,
    UI_ACTION_WAIT = 8,
  };

  // The request word between the user-interface flow and the package
  // library's progress callback.
  enum PackageLibraryRequest : int32_t {
    PKR_REQUEST_NONE = 0,
    PKR_REQUEST_DOWNLOAD_STARTED = 1,
    PKR_REQUEST_WAIT = 2,
    PKR_REQUEST_GO_ON = 3,
    PKR_REQUEST_QUIT = 4,
    PKR_REQUEST_RETRY_DOWNLOAD = 5,
    PKR_REQUEST_DOWNLOAD_ENDED = 6,
  };

  // The shared workflow record in memory: the wire record's fields in its
  // order; the description is an ordinary text here.
  struct WorkflowData {
    int32_t state = STATE_NONE;
    int32_t uiAction = UI_ACTION_NONE;
    int32_t packageLibraryRequest = 0;
    int32_t errorCode = 0;
    uint8_t recoverable = 1;
    char shownErrorCode[100] = {};
    char errorText[100] = {};
    std::string errorDescription;
    uint8_t quitConfirmed = 0;
    uint8_t quitConfirmationShown = 0;
    uint8_t asyncInstallAllowed = 1;
    uint8_t installHelperLaunched = 1;
    float zqzProgress = 0;
    int32_t screen = NO_SCREEN;
  };

  struct ProgressData {
    int32_t minutesLeftMin = 0;
    int32_t minutesLeftMax = 0;
    int32_t progress = 0;
  };

  // Wire sizes of the two records (packet 6 and packet 8 before Base64).
  static constexpr size_t kWorkflowDataWireSize = 264;
  static constexpr size_t kProgressDataWireSize = 12;
  // The longest description the wire record carries, in bytes.
  static constexpr size_t kWireDescriptionMax = 22;

  static void encodeWorkflowData(const WorkflowData& record, uint8_t (&wire)[kWorkflowDataWireSize]);
  static void decodeWorkflowData(const uint8_t (&wire)[kWorkflowDataWireSize], WorkflowData& record);
  static void encodeProgressData(const ProgressData& record, uint8_t (&wire)[kProgressDataWireSize]);
  static void decodeProgressData(const uint8_t (&wire)[kProgressDataWireSize], ProgressData& record);
  // The change test: every field but zqzProgress.
  static bool isSameWorkflowData(const WorkflowData& a, const WorkflowData& b);
  // The number of a shown error code ("P23" is 23): its letter, then a
  // whole number other than 0; 0 for an empty or any other text.
  static int32_t shownAlertCode(const char (&shown)[100]);

  // One entry of the handler table: the method's name (for the log and the
  // table's dump) and its call.
  struct StateHandler {
    std::string name;
    std::function<void()> run;
  };

  WorkflowManager();
  ~WorkflowManager();
  WorkflowManager(const WorkflowManager&) = delete;
  WorkflowManager& operator=(const WorkflowManager&) = delete;

  // The machine.
  bool StartWorkflow();
  // Joins the workflow thread when it was started; the record's errorCode.
  int waitForWorkflowThread();
  // Joins the threads the workflow started for the package library's
  // download and the install; called once the workflow thread has ended.
  void waitForWorkerThreads();
  void executeCurrentState();
  bool processUIAction();
  void retryCurrentState();
  void requestQuit();
  bool finishQuit();
  void clearError() override;

  // The desktop app's application document of local media: its version
  // and platform; false for an empty path or an unreadable document.
  bool initializeApplicationXML(const std::string& path);

  // The system-wide locks shared with the other installers of the family.
  // acquireLocks: true when every lock is held, else lockStatus says why
  // (2 bootstrapper lock, 3 QBT lock, 4 deployment, 5 product install
  // library, 6 older application manager); 7 all held, 8 released.
  bool acquireLocks();
  bool acquireBootstrapperLockWithRetry();
  bool acquireBootstrapperLock();
  bool acquireZqzInstallationLock();
  bool releaseLocks(bool keepInstallationLock);
  // Loads the desktop app's launch agent through launchctl, when present.
  void loadLaunchAgent();
  // Fills installedProductLaunchPath when the product's latest version is
  // installed from the app store; always 0.
  int32_t detectAppStoreInstalledProduct();

  // The desktop app's install through the package library. The download
  // thread's body runs handleDownloadPKRState on the context's manager;
  // downloadAndLoadPKR finds, checks and loads the library (errors raised);
  // the install thread's body runs its workflow and picks the next state.
  static void downloadPKRThreadProc(void* manager);
  void handleDownloadPKRState();
  bool downloadAndLoadPKR();
  static void InstallThreadProc(void* manager);
  // The library's progress callback; it reaches the context's manager.
  static int32_t updateProgressCallbackProc(CallBackInfo* info);
  std::string getPKRErrorCodeString(int32_t code);
  // Since installStartTime for "ZQZK_BOOTSTRAP_INSTALL_END", else since
  // downloadStartTime; empty while that time is unset or not in the past.
  std::string getElapsedTime(const std::string& eventName, bool inMilliseconds);
  void updateInstallWeightage(uint64_t zqzSize);

  // The relaunch from a temporary copy that detaches and deletes the disk
  // image once this process has ended.
  void relaunchFromTempLocation();
  bool getRelaunchArguments(std::vector<std::string>& arguments);
  // The copy's executable, empty on failure.
  std::string copyAppToTempLocation();

  // The application context has silentMode or stubMode set.
  static bool isSilentOrStubMode();

  // The personal-information notice record of the login user: whether it
  // says the notice was shown; writing it after the user continued.
  static bool isPIINoticeShown();
  static void savePIINoticeShown();

  // Names for the log and analytics; empty for an unknown id.
  std::string getStateName(int32_t state) const;
  std::string getScreenName(int32_t screen) const;
  const std::map<int32_t, std::string>& getStateNames() const { return stateNames; }
  const std::map<int32_t, std::string>& getScreenNames() const { return screenNames; }

  // Copies taken under the record lock, so no reader sees a half-written record.
  WorkflowData copyWorkflowData() const;
  ProgressData copyProgressData() const;
  std::string currentScreenName() const override;
  int32_t currentProgress() const override;
  void setRelaunchOnTerminate() override { relaunchOnTerminate = true; }
  bool reInitInstallHelper(const std::string& pipeName) override {
    return installHelper.reInitZorHelper(pipeName);
  }

  // The locked setters and getters every other thread uses.
  void setCurrentState(int32_t state) override;
  int32_t getCurrentState() const override;
  void setCurrentUIAction(int32_t action) override;
  int32_t getCurrentUIAction() const;
  void setCurrentScreen(int32_t screen);
  void setProgress(int percent);
  void setPackageLibraryRequest(int32_t request);
  int32_t getPackageLibraryRequest() const;
  void setQuitConfirmed(bool value);
  void setQuitConfirmationShown(bool value);
  void setAsyncInstallAllowed(bool value);
  void setInstallHelperLaunched(bool value);
  void setProgressData(const ProgressData& progress);

  // The shared records.
  void syncWorkflowData() override;
  // Encodes the record into text and marks it sent. The returned lock on
  // the send lock keeps packets in order: hold it until the send is done,
  // and send nothing else through this manager meanwhile.
  std::unique_lock<std::mutex> takeWorkflowDataToSend(std::string& text);
  void syncProgressData();
  bool applyWorkflowData(const std::string& base64);
  bool applyProgressData(const std::string& base64);
  void setErrorCode(const std::string& text) override;

  // Errors and alerts.
  void handleWorkflowError(int32_t code, bool recoverable) override;
  // The workflow error of a package-download error type.
  static int32_t getPKRErrorCodeForPDMErrorCode(int32_t errorType);
  void showErrorAlert(const std::string& errorType, int32_t buttons, const std::string& errorCode,
                      const std::string& errorParam, const std::string& errorTitle,
                      const std::string& moreInfoLink, bool appendParamsAtEnd,
                      const std::vector<std::string>& errorFixes, int32_t errorKind,
                      const std::string& additionalErrorDescription) override;
  // The disk-space alert's figures as the page reads them: free space on
  // the volume the failed step writes to, and the least the run needs when
  // known; empty when the free space cannot be read.
  std::string diskSpaceFigures(int32_t code);
  void handleNetworkError(const std::string& description);
  void setErrorDescription(const std::string& description);
  void getNetworkErrorMessage(std::string& message, std::vector<std::string>& fixes);
  void setShownErrorCode(const std::string& text) override;
  void showCompatibilityErrorAlert(const std::string& errorCode,
                                   const std::vector<std::string>& details);
  void showInformationAlert(const std::string& message, const std::string& title, int32_t buttons);
  void showConfirmationAlert(const std::string& message, const std::string& title,
                             const std::string& errorCode, int32_t errorKind,
                             const std::string& errorParam, int32_t buttons) override;
  bool showTranslatedVersionAlert();
  bool checkProductVersionsAvailable();
  int32_t handleCompatibilityResult();
  void handleZDSConnectionError(const std::string& description) override;
  // A product that was to install after the desktop app did not: the
  // product's alert, and the run ends with `code` (never as a success).
  // `silent`: nobody answered for the product, as opposed to a failure
  // that was reported.
  void handleAsyncProductFailure(int32_t code, bool silent, const std::string& description) override;
  // The identity service refused the sign-in: its own alert, whose retry
  // signs in again.
  void handleSignInRefused(const std::string& description);
  // The profile step's status of a refused sign-in.
  static constexpr int32_t kSignInRefusedStatus = -2;
  static constexpr int32_t kSignInRefusedCode = 218;

  // Guards workflowData and progressData and their last-sent copies.
  mutable std::recursive_mutex recordLock;

  // Members in the order the machine's description gives them.
  int32_t lockStatus = 0;
  WorkflowData workflowData;
  ProgressData progressData;
  // Set by the bus thread's "apps loaded" as well as by the workflow.
  std::atomic<bool> relaunchOnTerminate{false};
  bool firstBootstrapperLockAttempt = true;
  std::unordered_map<int32_t, StateHandler> stateHandlers;
  WorkflowData lastSentWorkflowData;
  ProgressData lastSentProgressData;
  std::string applicationXmlPath;
  ZqzApplication zqzApplication;
  // The channel to the Install Helper.
  InstallHelperInterface installHelper;
  KIVAUtils::NativeLibrary packageLibrary;
  std::atomic<int64_t> downloadStartTime{0};
  std::atomic<int64_t> installStartTime{0};
  std::string installedProductLaunchPath;
  bool signedIn = false;
  std::atomic<bool> lwtRunning{false};
  std::string lwtData;
  KIVAUtils::NativeThread workflowThread;
  KIVAUtils::NativeThread installThread;
  KIVAUtils::NativeThread pkrDownloadThread;
  std::atomic<int32_t> networkRetryCount{0};
  std::unique_ptr<KIVAUtils::SystemLevelMutex> bootstrapperLock;
  std::unique_ptr<KIVAUtils::NativeLock> qbtLock;
  std::unique_ptr<KIVAUtils::NativeLock> zqzInstallationLock;

  // The state handlers (their work comes with the states' own code).
  void processLocksState();
  void processGeneralSystemRequirementsState();
  void processProxyCheckState();
  void processNetworkCheckState();
  void processPlatformCompatibilityState();
  void processProductSystemRequirementsState();
  void processWelcomeScreenState();
  void processSignInState();
  void processSignInCompleteState();
  void processPlatformCompatibilityAuthState();
  void processProductSystemRequirementsAuthState();
  void processGDPRScreenState();
  void processGDPRScreenShownState();
  void processMainScreenState();
  void processApplicationXmlState();
  void processDownloadPKRState();
  void StartInstallWorkflow();
  void processPostZQZAdminState();
  void processPostZQZParentState();
  void processLaunchZDSState();
  void processAsyncProductState();
  void processProductInstallState();
  void processPostProductInstallState();
  void processLaunchQZDState();
  void processInstalledProductLaunchState();
  void processTerminateState();

 private:
  static void workerThreadProc(void* self);
  void initStateNames();
  void initScreenNames();
  // Deletes the bootstrapper and QBT lock objects, which gives both back.
  void dropLocks();
  void logUIAction(int32_t action) const;
  bool onWorkflowThread() const;
  // Callers hold recordLock.
  void setShownErrorCodeLocked(const std::string& text);
  void setErrorCodeLocked(const std::string& text);

  void runInstallWorkflow();
  int32_t progressCallback(CallBackInfo* info);
  // The proxy credentials written into a callback record; kept so that the
  // library may read them after the callback returns.
  std::string callbackProxyUser_;
  std::string callbackProxyPassword_;
  std::map<int32_t, std::string> stateNames;
  std::map<int32_t, std::string> screenNames;
  // The percent last handed to the page.
  int lastShownProgress_ = 0;
  // The code of the alert handleWorkflowError showed last; 0 once cleared.
  // A quit after that alert reports it instead of the user-quit code.
  int32_t pendingAlertCode_ = 0;
  // The code of the alert the other process of the run shows, read from
  // the received record's shown code; 0 when it shows none. A quit here
  // after the elevated child's alert reports it as this process's own.
  int32_t peerAlertCode_ = 0;
  // The code a quit from the alert on screen ends the run with; 0 for none.
  // Callers hold recordLock.
  int32_t alertCodeLocked() const { return pendingAlertCode_ != 0 ? pendingAlertCode_ : peerAlertCode_; }
  // The alert's code a retry step reports when the record's code was
  // reset by the alert.
  int32_t retriedAlertCode_ = 0;
  std::atomic<bool> workflowThreadRunning_{false};
  std::atomic<std::thread::id> workflowThreadId_{};
  // Keeps packets 6 and 8 in the order their copies were taken, without
  // holding the record lock while the gateway writes.
  std::mutex sendLock_;
};

}  // namespace webinstaller
