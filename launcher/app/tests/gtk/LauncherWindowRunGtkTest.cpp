// Whole root runs of the launcher with its progress window on an X server of
// the test's own, installing from the services simulator: the window is
// found with xwininfo and pressed through the X test extension.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>

#include "launcher/app/tests/InstallWorld.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/x11/FakeUser.h"
#include "utility/NativeLock.h"
#include "utility/SystemLockIds.h"

using namespace install_world;

namespace {

constexpr const char* kTitle = "Lumora Installer";

using Geometry = WindowGeometry;

// The centre of the window's Cancel (later Close) button: 96 x 30 points,
// 20 from the right edge and 10 from the bottom.
void clickQuitButton(FakeUser& user, const Geometry& window) {
  user.click(window.x + window.width - 20 - 48, window.y + window.height - 10 - 15);
}

class LauncherWindowRunGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xserver.running()) GTEST_SKIP() << "no X server for the window runs: " << xserver.error();
    world = std::make_unique<InstallWorld>();
  }
  void TearDown() override { unsetenv("LUMORA_ZARVOPKR_SCENARIO"); }

  void start(const std::vector<std::string>& args = {"--skipBless=true"}) {
    std::vector<std::string> argv = {world->layBundle(world->bundle())};
    argv.insert(argv.end(), args.begin(), args.end());
    output = world->box.root() + "/launcher-output.txt";
    child = std::make_unique<lumora::testing::ChildProcess>(argv, output);
  }
  // Waits for the window to show with the given content size.
  std::optional<Geometry> windowOfSize(int width, int height) {
    std::optional<Geometry> found;
    lumora::testing::waitUntil(
        [&] {
          found = findWindow(xserver.display(), kTitle);
          return found && found->width == width && found->height == height;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    if (found && (found->width != width || found->height != height)) {
      ADD_FAILURE() << "the window is " << found->width << "x" << found->height;
      return std::nullopt;
    }
    return found;
  }
  bool logged(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return lumora::testing::waitUntil([&] { return contains(log(), text); }, timeout, std::chrono::milliseconds(50));
  }
  // Does `act` again until `text` is logged: a click or key that comes
  // before its dialog is up is lost.
  bool actUntilLogged(const std::function<void()>& act, const std::string& text) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      act();
      if (logged(text, std::chrono::seconds(3))) return true;
    }
    return false;
  }
  std::string log() const { return world->box.exists(kLog) ? world->box.readFile(kLog) : ""; }
  int exitStatus() {
    const int status = child->wait(240000);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string launches() const {
    const std::string file = "/private/var/db/lumora/Launches";
    return world->box.exists(file) ? world->box.readFile(file) : "";
  }

  lumora::testing::XServer xserver;
  std::unique_ptr<InstallWorld> world;
  std::unique_ptr<lumora::testing::ChildProcess> child;
  std::string output;
};

}  // namespace

TEST_F(LauncherWindowRunGtk, InstallsWithTheWindowUpStartsTheDesktopAppAndEndsWithTheWindow) {
  start();
  ASSERT_TRUE(windowOfSize(439, 123)) << log();
  EXPECT_EQ(exitStatus(), 0) << log() << lumora::testing::readWholeFile(output);
  const std::vector<int> states = statesOf(log());
  EXPECT_NE(std::find(states.begin(), states.end(), 16), states.end()) << log();
  EXPECT_EQ(states.back(), 17) << log();
  EXPECT_TRUE(contains(launches(), "Lumora|")) << launches();
  EXPECT_FALSE(findWindow(xserver.display(), kTitle));
}

TEST_F(LauncherWindowRunGtk, AHeldLauncherLockShowsTheWarningAndTheRunGoesOnOnceItIsReleased) {
  auto lock = std::make_unique<KIVAUtils::NativeLock>(KIVAUtils::QBT_LOCK_ID, 1, KIVAUtils::LOCK_TYPE_TMP,
                                                      nullptr, false);
  ASSERT_TRUE(lock->acquireLock());
  start();
  // The warning screen is the wide one.
  ASSERT_TRUE(windowOfSize(550, 160)) << log();
  EXPECT_TRUE(contains(log(), "Running state 3\n")) << log();
  EXPECT_FALSE(contains(log(), "Running state 6\n")) << log();
  lock.reset();
  EXPECT_EQ(exitStatus(), 0) << log();
  EXPECT_TRUE(contains(log(), "Running state 6\n")) << log();
  EXPECT_TRUE(contains(launches(), "Lumora|")) << launches();
}

TEST_F(LauncherWindowRunGtk, ConfirmingQuitDuringTheInstallationEndsWith215) {
  // The library reports a recoverable download error and waits for the
  // user's decision: the installation stays in progress until the user acts.
  const std::string scenario = world->work.path() + "/pkr-scenario.plist";
  std::ofstream(scenario) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>pkr_startWorkflow</key><dict><key>Callbacks</key><array>
<dict><key>Event</key><integer>7</integer><key>Progress</key><real>10</real>
<key>Status</key><integer>207</integer><key>Recoverable</key><true/></dict>
</array></dict></dict></plist>
)";
  setenv("LUMORA_ZARVOPKR_SCENARIO", scenario.c_str(), 1);
  start();
  FakeUser user(xserver.display());
  ASSERT_TRUE(user.ready());
  const auto warning = windowOfSize(550, 160);
  ASSERT_TRUE(warning) << log();
  EXPECT_TRUE(contains(log(), "Installing latest Zarvo Lumora")) << log();
  // A click that comes before the window takes input (a loaded machine) is
  // lost: click again until the window asks.
  ASSERT_TRUE(actUntilLogged([&] { clickQuitButton(user, *warning); }, "Asking the user to confirm the quit")) << log();
  // The confirmation takes the keyboard once it is up; its default button
  // is Yes. Return again only when an earlier one came before the dialog.
  ASSERT_TRUE(actUntilLogged([&] { user.pressReturn(); }, "The user answered the quit confirmation: yes")) << log();
  EXPECT_EQ(exitStatus(), 215) << log();
  EXPECT_TRUE(contains(log(), "Installation of ZQZ is cancelled")) << log();
  EXPECT_FALSE(contains(launches(), "Lumora|")) << launches();
}

TEST_F(LauncherWindowRunGtk, CancelWhileTheInstallerGetsReadyEndsTheRunAsACancel) {
  // The application list is held back: the window stays at "Initializing
  // Installer" until the test lets the answer go.
  InstallWorld::ListHold list = world->holdApplicationList();
  start();
  FakeUser user(xserver.display());
  ASSERT_TRUE(user.ready());
  const auto window = windowOfSize(439, 123);
  ASSERT_TRUE(window) << log();
  ASSERT_TRUE(logged("Running state 7\n")) << log();
  EXPECT_TRUE(contains(log(), "Screen: Initializing Installer | 0% complete [Cancel]")) << log();
  ASSERT_TRUE(actUntilLogged([&] { clickQuitButton(user, *window); }, "The user pressed Cancel")) << log();
  // The question comes once the step under way returns.
  list.release();
  ASSERT_TRUE(logged("Asking the user to confirm the quit")) << log();
  ASSERT_TRUE(actUntilLogged([&] { user.pressReturn(); }, "The user answered the quit confirmation: yes")) << log();
  EXPECT_EQ(exitStatus(), 215) << log();
  EXPECT_FALSE(contains(log(), "Running state 13\n")) << log();
  EXPECT_FALSE(contains(launches(), "Lumora|")) << launches();
}
