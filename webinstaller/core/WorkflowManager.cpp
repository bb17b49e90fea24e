/*
 * Drives the installer as a polled state machine. A single workflow thread wakes at a fixed
 * period, checks whether this process may run the current state, takes at most one pending user
 * action, and then calls the handler found in a table keyed by state id. Handlers and other
 * threads never call each other to move the workflow; they write state, action and request words
 * into one record guarded by a recursive mutex, and a later pass picks them up. The constructor
 * fills the tables before the thread can start, and the destructor joins the threads before the
 * package library is unloaded.
 */
#include "webinstaller/core/WorkflowManager.h"

#include <unistd.h>

#include <cstring>
#include <ctime>

#include "platform/pauses/Pauses.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/ProductInstallManager.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/RunManagers.h"
#include "webinstaller/core/WXMLog.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "WorkflowManager";
constexpr useconds_t kPassPeriodMicroseconds = 50000;

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

WorkflowManager::WorkflowManager() {
  stateHandlers.max_load_factor(1.0f);
  // The name and handler tables are read later without a lock, so they must be complete before
  // StartWorkflow creates the thread and must not change afterwards.
  initStateNames();
  initScreenNames();
}

// The order matters: the workflow thread goes first because it is the one that starts the worker
// threads, and the library goes last because those workers run its code.
WorkflowManager::~WorkflowManager() {
  waitForWorkflowThread();
  waitForWorkerThreads();
  if (packageLibrary.isLoaded()) packageLibrary.unloadLibrary();
}

void WorkflowManager::waitForWorkerThreads() {
  // A null handle means the thread was never created, for example when the run ended before any
  // download, so there is nothing to join.
  for (KIVAUtils::NativeThread* thread : {&installThread, &pkrDownloadThread})
    if (thread->getHandle()) thread->waitForFinish();
}

// An empty path leaves the stored path and application data as they were. Otherwise the path is
// kept even when parsing fails, so a non-empty applicationXmlPath does not prove that the document
// was readable.
bool WorkflowManager::initializeApplicationXML(const std::string& path) {
  if (path.empty()) {
    wxmLog(kiva::DEBUG, kComponent, "", "Inside initializeApplicationXML. Empty path");
    return false;
  }
  applicationXmlPath = path;
  return zqzApplication.parseApplicationInfoFromPath(path);
}

bool WorkflowManager::isSilentOrStubMode() {
  return run::silentMode() || run::stubMode();
}

// ------------------------------------------------------------------ tables

void WorkflowManager::initStateNames() {
  // Handlers are registered by their method's name; passive states and
  // STATE_NONE have none.
#define WXM_STATE(name) stateNames[name] = #name
// The method name is turned into text for the log, and the lambda captures this, which ties the
// table to this one object. That works because the class cannot be copied.
#define WXM_HANDLED(name, method)                                         \
  stateNames[name] = #name;                                               \
  stateHandlers[name] = StateHandler{"WorkflowManager::" #method, [this] { \
                                       method();                           \
                                     }}
  WXM_STATE(STATE_NONE);
  WXM_HANDLED(ACQUIRE_LOCKS, processLocksState);
  WXM_HANDLED(CHECK_GENERAL_SYSTEM_REQUIREMENTS, processGeneralSystemRequirementsState);
  WXM_HANDLED(CHECK_FOR_PROXY, processProxyCheckState);
  WXM_HANDLED(CHECK_FOR_NETWORK, processNetworkCheckState);
  WXM_HANDLED(CHECK_FOR_PLATFORM_COMPATIBILITY, processPlatformCompatibilityState);
  WXM_HANDLED(CHECK_PRODUCT_SYSTEM_REQUIREMENTS, processProductSystemRequirementsState);
  WXM_HANDLED(SHOW_WELCOME_SCREEN, processWelcomeScreenState);
  WXM_STATE(SHOWING_WELCOME_SCREEN);
  WXM_HANDLED(START_SIGNIN_WORKFLOW, processSignInState);
  WXM_STATE(SHOWING_SIGNIN_SCREEN);
  WXM_STATE(SHOWING_TYPE3_SIGNIN_SCREEN);
  WXM_HANDLED(SIGNIN_COMPLETE, processSignInCompleteState);
  WXM_HANDLED(CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH, processPlatformCompatibilityAuthState);
  WXM_HANDLED(CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH, processProductSystemRequirementsAuthState);
  WXM_HANDLED(SHOW_GDPR_SCREEN, processGDPRScreenState);
  WXM_STATE(SHOWING_GDPR_SCREEN);
  WXM_HANDLED(GDPR_SCREEN_SHOWN, processGDPRScreenShownState);
  WXM_HANDLED(SHOW_MAIN_SCREEN, processMainScreenState);
  WXM_HANDLED(DOWNLOAD_ZQZ_APPLICATION_XML, processApplicationXmlState);
  WXM_HANDLED(DOWNLOAD_AND_LOAD_PKR, processDownloadPKRState);
  WXM_STATE(DOWNLOADING_PKR);
  WXM_HANDLED(INSTALL_ZQZ, StartInstallWorkflow);
  WXM_STATE(INSTALLING_ZQZ);
  WXM_HANDLED(POST_ZQZ_INSTALL_ADMIN, processPostZQZAdminState);
  WXM_HANDLED(POST_ZQZ_INSTALL_PARENT, processPostZQZParentState);
  WXM_HANDLED(LAUNCH_ZDS, processLaunchZDSState);
  WXM_HANDLED(INSTALL_ASYNC_PRODUCT, processAsyncProductState);
  WXM_STATE(INSTALLING_ASYNC_PRODUCT);
  WXM_HANDLED(INSTALL_PRODUCT, processProductInstallState);
  WXM_STATE(INSTALLING_PRODUCT);
  WXM_HANDLED(POST_PRODUCT_INSTALL, processPostProductInstallState);
  WXM_STATE(WAITING_TO_LAUNCH_QZD);
  WXM_HANDLED(LAUNCH_QZD, processLaunchQZDState);
  WXM_STATE(PRODUCT_INSTALL_ERROR);
  WXM_HANDLED(LAUNCH_ALREADY_INSTALLED_PRODUCT, processInstalledProductLaunchState);
  // The fatal and the ordinary end share one handler; the state id is what tells them apart.
  WXM_HANDLED(FATAL_ERROR_STATE, processTerminateState);
  WXM_HANDLED(TERMINATE_QBT, processTerminateState);
#undef WXM_HANDLED
#undef WXM_STATE
}

void WorkflowManager::initScreenNames() {
#define WXM_SCREEN(name) screenNames[name] = #name
  WXM_SCREEN(NO_SCREEN);
  WXM_SCREEN(SPINNER_BEFORE_WELCOME_SCREEN);
  WXM_SCREEN(WELCOME_SCREEN);
  WXM_SCREEN(SPINNER_BETWEEN_WELCOME_PAVO);
  WXM_SCREEN(PAVO_SCREEN);
  WXM_SCREEN(SPINNER_BEFORE_PAVO_TYPE3);
  WXM_SCREEN(SPINNER_AFTER_PAVO_TYPE3);
  WXM_SCREEN(SPINNER_AFTER_PAVO_SCREEN);
  WXM_SCREEN(SPINNER_BEFORE_WEBSSO_POLLING_SCREEN);
  WXM_SCREEN(SPINNER_AFTER_WEBSSO_POLLING_SCREEN);
  WXM_SCREEN(GDPR_SCREEN);
  WXM_SCREEN(MAIN_SCREEN);
  WXM_SCREEN(LAUNCH_SCREEN);
#undef WXM_SCREEN
}

// Uses find rather than the index operator, which would insert an empty entry for an unknown id
// and is not available in a const method.
std::string WorkflowManager::getStateName(int32_t state) const {
  auto it = stateNames.find(state);
  return it == stateNames.end() ? std::string() : it->second;
}

std::string WorkflowManager::getScreenName(int32_t screen) const {
  auto it = screenNames.find(screen);
  return it == screenNames.end() ? std::string() : it->second;
}

// ------------------------------------------------------------------ thread

bool WorkflowManager::StartWorkflow() {
  // A second call reports success without touching the current state, so a running workflow is not
  // thrown back to its first step.
  if (workflowThread.getHandle()) {
    wxmLog(kiva::WARN, kComponent, "", "StartWorkflow: thread (%d) is already running",
           static_cast<int>(workflowThread.getHandle()));
    return true;
  }
  // Set before the thread exists, so that the first pass already sees a valid starting state. A
  // test run begins at the welcome screen and so takes no locks and makes none of the earlier
  // checks.
  setCurrentState(run::testRun() ? SHOW_WELCOME_SCREEN : ACQUIRE_LOCKS);
  if (!workflowThread.createNativeThread(&WorkflowManager::workerThreadProc, this) ||
      !workflowThread.getHandle()) {
    wxmLog(kiva::WARN, kComponent, "", "failed to create a new worker thread.");
    return false;
  }
  return true;
}

void WorkflowManager::workerThreadProc(void* argument) {
  auto* self = static_cast<WorkflowManager*>(argument);
  // Stored before the first pass, because a handler may end the run from this thread and
  // waitForWorkflowThread must then recognise it.
  self->workflowThreadId_ = std::this_thread::get_id();
  const std::atomic<bool>& quitRequested = run::quitRequested();
  // The flag is checked after the sleep too: a pass must not start once the
  // context has begun to tear down what the handlers use.
  // The pass period is a fixed pause of the road where the pass after it
  // moved the workflow on; the passes of a state waiting for other work are
  // not named.
  namespace pauses = lumora::platform::pauses;
  pauses::Poll pass(pauses::kStatePoll);
  while (!quitRequested) {
    pass.wait(std::chrono::microseconds(kPassPeriodMicroseconds));
    if (quitRequested) break;
    // The comparison is by value: a change made by another thread during the pass counts too,
    // while a handler that sets the same state again does not.
    const int32_t before = self->getCurrentState();
    self->executeCurrentState();
    if (self->getCurrentState() != before) pass.found();
  }
}

// Until the thread has stored its id, the default id matches no running thread, so the answer is
// false for every caller.
bool WorkflowManager::onWorkflowThread() const {
  return workflowThreadId_.load() == std::this_thread::get_id();
}

// A thread that joined itself would never return, so a call from the workflow thread skips the
// join and just reads the code. The code is also returned when no thread was ever started.
int WorkflowManager::waitForWorkflowThread() {
  wxmLog(kiva::DEBUG, kComponent, "", "Waiting for workflowThread to terminate.");
  // The terminate handler may end the run from the workflow thread itself.
  if (workflowThread.getHandle() && !onWorkflowThread()) workflowThread.waitForFinish();
  Lock lock(recordLock);
  return workflowData.errorCode;
}

// Runs one pass. The order is process checks, then the user action, then the handler, and each
// stage can end the pass.
void WorkflowManager::executeCurrentState() {
  int32_t state = getCurrentState();
  // The low byte of a state id holds its kind bits. With index 5 and kinds 1 and 4 the id is 5 *
  // 256 + 5 = 1285, and 1285 & 1 is non-zero, so the child skips it. Returning here also leaves a
  // pending action in the record untaken.
  if ((state & KIND_PARENT_ONLY) && run::childProcess()) return;
  // Without administrator rights this process waits as long as the gateway is linked, since the
  // other process can do the work. Once the link is gone nobody would ever advance the state, so
  // the run is ended as a fatal error.
  if ((state & KIND_ADMIN) && !run::adminMode()) {
    if (run::gatewayLinked()) return;
    wxmLog(kiva::ERROR, kComponent, "", "Admin only state(%s) and otherProcessNotActive",
           getStateName(state).c_str());
    setErrorCode("OtherProcessInactive" + run::gatewayLastError());
    handleWorkflowError(1, false);
    setCurrentState(FATAL_ERROR_STATE);
    return;
  }
  // False means the handler must not run in this pass. The record is still synchronised, because
  // the action may have changed the state or the error code.
  if (!processUIAction()) {
    syncWorkflowData();
    return;
  }
  // Read again because the action may have moved the workflow. A retry in CHECK_FOR_NETWORK, for
  // instance, makes the next check's handler run in this same pass.
  state = getCurrentState();
  // Tested only after the action was processed, so retry and quit still work while a passive state
  // waits.
  if (state & KIND_PASSIVE) return;
  if (!lwtRunning)
    wxmLog(kiva::INFO, kComponent, "", "Performing operations for state: %s",
           getStateName(state).c_str());
  auto handler = stateHandlers.find(state);
  if (handler == stateHandlers.end() || !handler->second.run) {
    wxmLog(kiva::INFO, kComponent, "", "currState not found, error case");
    return;
  }
  handler->second.run();
}

// ------------------------------------------------------------------ actions

void WorkflowManager::logUIAction(int32_t action) const {
  wxmLog(kiva::TRACE, kComponent, "",
         "WorkflowManager::setCurrentUIAction : Current UI action set to : %d", action);
}

// Returns true when the pass may go on to the state's handler and false when it must stop.
bool WorkflowManager::processUIAction() {
  int32_t action = UI_ACTION_NONE;
  {
    // Reading and clearing happen under one lock, so an action set by another thread just
    // afterwards is kept for the next pass. UI_ACTION_WAIT is not cleared: it holds back the
    // handlers until another action or clearError replaces it.
    Lock lock(recordLock);
    action = workflowData.uiAction;
    if (action == UI_ACTION_WAIT) return false;
    if (action == UI_ACTION_NONE) return true;
    logUIAction(UI_ACTION_NONE);
    workflowData.uiAction = UI_ACTION_NONE;
  }
  wxmLog(kiva::INFO, kComponent, "", "Executing UI action: %d", action);
  InterfaceLayer* layer = interfaceLayer();
  switch (action) {
    case UI_ACTION_PROXY_CREDENTIALS: {
      std::string user;
      std::string password;
      run::proxyCredentials(user, password);
      if (layer) {
        layer->setMediatorProxyCredentials(user, password);
        layer->setAnalyticsProxy(user, password);
      }
      run::sendProxyDataToGateway();
      retryCurrentState();
      return true;
    }
    case UI_ACTION_RETRY: {
      int32_t alertCode = 0;
      {
        // The alert's code has to be read before clearError zeroes both of its sources. It is then
        // lent to retryCurrentState through retriedAlertCode_ for that one call only.
        Lock lock(recordLock);
        alertCode = alertCodeLocked();
      }
      clearError();
      retriedAlertCode_ = alertCode;
      retryCurrentState();
      retriedAlertCode_ = 0;
      return true;
    }
    case UI_ACTION_QUIT_REQUESTED:
      // This only decides between asking and quitting. An immediate quit is stored as
      // UI_ACTION_QUIT and carried out by a later pass.
      requestQuit();
      return false;
    case UI_ACTION_QUIT_WITH_LOG_COLLECTION: {
      setQuitConfirmationShown(false);
      const bool goOn = finishQuit();
      run::startLwtWorkflowThroughGateway();
      return goOn;
    }
    case UI_ACTION_QUIT:
      if (layer) layer->showStatusScreen(STATUS_QUITTING);
      // While lwtRunning is set, quitting ends only that activity, and the installer's own
      // workflow goes on.
      if (lwtRunning) {
        lwtRunning = false;
        return true;
      }
      return finishQuit();
    case UI_ACTION_CONTINUE: {
      setQuitConfirmationShown(false);
      if (lwtRunning) return true;
      int32_t state = STATE_NONE;
      {
        Lock lock(recordLock);
        std::memset(workflowData.shownErrorCode, 0, sizeof workflowData.shownErrorCode);
        peerAlertCode_ = 0;
        state = workflowData.state;
      }
      // Sign-in is started afresh rather than resumed; the new state is executed from the next
      // pass on.
      if (state == SHOWING_SIGNIN_SCREEN || state == SHOWING_TYPE3_SIGNIN_SCREEN) {
        setCurrentState(START_SIGNIN_WORKFLOW);
        return false;
      }
      if (state == INSTALLING_ASYNC_PRODUCT) return true;
      // Releases the package library from the PKR_REQUEST_WAIT that requestQuit placed when it
      // showed the confirmation.
      setPackageLibraryRequest(PKR_REQUEST_GO_ON);
      return false;
    }
    default:
      return true;
  }
}

void WorkflowManager::clearError() {
  Lock lock(recordLock);
  std::memset(workflowData.shownErrorCode, 0, sizeof workflowData.shownErrorCode);
  std::memset(workflowData.errorText, 0, sizeof workflowData.errorText);
  workflowData.errorDescription.clear();
  pendingAlertCode_ = 0;
  peerAlertCode_ = 0;
  // Only the waiting mark is removed. Any other action, such as a quit that arrived meanwhile,
  // stays pending. The record's errorCode is not reset here either.
  if (workflowData.uiAction == UI_ACTION_WAIT) {
    logUIAction(UI_ACTION_NONE);
    workflowData.uiAction = UI_ACTION_NONE;
  }
}

// The check states move on to the following step instead of repeating the check. A state that is
// left unchanged and has a handler runs again, since the caller lets the pass continue.
void WorkflowManager::retryCurrentState() {
  InterfaceLayer* layer = interfaceLayer();
  switch (getCurrentState()) {
    case ACQUIRE_LOCKS:
      if (lockStatus == 2) firstBootstrapperLockAttempt = false;
      lockStatus = 0;
      if (layer) layer->showStatusScreen(STATUS_RESUME);
      break;
    case CHECK_FOR_NETWORK:
      setCurrentState(CHECK_FOR_PLATFORM_COMPATIBILITY);
      break;
    case CHECK_FOR_PLATFORM_COMPATIBILITY:
      setCurrentState(CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
      break;
    case CHECK_PRODUCT_SYSTEM_REQUIREMENTS:
      setCurrentState(SHOW_WELCOME_SCREEN);
      break;
    case SHOWING_SIGNIN_SCREEN:
      if (layer) {
        layer->showStatusScreen(STATUS_RECONNECT);
        layer->loadSignInPage();
      }
      break;
    case CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH:
      setCurrentState(CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH);
      break;
    case CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH:
      setCurrentState(SHOW_GDPR_SCREEN);
      break;
    // DOWNLOADING_PKR is passive and has no handler to repeat, so the retry steps back to the
    // state that starts the download.
    case DOWNLOADING_PKR:
      setCurrentState(DOWNLOAD_AND_LOAD_PKR);
      break;
    case INSTALLING_ZQZ: {
      // The request is placed before the layer is tested, so the download is retried even when
      // there is no layer to send the events through.
      setPackageLibraryRequest(PKR_REQUEST_RETRY_DOWNLOAD);
      int32_t code = 0;
      int32_t progress = 0;
      {
        // Code and progress are read under one lock so that the reported pair belongs together.
        Lock lock(recordLock);
        code = workflowData.errorCode;
        progress = progressData.progress;
      }
      // The alert zeroed the record's code; the retry reports the alert's.
      if (code == 0) code = retriedAlertCode_;
      if (!layer) break;
      const std::string name = layer->getPkrStatusName(code);
      layer->sendDownloadRetryEvent(name);
      layer->sendIngestErrorEvent("ZQZK_BOOTSTRAP_DL_RETRY", layer->getInstallTypeName(), "retry",
                                  code, "download", name, 0,
                                  {{"event.value", std::to_string(progress)}});
      break;
    }
    case INSTALLING_ASYNC_PRODUCT:
    case INSTALL_PRODUCT:
    case INSTALLING_PRODUCT:
      if (ProductInstallManager* products = run::productInstallManager())
        products->productPerformAction(0);
      break;
    default:
      break;
  }
}

// Asks for confirmation only when none is showing and the error is recoverable. The first request
// sets the shown flag and waits; a second one finds the flag at 1 and quits directly.
void WorkflowManager::requestQuit() {
  bool confirm = false;
  {
    Lock lock(recordLock);
    confirm = !workflowData.quitConfirmationShown && workflowData.recoverable;
    if (confirm) {
      workflowData.quitConfirmationShown = 1;
      logUIAction(UI_ACTION_WAIT);
      workflowData.uiAction = UI_ACTION_WAIT;
    }
  }
  if (!confirm) {
    setCurrentUIAction(UI_ACTION_QUIT);
    return;
  }
  InterfaceLayer* layer = interfaceLayer();
  if (lwtRunning) {
    if (layer) layer->showLWTQuitConfirm();
    return;
  }
  // Holds the package library while the question is on screen. The user's answer replaces this
  // with PKR_REQUEST_GO_ON or PKR_REQUEST_QUIT.
  setPackageLibraryRequest(PKR_REQUEST_WAIT);
  if (layer) layer->showQuitConfirmation();
}

// Returns true only during the desktop app's install, where the state must stay as it is until the
// install thread reacts to the request. In other states it moves to TERMINATE_QBT itself and
// returns false to end the pass.
bool WorkflowManager::finishQuit() {
  if (InterfaceLayer* layer = interfaceLayer()) layer->sendQuitEvents();
  const int32_t state = getCurrentState();
  ProductInstallManager* products = run::productInstallManager();
  if (state == INSTALLING_PRODUCT && products) products->productPerformAction(2);
  setPackageLibraryRequest(PKR_REQUEST_QUIT);
  // The install thread sees the quit and ends the workflow itself.
  if (state == INSTALLING_ZQZ) return true;
  // One lock covers the code and the state, so no copy of the record shows the end without its
  // reason. An existing errorCode is kept; with 0 there and a peer alert of 218 the run ends with
  // 218, and with no alert at all it ends with 215.
  Lock lock(recordLock);
  // A quit after an alert reports the alert's code, not a user quit.
  if (workflowData.errorCode == 0) workflowData.errorCode = alertCodeLocked() != 0 ? alertCodeLocked() : 215;
  workflowData.state = TERMINATE_QBT;
  return false;
}

// ------------------------------------------------------------------ setters

WorkflowManager::WorkflowData WorkflowManager::copyWorkflowData() const {
  Lock lock(recordLock);
  return workflowData;
}

WorkflowManager::ProgressData WorkflowManager::copyProgressData() const {
  Lock lock(recordLock);
  return progressData;
}

std::string WorkflowManager::currentScreenName() const { return getScreenName(copyWorkflowData().screen); }

int32_t WorkflowManager::currentProgress() const { return copyProgressData().progress; }

int32_t workflowErrorForDownloadError(int32_t errorType) {
  return WorkflowManager::getPKRErrorCodeForPDMErrorCode(errorType);
}

// Nothing is woken by this write. The workflow thread notices it at its next pass, and the last of
// several writes between two passes wins.
void WorkflowManager::setCurrentState(int32_t state) {
  Lock lock(recordLock);
  workflowData.state = state;
}

int32_t WorkflowManager::getCurrentState() const {
  Lock lock(recordLock);
  return workflowData.state;
}

// There is a single slot, not a queue: a new action replaces one that has not been taken yet.
void WorkflowManager::setCurrentUIAction(int32_t action) {
  logUIAction(action);
  Lock lock(recordLock);
  workflowData.uiAction = action;
}

int32_t WorkflowManager::getCurrentUIAction() const {
  Lock lock(recordLock);
  return workflowData.uiAction;
}

void WorkflowManager::setCurrentScreen(int32_t screen) {
  {
    Lock lock(recordLock);
    workflowData.screen = screen;
  }
  run::setScreenShownTime(static_cast<int64_t>(std::time(nullptr)));
}

// The page is told only when the percentage rises above the previous call's value. After 40,
// another 40 sends nothing; a fall to 10 is stored but not sent, and a following 11 is sent.
void WorkflowManager::setProgress(int percent) {
  bool show = false;
  {
    Lock lock(recordLock);
    workflowData.zqzProgress = static_cast<float>(percent);
    show = percent > lastShownProgress_;
    lastShownProgress_ = percent;
  }
  if (!show) return;
  // Called after the lock is released, so a slow page update does not hold up other users of the
  // record.
  if (InterfaceLayer* layer = interfaceLayer()) layer->updateZQZProgress(percent);
}

void WorkflowManager::setPackageLibraryRequest(int32_t request) {
  Lock lock(recordLock);
  workflowData.packageLibraryRequest = request;
}

int32_t WorkflowManager::getPackageLibraryRequest() const {
  Lock lock(recordLock);
  return workflowData.packageLibraryRequest;
}

void WorkflowManager::setQuitConfirmed(bool value) {
  Lock lock(recordLock);
  // Flags are kept as bytes of exactly 0 or 1, as in the record's other flag fields.
  workflowData.quitConfirmed = value ? 1 : 0;
}

void WorkflowManager::setQuitConfirmationShown(bool value) {
  Lock lock(recordLock);
  workflowData.quitConfirmationShown = value ? 1 : 0;
}

void WorkflowManager::setAsyncInstallAllowed(bool value) {
  Lock lock(recordLock);
  workflowData.asyncInstallAllowed = value ? 1 : 0;
}

void WorkflowManager::setInstallHelperLaunched(bool value) {
  Lock lock(recordLock);
  workflowData.installHelperLaunched = value ? 1 : 0;
}

// Replaces the three figures together under the lock, so a reader never gets minutes from one
// update and progress from another.
void WorkflowManager::setProgressData(const ProgressData& progress) {
  Lock lock(recordLock);
  progressData = progress;
}

}  // namespace webinstaller
