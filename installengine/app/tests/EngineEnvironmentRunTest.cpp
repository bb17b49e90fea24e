// Whole runs of installengine as a user starts them from a terminal: its
// output on a pipe, a run with screens where no window can open, and the
// start-up checks' alert with a display and without one.

#include "EngineRun.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "platform/processes/Processes.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/x11/FakeUser.h"

extern char** environ;

using namespace engine_run;
using namespace std::chrono_literals;

namespace {

const std::string kBlanks = "          ";
constexpr const char* kDamaged =
    "The installation cannot continue as the installer file may be damaged. Download the "
    "installer file again.";

// Sets an environment variable for one test (unset when `value` is null)
// and puts the previous value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous_)
      setenv(name_, previous_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// A display number no X server of this machine serves.
std::string unservedDisplay() {
  for (int n = 4711;; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return ":" + std::to_string(n);
}

pid_t helperDaemon(const Sandbox& box) {
  const std::string file = "/private/var/run/com.zarvo.zqz.installer.v2.pid";
  if (!box.exists(file)) return 0;
  return static_cast<pid_t>(std::atoi(box.readFile(file).c_str()));
}

// `installengine --silent=1 2>&1 | cat`: the reader sees the end of the pipe
// once nothing holds its writing end, which must be soon after the program
// ended, even though the helper daemon it blessed serves on.
TEST_F(EngineRun, APipeOnItsOutputEndsWithTheRunWhileTheHelperDaemonServesOn) {
  makeMedia(uiConfig(true));
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::string executable = media_->executable(), silent = "--silent=1";
  char* argv[] = {executable.data(), silent.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  ASSERT_EQ(spawned, 0);

  std::string output;
  bool ended = false, endOfPipe = false;
  int status = 0;
  std::chrono::steady_clock::time_point endedAt;
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n == 0) {
        endOfPipe = true;
        break;
      }
      if (n > 0) output.append(buffer, static_cast<size_t>(n));
    }
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      endedAt = std::chrono::steady_clock::now();
    }
    // The pipe's end is due within seconds of the program's.
    if (ended && std::chrono::steady_clock::now() - endedAt > 20s) break;
  }
  close(fds[0]);
  // The pipe may end a moment before the program is reaped.
  if (!ended)
    ended = lumora::testing::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << output << log();
  EXPECT_TRUE(endOfPipe) << "the pipe stayed open after the run ended: " << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << log();
  EXPECT_NE(output.find("Exit Code: 0"), std::string::npos) << output;
  EXPECT_TRUE(lumora::platform::processes::isAlive(helperDaemon(box_))) << "the helper daemon should still serve";
}

// A run with screens where no window can open ends at once and says why and
// how to install without screens: it neither waits for a page that can never
// answer nor installs without anybody's consent.
struct NoWindowCase {
  const char* name;
  const char* ui;           // LUMORA_UI; null: unset
  bool unservedDisplay;     // DISPLAY names no X server; else it is unset
  const char* why;
};

class WithoutAWindow : public EngineRun, public ::testing::WithParamInterface<NoWindowCase> {};

TEST_P(WithoutAWindow, AnInterfaceRunEndsNamingTheSilentRun) {
  const NoWindowCase& c = GetParam();
  const std::string display = c.unservedDisplay ? unservedDisplay() : "";
  ScopedEnv ui("LUMORA_UI", c.ui);
  ScopedEnv shown("DISPLAY", c.unservedDisplay ? display.c_str() : nullptr);
  ScopedEnv page("LUMORA_WEBVIEW_SCENARIO", nullptr);
  makeMedia(uiConfig(true));
  const std::string errors = work_.path() + "/errors.txt";
  ChildProcess engine({media_->executable()}, work_.path() + "/output.txt", {}, errors);
  const int status = engine.wait(60000);
  ASSERT_NE(status, -1) << "the run did not end\n" << log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::string why = c.why;
  if (c.unservedDisplay) why = "the display \"" + display + "\" could not be opened";
  const std::string said = "No window can be shown: " + why + "; run with --silent=1 to install without screens.";
  EXPECT_EQ(readWholeFile(errors), said + "\n");
  EXPECT_EQ(readWholeFile(work_.path() + "/output.txt"), "Exit Code: 1" + kBlanks + "\n");
  EXPECT_NE(log().find(said), std::string::npos) << log();
  EXPECT_TRUE(!fs::exists(database()) ||
              sqliteShell(database(), "SELECT QRPCode FROM product_installation_info;").output.empty())
      << "nothing is installed";
}

INSTANTIATE_TEST_SUITE_P(
    Interface, WithoutAWindow,
    ::testing::Values(NoWindowCase{"NoDisplay", nullptr, false, "no window was asked for (LUMORA_UI is not \"gtk\")"},
                      NoWindowCase{"GtkWithoutDisplay", "gtk", false, "no display is set (DISPLAY is empty)"},
                      NoWindowCase{"GtkWithAnUnservedDisplay", "gtk", true, ""}),
    [](const ::testing::TestParamInfo<NoWindowCase>& info) { return std::string(info.param.name); });

// A root without the ditto stand-in cannot copy the pages out of the bundle:
// the run with screens ends saying so instead of ending as if it were done.
TEST_F(EngineRun, PagesThatCannotBeLoadedEndTheRunSayingWhy) {
  const std::string scenario = work_.path() + "/page.json";
  std::ofstream(scenario) << R"({"load": [{"bridge": ["messageFromHtml", "documentReady", "{}"]}]})";
  ScopedEnv page("LUMORA_WEBVIEW_SCENARIO", scenario.c_str());
  ScopedEnv ui("LUMORA_UI", nullptr);
  InstallerMedia::Options o = builtMediaOptions();
  o.dittoTool.clear();
  o.driverXml = kDriver;
  o.configXml = uiConfig(true);
  media_ = makeBuiltMedia(box_, work_.path(), o);
  box_.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, HELPERTOOL_PROGRAM);
  box_.allowHelperToolPrograms({}, {media_->folder()});
  ASSERT_FALSE(box_.exists("/usr/bin/ditto"));
  const std::string errors = work_.path() + "/errors.txt";
  ChildProcess engine({media_->executable()}, work_.path() + "/output.txt", {}, errors);
  const int status = engine.wait(120000);
  ASSERT_NE(status, -1) << "the run did not end\n" << log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << log();
  const std::string said = "The installer's screens could not be loaded: Failed to parse locale string file.";
  EXPECT_EQ(readWholeFile(errors), said + "\n");
  EXPECT_NE(log().find("Showing the error alert: " + said), std::string::npos) << log();
}

// A bundle not signed by the maker fails the start-up checks, whose text a
// silent run prints; with screens it is an alert.
class StartupAlert : public EngineRun {
 protected:
  void damagedMedia() {
    makeMedia(uiConfig(true));
    fs::remove_all(media_->bundle() + "/Contents/_CodeSignature");
  }
  std::string output() const { return readWholeFile(work_.path() + "/output.txt"); }
};

TEST_F(StartupAlert, IsAModalAlertUnderGtkUntilTheUserAnswers) {
  lumora::testing::XServer x;
  if (!x.running()) GTEST_SKIP() << x.error();
  ScopedEnv ui("LUMORA_UI", "gtk");
  damagedMedia();
  ChildProcess engine({media_->executable()}, work_.path() + "/output.txt");
  std::optional<WindowGeometry> alert;
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return (alert = findWindow(x.display(), "Error")).has_value(); },
                                         60s, 50ms))
      << log() << output();
  const std::string shot = std::string(LUMORA_TEST_ARTEFACTS) + "/installengine-startup-alert.png";
  EXPECT_TRUE(saveScreen(x.display(), shot));
  EXPECT_NE(log().find(std::string("Showing the error alert: ") + kDamaged), std::string::npos) << log();
  // Modal: the run waits for the answer.
  EXPECT_TRUE(engine.running());
  EXPECT_EQ(output(), "");

  FakeUser user(x.display());
  ASSERT_TRUE(user.ready());
  // An answer that comes before the alert takes input (a loaded machine) is
  // lost: answer again until the run ends.
  int status = -1;
  for (int attempt = 0; attempt < 60 && status == -1; ++attempt) {
    user.click(alert->x + alert->width / 2, alert->y + 20);
    user.pressReturn();
    status = engine.wait(3000);
  }
  ASSERT_NE(status, -1) << "the alert did not end the run";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(output(), "Exit Code: 1" + kBlanks + "\n");
  EXPECT_FALSE(findWindow(x.display(), "Error"));
}

TEST_F(StartupAlert, IsRecordedOnTheHeadlessBackend) {
  // A display exists, but the run is headless: its scripted page stands in
  // for the screens, and the alert is recorded, not drawn.
  lumora::testing::XServer x;
  if (!x.running()) GTEST_SKIP() << x.error();
  ScopedEnv ui("LUMORA_UI", nullptr);
  const std::string scenario = work_.path() + "/page.json";
  std::ofstream(scenario) << R"({"load": [{"bridge": ["messageFromHtml", "documentReady", "{}"]}]})";
  ScopedEnv page("LUMORA_WEBVIEW_SCENARIO", scenario.c_str());
  damagedMedia();
  EXPECT_EQ(run({}, 180000), 1) << log();
  EXPECT_EQ(output(), "Exit Code: 1" + kBlanks + "\n");
  EXPECT_NE(log().find(std::string("Showing the error alert: ") + kDamaged), std::string::npos) << log();
  EXPECT_FALSE(findWindow(x.display(), "Error"));
}

}  // namespace
