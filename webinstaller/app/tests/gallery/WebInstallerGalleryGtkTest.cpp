// The gallery of the web installer's window: its main road under GTK on an
// X server of the test's own, as root with "nobody" at the console, against
// the services simulator (testing/webinstaller). The gallery's person keeps
// a picture and the text of each screen, asks to quit once and goes on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "platform/plist/Plist.h"
#include "testing/Files.h"
#include "testing/XServer.h"
#include "testing/gallery/Gallery.h"
#include "testing/webinstaller/WebInstallerWorld.h"
#include "webinstaller/app/tests/BuiltPieces.h"

using lumora::testing::Gallery;
using lumora::testing::GalleryScreen;
using lumora::testing::WebInstallerWorld;

namespace {

// The whole percent a progress screen shows; -1 when it shows none.
int percentOf(const GalleryScreen& s) {
  std::smatch m;
  static const std::regex percent("\\b(\\d{1,3}) ?%");
  return std::regex_search(s.text, m, percent) ? std::stoi(m[1]) : -1;
}

class WebInstallerGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the road runs as root with nobody at the console (CI runs as root)";
    if (!x_.running()) GTEST_SKIP() << x_.error();
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    WebInstallerWorld::Options options;
    options.built = builtPieces();
    options.workDir = work_.path() + "/world";
    world_ = std::make_unique<WebInstallerWorld>(options);
    // The product takes its time to install, as a person's does, so that its
    // progress stays on the screen long enough to be seen.
    auto desktop = lumora::platform::Plist::load(world_->desktopAppScenario);
    ASSERT_TRUE(desktop);
    auto logic = desktop->getDict("AppsLogic");
    ASSERT_TRUE(logic);
    logic->setInt("AsyncProgressMilliseconds", 1000);
    desktop->setDict("AppsLogic", *logic);
    ASSERT_TRUE(desktop->save(world_->desktopAppScenario));
    std::string error;
    ASSERT_TRUE(world_->blessHelperAsRoot(error)) << error;
  }
  void TearDown() override {
    if (world_) {
      EXPECT_TRUE(world_->stopEverything()) << "a program of the run was left";
    }
    if (x_.running()) Gallery::writeIndex();
  }
  std::string userLog() const { return lumora::testing::readWholeFile(world_->userLogPath()); }

  lumora::testing::XServer x_;
  lumora::testing::TempDir work_{"wxm-gallery"};
  std::unique_ptr<WebInstallerWorld> world_;
};

// Welcome, the progress early and late, the quit question declined, and
// the completion after a bar that reached 100 %.
TEST_F(WebInstallerGallery, TheRoadThroughEveryScreenToItsCompletion) {
  bool asked = false;
  int before = 0;
  std::vector<int> percents;
  // The percents of the progress screens in the order the person saw them,
  // up to the completion.
  std::vector<int> progressed;
  bool completed = false;
  Gallery gallery(x_.display(), "webinstaller", "Lumora Installer", [&](const GalleryScreen& s) -> Gallery::Step {
    const int percent = percentOf(s);
    if (s.offers("Continue installation")) return {"quit-question", "Continue installation"};
    if (percent >= 0) percents.push_back(percent);
    if (s.has("Installation complete")) completed = true;
    if (percent >= 0 && !completed) progressed.push_back(percent);
    if (percent > 0 && !asked) {
      asked = true;
      return {"progress-early", s.offers("Cancel") ? "Cancel" : ""};
    }
    if (s.has("Installation complete")) return {"complete", ""};
    if (percent == 100 && !completed) return {"progress-full", ""};
    if (percent >= 50) return {"progress-late", ""};
    // The screens before the progress, each answered with its default.
    if (percent < 0 && !s.defaultButton.empty())
      return {percents.empty() ? "before-" + std::to_string(++before) : "", s.defaultButton};
    return {};
  });
  ASSERT_TRUE(gallery.start()) << gallery.error();
  WebInstallerWorld::RunOptions options;
  options.display = x_.display();
  // The person reads the script as the console user.
  options.environment = {"LUMORA_WEBVIEW_TEST_SCRIPT=" + gallery.writeScript(world_->box->path("/Users/Shared"))};
  const WebInstallerWorld::Run run = world_->run(options);
  const auto kept = gallery.kept();
  std::string names;
  for (const auto& k : kept) names += k.name + ": " + k.screen.text + "\n---\n";
  EXPECT_EQ(run.exitCode, 0) << names << userLog();
  for (const char* name : {"before-1", "progress-early", "quit-question", "progress-late", "progress-full", "complete"}) {
    const auto k = std::find_if(kept.begin(), kept.end(), [&](const Gallery::Kept& e) { return e.name == name; });
    ASSERT_NE(k, kept.end()) << name << "\n" << names;
    SCOPED_TRACE(std::string(name) + ":\n" + k->screen.text);
    EXPECT_TRUE(k->pictured);
    for (const char* leftover : {"{", "}", "qzi.", "undefined", "null"})
      EXPECT_EQ(k->screen.text.find(leftover), std::string::npos) << leftover;
  }
  // Who signed in shows in the header once the installer said.
  const auto late = std::find_if(kept.begin(), kept.end(), [](const Gallery::Kept& e) { return e.name == "progress-late"; });
  EXPECT_NE(late->screen.text.find("Signed in as "), std::string::npos) << late->screen.text;
  // The window keeps its menu bar to the end: the top of the completion
  // screen is the menu bar's, as during the progress.
  EXPECT_EQ(gallery.colourAt("complete", 400, 10), gallery.colourAt("progress-late", 400, 10));
  // The bar went through the steps its weights give up to a full bar.
  ASSERT_FALSE(percents.empty());
  std::string sent;
  const std::string log = userLog();
  static const std::regex progress("(\\d\\d:\\d\\d:\\d\\d:\\d+) \\|[^\\n]*(Sending message to UI: (update|show)[A-Za-z]*|progress : [0-9.]+)");
  for (std::sregex_iterator it(log.begin(), log.end(), progress), end; it != end; ++it) sent += (*it)[1].str() + " " + (*it)[2].str() + "\n";
  EXPECT_EQ(*std::max_element(percents.begin(), percents.end()), 100) << names << sent;
  // The screens moved on through the steps: the desktop app's share, the
  // product after the hand-off, and a full bar before the completion.
  std::string seen;
  for (int p : progressed) seen += std::to_string(p) + " ";
  ASSERT_FALSE(progressed.empty()) << names;
  EXPECT_TRUE(std::is_sorted(progressed.begin(), progressed.end())) << seen << "\n" << sent;
  EXPECT_TRUE(std::any_of(progressed.begin(), progressed.end(), [](int p) { return p > 60 && p < 100; }))
      << seen << "\n" << sent;
  EXPECT_EQ(progressed.back(), 100) << seen << "\n" << sent;
}

}  // namespace
