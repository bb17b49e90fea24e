// The player over GTK under an X server of the test's own: the project's
// page in a borderless window kept above another window, shown when the
// page reports it is ready, and drawn; the picture is kept in test-artefacts/.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/windows/Windows.h"
#include "testing/XServer.h"
#include "videoplayer/ApplicationContext.h"
#include "videoplayer/ViewMediator.h"
#include "videoplayer/WindowController.h"
#include "videoplayer/applet/AppletMessageManager.h"

using videoplayer::ApplicationContext;

namespace lp = lumora::platform;
namespace win = lumora::platform::windows;

AppletMessageManager* GetMessageManager() { return nullptr; }

namespace {

bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    lp::RunLoop::main().runOnce(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

TEST(PlayerGtk, PageAboveAnotherWindowShownOnDomReady) {
  lumora::testing::XServer xserver;
  if (!xserver.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver.error();
  lp::RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main thread
  if (!win::useGtk()) GTEST_SKIP() << "GTK cannot open display " << xserver.display();

  win::Window other("Another window", 900, 600);
  other.show();

  ApplicationContext* context = ApplicationContext::GetInstance();
  context->appletDIR = VIDEOPLAYER_APPLET_DIR;  // holds resources/index.html
  context->videoData = "<video><title>Intro</title><link>https://example.test/</link></video>";
  WindowController* controller = context->windowController();
  controller->startWorkflow();
  ASSERT_NE(controller->window(), nullptr);
  win::Window& player = *controller->window();
  GtkWindow* native = GTK_WINDOW(player.nativeWindow());
  ASSERT_NE(native, nullptr);
  EXPECT_TRUE(player.borderless());
  EXPECT_TRUE(player.keptAbove());
  EXPECT_TRUE(player.transparent());

  // The page's "DOMReady" shows the window; "VideoData" fills the page.
  ASSERT_TRUE(pumpUntil([&] { return player.visible(); }));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(native)));
  // Nothing of the window manager's around it: GTK draws what frame it has.
  GdkWMDecoration decorations{};
  EXPECT_TRUE(gdk_window_get_decorations(gtk_widget_get_window(GTK_WIDGET(native)), &decorations));
  EXPECT_EQ(decorations, 0);
  ASSERT_TRUE(pumpUntil([&] {
    return context->viewMediator()->view().executeScript("document.getElementById('title').textContent", 0) ==
           "Intro";
  }));
  std::string png;
  ASSERT_TRUE(pumpUntil([&] {
    png = context->viewMediator()->view().snapshotPng();
    return png.compare(0, 4, "\x89PNG") == 0;
  }));
  std::ofstream(std::string(LUMORA_TEST_ARTEFACTS) + "/videoplayer-player.png", std::ios::binary) << png;

  ApplicationContext::DestroyInstance();
}

// A process that takes GTK from LUMORA_UI when the player makes its window:
// the window lies inside the screen the X server has (1280 x 800), at the
// player's place near its right edge, not at that of a wider screen.
TEST(PlayerGtk, OpensInsideTheVisibleScreen) {
  // The backend is chosen once per process; CTest runs each test alone.
  if (gdk_display_get_default()) GTEST_SKIP() << "GTK already runs in this process on another display";
  lumora::testing::XServer xserver;
  if (!xserver.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver.error();
  lp::RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main thread
  setenv("LUMORA_UI", "gtk", 1);
  ApplicationContext* context = ApplicationContext::GetInstance();
  context->appletDIR = VIDEOPLAYER_APPLET_DIR;
  context->videoData = "<video><title>Intro</title></video>";
  WindowController* controller = context->windowController();
  controller->startWorkflow();
  unsetenv("LUMORA_UI");
  if (win::backend() != win::Backend::kGtk) GTEST_SKIP() << "GTK cannot open display " << xserver.display();
  ASSERT_NE(controller->window(), nullptr);
  GtkWindow* native = GTK_WINDOW(controller->window()->nativeWindow());
  ASSERT_TRUE(pumpUntil([&] { return controller->window()->visible(); }));
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  ASSERT_EQ(screen.width, 1280);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(native, &x, &y);
  gtk_window_get_size(native, &width, &height);
  EXPECT_EQ(x, 1280 - 600 - 32);
  EXPECT_EQ(width, 600);
  EXPECT_GE(x, 0);
  EXPECT_LE(x + width, screen.width);
  EXPECT_LE(y + height, screen.height);
  // The window layer keeps the content's place, whatever margins GTK draws around it.
  EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(native)); }));
  for (int round = 0; round < 10; ++round) {
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration();
  }
  EXPECT_EQ(controller->window()->contentRect().x, 1280 - 600 - 32);
  EXPECT_EQ(controller->window()->contentRect().width, 600);
  EXPECT_EQ(controller->window()->contentRect().height, 370);
  ApplicationContext::DestroyInstance();
}

namespace {

// The margins GTK tells the window manager lie around the window's content.
std::vector<long> frameExtents(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> extents;
  if (XGetWindowProperty(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk),
                         gdk_x11_get_xatom_by_name("_GTK_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      format == 32 && data)
    extents.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return extents;
}

}  // namespace

// Where a compositing manager runs, GTK draws the player's shadow in margins
// around its content and tells the manager where the content lies; the
// player stays at its place.
TEST(PlayerGtk, CarriesAShadowWhereACompositorRuns) {
  lumora::testing::XServer xserver;
  if (!xserver.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver.error();
  ASSERT_TRUE(xserver.startWindowManager(lumora::testing::XServer::WindowManager::kCompositing))
      << xserver.error();
  lp::RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main thread
  if (!win::useGtk()) GTEST_SKIP() << "GTK cannot open display " << xserver.display();
  GdkScreen* screen = gdk_screen_get_default();
  ASSERT_TRUE(pumpUntil([&] {
    return gdk_screen_is_composited(screen) &&
           gdk_x11_screen_supports_net_wm_hint(GDK_X11_SCREEN(screen),
                                               gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS"));
  })) << "the compositing window manager never came up";

  ApplicationContext* context = ApplicationContext::GetInstance();
  context->appletDIR = VIDEOPLAYER_APPLET_DIR;
  context->videoData = "<video><title>Intro</title></video>";
  WindowController* controller = context->windowController();
  controller->startWorkflow();
  ASSERT_NE(controller->window(), nullptr);
  win::Window& player = *controller->window();
  EXPECT_TRUE(player.hasShadow());
  GtkWidget* native = GTK_WIDGET(player.nativeWindow());
  ASSERT_TRUE(pumpUntil([&] { return player.visible() && gtk_widget_get_mapped(native); }));
  EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(native), "csd"));
  std::vector<long> extents;
  ASSERT_TRUE(pumpUntil([&] { return (extents = frameExtents(native)).size() == 4; }));
  for (long margin : extents) EXPECT_GT(margin, 0);  // left, right, top, bottom
  // The content at the player's place, the shadow's margins outside it.
  // The window manager places the window a moment after it is mapped.
  int originX = 0, originY = 0;
  EXPECT_TRUE(pumpUntil([&] {
    gdk_window_get_origin(gtk_widget_get_window(native), &originX, &originY);
    return originX + extents[0] == 1280 - 600 - 32;
  })) << originX << " + " << extents[0];
  EXPECT_EQ(gdk_window_get_width(gtk_widget_get_window(native)), 600 + extents[0] + extents[1]);
  EXPECT_TRUE(pumpUntil([&] { return player.contentRect().x == 1280 - 600 - 32; })) << player.contentRect().x;
  EXPECT_EQ(player.contentRect().width, 600);
  ApplicationContext::DestroyInstance();
}
