// The gallery of the install engine's window: whole runs with its screens
// under GTK on an X server of the test's own, online against the services
// simulator, the product install library's stand-in taking its time (so
// that the time left is estimated) or failing. The gallery's person keeps a
// picture and the text of each screen and presses what a person would.

#include <regex>

#include "../UIRun.h"
#include "testing/gallery/Gallery.h"

using namespace ui_run;
using lumora::testing::Gallery;
using lumora::testing::GalleryScreen;

namespace {

// What no finished screen shows: a placeholder, a message's name, a key.
void expectFinished(const Gallery::Kept& k) {
  SCOPED_TRACE(k.name + ":\n" + k.screen.text);
  EXPECT_TRUE(k.pictured);
  for (const char* leftover : {"{", "}", "undefined", "null", "show", "Clicked", "$$$"})
    EXPECT_EQ(k.screen.text.find(leftover), std::string::npos) << leftover;
}

const Gallery::Kept* find(const std::vector<Gallery::Kept>& kept, const std::string& name) {
  for (const Gallery::Kept& k : kept)
    if (k.name == name) return &k;
  return nullptr;
}

class EngineGallery : public UIRun {
 protected:
  void SetUp() override {
    if (!x_.running()) GTEST_SKIP() << x_.error();
    UIRun::SetUp();
    // A product of several files, so that its install reports its way up.
    for (int i = 1; i <= 5; ++i)
      box_.writeFile("/Users/Shared/Media/products/TESTPRODUCT/Contents/part" + std::to_string(i) + ".txt", "part");
    media_->signFileList();
    setenv("LUMORA_UI", "gtk", 1);
  }
  void TearDown() override {
    unsetenv("LUMORA_WEBVIEW_TEST_SCRIPT");
    unsetenv("LUMORA_VXIM_SCENARIO");
    UIRun::TearDown();
    if (!x_.running()) return;
    Gallery::writeIndex();
  }
  std::string config() const override { return launch_ ? kLaunchConfig : kConfig; }

  // The install library's install: `delayMs` at each of its steps, and an
  // error `code` at half way when not 0.
  void installTakes(int delayMs, int code = 0) {
    lumora::platform::Plist install;
    install.setInt("StepDelayMilliseconds", delayMs);
    if (code) {
      install.setInt("ErrorAtPercent", 50);
      install.setInt("ErrorCode", code);
      install.setBool("Resumable", false);
    }
    lumora::platform::Plist scenario;
    scenario.setDict("install", install);
    const std::string path = work_.path() + "/vxim-scenario.plist";
    ASSERT_TRUE(scenario.save(path));
    setenv("LUMORA_VXIM_SCENARIO", path.c_str(), 1);
  }
  int runWith(Gallery& gallery) {
    if (!gallery.start()) {
      ADD_FAILURE() << gallery.error();
      return -1;
    }
    setenv("LUMORA_WEBVIEW_TEST_SCRIPT", gallery.writeScript(work_.path()).c_str(), 1);
    return run();
  }

  static constexpr const char* kLaunchConfig =
      "<Config><UIConfig><ShowInstallOptions>true</ShowInstallOptions></UIConfig></Config>\n";
  static constexpr const char* kWindow = "Test Product Installer";
  lumora::testing::XServer x_;
  bool launch_ = false;
};

// Welcome, consent, options, progress early and late with the time left,
// the quit question declined, and the completion screen closed.
TEST_F(EngineGallery, AnInstallThroughEveryScreenToItsCompletion) {
  installTakes(5000);
  bool asked = false;
  Gallery gallery(x_.display(), "installengine", kWindow, [&](const GalleryScreen& s) -> Gallery::Step {
    if (s.has("Your privacy")) return {"consent", "Continue"};
    if (s.has("Installation options")) return {"options", "Continue"};
    if (s.has("Do you want to quit?")) return {"quit-question", "Continue"};
    if (s.has("Installation complete")) return {"complete", s.offers("Close") ? "Close" : ""};
    if (s.has("minutes left")) return {"progress-late", ""};
    // The first screen with a percent is kept; the person then asks to quit once.
    if (!asked && s.offers("Cancel") && std::regex_search(s.text, std::regex("\\b[1-9][0-9]? %"))) {
      asked = true;
      return {"progress-early", "Cancel"};
    }
    if (s.has("Welcome")) return {"welcome", ""};
    return {};
  });
  EXPECT_EQ(runWith(gallery), 0) << log();
  const auto kept = gallery.kept();
  for (const char* name : {"welcome", "consent", "options", "progress-early", "quit-question", "progress-late",
                           "complete"}) {
    const Gallery::Kept* k = find(kept, name);
    ASSERT_NE(k, nullptr) << name;
    expectFinished(*k);
    EXPECT_NE(k->screen.text.find("Test Product"), std::string::npos) << name << ": " << k->screen.text;
  }
  // The header's icon is the media's product icon (orange), not the
  // installer's own fallback (blue).
  const long colour = gallery.colourAt("progress-late", 30, 65);
  EXPECT_GT((colour >> 16) & 0xff, (colour & 0xff) + 80) << std::hex << colour;
  EXPECT_TRUE(find(kept, "quit-question")->screen.offers("Quit"));
  EXPECT_TRUE(find(kept, "complete")->screen.has("100 %"));
  EXPECT_TRUE(std::regex_search(find(kept, "progress-late")->screen.text,
                                std::regex("(\\d+ to \\d+|Less than \\d+) minutes left")));
}

// The product's failure: its alert names the code and offers Quit.
TEST_F(EngineGallery, AFailedProductShowsItsAlertWithItsCode) {
  installTakes(200, 147);
  Gallery gallery(x_.display(), "installengine", kWindow, [&](const GalleryScreen& s) -> Gallery::Step {
    if (s.has("Your privacy") || s.has("Installation options")) return {"", "Continue"};
    if (s.has("Error code")) return {"failure", "Quit"};
    return {};
  });
  runWith(gallery);
  const auto kept = gallery.kept();
  const Gallery::Kept* k = find(kept, "failure");
  ASSERT_NE(k, nullptr) << log();
  expectFinished(*k);
  EXPECT_TRUE(k->screen.has("Error code: 147")) << k->screen.text;
  EXPECT_TRUE(k->screen.has("A file could not be copied.")) << k->screen.text;
}

// A German run speaks German on every screen: no English text is left.
TEST_F(EngineGallery, AGermanRunShowsNoEnglish) {
  setenv("LANGUAGE", "de_DE", 1);
  installTakes(300);
  Gallery gallery(x_.display(), "installengine-de", "Test Product-Installationsprogramm", [&](const GalleryScreen& s) -> Gallery::Step {
    if (s.has("Ihre Privatsphäre")) return {"consent", "Weiter"};
    if (s.has("Installationsoptionen")) return {"options", "Weiter"};
    if (s.has("Installation abgeschlossen")) return {"complete", s.offers("Schließen") ? "Schließen" : ""};
    if (s.offers("Abbrechen") && std::regex_search(s.text, std::regex("\\b[1-9][0-9]? %"))) return {"progress", ""};
    return {};
  });
  const int code = runWith(gallery);
  unsetenv("LANGUAGE");
  EXPECT_EQ(code, 0) << log();
  const auto kept = gallery.kept();
  for (const char* name : {"consent", "options", "progress", "complete"}) {
    const Gallery::Kept* k = find(kept, name);
    ASSERT_NE(k, nullptr) << name;
    expectFinished(*k);
    for (const char* english : {"Installing", "Installation complete", "Continue", "Cancel", "Close", "Launch",
                                "minutes left", "Estimating", "Copying", "privacy", "Location", "Please wait"})
      EXPECT_EQ(k->screen.text.find(english), std::string::npos) << name << ": " << english << "\n" << k->screen.text;
  }
}

// The product is launched: the completion screen stays until the window goes.
TEST_F(EngineGallery, ALaunchedProductIsAnnouncedOnItsCompletionScreen) {
  launch_ = true;
  makeMedia(config());
  for (int i = 1; i <= 5; ++i)
    box_.writeFile("/Users/Shared/Media/products/TESTPRODUCT/Contents/part" + std::to_string(i) + ".txt", "part");
  media_->signFileList();
  installTakes(0);
  Gallery gallery(x_.display(), "installengine", kWindow, [&](const GalleryScreen& s) -> Gallery::Step {
    if (s.has("Your privacy") || s.has("Installation options")) return {"", "Continue"};
    if (s.has("Launching")) return {"launching", ""};
    return {};
  });
  EXPECT_EQ(runWith(gallery), 0) << log();
  const auto kept = gallery.kept();
  const Gallery::Kept* k = find(kept, "launching");
  ASSERT_NE(k, nullptr) << log();
  expectFinished(*k);
  EXPECT_TRUE(k->screen.has("Installation complete")) << k->screen.text;
  EXPECT_TRUE(k->screen.has("100 %")) << k->screen.text;
}

}  // namespace
