/*
 * Exercises the headless side of the dialogs: queued panel answers, recorded alerts, and the
 * screen with its resolution and visible frame. The state outlives each test, so every test starts
 * with reset() and then sets only what it needs. Values are set through the headless functions and
 * read back through the public ones.
 */
#include "platform/dialogs/Dialogs.h"

#include <gtest/gtest.h>

namespace dialogs = lumora::platform::dialogs;
namespace headless = lumora::platform::dialogs::headless;

TEST(HeadlessDialogs, PanelsTakeTheQueuedAnswersInOrder) {
  headless::reset();
  dialogs::OpenPanel panel;
  panel.title = "Choose";
  panel.isValid = [](const std::string& path) { return path != "/refused"; };
  headless::queuePanelAnswer({true, {"/first"}});
  // Not accepted, so its path must not reach the caller.
  headless::queuePanelAnswer({false, {"/ignored"}});
  headless::queuePanelAnswer({true, {"/refused"}});
  headless::queuePanelAnswer({true, {"/a", "/b"}});  // one item only
  // Accepting without choosing anything counts as a cancel.
  headless::queuePanelAnswer({true, {}});

  // Six runs for five queued answers: the last one finds the queue empty and must cancel too.
  struct Case {
    int response;
    std::vector<std::string> paths;
  } cases[] = {{dialogs::kOK, {"/first"}}, {dialogs::kCancel, {}}, {dialogs::kCancel, {}},
               {dialogs::kCancel, {}},     {dialogs::kCancel, {}}, {dialogs::kCancel, {}}};
  for (const Case& c : cases) {
    // Starts filled to show that a cancel clears the caller's list and an accept replaces it.
    std::vector<std::string> paths = {"stale"};
    EXPECT_EQ(dialogs::runModal(panel, paths), c.response);
    EXPECT_EQ(paths, c.paths);
  }
  // The same two paths that were refused above now pass, since only the selection rule changed.
  panel.allowsMultipleSelection = true;
  headless::queuePanelAnswer({true, {"/a", "/b"}});
  std::vector<std::string> paths;
  EXPECT_EQ(dialogs::runModal(panel, paths), dialogs::kOK);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b"}));

  const auto shown = headless::shownPanels();
  // Six runs from the table and one with multiple selection; cancelled panels are recorded as
  // well.
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[0].panel.title, "Choose");
  EXPECT_EQ(shown[0].response, dialogs::kOK);
  EXPECT_EQ(shown[1].response, dialogs::kCancel);
}

TEST(HeadlessDialogs, AlertsAndScreen) {
  headless::reset();
  dialogs::displayStopAlert("Error", "Something failed", "OK");
  ASSERT_EQ(headless::shownAlerts().size(), 1u);
  EXPECT_EQ(headless::shownAlerts()[0].header, "Error");
  EXPECT_EQ(headless::shownAlerts()[0].message, "Something failed");
  EXPECT_EQ(dialogs::mainScreenResolution().width, 72);
  headless::setScreenResolution(144, 144);
  EXPECT_EQ(dialogs::mainScreenResolution().width, 144);
  headless::reset();
  EXPECT_TRUE(headless::shownAlerts().empty());
  EXPECT_EQ(dialogs::mainScreenResolution().height, 72);
}

TEST(HeadlessDialogs, TheScreensScaleGivesItsResolution) {
  headless::reset();
  EXPECT_EQ(dialogs::mainScreen().width, 1440);
  EXPECT_EQ(dialogs::mainScreen().height, 900);
  EXPECT_EQ(dialogs::mainScreen().scaleFactor, 1);
  // Scale 2 must give 72 * 2 = 144 dpi both ways.
  headless::setMainScreen({1728, 1117, 2});
  EXPECT_EQ(dialogs::mainScreen().width, 1728);
  EXPECT_EQ(dialogs::mainScreen().scaleFactor, 2);
  EXPECT_EQ(dialogs::mainScreenResolution().width, 144);
  EXPECT_EQ(dialogs::mainScreenResolution().height, 144);
  headless::reset();
  EXPECT_EQ(dialogs::mainScreen().scaleFactor, 1);
  EXPECT_EQ(dialogs::mainScreenResolution().width, 72);
}

TEST(HeadlessDialogs, TheVisibleFrameIsTheWholeScreenUnlessSet) {
  headless::reset();
  // The third frame has a height but no width, so it counts as empty and its 300 is dropped for
  // the whole screen.
  struct Case {
    dialogs::ScreenRect set;
    dialogs::ScreenRect want;
  } cases[] = {{{}, {0, 0, 1440, 900}}, {{0, 25, 1440, 875}, {0, 25, 1440, 875}}, {{0, 0, 0, 300}, {0, 0, 1440, 900}}};
  for (const Case& c : cases) {
    headless::setVisibleFrame(c.set);
    const dialogs::ScreenRect got = dialogs::mainScreen().visibleFrame;
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
  }
  headless::setMainScreen({800, 600, 1});  // a new screen without one: all of it
  EXPECT_EQ(dialogs::mainScreen().visibleFrame.height, 600);
  // Set so that the reset has a frame to forget; 875 would remain if it did not.
  headless::setVisibleFrame({0, 25, 1440, 875});
  headless::reset();
  EXPECT_EQ(dialogs::mainScreen().visibleFrame.height, 900);
}
