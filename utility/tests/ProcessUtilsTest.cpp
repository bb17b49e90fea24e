/*
 * Runs a probe program under ProcessUtils to test launching, listing, counting, killing and
 * finding the users of a file. The probe's first argument picks its job: exit with a code, sleep,
 * hold a file open, or report its ids and arguments to a file. The tests parse that report to
 * learn what the child really received. Processes start and end in their own time, so a started
 * probe is polled for before it is counted or killed by name, and long sleepers are killed at the
 * end. Tests that change user need root and are skipped without it.
 */
#include "utility/ProcessUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "testing/Files.h"
#include "testing/ForkedChild.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

using KIVAUtils::ProcessUtils;
using lumora::testing::RecordingLogger;
using lumora::testing::Sandbox;
using lumora::testing::readWholeFile;

namespace {

// The uid and gid expected for the account "nobody". The tests log that account in by name and
// then compare with this number, so they rely on a system that numbers it this way.
const unsigned int kNobody = 65534;

using lumora::testing::waitUntil;

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// What the probe writes: one line each for user ids, group ids and supplementary groups, then one
// line per argument. An argument with a line break in it would come back as two.
struct Report {
  std::string uids, gids, groups;
  std::vector<std::string> args;
};

Report parseReport(const std::string& text) {
  Report r;
  std::istringstream in(text);
  std::getline(in, r.uids);
  std::getline(in, r.gids);
  std::getline(in, r.groups);
  for (std::string line; std::getline(in, line);) r.args.push_back(line);
  return r;
}

// A sandbox that other users can enter, with the probe program installed
// under names unique to this test process (names are machine-wide).
class Processes : public ::testing::Test {
 protected:
  void SetUp() override { chmod(sb.root().c_str(), 0755); }

  // With pid 4321, the tag "cnt" gives "p4321cnt". Asking again with the same tag returns the same
  // name, so a test may call this wherever it needs the name.
  std::string uniqueName(const std::string& tag) {
    return "p" + std::to_string(getpid()) + tag;
  }
  std::string installProbe(const std::string& name) {
    return sb.installProgram("/opt/probes/" + name, PROCESS_PROBE);
  }
  // An application bundle whose executable is the probe.
  std::string installApp(const std::string& bundleName, const std::string& executable,
                         const std::string& displayName) {
    // This path is relative to the sandbox, and sb.path turns it into the real one that is
    // returned. An empty display name leaves CFBundleName out of the Info.plist altogether.
    const std::string bundle = "/Applications/" + bundleName + ".app";
    sb.installProgram(bundle + "/Contents/MacOS/" + executable, PROCESS_PROBE);
    lumora::platform::Plist info;
    info.setString("CFBundleExecutable", executable);
    if (!displayName.empty()) info.setString("CFBundleName", displayName);
    EXPECT_TRUE(info.save(sb.path(bundle + "/Contents/Info.plist")));
    return sb.path(bundle);
  }
  std::string reportFile(const std::string& tag) { return sb.path("/tmp/report-" + tag); }
  // Starts `program` with `args` without waiting.
  void start(const std::string& program, const std::vector<std::string>& args) {
    unsigned long error = 0, status = 0;
    // ASSERT in a helper leaves only the helper. After a failed start the test goes on, and its
    // later count or wait fails too.
    ASSERT_TRUE(ProcessUtils::LaunchProcess(program, args, error, false, status));
  }
  // Matches the plain name, not a regular expression, and counts processes of all users on the
  // machine.
  int count(const std::string& name) { return ProcessUtils::GetProcessInstancesCount(name, false); }

  Sandbox sb;
};

}  // namespace

TEST_F(Processes, LaunchErrorsAndExitStatus) {
  RecordingLogger log;
  // The error output tells how far a launch got: 1 for an empty path, 2 for a path that does not
  // exist, 3 for one that exists but cannot be started. Presetting status to 99 shows where the
  // call writes it.
  unsigned long error = 0, status = 99;
  EXPECT_FALSE(ProcessUtils::LaunchProcess("", {}, error, true, status, false, 0, &log));
  EXPECT_EQ(error, 1u);
  EXPECT_TRUE(log.contains("Inside LaunchProcess. Empty process path"));

  const std::string missing = sb.path("/opt/none");
  EXPECT_FALSE(ProcessUtils::LaunchProcess(missing, {}, error, true, status, false, 0, &log));
  EXPECT_EQ(error, 2u);
  EXPECT_TRUE(log.contains("Inside LaunchProcess. Process does not exists at: " + missing));

  // A folder exists but cannot be started.
  error = 0;
  status = 99;
  EXPECT_FALSE(
      ProcessUtils::LaunchProcess(sb.path("/Applications"), {}, error, true, status, false));
  EXPECT_EQ(error, 3u);
  EXPECT_EQ(status, 0u);

  const std::string probe = installProbe("exitprobe");
  error = 0;
  EXPECT_TRUE(ProcessUtils::LaunchProcess(probe, {"exit", "7"}, error, true, status, false, 0,
                                          &log));
  EXPECT_EQ(status, 7u);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(log.contains("Launch Process at path " + probe));
  // The logged index counts from 0 over the given list, so "exit" is argument 0 and "7" is
  // argument 1.
  EXPECT_TRUE(log.contains("Launch Process With Arg 1 : 7"));
  status = 99;
  // Without waiting there is no exit code to report: status becomes 0 although the probe will end
  // with 7.
  EXPECT_TRUE(ProcessUtils::LaunchProcess(probe, {"exit", "7"}, error, false, status));
  EXPECT_EQ(status, 0u);
}

TEST_F(Processes, ArgumentsReachTheProgramUnchanged) {
  const std::string probe = installProbe("argprobe");
  const std::string file = reportFile("args");
  // A shell would split, expand or run each of these. Getting them back unchanged shows that they
  // travel as separate arguments and not through a command line.
  const std::vector<std::string> tricky = {"two words", "$(touch x)", "a;b|c", "'q'", "*"};
  std::vector<std::string> args = {"report", file};
  args.insert(args.end(), tricky.begin(), tricky.end());
  unsigned long error = 0, status = 0;
  ASSERT_TRUE(ProcessUtils::LaunchProcess(probe, args, error, true, status));
  EXPECT_EQ(status, 0u);
  // The probe uses up "report" and the file name itself, so only the tricky arguments are left in
  // its report.
  EXPECT_EQ(parseReport(readWholeFile(file)).args, tricky);
}

TEST_F(Processes, BringToFrontOfACommandLineProgramGivesUpAndStillLaunches) {
  const std::string probe = installProbe("frontprobe");
  RecordingLogger log;
  unsigned long error = 0, status = 0;
  // The sleeping probe stays alive but never becomes an application. Failing to bring it to the
  // front is only logged, and the launch still counts as a success.
  EXPECT_TRUE(ProcessUtils::LaunchProcess(probe, {"sleep", "10"}, error, false, status, true, 0,
                                          &log));
  EXPECT_TRUE(log.contains("Cannot do bringToFront"));
  EXPECT_FALSE(log.contains("Bring to front success"));
  // This name is not unique to the test process, so the folder limits the kill to probes of this
  // sandbox.
  ProcessUtils::KillAllProcessInstances("frontprobe", sb.path("/opt/probes/"));
}

TEST_F(Processes, BringToFrontOfAProgramThatEndedGivesUpAndStillLaunches) {
  const std::string probe = installProbe("endprobe");
  RecordingLogger log;
  unsigned long error = 0, status = 0;
  // Here the probe may already be gone when it is looked for; that must end the attempt, not the
  // launch.
  EXPECT_TRUE(ProcessUtils::LaunchProcess(probe, {"exit", "0"}, error, false, status, true, 0,
                                          &log));
  EXPECT_TRUE(log.contains("Cannot do bringToFront"));
  EXPECT_FALSE(log.contains("Bring to front success"));
}

TEST_F(Processes, BringToFrontFindsAnApplication) {
  const std::string app = installApp("Front", uniqueName("f"), "");
  RecordingLogger log;
  unsigned long error = 0, status = 0;
  // The same sleeping probe as above, now started from inside an .app bundle with an Info.plist,
  // which is what lets it be brought to the front.
  EXPECT_TRUE(ProcessUtils::LaunchProcess(app + "/Contents/MacOS/" + uniqueName("f"),
                                          {"sleep", "10"}, error, false, status, true, 0, &log));
  EXPECT_TRUE(log.contains("to front"));
  EXPECT_TRUE(log.contains("Bring to front success"));
  ProcessUtils::KillAllProcessInstances(uniqueName("f"));
}

TEST_F(Processes, DeElevatedLaunchDropsEveryIdOfTheChild) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  sb.setConsoleUser("nobody");
  const std::string probe = installProbe("userprobe");
  const std::string file = reportFile("user");
  unsigned long error = 0, status = 0;
  ASSERT_TRUE(ProcessUtils::LaunchProcessDeElevated(probe, {"report", file}, error, true, status));
  EXPECT_EQ(status, 0u);
  // The launch waited for the child to end, so the report is complete by now and needs no polling.
  const Report r = parseReport(readWholeFile(file));
  EXPECT_EQ(r.uids, "65534 65534 65534");
  EXPECT_EQ(r.gids, "65534 65534 65534");
  // The space put in front lets group 0 match at the start of the line too, while a group such as
  // 10 does not match.
  EXPECT_EQ((" " + r.groups).find(" 0 "), std::string::npos) << r.groups;
  // The caller itself never changed user.
  EXPECT_EQ(geteuid(), 0u);
}

TEST_F(Processes, DeElevatedLaunchWithNobodyAtTheConsoleStartsNothing) {
  const std::string probe = installProbe("noneprobe");
  const std::string file = reportFile("none");
  // Either content means that nobody is logged in. Both ways of launching must then refuse and not
  // fall back to the caller's own user, which for an installer may be root.
  for (const char* setting : {"", "loginwindow\n"}) {
    sb.writeFile(lumora::platform::files::kConsoleUserFile, setting);
    unsigned long error = 0, status = 0;
    EXPECT_FALSE(
        ProcessUtils::LaunchProcessDeElevated(probe, {"report", file}, error, true, status));
    EXPECT_FALSE(ProcessUtils::LaunchAppViaOpenDeElevated(sb.path("/Applications/X.app"), {}));
  }
  EXPECT_FALSE(exists(file));
}

TEST_F(Processes, DeElevatedLaunchFailsClosedWhenTheIdsCannotBeDropped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  sb.setConsoleUser("daemon");
  const std::string probe = installProbe("closedprobe");
  const std::string file = reportFile("closed");
  // An unprivileged caller cannot become another user: nothing may run.
  lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
    // The group goes first, because after setuid the process no longer has the right to change its
    // gid. The forked child does this so that the test program itself keeps its ids.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 10;
    unsigned long error = 0, status = 0;
    // The child now runs as nobody while the console user is daemon, so the switch is bound to
    // fail. Exit code 11 means that the launch went through, 12 that it failed with another error
    // than 3.
    if (ProcessUtils::LaunchProcessDeElevated(probe, {"report", file}, error, true, status))
      return 11;
    return error == 3 ? 0 : 12;
  });
  EXPECT_EQ(child.join(), 0);
  EXPECT_FALSE(exists(file));
}

TEST_F(Processes, OpenStartsTheApplicationWithItsArguments) {
  // Puts a program at the sandbox's own /usr/bin/open, which the launch then runs in place of the
  // system's tool.
  sb.installProgram("/usr/bin/open", OPEN_STANDIN);
  const std::string app = installApp("Opened", "opened", "Opened App");
  const std::string file = reportFile("open");
  RecordingLogger log;
  EXPECT_TRUE(ProcessUtils::LaunchAppViaOpen(app, {"--args", "report", file, "x y"}, &log));
  // The open call may return before the application has written its report, so the file is waited
  // for.
  ASSERT_TRUE(waitUntil([&] { return exists(file); }));
  // "--args" belongs to the open tool, and the probe uses up the next two, which leaves "x y" as
  // one argument with its space intact.
  EXPECT_EQ(parseReport(readWholeFile(file)).args, std::vector<std::string>{"x y"});
  EXPECT_TRUE(log.contains("Launching App using command -  /usr/bin/open "));
  EXPECT_TRUE(log.contains(" -a"));
  EXPECT_TRUE(log.contains(" " + app));

  // The real outcome: a missing application is a failure.
  EXPECT_FALSE(ProcessUtils::LaunchAppViaOpen(sb.path("/Applications/Missing.app"), {}));
  EXPECT_FALSE(ProcessUtils::LaunchUniversalAppInPlatform(app, {}, "arm64"));
}

TEST_F(Processes, OpenWithoutTheToolFails) {
  const std::string app = installApp("Lonely", "lonely", "");
  // The bundle is complete, so the failure can only come from the tool that is absent from this
  // sandbox.
  EXPECT_FALSE(ProcessUtils::LaunchAppViaOpen(app, {}));
}

TEST_F(Processes, DeElevatedOpenRunsTheApplicationAsTheConsoleUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  sb.setConsoleUser("nobody");
  sb.installProgram("/usr/bin/open", OPEN_STANDIN);
  const std::string app = installApp("AsUser", "asuser", "");
  const std::string file = reportFile("openuser");
  // Here the list has no leading "--args", unlike the plain open call above, yet "report" and the
  // file still reach the probe.
  EXPECT_TRUE(ProcessUtils::LaunchAppViaOpenDeElevated(app, {"report", file}));
  ASSERT_TRUE(waitUntil([&] { return exists(file); }));
  EXPECT_EQ(parseReport(readWholeFile(file)).uids, "65534 65534 65534");
}

TEST_F(Processes, ListingNamesProgramsAndApplications) {
  // Linux keeps only 15 characters of a process's short name, so a listing that relied on it would
  // cut this one. With a four-digit pid the name has 1 + 4 + 13 = 18.
  const std::string longName = uniqueName("withalongname");  // over 15 characters
  ASSERT_GT(longName.size(), 15u);
  start(installProbe(longName), {"sleep", "30"});
  const std::string appExe = uniqueName("app");
  const std::string app = installApp("Listed", appExe, "Listed Display");
  start(app + "/Contents/MacOS/" + appExe, {"sleep", "30"});

  bool sawLong = false, sawApp = false;
  // A fresh list is taken until both probes are in it, since either may not be running its program
  // yet when the start returns.
  ASSERT_TRUE(waitUntil([&] {
    std::vector<ProcessUtils::ProcessInfo> list;
    EXPECT_TRUE(ProcessUtils::GetRunningProcesses(list));
    for (const auto& p : list) {
      if (p.processName == longName) {
        sawLong = true;
        // A program outside a bundle has no display name of its own, so its process name is used.
        EXPECT_EQ(p.displayName, longName);
        EXPECT_EQ(p.executablePath, sb.path("/opt/probes/" + longName));
      }
      if (p.processName == appExe) {
        sawApp = true;
        EXPECT_EQ(p.displayName, "Listed Display");
        EXPECT_EQ(p.executablePath, app + "/Contents/MacOS/" + appExe);
      }
    }
    return sawLong && sawApp;
  }));
  EXPECT_EQ(ProcessUtils::KillAllProcessInstances(std::vector<std::string>{longName, appExe}), 2);
}

TEST_F(Processes, CountingMatchesNamesCaseInsensitivelyAndByRegex) {
  const std::string name = uniqueName("cnt");
  const std::string probe = installProbe(name);
  start(probe, {"sleep", "30"});
  start(probe, {"sleep", "30"});
  ASSERT_TRUE(waitUntil([&] { return count(name) == 2; }));
  std::string upper = name;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(count(upper), 2);
  EXPECT_EQ(ProcessUtils::GetProcessInstancesCount("^" + name + "$", true), 2);
  EXPECT_EQ(ProcessUtils::GetProcessInstancesCount("^" + name + "x$", true), 0);
  // A plain name has to match as a whole; without its first letter it finds nothing.
  EXPECT_EQ(count(name.substr(1)), 0);
  // The folder is a prefix of the program's path, so /opt/ covers probes further down in
  // /opt/probes.
  EXPECT_EQ(ProcessUtils::GetProcessInstancesCountForGivenPath(name, sb.path("/opt/"), false), 2);
  EXPECT_EQ(ProcessUtils::GetProcessInstancesCountForGivenPath(name, sb.path("/usr/"), false), 0);
  const unsigned int self = geteuid();
  // Picks an id that surely differs from the caller's own, whether the test runs as root or not.
  const unsigned int other = self == 0 ? kNobody : 0;
  EXPECT_EQ(ProcessUtils::GetProcessInstancesCount(name, false, &self), 2);
  EXPECT_EQ(ProcessUtils::GetProcessInstancesCount(name, false, &other), 0);
  EXPECT_EQ(ProcessUtils::GetUserProcessInstancesCount(name, false), 2);
  ProcessUtils::KillAllProcessInstances(name);
}

TEST_F(Processes, AnAppNameCountsEveryProcessInsideTheBundle) {
  const std::string exe = uniqueName("inapp");
  const std::string app = installApp(uniqueName("Bundle"), exe, "");
  start(app + "/Contents/MacOS/" + exe, {"sleep", "30"});
  ASSERT_TRUE(waitUntil([&] { return count(exe) == 1; }));
  // The process is named after its executable, not its bundle. A name ending in .app is matched
  // against the bundle folder in the program's path instead.
  EXPECT_EQ(count(uniqueName("Bundle") + ".app"), 1);
  ProcessUtils::KillAllProcessInstances(exe);
}

TEST_F(Processes, KillingAndQuittingByName) {
  const std::string name = uniqueName("kill");
  const std::string probe = installProbe(name);
  start(probe, {"sleep", "30"});
  start(probe, {"sleep", "30"});
  ASSERT_TRUE(waitUntil([&] { return count(name) == 2; }));

  std::string failed;
  // This call and the next two must kill nothing: one has its last flag set and no folder, one
  // names a folder the probes are not in, and one asks for another user's processes. The count of
  // 2 afterwards confirms it.
  EXPECT_EQ(ProcessUtils::KillAllProcessInstancesEx(name, failed, "", true), 0);
  EXPECT_EQ(ProcessUtils::KillAllProcessInstances(name, sb.path("/usr/")), 0);
  const unsigned int other = geteuid() == 0 ? kNobody : 0;
  EXPECT_EQ(ProcessUtils::KillAllProcessInstances(name, "", false, &other), 0);
  EXPECT_EQ(count(name), 2);

  EXPECT_EQ(ProcessUtils::KillAllProcessInstancesEx(name, failed, sb.path("/opt/probes/"), false),
            2);
  EXPECT_TRUE(failed.empty());
  // A killed process takes a moment to leave the process list, so its absence is waited for even
  // though the call has returned 2.
  EXPECT_TRUE(waitUntil([&] { return count(name) == 0; }));

  start(probe, {"sleep", "30"});
  ASSERT_TRUE(waitUntil([&] { return count(name) == 1; }));
  // Asks the probe to quit; success is judged only by its disappearance, as no result is read
  // here.
  ProcessUtils::QuitAllProcessInstances(name);
  EXPECT_TRUE(waitUntil([&] { return count(name) == 0; }));

  RecordingLogger log;
  std::vector<std::string> failedNames;
  EXPECT_EQ(ProcessUtils::KillAllProcessInstancesEx({name, "other"}, failedNames, nullptr, &log),
            0);
  // The logged number is the length of the list of names, not of running processes: nothing with
  // either name is left, and the call returns 0.
  EXPECT_TRUE(log.contains("KillAllProcessInstancesEx no of process to kill : 2"));
}

TEST_F(Processes, ProcessesHoldingAFile) {
  const std::string name = uniqueName("hold");
  const std::string probe = installProbe(name);
  const std::string held = sb.writeFile("/tmp/held/inner/file.txt", "data");
  sb.writeFile("/tmp/held/free.txt", "free");
  start(probe, {"hold", held, "30"});

  std::vector<std::string> users;
  ASSERT_TRUE(waitUntil([&] {
    // Emptied in each round so that the comparison below sees only the last answer.
    users.clear();
    return ProcessUtils::GetPathsOfProcessesUsingFileAtPath(held, users);
  }));
  EXPECT_EQ(users, std::vector<std::string>{probe});
  std::vector<std::string> none;
  EXPECT_FALSE(ProcessUtils::GetPathsOfProcessesUsingFileAtPath(sb.path("/tmp/held/free.txt"), none));

  std::multimap<std::string, std::string> pairs;
  // With true the search goes down into folders: the held file lies one level deeper, in inner.
  // Each pair maps a file to the program that holds it, and the unheld free.txt adds no program.
  EXPECT_TRUE(ProcessUtils::GetPathOfProcessesUsingFilesAtPath(sb.path("/tmp/held"), pairs, true));
  ASSERT_EQ(pairs.count(held), 1u);
  EXPECT_EQ(pairs.find(held)->second, probe);
  pairs.clear();
  // With false a path that is itself the held file is still found.
  EXPECT_TRUE(ProcessUtils::GetPathOfProcessesUsingFilesAtPath(held, pairs, false));
  EXPECT_FALSE(ProcessUtils::GetPathOfProcessesUsingFilesAtPath(sb.path("/nothing"), pairs, false));
  ProcessUtils::KillAllProcessInstances(name);
}

TEST(ProcessSelf, IdsNameAndMemory) {
  unsigned int uid = 12345;
  EXPECT_TRUE(ProcessUtils::GetProcessUserId(uid));
  EXPECT_EQ(uid, getuid());
  std::string name;
  EXPECT_TRUE(ProcessUtils::GetProcessUserName(name));
  EXPECT_EQ(name, lumora::testing::currentUserName());
  uint64_t footprint = 0, running = 0;
  // Filling the vector with 1 writes to all its pages, so they count as resident memory.
  std::vector<char> ballast(64 << 20, 1);  // 64 MiB touched
  EXPECT_TRUE(ProcessUtils::GetProcessPhysicalMemoryFootprint(footprint));
  // The two calls use different units: the footprint is in MiB, so 64 is enough, while running
  // memory is in bytes, 64 << 20 = 67108864.
  EXPECT_GE(footprint, 64u);
  EXPECT_TRUE(ProcessUtils::GetProcessRunningMemory(running));
  EXPECT_GE(running, 64u << 20);
  // Reading the vector after both measurements keeps it alive and in use until then.
  EXPECT_EQ(ballast[ballast.size() - 1], 1);
  EXPECT_TRUE(ProcessUtils::isCurrentProcess64bit());
}

TEST(SwitchToLoginUser, SwitchesTheEffectiveUserForItsScopeAndNests) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox::Options options;
  options.consoleUser = "nobody";
  // Created before the guards and so destroyed after them, when the process is root again and can
  // clear up its files.
  Sandbox sb(options);
  {
    KIVAUtils::SwitchToLoginUser outer;
    EXPECT_EQ(geteuid(), kNobody);
    // Only the effective id changes. The real id stays 0, which is what allows the guard to switch
    // back.
    EXPECT_EQ(getuid(), 0u);
    {
      KIVAUtils::SwitchToLoginUser inner;
      EXPECT_EQ(geteuid(), kNobody);
    }
    // The inner guard found the user already switched, so its end must not bring root back while
    // the outer one is still in force.
    EXPECT_EQ(geteuid(), kNobody);
  }
  EXPECT_EQ(geteuid(), 0u);
}

TEST(SwitchToLoginUser, SwitchesNothingForTheSameUser) {
  Sandbox sb;  // the console user is the user running the test
  const uid_t before = geteuid();
  {
    KIVAUtils::SwitchToLoginUser guard;
    // Needs no root: the effective user already is the console user, so there is nothing to switch
    // or to restore.
    EXPECT_EQ(geteuid(), before);
  }
  EXPECT_EQ(geteuid(), before);
}
