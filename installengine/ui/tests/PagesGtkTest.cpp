// The project's pages drawn by WebKit: a UI mediator on the GTK backend,
// under an X server of the test's own, shows the pages of the bundle's
// resources with the product's icon. The workflow's messages bring up the
// progress at 15 %, a download error and the finish screen; each is kept as
// a PNG in test-artefacts/, and the error's Retry button reaches the workflow.

#include <cairo.h>

#include "PagesScript.h"
#include "ScreensHarness.h"
#include "testing/XServer.h"

namespace {

namespace fs = std::filesystem;

// A 48-point product icon: the pages' own fallback icons are 16 points.
void writeIcon(const fs::path& path) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 48);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 0.95, 0.45, 0.1);
  cairo_arc(cr, 24, 24, 22, 0, 6.2832);
  cairo_fill(cr);
  cairo_destroy(cr);
  fs::create_directories(path.parent_path());
  cairo_surface_write_to_png(image, path.c_str());
  cairo_surface_destroy(image);
}

class PagesGtk : public screens::Screens {
 protected:
  void SetUp() override {
    if (!xserver_.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver_.error();
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main thread
    if (!screens::lw::useGtk()) GTEST_SKIP() << "GTK cannot open display " << xserver_.display();
  }
  // The bundle's resources as the extraction leaves them, with the product's
  // icon where the product resources put it.
  void writeDictionary() override {
    const fs::path temp = ViewMediatorBase::getTempLocation();
    fs::create_directories(temp);
    fs::copy(ENGINE_RESOURCES, temp, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    writeIcon(temp / "images" / "appIcon.png");
  }

  // Waits until the page's text holds every one of `expected`, in order.
  static bool shows(ViewMediatorUI& view, const std::vector<std::string>& expected, std::string& text) {
    return lumora::testing::waitUntil(
        [&] {
          text = view.mainHtmlView().executeScript("document.body.innerText", 0);
          size_t at = 0;
          for (const std::string& part : expected) {
            at = text.find(part, at);
            if (at == std::string::npos) return false;
            at += part.size();
          }
          return true;
        },
        std::chrono::seconds(60));
  }
  static void keep(ViewMediatorUI& view, const std::string& name) {
    const std::string png = view.mainHtmlView().snapshotPng();
    EXPECT_EQ(png.compare(0, 4, "\x89PNG"), 0) << name << ": no snapshot";
    std::ofstream(std::string(LUMORA_TEST_ARTEFACTS) + "/installengine-page-" + name + ".png", std::ios::binary)
        << png;
  }

  lumora::testing::XServer xserver_;
};

TEST_F(PagesGtk, ProgressErrorAndFinishScreensShowTheirTextsAndButtons) {
  run(ApplicationMode::EsdProduct, [](ViewMediatorUI& view) {
    std::string text;
    pages::showProgress(view);
    EXPECT_TRUE(shows(view, pages::kProgressTexts, text)) << text;
    // The header's icon is the product's, not the pages' fallback.
    EXPECT_EQ(view.mainHtmlView().executeScript(
                  "var i = document.getElementById('icon'); i.hidden ? 'hidden' : i.naturalWidth + 'x' + i.naturalHeight",
                  0),
              "48x48");
    keep(view, "progress");

    pages::showDownloadError(view);
    EXPECT_TRUE(shows(view, pages::kErrorTexts, text)) << text;
    keep(view, "error");
    view.mainHtmlView().executeScript(
        "Array.prototype.filter.call(document.querySelectorAll('footer button'),"
        " function (b) { return b.textContent === 'Retry'; })[0].click(); 'pressed'",
        0);
    EXPECT_TRUE(lumora::testing::waitUntil([] { return !workflowMessages("retryClicked").empty(); },
                                           std::chrono::seconds(30)));

    pages::showFinish(view);
    EXPECT_TRUE(shows(view, pages::kFinishTexts, text)) << text;
    keep(view, "finish");
  });
}

}  // namespace
