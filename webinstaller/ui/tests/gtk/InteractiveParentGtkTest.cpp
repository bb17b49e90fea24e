// The interactive parent over GTK with the project's page, under an X
// server of the test's own: the page's events reach the mediator, its
// messages reach the page, the window is drawn, and its close button goes to
// the page's cancel flow. The snapshot is kept in test-artefacts/.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/windows/Windows.h"
#include "testing/XServer.h"
#include "webinstaller/ui/AppController.h"
#include "webinstaller/ui/ViewMediatorUI.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace lw = lumora::platform::windows;
using lumora::platform::RunLoop;

namespace webinstaller::testing {
namespace {

class RecordingUI : public ViewMediatorUI {
 public:
  RecordingUI() : ViewMediatorUI(0, nullptr) {}
  void handlePageEvent(const std::string& message, const std::string& data) override {
    events.push_back(message);
    ViewMediatorUI::handlePageEvent(message, data);
  }
  std::vector<std::string> events;
  std::vector<std::string> dispatched;

 protected:
  void dispatchPageMessage(const std::string& message, const std::string&) override {
    dispatched.push_back(message);
  }
};

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Pumps the main loop until `done` holds or a generous deadline passes.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    RunLoop::main().runOnce(std::chrono::milliseconds(20));
  }
  return true;
}

// How many distinct colours a PNG holds (0 when it does not decode).
size_t colours(const std::string& png) {
  struct Reader {
    const std::string* bytes;
    size_t at;
  } reader{&png, 0};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::copy(r->bytes->begin() + r->at, r->bytes->begin() + r->at + length, data);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  std::set<uint32_t> seen;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = 0; y < height && seen.size() < 16; y += 3)
      for (int x = 0; x < width && seen.size() < 16; x += 3)
        seen.insert(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4));
  }
  cairo_surface_destroy(image);
  return seen.size();
}

class InteractiveParentGtk : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    if (!xserver.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver.error();
    RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main thread
    if (!lw::useGtk()) GTEST_SKIP() << "GTK cannot open display " << xserver.display();
    ui = new RecordingUI();
    context->viewMediator = makeOwned<ViewMediatorBase>(ui);
    ui->setResourcesFolder(WEBINSTALLER_BUNDLE_RESOURCES);
    controller = std::make_unique<AppController>();
    ui->setAppController(controller.get());
    controller->viewMediator = ui;
    controller->install();
  }
  void TearDown() override {
    context->quitRequested = true;
    controller.reset();
    lw::Application::shared().reset();
    WorkflowTest::TearDown();
  }

  lumora::testing::XServer xserver;
  RecordingUI* ui = nullptr;
  std::unique_ptr<AppController> controller;
};

TEST_F(InteractiveParentGtk, TheProjectsPageDrivesTheParent) {
  context->quitRequested = true;  // the machine's thread ends at once: the test plays the workflow
  controller->applicationDidFinishLaunching();
  ASSERT_TRUE(pumpUntil([&] { return has(ui->events, "documentReady"); })) << "the page never reported";
  EXPECT_TRUE(ui->workflowStarted());
  EXPECT_TRUE(controller->window()->visible());

  ui->showWelcomeScreen(false, false, false);
  // The welcome screen drawn from the messages, the product's name in its title.
  const std::string product = context->configXml.getProductName();
  std::string title;
  EXPECT_TRUE(pumpUntil([&] {
    title = ui->mainHtmlView().executeScript("document.getElementById('title').textContent", 0);
    return title.find("Welcome") == 0;
  })) << title;
  EXPECT_NE(title.find(product), std::string::npos) << title;

  const std::string png = ui->mainHtmlView().snapshotPng();
  ASSERT_EQ(png.compare(0, 4, "\x89PNG"), 0) << "no snapshot";
  std::ofstream(std::string(LUMORA_TEST_ARTEFACTS) + "/webinstaller-welcome.png", std::ios::binary) << png;
  EXPECT_GT(colours(png), 2u) << "the snapshot is blank";

  // The main view holds the bridge: the page cannot take it elsewhere.
  const std::string page = ui->mainHtmlView().executeScript("location.href", 0);
  ASSERT_EQ(page.compare(0, 7, "file://"), 0) << page;
  ui->mainHtmlView().executeScript("location.href = 'https://elsewhere.zarvo.example/'; 'asked'", 0);
  EXPECT_TRUE(pumpUntil([&] {
    std::ifstream in(box.home() + "/Library/Logs/Lumora/ZQZ/WXM.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return log.find("Refusing navigation of the main view to https://elsewhere.zarvo.example/") != std::string::npos;
  })) << "the navigation was never refused";
  EXPECT_EQ(ui->mainHtmlView().executeScript("location.href", 0), page);

  // The desktop's close button goes to the page's cancel flow; the window stays.
  gtk_window_close(GTK_WINDOW(controller->window()->nativeWindow()));
  EXPECT_TRUE(pumpUntil([&] { return has(ui->dispatched, "cancelButtonClicked"); }));
  EXPECT_TRUE(controller->window()->visible());
}

}  // namespace
}  // namespace webinstaller::testing
