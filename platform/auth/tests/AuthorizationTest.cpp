#include "platform/auth/Authorization.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "testing/Files.h"
#include "testing/ForkedChild.h"
#include "testing/PrivilegedStarter.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

namespace auth = lumora::platform::auth;

namespace {

// A status as a forked caller's exit code.
int exitCodeOf(int32_t status) {
  // An exit status keeps only eight bits, so kDenied (-60005) would arrive as 155; small numbers
  // are used instead. Any status not listed becomes 4, so kInvalidRef and kInteractionNotAllowed
  // look alike here. The children use 100, outside this range, for a failed change of user.
  switch (status) {
    case auth::kSuccess:
      return 0;
    case auth::kDenied:
      return 1;
    case auth::kCanceled:
      return 2;
    case auth::kToolExecuteFailure:
      return 3;
    default:
      return 4;
  }
}

TEST(Authorization, AnswersFromTheSetting) {
  lumora::testing::Sandbox sandbox;
  const uint32_t prompt = auth::kFlagInteractionAllowed | auth::kFlagExtendRights |
                          auth::kFlagPreAuthorize;
  struct Case {
    const char* setting;
    uint32_t flags;
    int32_t status;
    bool granted;
  };
  // "cancel" stands for a prompt the user dismisses. Without the interaction flag no prompt may
  // appear, so the same setting gives kInteractionNotAllowed instead of kCanceled.
  const Case cases[] = {
      {"allow", prompt, auth::kSuccess, true},
      {"deny", prompt, auth::kDenied, false},
      {"cancel", prompt, auth::kCanceled, false},
      {"cancel", auth::kFlagExtendRights, auth::kInteractionNotAllowed, false},
      {"allow", 0, auth::kSuccess, false},  // without extending, nothing is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    sandbox.writeFile(auth::kSettingFile, std::string(c.setting) + "\n");
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(auth::create(ref), auth::kSuccess);
    EXPECT_FALSE(auth::holds(ref, auth::kAdminRight));
    EXPECT_EQ(auth::copyRights(ref, auth::kAdminRight, c.flags), c.status);
    EXPECT_EQ(auth::holds(ref, auth::kAdminRight), c.granted);
    EXPECT_EQ(auth::release(ref), auth::kSuccess);
  }
  // The last case left "allow" in the file, so this status can only come from the check for null.
  EXPECT_EQ(auth::copyRights(nullptr, auth::kAdminRight, prompt), auth::kInvalidRef);
}

TEST(Authorization, WithoutSettingRootIsAnAdministrator) {
  if (geteuid() != 0) GTEST_SKIP() << "the answer for other users depends on their groups";
  lumora::testing::Sandbox sandbox;
  AuthorizationRef ref = nullptr;
  auth::create(ref);
  // The test writes no setting, so the answer falls to the administrator rule, which accepts root
  // before it looks at groups or polkit.
  EXPECT_EQ(auth::copyRights(ref, auth::kAdminRight, auth::kFlagExtendRights), auth::kSuccess);
  EXPECT_TRUE(auth::holds(ref, auth::kAdminRight));
  auth::release(ref);
}

TEST(Authorization, RootStartsTheProgramItself) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  lumora::testing::Sandbox sandbox;
  const std::string out = sandbox.path("/tmp/args.txt");
  // Each argument on its own line; no shell reads the arguments themselves.
  const std::string program = sandbox.writeFile(
      "/tmp/record.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out + ".part && mv " + out +
                            ".part " + out + "\n");
  // The script is started directly, not through a shell, so it needs its execute permission.
  chmod(program.c_str(), 0755);
  AuthorizationRef ref = nullptr;
  auth::create(ref);
  char a1[] = "--pipename=abc";
  // A shell would run the substitution and split the text at the semicolon; it must come out as
  // one unchanged argument.
  char a2[] = "$(touch x); two words";
  char* args[] = {a1, a2, nullptr};
  // A value that is not null and is never dereferenced, so that finding null afterwards proves the
  // call wrote it.
  FILE* pipe = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, program.c_str(), kAuthorizationFlagDefaults,
                                               args, &pipe),
            auth::kSuccess);
  EXPECT_EQ(pipe, nullptr);
  // The script writes to a ".part" file and renames it, so once the final name exists the text is
  // complete.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return access(out.c_str(), F_OK) == 0; }));
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "--pipename=abc\n$(touch x); two words\n");
  // The first call left the right in the reference, so this failure comes from the start itself
  // and not from the authorisation.
  EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, (program + ".missing").c_str(), 0, args,
                                               nullptr),
            auth::kToolExecuteFailure);

  auth::release(ref);
}

// A caller that is not root goes through the privileged starter, here a
// stand-in that answers as the user did; the program and its arguments
// reach it whole, never through a shell.
TEST(Authorization, OthersStartThroughTheStarterAndItsAnswerIsTheStatus) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the caller as another user";
  lumora::testing::Sandbox sandbox;
  // The caller runs as user 65534 and must be able to reach the files below the root.
  chmod(sandbox.root().c_str(), 0755);
  sandbox.writeFile(auth::kSettingFile, "allow\n");
  const std::string out = sandbox.path("/tmp/started.txt");
  chmod(sandbox.path("/tmp").c_str(), 01777);
  const std::string program = sandbox.writeFile(
      "/tmp/record.sh", "#!/bin/sh\n{ id -u; printf '%s\\n' \"$@\"; env; } > " + out + ".part && mv " +
                            out + ".part " + out + "\n");
  chmod(program.c_str(), 0755);
  struct Case {
    lumora::testing::StarterAnswer answer;
    int32_t status;
  };
  const Case cases[] = {{lumora::testing::StarterAnswer::kGrant, auth::kSuccess},
                        {lumora::testing::StarterAnswer::kRefuse, auth::kDenied},
                        {lumora::testing::StarterAnswer::kDismiss, auth::kCanceled}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Output of an earlier case would pass for a start in this one.
    unlink(out.c_str());
    lumora::testing::useStandInStarter(sandbox, c.answer);
    // The change of user cannot be undone, so it happens in a child and the test itself stays root
    // for the next case.
    lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
      // The group goes first, because after setuid the process may no longer change it.
      if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
      setenv("LUMORA_CALLERS_OWN", "kept?", 1);
      AuthorizationRef ref = nullptr;
      auth::create(ref);
      return exitCodeOf(auth::executeWithArguments(ref, program, {"--pipename=abc", "$(touch x); two words"}));
    });
    EXPECT_EQ(child.join(), exitCodeOf(c.status));
    const auto requests = lumora::testing::starterRequests(sandbox);
    ASSERT_EQ(requests.size(), 1u);
    // The program comes first, then each argument as one entry, spaces and semicolon included.
    EXPECT_EQ(requests[0], (std::vector<std::string>{program, "--pipename=abc", "$(touch x); two words"}));
    if (c.status != auth::kSuccess) {
      // No waiting is needed here: a refusal is returned only after the starter has ended, so
      // nothing can create the file later.
      EXPECT_NE(access(out.c_str(), F_OK), 0);
      continue;
    }
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return access(out.c_str(), F_OK) == 0; }));
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    // Searching backwards from position 0 can match only at the very start. The rest of the text
    // is the environment, which is checked for just the caller's variable.
    EXPECT_EQ(text.str().rfind("65534\n--pipename=abc\n$(touch x); two words\n", 0), 0u) << text.str();
    EXPECT_EQ(text.str().find("LUMORA_CALLERS_OWN"), std::string::npos) << text.str();
    sandbox.writeFile(auth::kStarterSettingFile, "");
  }
  // No starter to run: nothing can be started.
  sandbox.writeFile(auth::kStarterSettingFile, sandbox.path("/tmp/no-such-starter") + "\n");
  // The named path is absolute, so it is accepted as the starter, and the failure shows only when
  // it is spawned.
  lumora::testing::ForkedChild missing([&](lumora::testing::ForkedChild&) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
    AuthorizationRef ref = nullptr;
    auth::create(ref);
    return exitCodeOf(auth::executeWithArguments(ref, program, {}));
  });
  EXPECT_EQ(missing.join(), exitCodeOf(auth::kToolExecuteFailure));
}

// Spawns `argv` (absolute program path first) with an empty environment and
// its output in `log`; its pid, or -1.
pid_t spawnQuietly(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened for appending because both daemons and the repeated probes share one log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added, so standard error follows standard output into
  // the log only because the open comes first.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  char* environment[] = {nullptr};
  pid_t pid = -1;
  // After a failed posix_spawn the pid is unspecified, so it is set again.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environment) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int runQuietly(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = spawnQuietly(argv, log);
  int status = 0;
  // A failed start and a death by signal both give -1, which no exit status can equal.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The real pkexec asked by a caller that is not root, against a polkit of the
// test's own: in a mount namespace of a forked child, /run is in memory, and
// the system bus's folder and polkit's rules folder are folders of the
// sandbox; the rules grant the start of one program to "nobody" and refuse
// every other.
TEST(Authorization, TheRealStarterAsksPolkit) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a polkit of its own (CI runs as root)";
  // A missing tool fails the test instead of skipping it, so an incomplete installation is
  // noticed.
  for (const char* needed : {auth::kPrivilegedStarter, "/usr/bin/dbus-daemon", "/usr/lib/polkit-1/polkitd",
                             "/etc/polkit-1/rules.d"})
    ASSERT_EQ(access(needed, F_OK), 0) << needed << " is missing (scripts/install-deps)";
  lumora::testing::Sandbox sandbox;
  chmod(sandbox.root().c_str(), 0755);
  sandbox.writeFile(auth::kSettingFile, "allow\n");
  const std::string out = sandbox.path("/tmp/started.txt");
  // It goes on running: the start is known granted before the program ends.
  const std::string program = sandbox.writeFile(
      "/tmp/record.sh", "#!/bin/sh\n{ id -u; printf '%s\\n' \"$@\"; env; echo \"pid=$$\"; } > " + out +
                            ".part && mv " + out + ".part " + out + "\nexec /bin/sleep 300\n");
  // If this program ever ran, it would empty the output of the granted one, and the checks of that
  // text would fail.
  const std::string refused = sandbox.writeFile("/tmp/refused.sh", "#!/bin/sh\n: > " + out + "\n");
  chmod(program.c_str(), 0755);
  chmod(refused.c_str(), 0755);
  const std::string bus = sandbox.makeDir("/tmp/bus");
  chmod(bus.c_str(), 0755);
  const std::string rules = sandbox.makeDir("/tmp/rules");
  // User 65534 must be called "nobody" in the user database for the grant to match. Actions other
  // than pkexec's own are left to their defaults.
  sandbox.writeFile("/tmp/rules/10-test.rules",
                    "polkit.addRule(function(action, subject) {\n"
                    "  if (action.id != \"org.freedesktop.policykit.exec\") return polkit.Result.NOT_HANDLED;\n"
                    "  if (subject.user == \"nobody\" && action.lookup(\"program\") == \"" + program + "\")\n"
                    "    return polkit.Result.YES;\n"
                    "  return polkit.Result.NO;\n"
                    "});\n");
  // The socket is at the usual place of the system bus, so pkexec and polkitd find it without any
  // setting. The policy is wide open so that the daemon can own its name and any user can call it.
  const std::string config = sandbox.writeFile(
      "/tmp/bus.conf",
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen>"
      "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
      "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
  const std::string log = sandbox.path("/tmp/daemons.log");

  // Only this child enters the new namespace. Its mounts are made private first, or the later ones
  // could spread to the machine's own. The tmpfs must be there before /run/dbus is created in it.
  // Results 10, 11 and 12 tell a failed mount, a polkit that never served and a missing output
  // apart.
  lumora::testing::ForkedChild polkit([&](lumora::testing::ForkedChild& self) {
    // The namespace's own /run, in memory, holds the bus's folder.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/dbus", 0755) != 0 ||
        mount(bus.c_str(), "/run/dbus", nullptr, MS_BIND, nullptr) != 0 ||
        mount(rules.c_str(), "/etc/polkit-1/rules.d", nullptr, MS_BIND, nullptr) != 0)
      return 10;
    // Started after the mounts, so that both daemons inherit the replaced /run and rules folder.
    const pid_t daemon = spawnQuietly({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork"}, log);
    const pid_t authority = spawnQuietly({"/usr/lib/polkit-1/polkitd", "--no-debug"}, log);
    // Root is always authorised: the first start that succeeds shows polkit serving.
    const bool serving = daemon > 0 && authority > 0 && lumora::testing::waitUntil([&] {
      return runQuietly({auth::kPrivilegedStarter, "/bin/true"}, log) == 0;
    }, std::chrono::seconds(30));
    int result = serving ? 0 : 11;
    for (const std::string& target : {program, refused}) {
      if (result != 0) break;
      lumora::testing::ForkedChild caller([&](lumora::testing::ForkedChild&) {
        // Supplementary groups can be cleared only while still root, so this precedes the change
        // of user.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 100;
        setenv("LUMORA_CALLERS_OWN", "kept?", 1);
        AuthorizationRef ref = nullptr;
        auth::create(ref);
        return exitCodeOf(auth::executeWithArguments(ref, target, {"--pipename=abc", "two words"}));
      });
      // One character for each caller, in the order of the loop: '0' for the granted start, then
      // '1' for the denied one, as the parent expects them.
      self.tell(static_cast<char>('0' + caller.join()));
      // The granted program has run before polkit goes.
      if (target == program && !lumora::testing::waitUntil([&] { return access(out.c_str(), F_OK) == 0; }))
        result = 12;
    }
    // polkitd ends before the bus it is connected to, and each daemon is reaped before the next is
    // stopped.
    for (pid_t pid : {authority, daemon}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    return result;
  });
  EXPECT_EQ(polkit.expect(60000), '0' + exitCodeOf(auth::kSuccess));
  EXPECT_EQ(polkit.expect(60000), '0' + exitCodeOf(auth::kDenied));
  EXPECT_EQ(polkit.join(), 0) << lumora::testing::readWholeFile(log);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  // As root, the arguments whole, in pkexec's clean environment that names the caller.
  EXPECT_EQ(text.str().rfind("0\n--pipename=abc\ntwo words\n", 0), 0u) << text.str();
  // pkexec sets this variable to the user id of its caller.
  EXPECT_NE(text.str().find("PKEXEC_UID=65534"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("LUMORA_CALLERS_OWN"), std::string::npos) << text.str();
  // The script writes its pid last, so the last match is the right one even if the environment
  // contains the same text.
  const size_t at = text.str().rfind("pid=");
  ASSERT_NE(at, std::string::npos);
  const pid_t started = static_cast<pid_t>(std::stol(text.str().substr(at + 4)));
  // The script replaced itself with sleep under the same pid, so the kill reaches the sleeper. It
  // shows that the start was reported while the program still ran, and it ends a process that
  // would otherwise stay for up to 300 seconds.
  EXPECT_EQ(kill(started, SIGKILL), 0) << "the granted program ended before its start was known";
}

TEST(Authorization, ExecuteWithPrivilegesActsOnlyWithTheAdministratorRight) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  lumora::testing::Sandbox sandbox;
  const std::string marker = sandbox.path("/tmp/started");
  const std::string program = sandbox.writeFile("/tmp/touch.sh", "#!/bin/sh\n: > " + marker + "\n");
  chmod(program.c_str(), 0755);
  struct Case {
    const char* setting;
    bool granted;  // the reference holds the right already
    int32_t status;
  };
  // A right stored in the reference is enough: in the last row the call finds it there and never
  // reads "deny".
  const Case cases[] = {
      {"deny", false, auth::kDenied},
      {"cancel", false, auth::kCanceled},
      {"allow", false, auth::kSuccess},  // asked for and granted
      {"deny", true, auth::kSuccess},    // granted earlier: no second prompt
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + (c.granted ? ", granted" : ""));
    unlink(marker.c_str());
    AuthorizationRef ref = nullptr;
    auth::create(ref);
    if (c.granted) {
      sandbox.writeFile(auth::kSettingFile, "allow\n");
      ASSERT_EQ(auth::copyRights(ref, auth::kAdminRight, auth::kFlagExtendRights), auth::kSuccess);
    }
    // Written after the right was taken under "allow", so the call below meets the setting of its
    // own row.
    sandbox.writeFile(auth::kSettingFile, std::string(c.setting) + "\n");
    char* args[] = {nullptr};
    // The flags given are 0, yet "cancel" answers kCanceled: the call asks for the right with
    // interaction allowed, whatever its caller passes.
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, program.c_str(), 0, args, nullptr), c.status);
    if (c.status == auth::kSuccess) {
      EXPECT_TRUE(lumora::testing::waitUntil([&] { return access(marker.c_str(), F_OK) == 0; }));
    } else {
      // A refused call returns before anything is spawned, so the marker can be checked at once.
      EXPECT_NE(access(marker.c_str(), F_OK), 0);
    }
    auth::release(ref);
  }
}

}  // namespace
