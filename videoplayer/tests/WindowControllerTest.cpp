// The player's window on the headless backend: where it stands on the main
// screen's visible frame, its limits and style as the window layer records
// them, the aspect rule on resizes, showing and dragging.

#include <gtest/gtest.h>

#include "platform/dialogs/Dialogs.h"
#include "platform/runloop/RunLoop.h"
#include "platform/windows/Controls.h"
#include "platform/windows/Windows.h"
#include "videoplayer/WindowController.h"

namespace dialogs = lumora::platform::dialogs;
namespace windows = lumora::platform::windows;

namespace {

// Creates the player's WindowController on the headless window and dialog layers and compares what
// those layers recorded with fixed expectations. The visible frame and the activation policy are
// shared by the whole process, so the PlayerWindow fixture resets them before each test. A test
// that needs a certain screen sets its frame before createWindow, which places the window from it.
// The aspect rule is checked twice, as a plain function and through a simulated user resize.
struct RectCase {
  const char* name;
  dialogs::ScreenRect visible;
  windows::Rect content;
};

class PlayerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    dialogs::headless::reset();
    // Clears an activation policy left by an earlier test, so that the accessory policy expected
    // below must come from createWindow.
    windows::Application::shared().reset();
  }
  void TearDown() override { dialogs::headless::reset(); }
};

}  // namespace

TEST_F(PlayerWindow, ContentRectangleFromTheVisibleFrame) {
  // The content is 600 by 370, cut down to the frame if that is smaller, and stands 32 in from the
  // right and top. On the first screen x is 1440 - 600 - 32 = 808 and y is 25 + 32 = 57. On the
  // small one x is 500 - 500 - 32 = -32, so the window hangs over the left edge. In the last,
  // 1000.9 - 632 = 368.9 becomes 368.
  const RectCase cases[] = {
      {"StockScreenUnderAMenuBar", {0, 25, 1440, 875}, {808, 57, 600, 370}},
      {"SmallScreen", {0, 40, 500, 300}, {-32, 72, 500, 300}},
      // The visible frame's own x is not added; fractions are truncated.
      {"ShiftedFractionalFrame", {100, 10.7, 1000.9, 369.5}, {368, 42, 600, 369}},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs::headless::setVisibleFrame(c.visible);
    WindowController controller;
    controller.createWindow();
    ASSERT_NE(controller.window(), nullptr);
    const windows::Rect r = controller.window()->contentRect();
    EXPECT_EQ(r.x, c.content.x);
    EXPECT_EQ(r.y, c.content.y);
    EXPECT_EQ(r.width, c.content.width);
    EXPECT_EQ(r.height, c.content.height);
    EXPECT_EQ(controller.contentView(), &controller.window()->contentView());
  }
}

TEST_F(PlayerWindow, StyleAndLimitsAsTheBackendRecordsThem) {
  WindowController controller;
  // Before createWindow there is no window, and the content view is null.
  EXPECT_EQ(controller.contentView(), nullptr);
  controller.createWindow();
  windows::Window& window = *controller.window();
  EXPECT_EQ(window.minSize(), (windows::Size{304, 203}));
  EXPECT_TRUE(window.keptAbove());
  EXPECT_EQ(window.level(), windows::kMaximumWindowLevel);
  EXPECT_TRUE(window.borderless());
  EXPECT_EQ(window.titleBarHeight(), 0);
  EXPECT_TRUE(window.transparent());
  EXPECT_TRUE(window.movableByBackground());
  EXPECT_TRUE(window.hasShadow());
  // Asking for full screen must have no effect on this window.
  window.toggleFullScreen();
  EXPECT_FALSE(window.fullScreen());
  EXPECT_FALSE(window.showsInTaskbar());
  EXPECT_EQ(windows::Application::shared().activationPolicy(),
            windows::Application::ActivationPolicy::kAccessory);
  // Creating the window does not show it; showWindow does.
  EXPECT_FALSE(window.visible());

  controller.showWindow();
  EXPECT_TRUE(window.visible());
  EXPECT_TRUE(window.isKey());
  EXPECT_EQ(window.firstResponder(), &window.contentView());
  // After showing, the three standard buttons belong to no view.
  for (auto which : {windows::WindowButton::kClose, windows::WindowButton::kMiniaturize, windows::WindowButton::kZoom})
    EXPECT_EQ(window.standardButton(which).parent(), nullptr);

  controller.handleDragStart();
  EXPECT_EQ(window.moveDrags(), 1);
}

TEST_F(PlayerWindow, AspectRuleOnResizes) {
  struct Case {
    const char* name;
    windows::Size proposed;
    double frameHeight;
    windows::Size ratio;
  };
  // A changed height decides the width; otherwise the width decides the height. The rule is 16 to
  // 9 plus a constant 32 in height: 640 * 9 / 16 + 32 = 392, and (400 - 32) * 16 / 9 = 654 after
  // truncation. In the second row 370.6 and 370.2 both count as 370, so the width leads.
  const Case cases[] = {
      {"RightEdgeTo640", {640, 370}, 370, {640, 392}},
      {"WidthOnlyFractional", {500.8, 370.6}, 370.2, {500, 313}},
      {"HeightChange", {600, 400}, 370, {654, 400}},
      {"HeightToTheMinimum", {304, 203}, 370, {304, 203}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WindowController::aspectFor(c.proposed, c.frameHeight), c.ratio);
  }

  // Through the window's delegate: the user drags the right edge.
  dialogs::headless::setVisibleFrame({0, 25, 1440, 875});
  WindowController controller;
  controller.createWindow();
  // The height stays at the window's own 370, so the width leads and the ratio is that of the
  // table's first row.
  controller.window()->resizeByUser({640, 370});
  EXPECT_EQ(controller.window()->aspectRatio(), (windows::Size{640, 392}));
}
