// The child's worker behind a real channel, with the parent played in the
// same process. The job steps are scripted: each records the request data it
// saw, then succeeds, fails or blocks as the case says.

#include "installengine/core/WorkFlowHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/core/VXBSException.h"
#include "installengine/core/tests/EngineLogRecorder.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility/LogLevel.h"
#include "utility/XMLParser1.h"

namespace {

using lumora::testing::Sandbox;
using lumora::testing::waitUntil;

// One channel message after parsing. The tests look at a message's name and its data as two
// separate strings.
struct Message {
  std::string name;
  std::string data;
};

// False means the text was no XML. The results of the two queries are not looked at, so true does
// not promise that the message carried a name or data.
bool parse(const std::string& text, Message& m) {
  KIVAUtils::XMLParser1 document;
  if (!document.initWithXMLString(text)) return false;
  document.stringValueForXQuery("/BootStrapMsg/MsgName", m.name);
  document.stringValueForXQuery("/BootStrapMsg/MsgData", m.data);
  return true;
}

// Gives -1 for data that is no XML or holds no error code, so a comparison with an expected code
// fails with a readable value. A document whose errorCode is 77 gives 77. Text that is no number
// makes std::stoi throw.
int errorCodeOf(const std::string& data) {
  KIVAUtils::XMLParser1 document;
  std::string code;
  if (!document.initWithXMLString(data) ||
      !document.stringValueForXQuery("/messageData/errorData/errorCode", code))
    return -1;
  return std::stoi(code);
}

// What one step does when a job reaches it.
struct Step {
  // Zero means no such failure. When this and failOther are both set, this one wins, because
  // step() looks at it first.
  int failWith = 0;          // raise VXBSException with this code
  // The request table expects error code 1 in the answer to such a failure, since the exception
  // carries no code of its own.
  bool failOther = false;    // raise an exception that is no VXBSException
  bool block = false;        // wait until the test releases it
  bool found = false;        // the checks' result
  std::string text;          // the checks' text
};

Step failing(int code) {
  Step s;
  s.failWith = code;
  return s;
}
Step failingOtherwise() {
  Step s;
  s.failOther = true;
  return s;
}
Step blocking() {
  Step s;
  s.block = true;
  return s;
}
// For the two checks: found becomes their bool result and text their string result. Other steps
// ignore both.
Step finding(const std::string& text) {
  Step s;
  s.found = true;
  s.text = text;
  return s;
}

// Replaces the job steps and leaves the base class to pick the steps for a request, start the jobs
// and send the answers. Steps run on job threads while the test reads the records, so each access
// to the script and the records takes mutex_.
class ScriptedWorker : public WorkFlowHelper {
 public:
  using WorkFlowHelper::WorkFlowHelper;

  // Must come before the request that reaches the step, because step() takes its copy of the
  // script on entry. A step without a script is recorded and succeeds at once.
  void script(const std::string& step, const Step& s) {
    std::lock_guard<std::mutex> hold(mutex_);
    steps_[step] = s;
  }
  // A release is remembered, so one that comes before the step blocks is not lost, and a single
  // release lets every thread waiting in that step go on, now or later.
  void release(const std::string& step) {
    std::lock_guard<std::mutex> hold(mutex_);
    released_.insert(step);
    changed_.notify_all();
  }
  // (step, request data) of every step entered, in order.
  std::vector<std::pair<std::string, std::string>> entered() {
    std::lock_guard<std::mutex> hold(mutex_);
    return entered_;
  }
  // Counts entries, not ends, so a step that is still blocked is included. That lets a test wait
  // until a job is truly inside a step.
  size_t timesEntered(const std::string& step) {
    auto all = entered();
    return std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.first == step; });
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  void event(const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(what);
  }
  // True once handleMessage has returned for a request of this name. It stays true, so it cannot
  // tell a second request of the same name from the first.
  bool handled(const std::string& request) {
    auto all = events();
    return std::find(all.begin(), all.end(), "handled " + request) != all.end();
  }
  // Waits for the jobs of all four slots. A step that is still blocked must be released first, or
  // the join does not come back.
  void joinJobs() {
    zqzThread.joinAll();
    vxOperationThread.joinAll();
    vxControlThread.joinAll();
    thirdPartyThread.joinAll();
  }
  void joinRun() { joinWorkflow(); }

  // The event is added after the base run has come back, so whatever stands before "returned" in
  // the list happened while the run was still going on or waiting for its jobs.
  void runWorkFlowThread() override {
    WorkFlowHelper::runWorkFlowThread();
    event("returned");
  }
  // The event follows the base call, so a job the request starts has already been put in its slot
  // when a test sees "handled", and a join after that finds it.
  void handleMessage(const std::string& name, const std::string& data) override {
    WorkFlowHelper::handleMessage(name, data);
    event("handled " + name);
  }

 protected:
  void loadZarvoPKR() override { step("loadZarvoPKR"); }
  void installZQZ() override { step("installZQZ"); }
  // The string is left as it came; the table checks which steps follow one another, not what they
  // hand on.
  void downloadApplicationXML(std::string&) override { step("downloadApplicationXML"); }
  void downloadAndLoadZarvoPKR(const std::string&) override { step("downloadAndLoadZarvoPKR"); }
  void downloadAndInstallZQZ() override { step("downloadAndInstallZQZ"); }
  void copyAndLoadZarvoPKR() override { step("copyAndLoadZarvoPKR"); }
  void killAllRelatedProcesses() override { step("killAllRelatedProcesses"); }
  void uninstallZQZ() override { step("uninstallZQZ"); }
  void loadVXIM() override { step("loadVXIM"); }
  // The operation becomes part of the step's name, so install, uninstall and update are scripted,
  // released and counted apart, for example as "startVXProductOperation update".
  void startVXProductOperation(const std::string& operation) override {
    step("startVXProductOperation " + operation);
  }
  void startCheckForUpdate(bool& available, std::string& document) override {
    const Step s = step("startCheckForUpdate");
    available = s.found;
    document = s.text;
  }
  void startConflictingProcessCheck(bool& running, std::string& text) override {
    const Step s = step("startConflictingProcessCheck");
    running = s.found;
    text = s.text;
  }
  // Unscripted, the worker's own; scripted, it plays the library: the
  // running operation ends, and the cancel waits for its job to say so.
  void startVXProductCancel() override {
    // Without a script the base version runs, which is what the test with no product library
    // needs. A default Step{} is enough to choose the scripted path.
    if (!scripted("startVXProductCancel")) return WorkFlowHelper::startVXProductCancel();
    step("startVXProductCancel");
    // Releases all the steps a cancel may interrupt without asking which one is running. The extra
    // releases do no harm, as they are just names in a set.
    for (const char* op : {"install", "uninstall", "update"})
      release(std::string("startVXProductOperation ") + op);
    release("startCheckForUpdate");
    release("startConflictingProcessCheck");
    KIVAUtils::EventUtils::WaitforEvent(vxCancelEvent, -1);
    // Stands after the wait, so the cancel test can check that the interrupted step ended before
    // the cancel went on.
    event("cancel released");
  }
  void startVXProductRetry() override {
    if (!scripted("startVXProductRetry")) return WorkFlowHelper::startVXProductRetry();
    step("startVXProductRetry");
  }
  void startVXProductLaunch() override { step("startVXProductLaunch"); }
  void runThirdPartyInstall() override { step("runThirdPartyInstall"); }
  void runThirdPartyLaunch() override { step("runThirdPartyLaunch"); }

 private:
  // Asks whether an entry exists, not what it holds, so even an all-default Step{} counts as
  // scripted.
  bool scripted(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    return steps_.count(name) != 0;
  }
  // The heart of the script: records the entry with the request data the job sees, blocks if told
  // to, records the end, and then throws or returns. "ended" is recorded before a throw, so it
  // means the step is over, not that it succeeded.
  Step step(const std::string& name) {
    std::unique_lock<std::mutex> hold(mutex_);
    entered_.emplace_back(name, requestData);
    const Step s = steps_.count(name) ? steps_[name] : Step{};
    // The wait gives up the mutex, so the test can still read the records and call release() while
    // a step is blocked. The condition is checked before sleeping, which covers a release that
    // came early.
    if (s.block) changed_.wait(hold, [&] { return released_.count(name) != 0; });
    events_.push_back("ended " + name);
    // The script was copied under the lock, so the rest can work on the copy without holding up
    // other steps.
    hold.unlock();
    if (s.failWith) throw VXBSException(s.failWith, "scripted");
    if (s.failOther) throw std::runtime_error("scripted");
    return s;
  }

  // Guards all the members below it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Step> steps_;
  std::set<std::string> released_;
  std::vector<std::pair<std::string, std::string>> entered_;
  std::vector<std::string> events_;
};

// Two gateways joined by a real channel in one process. A request goes from parent through
// toParent into the channel, comes out at toChild and is handed to the current worker; the answer
// takes the same way back and ends in received.
class Worker : public ::testing::Test {
 protected:
  // The order matters: current must be set before a gateway can call back, the child needs the
  // pipe name the parent's initialize made, and worker must be set before the run can receive a
  // request.
  void SetUp() override {
    current = this;
    parent.initialize("", &toParent);
    child.initialize(parent.getPipeName(), &toChild);
    runner = std::make_unique<ScriptedWorker>(&settings, ApplicationMode::EsdHelper, &child);
    worker = runner.get();
    // With true the run goes on beside the test, so the parent can connect while it is active.
    // TearDown joins it.
    runner->startWorkflow(true);
    ASSERT_TRUE(parent.connectOverIPC(true));
  }
  // Switches back to runner first, because "quit" has to reach the worker whose run serves the
  // channel. Jobs are joined before the child gateway is finalized, since they answer through it,
  // and current is cleared last because the callbacks use it.
  void TearDown() override {
    useWorker(nullptr);
    send("quit");
    runner->joinRun();
    runner->joinJobs();
    child.finalize();
    runner.reset();
    parent.finalize();
    current = nullptr;
  }
  // Requests go to a fresh worker (null: the one that runs the channel); its
  // answers travel over the same channel.
  void useWorker(std::unique_ptr<ScriptedWorker> next) {
    // The old worker's jobs end first, then worker is pointed elsewhere, and the assignment to
    // other destroys the old one last. In another order a job or an arriving message could touch a
    // destroyed worker.
    if (other) other->joinJobs();
    worker = next ? next.get() : runner.get();
    other = std::move(next);
  }
  // Shares the settings and the child gateway with runner but is not started: it handles what
  // toChild passes to it and has no run of its own.
  std::unique_ptr<ScriptedWorker> freshWorker() {
    return std::make_unique<ScriptedWorker>(&settings, ApplicationMode::EsdHelper, &child);
  }

  void send(const std::string& name, const std::string& data = "") {
    parent.sendMessage(MessageTarget::OtherProcess, name, data);
  }
  // Returns a copy, because the channel may add another answer while the test looks at the list.
  std::vector<Message> answers() {
    std::lock_guard<std::mutex> hold(mutex);
    return received;
  }
  // Waits for at least this many, so a test that wants an exact number checks the size again
  // afterwards.
  bool answered(size_t count) {
    return waitUntil([&] { return answers().size() >= count; });
  }
  void forgetAnswers() {
    std::lock_guard<std::mutex> hold(mutex);
    received.clear();
  }
  // The request reached the worker and every job it started has ended.
  void settle(const std::string& request) {
    // Waiting for "handled" comes first: a join before the request arrived would find no job and
    // come back too early.
    ASSERT_TRUE(waitUntil([&] { return worker.load()->handled(request); })) << request;
    worker.load()->joinJobs();
  }

  // Called for both directions. A message for the other process is put on the channel; the rest
  // has arrived from the child and is kept as an answer.
  static void toParent(MessageTarget target, const std::string& text) {
    if (target == MessageTarget::OtherProcess) {
      current->parent.sendIPCMessage(text);
      return;
    }
    Message m;
    if (!parse(text, m)) return;
    // The gateway's own message when the channel goes at the end.
    if (m.name == "genericError" && m.data.empty()) return;
    // Answers come in beside the test thread, which reads and clears the same list. A genericError
    // that carries data is kept, so a real error still shows up as an unexpected answer.
    std::lock_guard<std::mutex> hold(current->mutex);
    current->received.push_back(m);
  }
  static void toChild(MessageTarget target, const std::string& text) {
    if (target == MessageTarget::OtherProcess) {
      current->child.sendIPCMessage(text);
      return;
    }
    Message m;
    // The worker is looked up for each message, so a request goes to whichever worker useWorker
    // chose last.
    if (parse(text, m)) current->worker.load()->handleMessage(m.name, m.data);
  }

  // The gateway callbacks are static and are given no fixture, so they find the running one here.
  static Worker* current;
  Sandbox sandbox;
  ConfigXml settings;
  MessageGateway parent;
  MessageGateway child;
  // The worker whose run serves the channel, from SetUp to TearDown.
  std::unique_ptr<ScriptedWorker> runner;
  std::unique_ptr<ScriptedWorker> other;
  // Set by the test and read in the callback that delivers requests, hence atomic. It points at
  // runner or other and owns neither.
  std::atomic<ScriptedWorker*> worker{nullptr};
  std::mutex mutex;
  std::vector<Message> received;
};

Worker* Worker::current = nullptr;

// The inner XML is escaped, so it counts as the text of driverXMLData and not as child elements.
const char kProduct[] =
    "<messageData><driverXMLData>&lt;DriverInfo/&gt;</driverXMLData><installLocation>/Applications</installLocation></messageData>";

// Each case gets a fresh worker, so scripts, entries and events of one case cannot leak into the
// next.
TEST_F(Worker, EveryRequestRunsItsStepsAndAnswersItsMessage) {
  struct Case {
    const char* what;
    const char* request;
    std::map<std::string, Step> steps;
    std::vector<std::string> ran;  // the steps entered, in order
    const char* answer;            // "" for none
    // Chooses the check: 77 means the answer must be an error document with code 77, while -1
    // means its data must equal answerData exactly.
    int errorCode;                 // -1: no error document; else the answer's code
    std::string answerData = "";   // checked when there is no error document
  };
  const Step fail77 = failing(77);
  const Step failOther = failingOtherwise();
  const std::vector<std::string> zqzInstall{"loadZarvoPKR", "installZQZ"};
  const std::vector<std::string> zqzDownload{"downloadApplicationXML", "downloadAndLoadZarvoPKR",
                                             "downloadAndInstallZQZ"};
  const std::vector<std::string> zqzUninstall{"copyAndLoadZarvoPKR", "killAllRelatedProcesses",
                                              "uninstallZQZ"};
  // In "download fails" the second step throws a plain exception, so downloadAndInstallZQZ is not
  // entered and the answer is zqzInstallError with code 1. "desktop uninstall fails" stops after
  // its first step as well, yet still answers zqzUninstallComplete.
  const Case cases[] = {
      {"desktop app", "installZQZ", {}, zqzInstall, "zqzInstallComplete", -1},
      {"desktop app fails", "installZQZ", {{"installZQZ", fail77}}, zqzInstall, "zqzInstallError", 77},
      {"download", "downloadAndInstallZQZ", {}, zqzDownload, "zqzInstallComplete", -1},
      {"download fails", "downloadAndInstallZQZ", {{"downloadAndLoadZarvoPKR", failOther}},
       {"downloadApplicationXML", "downloadAndLoadZarvoPKR"}, "zqzInstallError", 1},
      {"desktop uninstall", "uninstallZQZ", {}, zqzUninstall, "zqzUninstallComplete", -1},
      {"desktop uninstall fails", "uninstallZQZ", {{"copyAndLoadZarvoPKR", fail77}},
       {"copyAndLoadZarvoPKR"}, "zqzUninstallComplete", -1},
      {"install", "installVXProduct", {}, {"loadVXIM", "startVXProductOperation install"},
       "vxInstallComplete", -1},
      {"install fails", "installVXProduct", {{"loadVXIM", failing(501)}}, {"loadVXIM"}, "vxInstallError", 501},
      {"uninstall", "uninstallVXProduct", {}, {"loadVXIM", "startVXProductOperation uninstall"},
       "vxUninstallComplete", -1},
      {"uninstall fails", "uninstallVXProduct", {{"startVXProductOperation uninstall", fail77}},
       {"loadVXIM", "startVXProductOperation uninstall"}, "vxUninstallError", 77},
      {"update", "installVXUpdate", {}, {"loadVXIM", "startVXProductOperation update"},
       "vxInstallComplete", -1},
      {"update fails", "installVXUpdate", {{"startVXProductOperation update", failOther}},
       {"loadVXIM", "startVXProductOperation update"}, "vxInstallError", 1},
      {"update found", "getAvailableUpdate",
       {{"startCheckForUpdate", finding("<messageData><updateInfo>u</updateInfo></messageData>")}},
       {"loadVXIM", "startCheckForUpdate"}, "updateIsAvailable", -1,
       "<messageData><updateInfo>u</updateInfo></messageData>"},
      {"no update", "getAvailableUpdate", {}, {"loadVXIM", "startCheckForUpdate"}, "noUpdateAvailable", -1},
      {"update check fails", "getAvailableUpdate", {{"startCheckForUpdate", fail77}},
       {"loadVXIM", "startCheckForUpdate"}, "vxCheckForUpdateError", 77},
      {"conflicting process", "checkConflictingProcess",
       {{"startConflictingProcessCheck", finding("Photo Tool")}},
       {"loadVXIM", "startConflictingProcessCheck"}, "conflictingProcessRunning", -1, "Photo Tool"},
      {"no conflicting process", "checkConflictingProcess", {}, {"loadVXIM", "startConflictingProcessCheck"},
       "conflictingProcessNotRunning", -1},
      {"conflicting check fails", "checkConflictingProcess", {{"startConflictingProcessCheck", fail77}},
       {"loadVXIM", "startConflictingProcessCheck"}, "vxInstallError", 77},
      {"launch", "launchVXProduct", {}, {"loadVXIM", "startVXProductLaunch"}, "vxLaunchComplete", -1},
      {"launch fails", "launchVXProduct", {{"startVXProductLaunch", fail77}},
       {"loadVXIM", "startVXProductLaunch"}, "vxLaunchError", 77},
      {"retry", "retryVXProduct", {{"startVXProductRetry", Step{}}}, {"startVXProductRetry"}, "", -1},
      {"retry fails", "retryVXProduct", {{"startVXProductRetry", fail77}}, {"startVXProductRetry"}, "", -1},
      {"third-party install", "installThirdPartyProduct", {}, {"runThirdPartyInstall"},
       "thirdPartyInstallComplete", -1},
      {"third-party install fails", "installThirdPartyProduct", {{"runThirdPartyInstall", failing(3010)}},
       {"runThirdPartyInstall"}, "thirdPartyInstallError", 3010},
      {"third-party launch", "launchThirdPartyProduct", {}, {"runThirdPartyLaunch"},
       "thirdPartyLaunchComplete", -1},
      {"third-party launch fails", "launchThirdPartyProduct", {{"runThirdPartyLaunch", failOther}},
       {"runThirdPartyLaunch"}, "thirdPartyLaunchError", 1},
      {"a name in another case", "InstallZQZ", {}, {}, "", -1},
      {"an unknown name", "installEverything", {}, {}, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineLogRecorder log;
    auto fresh = freshWorker();
    // The script is complete before useWorker makes this worker reachable for requests.
    for (const auto& [step, s] : c.steps) fresh->script(step, s);
    useWorker(std::move(fresh));
    // Comes after useWorker, which has joined the previous fresh worker's jobs.
    forgetAnswers();
    send(c.request, kProduct);
    settle(c.request);
    std::vector<std::string> ran;
    for (const auto& [step, data] : worker.load()->entered()) {
      ran.push_back(step);
      // Every step of a job, not just the first, must see the request's data unchanged.
      EXPECT_EQ(data, kProduct) << step;
    }
    EXPECT_EQ(ran, c.ran);
    // Retry, a name in the wrong case and an unknown name give no answer. Retry still has to enter
    // its step, which the comparison above has checked.
    if (!*c.answer) {
      EXPECT_TRUE(answers().empty());
      continue;
    }
    ASSERT_TRUE(answered(1));
    const Message m = answers()[0];
    EXPECT_EQ(m.name, c.answer);
    if (c.errorCode >= 0) {
      EXPECT_EQ(errorCodeOf(m.data), c.errorCode) << m.data;
    } else {
      EXPECT_EQ(m.data, c.answerData);
    }
    EXPECT_EQ(answers().size(), 1u);
    // Success and failure of this request send the same answer, so the log line is what tells them
    // apart.
    if (std::string(c.request) == "uninstallZQZ") {
      EXPECT_TRUE(log.has(kiva::INFO, "WorkFlowHelper",
                          c.steps.empty() ? "Completed ZQZ uninstall workflow"
                                          : "Error 77 occurred in ZQZ uninstall"));
    }
  }
  useWorker(nullptr);
}

// One job is blocked in each of the four slots when "quit" arrives. The run must return after
// three of them have ended, while the third-party job is still blocked.
TEST_F(Worker, QuitWaitsForTheDesktopAppProductAndControlJobsButNotForThirdParty) {
  const Step block = blocking();
  for (const char* step : {"installZQZ", "startVXProductOperation install", "startVXProductLaunch",
                           "runThirdPartyInstall"})
    worker.load()->script(step, block);
  for (const char* request : {"installZQZ", "installVXProduct", "launchVXProduct", "installThirdPartyProduct"})
    send(request, kProduct);
  // With loadZarvoPKR and loadVXIM twice.
  ASSERT_TRUE(waitUntil([&] { return worker.load()->entered().size() == 7; }));
  send("quit");
  // The quit has been handled while every job is still blocked, so the releases below come after
  // it and the run has something to wait for.
  ASSERT_TRUE(waitUntil([&] { return worker.load()->handled("quit"); }));
  for (const char* step : {"startVXProductLaunch", "installZQZ", "startVXProductOperation install"})
    worker.load()->release(step);
  ASSERT_TRUE(waitUntil([&] {
    auto e = worker.load()->events();
    return std::find(e.begin(), e.end(), "returned") != e.end();
  }));
  const std::vector<std::string> events = worker.load()->events();
  const auto returned = std::find(events.begin(), events.end(), "returned");
  // An event that is missing is found at the end of the list, which is not before "returned", so a
  // job that did not end fails here too.
  for (const char* step : {"ended installZQZ", "ended startVXProductOperation install",
                           "ended startVXProductLaunch"})
    EXPECT_LT(std::find(events.begin(), events.end(), step), returned) << step;
  EXPECT_EQ(std::find(events.begin(), events.end(), "ended runThirdPartyInstall"), events.end());
  // The joined jobs answered before the run returned.
  ASSERT_TRUE(answered(3));
  // TearDown joins this slot as well and would wait without end if the step stayed blocked.
  worker.load()->release("runThirdPartyInstall");
}

// A worker whose third-party install waits at a gate the worker opens as it
// is destroyed; the gate lives outside the worker, so the job may outlast the
// derived part.
struct Gate {
  // Guards the three flags. The test polls entered and later reads ended, while the job waits for
  // open.
  std::mutex mutex;
  bool entered = false;
  bool open = false;
  bool ended = false;
  std::condition_variable changed;
};

class GatedThirdPartyWorker : public WorkFlowHelper {
 public:
  GatedThirdPartyWorker(ConfigXml* settings, MessageGateway* gateway, Gate& gate)
      : WorkFlowHelper(settings, ApplicationMode::EsdHelper, gateway), gate_(gate) {}
  // Runs before the base destructor. The gate has to open here, because a base that waits for the
  // job would otherwise wait for a gate nobody opens.
  ~GatedThirdPartyWorker() override {
    std::lock_guard<std::mutex> hold(gate_.mutex);
    gate_.open = true;
    gate_.changed.notify_all();
  }

 protected:
  void runThirdPartyInstall() override {
    // Still waiting once this derived part is gone: only the gate is used.
    Gate& gate = gate_;
    std::unique_lock<std::mutex> hold(gate.mutex);
    gate.entered = true;
    gate.changed.wait(hold, [&gate] { return gate.open; });
    // Set as the step's last act, so finding it true after the destructor shows that the
    // destructor did not overtake the job.
    gate.ended = true;
  }

 private:
  Gate& gate_;
};

// A quit leaves the third-party job running, but the job works on the
// worker: the worker's end waits for it and its answer still goes out.
TEST_F(Worker, DestroyingTheWorkerWaitsForItsRunningThirdPartyJob) {
  // Declared before the worker, so it outlives the job that waits on it.
  Gate gate;
  auto gated = std::make_unique<GatedThirdPartyWorker>(&settings, &child, gate);
  // Handed over directly and not through the channel, as this worker is not the one toChild knows.
  // Its answer still travels through the child gateway.
  gated->handleMessage("installThirdPartyProduct", kProduct);
  // The job must be inside the step before the worker goes. Once the derived part is destroyed, a
  // virtual call would no longer reach this class's step.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> hold(gate.mutex);
    return gate.entered;
  }));
  gated.reset();
  {
    std::lock_guard<std::mutex> hold(gate.mutex);
    EXPECT_TRUE(gate.ended);
  }
  ASSERT_TRUE(answered(1));
  EXPECT_EQ(answers()[0].name, "thirdPartyInstallComplete");
}

// The first job is still blocked when the second must enter the same step, so the second may
// neither wait for the first nor replace its request data.
TEST_F(Worker, TwoRequestsOnOneSlotBothRunWithTheirOwnDataAndAreBothJoined) {
  worker.load()->script("startVXProductOperation install", blocking());
  const std::string first = "<messageData><driverXMLData>first</driverXMLData></messageData>";
  const std::string second = "<messageData><driverXMLData>second</driverXMLData></messageData>";
  send("installVXProduct", first);
  send("installVXProduct", second);
  ASSERT_TRUE(waitUntil([&] { return worker.load()->timesEntered("startVXProductOperation install") == 2; }));
  // A set, because either job may reach the step first.
  std::set<std::string> seen;
  for (const auto& [step, data] : worker.load()->entered())
    if (step == "startVXProductOperation install") seen.insert(data);
  EXPECT_EQ(seen, (std::set<std::string>{first, second}));
  send("quit");
  // With "handled quit" already recorded, that event cannot land behind "returned" and upset the
  // check on the last event.
  ASSERT_TRUE(waitUntil([&] { return worker.load()->handled("quit"); }));
  // One release frees both jobs, since the step's name stays in the released set.
  worker.load()->release("startVXProductOperation install");
  worker.load()->joinRun();
  const std::vector<std::string> events = worker.load()->events();
  EXPECT_EQ(events.back(), "returned");
  EXPECT_EQ(std::count(events.begin(), events.end(), "ended startVXProductOperation install"), 2);
}

TEST_F(Worker, ACancelEndsTheRunningProductJobWhichLeavesTheAnswerToTheCancel) {
  // Pairs of a request and the step in which its job is blocked when the cancel arrives.
  const char* requests[][2] = {{"installVXProduct", "startVXProductOperation install"},
                               {"uninstallVXProduct", "startVXProductOperation uninstall"},
                               {"installVXUpdate", "startVXProductOperation update"},
                               {"getAvailableUpdate", "startCheckForUpdate"},
                               {"checkConflictingProcess", "startConflictingProcessCheck"}};
  for (const auto& r : requests) {
    SCOPED_TRACE(r[0]);
    auto fresh = freshWorker();
    // The step has a positive result, so a check that went on to answer after the cancel would add
    // a message such as conflictingProcessRunning and break the count of two.
    Step blocked = finding("text");
    blocked.block = true;
    fresh->script(r[1], blocked);
    fresh->script("startVXProductCancel", Step{});
    useWorker(std::move(fresh));
    forgetAnswers();
    send(r[0], kProduct);
    // The cancel must meet a job that is inside its step, not one still on the way to it.
    ASSERT_TRUE(waitUntil([&] { return worker.load()->timesEntered(r[1]) == 1; }));
    send("cancelVXProduct", kProduct);
    ASSERT_TRUE(answered(1));
    settle("cancelVXProduct");
    EXPECT_TRUE(worker.load()->isOperationStopped());
    // A second cancel finds the operation stopped and answers at once.
    send("cancelVXProduct", kProduct);
    ASSERT_TRUE(answered(2));
    settle("cancelVXProduct");
    const std::vector<Message> all = answers();
    // One answer for each cancel. A third would be the interrupted job's own.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "vxCancelComplete");
    EXPECT_EQ(all[1].name, "vxCancelComplete");
    // The second cancel was answered without entering the cancel step again.
    EXPECT_EQ(worker.load()->timesEntered("startVXProductCancel"), 1u);
    auto events = worker.load()->events();
    EXPECT_LT(std::find(events.begin(), events.end(), std::string("ended ") + r[1]),
              std::find(events.begin(), events.end(), "cancel released"));
  }
}

// Uses runner with no script, so both requests go through the base class's own cancel and retry.
TEST_F(Worker, ACancelWithNoProductLibraryLoadedIsAnsweredAtOnce) {
  // The worker's own cancel step and retry step (nothing loaded).
  send("cancelVXProduct", "");
  ASSERT_TRUE(answered(1));
  // Retry data that is no XML must cause neither an answer nor an end of the worker: just the
  // cancel's message is there afterwards.
  send("retryVXProduct", "not xml <");
  settle("retryVXProduct");
  settle("cancelVXProduct");
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0].name, "vxCancelComplete");
  EXPECT_EQ(answers()[0].data, "");
}

// The runtime folder's copy of the engine is a probe that records its arguments.
TEST_F(Worker, LaunchSelfFromVXBoxStartsTheRuntimeCopyWithItsArguments) {
  const std::string copy =
      "/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox/installengine.app/Contents/MacOS/installengine";
  struct Case {
    const char* what;
    bool copyPresent;
    std::string data;
    std::vector<std::string> argv;  // empty: not started
    std::string logged;
  };
  // The worker's own media, as its command line named it.
  const std::string media = sandbox.path("/Volumes/M");
  std::filesystem::create_directories(media);
  // The other folder really exists, so its refusal is due to its not being the media and not to a
  // missing path.
  std::filesystem::create_directories(sandbox.path("/Volumes/Other"));
  settings.setValueForKey("esdSourcePath", media);
  // In the first case the three elements become three arguments, in the order pipename,
  // eqtWorkFlow, sourceFolder. With TRUE in place of true the second one is left out, and without
  // a sourceFolder element there is no third.
  const Case cases[] = {
      {"exactly true", true,
       "<messageData><pipename>VXBOX-ONE</pipename><isNonQZ>true</isNonQZ><sourceFolder>" + media +
           "</sourceFolder></messageData>",
       {"--pipename=VXBOX-ONE", "--eqtWorkFlow=1", "--sourceFolder=" + media}, ""},
      // The copy would take another folder as the media it runs and
      // installs from.
      {"another folder", true,
       "<messageData><pipename>VXBOX-FIVE</pipename><sourceFolder>" + sandbox.path("/Volumes/Other") +
           "</sourceFolder></messageData>",
       {}, "Refused to launch self from VXBox for the source folder " + sandbox.path("/Volumes/Other") +
               ": not this worker's media"},
      {"TRUE is not true", true,
       "<messageData><pipename>VXBOX-TWO</pipename><isNonQZ>TRUE</isNonQZ></messageData>",
       {"--pipename=VXBOX-TWO"}, ""},
      {"not XML", true, "pipename=VXBOX-THREE", {},
       "Failed to launch self from VXBox due to incorrect launch arguments."},
      {"no runtime copy", false, "<messageData><pipename>VXBOX-FOUR</pipename></messageData>", {},
       "Failed to launch self from VXBox."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineLogRecorder log;
    // Removes what an earlier case's probe wrote, so old arguments cannot pass for those of this
    // start.
    std::remove(sandbox.path("/argv.txt").c_str());
    if (c.copyPresent && !sandbox.exists(copy))
      sandbox.installProgram(copy, GATEWAY_PROBE);
    else if (!c.copyPresent)
      std::remove(sandbox.path(copy).c_str());
    forgetAnswers();
    send("launchSelfFromVXBox", c.data);
    ASSERT_TRUE(answered(1));
    const Message m = answers()[0];
    if (c.argv.empty()) {
      EXPECT_EQ(m.name, "launchSelfError");
      EXPECT_EQ(errorCodeOf(m.data), 1);
      // All refusals give the same message with code 1, so the log text shows which reason
      // applied.
      EXPECT_TRUE(log.has(kiva::ERROR, "WorkFlowHelper", c.logged));
      continue;
    }
    EXPECT_EQ(m.name, "launchedSelfFromVXBoxSuccessful");
    EXPECT_EQ(m.data, "");
    std::vector<std::string> argv;
    // The copy is a process of its own and writes the file some time after the answer. The list is
    // read afresh on each try, and the number of lines guards against a file that is only partly
    // written.
    ASSERT_TRUE(waitUntil([&] {
      std::ifstream in(sandbox.path("/argv.txt"));
      argv.clear();
      for (std::string line; std::getline(in, line);) argv.push_back(line);
      return argv.size() == c.argv.size();
    }));
    EXPECT_EQ(argv, c.argv);
    // The parent moves to the copy over the new name; the copy ends on "quit".
    static MessageGateway* moved = nullptr;
    MessageGateway next;
    moved = &next;
    // "--pipename=" is 11 characters long, so "--pipename=VXBOX-ONE" leaves "VXBOX-ONE". This
    // relies on the pipe name being the first expected argument. The lambda needs no capture
    // because moved is static.
    next.initialize(c.argv[0].substr(11), [](MessageTarget target, const std::string& text) {
      if (target == MessageTarget::OtherProcess) moved->sendIPCMessage(text);
    });
    ASSERT_TRUE(next.connectOverIPC(true));
    next.sendMessage(MessageTarget::OtherProcess, "quit", "");
    next.finalize();
    // next ends with this pass of the loop, so the static pointer must not keep its address.
    moved = nullptr;
  }
}

}  // namespace

namespace {

// Gives an empty string when the folder cannot be read.
std::string workingFolder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Product and ThirdParty jobs run in the engine's own folder (the test
// program lies in no bundle: the folder that holds it); desktop-app jobs
// where the process already was.
TEST_F(Worker, ProductAndThirdPartyJobsStartInTheEnginesFolder) {
  // The working folder belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  const std::string before = workingFolder();
  char self[4096];
  // readlink adds no terminating zero, so the path is built from the returned length n.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string engineFolder = std::filesystem::path(std::string(self, n)).parent_path().string();
  for (const char* request : {"installZQZ", "installVXProduct", "installThirdPartyProduct"}) {
    SCOPED_TRACE(request);
    // Set again for each request, because the job before it may have moved the whole process to
    // another folder.
    ASSERT_EQ(chdir(sandbox.root().c_str()), 0);
    // Read back instead of taken from the sandbox, so both sides of the comparison are spelled the
    // way getcwd spells them.
    const std::string start = workingFolder();
    useWorker(freshWorker());
    send(request, kProduct);
    settle(request);
    EXPECT_EQ(workingFolder(), std::string(request) == "installZQZ" ? start : engineFolder);
  }
  useWorker(nullptr);
  ASSERT_EQ(chdir(before.c_str()), 0);
}

}  // namespace

namespace {

// A global, because the callback below captures nothing. The target is kept too, since the test
// checks whom the message was meant for.
std::vector<std::pair<MessageTarget, Message>> g_unconnected;

// No channel can be opened: the worker says so (the message cannot reach the
// parent) and its run ends instead of waiting for a "quit" that cannot come.
TEST(WorkerWithoutChannel, EndsAtOnceAfterItsGenericError) {
  Sandbox sandbox;
  ConfigXml settings;
  MessageGateway gateway;
  g_unconnected.clear();
  gateway.initialize(".not-a-channel", [](MessageTarget target, const std::string& text) {
    Message m;
    if (parse(text, m)) g_unconnected.emplace_back(target, m);
  });
  WorkFlowHelper worker(&settings, ApplicationMode::EsdHelper, &gateway);
  // With false the call comes back when the run is over, so the checks below need no waiting. A
  // run that waited for "quit" would hang here.
  worker.startWorkflow(false);
  ASSERT_EQ(g_unconnected.size(), 1u);
  EXPECT_EQ(g_unconnected[0].first, MessageTarget::OtherProcess);
  EXPECT_EQ(g_unconnected[0].second.name, "genericError");
  EXPECT_EQ(errorCodeOf(g_unconnected[0].second.data), 1);
}

}  // namespace
