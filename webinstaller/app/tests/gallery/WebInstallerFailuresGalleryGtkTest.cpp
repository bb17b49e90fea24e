// The gallery of the web installer's failures: whole runs under GTK on an X
// server of the test's own, as root with "nobody" at the console, against
// the services simulator, each with one fault in its way (a full disk, a
// sign-in the identity service refuses, a product that does not install)
// or a person who quits. The gallery's person keeps the alert, reads it and
// quits from it; the run ends with a failure's code, never 0.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>

#include "testing/Files.h"
#include "testing/SmallVolume.h"
#include "testing/SqliteShell.h"
#include "testing/XServer.h"
#include "testing/gallery/Gallery.h"
#include "testing/webinstaller/WebInstallerWorld.h"
#include "webinstaller/app/tests/BuiltPieces.h"

namespace fs = std::filesystem;
using lumora::testing::Gallery;
using lumora::testing::GalleryScreen;
using lumora::testing::WebInstallerWorld;

namespace {

enum class Fault { kDiskFull, kSignInRefused, kProductFails, kQuit };

struct Failure {
  const char* name;  // the kept alert's name in the gallery
  Fault fault;
  // The run's code; none: any code but 0.
  std::optional<int> exitCode;
  // Parts of the alert's text: its title, its code and its advice.
  std::vector<std::string> shows;
  // What the alert of another cause would say instead.
  std::vector<std::string> never;
  std::vector<std::string> buttons;
};

void PrintTo(const Failure& f, std::ostream* out) { *out << f.name; }

const Failure kFailures[] = {
    {"disk-full", Fault::kDiskFull, 23,
     {"Not enough disk space", "There is not enough disk space for the installation.", "are needed;", "are free.",
      "Free some space on the disk, then try again.", "Error code: P23"},
     {"antivirus", "could not be extracted"}, {"Quit installation"}},
    {"sign-in-refused", Fault::kSignInRefused, 218,
     {"Sign-in not accepted", "did not accept this sign-in", "Sign in again", "Error code: P218"},
     {"firewall", "antivirus", "not reachable"}, {"Quit installation", "Retry"}},
    {"product-failed", Fault::kProductFails, 216,
     {"The installation cannot go on", "Lumora could not be installed.",
      "The desktop app is installed and stays installed.", "Error code: C216"},
     {"Installation complete", "Opening Lumora"}, {"Open the desktop app", "Quit installation"}},
    // The person quits while the desktop app's install begins.
    {"quit-accepted", Fault::kQuit, 215, {"Quit the installation?", "Lumora is not installed yet."}, {},
     {"Quit", "Continue installation"}},
};

// The whole percent a progress screen shows; -1 when it shows none.
int percentOf(const GalleryScreen& s) {
  std::smatch m;
  static const std::regex percent("\\b(\\d{1,3}) ?%");
  return std::regex_search(s.text, m, percent) ? std::stoi(m[1]) : -1;
}

class WebInstallerFailures : public ::testing::TestWithParam<Failure> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the road runs as root with nobody at the console (CI runs as root)";
    if (!x_.running()) GTEST_SKIP() << x_.error();
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    const Failure& f = GetParam();
    std::string why;
    if (f.fault == Fault::kDiskFull && !lumora::testing::privateMounts(why)) GTEST_SKIP() << why;
    WebInstallerWorld::Options options;
    options.built = builtPieces();
    options.workDir = work_.path() + "/world";
    if (f.fault == Fault::kProductFails) {
      // A product name the install library refuses: the setup tool fails.
      options.productFolder = work_.path() + "/broken-product";
      fs::create_directories(options.productFolder + "/payload");
      std::ofstream(options.productFolder + "/payload/file.txt") << "x\n";
      std::ofstream(options.productFolder + "/Driver.xml")
          << "<DriverInfo><ProductInfo><QRPCode>LMPH</QRPCode><TabulaVersion>25.4</TabulaVersion>"
             "<Platform>osx10-64</Platform><Name>Broken/Product</Name><EsdDirectory>x</EsdDirectory>"
             "</ProductInfo></DriverInfo>";
    }
    world_ = std::make_unique<WebInstallerWorld>(options);
    if (f.fault == Fault::kDiskFull) {
      volume_ = std::make_unique<lumora::testing::SmallVolume>(
          world_->box->path(WebInstallerWorld::kDesktopAppFolder), 16 << 10);
      ASSERT_TRUE(volume_->ok()) << volume_->error();
    }
    if (f.fault == Fault::kSignInRefused) {
      // The identity client's scenario: every authorisation refused.
      std::string identity = lumora::testing::readWholeFile(world_->identityScenario);
      const size_t open = identity.find('{');
      ASSERT_NE(open, std::string::npos);
      identity.insert(open + 1, "\"authorizationStatus\": 401, ");
      std::ofstream(world_->identityScenario) << identity;
    }
    std::string error;
    ASSERT_TRUE(world_->blessHelperAsRoot(error)) << error;
  }
  void TearDown() override {
    if (world_) {
      EXPECT_TRUE(world_->stopEverything()) << "a program of the run was left";
    }
    volume_.reset();
    if (x_.running()) Gallery::writeIndex();
  }
  std::string userLog() const { return lumora::testing::readWholeFile(world_->userLogPath()); }

  lumora::testing::XServer x_;
  lumora::testing::TempDir work_{"wxm-failures"};
  std::unique_ptr<WebInstallerWorld> world_;
  std::unique_ptr<lumora::testing::SmallVolume> volume_;
};

TEST_P(WebInstallerFailures, TheAlertNamesItsCauseAndTheRunEndsWithItsCode) {
  const Failure& f = GetParam();
  bool alerted = false, asked = false;
  Gallery gallery(x_.display(), "webinstaller", "Lumora Installer", [&](const GalleryScreen& s) -> Gallery::Step {
    const auto quit = [&]() -> std::string {
      for (const char* label : {"Quit installation", "Quit"})
        if (s.offers(label)) return label;
      return "";
    };
    // The quit question, after the person's Cancel or the alert's quit.
    if (s.offers("Continue installation")) return {f.fault == Fault::kQuit ? f.name : "", "Quit"};
    if (s.has("Error code: ") && !alerted) {
      alerted = true;
      return {f.name, quit()};
    }
    if (alerted || asked) return {};
    if (f.fault == Fault::kQuit && percentOf(s) > 0 && s.offers("Cancel")) {
      asked = true;
      return {"", "Cancel"};
    }
    if (percentOf(s) < 0 && !s.defaultButton.empty()) return {"", s.defaultButton};
    return {};
  });
  ASSERT_TRUE(gallery.start()) << gallery.error();
  WebInstallerWorld::RunOptions options;
  options.display = x_.display();
  // A run that does not end by itself is killed at this deadline (code -1).
  options.seconds = 240;
  options.environment = {"LUMORA_WEBVIEW_TEST_SCRIPT=" + gallery.writeScript(world_->box->path("/Users/Shared"))};
  const WebInstallerWorld::Run run = world_->run(options);
  const auto kept = gallery.kept();
  std::string names;
  for (const auto& k : kept) names += k.name + ": " + k.screen.text + "\n---\n";
  for (const auto& s : gallery.seen()) names += "seen: " + s.text + "\n---\n";
  if (f.exitCode) {
    EXPECT_EQ(run.exitCode, *f.exitCode) << names << userLog();
  } else {
    EXPECT_NE(run.exitCode, 0) << names << userLog();
  }
  // Killed at its deadline, the run never ended by itself.
  EXPECT_NE(run.exitCode, -1) << names << userLog();
  const auto alert = std::find_if(kept.begin(), kept.end(), [&](const Gallery::Kept& k) { return k.name == f.name; });
  ASSERT_NE(alert, kept.end()) << names;
  SCOPED_TRACE(alert->screen.text);
  EXPECT_TRUE(alert->pictured);
  for (const std::string& part : f.shows) EXPECT_TRUE(alert->screen.has(part)) << part;
  for (const std::string& part : f.never) EXPECT_FALSE(alert->screen.has(part)) << part;
  EXPECT_EQ(alert->screen.buttons, f.buttons);
  for (const char* leftover : {"{", "}", "qzi.", "undefined", "null", "Alert", "Clicked"})
    EXPECT_FALSE(alert->screen.has(leftover)) << leftover;
}

INSTANTIATE_TEST_SUITE_P(Gallery, WebInstallerFailures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (*c != '-') name += *c;
                           return name;
                         });

}  // namespace
