/*
 * Runs one install, uninstall, update, suite or package download as a state machine on a workflow
 * thread. After a first user action the thread builds the table for its application mode; each
 * step then runs the current state's method, and the result it returns picks the next state, while
 * start and end events go to analytics. The builders only fix the order of the states and the
 * event codes; the work is done in the state methods. Waits on the user and helper events have no
 * time limit, so a stop raises terminateRequested first and sets both events after it.
 */
#include "installengine/core/WorkflowManager.h"

#include <exception>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/ProgressManager.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXCommonUtils.h"
#include "utility/LogLevel.h"
#include "utility/NativeLock.h"
#include "utility/NativeThread.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

using installengine::WorkflowManager;

namespace {

constexpr const char* kComponent = "WorkflowManager";
// Kept as a plain number because defineState takes its codes as int32_t and casts them to
// EventCode. The literal codes in the tables are values of that enum too: 4 is ZqzInstallStart and
// 11 is WorkflowEnd.
constexpr int32_t kNoEvent = 20;  // EventCode::None

}  // namespace

// Names the stateProc instantiation for one member method, which gives every state the one
// function type that defineState and the state machine take. The method is bound at compile time,
// so a misspelt name does not build.
#define WM_STATE(fn) &WorkflowManager::stateProc<&WorkflowManager::fn>

// The returned text is a string literal, so the caller neither frees it nor has to copy it.
const char* getBootstrapperStateName(int32_t state) {
  switch (state) {
// The # operator takes the argument as spelt, so WM_NAME(INIT) becomes case INIT: return "INIT";
// and a name cannot drift from its enumerator.
#define WM_NAME(id) \
  case id:          \
    return #id;
    WM_NAME(INIT)
    WM_NAME(LAUNCH_AND_ELEVATE_SELF)
    WM_NAME(LAUNCH_SELF_AS_HELPER)
    WM_NAME(LAUNCH_SELF_FROM_VXBOX)
    WM_NAME(READ_PROXY_CREDENTIALS)
    WM_NAME(CHECK_NETWORK_CONDITION)
    WM_NAME(ACQUIRE_LOCKS)
    WM_NAME(SHOW_ANOTHER_INSTALLER_RUNNING_ALERT)
    WM_NAME(CHECK_USER_LOGGED_IN)
    WM_NAME(CHECK_FOR_UPDATE)
    WM_NAME(SHOW_SIGN_IN_SCREEN)
    WM_NAME(CHECK_FOR_PII)
    WM_NAME(SHOW_PII_SCREEN)
    WM_NAME(SHOW_MAIN_SCREEN)
    WM_NAME(INSTALL_ZQZ)
    WM_NAME(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS)
    WM_NAME(FETCH_FEATURES_DATA)
    WM_NAME(READ_BRAKK_PREFERENCES)
    WM_NAME(CHECK_CONFLICTING_PROCESS)
    WM_NAME(INSTALL_PRODUCT)
    WM_NAME(INSTALL_PRODUCTS)
    WM_NAME(INSTALL_PRODUCT_UPDATE)
    WM_NAME(CHECK_PACKAGE_URL_VALIDITY)
    WM_NAME(DOWNLOAD_PACKAGE)
    WM_NAME(UNINSTALL_PRODUCT)
    WM_NAME(UNINSTALL_ZQZ)
    WM_NAME(SHOW_INSTALL_FINISH_SCREEN)
    WM_NAME(SHOW_UPDATE_FINISH_SCREEN)
    WM_NAME(SHOW_UNINSTALL_FINISH_SCREEN)
    WM_NAME(SHOW_DOWNLOAD_FINISH_SCREEN)
    WM_NAME(LAUNCH_ZQZ_IN_SILENT_MODE)
    WM_NAME(LAUNCH_PRODUCT)
    WM_NAME(RELEASE_LOCKS)
    WM_NAME(SHOW_INSTALL_OPTION_SCREEN)
    WM_NAME(SHOW_UNINSTALL_PREFERENCE_SCREEN)
    WM_NAME(SHOW_UPDATE_AVAILABLE_SCREEN)
    WM_NAME(SHOW_NO_UPDATE_AVAILABLE_SCREEN)
    WM_NAME(CHECK_DISK_SPACE_FOR_PACKAGE)
    WM_NAME(SHOW_BROWSER_SIGN_IN_SCREEN)
    WM_NAME(SHOW_SIGN_IN_ERROR_ALERT)
    WM_NAME(TERMINATE)
#undef WM_NAME
  }
  // A state without a line above gives an empty string, not null, so the result can be passed on
  // as text. A state added to the enum needs a line here to get a name.
  return "";
}

// The gateway, the analytics and the product list stay owned by the caller and must outlive this
// object. Analytics and list may be null, which the code checks for; the gateway must be there by
// the end of the run, because terminateState uses it unchecked.
WorkflowManager::WorkflowManager(ConfigXml* config, ApplicationMode mode, MessageGateway* gateway,
                                 WorkflowAnalytics* analytics, ProductList* metaData)
    : WorkFlowBase(gateway),
      configXml(config),
      metaData(metaData),
      applicationMode(mode),
      analyticsManager(analytics),
      userProfile(makeSignInProfile()),
      downloadThread(new KIVAUtils::NativeThread(false)) {
  // One past the last index means that no product is chosen yet: with 3 products this is 3, while
  // valid indexes are 0 to 2. runWorkFlowThread moves it to 0 in every mode but
  // KelpPackageDownload.
  if (metaData) currentProduct = metaData->getProductCount();
  // releaseLocks gives back this lock and qbtLock, but not zqzInstallLock, which the state tables
  // never release through RELEASE_LOCKS.
  bootstrapperLock.reset(new KIVAUtils::SystemLevelMutex(KIVAUtils::BOOTSTRAPPER_LOCK_ID));
  qbtLock.reset(new KIVAUtils::NativeLock(KIVAUtils::QBT_LOCK_ID, 1, KIVAUtils::LOCK_TYPE_TMP,
                                          nullptr, false));
  zqzInstallLock.reset(new KIVAUtils::NativeLock(KIVAUtils::ZQZ_INSTALL_LOCK_ID, 1,
                                                 KIVAUtils::LOCK_TYPE_TMP, nullptr, false));
  // Both events have to exist before the workflow thread runs, since its first act is to wait for
  // userActionEvent.
  userActionEvent = KIVAUtils::EventUtils::CreateEvnt();
  helperActionEvent = KIVAUtils::EventUtils::CreateEvnt();
  initialize();
}

// The threads are joined before anything is destroyed, because they may still be waiting on the
// events or using the locks and the progress manager.
WorkflowManager::~WorkflowManager() {
  stopAndJoin();
  KIVAUtils::EventUtils::DestroyEvent(userActionEvent);
  KIVAUtils::EventUtils::DestroyEvent(helperActionEvent);
  userActionEvent = helperActionEvent = nullptr;
  progressManager.reset();
  bootstrapperLock.reset();
  qbtLock.reset();
  zqzInstallLock.reset();
  downloadThread.reset();
}

// Wakes and joins the launch thread, then the workflow thread. It must not be called on either of
// them, as a thread cannot join itself.
void WorkflowManager::stopAndJoin() {
  // A thread still waiting (the view ended without a cancel) would otherwise
  // keep the join, and the program's end, waiting for ever.
  terminateRequested = true;
  // The flag above is raised before the events are set, so a thread woken here already sees it. In
  // the other order it could wake, find no stop asked for, and go into another endless wait.
  KIVAUtils::EventUtils::SetEvnt(helperActionEvent);
  KIVAUtils::EventUtils::SetEvnt(userActionEvent);
  {
    // Holding launchMutex keeps code that takes the same mutex from replacing launchThread during
    // the join. The joinable test covers a run in which no launch thread was started, or one that
    // was already joined.
    std::lock_guard<std::mutex> hold(launchMutex);
    if (launchThread.joinable()) launchThread.join();
  }
  joinWorkflow();
}

// The profile is initialised before analytics receives it, as WorkflowAnalytics::setUserProfile
// requires. Without a config the environment is passed as an empty string.
void WorkflowManager::initialize() {
  userProfile->initializeProfileWrapper(configXml ? configXml->getEnvironment() : "");
  if (analyticsManager) analyticsManager->setUserProfile(userProfile.get());
  // Comes last because it takes the gateway, analytics and product list the constructor has stored
  // by now.
  progressManager.reset(new ProgressManager(applicationMode, messageGateway, analyticsManager, metaData));
}

// Blocks with no timeout. A return does not prove that the user did something: stopAndJoin sets
// the same event, and a failed wait (result 2) is only logged. Callers that go on working should
// look at terminateRequested.
void WorkflowManager::waitUserAction() {
  if (KIVAUtils::EventUtils::WaitforEvent(userActionEvent, -1) == 2)
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to wait for user action event");
}

// Asks the other process to cancel its operation and waits until helperActionEvent is set. Nothing
// is sent or waited for when the channel is already gone.
void WorkflowManager::cancelInChild(const std::string& request) {
  // Asked again on each call, not stored, because the channel can go away between the two tests.
  // Without a gateway it answers false.
  const auto lost = [this] { return messageGateway && messageGateway->channelLost(); };
  if (lost()) {
    installengine::engineLog(kiva::WARN, kComponent, "", "No channel to the child: its operation is not cancelled.");
    return;
  }
  sendMessage(MessageTarget::OtherProcess, "cancelVXProduct", request);
  // Tested a second time since the channel may be lost during the send. No answer could then
  // arrive, and the wait has no timeout to end it.
  if (!lost()) waitHelperAction();
}

// Has the same rules as waitUserAction: no timeout, a failure is only logged, and stopAndJoin also
// ends the wait.
void WorkflowManager::waitHelperAction() {
  if (KIVAUtils::EventUtils::WaitforEvent(helperActionEvent, -1) == 2)
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to wait for helper action event");
}

// The body of the workflow thread: waits for the start, builds the table, then steps through it
// until terminateState clears isRunning or a stop is asked for.
void WorkflowManager::runWorkFlowThread() {
  try {
    waitUserAction();
    // Built only after the first user action. The builders read the skip flags of the config once,
    // here, so a flag changed later has no effect on this run.
    constructWorkFlow();
    isRunning = true;
    if (applicationMode != ApplicationMode::KelpPackageDownload && metaData) {
      currentProduct = 0;
      // An empty list has a count of 0, equal to currentProduct, so no product is selected and the
      // index stays one past the end.
      if (currentProduct != metaData->getProductCount()) metaData->setCurrentProductAt(currentProduct);
    }
    stateMachine.setCurrentState(INIT);
    // Remembers which state the loop entered last, so that the end event goes to that state
    // whatever the machine holds once the method has run. INIT gets no start event, which is why
    // the tables put its code in the end position.
    int32_t trackedState = INIT;
    while (isRunning && !terminateRequested) {
      // Cleared before every step, so that a result left by the previous state is not taken for
      // one of this state.
      stateResult = RESULT_CONTINUE;
      const int result = stateMachine.executeCurrentState(this);
      // Only terminateState clears isRunning inside the loop. Leaving here skips the end event and
      // the transition, and no table has a row out of TERMINATE.
      if (!isRunning) break;
      // A retry runs the same state again without any event, so one state reports one start and
      // one end however often it is retried. On a stop the loop condition ends the run before a
      // further transition.
      if (result == RESULT_RETRY || terminateRequested) continue;
      // The order matters: end event of the old state, transition, start event of the new one.
      // From INIT to LAUNCH_AND_ELEVATE_SELF this sends the end of INIT first, then the start of
      // the next state, before its method runs.
      trackStateInEts(trackedState, STATE_POS_END);
      stateMachine.goToNextState(result);
      trackedState = stateMachine.getCurrentState();
      trackStateInEts(trackedState, STATE_POS_START);
    }
  } catch (...) {
    // Catches everything, so no exception leaves the thread. The view gets a general error with
    // code 1 and none of the exception's text, and the thread stays until the user answers or a
    // stop wakes it.
    std::string error;
    getMessageXMLForError(error, 1, false, "", "");
    sendMessage(MessageTarget::View, "genericError", error);
    waitUserAction();
  }
  // A stopped loop has not gone through the table's last states, so the locks are released and
  // both quit messages sent by hand. TERMINATE is not entered through a transition here, so its
  // WorkflowEnd event is not sent. After an error this part runs only if a stop was asked for as
  // well.
  if (terminateRequested) {
    releaseLocks();
    terminateState();
  }
}

// The machine is initialised before any state or row is added. A mode without a case leaves the
// table empty.
void WorkflowManager::constructWorkFlow() {
  stateMachine.initializeMachine();
  switch (applicationMode) {
    case ApplicationMode::EsdProduct:
      constructInstallWorkFlow();
      break;
    case ApplicationMode::EsdUninstall:
      constructUninstallWorkFlow();
      break;
    case ApplicationMode::EsdUpdate:
      constructUpdateWorkflow();
      break;
    case ApplicationMode::EsdSuite:
      constructSuiteWorkFlow();
      break;
    case ApplicationMode::WXMInstall:
      constructWXMProductInstallWorkflow();
      break;
    case ApplicationMode::KelpPackageDownload:
      constructKelpPackageDownloadWorkFlow();
      break;
    default:
      break;
  }
}

// Registers a state's method and the event codes for entering and leaving it. For example,
// INSTALL_ZQZ with 4 and 6 reports ZqzInstallStart before its method runs and ZqzInstallEnd after
// a result other than retry. Without analytics only the method is registered.
void WorkflowManager::defineState(int32_t state, VXStateFunction function, int32_t startCode,
                                  int32_t endCode) {
  stateMachine.addState(state, function);
  if (analyticsManager) {
    analyticsManager->addStateToEventCodeMapping(state, STATE_POS_START, static_cast<EventCode>(startCode));
    analyticsManager->addStateToEventCodeMapping(state, STATE_POS_END, static_cast<EventCode>(endCode));
  }
}

// The two unnamed strings are accepted but not used. Nothing is reported once a stop is asked for.
void WorkflowManager::trackStateInEts(int32_t state, BootstrapperStatePos position,
                                      const std::string&, const std::string&) {
  if (!analyticsManager || terminateRequested) return;
  // The answer is not looked at: false only says that the pair has no code, which is normal for
  // states defined with kNoEvent. The debug line below is therefore written for every transition.
  analyticsManager->trackBootstrapperState(state, position);
  installengine::engineLog(kiva::DEBUG, kComponent, "",
                           "Sent state transition event with current state: %d, current state pos: %d.",
                           state, static_cast<int>(position));
}

// ---- Tables ----

// The end of the install tables of modes 0 and 5, after INSTALL_PRODUCT.
#define WM_INSTALL_END()                                                        \
  do {                                                                          \
    const int32_t finish = configXml->isSkipLaunch() ? SHOW_INSTALL_FINISH_SCREEN \
                                                     : LAUNCH_PRODUCT;          \
    if (!configXml->isSkipZqzLaunch()) {                                        \
      m.addTransition(INSTALL_PRODUCT, LAUNCH_ZQZ_IN_SILENT_MODE, -1);          \
      m.addTransition(LAUNCH_ZQZ_IN_SILENT_MODE, finish, -1);                   \
    } else {                                                                    \
      m.addTransition(INSTALL_PRODUCT, finish, -1);                             \
    }                                                                           \
    m.addTransition(SHOW_INSTALL_FINISH_SCREEN, LAUNCH_PRODUCT, 14);            \
    m.addTransition(SHOW_INSTALL_FINISH_SCREEN, TERMINATE, -1);                 \
    m.addTransition(LAUNCH_PRODUCT, TERMINATE, -1);                             \
  } while (0)

// Differs from constructInstallWorkFlow in two ways: INSTALL_ZQZ runs downloadAndInstallZQZ, and a
// sign-in that ends with result 3 goes to an error alert instead of on to the options. The builder
// needs a config, because the closing macro reads its skip flags.
void WorkflowManager::constructWXMProductInstallWorkflow() {
  VXStateMachine& m = stateMachine;
  // WorkflowStart (0) is in the end position because the loop sends no start event for INIT; it
  // goes out when initState has returned.
  defineState(INIT, WM_STATE(initState), kNoEvent, 0);
  defineState(LAUNCH_AND_ELEVATE_SELF, WM_STATE(launchAndElevateSelf), kNoEvent, kNoEvent);
  defineState(LAUNCH_SELF_FROM_VXBOX, WM_STATE(launchSelfFromVXBox), kNoEvent, kNoEvent);
  defineState(READ_PROXY_CREDENTIALS, WM_STATE(readProxyCredentials), kNoEvent, kNoEvent);
  defineState(CHECK_NETWORK_CONDITION, WM_STATE(checkNetworkCondition), kNoEvent, kNoEvent);
  defineState(ACQUIRE_LOCKS, WM_STATE(acquireLocks), kNoEvent, kNoEvent);
  defineState(SHOW_ANOTHER_INSTALLER_RUNNING_ALERT, WM_STATE(showAnotherInstallerRunningAlert),
              kNoEvent, kNoEvent);
  defineState(CHECK_USER_LOGGED_IN, WM_STATE(checkUserLoggedIn), kNoEvent, kNoEvent);
  defineState(SHOW_SIGN_IN_SCREEN, WM_STATE(showSignInScreen), kNoEvent, kNoEvent);
  // Code 1, SignInStart, belongs to the browser screen only. Moving on to SHOW_SIGN_IN_SCREEN does
  // not send it again, but coming back from the error alert does.
  defineState(SHOW_BROWSER_SIGN_IN_SCREEN, WM_STATE(showBrowserSignInScreen), 1, kNoEvent);
  defineState(SHOW_SIGN_IN_ERROR_ALERT, WM_STATE(showSignInErrorAlert), kNoEvent, kNoEvent);
  defineState(FETCH_FEATURES_DATA, WM_STATE(fetchFeaturesData), kNoEvent, kNoEvent);
  defineState(CHECK_FOR_PII, WM_STATE(checkForPII), kNoEvent, kNoEvent);
  defineState(SHOW_PII_SCREEN, WM_STATE(showPIIScreen), kNoEvent, kNoEvent);
  defineState(SHOW_MAIN_SCREEN, WM_STATE(showMainScreen), kNoEvent, kNoEvent);
  defineState(SHOW_INSTALL_OPTION_SCREEN, WM_STATE(showInstallOptionScreen), kNoEvent, kNoEvent);
  defineState(INSTALL_ZQZ, WM_STATE(downloadAndInstallZQZ), 4, 6);
  defineState(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, WM_STATE(storeDeviceTokenAndProxyCredentials),
              kNoEvent, kNoEvent);
  defineState(READ_BRAKK_PREFERENCES, WM_STATE(readBrakkPreferences), kNoEvent, kNoEvent);
  defineState(INSTALL_PRODUCT, WM_STATE(installProduct), 9, 10);
  defineState(SHOW_INSTALL_FINISH_SCREEN, WM_STATE(showInstallFinishScreen), kNoEvent, kNoEvent);
  defineState(LAUNCH_ZQZ_IN_SILENT_MODE, WM_STATE(launchZQZInSilentMode), kNoEvent, kNoEvent);
  defineState(LAUNCH_PRODUCT, WM_STATE(launchProduct), kNoEvent, kNoEvent);
  defineState(RELEASE_LOCKS, WM_STATE(releaseLocks), kNoEvent, kNoEvent);
  // WorkflowEnd (11) is in the start position because the loop breaks before the end event of
  // TERMINATE could be sent.
  defineState(TERMINATE, WM_STATE(terminateState), 11, kNoEvent);

  // The last argument is the result that selects the row. The -1 row is the one a plain
  // RESULT_CONTINUE follows: initState returns just that, and INIT has no other row.
  m.addTransition(INIT, LAUNCH_AND_ELEVATE_SELF, -1);
  m.addTransition(LAUNCH_AND_ELEVATE_SELF, ACQUIRE_LOCKS, -1);
  // The alert has no row leading out of it in any of the tables that use it.
  m.addTransition(ACQUIRE_LOCKS, SHOW_ANOTHER_INSTALLER_RUNNING_ALERT, 4);
  m.addTransition(ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS, -1);
  m.addTransition(READ_PROXY_CREDENTIALS, CHECK_NETWORK_CONDITION, -1);
  m.addTransition(CHECK_NETWORK_CONDITION, CHECK_USER_LOGGED_IN, 2);
  // Result 3 goes straight to the options and so skips sign-in, feature data and the PII check.
  m.addTransition(CHECK_NETWORK_CONDITION, SHOW_INSTALL_OPTION_SCREEN, 3);
  m.addTransition(CHECK_USER_LOGGED_IN, SHOW_BROWSER_SIGN_IN_SCREEN, 6);
  m.addTransition(CHECK_USER_LOGGED_IN, FETCH_FEATURES_DATA, 7);
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, FETCH_FEATURES_DATA, 2);
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, SHOW_SIGN_IN_ERROR_ALERT, 3);
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, SHOW_SIGN_IN_SCREEN, 21);
  m.addTransition(SHOW_SIGN_IN_SCREEN, SHOW_SIGN_IN_ERROR_ALERT, 3);
  m.addTransition(SHOW_SIGN_IN_SCREEN, FETCH_FEATURES_DATA, 2);
  // The only way out of the alert is back to the browser sign-in, with result 22. In this table
  // sign-in therefore repeats until it gives result 2.
  m.addTransition(SHOW_SIGN_IN_ERROR_ALERT, SHOW_BROWSER_SIGN_IN_SCREEN, 22);
  m.addTransition(FETCH_FEATURES_DATA, CHECK_FOR_PII, -1);
  m.addTransition(CHECK_FOR_PII, SHOW_PII_SCREEN, 8);
  m.addTransition(CHECK_FOR_PII, SHOW_INSTALL_OPTION_SCREEN, 9);
  m.addTransition(SHOW_PII_SCREEN, SHOW_INSTALL_OPTION_SCREEN, -1);
  m.addTransition(SHOW_INSTALL_OPTION_SCREEN, SHOW_MAIN_SCREEN, -1);
  m.addTransition(SHOW_MAIN_SCREEN, INSTALL_ZQZ, -1);
  m.addTransition(INSTALL_ZQZ, LAUNCH_SELF_FROM_VXBOX, -1);
  // The bootstrapper and qbt locks stay held through INSTALL_ZQZ and LAUNCH_SELF_FROM_VXBOX and
  // are given back before the product is installed.
  m.addTransition(LAUNCH_SELF_FROM_VXBOX, RELEASE_LOCKS, -1);
  m.addTransition(RELEASE_LOCKS, STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, -1);
  m.addTransition(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, READ_BRAKK_PREFERENCES, -1);
  m.addTransition(READ_BRAKK_PREFERENCES, INSTALL_PRODUCT, -1);
  WM_INSTALL_END();
}

// The same path as the WXM table up to the closing macro, but with installZQZ and with no sign-in
// error alert. It needs a config for the skip flags.
void WorkflowManager::constructInstallWorkFlow() {
  VXStateMachine& m = stateMachine;
  defineState(INIT, WM_STATE(initState), kNoEvent, 0);
  defineState(LAUNCH_AND_ELEVATE_SELF, WM_STATE(launchAndElevateSelf), kNoEvent, kNoEvent);
  defineState(LAUNCH_SELF_FROM_VXBOX, WM_STATE(launchSelfFromVXBox), kNoEvent, kNoEvent);
  defineState(READ_PROXY_CREDENTIALS, WM_STATE(readProxyCredentials), kNoEvent, kNoEvent);
  defineState(CHECK_NETWORK_CONDITION, WM_STATE(checkNetworkCondition), kNoEvent, kNoEvent);
  defineState(ACQUIRE_LOCKS, WM_STATE(acquireLocks), kNoEvent, kNoEvent);
  defineState(SHOW_ANOTHER_INSTALLER_RUNNING_ALERT, WM_STATE(showAnotherInstallerRunningAlert),
              kNoEvent, kNoEvent);
  defineState(CHECK_USER_LOGGED_IN, WM_STATE(checkUserLoggedIn), kNoEvent, kNoEvent);
  defineState(SHOW_SIGN_IN_SCREEN, WM_STATE(showSignInScreen), kNoEvent, kNoEvent);
  defineState(SHOW_BROWSER_SIGN_IN_SCREEN, WM_STATE(showBrowserSignInScreen), 1, kNoEvent);
  defineState(FETCH_FEATURES_DATA, WM_STATE(fetchFeaturesData), kNoEvent, kNoEvent);
  defineState(CHECK_FOR_PII, WM_STATE(checkForPII), kNoEvent, kNoEvent);
  defineState(SHOW_PII_SCREEN, WM_STATE(showPIIScreen), kNoEvent, kNoEvent);
  defineState(SHOW_MAIN_SCREEN, WM_STATE(showMainScreen), kNoEvent, kNoEvent);
  defineState(SHOW_INSTALL_OPTION_SCREEN, WM_STATE(showInstallOptionScreen), kNoEvent, kNoEvent);
  defineState(INSTALL_ZQZ, WM_STATE(installZQZ), 4, 6);
  defineState(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, WM_STATE(storeDeviceTokenAndProxyCredentials),
              kNoEvent, kNoEvent);
  defineState(READ_BRAKK_PREFERENCES, WM_STATE(readBrakkPreferences), kNoEvent, kNoEvent);
  defineState(INSTALL_PRODUCT, WM_STATE(installProduct), 9, 10);
  defineState(SHOW_INSTALL_FINISH_SCREEN, WM_STATE(showInstallFinishScreen), kNoEvent, kNoEvent);
  defineState(LAUNCH_ZQZ_IN_SILENT_MODE, WM_STATE(launchZQZInSilentMode), kNoEvent, kNoEvent);
  defineState(LAUNCH_PRODUCT, WM_STATE(launchProduct), kNoEvent, kNoEvent);
  defineState(RELEASE_LOCKS, WM_STATE(releaseLocks), kNoEvent, kNoEvent);
  defineState(TERMINATE, WM_STATE(terminateState), 11, kNoEvent);

  m.addTransition(INIT, LAUNCH_AND_ELEVATE_SELF, -1);
  m.addTransition(LAUNCH_AND_ELEVATE_SELF, ACQUIRE_LOCKS, -1);
  m.addTransition(ACQUIRE_LOCKS, SHOW_ANOTHER_INSTALLER_RUNNING_ALERT, 4);
  m.addTransition(ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS, -1);
  m.addTransition(READ_PROXY_CREDENTIALS, CHECK_NETWORK_CONDITION, -1);
  m.addTransition(CHECK_NETWORK_CONDITION, CHECK_USER_LOGGED_IN, 2);
  m.addTransition(CHECK_NETWORK_CONDITION, SHOW_INSTALL_OPTION_SCREEN, 3);
  m.addTransition(CHECK_USER_LOGGED_IN, SHOW_BROWSER_SIGN_IN_SCREEN, 6);
  m.addTransition(CHECK_USER_LOGGED_IN, FETCH_FEATURES_DATA, 7);
  // Result 3 of either sign-in screen continues to the options without feature data or PII check,
  // the same point that network result 3 leads to.
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, SHOW_INSTALL_OPTION_SCREEN, 3);
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, SHOW_SIGN_IN_SCREEN, 21);
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, FETCH_FEATURES_DATA, 2);
  m.addTransition(SHOW_SIGN_IN_SCREEN, FETCH_FEATURES_DATA, 2);
  m.addTransition(SHOW_SIGN_IN_SCREEN, SHOW_INSTALL_OPTION_SCREEN, 3);
  m.addTransition(FETCH_FEATURES_DATA, CHECK_FOR_PII, -1);
  m.addTransition(CHECK_FOR_PII, SHOW_PII_SCREEN, 8);
  m.addTransition(CHECK_FOR_PII, SHOW_INSTALL_OPTION_SCREEN, 9);
  m.addTransition(SHOW_PII_SCREEN, SHOW_INSTALL_OPTION_SCREEN, -1);
  m.addTransition(SHOW_INSTALL_OPTION_SCREEN, SHOW_MAIN_SCREEN, -1);
  m.addTransition(SHOW_MAIN_SCREEN, INSTALL_ZQZ, -1);
  m.addTransition(INSTALL_ZQZ, LAUNCH_SELF_FROM_VXBOX, -1);
  m.addTransition(LAUNCH_SELF_FROM_VXBOX, RELEASE_LOCKS, -1);
  m.addTransition(RELEASE_LOCKS, STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, -1);
  m.addTransition(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, READ_BRAKK_PREFERENCES, -1);
  m.addTransition(READ_BRAKK_PREFERENCES, INSTALL_PRODUCT, -1);
  WM_INSTALL_END();
}

// Shares the install path up to READ_BRAKK_PREFERENCES, then checks for conflicting processes once
// and installs the products in a loop. The option and finish states keep their usual ids but run
// the suite's own methods.
void WorkflowManager::constructSuiteWorkFlow() {
  VXStateMachine& m = stateMachine;
  defineState(INIT, WM_STATE(initState), kNoEvent, 0);
  defineState(LAUNCH_AND_ELEVATE_SELF, WM_STATE(launchAndElevateSelf), kNoEvent, kNoEvent);
  defineState(LAUNCH_SELF_FROM_VXBOX, WM_STATE(launchSelfFromVXBox), kNoEvent, kNoEvent);
  defineState(READ_PROXY_CREDENTIALS, WM_STATE(readProxyCredentials), kNoEvent, kNoEvent);
  defineState(CHECK_NETWORK_CONDITION, WM_STATE(checkNetworkCondition), kNoEvent, kNoEvent);
  defineState(ACQUIRE_LOCKS, WM_STATE(acquireLocks), kNoEvent, kNoEvent);
  defineState(SHOW_ANOTHER_INSTALLER_RUNNING_ALERT, WM_STATE(showAnotherInstallerRunningAlert),
              kNoEvent, kNoEvent);
  defineState(CHECK_USER_LOGGED_IN, WM_STATE(checkUserLoggedIn), kNoEvent, kNoEvent);
  defineState(SHOW_SIGN_IN_SCREEN, WM_STATE(showSignInScreen), kNoEvent, kNoEvent);
  defineState(SHOW_BROWSER_SIGN_IN_SCREEN, WM_STATE(showBrowserSignInScreen), 1, kNoEvent);
  defineState(FETCH_FEATURES_DATA, WM_STATE(fetchFeaturesData), kNoEvent, kNoEvent);
  defineState(CHECK_FOR_PII, WM_STATE(checkForPII), kNoEvent, kNoEvent);
  defineState(SHOW_PII_SCREEN, WM_STATE(showPIIScreen), kNoEvent, kNoEvent);
  defineState(SHOW_MAIN_SCREEN, WM_STATE(showMainScreen), kNoEvent, kNoEvent);
  defineState(SHOW_INSTALL_OPTION_SCREEN, WM_STATE(showSuiteInstallOptionScreen), kNoEvent, kNoEvent);
  defineState(INSTALL_ZQZ, WM_STATE(installZQZ), 4, 6);
  defineState(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, WM_STATE(storeDeviceTokenAndProxyCredentials),
              kNoEvent, kNoEvent);
  defineState(READ_BRAKK_PREFERENCES, WM_STATE(readBrakkPreferences), kNoEvent, kNoEvent);
  defineState(CHECK_CONFLICTING_PROCESS, WM_STATE(checkConflictingProcess), kNoEvent, kNoEvent);
  defineState(INSTALL_PRODUCT, WM_STATE(installProduct), 9, 10);
  // Has no event codes, as it only drives the loop. Codes 9 and 10 sit on INSTALL_PRODUCT, so each
  // pass reports its own start and end.
  defineState(INSTALL_PRODUCTS, WM_STATE(installProducts), kNoEvent, kNoEvent);
  defineState(SHOW_INSTALL_FINISH_SCREEN, WM_STATE(showSuiteInstallFinishScreen), kNoEvent, kNoEvent);
  defineState(LAUNCH_ZQZ_IN_SILENT_MODE, WM_STATE(launchZQZInSilentMode), kNoEvent, kNoEvent);
  defineState(LAUNCH_PRODUCT, WM_STATE(launchProduct), kNoEvent, kNoEvent);
  defineState(RELEASE_LOCKS, WM_STATE(releaseLocks), kNoEvent, kNoEvent);
  defineState(TERMINATE, WM_STATE(terminateState), 11, kNoEvent);

  m.addTransition(INIT, LAUNCH_AND_ELEVATE_SELF, -1);
  m.addTransition(LAUNCH_AND_ELEVATE_SELF, ACQUIRE_LOCKS, -1);
  m.addTransition(ACQUIRE_LOCKS, SHOW_ANOTHER_INSTALLER_RUNNING_ALERT, 4);
  m.addTransition(ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS, -1);
  m.addTransition(READ_PROXY_CREDENTIALS, CHECK_NETWORK_CONDITION, -1);
  m.addTransition(CHECK_NETWORK_CONDITION, CHECK_USER_LOGGED_IN, 2);
  m.addTransition(CHECK_NETWORK_CONDITION, SHOW_INSTALL_OPTION_SCREEN, 3);
  m.addTransition(CHECK_USER_LOGGED_IN, SHOW_BROWSER_SIGN_IN_SCREEN, 6);
  m.addTransition(CHECK_USER_LOGGED_IN, FETCH_FEATURES_DATA, 7);
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, FETCH_FEATURES_DATA, 2);
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, SHOW_INSTALL_OPTION_SCREEN, 3);
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, SHOW_SIGN_IN_SCREEN, 21);
  m.addTransition(SHOW_SIGN_IN_SCREEN, SHOW_INSTALL_OPTION_SCREEN, 3);
  m.addTransition(SHOW_SIGN_IN_SCREEN, FETCH_FEATURES_DATA, 2);
  m.addTransition(FETCH_FEATURES_DATA, CHECK_FOR_PII, -1);
  m.addTransition(CHECK_FOR_PII, SHOW_PII_SCREEN, 8);
  m.addTransition(CHECK_FOR_PII, SHOW_INSTALL_OPTION_SCREEN, 9);
  m.addTransition(SHOW_PII_SCREEN, SHOW_INSTALL_OPTION_SCREEN, -1);
  m.addTransition(SHOW_INSTALL_OPTION_SCREEN, SHOW_MAIN_SCREEN, -1);
  m.addTransition(SHOW_MAIN_SCREEN, INSTALL_ZQZ, -1);
  m.addTransition(INSTALL_ZQZ, LAUNCH_SELF_FROM_VXBOX, -1);
  m.addTransition(LAUNCH_SELF_FROM_VXBOX, RELEASE_LOCKS, -1);
  m.addTransition(RELEASE_LOCKS, STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, -1);
  m.addTransition(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, READ_BRAKK_PREFERENCES, -1);
  m.addTransition(READ_BRAKK_PREFERENCES, CHECK_CONFLICTING_PROCESS, -1);
  m.addTransition(CHECK_CONFLICTING_PROCESS, INSTALL_PRODUCTS, -1);
  // The loop: result 19 enters INSTALL_PRODUCT, which returns to INSTALL_PRODUCTS, and result 20
  // leaves it. Two passes run as INSTALL_PRODUCTS, 19, INSTALL_PRODUCT, INSTALL_PRODUCTS, 19,
  // INSTALL_PRODUCT, INSTALL_PRODUCTS, 20.
  m.addTransition(INSTALL_PRODUCTS, INSTALL_PRODUCT, 19);
  m.addTransition(INSTALL_PRODUCT, INSTALL_PRODUCTS, -1);
  // The suite ends on the suite finish screen whatever skipLaunch says.
  if (!configXml->isSkipZqzLaunch()) {
    m.addTransition(INSTALL_PRODUCTS, LAUNCH_ZQZ_IN_SILENT_MODE, 20);
    m.addTransition(LAUNCH_ZQZ_IN_SILENT_MODE, SHOW_INSTALL_FINISH_SCREEN, -1);
  } else {
    m.addTransition(INSTALL_PRODUCTS, SHOW_INSTALL_FINISH_SCREEN, 20);
  }
  // Result 14 of the finish screen is the one way to LAUNCH_PRODUCT in this table; otherwise the
  // run ends.
  m.addTransition(SHOW_INSTALL_FINISH_SCREEN, LAUNCH_PRODUCT, 14);
  m.addTransition(SHOW_INSTALL_FINISH_SCREEN, TERMINATE, -1);
  m.addTransition(LAUNCH_PRODUCT, TERMINATE, -1);
}

// Has no sign-in, feature or PII states, and shows the main screen before the preference screen,
// where the install tables show the options first. It reads no config flag.
void WorkflowManager::constructUninstallWorkFlow() {
  VXStateMachine& m = stateMachine;
  defineState(INIT, WM_STATE(initState), kNoEvent, kNoEvent);
  defineState(LAUNCH_AND_ELEVATE_SELF, WM_STATE(launchAndElevateSelf), kNoEvent, kNoEvent);
  defineState(READ_PROXY_CREDENTIALS, WM_STATE(readProxyCredentials), kNoEvent, kNoEvent);
  defineState(CHECK_NETWORK_CONDITION, WM_STATE(checkNetworkCondition), kNoEvent, kNoEvent);
  defineState(ACQUIRE_LOCKS, WM_STATE(acquireLocks), kNoEvent, kNoEvent);
  defineState(SHOW_ANOTHER_INSTALLER_RUNNING_ALERT, WM_STATE(showAnotherInstallerRunningAlert),
              kNoEvent, kNoEvent);
  defineState(CHECK_USER_LOGGED_IN, WM_STATE(checkUserLoggedIn), kNoEvent, kNoEvent);
  defineState(SHOW_MAIN_SCREEN, WM_STATE(showMainScreen), kNoEvent, kNoEvent);
  defineState(SHOW_UNINSTALL_PREFERENCE_SCREEN, WM_STATE(showUninstallPreferenceScreen), kNoEvent,
              kNoEvent);
  // WorkflowStart (0) and WorkflowEnd (11) are tied to the removal itself, while INIT and
  // TERMINATE have no code here. A run that ends before this state is entered reports neither
  // through its states.
  defineState(UNINSTALL_PRODUCT, WM_STATE(uninstallProduct), 0, 11);
  defineState(UNINSTALL_ZQZ, WM_STATE(uninstallZQZ), kNoEvent, kNoEvent);
  defineState(SHOW_UNINSTALL_FINISH_SCREEN, WM_STATE(showUninstallFinishScreen), kNoEvent, kNoEvent);
  defineState(RELEASE_LOCKS, WM_STATE(releaseLocks), kNoEvent, kNoEvent);
  defineState(TERMINATE, WM_STATE(terminateState), kNoEvent, kNoEvent);

  m.addTransition(INIT, LAUNCH_AND_ELEVATE_SELF, -1);
  m.addTransition(LAUNCH_AND_ELEVATE_SELF, ACQUIRE_LOCKS, -1);
  m.addTransition(ACQUIRE_LOCKS, SHOW_ANOTHER_INSTALLER_RUNNING_ALERT, 4);
  m.addTransition(ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS, -1);
  m.addTransition(READ_PROXY_CREDENTIALS, CHECK_NETWORK_CONDITION, -1);
  m.addTransition(CHECK_NETWORK_CONDITION, CHECK_USER_LOGGED_IN, 2);
  m.addTransition(CHECK_NETWORK_CONDITION, SHOW_MAIN_SCREEN, 3);
  // Results 6 and 7 both lead to the main screen, as does network result 3 above, so being signed
  // in does not change the path. Each result still needs its own row.
  m.addTransition(CHECK_USER_LOGGED_IN, SHOW_MAIN_SCREEN, 6);
  m.addTransition(CHECK_USER_LOGGED_IN, SHOW_MAIN_SCREEN, 7);
  m.addTransition(SHOW_MAIN_SCREEN, SHOW_UNINSTALL_PREFERENCE_SCREEN, -1);
  m.addTransition(SHOW_UNINSTALL_PREFERENCE_SCREEN, UNINSTALL_PRODUCT, -1);
  m.addTransition(UNINSTALL_PRODUCT, UNINSTALL_ZQZ, -1);
  m.addTransition(UNINSTALL_ZQZ, SHOW_UNINSTALL_FINISH_SCREEN, -1);
  // Unlike in the install tables, the locks are held over the whole removal and given back only
  // after the finish screen.
  m.addTransition(SHOW_UNINSTALL_FINISH_SCREEN, RELEASE_LOCKS, -1);
  m.addTransition(RELEASE_LOCKS, TERMINATE, -1);
}

// Builds one of two paths, chosen by skipUpdateInfo: elevate at the start, or begin as a helper
// and elevate only after the update screen. The other states are common to both.
void WorkflowManager::constructUpdateWorkflow() {
  VXStateMachine& m = stateMachine;
  const bool skipUpdateInfo = configXml->isSkipUpdateInfo();
  defineState(INIT, WM_STATE(initState), kNoEvent, 0);
  defineState(LAUNCH_AND_ELEVATE_SELF, WM_STATE(launchAndElevateSelf), kNoEvent, kNoEvent);
  defineState(LAUNCH_SELF_AS_HELPER, WM_STATE(launchSelfAsHelper), kNoEvent, kNoEvent);
  defineState(READ_PROXY_CREDENTIALS, WM_STATE(readProxyCredentials), kNoEvent, kNoEvent);
  defineState(CHECK_NETWORK_CONDITION, WM_STATE(checkNetworkCondition), kNoEvent, kNoEvent);
  defineState(ACQUIRE_LOCKS, WM_STATE(acquireLocks), kNoEvent, kNoEvent);
  defineState(SHOW_ANOTHER_INSTALLER_RUNNING_ALERT, WM_STATE(showAnotherInstallerRunningAlert),
              kNoEvent, kNoEvent);
  defineState(CHECK_USER_LOGGED_IN, WM_STATE(checkUserLoggedIn), kNoEvent, kNoEvent);
  defineState(SHOW_SIGN_IN_SCREEN, WM_STATE(showSignInScreen), kNoEvent, kNoEvent);
  defineState(SHOW_BROWSER_SIGN_IN_SCREEN, WM_STATE(showBrowserSignInScreen), 1, kNoEvent);
  defineState(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, WM_STATE(storeDeviceTokenAndProxyCredentials),
              kNoEvent, kNoEvent);
  defineState(FETCH_FEATURES_DATA, WM_STATE(fetchFeaturesData), kNoEvent, kNoEvent);
  defineState(CHECK_FOR_UPDATE, WM_STATE(checkForUpdate), 14, kNoEvent);
  defineState(SHOW_UPDATE_AVAILABLE_SCREEN, WM_STATE(showUpdateAvailableScreen), 15, kNoEvent);
  defineState(SHOW_NO_UPDATE_AVAILABLE_SCREEN, WM_STATE(showNoUpdateAvailableScreen), 16, kNoEvent);
  defineState(SHOW_MAIN_SCREEN, WM_STATE(showMainScreen), kNoEvent, kNoEvent);
  defineState(INSTALL_PRODUCT_UPDATE, WM_STATE(installProductUpdate), 9, 10);
  defineState(SHOW_UPDATE_FINISH_SCREEN, WM_STATE(showUpdateFinishScreen), kNoEvent, kNoEvent);
  defineState(LAUNCH_ZQZ_IN_SILENT_MODE, WM_STATE(launchZQZInSilentMode), kNoEvent, kNoEvent);
  defineState(LAUNCH_PRODUCT, WM_STATE(launchProduct), kNoEvent, kNoEvent);
  defineState(RELEASE_LOCKS, WM_STATE(releaseLocks), kNoEvent, kNoEvent);
  defineState(TERMINATE, WM_STATE(terminateState), 11, kNoEvent);

  // Only one of the two launch states follows INIT. LAUNCH_AND_ELEVATE_SELF needs a different
  // successor on each path (ACQUIRE_LOCKS here, SHOW_MAIN_SCREEN below), so the rows must not be
  // added together.
  const int32_t first = skipUpdateInfo ? LAUNCH_AND_ELEVATE_SELF : LAUNCH_SELF_AS_HELPER;
  m.addTransition(INIT, first, -1);
  m.addTransition(first, ACQUIRE_LOCKS, -1);
  m.addTransition(ACQUIRE_LOCKS, SHOW_ANOTHER_INSTALLER_RUNNING_ALERT, 4);
  m.addTransition(ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS, -1);
  m.addTransition(READ_PROXY_CREDENTIALS, CHECK_NETWORK_CONDITION, -1);
  m.addTransition(CHECK_NETWORK_CONDITION, CHECK_USER_LOGGED_IN, 2);
  m.addTransition(CHECK_USER_LOGGED_IN, SHOW_BROWSER_SIGN_IN_SCREEN, 6);
  m.addTransition(CHECK_USER_LOGGED_IN, FETCH_FEATURES_DATA, 7);
  // After a sign-in, here or on the other sign-in screen, the locks are released and the device
  // token and proxy credentials stored before the feature data is fetched. A user already signed
  // in (result 7) goes to the fetch directly.
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, RELEASE_LOCKS, 2);
  // Result 3 goes back to the network check, not forward as in the install table, so an update
  // does not reach CHECK_FOR_UPDATE past a failed sign-in.
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, CHECK_NETWORK_CONDITION, 3);
  m.addTransition(SHOW_BROWSER_SIGN_IN_SCREEN, SHOW_SIGN_IN_SCREEN, 21);
  m.addTransition(SHOW_SIGN_IN_SCREEN, RELEASE_LOCKS, 2);
  m.addTransition(RELEASE_LOCKS, STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, -1);
  m.addTransition(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, FETCH_FEATURES_DATA, -1);
  m.addTransition(FETCH_FEATURES_DATA, CHECK_FOR_UPDATE, -1);
  m.addTransition(SHOW_SIGN_IN_SCREEN, CHECK_NETWORK_CONDITION, 3);
  m.addTransition(CHECK_FOR_UPDATE, SHOW_NO_UPDATE_AVAILABLE_SCREEN, 17);
  m.addTransition(CHECK_FOR_UPDATE, SHOW_UPDATE_AVAILABLE_SCREEN, 18);
  m.addTransition(SHOW_NO_UPDATE_AVAILABLE_SCREEN, TERMINATE, -1);
  if (!skipUpdateInfo) {
    // Result 16 is the only row out of the update screen on this path, so elevation happens only
    // once that screen has returned it.
    m.addTransition(SHOW_UPDATE_AVAILABLE_SCREEN, LAUNCH_AND_ELEVATE_SELF, 16);
    m.addTransition(LAUNCH_AND_ELEVATE_SELF, SHOW_MAIN_SCREEN, -1);
  } else {
    m.addTransition(SHOW_UPDATE_AVAILABLE_SCREEN, SHOW_MAIN_SCREEN, -1);
  }
  m.addTransition(SHOW_MAIN_SCREEN, INSTALL_PRODUCT_UPDATE, -1);
  if (!configXml->isSkipZqzLaunch()) {
    m.addTransition(INSTALL_PRODUCT_UPDATE, LAUNCH_ZQZ_IN_SILENT_MODE, -1);
    m.addTransition(LAUNCH_ZQZ_IN_SILENT_MODE, SHOW_UPDATE_FINISH_SCREEN, -1);
  } else {
    m.addTransition(INSTALL_PRODUCT_UPDATE, SHOW_UPDATE_FINISH_SCREEN, -1);
  }
  m.addTransition(SHOW_UPDATE_FINISH_SCREEN, LAUNCH_PRODUCT, 14);
  m.addTransition(SHOW_UPDATE_FINISH_SCREEN, TERMINATE, -1);
  m.addTransition(LAUNCH_PRODUCT, TERMINATE, -1);
}

// The shortest table: no elevation, locks, login or product install, and no event codes at all.
// SHOW_INSTALL_OPTION_SCREEN keeps its id but runs showDownloadPackageOptionScreen. A stop still
// calls releaseLocks in this mode, although no state here acquires a lock.
void WorkflowManager::constructKelpPackageDownloadWorkFlow() {
  VXStateMachine& m = stateMachine;
  defineState(INIT, WM_STATE(initState), kNoEvent, kNoEvent);
  defineState(READ_PROXY_CREDENTIALS, WM_STATE(readProxyCredentials), kNoEvent, kNoEvent);
  defineState(CHECK_NETWORK_CONDITION, WM_STATE(checkNetworkCondition), kNoEvent, kNoEvent);
  defineState(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, WM_STATE(storeDeviceTokenAndProxyCredentials),
              kNoEvent, kNoEvent);
  defineState(CHECK_PACKAGE_URL_VALIDITY, WM_STATE(checkPackageURLValidity), kNoEvent, kNoEvent);
  defineState(SHOW_INSTALL_OPTION_SCREEN, WM_STATE(showDownloadPackageOptionScreen), kNoEvent,
              kNoEvent);
  defineState(SHOW_MAIN_SCREEN, WM_STATE(showMainScreen), kNoEvent, kNoEvent);
  defineState(CHECK_DISK_SPACE_FOR_PACKAGE, WM_STATE(checkDiskSpaceForPackage), kNoEvent, kNoEvent);
  defineState(DOWNLOAD_PACKAGE, WM_STATE(downloadPackage), kNoEvent, kNoEvent);
  defineState(SHOW_DOWNLOAD_FINISH_SCREEN, WM_STATE(showDownloadFinishScreen), kNoEvent, kNoEvent);
  defineState(TERMINATE, WM_STATE(terminateState), kNoEvent, kNoEvent);

  m.addTransition(INIT, READ_PROXY_CREDENTIALS, -1);
  m.addTransition(READ_PROXY_CREDENTIALS, CHECK_NETWORK_CONDITION, -1);
  // The network check has a row for result 2 only, as the package cannot be fetched on a path that
  // skips the network.
  m.addTransition(CHECK_NETWORK_CONDITION, STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, 2);
  m.addTransition(STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, CHECK_PACKAGE_URL_VALIDITY, -1);
  m.addTransition(CHECK_PACKAGE_URL_VALIDITY, SHOW_INSTALL_OPTION_SCREEN, -1);
  m.addTransition(SHOW_INSTALL_OPTION_SCREEN, SHOW_MAIN_SCREEN, -1);
  m.addTransition(SHOW_MAIN_SCREEN, CHECK_DISK_SPACE_FOR_PACKAGE, -1);
  m.addTransition(CHECK_DISK_SPACE_FOR_PACKAGE, DOWNLOAD_PACKAGE, -1);
  m.addTransition(DOWNLOAD_PACKAGE, SHOW_DOWNLOAD_FINISH_SCREEN, -1);
  m.addTransition(SHOW_DOWNLOAD_FINISH_SCREEN, TERMINATE, -1);
}

#undef WM_INSTALL_END

// ---- Lifecycle states ----

int WorkflowManager::initState() { return RESULT_CONTINUE; }

// Runs as a state and again from the stop path of runWorkFlowThread, so it can be called twice in
// one run. A failure is logged and does not keep the second lock from being released or the
// workflow from going on.
int WorkflowManager::releaseLocks() {
  if (!bootstrapperLock->releaseLock())
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to release bootstrapper lock");
  if (!qbtLock->releaseLock())
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to release qbt lock");
  return RESULT_CONTINUE;
}

// Runs as the last state or directly after a stop. Clearing isRunning is what ends the loop, which
// then ignores the returned result.
int WorkflowManager::terminateState() {
  isRunning = false;
  sendMessage(MessageTarget::View, "quit", "");
  // The worker closes its end as soon as it reads "quit": that is the end of
  // the run, not a lost peer, so the gateway stops listening first.
  messageGateway->setActive(false);
  sendMessage(MessageTarget::OtherProcess, "quit", "");
  return RESULT_CONTINUE;
}

// ---- Request data for the worker ----

void WorkflowManager::addProxyDetailsInDriverXml(std::string& driverXml) {
  ::addProxyDetailsInDriverXml(driverXml, proxyUserName, proxyPassword);
}

// The leading :: selects the free function; the member of the same name would otherwise hide it
// and the call would not compile. Without a config the locale is passed as an empty string.
void WorkflowManager::addFeaturesDataInDriverXml(std::string& driverXml) {
  ::addFeaturesDataInDriverXml(driverXml, configXml ? configXml->getAppLocale() : "", applicationMode,
                               featuresData);
}
