// The launcher program run as root in a sandbox, its bundle laid beside the
// folders that decide its installation mode.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/auth/Authorization.h"
#include "platform/root/MachineFiles.h"
#include "platform/servicemanagement/JobBless.h"
#include "platform/root/SystemRoot.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/LauncherBundle.h"
#include "testing/Sandbox.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

using lumora::testing::LauncherBundle;
using lumora::testing::Sandbox;

namespace {

// This path lies under the sandbox's root: the helpers below go through box.path, box.exists and
// box.readFile to reach it.
constexpr const char* kLog = "/Library/Logs/Lumora/ZQZ/ZQZ.log";

// The exit code keeps its -1 when the wait fails or a signal ends the child. A real exit status
// lies between 0 and 255, so -1 cannot be mistaken for one.
struct LauncherRun {
  int exitCode = -1;
  std::string output;
  std::string log;
};

// Lays the bundle into the sandbox, runs the launcher to its end and collects what it left behind.
// The tests start the launcher only through this function, so they differ just in the layout, the
// arguments and what they put into the box beforehand.
LauncherRun runLauncher(Sandbox& box, const LauncherBundle& layout, const std::vector<std::string>& args) {
  const std::string program = lumora::testing::layLauncherBundle(box, LAUNCHER_BUNDLE, layout);
  lumora::testing::keepLauncherServicesOnLoopback(box);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string output = box.root() + "/launcher-output.txt";
  // Old output and an old log go first, so that the text returned at the end can only come from
  // this run.
  std::remove(output.c_str());
  std::remove(box.path(kLog).c_str());
  LauncherRun run;
  {
    // The test's own environment names another root; the child takes the first.
    setenv("LUMORA_ROOT", box.root().c_str(), 1);
    // The block ends the child object's life before the output file is read.
    lumora::testing::ChildProcess child(argv, output);
    const int status = child.wait(120000);
    // WEXITSTATUS has a meaning only after a normal exit, so a wait result of -1 and a death by
    // signal both skip it.
    if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  }
  run.output = lumora::testing::readWholeFile(output);
  // A run that wrote no log yields an empty string. Checks for a log line then fail with a plain
  // message, while checks that a line is absent pass.
  run.log = box.exists(kLog) ? box.readFile(kLog) : "";
  return run;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Each row sets the folders beside the bundle and the options, then looks in the log for the
// decision line. With "packages" beside it the launcher picks mode 1, and adding "--mode=update"
// to the same layout gives mode 3 and first state 5.
TEST(LauncherProgram, OptionsAndBundleLayoutGiveTheModeAndFirstState) {
  struct Case {
    const char* name;
    std::vector<std::string> beside;
    std::vector<std::string> args;
    // Matched as a part of the log, so text around it does not matter.
    const char* expected;  // the log line of the decision
    // The default lets a row leave this out; only the row with "--shouldLaunchZQZ=false" sets it
    // to false.
    bool launches = true;  // the session's launch-the-desktop-app flag at the end
  };
  const Case cases[] = {
      {"nothing beside: online, window", {}, {}, "Installation mode 0, first state 1"},
      {"packages", {"packages"}, {}, "Installation mode 1, first state 1"},
      {"packages and payloads", {"packages", "payloads"}, {}, "Installation mode 2, first state 1"},
      {"resources with a source path", {"resources"}, {"--sourcePath=/Volumes/Media"},
       "Installation mode 1, first state 1"},
      {"resources with an empty source path", {"resources"}, {"--sourcePath="},
       "Installation mode 0, first state 1"},
      {"update beside packages", {"packages"}, {"--mode=update"},
       "Installation mode 3, first state 5"},
      {"repair wins over packages", {"packages", "payloads"}, {"--mode=repair"},
       "Installation mode 4, first state 1"},
      {"silent", {}, {"--mode=silent"}, "Installation mode 0, first state 5"},
      {"Silent in another case is no option", {}, {"--mode=Silent"},
       "Installation mode 0, first state 1"},
      {"launching off", {}, {"--shouldLaunchZQZ=false"}, "Installation mode 0, first state 1",
       false},
      {"FALSE in capitals leaves launching on", {}, {"--shouldLaunchZQZ=FALSE"},
       "Installation mode 0, first state 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    LauncherBundle layout;
    layout.besideFolders = c.beside;
    std::vector<std::string> args = c.args;
    // The shared options come after the row's own, so a row holds only what makes it different.
    args.push_back("--skipBless");
    // A named list that does not parse ends the run at state 8 (error 48):
    // without a network a window run would retry its list download for ever.
    const std::string list = box.path("/tmp/unreadable-list.xml");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the launcher opens the list.
    std::ofstream(list) << "not a list";
    args.push_back("--applicationXmlPath=" + list);
    const LauncherRun run = runLauncher(box, layout, args);
    EXPECT_TRUE(contains(run.log, c.expected)) << run.log;
    EXPECT_TRUE(contains(run.output, "Starting Installer...")) << run.output;
    // The facade reports the run's end code only when it is not to launch.
    EXPECT_EQ(contains(run.log, "ZQZ installation end with exit code: "), !c.launches) << run.log;
  }
}

// Checks the order of the states from the log and then, from the test's own process, that the
// finished run left neither of its two locks held.
TEST(LauncherProgram, ASilentRootRunTakesTheFirstStatesInOrderAndFreesItsLocks) {
  Sandbox box;
  const LauncherRun run = runLauncher(box, {}, {"--mode=silent", "--skipBless"});
  size_t at = 0;
  for (int state : {5, 2, 4, 3, 6}) {
    // Each search starts where the last state was found, so 2 must follow 5, 4 must follow 2, and
    // so on; other states may stand in between. The newline in the pattern keeps state 2 from
    // matching a longer number such as 20.
    const size_t next = run.log.find("Running state " + std::to_string(state) + "\n", at);
    ASSERT_NE(next, std::string::npos) << "state " << state << "\n" << run.log << run.output;
    at = next;
  }
  EXPECT_FALSE(KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::BOOTSTRAPPER_LOCK_ID));
  EXPECT_FALSE(KIVAUtils::NativeLock::IsLocked(KIVAUtils::QBT_LOCK_ID, 1, KIVAUtils::LOCK_TYPE_TMP,
                                               nullptr, false));
}

// Without the machine's log folder a root run logs to the user's log folder.
TEST(LauncherProgram, ARootRunWithoutItsLogFolderLogsInTheUsersOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: other runs log in the user's folder anyway";
  Sandbox box;
  // With a plain file under this name, the ZQZ folder that should hold the log cannot be made
  // below it.
  box.writeFile("/Library/Logs/Lumora", "a file where the folder belongs");
  // The returned log is ignored because it is read from the machine's path, while this test wants
  // the one in the user's home.
  runLauncher(box, {}, {"--mode=silent", "--skipBless"});
  const std::string userLog = box.home() + "/Library/Logs/Lumora/ZQZ/ZQZ.log";
  EXPECT_TRUE(contains(lumora::testing::readWholeFile(userLog), "Starting QBT workflow")) << userLog;
}

// The test process takes one lock itself and then starts the launcher, which meets it as a lock of
// another process. Each row names the exit code that this lock must cause.
TEST(LauncherProgram, ALockHeldByAnotherProcessEndsASilentRun) {
  struct Case {
    const char* name;
    int id;
    // Chooses the class that holds the lock: NativeLock when true, SystemLevelMutex when false.
    // The holders value is passed on only for NativeLock.
    bool native;
    int holders;
    std::vector<std::string> args;
    // A row with 0 does not expect exit status 0: it asks for a status other than 81 and for state
    // 7 in the log.
    int code;  // the exit status, 0 for "not a lock error"
  };
  const Case cases[] = {
      {"bootstrapper", KIVAUtils::BOOTSTRAPPER_LOCK_ID, false, 0, {}, 81},
      {"launcher", KIVAUtils::QBT_LOCK_ID, true, 1, {}, 81},
      {"deployment", KIVAUtils::DEPLOYMENT_LOCK_ID, false, 0, {}, 81},
      {"product install", KIVAUtils::VX_WORKFLOW_LOCK_ID, false, 0, {}, 81},
      {"product install, component update", KIVAUtils::VX_WORKFLOW_LOCK_ID, false, 0,
       {"--componentLevelUpdate=true"}, 0},
      {"older application manager", KIVAUtils::ZOR_WORKFLOW_LOCK_ID, true, 255, {}, 82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // Both pointers are declared outside the branches so that the lock object lives on through the
    // launcher's run and the checks after it.
    std::unique_ptr<KIVAUtils::SystemLevelMutex> mutex;
    std::unique_ptr<KIVAUtils::NativeLock> lock;
    if (c.native) {
      lock = std::make_unique<KIVAUtils::NativeLock>(c.id, c.holders, KIVAUtils::LOCK_TYPE_TMP,
                                                     nullptr, false);
      ASSERT_TRUE(lock->acquireLock());
    } else {
      mutex = std::make_unique<KIVAUtils::SystemLevelMutex>(c.id);
      ASSERT_TRUE(mutex->acquireLock());
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--mode=silent", "--skipBless"});
    const LauncherRun run = runLauncher(box, {}, args);
    if (c.code != 0) {
      EXPECT_EQ(run.exitCode, c.code) << run.log;
    } else {
      // The product install lock is held here as in the row before, but
      // "--componentLevelUpdate=true" must let the run get past it, which state 7 in the log
      // shows.
      EXPECT_NE(run.exitCode, 81) << run.log;
      EXPECT_TRUE(contains(run.log, "Running state 7\n")) << run.log;
    }
    // A refused run must give back the locks it took before it failed. The lock the test itself
    // still holds is left out, as it would rightly show as locked; the deployment row, for
    // example, checks both.
    if (c.id != KIVAUtils::BOOTSTRAPPER_LOCK_ID) {
      EXPECT_FALSE(KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::BOOTSTRAPPER_LOCK_ID));
    }
    if (c.id != KIVAUtils::QBT_LOCK_ID) {
      EXPECT_FALSE(KIVAUtils::NativeLock::IsLocked(KIVAUtils::QBT_LOCK_ID, 1,
                                                   KIVAUtils::LOCK_TYPE_TMP, nullptr, false));
    }
  }
}

// Each row breaks one condition of a silent run and expects the matching code twice: as the exit
// status and in the closing lines of the output.
TEST(LauncherProgram, FailingStepsEndWithTheirCodes) {
  const std::string caseSensitiveRoot =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>/</key><dict>"
      "<key>CaseSensitive</key><true/></dict></dict></plist>";
  struct Case {
    const char* name;
    bool sensitiveRoot;
    bool sensitiveHome;
    LauncherBundle layout;
    int code;
  };
  // Fills just the two layout fields these rows vary. The rows for a missing file pass "-", the
  // others leave the field they do not test empty.
  auto with = [](const std::string& productInfo, const std::string& systemCheck) {
    LauncherBundle layout;
    layout.productInfo = productInfo;
    layout.systemCheck = systemCheck;
    return layout;
  };
  // Asks for version 99.0.0 in all three version blocks, so the row relies on the running system
  // being older than that.
  const std::string tooNew =
      "<root><SystemCheck><checks><os_version><major>99</major><minor>0</minor><service_pack>0"
      "</service_pack></os_version><os_version_msg><major>99</major><minor>0</minor>"
      "<service_pack>0</service_pack></os_version_msg><os_version_zqzk><majorzqzk>99</majorzqzk><minorzqzk>0"
      "</minorzqzk><service_pack_zqzk>0</service_pack_zqzk></os_version_zqzk></checks>"
      "</SystemCheck></root>";
  const Case cases[] = {
      {"case-sensitive system volume", true, false, {}, 22},
      {"case-sensitive home volume", false, true, {}, 22},
      {"system too old", false, false, with("", tooNew), 21},
      {"no system check file", false, false, with("", "-"), 1},
      {"no product information", false, false, with("-", ""), 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // This fact and the home fact below go into the same file, so a row sets at most one of the
    // two flags.
    if (c.sensitiveRoot) box.writeFile(lumora::platform::files::kVolumeFactsPlist, caseSensitiveRoot);
    if (c.sensitiveHome) {
      // The volume fact is keyed by the console user's home, so the path is built from the
      // sandbox's user name.
      const std::string home = "/Users/" + box.consoleUser();
      box.writeFile(lumora::platform::files::kVolumeFactsPlist,
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>" + home +
                        "</key><dict><key>CaseSensitive</key><true/></dict></dict></plist>");
    }
    const LauncherRun run = runLauncher(box, c.layout, {"--mode=silent", "--skipBless"});
    EXPECT_EQ(run.exitCode, c.code) << run.log;
    // The text must match the launcher's output letter for letter, spelling included. The final
    // newline makes the code exact: "code 1" alone would also be found in "code 12".
    EXPECT_TRUE(contains(run.output,
                         "Some error occured during installation. Instalaltion Cannot continue\n"
                         "Installer returning with erro code " +
                             std::to_string(c.code) + "\n"))
        << run.output;
  }
}

// The exit status is the same for the three rows; only the alert in the log differs, and an update
// run stays as quiet as a silent one.
TEST(LauncherProgram, ARootTmpThatIsAFileFailsTheStartWithTheAlertOutsideSilentRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool alert;
  };
  const Case cases[] = {
      {"window run", {}, true},
      {"silent run", {"--mode=silent"}, false},
      {"update run", {"--mode=update"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // The folder has to go first, since a file cannot be written under a name that a folder holds.
    std::filesystem::remove_all(box.path("/tmp"));
    box.writeFile("/tmp", "not a folder");
    std::vector<std::string> args = c.args;
    args.push_back("--skipBless");
    const LauncherRun run = runLauncher(box, {}, args);
    // An exit status keeps only the low eight bits, so a program that ends with -1 is seen here as
    // 255.
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(contains(run.log, "Showing the alert: Zarvo Lumora"), c.alert) << run.log;
  }
}

// Lays the bundle in the Utils folder below the desktop app's own folder; the launcher must then
// stop with 255 and name the location as the reason.
TEST(LauncherProgram, ACopyInTheDesktopAppsFolderRefusesTheWorkflow) {
  Sandbox box;
  const std::string desktop = "/Applications/Utilities/Zarvo Lumora";
  LauncherBundle layout;
  layout.folder = desktop + "/Utils";
  box.makeDir(desktop);
  const LauncherRun run = runLauncher(box, layout, {"--mode=silent", "--skipBless"});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(contains(run.log, "QBT can not run from location: ")) << run.log;
}

// Both rows run the same update from a folder holding the bundle and a library. The one below /tmp
// must vanish whole, the one below /Users must keep its launcher.app.
TEST(LauncherProgram, TheUpdateCleanUpDeletesOnlyAFolderOfTheRootsTmp) {
  struct Case {
    const char* name;
    std::string folder;
    bool removed;
  };
  const Case cases[] = {
      {"a GUID folder of tmp", "/tmp/1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true},
      {"a folder in the user's home", "/Users/Shared/UpdateRun", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    LauncherBundle layout;
    layout.folder = c.folder;
    box.writeFile(c.folder + "/ZarvoPKR.dylib", "library");
    const LauncherRun run = runLauncher(box, layout, {"--mode=update", "--skipBless"});
    // What the update itself ends with does not matter here, only that the launcher exited by
    // itself and so had its chance to clean up.
    EXPECT_NE(run.exitCode, -1);
    EXPECT_EQ(box.exists(c.folder), !c.removed) << run.log;
    EXPECT_EQ(box.exists(c.folder + "/launcher.app"), !c.removed);
  }
}

// The setting file stands in for the user's answer: "allow" must end with 0, "deny" with 1 and
// "cancel" with 2, in the exit status and in the log alike.
TEST(LauncherProgram, BlessModeAnswersByTheAuthorisationSetting) {
  struct Case {
    const char* setting;
    int code;
  };
  for (const Case& c : {Case{"allow", 0}, Case{"deny", 1}, Case{"cancel", 2}}) {
    SCOPED_TRACE(c.setting);
    Sandbox box;
    box.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, HELPERTOOL_PROGRAM);
    box.writeFile(lumora::platform::auth::kSettingFile, std::string(c.setting) + "\n");
    // No "--skipBless" here, unlike in the other tests, because blessing is the very step under
    // test.
    const LauncherRun run = runLauncher(box, {}, {"--mode=blessHelper"});
    EXPECT_EQ(run.exitCode, c.code);
    EXPECT_TRUE(contains(run.log, "QBT exited with code " + std::to_string(c.code))) << run.log;
  }
}
