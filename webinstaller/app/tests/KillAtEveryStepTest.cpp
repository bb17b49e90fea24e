// The web installer's road killed part way and run again in the same root,
// as a user who force-quits an installer and starts it again: the console
// user's run (its whole process group) is killed with SIGKILL at a point of
// the road, every process of the run must end by itself, and the rerun must
// either finish with the whole desktop app installed or end non-zero saying
// why. A few points run with the suite; every state of the road runs in the
// sweep (the `kill_sweep` target, see the README).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "installrecord/DesktopAppRecord.h"
#include "testing/Files.h"
#include "testing/SqliteShell.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/webinstaller/WebInstallerWorld.h"
#include "webinstaller/app/tests/BuiltPieces.h"

using lumora::testing::WebInstallerWorld;

namespace {

constexpr const char* kInstalledRecord = "/private/var/db/lumora/ZarvoPKR/Installed";
constexpr const char* kLaunchAgent = "/Library/LaunchAgents/com.zarvo.ZarvoLumora.plist";
// The desktop app's packages as the world publishes them, by name.
const std::vector<std::string> kPackages = {"DesktopCommon", "LaunchAgent", "ZOR", "ZQZK"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#if defined(LUMORA_KILL_SWEEP)
// The states a log shows run, each once in a row.
std::vector<std::string> statesRun(const std::string& log) {
  static const std::regex performing("Performing operations for state: ([A-Z0-9_]+)");
  std::vector<std::string> states;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), performing); it != std::sregex_iterator(); ++it)
    if (states.empty() || states.back() != (*it)[1]) states.push_back((*it)[1]);
  return states;
}
#endif

size_t linesOf(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

std::string describe(const std::vector<pid_t>& pids) {
  std::string out;
  for (pid_t pid : pids) {
    std::string command = lumora::testing::readWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    out += std::to_string(pid) + ": " + command + "\n";
  }
  return out;
}

// A point of the road: "state:NAME", the first time either log (the console
// user's or the elevated child's) performs that state; "package:N", once the
// package library has recorded N packages.
// Who is killed: the console user's process group (a force-quit of the
// installer), the elevated copy alone, or every process of the run at once
// (as a crash or a power cut leaves it).
enum class Who { kGroup, kChild, kEverything };

const char* nameOf(Who who) {
  switch (who) {
    case Who::kGroup: return "group";
    case Who::kChild: return "child";
    case Who::kEverything: return "everything";
  }
  return "";
}

struct KillPoint {
  std::string name;
  Who who = Who::kGroup;
};

void PrintTo(const KillPoint& p, std::ostream* out) { *out << p.name << " (" << nameOf(p.who) << ")"; }

// The processes of `pids` that run as root.
std::vector<pid_t> rootOnes(const std::vector<pid_t>& pids) {
  std::vector<pid_t> out;
  for (pid_t pid : pids) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Uid:", 0) == 0) {
        std::istringstream fields(line.substr(4));
        uid_t real = 1;
        if (fields >> real && real == 0) out.push_back(pid);
        break;
      }
  }
  return out;
}

class WebInstallerKill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the road runs as root with nobody at the console (CI runs as root)";
    work = std::make_unique<lumora::testing::TempDir>("wxm-kill");
    // A window between the packages, so a kill can land inside the install;
    // the helper tool and the copies it starts take it from this process.
    scenario = work->path() + "/pkr-pause.plist";
    std::ofstream(scenario) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                               "<key>pkr_startWorkflow</key><dict><key>PackagePauseMilliseconds</key>"
                               "<integer>400</integer></dict></dict></plist>";
    setenv("LUMORA_ZARVOPKR_SCENARIO", scenario.c_str(), 1);
  }
  void TearDown() override {
    if (world) {
      EXPECT_TRUE(world->stopEverything()) << "a program of the run was left";
    }
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
  }

  void makeWorld() {
    world.reset();
    WebInstallerWorld::Options options;
    options.built = builtPieces();
    options.workDir = work->path() + "/world" + std::to_string(++worlds);
    world = std::make_unique<WebInstallerWorld>(options);
    std::string error;
    ASSERT_TRUE(world->blessHelperAsRoot(error)) << error;
  }

  std::string logs() const {
    return lumora::testing::readWholeFile(world->userLogPath()) + lumora::testing::readWholeFile(world->rootLogPath());
  }

  bool reached(const std::string& point) const {
    if (point.rfind("state:", 0) == 0)
      return contains(logs(), "Performing operations for state: " + point.substr(6) + "\n") ||
             contains(logs(), "Performing operations for state: " + point.substr(6) + " ");
    if (point.rfind("package:", 0) == 0)
      return linesOf(world->read(kInstalledRecord)) > 0 &&
             installedPackages().size() >= static_cast<size_t>(std::atoi(point.c_str() + 8));
    return false;
  }

  std::vector<std::string> installedPackages() const {
    const auto rows = lumora::testing::sqliteShell(
        world->box->path(std::string(WebInstallerWorld::kDesktopAppFolder) + "/pkr.db"),
        "SELECT name FROM installed_packages ORDER BY name;");
    std::vector<std::string> names;
    std::istringstream in(rows.status == 0 ? rows.output : "");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) names.push_back(line);
    return names;
  }

  void expectIntact(const std::string& macPath) const {
    if (!world->box->exists(macPath)) return;
    const auto check = lumora::testing::sqliteShell(world->box->path(macPath), "PRAGMA integrity_check;");
    EXPECT_EQ(check.output, "ok\n") << macPath;
  }

  // Kills the run at `point`, then runs again; the checks of one point.
  // The elevated copy: the installer's program running as root.
  std::vector<pid_t> elevatedCopies() const {
    std::vector<pid_t> out;
    for (pid_t pid : rootOnes(world->leftovers())) {
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string() == world->program())
        out.push_back(pid);
    }
    return out;
  }

  void killAndRerun(const std::string& point, Who who) {
    SCOPED_TRACE(point + " (" + nameOf(who) + ")");
    makeWorld();
    if (HasFatalFailure()) return;
    WebInstallerWorld::RunOptions options;
    options.seconds = 120;  // a whole road takes some twenty seconds
    bool killed = false;
    options.poll = [&] {
      if (killed || !reached(point)) return true;
      killed = true;
      if (who == Who::kChild) {
        for (pid_t pid : elevatedCopies()) kill(pid, SIGKILL);
        return true;  // the console user's copy goes on and must end by itself
      }
      if (who == Who::kEverything)
        for (pid_t pid : world->leftovers()) kill(pid, SIGKILL);
      return false;
    };
    const WebInstallerWorld::Run first = world->run(options);
    ASSERT_TRUE(killed) << "the run ended (" << first.exitCode << ") before " << point << "\n" << logs();
    if (who == Who::kChild) {
      EXPECT_NE(first.exitCode, -1) << "the installer did not end without its child\n" << first.output << logs();
    }

    // Whatever the kill left (the elevated child, the helper's copy, the
    // clean-up copy) ends by itself.
    const bool allEnded = lumora::testing::waitUntil([&] { return world->leftovers().empty(); },
                                                      std::chrono::seconds(10));
    EXPECT_TRUE(allEnded) << "left running after the kill:\n" << describe(world->leftovers());
    if (!allEnded) {
      ASSERT_TRUE(world->stopEverything());
      std::string error;
      ASSERT_TRUE(world->blessHelperAsRoot(error)) << error;
    }
    expectIntact(std::string(WebInstallerWorld::kDesktopAppFolder) + "/pkr.db");
    expectIntact(WebInstallerWorld::kProductDatabase);

    const WebInstallerWorld::Run again = world->run({});
    const std::string log = logs();
    std::string why;
    const bool whole = lumora::installrecord::isComplete(world->box->path(WebInstallerWorld::kDesktopAppFolder), why);
    if (again.exitCode == 0) {
      // Success only with the whole desktop app.
      EXPECT_TRUE(whole) << why << "\n" << log;
      EXPECT_EQ(installedPackages(), kPackages) << log;
      EXPECT_TRUE(world->box->exists(kLaunchAgent));
      EXPECT_TRUE(world->box->exists(std::string(WebInstallerWorld::kDesktopAppFolder) +
                                     "/ZQZ/Lumora.app/Contents/MacOS/Lumora"));
    } else {
      // A failure says so where the user looks.
      EXPECT_NE(again.exitCode, -1) << "the rerun did not end\n" << log;
      EXPECT_FALSE(again.output.empty() && !contains(log, "rror")) << "the rerun failed without saying why";
    }
    expectIntact(std::string(WebInstallerWorld::kDesktopAppFolder) + "/pkr.db");
    expectIntact(WebInstallerWorld::kProductDatabase);
    EXPECT_TRUE(lumora::testing::waitUntil([&] { return world->leftovers().empty(); }, std::chrono::seconds(30)))
        << "left running after the rerun:\n" << describe(world->leftovers());
  }

  std::unique_ptr<lumora::testing::TempDir> work;
  std::unique_ptr<WebInstallerWorld> world;
  std::string scenario;
  int worlds = 0;
};

class WebInstallerKillAt : public WebInstallerKill, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(WebInstallerKillAt, TheRerunInstallsTheWholeDesktopAppOrSaysWhy) {
  killAndRerun(GetParam().name, GetParam().who);
}

// On the first screen (the elevated copy still waiting for its parent's
// channel), before the install, between its packages (the elevated copy goes
// on alone, or dies with everything), and after it but before the hand-off.
// The elevated copy killed alone runs in the sweep only: the console user's
// copy may still wait for it then.
INSTANTIATE_TEST_SUITE_P(Points, WebInstallerKillAt,
                         ::testing::Values(KillPoint{"state:SHOW_WELCOME_SCREEN"},
                                           KillPoint{"state:DOWNLOAD_AND_LOAD_PKR"}, KillPoint{"package:1"},
                                           KillPoint{"package:1", Who::kEverything},
                                           KillPoint{"package:3", Who::kEverything},
                                           KillPoint{"state:LAUNCH_ZDS"}),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                           std::string name = info.param.name + "_" + nameOf(info.param.who);
                           std::replace(name.begin(), name.end(), ':', '_');
                           return name;
                         });

#if defined(LUMORA_KILL_SWEEP)
// Every state either log names on a whole road, then every package.
TEST_F(WebInstallerKill, SweepEveryStateOfTheRoad) {
  makeWorld();
  ASSERT_FALSE(HasFatalFailure());
  const WebInstallerWorld::Run whole = world->run({});
  ASSERT_EQ(whole.exitCode, 0) << whole.output << logs();
  std::vector<std::string> points;
  for (const std::string& log : {lumora::testing::readWholeFile(world->userLogPath()),
                                 lumora::testing::readWholeFile(world->rootLogPath())})
    for (const std::string& state : statesRun(log))
      if (std::find(points.begin(), points.end(), "state:" + state) == points.end())
        points.push_back("state:" + state);
  for (size_t n = 1; n < kPackages.size(); ++n) points.push_back("package:" + std::to_string(n));
  EXPECT_TRUE(world->stopEverything());
  for (const std::string& point : points) {
    // LUMORA_KILL_SWEEP_POINT ("state:NAME" or "package:N") runs those points only (commas between).
    const char* chosen = std::getenv("LUMORA_KILL_SWEEP_POINT");
    if (chosen && *chosen && (std::string(",") + chosen + ",").find("," + point + ",") == std::string::npos)
      continue;
    std::printf("[ SWEEP    ] %s\n", point.c_str());
    std::fflush(stdout);
    for (Who who : {Who::kGroup, Who::kChild, Who::kEverything}) {
      // LUMORA_KILL_SWEEP_WHO (group, child or everything) runs one kind
      // only, so that the three can run side by side.
      const char* only = std::getenv("LUMORA_KILL_SWEEP_WHO");
      if (only && *only && std::string(only) != nameOf(who)) continue;
      killAndRerun(point, who);
      if (world) {
        EXPECT_TRUE(world->stopEverything());
      }
    }
    if (world) {
      EXPECT_TRUE(world->stopEverything());
    }
  }
}
#endif

}  // namespace
