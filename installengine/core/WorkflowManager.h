#pragma once
// The parent's workflow: one state table for the run mode, run state after
// state on the workflow thread. States talk to the view and to the worker
// through the gateway and wait on two auto-reset events, which handleMessage
// sets (result and data first, the event last) when the user or the worker
// answers.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "installengine/core/ApplicationMode.h"
#include "installengine/core/BootstrapperState.h"
#include "installengine/core/VXStateMachine.h"
#include "installengine/core/ProductList.h"
#include "installengine/core/SignInProfile.h"
#include "installengine/core/WorkFlowBase.h"
#include "installengine/core/WorkflowAnalytics.h"
#include "utility/EventUtils.h"

class ConfigXml;
class ProgressManager;
namespace KIVAUtils {
class NativeLock;
class NativeThread;
class SystemLevelMutex;
}  // namespace KIVAUtils

namespace installengine {

class WorkflowManager : public WorkFlowBase {
 public:
  // None of the arguments is owned; the analytics must exist. The profile is
  // made by the maker registered with setSignInProfileMaker.
  WorkflowManager(ConfigXml* config, ApplicationMode mode, MessageGateway* gateway,
                  WorkflowAnalytics* analytics, ProductList* metaData);
  // Wakes a workflow thread that still waits (as a cancel does) and joins it
  // before anything it uses goes away.
  ~WorkflowManager() override;

  void runWorkFlowThread() override;
  // The view's and the worker's messages (WorkflowManagerEvents.cpp).
  void handleMessage(const std::string& name, const std::string& data) override;

  void initialize();
  void waitUserAction();
  void waitHelperAction();
  // "cancelVXProduct" to the child, then its answer. Without a channel (a
  // message the bridge refused, or the child gone) no answer can come, so
  // nothing is sent or waited for.
  void cancelInChild(const std::string& request);

  // Empties the machine and builds the table of the run mode.
  void constructWorkFlow();
  void constructInstallWorkFlow();
  void constructUninstallWorkFlow();
  void constructUpdateWorkflow();
  void constructSuiteWorkFlow();
  void constructWXMProductInstallWorkflow();
  void constructKelpPackageDownloadWorkFlow();

  // Registers the state and the analytics codes of its start and end.
  virtual void defineState(int32_t state, VXStateFunction function, int32_t startCode,
                           int32_t endCode);
  void trackStateInEts(int32_t state, BootstrapperStatePos position, const std::string& unused1 = "",
                       const std::string& unused2 = "");

  // Operations the states call around the events.
  void handleRetryClicked();
  void updateProxy();
  void savePIIPreference(const std::string& consentButtonLabel);
  // Asks the worker to launch one product of the list. Returns at once: the
  // wait for the worker's answer runs on a thread of its own, so the view's
  // thread that delivers the click stays free to deliver a cancel.
  void launchProductEx(std::string qrpCode, std::string tabulaVersion, std::string platform);
  bool checkForMinimumRuntimeClient();
  void registerURIHandler();

  // The workflow's request data in a driver document handed to the worker.
  void addProxyDetailsInDriverXml(std::string& driverXml);
  void addFeaturesDataInDriverXml(std::string& driverXml);

  // The run's state machine; read-only outside the workflow thread's run.
  const VXStateMachine& getStateMachine() const { return stateMachine; }

 protected:
  // The machine calls plain functions; each state is a member reached
  // through this trampoline with the manager as context.
  template <int (WorkflowManager::*State)()>
  static int stateProc(void* context) {
    return (static_cast<WorkflowManager*>(context)->*State)();
  }

  // States of the lifecycle.
  int initState();
  int releaseLocks();
  int terminateState();

  // Preparation and sign-in states (WorkflowManagerStates.cpp).
  int launchAndElevateSelf();
  int launchSelfFromVXBox();
  int readProxyCredentials();
  int checkNetworkCondition();
  int acquireLocks();
  int showAnotherInstallerRunningAlert();
  int checkUserLoggedIn();
  int showSignInScreen();
  int showBrowserSignInScreen();
  int showSignInErrorAlert();
  int fetchFeaturesData();
  int checkForPII();
  int showPIIScreen();
  int showMainScreen();
  int showInstallOptionScreen();
  int storeDeviceTokenAndProxyCredentials();
  int readBrakkPreferences();
  int checkConflictingProcess();
  // Install, uninstall, update, suite and package states.
  int launchSelfAsHelper();
  int checkForUpdate();
  int installZQZ();
  int downloadAndInstallZQZ();
  int installProduct();
  int installProducts();
  int installProductUpdate();
  int checkPackageURLValidity();
  int downloadPackage();
  int uninstallProduct();
  int uninstallZQZ();
  int showInstallFinishScreen();
  int showSuiteInstallFinishScreen();
  int showUpdateFinishScreen();
  int showUninstallFinishScreen();
  int showDownloadFinishScreen();
  int launchZQZInSilentMode();
  int launchProduct();
  int showSuiteInstallOptionScreen();
  int showDownloadPackageOptionScreen();
  int showUninstallPreferenceScreen();
  int showUpdateAvailableScreen();
  int showNoUpdateAvailableScreen();
  int checkDiskSpaceForPackage();

  // The package download of DOWNLOAD_PACKAGE, on downloadThread; the argument
  // is the manager (WorkflowManagerDownload.cpp).
  static void downloadPackageProc(void* workflowManager);
  // False when the finished file could not take its name.
  bool performDownloadCompleteAction(const std::string& fileName);
  void performDownloadCancelCleanup(const std::string& fileName);

  // Wakes a workflow thread that still waits, as a cancel does, and joins it
  // (and a suite launch's waiting thread). A derived class whose workflow
  // body uses its own members calls it in its destructor.
  void stopAndJoin();

  // Marks the current product done or skipped and moves to the next one.
  void finishCurrentProduct(bool skipped);

  // Configuration, none owned.
  ConfigXml* configXml;
  ProductList* metaData;
  ApplicationMode applicationMode;
  WorkflowAnalytics* analyticsManager;

  std::unique_ptr<SignInProfile> userProfile;
  std::string proxyUserName;
  std::string proxyPassword;
  std::string rememberProxy = "false";
  std::string updateInfo;
  std::string conflictingProcesses;
  std::string featuresData;
  std::unique_ptr<KIVAUtils::NativeThread> downloadThread;
  VXStateMachine stateMachine;
  int lastErrorCode = 0;
  std::atomic<int> stateResult{RESULT_CONTINUE};
  std::atomic<bool> isRunning{false};
  std::atomic<bool> terminateRequested{false};
  std::atomic<bool> keepUserPreferences{false};
  bool retriedDownloadError113 = false;
  bool retriedDownloadError119 = false;
  bool singleStreamDownload = false;
  std::unique_ptr<ProgressManager> progressManager;
  KIVA_Event_t userActionEvent = nullptr;
  KIVA_Event_t helperActionEvent = nullptr;
  std::unique_ptr<KIVAUtils::SystemLevelMutex> bootstrapperLock;
  std::unique_ptr<KIVAUtils::NativeLock> qbtLock;
  std::unique_ptr<KIVAUtils::NativeLock> zqzInstallLock;
  // A position in the metadata's product list (0..count, count: past the end).
  size_t currentProduct = 0;

  bool currentProductValid() const;
  // The signed-in profile's access token; "" when none.
  std::string accessToken() const;

  // The suite launch's waiting thread; one launch at a time.
  std::atomic<bool> launchPending{false};

 private:
  std::mutex launchMutex;
  std::thread launchThread;
};

}  // namespace installengine
