// The gallery's video player: the desktop app's host runs the real core
// module in this process, the core loads the player applet, and the
// container applet's "OpenPlayer" opens the player's window under GTK on an
// X server of the test's own. The gallery's person keeps the window's
// picture and text, then closes it with the player's own button.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/tests/AppletFixtures.h"
#include "moduleinterface/MessageObject.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "platform/runloop/RunLoop.h"
#include "platform/windows/Windows.h"
#include "standins/programs/desktopapp/DesktopAppHost.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/gallery/Gallery.h"
#include "testing/x11/FakeUser.h"

namespace fs = std::filesystem;
namespace lw = lumora::platform::windows;
using lumora::platform::RunLoop;
using lumora::standins::DesktopAppHost;
using lumora::standins::HostConfiguration;
using lumora::testing::Gallery;
using lumora::testing::GalleryScreen;

namespace {

constexpr const char* kPlayer = "videoplayer_BL";
constexpr const char* kVideo =
    "<video id=\"intro\"><title>Getting started with Lumora</title><link>https://example.test/more</link></video>";

class PlayerGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.running()) GTEST_SKIP() << x_.error();
    RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main one
    setenv("LUMORA_UI", "gtk", 1);
    if (lw::backend() != lw::Backend::kGtk) GTEST_SKIP() << "GTK cannot open display " << x_.display();
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    lumora::platform::setSystemRoot(box_.root());
    lumora::platform::Plist settings;
    settings.setInt("OperationQueueMaxThreads", 1);
    ASSERT_TRUE(settings.save(lumora::platform::sysPath("/private/var/db/lumora/CoreSettings.plist")));
    const std::string corePath = coretest::installPackageLibrary();
    const coretest::Inventory inventory =
        coretest::installPlayerInventory({PLAYER_MODULE, PLAYER_RESOURCES, PLAYER_QZD_APPLET, PLAYER_R7_APPLET});
    unsetenv("LUMORA_APPLET_SCENARIO");
    HostConfiguration config;
    config.initXml = coretest::registryInitXml(corePath, {inventory.path()}, "", "",
                                               "ApplicationID=\"lumora.player\" IsServiceInstance=\"0\"");
    config.corePath = CORE_MODULE;
    config.role = "player";
    host_ = std::make_unique<DesktopAppHost>(config);
    std::string error;
    ASSERT_TRUE(host_->load(error)) << error;
    ASSERT_EQ(host_->initialize(), 1);
    for (const char* id : {"QZDContainer_JS", "R7Container_BL", kPlayer}) {
      MessageObject m;
      m.targetType = "Core";
      m.message = "LoadApplet";
      m.xmlData = "<applet appletID=\"" + std::string(id) + "\"/>";
      m.sourceID = "QZDContainer_JS";
      m.sourceVersion = "1.0";
      m.sourceInstanceID = "P";
      ASSERT_EQ(host_->processMessage(m), "<instanceID>P</instanceID>") << id;
    }
  }
  void TearDown() override {
    unsetenv("LUMORA_WEBVIEW_TEST_SCRIPT");
    unsetenv("LUMORA_UI");
    if (host_) host_->finalize();
    host_.reset();
    if (x_.running()) Gallery::writeIndex();
  }

  // "OpenPlayer" from a thread other than the main one, as the desktop app's pages send it.
  void openPlayer(const std::string& video) {
    MessageObject m;
    m.targetType = "Applet";
    m.targetID = kPlayer;
    m.targetVersion = "1.0";
    m.targetInstanceID = "P";
    m.message = "OpenPlayer";
    m.xmlData = video;
    m.sourceID = "QZDContainer_JS";
    m.sourceVersion = "1.0";
    std::thread sender([&] { host_->processMessage(m); });
    sender.join();
  }
  // Whether the left part of the player's bar on the screen holds light
  // text: the video's title drawn, not only the bar.
  bool titleShown() const {
    const auto at = findWindow(x_.display(), "");
    const std::string path = box_.path("/tmp/player-screen.png");
    if (!at || !saveScreen(x_.display(), path)) return false;
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    bool light = false;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
      cairo_surface_flush(image);
      const unsigned char* data = cairo_image_surface_get_data(image);
      const int stride = cairo_image_surface_get_stride(image);
      const int right = std::min(at->x + 300, cairo_image_surface_get_width(image));
      const int bottom = std::min(at->y + 32, cairo_image_surface_get_height(image));
      for (int y = std::max(at->y + 6, 0); y < bottom && !light; ++y)
        for (int x = std::max(at->x + 8, 0); x < right && !light; ++x) {
          const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x);
          light = ((pixel >> 16) & 0xff) > 0xc0 && ((pixel >> 8) & 0xff) > 0xc0 && (pixel & 0xff) > 0xc0;
        }
    }
    cairo_surface_destroy(image);
    return light;
  }
  size_t hostGot(const std::string& name) const {
    const auto records = host_->records();
    return static_cast<size_t>(std::count_if(records.begin(), records.end(),
                                             [&](const auto& r) { return r.message.message == name; }));
  }

  lumora::testing::XServer x_;
  lumora::testing::Sandbox box_;
  std::unique_ptr<DesktopAppHost> host_;
};

// The window a container opens shows the video's title and its link, no
// placeholder, and its close button ends the player.
TEST_F(PlayerGallery, TheOpenedPlayerShowsItsVideoAndClosesWithItsButton) {
  bool closed = false;
  bool titleDrawn = false;
  // The player's borderless window is the one without a name.
  Gallery gallery(x_.display(), "videoplayer", "", [&](const GalleryScreen& s) -> Gallery::Step {
    if (!s.has("Getting started with Lumora") || closed) return {};
    closed = true;
    // The page's text settles before its window shows it: the picture waits
    // for the title to be drawn.
    titleDrawn = lumora::testing::waitUntil([&] { return titleShown(); }, std::chrono::seconds(30),
                                            std::chrono::milliseconds(100));
    return {"player", s.buttons.empty() ? "" : s.buttons.back()};
  });
  ASSERT_TRUE(gallery.start()) << gallery.error();
  setenv("LUMORA_WEBVIEW_TEST_SCRIPT", gallery.writeScript(box_.path("/tmp/gallery")).c_str(), 1);
  openPlayer(kVideo);
  // The player's page reports itself ready, which shows the window; the
  // person's press on the close button quits the player through the host.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return hostGot("Quit") > 0; }, std::chrono::seconds(90)))
      << "the player's window was never closed; screens seen: " << gallery.seen().size();
  const auto kept = gallery.kept();
  ASSERT_EQ(kept.size(), 1u);
  const Gallery::Kept& player = kept.front();
  SCOPED_TRACE(player.screen.text);
  EXPECT_TRUE(player.pictured);
  EXPECT_TRUE(titleDrawn) << "the window never showed the video's title";
  EXPECT_TRUE(player.screen.has("More")) << "the video's link";
  for (const char* leftover : {"{", "}", "undefined", "null", "VideoData", "#text"})
    EXPECT_EQ(player.screen.text.find(leftover), std::string::npos) << leftover;
  ASSERT_EQ(player.screen.buttons.size(), 1u);
}

}  // namespace
