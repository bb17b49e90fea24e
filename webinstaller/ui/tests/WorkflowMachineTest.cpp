// The state machine: its tables as data, where each kind of state runs, the
// workflow thread's start, the user-interface actions with the retry table
// and the quit flows, and the progress value.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "testing/WaitUntil.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace {

using webinstaller::testing::WorkflowTest;
using W = webinstaller::WorkflowManager;

// One expected state. The index is the high byte of the id and the kind the low byte, so 0x1402 is
// row 20 with kind 2.
struct StateRow {
  int index;
  int32_t id;
  const char* name;
  int kind;
  const char* handler;  // empty: none
};

// The machine's description, row by row.
const StateRow kStates[] = {
    {0, 0x0000, "STATE_NONE", 0, ""},
    {1, 0x0101, "ACQUIRE_LOCKS", 1, "processLocksState"},
    {2, 0x0201, "CHECK_GENERAL_SYSTEM_REQUIREMENTS", 1, "processGeneralSystemRequirementsState"},
    {3, 0x0301, "CHECK_FOR_PROXY", 1, "processProxyCheckState"},
    {4, 0x0401, "CHECK_FOR_NETWORK", 1, "processNetworkCheckState"},
    {5, 0x0501, "CHECK_FOR_PLATFORM_COMPATIBILITY", 1, "processPlatformCompatibilityState"},
    {6, 0x0601, "CHECK_PRODUCT_SYSTEM_REQUIREMENTS", 1, "processProductSystemRequirementsState"},
    {7, 0x0701, "SHOW_WELCOME_SCREEN", 1, "processWelcomeScreenState"},
    {8, 0x0805, "SHOWING_WELCOME_SCREEN", 5, ""},
    {9, 0x0901, "START_SIGNIN_WORKFLOW", 1, "processSignInState"},
    {10, 0x0A05, "SHOWING_SIGNIN_SCREEN", 5, ""},
    {11, 0x0B05, "SHOWING_TYPE3_SIGNIN_SCREEN", 5, ""},
    {12, 0x0C01, "SIGNIN_COMPLETE", 1, "processSignInCompleteState"},
    {13, 0x0D01, "CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH", 1, "processPlatformCompatibilityAuthState"},
    {14, 0x0E01, "CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH", 1,
     "processProductSystemRequirementsAuthState"},
    {15, 0x0F01, "SHOW_GDPR_SCREEN", 1, "processGDPRScreenState"},
    {16, 0x1005, "SHOWING_GDPR_SCREEN", 5, ""},
    {17, 0x1101, "GDPR_SCREEN_SHOWN", 1, "processGDPRScreenShownState"},
    {18, 0x1201, "SHOW_MAIN_SCREEN", 1, "processMainScreenState"},
    {19, 0x1302, "DOWNLOAD_ZQZ_APPLICATION_XML", 2, "processApplicationXmlState"},
    {20, 0x1402, "DOWNLOAD_AND_LOAD_PKR", 2, "processDownloadPKRState"},
    {21, 0x1506, "DOWNLOADING_PKR", 6, ""},
    {22, 0x1602, "INSTALL_ZQZ", 2, "StartInstallWorkflow"},
    {23, 0x1706, "INSTALLING_ZQZ", 6, ""},
    {24, 0x1802, "POST_ZQZ_INSTALL_ADMIN", 2, "processPostZQZAdminState"},
    {25, 0x1901, "POST_ZQZ_INSTALL_PARENT", 1, "processPostZQZParentState"},
    {26, 0x1A01, "LAUNCH_ZDS", 1, "processLaunchZDSState"},
    {27, 0x1B01, "INSTALL_ASYNC_PRODUCT", 1, "processAsyncProductState"},
    {28, 0x1C05, "INSTALLING_ASYNC_PRODUCT", 5, ""},
    {29, 0x1D01, "INSTALL_PRODUCT", 1, "processProductInstallState"},
    {30, 0x1E05, "INSTALLING_PRODUCT", 5, ""},
    {31, 0x1F01, "POST_PRODUCT_INSTALL", 1, "processPostProductInstallState"},
    {32, 0x2004, "WAITING_TO_LAUNCH_QZD", 4, ""},
    {33, 0x2101, "LAUNCH_QZD", 1, "processLaunchQZDState"},
    {34, 0x2205, "PRODUCT_INSTALL_ERROR", 5, ""},
    {35, 0x2301, "LAUNCH_ALREADY_INSTALLED_PRODUCT", 1, "processInstalledProductLaunchState"},
    {36, 0x2400, "FATAL_ERROR_STATE", 0, "processTerminateState"},
    {37, 0x2500, "TERMINATE_QBT", 0, "processTerminateState"},
};

// The position is the screen id, so the order matters: the 13 names cover ids 0 to 12.
const char* const kScreens[] = {"NO_SCREEN",
                                "SPINNER_BEFORE_WELCOME_SCREEN",
                                "WELCOME_SCREEN",
                                "SPINNER_BETWEEN_WELCOME_PAVO",
                                "PAVO_SCREEN",
                                "SPINNER_BEFORE_PAVO_TYPE3",
                                "SPINNER_AFTER_PAVO_TYPE3",
                                "SPINNER_AFTER_PAVO_SCREEN",
                                "SPINNER_BEFORE_WEBSSO_POLLING_SCREEN",
                                "SPINNER_AFTER_WEBSSO_POLLING_SCREEN",
                                "GDPR_SCREEN",
                                "MAIN_SCREEN",
                                "LAUNCH_SCREEN"};

class Machine : public WorkflowTest {
 protected:
  // Every handler only counts its runs.
  void countHandlers() {
    // Swaps only the function and keeps each handler's name. The key is copied so that the lambda
    // holds its own value after the loop moves on.
    for (auto& [state, handler] : workflow->stateHandlers) {
      const int32_t id = state;
      handler.run = [this, id] { ran.push_back(id); };
    }
  }
  // Ids in the order their handlers ran. It has no lock, so use it only when the test itself calls
  // executeCurrentState(), not with a started workflow thread.
  std::vector<int32_t> ran;
};

TEST_F(Machine, TablesAreTheDescribedOnes) {
  const auto& names = workflow->getStateNames();
  ASSERT_EQ(names.size(), std::size(kStates));
  size_t handled = 0;
  for (const StateRow& row : kStates) {
    // Recomputes the id from its parts: DOWNLOAD_AND_LOAD_PKR is 20 * 256 + 2 = 5122, which is
    // 0x1402. A row inserted without renumbering the ones after it fails here.
    EXPECT_EQ(row.id, row.index * 256 + row.kind) << row.name;
    EXPECT_EQ(workflow->getStateName(row.id), row.name);
    auto handler = workflow->stateHandlers.find(row.id);
    // Tests the first character, so an empty string means that the state must have no handler at
    // all.
    if (*row.handler) {
      ++handled;
      ASSERT_NE(handler, workflow->stateHandlers.end()) << row.name;
      EXPECT_EQ(handler->second.name, std::string("WorkflowManager::") + row.handler) << row.name;
    } else {
      EXPECT_EQ(handler, workflow->stateHandlers.end()) << row.name;
    }
  }
  // The loop proves that every expected handler is there; the equal count proves that there are no
  // others.
  EXPECT_EQ(workflow->stateHandlers.size(), handled);
  EXPECT_LE(workflow->stateHandlers.max_load_factor(), 1.0f);

  ASSERT_EQ(workflow->getScreenNames().size(), std::size(kScreens));
  for (int id = 0; id < static_cast<int>(std::size(kScreens)); ++id)
    EXPECT_EQ(workflow->getScreenName(id), kScreens[id]);
  // One past the last screen gives an empty name, not an error.
  EXPECT_EQ(workflow->getScreenName(13), "");

  // A fresh record: nothing pending, recoverable, no state until the start.
  const W::WorkflowData fresh = record();
  EXPECT_EQ(fresh.state, W::STATE_NONE);
  EXPECT_EQ(fresh.recoverable, 1);
  EXPECT_EQ(fresh.asyncInstallAllowed, 1);
  EXPECT_EQ(fresh.installHelperLaunched, 1);
}

TEST_F(Machine, TestRunStartsAtTheWelcomeScreen) {
  for (bool testRun : {true, false}) {
    context->testRun = testRun;
    // Atomic because the workflow thread writes it while the test thread polls it.
    std::atomic<int32_t> first{W::STATE_NONE};
    for (auto& [state, handler] : workflow->stateHandlers) {
      const int32_t id = state;
      handler.run = [&first, id] {
        // A fresh local for each run, since a failed exchange overwrites it with the value found.
        // The exchange succeeds only while `first` is still STATE_NONE, so handlers that run later
        // cannot replace the first id.
        int32_t none = W::STATE_NONE;
        first.compare_exchange_strong(none, id);
      };
    }
    ASSERT_TRUE(workflow->StartWorkflow());
    EXPECT_TRUE(workflow->StartWorkflow());  // a second start finds it running
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return first != W::STATE_NONE; }));
    EXPECT_EQ(first, testRun ? W::SHOW_WELCOME_SCREEN : W::ACQUIRE_LOCKS);
    // Asks the thread to end and waits for it before `first` goes out of scope, because the
    // handlers hold a reference to it. The flag is lowered afterwards so that the next round's
    // thread does not stop at once.
    context->quitRequested = true;
    workflow->waitForWorkflowThread();
    context->quitRequested = false;
  }
}

TEST_F(Machine, ARunEndsWithTheCodeOfTheAlertTheUserQuitFrom) {
  // The thread runs the real passes; the page answers from this thread.
  context->testRun = true;
  // Raises an unrecoverable alert from within the first state. The alert sets the wait action, so
  // this handler is held and does not raise it again, which the single showErrorAlert at the end
  // confirms.
  workflow->stateHandlers[W::SHOW_WELCOME_SCREEN].run = [this] {
    workflow->handleWorkflowError(48, false);
  };
  // The last link of the chain: once the quit has led to TERMINATE_QBT, this flag lets the thread
  // finish and the wait below return.
  workflow->stateHandlers[W::TERMINATE_QBT].run = [this] { context->quitRequested = true; };
  ASSERT_TRUE(workflow->StartWorkflow());
  ASSERT_TRUE(lumora::testing::waitUntil(
      [&] { return !mediator->lastData("showErrorAlert").empty(); }));
  // Must come after the alert has been seen. A quit with no alert before it would end with 215
  // instead of 48.
  workflow->setCurrentUIAction(W::UI_ACTION_QUIT_REQUESTED);
  EXPECT_EQ(workflow->waitForWorkflowThread(), 48);
  EXPECT_EQ(workflow->getCurrentState(), W::TERMINATE_QBT);
  // No showQuitConfirmation appears between the two, because an unrecoverable alert is quit
  // without asking.
  EXPECT_EQ(mediator->names(),
            (std::vector<std::string>{"showErrorAlert", "showQuittingScreen"}));
}

// The kind in the id's low byte and the process's role together decide. Kind 1 runs in the parent,
// kind 2 where there are administrator rights, kind 0 in either process; kind 5 has no handler and
// waits for something else to move the state on.
TEST_F(Machine, EachKindRunsOnlyWhereItMay) {
  countHandlers();
  struct Case {
    bool child;
    bool admin;
    int32_t state;
    bool runs;
  } cases[] = {
      {true, true, W::ACQUIRE_LOCKS, false},          // parent-only: never in the child
      {true, true, W::LAUNCH_QZD, false},
      {true, true, W::DOWNLOAD_AND_LOAD_PKR, true},   // admin: the elevated child
      {true, true, W::TERMINATE_QBT, true},           // no kind bits: everywhere
      {false, true, W::DOWNLOAD_AND_LOAD_PKR, true},  // an administrator parent (silent run)
      {false, false, W::SHOW_MAIN_SCREEN, true},
      {false, false, W::SHOWING_WELCOME_SCREEN, false},  // passive
  };
  for (const Case& c : cases) {
    // Emptied for each row, so a single pass leaves either exactly this state's id or nothing.
    ran.clear();
    context->childProcess = c.child;
    context->adminMode = c.admin;
    workflow->setCurrentState(c.state);
    workflow->executeCurrentState();
    EXPECT_EQ(ran, c.runs ? std::vector<int32_t>{c.state} : std::vector<int32_t>{})
        << workflow->getStateName(c.state) << " child " << c.child;
  }
}

// A kind 2 state in a parent without administrator rights depends on a connected child. The test
// first shows the parent standing back while the link is up, then the failure once it is down.
TEST_F(Machine, AdminStateWithoutChildEndsFatal) {
  countHandlers();
  webinstaller::MessageGateway& gateway = *context->messageGateway;
  gateway.lastError = "-processLaunchFailed";
  // A child starting or connected takes the state over.
  gateway.linkState = 1;
  workflow->setCurrentState(W::INSTALL_ZQZ);
  workflow->executeCurrentState();
  EXPECT_EQ(workflow->getCurrentState(), W::INSTALL_ZQZ);
  EXPECT_TRUE(mediator->messages().empty());

  // With no link nobody can run INSTALL_ZQZ, so the next pass turns it into a fatal error. The
  // gateway's last error is appended to the cause, giving
  // OtherProcessInactive-processLaunchFailed.
  gateway.linkState = 0;
  workflow->executeCurrentState();
  const W::WorkflowData after = record();
  // FATAL_ERROR_STATE has a handler of its own, yet it has not run: the alert set the wait action,
  // which holds the state.
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(after.state, W::FATAL_ERROR_STATE);
  EXPECT_EQ(std::string(after.errorText), "OtherProcessInactive-processLaunchFailed");
  // The record keeps the shown code with a leading P, whereas the alert sent to the page carries
  // the bare number.
  EXPECT_EQ(std::string(after.shownErrorCode), "P1");
  EXPECT_EQ(after.uiAction, W::UI_ACTION_WAIT);
  EXPECT_EQ(after.recoverable, 0);
  const Json::Value alert = mediator->lastJson("showErrorAlert");
  EXPECT_EQ(alert["errorType"].asString(), "qzi.error.init.generic");
  EXPECT_EQ(alert["errorCode"].asString(), "1");
  EXPECT_EQ(alert["buttonsData"]["primaryButtonStr"].asString(), "quitInstallation");

  // The alert holds the fatal state until the user quits; the quit keeps 1.
  workflow->executeCurrentState();
  EXPECT_TRUE(ran.empty());
  workflow->setCurrentUIAction(W::UI_ACTION_QUIT_REQUESTED);
  // Two passes are needed: the first turns the request into UI_ACTION_QUIT, since an unrecoverable
  // alert needs no confirmation, and the second carries the quit out.
  workflow->executeCurrentState();
  workflow->executeCurrentState();
  EXPECT_EQ(workflow->getCurrentState(), W::TERMINATE_QBT);
  EXPECT_EQ(record().errorCode, 1);
}

// Covers an active state, a passive one and the final one, to show that waiting is decided before
// the kind of state is looked at.
TEST_F(Machine, WaitHoldsEveryStateAndSyncsTheRecord) {
  countHandlers();
  for (int32_t state : {W::SHOW_WELCOME_SCREEN, W::SHOWING_GDPR_SCREEN, W::TERMINATE_QBT}) {
    workflow->setCurrentState(state);
    workflow->setCurrentUIAction(W::UI_ACTION_WAIT);
    workflow->executeCurrentState();
    // Repeated because other actions are used up by one pass; the wait has to survive until
    // something replaces it.
    workflow->executeCurrentState();
    EXPECT_TRUE(ran.empty()) << workflow->getStateName(state);
    EXPECT_EQ(workflow->getCurrentUIAction(), W::UI_ACTION_WAIT);
    // Even a held pass keeps the last sent copy equal to the record, so changes made while an
    // alert is open are not left behind.
    EXPECT_TRUE(W::isSameWorkflowData(workflow->lastSentWorkflowData, record()));
  }
  // The answer releases it: the action is consumed and the state runs.
  workflow->setCurrentState(W::SHOW_WELCOME_SCREEN);
  workflow->setCurrentUIAction(W::UI_ACTION_NONE);
  workflow->executeCurrentState();
  EXPECT_EQ(ran, std::vector<int32_t>{W::SHOW_WELCOME_SCREEN});
}

// A retry after a failed check moves on to the following state and does not repeat the check:
// CHECK_FOR_NETWORK, 0x0401, goes to 0x0501. DOWNLOADING_PKR is passive and steps back to the
// state that starts the download, and the sign-in screen stays and loads its page again.
TEST_F(Machine, RetryStepsByState) {
  struct Case {
    int32_t state;
    int32_t next;
    const char* statusScreen;  // empty: none
    int signInLoads;
  } cases[] = {
      {W::ACQUIRE_LOCKS, W::ACQUIRE_LOCKS, "showResumeScreen", 0},
      {W::CHECK_FOR_NETWORK, W::CHECK_FOR_PLATFORM_COMPATIBILITY, "", 0},
      {W::CHECK_FOR_PLATFORM_COMPATIBILITY, W::CHECK_PRODUCT_SYSTEM_REQUIREMENTS, "", 0},
      {W::CHECK_PRODUCT_SYSTEM_REQUIREMENTS, W::SHOW_WELCOME_SCREEN, "", 0},
      {W::SHOWING_SIGNIN_SCREEN, W::SHOWING_SIGNIN_SCREEN, "showReconnectScreen", 1},
      {W::CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH, W::CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH, "", 0},
      {W::CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH, W::SHOW_GDPR_SCREEN, "", 0},
      {W::DOWNLOADING_PKR, W::DOWNLOAD_AND_LOAD_PKR, "", 0},
      {W::SHOW_MAIN_SCREEN, W::SHOW_MAIN_SCREEN, "", 0},  // not listed: simply run again
  };
  for (const Case& c : cases) {
    mediator->clear();
    // Starting values that differ from what a retry of the locks leaves, so both a reset and its
    // absence can be seen.
    workflow->lockStatus = 2;
    workflow->firstBootstrapperLockAttempt = true;
    workflow->setCurrentState(c.state);
    workflow->setErrorCode("cause");
    workflow->setErrorDescription("why");
    workflow->setCurrentUIAction(W::UI_ACTION_RETRY);
    // True tells the caller that the state may run in this same pass; false makes it stop after
    // the action.
    EXPECT_TRUE(workflow->processUIAction());
    const W::WorkflowData after = record();
    const std::string name = workflow->getStateName(c.state);
    EXPECT_EQ(after.state, c.next) << name;
    EXPECT_EQ(after.uiAction, W::UI_ACTION_NONE) << name;
    EXPECT_EQ(after.errorText[0], 0) << name;
    EXPECT_EQ(after.errorDescription, "") << name;
    EXPECT_EQ(mediator->names(), *c.statusScreen ? std::vector<std::string>{c.statusScreen}
                                                 : std::vector<std::string>{})
        << name;
    EXPECT_EQ(static_cast<int>(mediator->signInLoads().size()), c.signInLoads) << name;
    const bool locks = c.state == W::ACQUIRE_LOCKS;
    // Only the lock state starts over with status 0. Clearing the first-attempt flag also gives
    // its next run the longer series of eight tries on the bootstrapper lock.
    EXPECT_EQ(workflow->lockStatus, locks ? 0 : 2) << name;
    EXPECT_EQ(workflow->firstBootstrapperLockAttempt, !locks) << name;
  }
}

// Here the state stays at INSTALLING_ZQZ: the retry goes to the install in progress through the
// package library request, not by a step of the machine.
TEST_F(Machine, DownloadRetryReportsTheAlertsCode) {
  workflow->setCurrentState(W::INSTALLING_ZQZ);
  workflow->setProgressData({3, 5, 40});
  workflow->handleWorkflowError(207, true);
  // The event further down still carries 207, so the retry cannot be taking its code from this
  // field.
  EXPECT_EQ(record().errorCode, 0);  // the alert resets it
  workflow->setCurrentUIAction(W::UI_ACTION_RETRY);
  EXPECT_TRUE(workflow->processUIAction());
  EXPECT_EQ(workflow->getPackageLibraryRequest(), W::PKR_REQUEST_RETRY_DOWNLOAD);
  EXPECT_EQ(workflow->getCurrentState(), W::INSTALLING_ZQZ);
  ASSERT_EQ(parts.retryNames, std::vector<std::string>{"PKR_STATUS_DOWNLOAD_SERVER_UNRESPONSIVE"});
  ASSERT_EQ(parts.errorEvents.size(), 1u);
  const auto& event = parts.errorEvents[0];
  EXPECT_EQ(event.contextGuid, "ZQZK_BOOTSTRAP_DL_RETRY");
  EXPECT_EQ(event.subcategory, "QZI Install");
  EXPECT_EQ(event.subtype, "retry");
  EXPECT_EQ(event.code, 207);
  EXPECT_EQ(event.type, "download");
  EXPECT_EQ(event.description, "PKR_STATUS_DOWNLOAD_SERVER_UNRESPONSIVE");
  // Of the three progress values set above, only the last one, 40, is reported, as text.
  EXPECT_EQ(event.extra, (webinstaller::InterfaceLayer::EventParams{{"event.value", "40"}}));
}

// The steps build on one another, so their order matters. A cancel makes the package library wait
// while the user is asked, a refusal lets it go on, and a second cancel has to ask again before
// the confirmed quit is passed to it.
TEST_F(Machine, CancellingTheDesktopAppInstallAsksFirst) {
  workflow->setCurrentState(W::INSTALLING_ZQZ);
  struct Step {
    int32_t action;
    // Expected result of processUIAction(). It is true only for the confirmed quit, because
    // INSTALLING_ZQZ must stay current until the install has stopped.
    bool runs;
    int32_t request;
    int32_t actionAfter;
    uint8_t confirmationShown;
  } steps[] = {
      {W::UI_ACTION_QUIT_REQUESTED, false, W::PKR_REQUEST_WAIT, W::UI_ACTION_WAIT, 1},
      {W::UI_ACTION_CONTINUE, false, W::PKR_REQUEST_GO_ON, W::UI_ACTION_NONE, 0},
      {W::UI_ACTION_QUIT_REQUESTED, false, W::PKR_REQUEST_WAIT, W::UI_ACTION_WAIT, 1},
      // Confirmed: the install thread ends the workflow itself.
      {W::UI_ACTION_QUIT, true, W::PKR_REQUEST_QUIT, W::UI_ACTION_NONE, 1},
  };
  for (const Step& step : steps) {
    workflow->setCurrentUIAction(step.action);
    EXPECT_EQ(workflow->processUIAction(), step.runs) << step.action;
    const W::WorkflowData after = record();
    EXPECT_EQ(after.packageLibraryRequest, step.request) << step.action;
    EXPECT_EQ(after.uiAction, step.actionAfter) << step.action;
    EXPECT_EQ(after.quitConfirmationShown, step.confirmationShown) << step.action;
    EXPECT_EQ(after.state, W::INSTALLING_ZQZ) << step.action;
  }
  // The refusal in the second step sends nothing to the page; each cancel brings one confirmation,
  // and only the confirmed quit shows the quitting screen.
  EXPECT_EQ(mediator->names(), (std::vector<std::string>{"showQuitConfirmation",
                                                         "showQuitConfirmation",
                                                         "showQuittingScreen"}));
  // Asking is not quitting: two cancels and one confirmation send the quit events once.
  EXPECT_EQ(parts.quitEvents, 1);
  // No exit code is set yet, unlike a quit from SHOW_MAIN_SCREEN, which ends at once with 215.
  EXPECT_EQ(record().errorCode, 0);
}

// The exit code is that of the alert still standing when the user quits, or 215 when there is
// none. So 207 followed directly by a quit gives 207, but 207, a retry and then a quit gives 215.
TEST_F(Machine, QuitKeepsTheCodeOfTheAlertItFollows) {
  struct Case {
    int32_t code;  // 0: no alert before the quit
    bool recoverable;
    bool retriedFirst;
    int32_t exitCode;
  } cases[] = {
      {0, true, false, 215},
      {48, false, false, 48},
      {207, true, false, 207},   // through the quit confirmation
      {207, true, true, 215},    // the retry cleared the alert
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    workflow->setCurrentState(W::SHOW_MAIN_SCREEN);
    workflow->clearError();
    {
      // The record is replaced directly and not through a setter, so its lock is taken here. A
      // whole new record also drops the confirmation flag and package request left by the previous
      // row.
      std::lock_guard<std::recursive_mutex> lock(workflow->recordLock);
      workflow->workflowData = W::WorkflowData();
      workflow->workflowData.state = W::SHOW_MAIN_SCREEN;
    }
    if (c.code) workflow->handleWorkflowError(c.code, c.recoverable);
    if (c.retriedFirst) {
      // The retry is processed before the quit is set, because there is one action field and a
      // second value would overwrite the first.
      workflow->setCurrentUIAction(W::UI_ACTION_RETRY);
      workflow->processUIAction();
    }
    workflow->setCurrentUIAction(W::UI_ACTION_QUIT_REQUESTED);
    EXPECT_FALSE(workflow->processUIAction());
    // An unrecoverable alert quits at once; otherwise the user confirms.
    EXPECT_EQ(workflow->getCurrentUIAction(),
              c.recoverable ? W::UI_ACTION_WAIT : W::UI_ACTION_QUIT);
    // For a recoverable row this is the user's answer to the confirmation. For the unrecoverable
    // one the action is already UI_ACTION_QUIT, and setting it again changes nothing.
    workflow->setCurrentUIAction(W::UI_ACTION_QUIT);
    EXPECT_FALSE(workflow->processUIAction());
    EXPECT_EQ(workflow->getCurrentState(), W::TERMINATE_QBT);
    EXPECT_EQ(record().errorCode, c.exitCode);
    // The package library is told as well, so that work it has under way does not outlast the
    // workflow's end.
    EXPECT_EQ(record().packageLibraryRequest, W::PKR_REQUEST_QUIT);
  }
}

// While the collector runs, a cancel concerns the collection and not the installation, so neither
// answer may end the run. The last part shows a quit once it is over.
TEST_F(Machine, LogCollectionChangesTheQuitFlow) {
  workflow->setCurrentState(W::SHOW_MAIN_SCREEN);
  // The first cancel asks with the log collector's own confirmation.
  workflow->lwtRunning = true;
  workflow->setCurrentUIAction(W::UI_ACTION_QUIT_REQUESTED);
  EXPECT_FALSE(workflow->processUIAction());
  EXPECT_EQ(mediator->names(), std::vector<std::string>{"showLWTQuitConfirm"});
  // The ordinary confirmation would have set the request to wait; this one leaves it at 0, so the
  // package library is not paused.
  EXPECT_EQ(workflow->getPackageLibraryRequest(), 0);
  // Declining or quitting while it collects lets the state go on.
  workflow->setCurrentUIAction(W::UI_ACTION_CONTINUE);
  EXPECT_TRUE(workflow->processUIAction());
  workflow->setCurrentUIAction(W::UI_ACTION_QUIT);
  EXPECT_TRUE(workflow->processUIAction());
  // After both answers the collector's flag is down while the state is unchanged.
  EXPECT_FALSE(workflow->lwtRunning);
  EXPECT_EQ(workflow->getCurrentState(), W::SHOW_MAIN_SCREEN);
  // A quit with log collection ends the run like any quit.
  workflow->setQuitConfirmationShown(true);
  workflow->setCurrentUIAction(W::UI_ACTION_QUIT_WITH_LOG_COLLECTION);
  EXPECT_FALSE(workflow->processUIAction());
  const W::WorkflowData after = record();
  EXPECT_EQ(after.state, W::TERMINATE_QBT);
  EXPECT_EQ(after.quitConfirmationShown, 0);
  EXPECT_EQ(after.errorCode, 215);
  EXPECT_EQ(after.packageLibraryRequest, W::PKR_REQUEST_QUIT);
}

// Taking back a quit depends on what was on screen. Both sign-in screens start the sign-in again,
// the asynchronous install carries on in the same pass, and a state without its own rule gets the
// go-on request for the package library.
TEST_F(Machine, ContinueAfterTheConfirmationByState) {
  struct Case {
    int32_t state;
    bool runs;
    int32_t next;
    int32_t request;
  } cases[] = {
      {W::SHOWING_SIGNIN_SCREEN, false, W::START_SIGNIN_WORKFLOW, 0},
      {W::SHOWING_TYPE3_SIGNIN_SCREEN, false, W::START_SIGNIN_WORKFLOW, 0},
      {W::INSTALLING_ASYNC_PRODUCT, true, W::INSTALLING_ASYNC_PRODUCT, 0},
      {W::SHOW_MAIN_SCREEN, false, W::SHOW_MAIN_SCREEN, W::PKR_REQUEST_GO_ON},
  };
  for (const Case& c : cases) {
    // Zeroed for each row, so a request seen afterwards was made by this action.
    workflow->setPackageLibraryRequest(0);
    workflow->setCurrentState(c.state);
    // A leftover shown code would make a later quit look as if it followed the alert, so going on
    // has to clear it together with the confirmation flag.
    workflow->setShownErrorCode("P207");
    workflow->setQuitConfirmationShown(true);
    workflow->setCurrentUIAction(W::UI_ACTION_CONTINUE);
    EXPECT_EQ(workflow->processUIAction(), c.runs);
    const W::WorkflowData after = record();
    EXPECT_EQ(after.state, c.next);
    EXPECT_EQ(after.packageLibraryRequest, c.request);
    EXPECT_EQ(after.shownErrorCode[0], 0);
    EXPECT_EQ(after.quitConfirmationShown, 0);
  }
}

// Credentials entered at the network check act like a retry there: the state moves from
// CHECK_FOR_NETWORK to CHECK_FOR_PLATFORM_COMPATIBILITY, the same step as in the retry table.
TEST_F(Machine, ProxyCredentialsGoOnThenRetry) {
  context->setProxyCredentials("proxyuser", "proxysecret", true);
  workflow->setCurrentState(W::CHECK_FOR_NETWORK);
  workflow->setCurrentUIAction(W::UI_ACTION_PROXY_CREDENTIALS);
  EXPECT_TRUE(workflow->processUIAction());
  EXPECT_EQ(workflow->getCurrentState(), W::CHECK_FOR_PLATFORM_COMPATIBILITY);
  // Actions 2 and unknown values simply let the state run.
  for (int32_t action : {2, 42}) {
    workflow->setCurrentUIAction(action);
    EXPECT_TRUE(workflow->processUIAction());
    // An action with no meaning here is still used up, so it cannot be handled again on the next
    // pass.
    EXPECT_EQ(workflow->getCurrentUIAction(), W::UI_ACTION_NONE);
  }
}

// The record and the page may differ: after 50 and then 40 the record holds 40, but the page was
// sent only "50", so its bar never moves back.
TEST_F(Machine, SmallerProgressIsStoredButNotShown) {
  workflow->setProgress(50);
  workflow->setProgress(40);
  // An exact comparison works because 40 has an exact float representation.
  EXPECT_EQ(record().zqzProgress, 40.0f);
  std::vector<std::string> shown;
  for (const auto& message : mediator->messages())
    if (message.name == "updateZQZProgress") shown.push_back(message.data);
  EXPECT_EQ(shown, std::vector<std::string>{"50"});
}

}  // namespace
