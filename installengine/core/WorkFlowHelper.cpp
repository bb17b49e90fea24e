/*
 * Carries out the requests the worker receives, each as a job on a thread of its own, and reports
 * the outcome to the other process. handleMessage looks up a job procedure and a thread slot,
 * startJob passes the new thread a heap record, and the procedure moves the data into requestData
 * before it calls a run...Job method. Those methods call the virtual steps, turn exceptions into
 * error codes and send the closing message. The jobs share the two libraries and the
 * operationStopped flag. runWorkFlowThread waits for "quit" and joins the desktop-app and product
 * slots; the destructor joins the rest before it destroys what the jobs use.
 */
#include "installengine/core/WorkFlowHelper.h"

#include <exception>
#include <filesystem>

#include "installengine/core/ConfigXml.h"
#include "installengine/core/MediaTrust.h"
#include "installengine/log/EngineLog.h"
#include "platform/root/PayloadTrust.h"
#include "installengine/core/VXBSException.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/XMLParser1.h"

using KIVAUtils::EventUtils;

namespace {

constexpr const char* kComponent = "WorkFlowHelper";

// What a job thread receives: its worker and its own copy of the request data.
struct JobStart {
  // Borrowed, not owned: takeStart frees the record while the worker lives on until its threads
  // are joined.
  WorkFlowHelper* worker;
  std::string data;
};

// Takes the start record on the job thread: the data becomes the thread's requestData.
WorkFlowHelper* takeStart(void* start) {
  // Takes over the record that startJob allocated, so it is freed on return and also when the move
  // or anything after it throws. startJob deletes the record itself only when the thread did not
  // start, so it has one owner at a time.
  std::unique_ptr<JobStart> record(static_cast<JobStart*>(start));
  WorkFlowHelper::requestData = std::move(record->data);
  return record->worker;
}

}  // namespace

// An install and a cancel that run at the same time each read their own request here. A thread
// that has not passed through takeStart sees an empty string.
thread_local std::string WorkFlowHelper::requestData;

// Does not wait for earlier threads of the slot: two requests in a row give two threads side by
// side. A thread enters the list only after it started, so joinAll never meets a failed one. The
// lock covers the list and not the thread's creation.
bool WorkFlowHelper::ThreadSlot::start(JobProc proc, void* argument) {
  std::unique_ptr<KIVAUtils::NativeThread> thread(new KIVAUtils::NativeThread(false));
  if (!thread->createNativeThread(proc, argument) || thread->getHandle() == 0) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  threads_.push_back(std::move(thread));
  return true;
}

// Takes one thread out of the list per turn and waits for it with the lock released, so start and
// hasStartedThread are not blocked for the length of a job. A thread added during the wait is
// joined too, because the loop ends only when it finds the list empty.
void WorkFlowHelper::ThreadSlot::joinAll() {
  for (;;) {
    std::unique_ptr<KIVAUtils::NativeThread> next;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (threads_.empty()) return;
      next = std::move(threads_.front());
      threads_.erase(threads_.begin());
    }
    if (next->getHandle() != 0) next->waitForFinish(nullptr, false);
  }
}

// Tells whether threads are left to join, not whether one is running: a finished job still counts
// until joinAll takes it out.
bool WorkFlowHelper::ThreadSlot::hasStartedThread() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return !threads_.empty();
}

WorkFlowHelper::WorkFlowHelper(ConfigXml* settings, ApplicationMode mode, MessageGateway* gateway)
    : WorkFlowBase(gateway), settings(settings), mode(mode) {
  operationStopped = false;
  // Lies below the lowest percentage, so a first report of 0 already counts as progress.
  lastZQZProgress = -1;
  quitEvent = EventUtils::CreateEvnt();
  vxInstallEvent = EventUtils::CreateEvnt();
  vxCancelEvent = EventUtils::CreateEvnt();
  // WorkerMessages is a private base, so this conversion compiles only inside the class. The steps
  // see the worker as a sender of messages and nothing else.
  WorkerMessages& toParent = *this;
  zqzSteps.reset(new ZQZJobSteps(settings, toParent, pkrLibrary, lastZQZProgress));
  vxSteps.reset(new VXProductSteps(toParent, vximLibrary, vxInstallEvent, vxCancelEvent, operationStopped));
  // isOwnMedia builds its list with the same call and the same fallback for missing settings. Keep
  // the two in step, or a folder the steps work with could be refused there.
  vxSteps->setMediaFolders(
      installengine::workerMediaFolders(settings ? settings->getValueForKey("esdSourcePath") : ""));
}

void WorkFlowHelper::sendToParent(const std::string& name, const std::string& data) {
  sendMessage(MessageTarget::OtherProcess, name, data);
}

void WorkFlowHelper::unloadVXIM() { vxSteps->unloadVXIM(); }

WorkFlowHelper::~WorkFlowHelper() {
  // Has to come first: the body uses this class's members and joins the desktop-app and product
  // slots itself. It returns once the body's wait on quitEvent has ended and those joins are done.
  joinWorkflow();
  // A quit does not wait for the third-party jobs, but they run on this
  // worker: it cannot go before they end.
  thirdPartyThread.joinAll();
  // Events and libraries go last, since a job still running could signal an event or call into a
  // library.
  EventUtils::DestroyEvent(quitEvent);
  EventUtils::DestroyEvent(vxInstallEvent);
  EventUtils::DestroyEvent(vxCancelEvent);
  if (pkrLibrary.isLoaded()) pkrLibrary.unloadLibrary();
  if (vximLibrary.isLoaded()) vximLibrary.unloadLibrary();
}

void WorkFlowHelper::runWorkFlowThread() {
  if (!messageGateway->connectOverIPC(false)) {
    std::string error;
    getMessageXMLForError(error, 1, false, "", "");
    sendMessage(MessageTarget::OtherProcess, "genericError", error);
    // No request can arrive without a channel, "quit" neither.
    return;
  }
  // The thread stays here for the whole session; requests run on the threads that handleMessage
  // starts. An error from the wait is only logged, and the joins below still take place.
  const int32_t waited = EventUtils::WaitforEvent(quitEvent, -1);
  if (waited == 2)
    installengine::engineLog(kiva::ERROR, kComponent, "", "WaitforEvent returned error = %d", waited);
  // "quit" does not interrupt a job: each join lasts until the jobs of that slot have ended by
  // themselves.
  zqzThread.joinAll();
  vxOperationThread.joinAll();
  vxControlThread.joinAll();
}

void WorkFlowHelper::handleMessage(const std::string& name, const std::string& data) {
  // The slot decides where a thread is kept and when it is joined; it does not queue jobs. The job
  // kind decides whether startJob changes the working directory and which error it sends when the
  // thread cannot start.
  struct Request {
    const char* name;
    Job job;
    JobProc proc;
    // A pointer to member, because the table is static and shared while the slots belong to one
    // worker; this->*r.slot joins the two.
    ThreadSlot WorkFlowHelper::*slot;
  };
  static const Request kRequests[] = {
      {"installZQZ", Job::Zqz, &zqzInstallThreadProc, &WorkFlowHelper::zqzThread},
      {"downloadAndInstallZQZ", Job::Zqz, &zqzDownloadAndInstallThreadProc, &WorkFlowHelper::zqzThread},
      {"uninstallZQZ", Job::Zqz, &zqzUnInstallThreadProc, &WorkFlowHelper::zqzThread},
      {"installVXProduct", Job::Vx, &vxInstallThreadProc, &WorkFlowHelper::vxOperationThread},
      {"uninstallVXProduct", Job::Vx, &vxUninstallThreadProc, &WorkFlowHelper::vxOperationThread},
      {"installVXUpdate", Job::Vx, &vxUpdateThreadProc, &WorkFlowHelper::vxOperationThread},
      {"getAvailableUpdate", Job::Vx, &vxCheckForUpdateProc, &WorkFlowHelper::vxOperationThread},
      {"checkConflictingProcess", Job::Vx, &checkConflictingProcessThreadProc,
       &WorkFlowHelper::vxOperationThread},
      {"cancelVXProduct", Job::Vx, &vxCancelThreadProc, &WorkFlowHelper::vxControlThread},
      {"retryVXProduct", Job::Vx, &vxRetryThreadProc, &WorkFlowHelper::vxControlThread},
      {"launchVXProduct", Job::Vx, &vxLaunchThreadProc, &WorkFlowHelper::vxControlThread},
      {"installThirdPartyProduct", Job::ThirdParty, &thirdPartyInstallProc,
       &WorkFlowHelper::thirdPartyThread},
      {"launchThirdPartyProduct", Job::ThirdParty, &thirdPartyLaunchProc,
       &WorkFlowHelper::thirdPartyThread},
  };
  for (const Request& r : kRequests) {
    if (name != r.name) continue;
    // The result can be dropped, as startJob has already sent the error when the thread did not
    // start.
    startJob(r.job, data, r.proc, this->*r.slot);
    return;
  }
  if (name == "quit") {
    EventUtils::SetEvnt(quitEvent);
    return;
  }
  // Runs on the calling thread, so the answer is sent before handleMessage returns. A name that
  // matches nothing is ignored without a reply.
  if (name == "launchSelfFromVXBox") launchSelfFromVXBox(data);
}

bool WorkFlowHelper::startZQZThread(const std::string& data, JobProc proc, ThreadSlot& thread) {
  return startJob(Job::Zqz, data, proc, thread);
}

bool WorkFlowHelper::startVXThread(const std::string& data, JobProc proc, ThreadSlot& thread) {
  return startJob(Job::Vx, data, proc, thread);
}

bool WorkFlowHelper::startThirdPartyThread(const std::string& data, JobProc proc, ThreadSlot& thread) {
  return startJob(Job::ThirdParty, data, proc, thread);
}

bool WorkFlowHelper::startJob(Job job, const std::string& data, JobProc proc, ThreadSlot& thread) {
  // The working directory belongs to the whole process, so jobs already running see the change as
  // well. A failure to change it is logged and the job starts anyway.
  if (job != Job::Zqz) {
    std::string folder;
    if (getAppSelfDirectory(folder) && !KIVAUtils::FileUtils::SetWorkingDirectory(folder))
      installengine::engineLog(kiva::WARN, kComponent, "", "Could not change to the folder %s",
                               folder.c_str());
  }
  JobStart* start = new JobStart{this, data};
  // After a successful start the record belongs to the job thread, which may have freed it
  // already, so it must not be touched here any more.
  if (thread.start(proc, start)) return true;
  delete start;
  sendError(job == Job::Zqz ? "zqzInstallError"
                            : job == Job::Vx ? "vxInstallError" : "thirdPartyInstallError",
            1);
  return false;
}

void WorkFlowHelper::sendError(const char* name, int code) {
  std::string error;
  getMessageXMLForError(error, code, false, "", "");
  sendMessage(MessageTarget::OtherProcess, name, error);
}

// Both sides are made canonical, which resolves links and ".." and fails for a path that does not
// exist, so a missing folder is refused. The match is exact: with the media folder /m, "/m/x/.."
// is accepted if x is a folder there, but "/m/x" is not. A media folder that cannot be resolved is
// skipped and the search goes on.
bool WorkFlowHelper::isOwnMedia(const std::string& folder) const {
  std::error_code error;
  const auto given = std::filesystem::canonical(folder, error);
  if (error) return false;
  for (const std::string& own :
       installengine::workerMediaFolders(settings ? settings->getValueForKey("esdSourcePath") : "")) {
    std::error_code ownError;
    const auto real = std::filesystem::canonical(own, ownError);
    if (!ownError && real == given) return true;
  }
  return false;
}

// Unreadable XML, a refused folder and a failed launch all answer launchSelfError with code 1;
// only the log tells them apart.
void WorkFlowHelper::launchSelfFromVXBox(const std::string& data) {
  KIVAUtils::XMLParser1 request;
  if (!request.initWithXMLString(data)) {
    installengine::engineLog(kiva::ERROR, kComponent, "",
                             "Failed to launch self from VXBox due to incorrect launch arguments.");
    sendError("launchSelfError", 1);
    return;
  }
  std::string pipeName, nonQZ, sourceFolder;
  request.stringValueForXQuery("/messageData/pipename", pipeName);
  request.stringValueForXQuery("/messageData/isNonQZ", nonQZ);
  request.stringValueForXQuery("/messageData/sourceFolder", sourceFolder);
  // The copy runs as root and takes its source folder as the media it may
  // run and install from: only the media this worker serves is handed on.
  if (!sourceFolder.empty() && !isOwnMedia(sourceFolder)) {
    installengine::engineLog(kiva::ERROR, kComponent, "",
                             "Refused to launch self from VXBox for the source folder %s: not this "
                             "worker's media",
                             lumora::platform::loggableText(sourceFolder).c_str());
    sendError("launchSelfError", 1);
    return;
  }
  // Only the exact text "true" sets the last argument; "True" or "1" counts as false.
  if (messageGateway->launchSelf(true, sourceFolder, pipeName, nonQZ == "true")) {
    sendMessage(MessageTarget::OtherProcess, "launchedSelfFromVXBoxSuccessful", "");
    return;
  }
  installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to launch self from VXBox.");
  sendError("launchSelfError", 1);
}

// Job top levels: every exception ends here, none leaves the thread.

void WorkFlowHelper::zqzInstallThreadProc(void* start) { takeStart(start)->runZqzInstallJob(false); }
void WorkFlowHelper::zqzDownloadAndInstallThreadProc(void* start) {
  takeStart(start)->runZqzInstallJob(true);
}
void WorkFlowHelper::zqzUnInstallThreadProc(void* start) { takeStart(start)->runZqzUninstallJob(); }
// The numbers select the branch in both switches of runVxOperationJob; 8 has no case of its own
// there and is handled by default.
void WorkFlowHelper::vxInstallThreadProc(void* start) { takeStart(start)->runVxOperationJob(4); }
void WorkFlowHelper::vxUninstallThreadProc(void* start) { takeStart(start)->runVxOperationJob(5); }
void WorkFlowHelper::vxUpdateThreadProc(void* start) { takeStart(start)->runVxOperationJob(6); }
void WorkFlowHelper::vxCheckForUpdateProc(void* start) { takeStart(start)->runVxOperationJob(7); }
void WorkFlowHelper::checkConflictingProcessThreadProc(void* start) {
  takeStart(start)->runVxOperationJob(8);
}
void WorkFlowHelper::vxCancelThreadProc(void* start) { takeStart(start)->runVxCancelJob(); }
void WorkFlowHelper::vxRetryThreadProc(void* start) { takeStart(start)->runVxRetryJob(); }
void WorkFlowHelper::vxLaunchThreadProc(void* start) { takeStart(start)->runVxLaunchJob(); }
void WorkFlowHelper::thirdPartyInstallProc(void* start) { takeStart(start)->runThirdPartyJob(true); }
void WorkFlowHelper::thirdPartyLaunchProc(void* start) { takeStart(start)->runThirdPartyJob(false); }

void WorkFlowHelper::runZqzInstallJob(bool download) {
  int code = 0;
  try {
    if (download) {
      std::string applicationsXml;
      // The order is fixed: the downloaded list names the library version the second step needs,
      // and that step parses the list into the data the third one installs from.
      downloadApplicationXML(applicationsXml);
      downloadAndLoadZarvoPKR(applicationsXml);
      downloadAndInstallZQZ();
    } else {
      loadZarvoPKR();
      installZQZ();
    }
    // Unloaded before the closing message, so a request the parent sends in reply does not overlap
    // with the unload.
    if (pkrLibrary.isLoaded()) pkrLibrary.unloadLibrary();
    sendMessage(MessageTarget::OtherProcess, "zqzInstallComplete", "");
    return;
  } catch (const VXBSException& e) {
    // The code raised by a step reaches the parent unchanged, for example 72 for a failed
    // signature check. Any other exception becomes 1.
    code = e.code;
  } catch (...) {
    code = 1;
  }
  // The package library stays loaded: a later desktop-app job works with it.
  sendError("zqzInstallError", code);
}

void WorkFlowHelper::runZqzUninstallJob() {
  try {
    // Loads the library, ends the processes that run from the desktop app's folders, then removes
    // the folders. A step that raises skips those after it, the unload included.
    copyAndLoadZarvoPKR();
    killAllRelatedProcesses();
    uninstallZQZ();
    if (pkrLibrary.isLoaded()) pkrLibrary.unloadLibrary();
    installengine::engineLog(kiva::INFO, kComponent, "", "Completed ZQZ uninstall workflow");
  } catch (const VXBSException& e) {
    installengine::engineLog(kiva::INFO, kComponent, "", "Error %d occurred in ZQZ uninstall", e.code);
  } catch (...) {
    installengine::engineLog(kiva::INFO, kComponent, "", "Unknown Error occurred in ZQZ uninstall");
  }
  // The parent's uninstall goes on whatever the outcome.
  sendMessage(MessageTarget::OtherProcess, "zqzUninstallComplete", "");
}

void WorkFlowHelper::runVxOperationJob(int request) {
  // Requests 4, 6 and 8 share one failure name; only uninstall and the update check have their
  // own.
  const char* failure = request == 5   ? "vxUninstallError"
                        : request == 7 ? "vxCheckForUpdateError"
                                       : "vxInstallError";
  int code = 0;
  // Stays false until loadVXIM has returned, so the failure path unloads only what this job
  // loaded.
  bool holdsLibrary = false;
  try {
    operationStopped = false;
    loadVXIM();
    holdsLibrary = true;
    bool found = false;
    std::string text;
    switch (request) {
      case 4: startVXProductOperation("install"); break;
      case 5: startVXProductOperation("uninstall"); break;
      case 6: startVXProductOperation("update"); break;
      case 7: startCheckForUpdate(found, text); break;
      default: startConflictingProcessCheck(found, text); break;
    }
    unloadVXIM();
    // A cancel job sets this flag before it calls the library. When it is seen here, this thread
    // sends no completion of its own.
    if (operationStopped) {
      // Cancelled: the waiting cancel job answers.
      EventUtils::SetEvnt(vxCancelEvent);
      return;
    }
    // The answer follows the unload, so a request sent on receiving it does not find the library
    // still held by this job. The text goes along only with a positive find.
    switch (request) {
      case 4:
      case 6: sendMessage(MessageTarget::OtherProcess, "vxInstallComplete", ""); break;
      case 5: sendMessage(MessageTarget::OtherProcess, "vxUninstallComplete", ""); break;
      case 7:
        sendMessage(MessageTarget::OtherProcess, found ? "updateIsAvailable" : "noUpdateAvailable",
                    found ? text : "");
        break;
      default:
        sendMessage(MessageTarget::OtherProcess,
                    found ? "conflictingProcessRunning" : "conflictingProcessNotRunning",
                    found ? text : "");
        break;
    }
    return;
  } catch (const VXBSException& e) {
    code = e.code;
  } catch (...) {
    code = 1;
  }
  // A job refused because another one holds the library (501) leaves that
  // one's library and stop flag alone: unloading it under the running
  // operation left that operation waiting for ever.
  if (holdsLibrary) {
    // Raised before the unload, so a cancel that arrives now finds the flag set and answers
    // without calling into the library.
    operationStopped = true;
    unloadVXIM();
  }
  sendError(failure, code);
}

void WorkFlowHelper::runVxCancelJob() {
  try {
    // The exchange lets one cancel through per operation: a second one gets true back, skips the
    // library and only sends vxCancelComplete.
    if (!operationStopped.exchange(true)) startVXProductCancel();
    sendMessage(MessageTarget::OtherProcess, "vxCancelComplete", "");
  } catch (...) {
    operationStopped = true;
  }
}

// Sends no message of its own, whether the retry call succeeds or raises.
void WorkFlowHelper::runVxRetryJob() {
  try {
    startVXProductRetry();
  } catch (...) {
    // The running operation reports on through its callback.
  }
}

// Holds the library only for the launch and releases it before it answers. On the way to success
// it neither clears nor tests operationStopped.
void WorkFlowHelper::runVxLaunchJob() {
  int code = 0;
  bool holdsLibrary = false;
  try {
    loadVXIM();
    holdsLibrary = true;
    startVXProductLaunch();
    unloadVXIM();
    sendMessage(MessageTarget::OtherProcess, "vxLaunchComplete", "");
    return;
  } catch (const VXBSException& e) {
    code = e.code;
  } catch (...) {
    code = 1;
  }
  if (holdsLibrary) {
    operationStopped = true;
    unloadVXIM();
  }
  sendError("vxLaunchError", code);
}

// Install and launch differ only in the step and the message names. The flag is the one the
// product jobs use, so a change to its meaning concerns them too.
void WorkFlowHelper::runThirdPartyJob(bool install) {
  int code = 0;
  try {
    operationStopped = false;
    if (install)
      runThirdPartyInstall();
    else
      runThirdPartyLaunch();
    sendMessage(MessageTarget::OtherProcess,
                install ? "thirdPartyInstallComplete" : "thirdPartyLaunchComplete", "");
    return;
  } catch (const VXBSException& e) {
    code = e.code;
  } catch (...) {
    code = 1;
  }
  operationStopped = true;
  sendError(install ? "thirdPartyInstallError" : "thirdPartyLaunchError", code);
}
