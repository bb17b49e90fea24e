// Frames in screen coordinates, the title bar's buttons, zoom, resizes and
// the application's hiding, on the headless backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialogs/Dialogs.h"
#include "platform/windows/Controls.h"
#include "platform/windows/Windows.h"

namespace win = lumora::platform::windows;
namespace dialogs = lumora::platform::dialogs;

namespace {

// Compares exactly, without a tolerance, so callers pass values a double holds exactly, such as
// 412.5 and 230.75. The label is needed because a failure reports a line in this helper, not the
// caller's.
void expectRect(const win::Rect& got, const win::Rect& want, const char* what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
  EXPECT_EQ(got.width, want.width) << what;
  EXPECT_EQ(got.height, want.height) << what;
}

}  // namespace

TEST(WindowGeometry, FramesCountFromTheScreensBottomLeft) {
  dialogs::headless::reset();
  dialogs::headless::setVisibleFrame({0, 25, 1440, 875});
  // The origin is the bottom left corner, so a title bar adds 28 to the height and leaves x and y
  // alone: 600 becomes 628. A borderless frame equals its content, and a negative x is kept as it
  // is.
  struct Case {
    bool borderless;
    win::Rect content;
    win::Rect frame;
  } cases[] = {
      {false, {100, 200, 800, 600}, {100, 200, 800, 628}},
      {true, {100, 200, 800, 600}, {100, 200, 800, 600}},
      {true, {-32, 57, 500, 300}, {-32, 57, 500, 300}},
  };
  for (const Case& c : cases) {
    // The frame of this content is 300 + 28 = 328 high. Centred, x is (1440 - 400) / 2 = 520 and y
    // is 25 + (875 - 328) / 2 = 298.5, which is expected as the whole number 298.
    win::Window window("W", 400, 300);
    // A new window stands centred on the visible frame.
    expectRect(window.frame(), {520, 298, 400, 328}, "new");
    window.setBorderless(c.borderless);
    EXPECT_EQ(window.borderless(), c.borderless);
    window.setContentRect(c.content);
    expectRect(window.contentRect(), c.content, "content");
    expectRect(window.frame(), c.frame, "frame");
    EXPECT_EQ(window.frameHeight(), c.frame.height);
    window.setFrame(c.frame);  // the way back gives the same content
    expectRect(window.contentRect(), c.content, "content from frame");
  }
  // A new size keeps the top edge, as dragging a bottom corner would.
  win::Window window("W", 400, 300);
  // The top edge is at 100 + 300 = 400, so a height of 200 must move y up to 200, while x stays at
  // 10.
  window.setContentRect({10, 100, 400, 300});
  window.setContentSize(500, 200);
  expectRect(window.contentRect(), {10, 200, 500, 200}, "resized");
}

TEST(WindowGeometry, ASizeThatKeepsTheCentreKeepsItGrowingAndShrinking) {
  win::Window window("W", 439, 123);
  window.setContentRect({400, 300, 440, 124});
  // The centre is 400 + 440 / 2 = 620 across and 300 + 124 / 2 = 362 up. The sizes run on one
  // window, so an error would add up from step to step. Width 439 needs x = 620 - 219.5 = 400.5,
  // so rounding the origin would shift the centre.
  for (const win::Size size : {win::Size{550, 160}, win::Size{550, 216}, win::Size{439, 123}, win::Size{440, 124}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    window.setContentSizeKeepingCentre(size.width, size.height);
    const win::Rect now = window.contentRect();
    EXPECT_EQ(now.width, size.width);
    EXPECT_EQ(now.height, size.height);
    EXPECT_DOUBLE_EQ(now.x + now.width / 2, 620);
    EXPECT_DOUBLE_EQ(now.y + now.height / 2, 362);
  }
}

TEST(WindowGeometry, ZoomFillsTheVisibleFrameAndComesBack) {
  dialogs::headless::reset();
  dialogs::headless::setVisibleFrame({0, 25, 1440, 875});
  win::Window window("W", 880, 620);
  window.setBorderless(true);
  // The fractional origin shows that zooming back restores the stored frame without rounding it.
  window.setContentRect({412.5, 230.75, 880, 620});
  int resized = 0;
  window.setDidResize([&] { ++resized; });
  window.zoom();
  EXPECT_TRUE(window.zoomed());
  expectRect(window.frame(), {0, 25, 1440, 875}, "zoomed");
  window.zoom();
  EXPECT_FALSE(window.zoomed());
  expectRect(window.frame(), {412.5, 230.75, 880, 620}, "unzoomed");
  // Zooming in and zooming back each report one resize. The hook was set after setContentRect, so
  // that change is not counted.
  EXPECT_EQ(resized, 2);

  // A window with a title bar fits it in the visible frame as well.
  win::Window titled("T", 100, 100);
  titled.zoom();
  expectRect(titled.frame(), {0, 25, 1440, 875}, "titled frame");
  // The frame as a whole fills the visible area, so the content gives up the height of the bar.
  EXPECT_EQ(titled.contentRect().height, 875 - win::kTitleBarHeight);
}

TEST(WindowGeometry, TheTitleBarButtonsActWhereverTheCallerPlacesThem) {
  dialogs::headless::reset();
  win::Window window("W", 880, 620);
  int asked = 0;
  // Refusing keeps the window open, so the later steps can go on using it after the close button
  // is clicked.
  window.setShouldClose([&] {
    ++asked;
    return false;
  });
  // Subviews count y from the bottom too: 620 - 28 = 592 puts the buttons near the top edge.
  const double y = window.contentView().frame().height - 28;
  // The cast needs the enumerators to cover 0 to 2. The index also sets the place: the miniaturize
  // button, with index 1, lands at 15 + 20 = 35.
  for (int i = 0; i < 3; ++i) {
    win::Button& button = window.standardButton(static_cast<win::WindowButton>(i));
    EXPECT_EQ(&button, &window.standardButton(static_cast<win::WindowButton>(i)));  // one of each
    window.contentView().addSubview(&button);
    button.setFrame({15.0 + 20 * i, y, button.frame().width, button.frame().height});
  }
  ASSERT_EQ(window.contentView().subviews().size(), 3u);
  win::Button& close = window.standardButton(win::WindowButton::kClose);
  win::Button& mini = window.standardButton(win::WindowButton::kMiniaturize);
  win::Button& zoom = window.standardButton(win::WindowButton::kZoom);
  EXPECT_EQ(mini.frame().x, 35);
  EXPECT_EQ(zoom.frame().y, 592);
  EXPECT_EQ(zoom.frame().width, win::kWindowButtonWidth);

  window.show();
  // The click counts as performed because the button's action ran, even though the delegate then
  // refused to close.
  EXPECT_TRUE(close.performClick());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(window.visible());  // the delegate kept it open
  EXPECT_TRUE(zoom.performClick());
  EXPECT_TRUE(window.zoomed());

  window.setMiniaturizeButtonEnabled(false);
  window.setCloseButtonEnabled(false);
  window.setZoomButtonHidden(true);
  EXPECT_FALSE(mini.performClick());
  EXPECT_FALSE(close.performClick());
  EXPECT_FALSE(zoom.performClick());
  EXPECT_FALSE(window.miniaturized());
  // Still one, so the disabled close button did not get as far as asking the delegate.
  EXPECT_EQ(asked, 1);
  window.setMiniaturizeButtonEnabled(true);
  EXPECT_TRUE(mini.performClick());
  EXPECT_TRUE(window.miniaturized());
  // Making a window key also brings it back from the miniaturized state.
  window.makeKey();
  EXPECT_FALSE(window.miniaturized());
}

TEST(WindowGeometry, UserResizesPassTheHooksAndTheShapeIsRecorded) {
  dialogs::headless::reset();
  win::Window window("W", 600, 370);
  std::vector<win::Size> proposed;
  int resized = 0;
  // Keeps 16:9 under a 32-point bar, as a player would.
  window.setWillResize([&](win::Size size) {
    proposed.push_back(size);
    // The fraction is dropped first, and the multiplication comes before the integer division: 640
    // * 9 / 16 is 360, plus 32 gives 392.
    const int width = static_cast<int>(size.width);
    return win::Size{static_cast<double>(width), static_cast<double>(width * 9 / 16 + 32)};
  });
  window.setDidResize([&] { ++resized; });
  // The proposed height of 370 is replaced by the hook's 392, so the returned size is the one
  // applied.
  window.resizeByUser({640, 370});
  EXPECT_EQ(window.contentRect().width, 640);
  EXPECT_EQ(window.contentRect().height, 392);
  window.resizeByUser({640.7, 392});  // the same whole size: nothing changes
  // The hook saw both proposals, but the second came back as 640 by 392 again, so no resize was
  // reported.
  EXPECT_EQ(proposed.size(), 2u);
  EXPECT_EQ(resized, 1);
  window.setContentSize(640, 392);  // no change, no report
  EXPECT_EQ(resized, 1);

  window.setMinSize({304, 203});
  window.setAspectRatio({640, 392});
  EXPECT_EQ(window.minSize(), (win::Size{304, 203}));
  EXPECT_EQ(window.aspectRatio(), (win::Size{640, 392}));
  EXPECT_FALSE(window.transparent());
  window.setTransparent(true);
  EXPECT_TRUE(window.transparent());
  EXPECT_EQ(window.moveDrags(), 0);
  window.beginMoveDrag();
  window.beginMoveDrag();
  EXPECT_EQ(window.moveDrags(), 2);

  // The threshold is the floating level itself: one below it is not kept above, while that level
  // and the maximum are.
  struct Level {
    int level;
    bool above;
  } levels[] = {{0, false}, {win::kFloatingWindowLevel - 1, false}, {win::kFloatingWindowLevel, true},
                {win::kMaximumWindowLevel, true}};
  for (const Level& l : levels) {
    window.setLevel(l.level);
    EXPECT_EQ(window.keptAbove(), l.above) << l.level;
  }
}

TEST(WindowGeometry, TheApplicationHidesFromTheTaskbarAndComesToTheFront) {
  auto& app = win::Application::shared();
  // The application object is shared by the process, so policy, hidden state and activation count
  // are cleared before the test and again at its end.
  app.reset();
  win::Window window("W", 100, 100);
  EXPECT_TRUE(window.showsInTaskbar());
  app.setActivationPolicy(win::Application::ActivationPolicy::kAccessory);
  EXPECT_FALSE(window.showsInTaskbar());  // windows made before follow too
  app.setActivationPolicy(win::Application::ActivationPolicy::kRegular);
  EXPECT_TRUE(window.showsInTaskbar());

  window.makeKey();
  app.hide();
  EXPECT_TRUE(app.hidden());
  // Activating undoes the hiding and counts once, and the window that was key before is key
  // afterwards.
  app.activate();
  EXPECT_FALSE(app.hidden());
  EXPECT_EQ(app.activations(), 1);
  EXPECT_TRUE(window.isKey());
  app.reset();
  EXPECT_EQ(app.activations(), 0);
}
