// The install thread and its progress of a launcher run.
#include "installrecord/DesktopAppRecord.h"
#include "launcher/app/IPCWrapper.h"
#include "launcher/app/QBTIngestWrapper.h"
#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/ViewMediator.h"
#include "launcher/app/WorkflowManager.h"
#include "launcher/evq/EVQWrapper.h"
#include "launcher/packages/InstallProgress.h"
#include "launcher/utilities/PKRHelperInterface.h"
#include "launcher/utilities/SystemCheck.h"
#include "platform/guard/Guarded.h"
#include "utility/XMLParser2.h"

using launcher::WorkflowManager;

namespace {

// The run as the callback and the outcome see it.
class RunHost : public qbt::InstallHost {
 public:
  // pipeOpen is fixed at construction and decides what pipe() returns; sendDownloadRetryEvent
  // passes false, so its host hands out no pipe.
  RunHost(WorkflowManager* manager, bool pipeOpen) : manager_(manager), pipeOpen_(pipeOpen) {}
  QBTSessionProxy& s() { return *WorkflowManager::currSessProxy; }

  int32_t subState() override { return s().subState; }
  void setSubState(int32_t v) override { s().subState = v; }
  bool isSilent() override { return s().silent; }
  bool isUpdateMode() override { return s().installationMode == 3; }
  bool userConfirmedQuit() override { return s().quitConfirmed; }
  void setErrorCode(int32_t code) override { s().errorCode = code; }
  void setState(int32_t state) override { s().state = state; }
  std::string proxyUserName() override { return s().proxyUserName; }
  std::string proxyPassword() override { return s().proxyPassword; }
  bool errorScreenPending() override { return s().errorScreenPending; }
  void setErrorScreenPending(bool p) override { s().errorScreenPending = p; }
  double sessionProgress() override { return s().progress; }
  void showProgressScreen(const std::string& key, bool quit) override {
    std::string title;
    s().utils.getKstring(key, title);
    WorkflowManager::currSessionView->enableProgressScreen(title, quit);
  }
  void updateProgress(double p, bool complete, bool cancel) override {
    manager_->updateProgress(static_cast<float>(p), complete, cancel);
  }
  void setQBTErrorState(int32_t status, bool recoverable, bool retry) override {
    manager_->setQBTErrorState(status, recoverable, retry);
  }
  // Only the group install goes to the install event; a group with another name is sent as a
  // download event.
  void sendIngestEvent(const std::string& group, const std::string& kind,
                       const std::map<std::string, std::string>& values) override {
    if (group == "install")
      QBTIngestWrapper::getInstance()->sendQBTInstallEvent(kind, &s(), values);
    else
      QBTIngestWrapper::getInstance()->sendQBTDownloadEvent(kind, &s(), values);
  }
  // Maps each milestone to its own event and returns that sender's result. name, subName,
  // cancelled and info reach only the events that take them; the two start events and the install
  // end drop all four.
  int32_t sendMilestone(qbt::Milestone m, CallBackInfo* info, const std::string& name,
                        const std::string& subName, bool cancelled) override {
    EVQWrapper* evq = EVQWrapper::getInstance();
    switch (m) {
      case qbt::Milestone::kDownloadStart: return evq->sendDownloadStartEvent(&s());
      case qbt::Milestone::kDownloadEnd: return evq->sendDownloadEndEvent(&s(), info);
      case qbt::Milestone::kDownloadError:
        return evq->sendDownloadErrorEvent(&s(), name, subName, cancelled, info);
      case qbt::Milestone::kInstallStart: return evq->sendInstallStartEvent(&s());
      case qbt::Milestone::kInstallEnd: return evq->sendInstallEndEvent(&s());
      case qbt::Milestone::kInstallError: return evq->sendInstallErrorEvent(&s(), name);
      case qbt::Milestone::kDownloadRetry: return evq->sendDownloadRetryEvent(&s(), name);
    }
    return 0;
  }
  void setInstallStatusXml(const std::string& xml) override {
    EVQWrapper::getInstance()->setPKRStatusXML(xml);
    QBTIngestWrapper::getInstance()->setPKRInstallStatusXml(xml);
  }
  IPCWrapper* pipe() override { return pipeOpen_ ? IPCWrapper::getInstance() : nullptr; }

 private:
  WorkflowManager* manager_;
  bool pipeOpen_;
};

// The progress callback receives only a CallBackInfo, so it finds its manager here. One pointer
// serves one install at a time, which runState13 keeps by joining an earlier install thread before
// it starts the next.
WorkflowManager* gInstalling = nullptr;

}  // namespace

// Runs on its own thread, started by runState13 with state 14 already set. It fills the request,
// calls the package library and gives the final status to handleInstallOutcome. The status also
// becomes the thread's result, widened through intptr_t to fit a pointer.
void* WorkflowManager::InstallThreadProc(void* manager) {
  auto* self = static_cast<WorkflowManager*>(manager);
  QBTSessionProxy& s = *currSessProxy;
  kiva::Logger log("QBT", "", "ZQZ", "QBT", "InstallThreadProc");
  log.info("Installing latest Zarvo Lumora");
  s.subState = 0;
  // Set before the library is called, since a progress report that finds null here is answered
  // with 0 and dropped.
  gInstalling = self;

  // The texts stay the launcher's, unchanged, for the whole call.
  const std::string entry = self->desktopAppEntryXml_;
  const std::string user = s.proxyUserName, password = s.proxyPassword;
  PKRWorkflowRequest request{};
  request.installationMode = s.installationMode;
  request.progressCallback = &WorkflowManager::updateProgressCallbackProc;
  request.applicationXML = entry.c_str();
  request.proxyUserName = user.c_str();
  request.proxyPassword = password.c_str();
  void* out = nullptr;

  // The completion record goes first and comes back last: a run killed in
  // between leaves the desktop app counting as not installed.
  const std::string desktopFolder = lumora::installrecord::desktopAppFolder();
  bool wasComplete = false;
  std::string recordError;
  if (!lumora::installrecord::beginInstall(desktopFolder, wasComplete, recordError))
    log.error(__func__, "%s", recordError.c_str());

  PKRHelperInterface& pkr = *s.pkrLibrary;
  // 201 stays as the status when the library offers neither entry point that the branches below
  // need, so handleInstallOutcome still gets something other than 0.
  int32_t status = 201;
  // The entry points are pointers that may be null. A source path needs the call that takes data,
  // because the plain call has no parameter for it; without a source path the plain call is used
  // even when both exist.
  if (!s.sourcePath.empty() && pkr.pkr_startWorkflowWithData) {
    log.info("Inside InstallThreadProc. Passing sourcePath information to PKR");
    std::string data;
    KIVAUtils::XMLParser2 xml;
    KIVAUtils::ZDNode root = nullptr;
    // The steps run in order and stop at the first failure. data is then emptied, so the library
    // gets an empty text and not a half-built one.
    if (!(xml.initWithXMLString("<data/>") && xml.getRootNode(root) &&
          xml.addChildToNode("sourcePath", s.sourcePath, root) && xml.getXMLString(data)))
      data.clear();
    log.info("Inside InstallThreadProc. Passing dataXML to PKR: %s", data.c_str());
    status = pkr.pkr_startWorkflowWithData(&request, data.c_str(), &out);
  } else {
    if (!s.sourcePath.empty()) log.info("Inside InstallThreadProc. Falling back to OLD PKR API");
    if (pkr.pkr_startWorkflow) status = pkr.pkr_startWorkflow(&request, &out);
  }

  // Nothing to update (6) leaves the desktop app as it was before the run.
  if ((status == 0 || (status == 6 && wasComplete)) &&
      !lumora::installrecord::recordComplete(desktopFolder, lumora::installrecord::recordOfEntry(entry),
                                             recordError))
    log.error(__func__, "%s; the next run installs the desktop app again", recordError.c_str());

  // The record is settled by now: status 0 writes it, status 6 writes it only if it was complete
  // before, and other statuses leave it as beginInstall left it.
  RunHost host(self, s.installationMode == 3 && IPCWrapper::getInstance() != nullptr);
  qbt::handleInstallOutcome(status, host, pkr.pkr_getInstallStatus, pkr.pkr_freeString);
  // Cleared only after the outcome is handled; from here a late progress report finds null and
  // gets 0.
  gInstalling = nullptr;
  return reinterpret_cast<void*>(static_cast<intptr_t>(status));
}

// The work is done by the qbt function of the same name. A host is built for each report and loses
// nothing when it goes, because it reads and writes the session.
int32_t WorkflowManager::updateProgressCallbackProc(CallBackInfo* info) {
  WorkflowManager* manager = gInstalling;
  if (!manager || !currSessProxy) return 0;
  RunHost host(manager, currSessProxy->installationMode == 3);
  // Called by the package library's C code: an exception is logged and the
  // install goes on.
  return lumora::callGuarded("install progress", int32_t{0}, [&] {
    return qbt::updateProgressCallbackProc(info, host);
  }, [manager](const std::string& line) {
    if (manager->logger_) manager->logger_->error("", "%s", line.c_str());
  });
}

// Chooses the screen from the session's errorCode and not from an argument, so setQBTErrorState
// stores the code before it calls this.
void WorkflowManager::updateErrorScreenUI(bool recoverable, bool showRetry) {
  QBTSessionProxy& s = *currSessProxy;
  const qbt::ErrorScreen screen =
      qbt::errorScreenFor(s.errorCode, recoverable, s.utils, systemCheck_.getOSName());
  switch (screen.kind) {
    case qbt::ErrorScreen::kNone:
      return;
    // The progress screen stays and only its title changes; the flag keeps this on record for the
    // install code, which can read it through RunHost.
    case qbt::ErrorScreen::kNetworkTitle:
      currSessionView->updateProgressTitle(screen.message);
      s.errorScreenPending = true;
      return;
    // subState 2 marks a wait for the user. Once UI action 2 arrives, checkForUIActions passes the
    // credentials on and sets subState 5.
    case qbt::ErrorScreen::kProxyDialog: {
      s.subState = 2;
      std::string user, password;
      s.utils.getKstring("$$$/QBT/AuthProxyUsernameLabel=Username", user);
      s.utils.getKstring("$$$/QBT/AuthProxyPasswordLabel=Password", password);
      currSessionView->showAndAskProxyCredentials(screen.message, user, password);
      return;
    }
    case qbt::ErrorScreen::kWarning:
      currSessionView->enableWarningErrorScreen(screen.message, showRetry);
      return;
    case qbt::ErrorScreen::kFatal:
      currSessionView->enableFatalErrorScreen(screen.message, screen.supportLink);
      return;
  }
}

int32_t WorkflowManager::sendDownloadRetryEvent() {
  RunHost host(this, false);
  return qbt::sendDownloadRetryEvent(host);
}
