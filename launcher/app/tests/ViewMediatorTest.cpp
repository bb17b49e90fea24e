/*
 * Checks both directions of the mediator between session and window. Calls towards the window are
 * recorded as strings by a RecordingController, and button callbacks are read back from the
 * session they write. Both tests work on a Bound, which ties the mediator to its session on
 * construction but registers the window separately, so that a run without one can be tested too.
 */
#include "launcher/app/ViewMediator.h"

#include <gtest/gtest.h>

#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/tests/RecordingController.h"

namespace {

// The session is declared before the mediator, so the pointers given to bind() stay valid for as
// long as the mediator exists.
struct Bound {
  QBTSessionProxy session;
  ViewMediator mediator;
  RecordingController window;
  Bound() { mediator.bind(&session, &session.utils, &session.viewHandles); }
  void registerWindow() { session.viewHandles.controller = static_cast<QBTWindowController*>(&window); }
};

void callEveryForward(ViewMediator& m) {
  m.enableProgressScreen("t", true);
  m.enableWarningErrorScreen("w", true);
  m.enableFatalErrorScreen("f", false);
  m.updateProgressTitle("title");
  m.updateProgressPercent(12.5f);
  m.enableQuitButton(false);
  m.showAndAskProxyCredentials("p", "u", "pw");
  m.showConfirmatinoDialogForQuit();
  m.closeUI();
}

}  // namespace

TEST(ViewMediator, ForwardsOnlyToARegisteredWindowAndScreensNotInSilentRuns) {
  struct Case {
    const char* name;
    bool silent;
    bool window;
    std::vector<std::string> expected;
  };
  // Of the nine calls, a silent run drops the first six and keeps the last three. The flags are
  // recorded as 0 or 1.
  const Case cases[] = {
      {"window run", false, true,
       {"progress t 1", "warning w 1", "fatal f 0", "title title", "percent 12.5", "quit 0",
        "proxy p u pw", "confirmQuit", "close"}},
      {"silent run: only the dialogs and close", true, true,
       {"proxy p u pw", "confirmQuit", "close"}},
      {"no window", false, false, {}},
      {"silent, no window", true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bound b;
    b.session.silent = c.silent;
    if (c.window) b.registerWindow();
    callEveryForward(b.mediator);
    EXPECT_EQ(b.window.calls, c.expected);
    EXPECT_EQ(b.mediator.getButton2State(), 0);
  }
}

TEST(ViewMediator, CallbacksWriteTheSessionAndTheLastCodeWins) {
  Bound b;
  b.mediator.proxySubmitButtonClicked("first", "one");
  b.mediator.proxySubmitButtonClicked("second", "two");
  EXPECT_EQ(b.session.getUIAction(), 2);
  EXPECT_EQ(b.session.proxyUserName, "second");
  EXPECT_EQ(b.session.proxyPassword, "two");

  b.mediator.quitButtonClicked();
  b.mediator.retryButtonClicked();
  // Quit wrote 1 and the retry's 4 replaced it: codes are not queued.
  EXPECT_EQ(b.session.getUIAction(), 4);

  const std::pair<void (ViewMediator::*)(), int> codes[] = {
      {&ViewMediator::quitButtonClicked, 1},         {&ViewMediator::proxyCancelButtonClicked, 3},
      {&ViewMediator::retryButtonClicked, 4},        {&ViewMediator::quitConfirmationYesClicked, 5},
      {&ViewMediator::quitConfirmationNoClicked, 6},
  };
  for (const auto& [callback, code] : codes) {
    (b.mediator.*callback)();
    EXPECT_EQ(b.session.getUIAction(), code);
  }
  // The No callback ran after the Yes callback, so the flag still being set shows that No does not
  // clear it.
  EXPECT_TRUE(b.session.quitConfirmed);

  b.mediator.rememberCredentialsCheckBoxClicked(true);
  EXPECT_TRUE(b.session.rememberCredentials);
  // The update answers go into the session's state, not into its UI action.
  b.mediator.updateConfirmationYesClicked();
  EXPECT_EQ(b.session.state, 12);
  b.mediator.updateConfirmationNoClicked();
  EXPECT_EQ(b.session.state, 16);
}
