// The launcher's road killed part way and run again in the same root: the
// console user's silent run (its process group, or every process of the run)
// is killed with SIGKILL at a point of the road; what is left must end by
// itself, and the rerun must either finish with the whole desktop app and
// its launch agent or end non-zero saying why. A few points run with the
// suite; every state runs in the sweep (the `kill_sweep` target, see the
// README).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installrecord/DesktopAppRecord.h"
#include "launcher/app/tests/InstallWorld.h"
#include "launcher/app/tests/MainRoadWorld.h"
#include "launcher/app/tests/RelaunchSupport.h"
#include "platform/root/MachineFiles.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/SqliteShell.h"
#include "testing/WaitUntil.h"

namespace fs = std::filesystem;
using main_road::MainRoad;
using relaunch::contains;

namespace {

constexpr const char* kDesktopFolder = "/Applications/Utilities/Zarvo Lumora";
constexpr const char* kInstalledRecord = "/private/var/db/lumora/ZarvoPKR/Installed";
constexpr const char* kLaunchAgent = "/Library/LaunchAgents/com.zarvo.ZarvoLumora.plist";
constexpr const char* kHelperTool = "/Library/PrivilegedHelperTools/com.zarvo.zqz.installer.v2";
const std::vector<std::string> kPackages = {"DesktopCommon", "LaunchAgent", "ZOR", "ZQZK"};

// Processes whose program lies under the root, but the helper tool.
std::vector<pid_t> leftovers(const lumora::testing::Sandbox& box) {
  return lumora::testing::processesRunningUnder(box.root(), box.path(kHelperTool));
}

std::string describe(const std::vector<pid_t>& pids) {
  std::string out;
  for (pid_t pid : pids) {
    std::string command = lumora::testing::readWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    out += std::to_string(pid) + ": " + command + "\n";
  }
  return out;
}

size_t linesOf(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// "state:N": the first time either copy's log enters state N; "package:N":
// once the package library recorded N packages; "handed-off": the first copy
// started the desktop app and has not loaded the launch agent yet.
struct KillPoint {
  std::string name;
  bool everything = false;  // every process of the run, not only the console user's group
};

void PrintTo(const KillPoint& p, std::ostream* out) { *out << p.name << (p.everything ? " (everything)" : ""); }

class LauncherKill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the road runs as root with nobody at the console (CI runs as root)";
  }

  std::string logs() const { return road->read(main_road::kUserLog) + road->read(install_world::kLog); }

  std::vector<std::string> installedPackages() const {
    const auto rows = lumora::testing::sqliteShell(road->w.box.path(std::string(kDesktopFolder) + "/pkr.db"),
                                                   "SELECT name FROM installed_packages ORDER BY name;");
    std::vector<std::string> names;
    std::istringstream in(rows.status == 0 ? rows.output : "");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) names.push_back(line);
    return names;
  }

  bool reached(const std::string& point) const {
    if (point.rfind("state:", 0) == 0) return contains(logs(), "Running state " + point.substr(6) + "\n");
    if (point.rfind("package:", 0) == 0)
      return linesOf(road->read(kInstalledRecord)) > 0 &&
             installedPackages().size() >= static_cast<size_t>(std::atoi(point.c_str() + 8));
    if (point == "handed-off") return !road->read(main_road::kLaunches).empty();
    return false;
  }

  void expectIntact() const {
    const std::string db = road->w.box.path(std::string(kDesktopFolder) + "/pkr.db");
    if (!fs::exists(db)) return;
    EXPECT_EQ(lumora::testing::sqliteShell(db, "PRAGMA integrity_check;").output, "ok\n");
  }

  void makeRoad() {
    road.reset();
    road = std::make_unique<MainRoad>();
    // A window between the packages, for the kills inside the install.
    scenario = road->w.box.root() + "/pkr-pause.plist";
    std::ofstream(scenario) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                               "<key>pkr_startWorkflow</key><dict><key>PackagePauseMilliseconds</key>"
                               "<integer>400</integer></dict></dict></plist>";
    ASSERT_TRUE(road->blessAsRoot({"LUMORA_ZARVOPKR_SCENARIO=" + scenario})) << road->read(install_world::kLog);
  }

  void killAndRerun(const std::string& point, bool everything) {
    SCOPED_TRACE(point + (everything ? " (everything)" : ""));
    makeRoad();
    if (HasFatalFailure()) return;
    lumora::testing::Sandbox& box = road->w.box;
    {
      relaunch::Started first(box, {road->program, "--mode=silent"}, "nobody");
      const bool hit = lumora::testing::waitUntil(
          [&] {
            int status = 0;
            return reached(point) || waitpid(first.pid(), &status, WNOHANG) == first.pid();
          },
          std::chrono::seconds(240));
      ASSERT_TRUE(hit && reached(point)) << "the run ended before " << point << "\n" << logs();
      kill(-first.pid(), SIGKILL);
      if (everything)
        for (pid_t pid : leftovers(box)) kill(pid, SIGKILL);
    }
    // What the kill left ends by itself.
    const bool allEnded = lumora::testing::waitUntil([&] { return leftovers(box).empty(); },
                                                      std::chrono::seconds(20));
    EXPECT_TRUE(allEnded) << "left running after the kill:\n" << describe(leftovers(box));
    for (pid_t pid : leftovers(box)) kill(pid, SIGKILL);
    expectIntact();

    const relaunch::Run again = relaunch::runAs(box, {road->program, "--mode=silent"}, "nobody");
    const std::string log = logs();
    std::string why;
    if (again.exitCode == 0) {
      EXPECT_TRUE(lumora::installrecord::isComplete(box.path(kDesktopFolder), why)) << why << "\n" << log;
      EXPECT_EQ(installedPackages(), kPackages) << log;
      EXPECT_TRUE(box.exists(kLaunchAgent));
      EXPECT_TRUE(box.exists(install_world::kDesktopApp));
      // The rerun loaded the launch agent as the console user.
      EXPECT_TRUE(lumora::testing::waitUntil(
          [&] {
            return contains(road->read(lumora::platform::files::kLaunchctlRecordFile),
                            std::to_string(road->nobody) + "|load|");
          },
          std::chrono::seconds(10)))
          << road->read(lumora::platform::files::kLaunchctlRecordFile);
    } else {
      EXPECT_NE(again.exitCode, -1) << "the rerun did not end\n" << log;
      EXPECT_FALSE(again.output.empty()) << "the rerun failed without saying why\n" << log;
    }
    expectIntact();
    EXPECT_TRUE(lumora::testing::waitUntil([&] { return leftovers(box).empty(); }, std::chrono::seconds(30)))
        << "left running after the rerun:\n" << describe(leftovers(box));
    road->helperLogAfterRebless();
  }

  std::unique_ptr<MainRoad> road;
  std::string scenario;
};

class LauncherKillAt : public LauncherKill, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(LauncherKillAt, TheRerunInstallsTheWholeDesktopAppOrSaysWhy) {
  killAndRerun(GetParam().name, GetParam().everything);
}

// Before the install (the library loaded), between its packages (the
// elevated copy goes on alone, or dies too), and between the hand-off and
// the launch agent.
INSTANTIATE_TEST_SUITE_P(Points, LauncherKillAt,
                         ::testing::Values(KillPoint{"state:10"}, KillPoint{"package:1"},
                                           KillPoint{"package:2", true}, KillPoint{"handed-off"}),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                           std::string name = info.param.name + (info.param.everything ? "_everything" : "");
                           std::replace(name.begin(), name.end(), ':', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

#if defined(LUMORA_KILL_SWEEP)
// Every state either copy's log enters on a whole road, every package and
// the hand-off, each with the group killed and with every process killed.
TEST_F(LauncherKill, SweepEveryStateOfTheRoad) {
  makeRoad();
  ASSERT_FALSE(HasFatalFailure());
  const relaunch::Run whole = relaunch::runAs(road->w.box, {road->program, "--mode=silent"}, "nobody");
  ASSERT_EQ(whole.exitCode, 0) << whole.output << logs();
  std::vector<std::string> points;
  for (int state : install_world::statesOf(logs()))
    if (std::find(points.begin(), points.end(), "state:" + std::to_string(state)) == points.end())
      points.push_back("state:" + std::to_string(state));
  for (size_t n = 1; n < kPackages.size(); ++n) points.push_back("package:" + std::to_string(n));
  points.push_back("handed-off");
  road->helperLogAfterRebless();
  for (const std::string& point : points)
    for (bool everything : {false, true}) {
      // LUMORA_KILL_SWEEP_POINT ("state:N", "package:N" or "handed-off") runs those points only (commas between).
      const char* chosen = std::getenv("LUMORA_KILL_SWEEP_POINT");
      if (chosen && *chosen && (std::string(",") + chosen + ",").find("," + point + ",") == std::string::npos)
        continue;
      std::printf("[ SWEEP    ] %s%s\n", point.c_str(), everything ? " (everything)" : "");
      std::fflush(stdout);
      killAndRerun(point, everything);
    }
}
#endif

}  // namespace
