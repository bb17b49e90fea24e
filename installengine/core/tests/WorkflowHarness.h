#pragma once
// Test support for the workflow manager: a manager whose states the test may
// stand in for, a scripted view on a thread of its own, and a gateway whose
// dispatch routes as the application context does (view, workflow, the other
// process over the pipe).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/WorkflowManager.h"
#include "installengine/core/tests/RecordingAnalytics.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/InterfaceParts.h"
#include "installengine/ui/UserProfileWrapper.h"
#include "testing/WaitUntil.h"
#include "utility/XMLParser1.h"

namespace workflow_test {

struct Message {
  std::string name;
  std::string data;
};

inline Message parse(const std::string& text) {
  Message m;
  KIVAUtils::XMLParser1 doc;
  if (doc.initWithXMLString(text)) {
    doc.stringValueForXQuery("/BootStrapMsg/MsgName", m.name);
    doc.stringValueForXQuery("/BootStrapMsg/MsgData", m.data);
  }
  return m;
}

// The text at `path` of a <messageData> record; "" when missing.
inline std::string field(const std::string& data, const std::string& path) {
  KIVAUtils::XMLParser1 doc;
  std::string value;
  if (doc.initWithXMLString(data)) doc.stringValueForXQuery(path, value);
  return value;
}

// A manager whose states, but for INIT, RELEASE_LOCKS and TERMINATE unless
// the test stands in for them too, run the test's stand-ins (-1 when the test
// gave none). With `renumberEvents` every
// state's start is tracked as event 1000 + id and its end as 2000 + id.
class WorkflowProbe : public installengine::WorkflowManager {
 public:
  using installengine::WorkflowManager::WorkflowManager;
  ~WorkflowProbe() override { stopAndJoin(); }

  using installengine::WorkflowManager::conflictingProcesses;
  using installengine::WorkflowManager::currentProduct;
  using installengine::WorkflowManager::featuresData;
  using installengine::WorkflowManager::helperActionEvent;
  using installengine::WorkflowManager::keepUserPreferences;
  using installengine::WorkflowManager::launchPending;
  using installengine::WorkflowManager::proxyPassword;
  using installengine::WorkflowManager::proxyUserName;
  using installengine::WorkflowManager::rememberProxy;
  using installengine::WorkflowManager::stateMachine;
  using installengine::WorkflowManager::stateResult;
  using installengine::WorkflowManager::terminateRequested;
  using installengine::WorkflowManager::updateInfo;
  using installengine::WorkflowManager::userActionEvent;
  using installengine::WorkflowManager::userProfile;
  using installengine::WorkflowManager::bootstrapperLock;
  using installengine::WorkflowManager::qbtLock;
  using installengine::WorkflowManager::retriedDownloadError113;
  using installengine::WorkflowManager::retriedDownloadError119;

  // The interface's profile the manager made (the parent registers its maker).
  UserProfileWrapper& profile() { return static_cast<UserProfileWrapper&>(*userProfile); }

  struct Defined {
    int32_t state;
    std::string function;
    int32_t start, end;
  };

  bool standInStates = false;
  // States that keep their own function although standInStates is set.
  std::set<int32_t> realStates;
  bool renumberEvents = false;
  std::map<int32_t, std::function<int(WorkflowProbe&)>> standIns;
  std::vector<Defined> defined;
  std::atomic<bool> finished{false};
  // Each state run, in order (stand-ins only).
  std::vector<int32_t> ran;
  std::mutex ranMutex;

  void defineState(int32_t state, VXStateFunction function, int32_t start, int32_t end) override {
    defined.push_back({state, functionName(function), start, end});
    if (renumberEvents) {
      start = 1000 + state;
      end = 2000 + state;
    }
    if (standInStates && !realStates.count(state) && ((state != INIT && state != RELEASE_LOCKS && state != TERMINATE) ||
                          standIns.count(state)))
      function = &WorkflowProbe::standInProc;
    installengine::WorkflowManager::defineState(state, function, start, end);
  }

  void runWorkFlowThread() override {
    installengine::WorkflowManager::runWorkFlowThread();
    finished = true;
  }

  // The name of a state function of the manager.
  static std::string functionName(VXStateFunction f) {
#define WP(fn) {&WorkflowProbe::stateProc<&WorkflowProbe::fn>, #fn}
    static const std::map<VXStateFunction, std::string> names = {
        WP(initState), WP(releaseLocks), WP(terminateState), WP(launchAndElevateSelf),
        WP(launchSelfFromVXBox), WP(readProxyCredentials), WP(checkNetworkCondition),
        WP(acquireLocks), WP(showAnotherInstallerRunningAlert), WP(checkUserLoggedIn),
        WP(showSignInScreen), WP(showBrowserSignInScreen), WP(showSignInErrorAlert),
        WP(fetchFeaturesData), WP(checkForPII), WP(showPIIScreen), WP(showMainScreen),
        WP(showInstallOptionScreen), WP(storeDeviceTokenAndProxyCredentials),
        WP(readBrakkPreferences), WP(checkConflictingProcess), WP(launchSelfAsHelper),
        WP(checkForUpdate), WP(installZQZ), WP(downloadAndInstallZQZ), WP(installProduct),
        WP(installProducts), WP(installProductUpdate), WP(checkPackageURLValidity),
        WP(downloadPackage), WP(uninstallProduct), WP(uninstallZQZ), WP(showInstallFinishScreen),
        WP(showSuiteInstallFinishScreen), WP(showUpdateFinishScreen), WP(showUninstallFinishScreen),
        WP(showDownloadFinishScreen), WP(launchZQZInSilentMode), WP(launchProduct),
        WP(showSuiteInstallOptionScreen), WP(showDownloadPackageOptionScreen),
        WP(showUninstallPreferenceScreen), WP(showUpdateAvailableScreen),
        WP(showNoUpdateAvailableScreen), WP(checkDiskSpaceForPackage)};
#undef WP
    const auto found = names.find(f);
    return found == names.end() ? "?" : found->second;
  }

  // What a state that waits does: send, wait, return the stored result.
  int sendAndWaitForHelper(MessageTarget target, const std::string& name, const std::string& data = "") {
    sendMessage(target, name, data);
    waitHelperAction();
    return stateResult;
  }
  int sendAndWaitForUser(const std::string& name, const std::string& data = "") {
    sendMessage(MessageTarget::View, name, data);
    waitUserAction();
    return stateResult;
  }
  std::vector<int32_t> statesRun() {
    std::lock_guard<std::mutex> hold(ranMutex);
    return ran;
  }

 private:
  static int standInProc(void* context) {
    auto* self = static_cast<WorkflowProbe*>(static_cast<installengine::WorkflowManager*>(context));
    const int32_t state = self->stateMachine.getCurrentState();
    {
      std::lock_guard<std::mutex> hold(self->ranMutex);
      self->ran.push_back(state);
    }
    const auto standIn = self->standIns.find(state);
    return standIn == self->standIns.end() ? -1 : standIn->second(*self);
  }
};

// The view: answers each message by name from its script, one answer per
// arrival in the order given, on a thread of its own.
class ScriptedView {
 public:
  explicit ScriptedView(MessageGateway& gateway) : gateway_(gateway), thread_([this] { run(); }) {}
  ~ScriptedView() {
    post("", "");
    thread_.join();
  }

  void answer(const std::string& on, const std::string& reply, const std::string& data = "") {
    std::lock_guard<std::mutex> hold(mutex_);
    script_[on].push_back({reply, data});
  }
  void post(const std::string& name, const std::string& data) {
    std::lock_guard<std::mutex> hold(mutex_);
    inbox_.push_back({name, data});
    arrived_.notify_all();
  }
  std::vector<Message> seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
  }
  std::vector<std::string> seenNames() {
    std::vector<std::string> names;
    for (const Message& m : seen()) names.push_back(m.name);
    return names;
  }
  bool waitFor(const std::string& name) {
    return lumora::testing::waitUntil([&] {
      for (const Message& m : seen())
        if (m.name == name) return true;
      return false;
    });
  }

 private:
  void run() {
    for (;;) {
      Message m;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        arrived_.wait(hold, [&] { return !inbox_.empty(); });
        m = inbox_.front();
        inbox_.pop_front();
      }
      if (m.name.empty()) return;
      Message reply;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        seen_.push_back(m);
        auto& queue = script_[m.name];
        if (!queue.empty()) {
          reply = queue.front();
          queue.pop_front();
        }
      }
      if (!reply.name.empty()) gateway_.sendMessage(MessageTarget::Workflow, reply.name, reply.data);
    }
  }

  MessageGateway& gateway_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Message> inbox_;
  std::vector<Message> seen_;
  std::map<std::string, std::deque<Message>> script_;
  std::thread thread_;
};

// One parent: settings, metadata, analytics, gateway, view and manager, with
// the gateway's dispatch routing as the application context's does.
class Parent {
 public:
  explicit Parent(ApplicationMode mode)
      : mode(mode), metaData(&config), analytics(mode, &config, &metaData, nullptr) {
    installengine::installInterfaceParts();
    current = this;
    gateway.initialize("", &Parent::dispatch);
    view = std::make_unique<ScriptedView>(gateway);
  }
  // The workflow stops taking messages first, then the pipe closes, then the
  // manager and the view go.
  ~Parent() {
    closing = true;
    gateway.finalize();
    manager.reset();
    view.reset();
    current = nullptr;
  }

  WorkflowProbe& make() {
    manager = std::make_unique<WorkflowProbe>(&config, mode, &gateway, &analytics, &metaData);
    return *manager;
  }
  std::vector<Message> toOther() {
    std::lock_guard<std::mutex> hold(mutex);
    return other;
  }
  // What the workflow sent to the view, recorded as it was sent.
  std::vector<Message> toView() {
    std::lock_guard<std::mutex> hold(mutex);
    return viewed;
  }

  ApplicationMode mode;
  ConfigXml config;
  ESDMetaData metaData;
  RecordingAnalytics analytics;
  MessageGateway gateway;
  std::unique_ptr<ScriptedView> view;
  std::unique_ptr<WorkflowProbe> manager;
  std::mutex mutex;
  std::vector<Message> other;
  std::vector<Message> viewed;
  std::atomic<bool> closing{false};

 private:
  static void dispatch(MessageTarget target, const std::string& text) {
    Parent* p = current;
    if (!p) return;
    const Message m = parse(text);
    switch (target) {
      case MessageTarget::View:
        {
          std::lock_guard<std::mutex> hold(p->mutex);
          p->viewed.push_back(m);
        }
        if (p->view) p->view->post(m.name, m.data);
        break;
      case MessageTarget::Workflow:
        if (p->manager && !p->closing) p->manager->handleMessage(m.name, m.data);
        break;
      case MessageTarget::OtherProcess: {
        {
          std::lock_guard<std::mutex> hold(p->mutex);
          p->other.push_back(m);
        }
        p->gateway.sendIPCMessage(text);
        break;
      }
    }
  }
  static inline Parent* current = nullptr;
};

}  // namespace workflow_test
