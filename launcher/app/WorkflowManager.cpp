/*
 * Drives one launcher run as a numbered state machine, from the command line through checks, locks
 * and library loading to install and launch. init comes first and stores the session and view that
 * the threads share. setQBTInstallationMode then picks the mode and first state; after that, run
 * steps the machine on a worker thread, or runSilently steps it on the caller's thread. Each turn
 * performs the step of the current state, which usually sets the next one. State 14 belongs to the
 * install thread, and state 17 releases the locks and stops the loop.
 */
#include "launcher/app/WorkflowManager.h"

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <memory>

#include "launcher/app/IPCWrapper.h"
#include "launcher/app/LaunchEvent.h"
#include "launcher/packages/PackageLibrary.h"
#include "launcher/app/QBTIngestWrapper.h"
#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/ViewMediator.h"
#include "launcher/evq/EVQWrapper.h"
#include "launcher/utilities/LauncherSettings.h"
#include "launcher/utilities/zorOSUtilities.h"
#include "platform/guard/Guarded.h"
#include "platform/pauses/Pauses.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/crypto/CryptUtils.h"
#include "utility/FileUtils.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

using launcher::WorkflowManager;

using KIVAUtils::FileUtils;

// Static, so the install callback, which has no object argument, can reach the session. Neither
// object is owned here: init stores the caller's pointers, which must outlive the threads.
QBTSessionProxy* WorkflowManager::currSessProxy = nullptr;
ViewMediator* WorkflowManager::currSessionView = nullptr;

namespace {
// The state machine's fixed turn: 10 ms silent, 17 ms beside the window.
// Only a turn that follows a change of state holds the next state back; the
// others idle beside the work of another thread and are not named.
void sleepMs(unsigned ms, bool afterChange) {
  if (afterChange)
    lumora::platform::pauses::pause(lumora::platform::pauses::kStatePoll,
                                    std::chrono::milliseconds(ms));
  else
    usleep(ms * 1000);
}

// These are named arrays because they serve as template arguments of guardedThreadProc, and a
// string literal cannot be one.
constexpr char kWorkerThread[] = "workflow thread";
constexpr char kIPCThread[] = "IPC thread";
constexpr char kInstallThread[] = "install thread";
}  // namespace

// Wraps a thread procedure into one that pthread_create accepts and that lets no exception leave
// the thread, which would end the whole process. The exception's text goes to the log and the
// result stays null.
template <void* (*Proc)(void*), const char* Name>
void* WorkflowManager::guardedThreadProc(void* manager) {
  auto* self = static_cast<WorkflowManager*>(manager);
  void* result = nullptr;
  const bool returned =
      lumora::runGuarded(Name, [&] { result = Proc(manager); }, [self](const std::string& line) {
        if (self->logger_) self->logger_->error("", "%s", line.c_str());
      });
  // A procedure that threw can no longer move the state on, so 17 makes a loop that is still
  // polling close the run.
  if (!returned && currSessProxy) currSessProxy->state = 17;
  return result;
}

WorkflowManager::WorkflowManager() = default;

// The threads are joined before anything is released, because they use the loggers and this object
// until they end.
WorkflowManager::~WorkflowManager() {
  waitForThreadsToTerminate();
  // The run's locks stay held for the program's life, past this object: what
  // runs after it (an update's clean-up) still runs under them.
  if (bootstrapperLock_) bootstrapperLock_->keepUntilExit();
  if (qbtLock_) qbtLock_->keepUntilExit();
  logger_.reset();
  pdmLogger_.reset();
}

// A null argument is refused before anything is stored, so initialised_ stays unset and a later
// run() does nothing.
bool WorkflowManager::init(QBTSessionProxy* session, ViewMediator* mediator) {
  if (!session || !mediator) return false;
  currSessProxy = session;
  currSessionView = mediator;
  pkrPath_.clear();
  initialised_ = true;
  logger_ = std::make_unique<kiva::Logger>("QBT", "", "ZQZ", "QBT", "WorkflowManager");
  pdmLogger_ = std::make_unique<kiva::Logger>("QBT", "", "ZQZ", "QBT", "PDM");
  return true;
}

std::string WorkflowManager::kstring(const char* key) const {
  std::string text;
  currSessProxy->utils.getKstring(key, text);
  return text;
}

// Copies the command line into the session, then chooses installationMode and the first state. The
// result says only whether the folder paths could be built: with none of the expected folders
// present it can return true with mode 0.
bool WorkflowManager::setQBTInstallationMode() {
  QBTSessionProxy& s = *currSessProxy;
  const KIVAUtils::CommandLineParser& parser = s.commandLine;
  bool update = false;
  std::string sourcePath;
  // v is reused for every option, so it may be read only after value() has returned true. An
  // option that is absent leaves its session field as it was.
  auto value = [&](const char* key, std::string& out) {
    return parser.getValueForArgument(key, out);
  };
  std::string v;
  // The default differs per option: any text but false turns launchZQZ on, while delayLaunch needs
  // exactly true.
  if (value("shouldLaunchZQZ", v)) s.launchZQZ = (v != "false");
  if (value("delayLaunch", v)) s.delayLaunch = (v == "true");
  if (value("mode", v)) {
    // An update is always silent as well, so it starts in state 5 and skips the first screen.
    if (v == "update") {
      s.silent = true;
      update = true;
    } else if (v == "silent") {
      s.silent = true;
    } else if (v == "repair") {
      s.repair = true;
    }
  }
  if (value("zorHelperPipeName", v)) s.requestedHelperPipeName = v;
  if (value("workflowId", v)) s.workflowId = v;
  if (value("qbtInstallerWorkflowID", v)) s.launcherWorkflowId = v;
  if (value("userGuid", v)) s.userGuid = v;
  if (value("qzmInputXmlPath", v)) s.qzmInputXmlPath = v;
  if (value("applicationXmlPath", v)) s.applicationXmlPath = v;
  if (value("countryCode", v)) {
    EVQWrapper::getInstance()->setCountryCode(v);
    QBTIngestWrapper::getInstance()->setCountryCode(v);
  }
  if (value("autoUpdate", v)) s.autoUpdate = (v == "true");
  if (value("closeWindow", v) && v == "true") s.closeWindow = true;
  if (value("componentLevelUpdate", v) && v == "true") s.componentLevelUpdate = true;
  if (value("ornEnvironment", v)) QBTIngestWrapper::getInstance()->setOrnEnvironment(v);
  if (value("sourcePath", v)) sourcePath = v;
  QBTIngestWrapper::getInstance()->init(currSessProxy);

  bool built = false;
  std::string folder;
  s.installationMode = 0;
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_FOLDER, folder) &&
      FileUtils::RemoveSeparatorAtEnd(folder)) {
    std::string packages = folder, payloads = folder, resources = folder;
    if (FileUtils::AppendPath(packages, "packages") && FileUtils::AppendPath(payloads, "payloads") &&
        FileUtils::AppendPath(resources, "resources")) {
      built = true;
      bool dir = false;
      // A plain file named packages does not count. dir is reset before each test so that the
      // answer for one path cannot carry over to the next.
      const bool hasPackages = FileUtils::PathExists(packages, dir) && dir;
      dir = false;
      const bool hasPayloads = FileUtils::PathExists(payloads, dir) && dir;
      dir = false;
      const bool hasResources = FileUtils::PathExists(resources, dir) && dir;
      // The order sets the priority: repair wins over update, and both win over what the folders
      // suggest. With packages and payloads the mode is 2, with packages alone it is 1. With
      // resources and a source path it is also 1, but the application XML then comes from the
      // source path.
      if (s.repair) {
        s.installationMode = 4;
      } else if (update) {
        s.installationMode = 3;
      } else if (hasPackages && hasPayloads) {
        s.installationMode = 2;
      } else if (hasPackages) {
        s.installationMode = 1;
        s.applicationXmlPath = FileUtils::JoinedPath(packages, {"ApplicationInfo.xml"});
      } else if (hasResources && !sourcePath.empty()) {
        s.installationMode = 1;
        s.sourcePath = sourcePath;
        s.applicationXmlPath = FileUtils::JoinedPath(sourcePath, {"packages", "ApplicationInfo.xml"});
      }
    }
  }
  // Silent gives 1 * 4 + 1 = 5, otherwise 0 * 4 + 1 = 1. State 1 only shows the first screen and
  // moves on to 5, so a silent run loses no check.
  s.state = (s.silent ? 1 : 0) * 4 + 1;
  logger_->info("Installation mode %d, first state %d", s.installationMode, s.state.load());
  return built;
}

// A thread cannot join itself, so when the caller is the thread in question it is detached
// instead. Clearing started makes a second call do nothing, which matters because a handle may be
// joined only once.
void WorkflowManager::joinThread(Thread& thread) {
  if (!thread.started) return;
  if (!pthread_equal(thread.handle, pthread_self())) pthread_join(thread.handle, nullptr);
  else pthread_detach(thread.handle);
  thread.started = false;
}

void WorkflowManager::run() {
  if (!initialised_) return;
  // Has to be true before the thread exists, because the worker loop ends as soon as it reads
  // false.
  running_ = true;
  createThread();
}

bool WorkflowManager::createThread() {
  if (workerThread_.started) {
    // The old worker leaves its loop only when running_ is false; without this the join would wait
    // for as long as that run lasts. The flag is raised again for the new worker.
    running_ = false;
    joinThread(workerThread_);
    running_ = true;
  }
  if (pthread_create(&workerThread_.handle, nullptr,
                     &guardedThreadProc<&WorkerThreadProc, kWorkerThread>, this) != 0)
    return false;
  workerThread_.started = true;
  return true;
}

bool WorkflowManager::createIPCThread() {
  if (ipcThread_.started) joinThread(ipcThread_);
  if (pthread_create(&ipcThread_.handle, nullptr, &guardedThreadProc<&IPCThreadProc, kIPCThread>, this) != 0)
    return false;
  ipcThread_.started = true;
  return true;
}

// Stays in listenIPCPackets for the thread's life; closeQBTSession is what asks the listener to
// stop.
void* WorkflowManager::IPCThreadProc(void*) {
  void* pool = zorOSUtilities::utilGetPool();
  IPCWrapper::getInstance()->listenIPCPackets();
  zorOSUtilities::utilReleasePool(pool);
  return nullptr;
}

// Steps the machine on the calling thread until state 17 or 18 clears running_. False means the
// pipe to the client could not be set up; true means only that the loop ended, and the outcome is
// in the session's errorCode.
bool WorkflowManager::runSilently() {
  QBTSessionProxy& s = *currSessProxy;
  if (s.commandLine.hasArgument("zqzPipeName") && s.installationMode == 3) {
    std::string pipe;
    s.commandLine.getValueForArgument("zqzPipeName", pipe);
    if (pipe.empty()) return false;
    IPCWrapper* ipc = IPCWrapper::getInstance();
    // The target is registered before the handshake and the listening thread starts after it, so
    // the first packet already finds a receiver. ipcConnected_ comes last, because
    // setQBTErrorState sends over the pipe once it is set.
    ipc->registerWorkflowManager(pipeSessionTarget(this));
    ipc->setPipeName(pipe);
    if (!ipc->handShakeWithClient()) return false;
    if (!createIPCThread()) return false;
    ipcConnected_ = true;
  }
  running_ = true;
  // A copy started on another process's behalf (the elevated copy) ends
  // with it: once that process is gone nobody waits for this run's result,
  // so the step under way (an install the package library runs) ends and
  // nothing further starts.
  const pid_t requester = lumora::platform::processes::requesterPid();
  std::unique_ptr<lumora::platform::processes::EndWatch> watch;
  if (requester > 0) watch = std::make_unique<lumora::platform::processes::EndWatch>(requester);
  bool requesterGone = false;
  bool changed = false;
  while (running_) {
    sleepMs(10, changed);
    changed = false;
    // requesterGone latches the answer, so the end is logged once and holds for all later turns.
    if (watch && !requesterGone && watch->ended()) {
      requesterGone = true;
      logger_->error("", "The process %d this run serves has ended: ending the run",
                     static_cast<int>(requester));
    }
    const int sub = s.subState.load();
    // subState 2 waits for an answer, for example after setQBTErrorState has sent an error to the
    // client. The state machine stands still meanwhile, unless the requester is gone and no answer
    // can come.
    if (sub == 2 && !requesterGone) continue;
    const int before = s.state;
    // A quit in state 6, for example, becomes 17 here and is closed in this same turn. State 14 is
    // left alone, because the install thread is still at work and sets the outcome itself.
    if ((sub == 4 || requesterGone) && s.state != 14) s.state = 17;
    checkForQBTState();
    changed = s.state != before;
  }
  return true;
}

// The loop of a run with a window. A step needs acted, and action 0, meaning nothing was clicked,
// also sets it, so the machine moves on each turn until action 9 parks it. State 14 is not
// stepped, since the install thread has it.
void* WorkflowManager::WorkerThreadProc(void* argument) {
  auto* self = static_cast<WorkflowManager*>(argument);
  void* pool = zorOSUtilities::utilGetPool();
  bool changed = false;
  while (self->running_) {
    sleepMs(17, changed);
    bool acted = false;
    const int before = currSessProxy->state;
    self->checkForUIActions(acted);
    if (acted && currSessProxy->state != 14) self->checkForQBTState();
    changed = currSessProxy->state != before;
  }
  zorOSUtilities::utilReleasePool(pool);
  return nullptr;
}

// Takes the pending action once and tells through acted whether the state machine may step in this
// turn. Action 9 is the parked value: it stays in place, and nothing steps until the window puts
// another action there.
void WorkflowManager::checkForUIActions(bool& acted) {
  QBTSessionProxy& s = *currSessProxy;
  const int action = s.getUIAction();
  acted = false;
  if (action == 9) return;
  // Cleared before the switch and not after it, because some cases put 9 back to park the loop.
  s.setUIAction(0);
  switch (action) {
    // While an error is recoverable the user is asked first, with the loop parked. Otherwise state
    // 17 is set; acted stays false, so it is carried out on the next turn, when action 0 lets the
    // machine step.
    case 1:
      if (s.recoverable) {
        s.setUIAction(9);
        s.subState = 2;
        currSessionView->showConfirmatinoDialogForQuit();
      } else {
        s.state = 17;
      }
      return;
    case 2:
      EVQWrapper::getInstance()->setProxy(s.proxyUserName.c_str(), s.proxyPassword.c_str());
      QBTIngestWrapper::getInstance()->setProxy(s.proxyUserName, s.proxyPassword);
      s.subState = 5;
      acted = true;
      return;
    // State 18 is set before the error is raised, so once the message is up the machine has no
    // further step to take.
    case 3:
      s.state = 18;
      setQBTErrorState(212, false, false);
      acted = true;
      return;
    case 4:
      handleRetryClickAction();
      acted = true;
      return;
    // subState 4 tells a running install to stop, as the install code reads it through RunHost.
    // Outside state 14 the run closes at once, and 215 is recorded only if no earlier error code
    // is there to keep.
    case 5:
      s.subState = 4;
      currSessionView->enableQuitButton(false);
      if (s.state != 14) {
        if (s.errorCode == 0) s.errorCode = 215;
        s.state = 17;
      }
      acted = true;
      return;
    case 6:
      s.subState = 3;
      return;
    default:
      acted = true;
      return;
  }
}

// The second button has two uses. In state 1 of the button it opens the product page and then
// quits as UI action 1 does; otherwise it is a retry.
void WorkflowManager::handleRetryClickAction() {
  QBTSessionProxy& s = *currSessProxy;
  if (currSessionView->getButton2State() == 1) {
    s.utils.openURL(launcher::productPageAddress(
        kstring("$$$/QBT/ZORLink=https://www.zarvo.example/go/lumora")));
    if (s.recoverable) {
      s.setUIAction(9);
      s.subState = 2;
      currSessionView->showConfirmatinoDialogForQuit();
    } else {
      s.state = 17;
    }
    return;
  }
  // A retry has meaning only while the install thread runs, since that thread is what reads
  // subState 5.
  if (s.state != 14) return;
  s.subState = 5;
  const int code = s.errorCode;
  const std::string description = getPKRErrorCodeString(code);
  QBTIngestWrapper::getInstance()->sendQBTDownloadEvent(
      "retry", currSessProxy,
      {{"event.error_code", std::to_string(code)}, {"event.error_desc", description}});
  EVQWrapper::getInstance()->sendDownloadRetryEvent(currSessProxy, description);
}

// Records an error and decides who hears of it: the pipe client, the window or, in a silent run
// without a pipe, nobody but the session, which then ends. It does not change the state of a run
// with a window, so a recoverable error lets the same step be tried again.
void WorkflowManager::setQBTErrorState(pkr_status code, bool recoverable, bool offerRetry) {
  QBTSessionProxy& s = *currSessProxy;
  if (s.state != 14)
    QBTIngestWrapper::getInstance()->sendQBTErrorEvent(currSessProxy, std::to_string(code));
  if (s.silent) {
    s.errorCode = code;
    s.recoverable = recoverable;
    // The client decides what happens next, so the run waits in subState 2 and does not end.
    if (s.installationMode == 3 && ipcConnected_) {
      IPCWrapper::getInstance()->sendMessageError("", code, 0, recoverable);
      s.subState = 2;
    } else {
      s.state = 17;
    }
    return;
  }
  const bool showRetry = offerRetry && code != 206;
  // An error that needs an answer parks the loop. One that clears by itself does not: a busy lock
  // raises 81 on every turn, the first shows the screen, and the later ones match errorCode and
  // return without drawing it again.
  if (showRetry || !recoverable) {
    s.setUIAction(9);
  } else if (code == s.errorCode) {
    return;
  }
  s.errorCode = code;
  s.recoverable = recoverable;
  updateErrorScreenUI(recoverable, showRetry);
}

// Reports go to the window or, in mode 3, to the pipe, but not to both. A silent run that is no
// update returns before storing anything.
void WorkflowManager::updateProgress(float percent, bool complete, bool cancelEnabled) {
  QBTSessionProxy& s = *currSessProxy;
  const bool update = s.installationMode == 3;
  if (s.silent && !update) return;
  s.progress = percent;
  if (!update) currSessionView->updateProgressPercent(percent);
  // Only a new whole percent is sent: after 41.2, a report of 41.9 sends nothing and 42.1 sends a
  // message. A value above 100 is logged and not sent.
  if (update && std::floor(percent) > std::floor(s.reportedProgress.load())) {
    if (percent <= 100.0f) {
      IPCWrapper::getInstance()->sendMessageProgress(percent, complete ? "true" : "false",
                                                     cancelEnabled ? "true" : "false", "false");
    } else {
      logger_->error("", "Inside updateProgress. Invalid progress percent: %f", percent);
    }
  }
  s.reportedProgress = s.progress.load();
}

void WorkflowManager::initializeQBTScreen() {
  currSessionView->enableProgressScreen(kstring("$$$/QBT/InstallPackage=Initializing Installer"),
                                        true);
}

bool WorkflowManager::bootstartQBT() {
  QBTSessionProxy& s = *currSessProxy;
  if (s.installationMode == 1 || s.installationMode == 2)
    EVQWrapper::getInstance()->setUseOlderEventNames(true);
  std::string path;
  if (!GetProductInfoXml("", path)) return false;
  s.productInfoFile = path;
  return s.productInfo.initialize(path, true);
}

// The lock is kept in the member only once it is held, so closeQBTSession and the destructor can
// take a non-null pointer to mean a held lock. The same goes for acquireQBTlock.
bool WorkflowManager::acquireBootStrapperlock() {
  auto lock = std::make_unique<KIVAUtils::SystemLevelMutex>(KIVAUtils::BOOTSTRAPPER_LOCK_ID);
  if (!lock->acquireLock()) return false;
  bootstrapperLock_ = std::move(lock);
  return true;
}

bool WorkflowManager::acquireQBTlock() {
  auto lock = std::make_unique<KIVAUtils::NativeLock>(KIVAUtils::QBT_LOCK_ID, 1,
                                                      KIVAUtils::LOCK_TYPE_TMP, nullptr, false);
  if (!lock->acquireLock()) return false;
  qbtLock_ = std::move(lock);
  return true;
}

// Resetting the pointers after the release means that a second call finds nothing to release, and
// that the destructor no longer keeps these locks until exit.
bool WorkflowManager::closeQBTSession() {
  if (bootstrapperLock_) {
    bootstrapperLock_->releaseLock();
    bootstrapperLock_.reset();
  }
  if (qbtLock_) {
    qbtLock_->releaseLock();
    qbtLock_.reset();
  }
  IPCWrapper::getInstance()->stopListening();
  return true;
}

// Any one of the three product fields is enough for mode 1. Without them, an inputXmlPath argument
// gives 0 and its absence gives 2.
bool WorkflowManager::setQBTMode() {
  QBTSessionProxy& s = *currSessProxy;
  const ProductInfo& info = s.productInfo;
  if (!info.getQrpCode().empty() || !info.getAppletID().empty() ||
      !info.getAppletVersion().empty())
    s.launcherMode = 1;
  else
    s.launcherMode = s.commandLine.hasArgument("inputXmlPath") ? 0 : 2;
  return true;
}

// Returns 0 for a pass, 21 for a system that does not meet the requirements and 1 when the check
// file cannot be had or read. It also stores the file's path, which checkSystemRequirements relies
// on, so this one has to run first.
int WorkflowManager::checkSystemRequirementsZQZK() {
  QBTSessionProxy& s = *currSessProxy;
  std::string path;
  if (!GetSystemCheckInfoXml("", path)) return 1;
  s.systemCheckFile = path;
  if (!systemCheck_.initializeZQZK(path, true, s.installationMode == 1)) return 1;
  return systemCheck_.systemCheckPass() ? 0 : 21;
}

int WorkflowManager::checkSystemRequirements() {
  QBTSessionProxy& s = *currSessProxy;
  if (!systemCheck_.initialize(s.systemCheckFile, true, s.installationMode == 1)) return 1;
  return systemCheck_.systemCheckPass() ? 0 : 21;
}

void WorkflowManager::runState5() {
  updateProgress(1.0f, false, false);
  bool rootSensitive = false, homeSensitive = false;
  std::string home;
  const bool rootKnown =
      FileUtils::isDriveCaseSensitive(lumora::platform::sysPath("/"), rootSensitive);
  const bool homeKnown =
      FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_CONSOLE_USER_HOME, home) &&
      FileUtils::isDriveCaseSensitive(home, homeSensitive);
  // Error 22 needs both answers to be known; if either drive cannot be examined, the test is
  // passed over and the requirements are checked as usual.
  if (rootKnown && homeKnown && (rootSensitive || homeSensitive)) {
    setQBTErrorState(22, false, false);
    return;
  }
  // One pass out of two is enough: if this check gives 21 and the next gives 0, the run still goes
  // to state 2. Only the second result decides which error is shown.
  int result = checkSystemRequirementsZQZK();
  if (result == 0) {
    currSessProxy->state = 2;
    return;
  }
  result = checkSystemRequirements();
  if (result == 0)
    currSessProxy->state = 2;
  else
    setQBTErrorState(result == 21 ? 21 : 1, false, false);
}

// Looks for other installs before going on. Errors 81 and 82 are recoverable and leave the state
// at 6, so with a window the locks are looked at again each turn and the run continues once they
// are free.
void WorkflowManager::runState6() {
  QBTSessionProxy& s = *currSessProxy;
  const bool deployment = KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::DEPLOYMENT_LOCK_ID);
  const bool productInstall =
      !s.componentLevelUpdate &&
      KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::VX_WORKFLOW_LOCK_ID);
  if (deployment || productInstall) {
    setQBTErrorState(81, true, false);
    return;
  }
  if (KIVAUtils::NativeLock::IsLocked(KIVAUtils::ZOR_WORKFLOW_LOCK_ID, 255,
                                      KIVAUtils::LOCK_TYPE_TMP, nullptr, false)) {
    setQBTErrorState(82, true, false);
    return;
  }
  // State 8 reads the application XML and state 7 fetches it first. Mode 1 goes to 8 without
  // looking for the file; if it is not readable, runState8 ends with error 48.
  if (s.installationMode == 1)
    s.state = 8;
  else
    s.state = (!s.applicationXmlPath.empty() &&
               zorOSUtilities::isFilePresent(s.applicationXmlPath.c_str()))
                  ? 8
                  : 7;
  if (!s.silent) initializeQBTScreen();
}

// The mode decides where the package library comes from: mode 1 takes the one beside the
// application and has it checked in state 11, mode 2 ends with error 48, and the others go to
// state 9.
void WorkflowManager::runState8() {
  QBTSessionProxy& s = *currSessProxy;
  if (!readApplicationInfoXML(s.applicationXmlPath)) {
    setQBTErrorState(48, false, false);
    return;
  }
  initializeQBTScreen();
  setZQZVersions();
  if (s.installationMode == 1) {
    std::string app;
    if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, app) &&
        FileUtils::GetParentDirectory(app)) {
      app = FileUtils::JoinedPath(app, {"resources", "ZarvoPKR.dylib"});
      // Checked and loaded as a private copy nobody else can change.
      const std::string folder = FileUtils::JoinedPath(s.tempFolder, {"checked-library"});
      std::string copy;
      if (!qbt::copyIntoPrivateFolder(app, folder, "ZarvoPKR.dylib", qbt::kMaxLibraryBytes, copy)) {
        setQBTErrorState(42, false, false);
        return;
      }
      // From here on the path names the copy, so what runState11 checks is the copied file and not
      // the one it came from.
      pkrPath_ = copy;
    }
    s.state = 11;
  } else if (s.installationMode == 2) {
    setQBTErrorState(48, false, false);
  } else {
    s.state = 9;
  }
}

// Tells a missing certificate chain (42) from one that does not verify (72). State 10, which loads
// the library, is set only after both tests, because loading a library can already run its code.
void WorkflowManager::runState11() {
  std::string chain;
  KIVAUtils::CryptUtils::GetFileDSCANameChain(pkrPath_, chain);
  if (chain.empty()) {
    setQBTErrorState(42, false, false);
    return;
  }
  if (!KIVAUtils::CryptUtils::VerifyZarvoChainCertificate(chain)) {
    setQBTErrorState(72, false, false);
    return;
  }
  currSessProxy->state = 10;
  initializeQBTScreen();
}

void WorkflowManager::runState13() {
  QBTSessionProxy& s = *currSessProxy;
  if (s.installationMode == 1)
    currSessionView->enableProgressScreen(
        kstring("$$$/QBT/InstallZQZK=Installing Lumora desktop"), false);
  else
    currSessionView->enableProgressScreen(
        kstring("$$$/QBT/DownloadingZQZK=Downloading Lumora desktop"), true);
  // The old handle has to be joined before pthread_create writes a new one over it.
  if (installThread_.started) joinThread(installThread_);
  // State 14 is set before the thread starts: a quick install sets its outcome
  // state from the thread, and setting 14 afterwards would overwrite it for ever.
  installThreadState = 0;
  s.state = 14;
  // Logged here because the worker loop does not step state 14, and a quick install may have left
  // it before another turn comes.
  logStateEntered(14);
  if (pthread_create(&installThread_.handle, nullptr, &guardedThreadProc<&InstallThreadProc, kInstallThread>,
                     this) == 0) {
    installThread_.started = true;
  } else {
    // Without a thread nothing would ever leave state 14, so the run is closed instead.
    s.state = 17;
  }
}

// Writes 99.5 straight to the session and the window, past updateProgress, so no pipe message is
// sent and reportedProgress keeps its value.
void WorkflowManager::showLaunchProgress(bool desktopApp) {
  currSessionView->updateProgressTitle(
      desktopApp ? kstring("$$$/QBT/LaunchZQZK=Launching Lumora desktop")
                 : kstring("$$$/QBT/Launch=Launching Zarvo Application Manager"));
  currSessProxy->progress = 99.5f;
  currSessionView->updateProgressPercent(99.5f);
}

// The waiter removes the name after its wait: removing it here would leave
// a waiter that opens the name later waiting on a new semaphore for ever.
void WorkflowManager::releaseWaitingLauncher() {
  int error = 0;
  sem_t* semaphore = launcher::openLaunchEvent(error);
  if (!semaphore) {
    logger_->error("", "Cannot open the launch semaphore: %d", error);
    return;
  }
  // The post is counted by the semaphore, so a launcher that has opened it but is not yet waiting
  // will still get through.
  sem_post(semaphore);
  launcher::closeLaunchEvent(semaphore);
}

// The last working step. With launchZQZ set it starts the application and ends in 17, or in 18 if
// that fails; otherwise it only prepares the input XML and, for an update, releases the waiting
// launcher.
void WorkflowManager::runState16() {
  QBTSessionProxy& s = *currSessProxy;
  const bool desktopApp = systemCheck_.isZqzkSupported();
  if (s.launchZQZ) {
    if (launchQZMAppletWithParams()) {
      showLaunchProgress(desktopApp);
      // The window closes in state 17, so the launch title stays visible for these five seconds.
      lumora::platform::pauses::pause(lumora::platform::pauses::kAfterLaunch,
                                      std::chrono::seconds(5));
      s.state = 17;
    } else {
      currSessionView->enableFatalErrorScreen(
          kstring("$$$/QBT/InternalError=Installer failed to initialize."), false);
      s.state = 18;
    }
    currSessionView->enableQuitButton(true);
    if (desktopApp) QBTUtils::executeLaunchdPlistLoadCommand();
    return;
  }
  setQBTMode();
  if (s.launcherMode == 1) createQZMInputXmlFromProductXml(s.qzmInputXmlPath);
  showLaunchProgress(desktopApp);
  if (s.installationMode == 3) releaseWaitingLauncher();
  s.state = 17;
}

// One line per state entered, not per poll of a state that waits.
void WorkflowManager::logStateEntered(int state) {
  if (lastLoggedState_.exchange(state) != state) logger_->info("Running state %d", state);
}

// The state is read once, so the line logged and the step taken agree even if another thread
// changes the state in between.
void WorkflowManager::checkForQBTState() {
  const int state = currSessProxy->state;
  logStateEntered(state);
  stepState(state);
}

// A run with a window goes 1, 5, 2, 4, 3, 6 and then 7 or 8. Mode 1 continues 8, 11, 10, 13, and
// 14 is the install. A step that fails with a recoverable error leaves the state alone and so runs
// again.
void WorkflowManager::stepState(int state) {
  QBTSessionProxy& s = *currSessProxy;
  switch (state) {
    case 1:
      initializeQBTScreen();
      s.state = 5;
      break;
    case 2:
      if (!bootstartQBT()) {
        setQBTErrorState(42, false, false);
        break;
      }
      updateProgress(2.0f, false, false);
      s.state = 4;
      break;
    case 3:
      if (!acquireQBTlock()) {
        setQBTErrorState(81, true, false);
        break;
      }
      s.state = 6;
      initializeQBTScreen();
      break;
    case 4:
      if (!acquireBootStrapperlock()) {
        setQBTErrorState(81, true, false);
        break;
      }
      // A silent run in mode 1 skips state 3 and therefore never takes the second lock.
      s.state = (s.installationMode == 1 && s.silent) ? 6 : 3;
      break;
    case 5:
      runState5();
      break;
    case 6:
      runState6();
      break;
    // Unless applicationXMLDownload moves the state, the next turn runs this step again, as
    // nothing here sets it.
    case 7:
      if (applicationXMLDownload()) {
        initializeQBTScreen();
        updateProgress(3.0f, false, false);
      }
      break;
    case 8:
      runState8();
      break;
    case 9: {
      pkr_status status = 0;
      if (compareAndDownloadPKR(status)) {
        initializeQBTScreen();
        updateProgress(5.0f, false, false);
      } else {
        EVQWrapper::getInstance()->sendPkrDownloadFailureEvent(currSessProxy,
                                                               getPKRErrorCodeString(status));
      }
      break;
    }
    case 10:
      if (!loadPKRDll()) {
        setQBTErrorState(42, false, false);
        break;
      }
      initializeQBTScreen();
      s.state = 13;
      break;
    case 11:
      runState11();
      break;
    case 12:
      if (s.installationMode != 3) {
        logger_->info("Installation mode is not update. So going to launch ZOR Helper");
        handleZORHelperLaunch();
      }
      s.state = 16;
      break;
    case 13:
      runState13();
      break;
    case 16:
      runState16();
      break;
    // Clearing running_ ends whichever loop is stepping the machine; the locks are released before
    // the window goes.
    case 17:
      closeQBTSession();
      if (!s.silent) currSessionView->closeUI();
      running_ = false;
      break;
    // With a window the message stays up until the user quits, which leads to 17. A silent run has
    // nobody to wait for and ends here, leaving its locks to the destructor.
    case 18:
      if (s.silent) running_ = false;
      break;
    default:
      break;
  }
}

// running_ is lowered first, because the worker would otherwise not leave its loop and its join
// would not return. Threads that were never started are skipped by joinThread.
void WorkflowManager::waitForThreadsToTerminate() {
  if (!initialised_) return;
  running_ = false;
  joinThread(installThread_);
  joinThread(ipcThread_);
  joinThread(workerThread_);
}
