// The window additions over GTK, under an X server of the test's own: the
// recorded state and what GDK reports agree, in bottom-left screen
// coordinates converted from GDK's top-left ones.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>

#include "platform/dialogs/Dialogs.h"
#include "platform/display/Display.h"
#include "platform/runloop/RunLoop.h"
#include "platform/windows/Controls.h"
#include "platform/windows/Windows.h"
#include "testing/XServer.h"
#include "testing/x11/FakeUser.h"

namespace lp = lumora::platform;
namespace win = lumora::platform::windows;

namespace {

// Pumps the main loop until `done` holds or a generous deadline passes.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    lp::RunLoop::main().runOnce(std::chrono::milliseconds(20));
  }
  return true;
}

// Where GDK has the window's client area, top-left based.
GdkRectangle gdkArea(win::Window& window) {
  GdkRectangle area{};
  GtkWidget* native = GTK_WIDGET(window.nativeWindow());
  if (GdkWindow* gdk = gtk_widget_get_window(native)) {
    gdk_window_get_origin(gdk, &area.x, &area.y);
    area.width = gdk_window_get_width(gdk);
    area.height = gdk_window_get_height(gdk);
  }
  return area;
}

class GtkWindowGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xserver.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver.error();
    lp::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    if (!win::useGtk()) GTEST_SKIP() << "GTK cannot open display " << xserver.display();
  }
  lumora::testing::XServer xserver;
};

}  // namespace

// WebKit is not linked into the window layer: it is opened when GTK comes up,
// and the web views' user agent still comes from it.
TEST_F(GtkWindowGeometry, TheWebViewUserAgentComesFromWebKitOpenedWithGtk) {
  const std::string agent = lp::display::defaultWebViewUserAgent();
  EXPECT_NE(agent, lp::display::kDefaultWebViewUserAgent);
  EXPECT_NE(agent.find("AppleWebKit/"), std::string::npos) << agent;
}

TEST_F(GtkWindowGeometry, FramesMovesZoomAndResizesFollowGdk) {
  const lp::dialogs::Screen screen = lp::dialogs::mainScreen();
  ASSERT_GT(screen.visibleFrame.width, 0);
  win::Window window("Geometry", 400, 300);
  window.setBorderless(true);
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(window.nativeWindow())));
  window.setMinSize({304, 203});
  window.setTransparent(true);
  window.setLevel(win::kMaximumWindowLevel);
  EXPECT_TRUE(window.keptAbove());
  int resized = 0;
  window.setDidResize([&] { ++resized; });
  window.setContentRect({100, 200, 400, 300});
  window.show();

  // Bottom-left y 200 of a 300-high window is GDK's top screen.height - 500.
  const int top = static_cast<int>(screen.height) - 500;
  ASSERT_TRUE(pumpUntil([&] {
    const GdkRectangle a = gdkArea(window);
    return a.x == 100 && a.y == top && a.width == 400 && a.height == 300;
  })) << gdkArea(window).x << "," << gdkArea(window).y;
  EXPECT_EQ(window.contentRect().y, 200);

  window.zoom();
  const auto visible = screen.visibleFrame;
  ASSERT_TRUE(pumpUntil([&] {
    const GdkRectangle a = gdkArea(window);
    return a.width == static_cast<int>(visible.width) && a.height == static_cast<int>(visible.height);
  }));
  EXPECT_TRUE(window.zoomed());
  EXPECT_EQ(window.frame().width, visible.width);
  EXPECT_GE(resized, 1);

  // A resize from outside the program passes the will-resize hook.
  window.zoom();
  ASSERT_TRUE(pumpUntil([&] {
    const GdkRectangle a = gdkArea(window);
    return a.x == 100 && a.y == top && a.width == 400 && a.height == 300;
  })) << gdkArea(window).width << "x" << gdkArea(window).height;
  EXPECT_FALSE(window.zoomed());
  std::vector<win::Size> proposed;
  window.setWillResize([&](win::Size size) {
    proposed.push_back(size);
    return win::Size{size.width, 250};
  });
  gtk_window_resize(GTK_WINDOW(window.nativeWindow()), 500, 320);
  ASSERT_TRUE(pumpUntil([&] { return gdkArea(window).width == 500 && gdkArea(window).height == 250; }))
      << gdkArea(window).width << "x" << gdkArea(window).height << " asked " << proposed.size() << " " << (proposed.empty() ? 0 : proposed.back().width);
  ASSERT_FALSE(proposed.empty());
  EXPECT_EQ(proposed.front(), (win::Size{500, 320}));
  EXPECT_EQ(window.contentRect().height, 250);

  // A move the program starts does not wait for a press the page took.
  window.beginMoveDrag();
  EXPECT_EQ(window.moveDrags(), 1);
}

// A borderless window with a shadow is decorated by GTK itself: the window
// manager is told to draw nothing, and the frames the window layer keeps are
// the content's, not the larger X window's that holds GTK's margins.
TEST_F(GtkWindowGeometry, AShadowedBorderlessWindowKeepsItsContentFrames) {
  const lp::dialogs::Screen screen = lp::dialogs::mainScreen();
  win::Window window("Shadowed", 400, 300);
  window.setBorderless(true);
  window.setTransparent(true);
  window.setHasShadow(true);
  GtkWindow* native = GTK_WINDOW(window.nativeWindow());
  // No compositor here: GTK's solid frame stands in for the shadow.
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(native));
  EXPECT_TRUE(gtk_style_context_has_class(style, "solid-csd") || gtk_style_context_has_class(style, "csd"));
  window.setContentRect({100, 200, 400, 300});
  window.show();
  GtkWidget* content = GTK_WIDGET(window.contentView().nativeWidget());
  const int top = static_cast<int>(screen.height) - 500;
  auto contentAt = [&](int x, int y, int width, int height) {
    GdkWindow* gdk = gtk_widget_get_window(content);
    if (!gdk || !gtk_widget_get_mapped(content)) return false;
    int ox = 0, oy = 0, dx = 0, dy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    gtk_widget_translate_coordinates(content, GTK_WIDGET(native), 0, 0, &dx, &dy);
    GtkAllocation a;
    gtk_widget_get_allocation(content, &a);
    return ox + dx == x && oy + dy == y && a.width == width && a.height == height;
  };
  ASSERT_TRUE(pumpUntil([&] { return contentAt(100, top, 400, 300); }))
      << gdkArea(window).x << "," << gdkArea(window).y << " " << gdkArea(window).width << "x"
      << gdkArea(window).height;
  GdkWMDecoration decorations{};
  EXPECT_TRUE(gdk_window_get_decorations(gtk_widget_get_window(GTK_WIDGET(native)), &decorations));
  EXPECT_EQ(decorations, 0);
  // GTK's margins lie around the content.
  EXPECT_GT(gdkArea(window).width, 400);
  EXPECT_LT(gdkArea(window).x, 100);
  // The configures that told of the larger X window left the content as it is.
  for (int round = 0; round < 10; ++round) {
    gdk_display_sync(gtk_widget_get_display(content));
    while (gtk_events_pending()) gtk_main_iteration();
  }
  const win::Rect kept = window.contentRect();
  EXPECT_EQ(kept.x, 100);
  EXPECT_EQ(kept.y, 200);
  EXPECT_EQ(kept.width, 400);
  EXPECT_EQ(kept.height, 300);

  // A resize from outside the program proposes the content's size.
  std::vector<win::Size> proposed;
  window.setWillResize([&](win::Size size) {
    proposed.push_back(size);
    return size;
  });
  gtk_window_resize(native, 500, 320);
  ASSERT_TRUE(pumpUntil([&] { return window.contentRect().width == 500 && window.contentRect().height == 320; }))
      << window.contentRect().width << "x" << window.contentRect().height;
  ASSERT_FALSE(proposed.empty());
  EXPECT_EQ(proposed.back(), (win::Size{500, 320}));
  EXPECT_EQ(window.contentRect().x, 100);

  // Without the shadow it is a plain borderless window again, still shown.
  window.setHasShadow(false);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(native)));
  EXPECT_FALSE(gtk_window_get_decorated(native));
  EXPECT_EQ(gtk_window_get_titlebar(native), nullptr);
}

TEST_F(GtkWindowGeometry, ButtonsSitInTheContentAndTheTaskbarFollowsThePolicy) {
  win::Window window("Buttons", 600, 400);
  win::Button& close = window.standardButton(win::WindowButton::kClose);
  window.contentView().addSubview(&close);
  close.setFrame({15, 372, win::kWindowButtonWidth, win::kWindowButtonHeight});
  int asked = 0;
  window.setShouldClose([&] {
    ++asked;
    return false;
  });
  window.show();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(close.nativeWidget())); }));
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(close.nativeWidget())),
            GTK_WIDGET(window.contentView().nativeWidget()));
  gtk_button_clicked(GTK_BUTTON(close.nativeWidget()));
  EXPECT_EQ(asked, 1);

  auto& app = win::Application::shared();
  app.setActivationPolicy(win::Application::ActivationPolicy::kAccessory);
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window.nativeWindow())));
  app.setActivationPolicy(win::Application::ActivationPolicy::kRegular);
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window.nativeWindow())));
  app.hide();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window.nativeWindow())));
  app.activate();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.nativeWindow())));
  app.reset();
}

TEST_F(GtkWindowGeometry, TheMenuBarDoesNotGrowTheContent) {
  auto& app = win::Application::shared();
  app.setActivationPolicy(win::Application::ActivationPolicy::kRegular);
  win::MenuItem quit;
  quit.title = "Quit";
  win::MenuItem top;
  top.title = "Program";
  top.submenu = {quit};
  app.setMainMenu({top});
  win::Window window("Menu", 880, 600);
  window.setBorderless(true);
  window.show();
  GtkWidget* content = GTK_WIDGET(window.contentView().nativeWidget());
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(content) && gdkArea(window).height > 600; }))
      << "no menu bar above the content";
  // Each configure answered with a resize is one more round trip to the server.
  for (int round = 0; round < 20; ++round) {
    gdk_display_sync(gtk_widget_get_display(content));
    while (gtk_events_pending()) gtk_main_iteration();
  }
  EXPECT_EQ(window.contentRect().height, 600);
  EXPECT_EQ(gtk_widget_get_allocated_height(content), 600);
  EXPECT_LT(gdkArea(window).height, 700);
  app.setMainMenu({});
  app.reset();
}

// An installer that leaves the Dock at its end keeps its window as it was:
// the menu bar above the content stays, no strip is left below it.
TEST_F(GtkWindowGeometry, LeavingTheTaskbarKeepsTheWindowsMenuBar) {
  auto& app = win::Application::shared();
  app.setActivationPolicy(win::Application::ActivationPolicy::kRegular);
  win::MenuItem quit;
  quit.title = "Quit";
  win::MenuItem top;
  top.title = "Program";
  top.submenu = {quit};
  app.setMainMenu({top});
  win::Window window("Menu", 880, 600);
  window.setBorderless(true);
  window.show();
  GtkWidget* content = GTK_WIDGET(window.contentView().nativeWidget());
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(content) && gdkArea(window).height > 600; }))
      << "no menu bar above the content";
  const int height = gdkArea(window).height;
  app.setActivationPolicy(win::Application::ActivationPolicy::kAccessory);
  for (int round = 0; round < 20; ++round) {
    gdk_display_sync(gtk_widget_get_display(content));
    while (gtk_events_pending()) gtk_main_iteration();
  }
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window.nativeWindow())));
  EXPECT_TRUE(gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(window.nativeWindow())));
  EXPECT_EQ(gdkArea(window).height, height);
  EXPECT_EQ(gtk_widget_get_allocated_height(content), 600);
  app.setMainMenu({});
  app.reset();
}

namespace {

// The window manager has taken the window in: it lies in the manager's frame.
bool framed(win::Window& window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.nativeWindow()));
  if (!gdk) return false;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &root, &parent, &children, &count)) return false;
  if (children) XFree(children);
  return parent != root;
}

bool gdkFullScreen(win::Window& window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.nativeWindow()));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// The test's X server with a window manager, which grants full screen to a
// window that asks and moves windows when asked to.
class GtkManagedWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xserver.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver.error();
    lp::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    if (!win::useGtk()) GTEST_SKIP() << "GTK cannot open display " << xserver.display();
    ASSERT_TRUE(xserver.startWindowManager()) << xserver.error();
    GdkScreen* screen = gdk_screen_get_default();
    ASSERT_TRUE(pumpUntil([&] {
      return gdk_x11_screen_supports_net_wm_hint(GDK_X11_SCREEN(screen),
                                                 gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
    })) << "the window manager never came up";
    // A window mapped while the manager still starts may be passed over:
    // mapped again until the manager takes one in, it is ready for the rest.
    win::Window probe("Probe", 100, 100);
    int pumps = 0;
    ASSERT_TRUE(pumpUntil([&] {
      if (pumps++ % 25 == 0) {
        probe.hide();
        probe.show();
      }
      return framed(probe);
    })) << "the window manager never took a window in";
  }
  lumora::testing::XServer xserver;
};

}  // namespace

TEST_F(GtkManagedWindows, AWindowThatRefusesFullScreenLeavesItAtOnce) {
  win::Window allowed("Allowed", 300, 200);
  win::Window refused("Refused", 300, 200);
  refused.setFullScreenAllowed(false);
  allowed.show();
  refused.show();
  ASSERT_TRUE(pumpUntil([&] { return framed(allowed) && framed(refused); })) << "the windows were never managed";
  // Asked from outside the program, as the window manager's own key would.
  gtk_window_fullscreen(GTK_WINDOW(refused.nativeWindow()));
  gtk_window_fullscreen(GTK_WINDOW(allowed.nativeWindow()));
  // The manager answers in order: once the second is full screen, the first
  // was too and has left it again.
  EXPECT_TRUE(pumpUntil([&] { return allowed.fullScreen() && !refused.fullScreen() && !gdkFullScreen(refused); }))
      << "allowed " << allowed.fullScreen() << ", refused " << refused.fullScreen();
  EXPECT_TRUE(gdkFullScreen(allowed));
  EXPECT_TRUE(pumpUntil([&] { return gdkArea(refused).width == 300 && gdkArea(refused).height == 200; }))
      << gdkArea(refused).width << "x" << gdkArea(refused).height << ", content "
      << refused.contentView().frame().width << "x" << refused.contentView().frame().height;
  // The program's own action leaves the one that may and never enters the other.
  refused.toggleFullScreen();
  allowed.toggleFullScreen();
  EXPECT_TRUE(pumpUntil([&] { return !allowed.fullScreen() && !gdkFullScreen(allowed); }));
  EXPECT_FALSE(refused.fullScreen());
  EXPECT_FALSE(gdkFullScreen(refused));
}

TEST_F(GtkManagedWindows, APressOnTheBackgroundMovesAMovableWindow) {
  win::Window window("Movable", 300, 200);
  window.setBorderless(true);
  window.setMovableByBackground(true);
  window.setContentRect({100, 300, 300, 200});
  window.show();
  ASSERT_TRUE(pumpUntil([&] { return framed(window) && gdkArea(window).width == 300; }));
  const GdkRectangle start = gdkArea(window);
  FakeUser user(xserver.display());
  ASSERT_TRUE(user.ready());
  // A press that comes before the window takes input (a loaded machine) is
  // lost: press again until one starts the drag.
  bool started = false;
  for (int attempt = 0; attempt < 10 && !started; ++attempt) {
    user.press(start.x + 50, start.y + 50);
    started = pumpUntil([&] { return window.moveDrags() >= 1; }, std::chrono::seconds(3));
    if (!started) user.release();
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(window.moveDrags(), 1);
  int step = 0;
  const bool moved = pumpUntil([&] {
    step = std::min(step + 10, 120);
    user.moveTo(start.x + 50 + step, start.y + 50 + step / 2);
    return gdkArea(window).x >= start.x + 100;
  });
  user.release();
  EXPECT_TRUE(moved) << gdkArea(window).x << "," << gdkArea(window).y << " from " << start.x << "," << start.y;
  EXPECT_GT(gdkArea(window).y, start.y);
  // The window layer follows the move: its frame, bottom-left based, went right and down.
  EXPECT_TRUE(pumpUntil([&] { return window.contentRect().x >= 200; })) << window.contentRect().x;
  EXPECT_LT(window.contentRect().y, 300);
}
