// The progress window on the headless backend: start-up, the screens, the
// percent rule, the buttons, the sheet, the alerts and termination.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "launcher/app/tests/ControllerHarness.h"
#include "testing/LogCapture.h"
#include "testing/WaitUntil.h"

namespace win = lumora::platform::windows;
using lumora::platform::RunLoop;

namespace {

// For example, icon("LumoraApp") gives the bundle's Contents/Resources/LumoraApp.png, the full
// path that an image control reports.
std::string icon(const char* name) { return ControllerHarness::resources() + "/" + name + ".png"; }

// The controls a screen sets, as one comparable record.
struct Screen {
  // Screens are built by position, both in read and in the tables below. A new field therefore
  // needs the same place in each of those lists, and an entry in the comparison and the printer.
  double width, height;
  std::string pct;
  bool messageShown;
  std::string message;
  bool progressShown;
  bool infoShown;
  std::string alertIcon;
  bool quitShown, quitEnabled;
  std::string quitTitle;
  bool retryShown;
  bool closeEnabled;
  bool linkShown;
  std::string firstResponder;

  // Compares all the fields, so a control that a screen was not meant to touch fails the test as
  // well.
  bool operator==(const Screen& o) const {
    return width == o.width && height == o.height && pct == o.pct && messageShown == o.messageShown &&
           message == o.message && progressShown == o.progressShown && infoShown == o.infoShown &&
           alertIcon == o.alertIcon && quitShown == o.quitShown && quitEnabled == o.quitEnabled &&
           quitTitle == o.quitTitle && retryShown == o.retryShown && closeEnabled == o.closeEnabled &&
           linkShown == o.linkShown && firstResponder == o.firstResponder;
  }
};

// Lets the test library print a mismatch as named values instead of raw bytes. The two quit flags
// are printed side by side: quit=10'Cancel' is a button that is shown but disabled.
std::ostream& operator<<(std::ostream& out, const Screen& s) {
  return out << s.width << "x" << s.height << " pct='" << s.pct << "' msg=" << s.messageShown << "'" << s.message
             << "' progress=" << s.progressShown << " info=" << s.infoShown << " icon=" << s.alertIcon
             << " quit=" << s.quitShown << s.quitEnabled << "'" << s.quitTitle << "' retry=" << s.retryShown
             << " close=" << s.closeEnabled << " link=" << s.linkShown << " responder=" << s.firstResponder;
}

// Takes the state from the controls themselves, not from the controller's records. Message and
// title texts are read even while their control is hidden, so left-over text shows up in the
// comparison. Whether Retry is enabled is not part of the record.
Screen read(AppController& c) {
  const win::Rect size = c.window->contentView().frame();
  // "none" means only that neither of these two buttons has the focus; another control could still
  // hold it.
  std::string responder = "none";
  if (c.window->firstResponder() == c.retryButton.get()) responder = "retry";
  if (c.window->firstResponder() == c.quitButton.get()) responder = "quit";
  // The record has a single flag for the bar and its text, so the two must be hidden or shown
  // together for that flag to be true of both.
  EXPECT_EQ(c.progressBar->hidden(), c.progressValue->hidden());
  return {size.width,
          size.height,
          c.pctLabel->hidden() ? "<hidden>" : c.pctLabel->text(),
          !c.errorMessageLabel->hidden(),
          c.errorMessageLabel->text(),
          !c.progressBar->hidden(),
          !c.infoIcon->hidden(),
          c.alertIcon->imagePath(),
          !c.quitButton->hidden(),
          c.quitButton->enabled(),
          c.quitButton->title(),
          !c.retryButton->hidden(),
          c.window->closeButtonEnabled(),
          !c.zsaHyperlink->hidden(),
          responder};
}

// The headline that the warning screen and the plain fatal screen put in the status label; only
// enableFatalErrorScreenWithTitle replaces it with a title of its own.
const char* const kIssues = "We've encountered the following issues";

}  // namespace

TEST(AppController, StartUpBuildsTheWindowRegistersItAndThenStartsTheWorkflow) {
  ControllerHarness h;
  AppController& c = h.c();
  EXPECT_EQ(c.window->level(), win::kFloatingWindowLevel);
  EXPECT_EQ(c.window->title(), "Lumora Installer");
  EXPECT_TRUE(c.window->visible());
  EXPECT_TRUE(c.window->zoomButtonHidden());
  EXPECT_TRUE(c.window->miniaturizeButtonEnabled());
  // Cancel and the close button offer a way out while the installer gets ready.
  EXPECT_EQ(read(c), (Screen{439, 123, "Initializing Installer", false, "", true, false, icon("LumoraApp"), true,
                             true, "Cancel", false, true, false, "none"}));
  // Retry is enabled from the start although it is hidden, so showing it is enough to make it
  // usable.
  EXPECT_TRUE(c.retryButton->enabled());
  EXPECT_EQ(c.retryButton->title(), "Retry");
  EXPECT_EQ(c.progressBar->maximum(), 100);
  // The bar starts at 2 while the text says 0%. The 2 is a starting look, not a reported
  // percentage, and the first real update overwrites it.
  EXPECT_EQ(c.progressBar->value(), 2);
  EXPECT_EQ(c.progressValue->text(), "0% complete");

  EXPECT_EQ(c.authDialogErrorLabel->text(), "Please provide your proxy server username and password");
  EXPECT_EQ(c.authDialogUsernameLabel->text(), "Username");
  EXPECT_EQ(c.authDialogPasswordLabel->text(), "Password");
  EXPECT_EQ(c.rememberCredentialsCheckBox->title(), "Remember my credentials");
  EXPECT_FALSE(c.rememberCredentialsCheckBox->checked());
  EXPECT_EQ(c.authDialogSubmitButton->title(), "Continue");
  EXPECT_EQ(c.authDialogCancelButton->title(), "Cancel");
  EXPECT_TRUE(c.authDialogPasswordText->secure());
  EXPECT_FALSE(c.authDialogUsernameText->secure());

  EXPECT_EQ(c.zsaHyperlink->text(), "Customer support website");
  // The address comes from the environment given to the controller, so the test can supply one of
  // its own.
  EXPECT_EQ(c.zsaHyperlink->target(), ControllerHarness::kSupportAddress);
  EXPECT_TRUE(c.zsaHyperlink->selectable());
  EXPECT_EQ(c.zsaHyperlink->font(), c.pctLabel->font());

  EXPECT_EQ(h.session.viewHandles.controller, static_cast<QBTWindowController*>(&c));
  // The harness counts the starts; a second one would mean that a second workflow was started
  // beside the first.
  EXPECT_EQ(h.workflowStarts, 1);
  EXPECT_EQ(c.currViewMediator, &h.mediator);
  EXPECT_EQ(c.currSessProxy, &h.session);
}

// Each case starts from a newly opened window, so an expected record holds what the calls set plus
// whatever start-up left alone. Cases with two calls show what the second one leaves standing from
// the first.
TEST(AppController, EveryScreenSetsItsControls) {
  struct Case {
    const char* name;
    // Decides where a fatal screen puts the focus: with 0 it goes to the quit button, with 1 to
    // button 2, even though that button is hidden in the case below.
    int button2Mode;
    std::function<void(AppController&)> show;
    Screen expected;
  };
  const Case cases[] = {
      {"progress with a title", 0, [](AppController& c) { c.enableProgressScreenWithTitle("Downloading", true); },
       {439, 123, "Downloading", false, "", true, false, icon("LumoraApp"), true, true, "Cancel", false, true,
        false, "none"}},
      {"progress without a title keeps the status line", 0,
       [](AppController& c) {
         // Sets the status line first, because the empty title that follows must leave it as it
         // is. The false argument disables Cancel but leaves the close button enabled.
         c.updateProgressTitle("Installing");
         c.enableProgressScreenWithTitle("", false);
       },
       {439, 123, "Installing", false, "", true, false, icon("LumoraApp"), true, false, "Cancel", false, true,
        false, "none"}},
      {"warning with Retry", 0, [](AppController& c) { c.enableWarningErrorScreen("Lock held", true); },
       {550, 160, kIssues, true, "Lock held", false, true, icon("LumoraError"), true, true, "Cancel", true, true,
        false, "retry"}},
      {"warning without Retry, then back to progress", 0,
       [](AppController& c) {
         // The way back hides the message without clearing it, so "Lock held" is still expected
         // with its shown flag false. The focus also stays on Retry, where the warning put it
         // although the button was not shown.
         c.enableWarningErrorScreen("Lock held", false);
         c.enableProgressScreenWithTitle("Again", true);
       },
       {439, 123, "Again", false, "Lock held", true, false, icon("LumoraApp"), true, true, "Cancel", false, true,
        false, "retry"}},
      {"fatal with the link, button 2 is Retry", 0,
       [](AppController& c) { c.enableFatalErrorScreen("Download failed", true); },
       {550, 160, kIssues, true, "Download failed", false, true, icon("LumoraError"), true, true, "Cancel", false,
        true, true, "quit"}},
      {"fatal without the link, button 2 is a link", 1,
       [](AppController& c) { c.enableFatalErrorScreen("Download failed", false); },
       {550, 160, kIssues, true, "Download failed", false, true, icon("LumoraError"), true, true, "Cancel", false,
        true, false, "retry"}},
      {"fatal after a warning with Retry leaves Retry and the close button", 0,
       [](AppController& c) {
         // The fatal screen moves the focus to the quit button but does not hide a Retry button
         // that an earlier warning showed. Shown by itself, as in the cases above, it has no
         // Retry.
         c.enableWarningErrorScreen("Lock held", true);
         c.enableFatalErrorScreen("Gave up", false);
       },
       {550, 160, kIssues, true, "Gave up", false, true, icon("LumoraError"), true, true, "Cancel", true, true,
        false, "quit"}},
      {"complete fatal", 0,
       [](AppController& c) { c.enableFatalErrorScreenWithTitle("Could not install", "Installation failed", true); },
       {550, 160, "Installation failed", true, "Could not install", false, true, icon("LumoraError"), true, true,
        "Close", false, true, true, "quit"}},
      {"the quit button follows its flag, with the close button", 0,
       [](AppController& c) {
         // Enables first, so that the second call has a change to make. Unlike the progress
         // screen's flag, this one takes the close button along: both end up disabled.
         c.enableQuitButton(true);
         c.enableQuitButton(false);
       },
       {439, 123, "Initializing Installer", false, "", true, false, icon("LumoraApp"), true, false, "Cancel", false,
        false, false, "none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    // Set before the screen is shown, since the mode affects where that call puts the focus.
    h.session.viewHandles.button2Mode = c.button2Mode;
    c.show(h.c());
    EXPECT_EQ(read(h.c()), c.expected);
  }
}

TEST(AppController, TheBarTakesEveryValueTheTextOnlyNewWholePercentagesBelow100) {
  struct Step {
    float value;
    const char* text;  // "-": the text was left alone
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the first 0 after start-up", {{0, "-"}}},
      {"99.5 shows 99", {{99.5f, "99% complete"}}},
      {"100 and negative values move only the bar", {{50, "50% complete"}, {100, "-"}, {-3, "-"}}},
      {"the same whole percentage twice", {{42.1f, "42% complete"}, {42.9f, "-"}, {43, "43% complete"}}},
      {"values that truncate into the range", {{50, "50% complete"}, {-0.5f, "0% complete"}}},
      {"not a number and infinities", {{NAN, "-"}, {INFINITY, "-"}, {-INFINITY, "-"}, {1e30f, "-"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    // The steps of one case share a window, because the rule depends on the percentage shown
    // before.
    for (const Step& step : c.steps) {
      // Overwrites the text with a marker, so an update that skips the text can be told from one
      // that writes the same words again.
      h.c().progressValue->setText("-");
      h.c().updateProgressPercent(step.value);
      // NaN is not equal to itself, so an equality check would fail even though the bar had taken
      // the value.
      if (std::isnan(step.value))
        EXPECT_TRUE(std::isnan(h.c().progressBar->value()));
      else
        EXPECT_EQ(h.c().progressBar->value(), step.value);
      EXPECT_EQ(h.c().progressValue->text(), step.text) << step.value;
    }
  }
}

// The first group of the form (&X) is cut out whole and other ampersands then stay, so
// "A(&B)C(&D)" becomes "AC(&D)". With no complete group, each ampersand is dropped and nothing
// else: "Save (&S" becomes "Save (S". Spaces are not tidied, which is why "Retry (&R) now" keeps
// two in a row.
TEST(AppController, AcceleratorsAreRemovedFromTitles) {
  const std::pair<const char*, const char*> cases[] = {
      {"&Cancel", "Cancel"},
      {"Annuler(&C)", "Annuler"},
      {"Retry (&R) now", "Retry  now"},
      {"A(&B)C(&D)", "AC(&D)"},
      {"Save (&S", "Save (S"},
      {"Tom && Jerry", "Tom  Jerry"},
      {"Retry", "Retry"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(AppController::removeHotKeyAcceleratorFromString(text), expected) << text;

  ControllerHarness h;
  // The group is removed, so the leading ampersand and the space before the group remain. Button 2
  // and the Retry button are the same control.
  h.c().setButton2Text("&Open (&O)");
  EXPECT_EQ(h.c().retryButton->title(), "&Open ");
  h.c().showButton2(true);
  EXPECT_FALSE(h.c().retryButton->hidden());
  h.c().showButton2(false);
  EXPECT_TRUE(h.c().retryButton->hidden());
}

TEST(AppController, TheCloseButtonActsAsCancelAndTheWindowStays) {
  ControllerHarness h;
  // False means that the window refused to close; the request reaches the workflow as UI action 1,
  // the same as a click on Cancel.
  EXPECT_FALSE(h.c().window->performClose());  // a way out from start-up on
  EXPECT_EQ(h.session.getUIAction(), 1);
  // Cleared before each further attempt, so that the next 1 can only come from that attempt.
  h.session.setUIAction(0);
  h.c().enableWarningErrorScreen("Lock held", true);
  EXPECT_FALSE(h.c().window->performClose());
  EXPECT_EQ(h.session.getUIAction(), 1);
  EXPECT_TRUE(h.c().window->visible());
  h.session.setUIAction(0);
  EXPECT_TRUE(h.c().quitButton->performClick());
  EXPECT_EQ(h.session.getUIAction(), 1);
}

TEST(AppController, RetryShowsTheNetworkHintOnlyAfterError207) {
  // 208 is the counter-example: the click does the same work, but the headline stays as the
  // warning set it.
  for (const int code : {207, 208}) {
    SCOPED_TRACE(code);
    ControllerHarness h;
    h.session.errorCode = code;
    h.c().enableWarningErrorScreen("The server did not answer", true);
    EXPECT_TRUE(h.c().retryButton->performClick());
    EXPECT_EQ(h.c().pctLabel->text(), code == 207 ? "Please connect to internet, then try again." : kIssues);
    EXPECT_EQ(h.session.getUIAction(), 4);
    EXPECT_FALSE(h.c().quitButton->hidden());
    // After the click Cancel stays visible but disabled, so it cannot replace the pending action 4
    // with a cancel.
    EXPECT_FALSE(h.c().quitButton->enabled());
  }
}

TEST(AppController, TheProxySheetHandsOverItsAnswerAndKeepsItsTexts) {
  // Created before the harness so that it also records what start-up logs; the password check at
  // the end then covers the whole run.
  lumora::testing::LogCapture log;
  ControllerHarness h;
  AppController& c = h.c();
  // The text is a dictionary key with a fallback after the equals sign. The label shows the
  // dictionary's sentence, not the fallback x.
  c.ShowProxyDialogWithTitle("$$$/QBT/AuthProxyErrorLabel=x", "u", "p");
  EXPECT_EQ(c.window->attachedSheet(), c.authDialogSheet.get());
  EXPECT_TRUE(c.authDialogSheet->visible());
  EXPECT_EQ(c.authDialogErrorLabel->text(), "Please provide your proxy server username and password");
  c.authDialogUsernameText->typedByUser("proxy-user");
  c.authDialogPasswordText->typedByUser("s3cret-pass");
  EXPECT_TRUE(c.rememberCredentialsCheckBox->performClick());
  // The tick reaches the session at the click, before the sheet is submitted; the name and
  // password are checked only after Continue.
  EXPECT_TRUE(h.session.rememberCredentials);
  EXPECT_TRUE(c.authDialogSubmitButton->performClick());
  EXPECT_EQ(h.session.getUIAction(), 2);
  EXPECT_EQ(h.session.proxyUserName, "proxy-user");
  EXPECT_EQ(h.session.proxyPassword, "s3cret-pass");
  EXPECT_EQ(c.window->attachedSheet(), nullptr);
  EXPECT_FALSE(c.authDialogSheet->visible());

  // Opening the sheet again with empty texts must not wipe what the user typed, nor the tick, so a
  // second request can be answered without typing again.
  c.ShowProxyDialogWithTitle("", "", "");
  EXPECT_EQ(c.authDialogUsernameText->text(), "proxy-user");
  EXPECT_EQ(c.authDialogPasswordText->text(), "s3cret-pass");
  EXPECT_TRUE(c.rememberCredentialsCheckBox->checked());
  EXPECT_TRUE(c.authDialogCancelButton->performClick());
  EXPECT_EQ(h.session.getUIAction(), 3);
  EXPECT_FALSE(c.authDialogSheet->visible());
  EXPECT_TRUE(log.contains("Proxy credentials submitted"));
  // The submission is logged, but the password must never appear in the log.
  EXPECT_FALSE(log.contains("s3cret-pass"));
}

// The quit question answers with a UI action, 5 for Yes and 6 for No, and only Yes sets
// quitConfirmed. The update question leaves the action at 0 and sets the workflow's state
// directly: 12 for Update, 16 for Later.
TEST(AppController, TheQuitAndUpdateConfirmationsAnswerThroughTheMediator) {
  struct Case {
    const char* name;
    bool update;
    int answer;
    int uiAction;
    bool quitConfirmed;
    int state;
  };
  const Case cases[] = {
      {"quit: Yes", false, win::Alert::kFirstButtonReturn, 5, true, 0},
      {"quit: No", false, win::Alert::kSecondButtonReturn, 6, false, 0},
      {"update: Update", true, win::Alert::kFirstButtonReturn, 0, false, 12},
      {"update: Later", true, win::Alert::kSecondButtonReturn, 0, false, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    // Queued before the question is asked, because the answer has already been acted on when the
    // call returns.
    win::alerts::headless::queueAnswer(c.answer);
    if (c.update)
      h.c().showUpdateDialog();
    else
      h.c().showConfirmatinoDialogForQuit();
    EXPECT_EQ(h.session.getUIAction(), c.uiAction);
    EXPECT_EQ(h.session.quitConfirmed.load(), c.quitConfirmed);
    EXPECT_EQ(h.session.state.load(), c.state);
    const auto shown = win::alerts::headless::shown();
    // Ends the test here if no alert was recorded, since the next line reads the first entry.
    ASSERT_EQ(shown.size(), 1u);
    const win::Alert& alert = shown[0].alert;
    EXPECT_EQ(alert.messageText, "Lumora Installer");
    EXPECT_EQ(alert.parent, h.c().window.get());
    if (c.update) {
      EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Update", "Later"}));
      EXPECT_EQ(alert.informativeText, "A new version of Lumora desktop is available.Update now?");
      EXPECT_EQ(alert.iconPath, "");
    } else {
      EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Yes", "No"}));
      EXPECT_EQ(alert.informativeText, "Are you sure you want to cancel?");
      EXPECT_EQ(alert.iconPath, icon("qz_app"));
    }
  }
}

// Calls from a workflow thread: the waiting ones return once the main thread
// has run them; percent updates arrive in order without waiting.
TEST(AppController, CallsFromAWorkerReachTheMainThread) {
  ControllerHarness h;
  std::atomic<bool> done{false};
  std::string seen;
  std::thread worker([&] {
    h.c().enableWarningErrorScreen("From the worker", true);
    seen = h.c().errorMessageLabel->text();  // set before the call returned
    h.c().enableProgressScreenWithTitle("Downloading", true);
    for (int i = 1; i <= 60; ++i) h.c().updateProgressPercent(static_cast<float>(i) + 0.5f);
    done = true;
  });
  // The main thread has to run its loop here. A plain join would hang, because the worker's
  // waiting calls return only after this thread has served them.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::seconds(20)));
  worker.join();
  // Percent updates do not wait, so some may still be queued when the worker has ended. The loop
  // runs until the last one, 60.5, has set the text to 60%.
  RunLoop::main().runUntil([&] { return h.c().progressValue->text() == "60% complete"; }, std::chrono::seconds(20));
  // Read only after the join, so the worker's write to this plain string is complete.
  EXPECT_EQ(seen, "From the worker");
  EXPECT_EQ(h.c().progressValue->text(), "60% complete");
  EXPECT_EQ(h.c().progressBar->value(), 60.5);
  EXPECT_EQ(h.mediator.lastShownPercent, 60);
}

// A worker blocked in a waiting call while the application terminates ends,
// so the join of the workflow threads inside the termination completes; the
// exit code is the session's error code.
TEST(AppController, TerminationEndsWorkersBlockedInWaitingCalls) {
  ControllerHarness h;
  // An arbitrary non-zero code, so that the exit code checked below cannot be a default 0.
  h.session.errorCode = 215;
  std::atomic<int> returned{0};
  // The counter goes up only after the call has come back, so it counts released workers, not
  // started ones.
  auto waitingCall = [&](std::function<void()> call) {
    return std::thread([&returned, call] {
      call();
      ++returned;
    });
  };
  // Nobody pumps the main thread: both calls wait for it.
  std::thread progress = waitingCall([&] { h.c().enableProgressScreenWithTitle("Blocked", true); });
  std::thread question = waitingCall([&] { h.c().showConfirmatinoDialogForQuit(); });
  // Both workers must already be blocked before termination begins; otherwise they might arrive
  // late and test only the case of a call after the end.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return h.c().waitingCalls() == 2; }));
  bool joined = false;
  // Stands for the join of the workflow threads during termination. It waits for the counter with
  // a limit before joining, so a worker that is never released gives a failed check instead of a
  // hang inside closeUI.
  h.onCloseFacade = [&] {
    joined = lumora::testing::waitUntil([&] { return returned.load() == 2; });
    if (joined) {
      progress.join();
      question.join();
    }
  };
  h.c().closeUI();  // on the main thread: terminates now
  ASSERT_TRUE(joined) << "a worker still waits for the main thread";
  EXPECT_TRUE(win::Application::shared().terminated());
  EXPECT_EQ(h.facadeCloses, 1);
  EXPECT_EQ(h.c().exitCode(), 215);
  EXPECT_EQ(h.session.viewHandles.controller, nullptr);
  // Jobs the workers queued never run, and later calls return at once.
  RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_EQ(h.c().pctLabel->text(), "Initializing Installer");
  EXPECT_TRUE(win::alerts::headless::shown().empty());
  // A call made after termination must neither wait nor touch the controls: the join would hang if
  // it waited, and the message text must stay empty.
  std::thread late([&] { h.c().enableFatalErrorScreen("late", true); });
  late.join();
  EXPECT_TRUE(h.c().errorMessageLabel->text().empty());
}
