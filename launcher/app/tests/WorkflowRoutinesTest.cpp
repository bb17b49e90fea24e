// The state machine's user-action, retry, error and progress routines over a
// session record with a recording window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/app/QBTIngestWrapper.h"
#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/ViewMediator.h"
#include "launcher/app/WorkflowManager.h"
#include "launcher/app/tests/RecordingController.h"
#include "launcher/utilities/LauncherSettings.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "testing/ForkedChild.h"
#include "testing/LauncherBundle.h"
#include "testing/Sandbox.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

using launcher::WorkflowManager;

namespace {

// The sandbox is declared first and so is destroyed last, after the destructor body has ended the
// ingest client and the other members are gone.
struct Machine {
  lumora::testing::Sandbox box;
  QBTSessionProxy session;
  ViewMediator mediator;
  RecordingController window;
  WorkflowManager workflow;
  // The loopback settings, the silent flag and the window are all in place before init(), which
  // starts work that depends on the sandbox. A window is registered for silent runs too, so an
  // empty call list there means that nothing was sent, not that nobody was listening.
  Machine(bool silent = false) {
    lumora::testing::keepLauncherServicesOnLoopback(box);
    session.silent = silent;
    mediator.bind(&session, &session.utils, &session.viewHandles);
    session.viewHandles.controller = static_cast<QBTWindowController*>(&window);
    EXPECT_TRUE(workflow.init(&session, &mediator));
  }
  // As the facade does at the end of a run: the ingest client that
  // workflow.init started ends with its sandbox.
  ~Machine() { QBTIngestWrapper::finalize(); }
};

}  // namespace

TEST(WorkflowRoutines, EachUIActionInEachKindOfState) {
  struct Case {
    const char* name;
    int action;
    int state;
    bool recoverable;
    int errorCode;
    // Expected afterwards.
    int action2;
    int state2;
    int subState2;
    // The value checkForUIActions() leaves in its output argument.
    bool acted;
    int errorCode2;
    std::vector<std::string> calls;
  };
  // Action 9 stands in the session while an answer is awaited. Quitting from state 6 shows the two
  // ways out: a recoverable run puts up the question, goes to action 9 and sub-state 2 and stays
  // in 6, while a fatal one goes straight to 17 with its code 42 kept. A confirmed quit fills in
  // 215 only where no error was recorded, so 0 becomes 215 but 81 stays 81, and in state 14
  // neither state nor code changes.
  const Case cases[] = {
      {"waiting stays", 9, 6, true, 0, 9, 6, 0, false, 0, {}},
      {"none", 0, 6, true, 0, 0, 6, 0, true, 0, {}},
      {"out of range", 7, 6, true, 0, 0, 6, 0, true, 0, {}},
      {"quit, recoverable: ask", 1, 6, true, 0, 9, 6, 2, false, 0, {"confirmQuit"}},
      {"quit, fatal: end", 1, 6, false, 42, 0, 17, 0, false, 42, {}},
      {"proxy submitted", 2, 7, true, 0, 0, 7, 5, true, 0, {}},
      {"proxy cancelled", 3, 7, true, 0, 9, 18, 0, true, 212, {"fatal Download cannot proceed without successful proxy authentication. Please provide "
        "valid proxy credentials  to continue. (Error code: 212) 0"}},
      {"retry outside 14 does nothing", 4, 6, true, 81, 0, 6, 0, true, 81, {}},
      {"retry in 14", 4, 14, true, 206, 0, 14, 5, true, 206, {}},
      {"quit confirmed, no error", 5, 6, true, 0, 0, 17, 4, true, 215, {"quit 0"}},
      {"quit confirmed keeps the error", 5, 6, true, 81, 0, 17, 4, true, 81, {"quit 0"}},
      {"quit confirmed in 14", 5, 14, true, 0, 0, 14, 4, true, 0, {"quit 0"}},
      {"quit declined", 6, 6, true, 0, 0, 6, 3, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.session.setUIAction(c.action);
    m.session.state = c.state;
    m.session.recoverable = c.recoverable;
    m.session.errorCode = c.errorCode;
    // Starts as the opposite of the expected value, so a path that leaves the argument unwritten
    // fails.
    bool acted = !c.acted;
    m.workflow.checkForUIActions(acted);
    EXPECT_EQ(m.session.getUIAction(), c.action2);
    EXPECT_EQ(m.session.state, c.state2);
    EXPECT_EQ(m.session.subState, c.subState2);
    EXPECT_EQ(acted, c.acted);
    EXPECT_EQ(m.session.errorCode, c.errorCode2);
    EXPECT_EQ(m.window.calls, c.calls);
  }
}

TEST(WorkflowRoutines, ErrorsEndSilentRunsAndDrawWindowScreensOnce) {
  struct Case {
    const char* name;
    bool silent;
    int code;
    bool recoverable;
    bool offerRetry;
    // The code already in the session before the call, which decides whether a warning counts as
    // new.
    int previousCode;
    int state2;
    int action2;
    int errorCode2;
    std::vector<std::string> calls;
  };
  // A silent run goes to 17 on either kind of error and draws nothing. In a window run, 81 after
  // 81 draws no second warning, yet 30 after 30 is drawn because a retry is offered, and the run
  // then waits with action 9. Code 206 does not wait even with a retry offered.
  const Case cases[] = {
      {"silent fatal", true, 42, false, false, 0, 17, 0, 42, {}},
      {"silent recoverable", true, 81, true, false, 0, 17, 0, 81, {}},
      {"window fatal waits", false, 42, false, false, 0, 6, 9, 42, {"fatal Installer was unable to access a critical file/directory. Please try "
        "installing again. (Error code: 42) 0"}},
      {"window recoverable shown", false, 81, true, false, 0, 6, 0, 81, {"warning Another installer is currently running, which must be closed before "
        "installing this product. Please close other installers. (Error code: 81) 0"}},
      {"window recoverable again: not redrawn", false, 81, true, false, 81, 6, 0, 81, {}},
      {"window retry offered waits", false, 30, true, true, 30, 6, 9, 30, {"warning Lumora desktop failed to install. (Error code: 30) 1"}},
      // 206 only changes the progress title.
      {"no retry for 206", false, 206, true, true, 0, 6, 0, 206,
       {"title Please connect to internet, then try again."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(c.silent);
    // Both possible outcomes, staying in 6 or moving to 17, can be told apart from this start.
    m.session.state = 6;
    m.session.errorCode = c.previousCode;
    m.workflow.setQBTErrorState(c.code, c.recoverable, c.offerRetry);
    EXPECT_EQ(m.session.state, c.state2);
    EXPECT_EQ(m.session.getUIAction(), c.action2);
    EXPECT_EQ(m.session.errorCode, c.errorCode2);
    EXPECT_EQ(m.session.recoverable, c.recoverable);
    EXPECT_EQ(m.window.calls, c.calls);
  }
}

TEST(WorkflowRoutines, AnUpdateRunWithoutAPipeEndsOnItsFirstError) {
  Machine m(true);
  // With mode 3 even a recoverable error moves the run from 6 to 17 at once. The code is kept for
  // the end of the run and no sub-state is entered.
  m.session.installationMode = 3;
  m.session.state = 6;
  m.workflow.setQBTErrorState(81, true, false);
  EXPECT_EQ(m.session.state, 17);
  EXPECT_EQ(m.session.errorCode, 81);
  EXPECT_EQ(m.session.subState, 0);
}

TEST(WorkflowRoutines, ProgressReachesTheWindowOnlyInWindowRuns) {
  {
    // The inner block ends this Machine, with its ingest client and sandbox, before the next one
    // sets up its own.
    Machine m(true);
    m.workflow.updateProgress(42.0f, false, false);
    EXPECT_EQ(m.session.progress, 0.0f);
  }
  Machine m;
  m.workflow.updateProgress(2.0f, false, false);
  EXPECT_EQ(m.session.progress, 2.0f);
  EXPECT_EQ(m.session.reportedProgress, 2.0f);
  EXPECT_EQ(m.window.calls, std::vector<std::string>{"percent 2"});
}

// With button2Mode at 1, action 4 opens the page instead of retrying. What follows matches a press
// of quit: a recoverable run asks and waits with action 9, a fatal one goes to 17.
TEST(WorkflowRoutines, TheLinkRoleOpensTheProductPageThenAsksOrEnds) {
  struct Case {
    bool recoverable;
    const char* setting;  // the product page setting; "" leaves it out
    const char* opened;
  } cases[] = {
      {false, "", "https://www.zarvo.example/go/lumora"},
      {true, "", "https://www.zarvo.example/go/lumora"},
      {true, "https://support.example.org/lumora?from=launcher",
       "https://support.example.org/lumora?from=launcher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + (c.recoverable ? " recoverable" : " fatal"));
    Machine m;
    // The address is changed after workflow.init() has run, so the last case also shows that it is
    // read when the action is handled, not at start-up.
    if (*c.setting) {
      auto hosts = lumora::platform::Plist::load(m.box.path(launcher::kLauncherHostsPlist));
      ASSERT_TRUE(hosts);
      hosts->setString(launcher::kProductPageAddressKey, c.setting);
      ASSERT_TRUE(hosts->save(m.box.path(launcher::kLauncherHostsPlist)));
    }
    m.box.installProgram("/usr/bin/open", OPEN_STANDIN);
    m.session.viewHandles.button2Mode = 1;
    m.session.recoverable = c.recoverable;
    m.session.state = 6;
    m.session.setUIAction(4);
    bool acted = false;
    m.workflow.checkForUIActions(acted);
    // Read without waiting, so the opener must have finished when checkForUIActions() returns. The
    // single line also shows that the page was opened once.
    EXPECT_EQ(m.box.readFile(lumora::platform::files::kOpenedURLsFile), std::string(c.opened) + "\n");
    EXPECT_EQ(m.session.state, c.recoverable ? 6 : 17);
    EXPECT_EQ(m.session.getUIAction(), c.recoverable ? 9 : 0);
    EXPECT_EQ(m.window.calls, c.recoverable ? std::vector<std::string>{"confirmQuit"}
                                            : std::vector<std::string>{});
  }
}

TEST(WorkflowRoutines, AWindowRunWaitsOnAHeldLauncherLockAndGoesOnWhenItIsFree) {
  Machine m;
  m.session.state = 3;
  // A second lock object in this same process is enough to count as another installer.
  auto other = std::make_unique<KIVAUtils::NativeLock>(KIVAUtils::QBT_LOCK_ID, 1,
                                                       KIVAUtils::LOCK_TYPE_TMP, nullptr, false);
  ASSERT_TRUE(other->acquireLock());
  m.workflow.checkForQBTState();
  // The second look finds the lock still held and the same code 81 already recorded, so the single
  // warning expected below shows that polling does not redraw it.
  m.workflow.checkForQBTState();
  EXPECT_EQ(m.session.state, 3);
  EXPECT_EQ(m.session.errorCode, 81);
  EXPECT_EQ(m.window.calls,
            std::vector<std::string>{
                "warning Another installer is currently running, which must be closed before "
                "installing this product. Please close other installers. (Error code: 81) 0"});
  // Destroying the object lets go of the lock, and the next look moves the run from 3 to 6.
  other.reset();
  m.workflow.checkForQBTState();
  EXPECT_EQ(m.session.state, 6);
  m.workflow.closeQBTSession();
  // The run took the lock itself on its way to 6, and closeQBTSession() has to give it back.
  EXPECT_FALSE(KIVAUtils::NativeLock::IsLocked(KIVAUtils::QBT_LOCK_ID, 1, KIVAUtils::LOCK_TYPE_TMP,
                                               nullptr, false));
}

TEST(WorkflowRoutines, TheRunsLocksOutliveItsWorkflowAndAreFreeOnceTheProcessEnds) {
  // Made before the fork, so that parent and child look for the locks in the same sandbox.
  lumora::testing::Sandbox box;
  lumora::testing::keepLauncherServicesOnLoopback(box);
  const auto qbtHeld = [] {
    return KIVAUtils::NativeLock::IsLocked(KIVAUtils::QBT_LOCK_ID, 1, KIVAUtils::LOCK_TYPE_TMP,
                                           nullptr, false);
  };
  const auto bootstrapperHeld = [] {
    return KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::BOOTSTRAPPER_LOCK_ID);
  };
  // The run in a process of its own, which ends when the test says.
  lumora::testing::ForkedChild run([](lumora::testing::ForkedChild& self) {
    QBTSessionProxy session;
    ViewMediator mediator;
    RecordingController window;
    mediator.bind(&session, &session.utils, &session.viewHandles);
    session.viewHandles.controller = static_cast<QBTWindowController*>(&window);
    auto workflow = std::make_unique<WorkflowManager>();
    // The child reports through its exit status: 1, 2 or 3 names the step that failed, and join()
    // hands the number to the test.
    if (!workflow->init(&session, &mediator)) return 1;
    session.state = 4;
    workflow->checkForQBTState();
    if (session.state != 3) return 2;
    workflow->checkForQBTState();
    if (session.state != 6) return 3;
    // The workflow goes before the signal is sent, so the parent looks at locks that only the
    // process still holds.
    workflow.reset();
    self.tell('g');
    // Keeps the child alive until the parent has looked. Without this wait the process could end
    // and free the locks first.
    self.hear();
    return 0;
  });
  ASSERT_EQ(run.expect(), 'g');
  EXPECT_TRUE(bootstrapperHeld());
  EXPECT_TRUE(qbtHeld());
  run.send('x');
  EXPECT_EQ(run.join(), 0);
  // join() has returned, so the child is gone and the same two questions must now be answered the
  // other way.
  EXPECT_FALSE(bootstrapperHeld());
  EXPECT_FALSE(qbtHeld());
}
