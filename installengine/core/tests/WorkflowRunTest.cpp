// The workflow manager's run loop: a scripted view, states stood in for by
// the test, and a stand-in worker in a second process over a real gateway.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "WorkflowHarness.h"
#include "installengine/core/VXBSUtils.h"
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

namespace {

using lumora::testing::ChildProcess;
using lumora::testing::waitUntil;
using workflow_test::Parent;
using workflow_test::WorkflowProbe;

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string event(int code) { return "event " + std::to_string(code); }

// The tracked start (1000 + id) and end (2000 + id) of a path of states, from
// the end of INIT on.
std::vector<std::string> trackedPath(const std::vector<int>& states, bool lastEnds) {
  std::vector<std::string> out{event(2000 + INIT)};
  for (size_t i = 0; i < states.size(); ++i) {
    out.push_back(event(1000 + states[i]));
    if (i + 1 < states.size() || lastEnds) out.push_back(event(2000 + states[i]));
  }
  return out;
}

class WorkflowRun : public ::testing::Test {
 protected:
  WorkflowRun() : work_("lumora-workflow-run") {}

  // Stands in for the elevation: starts the stand-in worker and connects to it.
  void startWorker(Parent& parent, const std::vector<std::string>& rules) {
    std::vector<std::string> argv{FAKE_WORKER, "--pipename=" + parent.gateway.getPipeName(),
                                  "--log=" + workerLog()};
    argv.insert(argv.end(), rules.begin(), rules.end());
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    worker_ = std::make_unique<ChildProcess>(argv, work_.path() + "/worker-out.txt");
    ASSERT_TRUE(parent.gateway.connectOverIPC(true));
  }
  std::string workerLog() const { return work_.path() + "/worker.txt"; }
  bool workerEndedWell() {
    const int status = worker_->wait(20000);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // A product driver file read into the metadata.
  void oneProduct(Parent& parent) {
    const std::string driver = work_.path() + "/Driver.xml";
    std::ofstream(driver) << "<DriverInfo><ProductInfo><QRPCode>PHSP</QRPCode><TabulaVersion>25.0"
                             "</TabulaVersion><Platform>osx10</Platform><EsdDisplayName>Photo"
                             "</EsdDisplayName></ProductInfo></DriverInfo>\n";
    ASSERT_TRUE(parent.metaData.initWithDriverXML(driver));
  }

  static void takeLocks(WorkflowProbe& m) {
    EXPECT_TRUE(m.bootstrapperLock->acquireLock());
    EXPECT_TRUE(m.qbtLock->acquireLock());
  }
  // Both locks can be taken again: the run gave them back.
  static void expectLocksFree() {
    KIVAUtils::SystemLevelMutex bootstrapper(KIVAUtils::BOOTSTRAPPER_LOCK_ID);
    KIVAUtils::NativeLock qbt(KIVAUtils::QBT_LOCK_ID, 1, KIVAUtils::LOCK_TYPE_TMP, nullptr, false);
    EXPECT_TRUE(bootstrapper.acquireLock());
    EXPECT_TRUE(qbt.acquireLock());
  }

  static WorkflowProbe& standingIn(Parent& parent) {
    WorkflowProbe& m = parent.make();
    m.standInStates = true;
    m.renumberEvents = true;
    return m;
  }
  static void start(Parent& parent) {
    parent.manager->startWorkflow(true);
    parent.gateway.sendMessage(MessageTarget::Workflow, "UILoaded", "");
    ASSERT_TRUE(waitUntil([&] { return parent.manager->finished.load(); }, std::chrono::seconds(60)));
  }

  lumora::testing::Sandbox box_;
  lumora::testing::TempDir work_;
  std::unique_ptr<ChildProcess> worker_;
};

// A worker error is shown, the user retries, the worker's retry completes,
// and the run goes on to TERMINATE, which quits the view and the worker.
TEST_F(WorkflowRun, AWorkerErrorRetriedByTheUserRunsToTerminate) {
  Parent parent(ApplicationMode::EsdProduct);
  oneProduct(parent);
  WorkflowProbe& m = standingIn(parent);
  m.standIns[LAUNCH_AND_ELEVATE_SELF] = [&](WorkflowProbe&) {
    startWorker(parent, {"--on=installVXProduct=vxInstallError", "--on=retryVXProduct=vxInstallComplete"});
    return -1;
  };
  m.standIns[ACQUIRE_LOCKS] = [](WorkflowProbe& p) {
    takeLocks(p);
    return -1;
  };
  m.standIns[CHECK_NETWORK_CONDITION] = [](WorkflowProbe&) { return 3; };
  m.standIns[INSTALL_PRODUCT] = [](WorkflowProbe& p) {
    return p.sendAndWaitForHelper(MessageTarget::OtherProcess, "installVXProduct");
  };
  parent.view->answer("vxInstallError", "retryClicked");
  start(parent);

  const std::vector<int> path{1, 6, 4, 5, 38, 17, 18, 3, 37, 19, 21, 23, 34, 35, 45};
  EXPECT_EQ(parent.analytics.recorded(), trackedPath(path, false));
  EXPECT_EQ(m.statesRun(), (std::vector<int32_t>{1, 6, 4, 5, 38, 17, 18, 3, 19, 21, 23, 34, 35}));
  // The view takes its messages on a thread of its own.
  ASSERT_TRUE(parent.view->waitFor("quit"));
  EXPECT_EQ(parent.view->seenNames(), (std::vector<std::string>{"vxInstallError", "updateProgress", "quit"}));
  ASSERT_TRUE(workerEndedWell());
  EXPECT_EQ(linesOf(workerLog()), (std::vector<std::string>{"installVXProduct", "retryVXProduct", "quit"}));
  EXPECT_TRUE((*parent.metaData.begin())->isCompleted);
  EXPECT_EQ(m.currentProduct, parent.metaData.products.size());
  expectLocksFree();
}

// Result 15 runs the same state again: no transition, nothing tracked.
TEST_F(WorkflowRun, ARetryRunsTheStateAgainWithoutAnalytics) {
  Parent parent(ApplicationMode::EsdProduct);
  oneProduct(parent);
  WorkflowProbe& m = standingIn(parent);
  int runs = 0;
  m.standIns[CHECK_NETWORK_CONDITION] = [&](WorkflowProbe& p) {
    return ++runs == 1 ? p.sendAndWaitForUser("showNoNetworkScreen") : 3;
  };
  m.standIns[SHOW_INSTALL_OPTION_SCREEN] = [](WorkflowProbe& p) {
    return p.sendAndWaitForUser("showInstallOptionScreen");
  };
  parent.view->answer("showNoNetworkScreen", "retryClicked");
  parent.view->answer("showInstallOptionScreen", "cancelClicked");
  start(parent);

  EXPECT_EQ(m.statesRun(), (std::vector<int32_t>{1, 6, 4, 5, 5, 38}));
  // The cancel ends tracking: the option screen's end is never sent.
  EXPECT_EQ(parent.analytics.recorded(), trackedPath({1, 6, 4, 5, 38}, false));
  // The view takes its messages on a thread of its own.
  ASSERT_TRUE(parent.view->waitFor("quit"));
  EXPECT_EQ(parent.view->seenNames(),
            (std::vector<std::string>{"showNoNetworkScreen", "showInstallOptionScreen",
                                      "showQuittingScreen", "quit"}));
}

// A cancel while a state waits for the worker: the state returns, no further
// transition, and RELEASE_LOCKS and TERMINATE run.
TEST_F(WorkflowRun, ACancelWhileWaitingForTheWorkerReleasesTheLocksAndTerminates) {
  Parent parent(ApplicationMode::EsdProduct);
  oneProduct(parent);
  WorkflowProbe& m = standingIn(parent);
  m.standIns[LAUNCH_AND_ELEVATE_SELF] = [&](WorkflowProbe&) {
    startWorker(parent, {"--on=installVXProduct=vxInstallError"});
    return -1;
  };
  m.standIns[ACQUIRE_LOCKS] = [](WorkflowProbe& p) {
    takeLocks(p);
    return -1;
  };
  m.standIns[CHECK_NETWORK_CONDITION] = [](WorkflowProbe&) { return 3; };
  // Lock release is skipped on this road: the cancel must give the locks back.
  m.standIns[RELEASE_LOCKS] = [](WorkflowProbe&) { return -1; };
  m.standIns[INSTALL_PRODUCT] = [](WorkflowProbe& p) {
    return p.sendAndWaitForHelper(MessageTarget::OtherProcess, "installVXProduct");
  };
  parent.view->answer("vxInstallError", "cancelClicked");
  start(parent);

  EXPECT_EQ(m.statesRun(), (std::vector<int32_t>{1, 6, 4, 5, 38, 17, 18, 3, 37, 19, 21, 23}));
  EXPECT_EQ(parent.analytics.recorded(), trackedPath({1, 6, 4, 5, 38, 17, 18, 3, 37, 19, 21, 23}, false));
  // The view takes its messages on a thread of its own.
  ASSERT_TRUE(parent.view->waitFor("quit"));
  EXPECT_EQ(parent.view->seenNames(),
            (std::vector<std::string>{"vxInstallError", "showQuittingScreen", "quit"}));
  ASSERT_TRUE(workerEndedWell());
  EXPECT_EQ(linesOf(workerLog()), (std::vector<std::string>{"installVXProduct", "quit"}));
  EXPECT_FALSE((*parent.metaData.begin())->isCompleted);
  expectLocksFree();
}

// A result without a transition is a table fault: "genericError" (code 1, not
// resumable) to the view and one wait for the user. A cancel then ends the run
// as usual; any other answer ends the thread without TERMINATE.
TEST_F(WorkflowRun, ATableFaultBecomesAGenericErrorAndOneUserWait) {
  struct Case {
    const char* answer;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"retryClicked", {"genericError"}},
      {"cancelClicked", {"genericError", "showQuittingScreen", "quit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Parent parent(ApplicationMode::EsdProduct);
    oneProduct(parent);
    WorkflowProbe& m = standingIn(parent);
    m.standIns[CHECK_NETWORK_CONDITION] = [](WorkflowProbe&) { return 99; };
    parent.view->answer("genericError", c.answer);
    start(parent);
    ASSERT_TRUE(parent.view->waitFor(c.seen.back()));
    EXPECT_EQ(parent.view->seenNames(), c.seen);
    const std::string data = parent.view->seen().front().data;
    EXPECT_EQ(workflow_test::field(data, "/messageData/errorData/errorCode"), "1");
    EXPECT_EQ(workflow_test::field(data, "/messageData/errorData/isResumable"), "false");
    EXPECT_EQ(m.statesRun(), (std::vector<int32_t>{1, 6, 4, 5}));
  }
}

// "UILoaded" before the thread waits: the signal stays and the run starts.
TEST_F(WorkflowRun, UILoadedBeforeTheFirstWaitIsNotLost) {
  Parent parent(ApplicationMode::EsdProduct);
  oneProduct(parent);
  WorkflowProbe& m = standingIn(parent);
  m.standIns[CHECK_NETWORK_CONDITION] = [](WorkflowProbe&) { return 3; };
  m.handleMessage("UILoaded", "");
  m.startWorkflow(true);
  ASSERT_TRUE(waitUntil([&] { return m.finished.load(); }, std::chrono::seconds(60)));
  // The view takes its messages on a thread of its own.
  ASSERT_TRUE(parent.view->waitFor("quit"));
  EXPECT_EQ(parent.view->seenNames(), (std::vector<std::string>{"quit"}));
  EXPECT_EQ(m.statesRun().back(), LAUNCH_PRODUCT);
}

// A suite product's launch from the finish screen: the click returns at once,
// the worker's launch error ends the launch's wait, and the view can still
// deliver the user's cancel.
TEST_F(WorkflowRun, ASuiteLaunchEndsOnTheLaunchErrorWhileTheViewStaysResponsive) {
  Parent parent(ApplicationMode::EsdSuite);
  const std::string suite = work_.path() + "/SuiteInfo.xml";
  std::ofstream(suite) << "<SuiteInfo><ProductInfos><ProductInfo><InstallerType>VX</InstallerType>"
                          "<Name>Photo</Name><InstallData><VXData><QRPCode>PHSP</QRPCode>"
                          "<TabulaVersion>25.0</TabulaVersion><Platform>osx10</Platform></VXData>"
                          "</InstallData></ProductInfo></ProductInfos></SuiteInfo>\n";
  ASSERT_TRUE(parent.metaData.initWithSuiteInfoXML(suite));
  (*parent.metaData.begin())->properties.setProperty("driverXMLData", "<DriverInfo>PHSP</DriverInfo>");
  WorkflowProbe& m = standingIn(parent);
  m.standIns[LAUNCH_AND_ELEVATE_SELF] = [&](WorkflowProbe&) {
    startWorker(parent, {"--on=launchVXProduct=vxLaunchError"});
    return -1;
  };
  m.standIns[CHECK_NETWORK_CONDITION] = [](WorkflowProbe&) { return 3; };
  m.standIns[INSTALL_PRODUCTS] = [](WorkflowProbe&) { return 20; };
  m.standIns[SHOW_INSTALL_FINISH_SCREEN] = [](WorkflowProbe& p) {
    return p.sendAndWaitForUser("showSuiteInstallFinishScreen");
  };
  parent.view->answer("showSuiteInstallFinishScreen", "suiteProductLaunchClicked",
                      "<messageData><QrpCode>PHSP</QrpCode><Platform>osx10</Platform>"
                      "<TabulaVersion>25.0</TabulaVersion></messageData>");
  parent.view->answer("vxLaunchError", "cancelClicked");
  start(parent);

  // The view takes its messages on a thread of its own.
  ASSERT_TRUE(parent.view->waitFor("quit"));
  EXPECT_EQ(parent.view->seenNames(),
            (std::vector<std::string>{"showSuiteInstallFinishScreen", "vxLaunchError",
                                      "showQuittingScreen", "quit"}));
  EXPECT_TRUE(waitUntil([&] { return !m.launchPending.load(); }));
  ASSERT_TRUE(workerEndedWell());
  EXPECT_EQ(linesOf(workerLog()), (std::vector<std::string>{"launchVXProduct", "quit"}));
  bool sent = false;
  for (const auto& message : parent.toOther())
    if (message.name == "launchVXProduct")
      sent = workflow_test::field(message.data, "/messageData/driverXMLData") == "<DriverInfo>PHSP</DriverInfo>";
  EXPECT_TRUE(sent);
}

// Destroying a manager whose thread still waits for the view does not hang:
// the thread ends as after a cancel.
TEST_F(WorkflowRun, DestroyingAManagerThatStillWaitsEndsItsThread) {
  Parent parent(ApplicationMode::EsdProduct);
  WorkflowProbe& m = standingIn(parent);
  m.startWorkflow(true);
  parent.manager.reset();
  EXPECT_TRUE(parent.view->waitFor("quit"));
}

}  // namespace
