#include "platform/auth/Authorization.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"

namespace lumora::platform::auth {

struct Authorization {
  std::set<std::string> rights;
};

namespace {

bool inAdministratorGroup(uid_t uid) {
  users::UserEntry user;
  if (!users::lookupUser(uid, user)) return false;
  for (gid_t g : users::groupsOf(user)) {
    group* gr = getgrgid(g);
    if (!gr) continue;
    std::string name = gr->gr_name;
    if (name == "sudo" || name == "admin" || name == "wheel") return true;
  }
  return false;
}

// The start time of a process in clock ticks since boot (field 22 of its
// stat), which together with its pid names it for good.
bool startTimeOf(pid_t pid, std::string& ticks) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return false;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Fields from the third (the state) on; the start time is the 22nd.
  for (int index = 3; index <= 22 && fields >> field; ++index)
    if (index == 22) {
      ticks = field;
      return !ticks.empty();
    }
  return false;
}

// polkit's answer, without interaction, for the subject `pid` of `uid`.
bool polkitAuthorises(uid_t uid, pid_t pid) {
  if (pid <= 0 || access(kPolkitCheck, X_OK) != 0) return false;
  std::string start;
  if (!startTimeOf(pid, start)) return false;
  const std::string subject = std::to_string(pid) + "," + start + "," + std::to_string(uid);
  std::vector<std::string> args{kPolkitCheck, "--action-id", kAdministratorAction, "--process", subject};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char* environment[] = {path, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t child = 0;
  const int rc = posix_spawn(&child, kPolkitCheck, &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Without interaction polkit answers at once; a stuck bus is no answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool callerIsAdministrator() {
  if (geteuid() == 0 || getuid() == 0) return true;
  return holdsAdministratorRight(getuid(), getpid());
}

}  // namespace

bool holdsAdministratorRight(uid_t uid, pid_t pid) {
  if (uid == 0) return true;
  return inAdministratorGroup(uid) || polkitAuthorises(uid, pid);
}

int32_t create(Authorization*& out) {
  out = new Authorization;
  return kSuccess;
}

int32_t copyRights(Authorization* ref, const std::string& right, uint32_t flags) {
  if (!ref) return kInvalidRef;
  std::string setting;
  std::ifstream in(sysPath(kSettingFile));
  if (in) std::getline(in, setting);
  int32_t status;
  if (setting == "allow")
    status = kSuccess;
  else if (setting == "deny")
    status = kDenied;
  else if (setting == "cancel")
    status = (flags & kFlagInteractionAllowed) ? kCanceled : kInteractionNotAllowed;
  else
    status = callerIsAdministrator() ? kSuccess : kDenied;
  if (status == kSuccess && (flags & kFlagExtendRights)) ref->rights.insert(right);
  return status;
}

bool holds(const Authorization* ref, const std::string& right) {
  return ref && ref->rights.count(right) > 0;
}

int32_t release(Authorization* ref) {
  if (!ref) return kInvalidRef;
  delete ref;
  return kSuccess;
}

namespace {

// The program that asks the user and starts another as root.
std::string privilegedStarter() {
#if LUMORA_TEST_BUILD
  std::ifstream in(sysPath(kStarterSettingFile));
  std::string named;
  if (in && std::getline(in, named) && !named.empty() && named.front() == '/') return named;
#endif
  return kPrivilegedStarter;
}

// The command name of a running process (at most 15 bytes of its program's
// file name), which changes when it starts another program.
bool commandOf(pid_t pid, std::string& command) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return false;
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  command = stat.substr(open + 1, close - open - 1);
  return true;
}

// Runs `path` through the privileged starter and follows the starter until
// the user has answered: until it has started another program (granted) or
// has ended (its exit status tells the answer).
int32_t startThroughStarter(const std::string& path, char* const* arguments, pid_t* started) {
  const std::string starter = privilegedStarter();
  std::vector<char*> argv{const_cast<char*>(starter.c_str()), const_cast<char*>(path.c_str())};
  for (char* const* a = arguments; a && *a; ++a) argv.push_back(*a);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  // The starter clears the environment for the program itself.
  const int rc = posix_spawn(&pid, starter.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return kToolExecuteFailure;
  // The starter becomes the program: the same process.
  if (started) *started = pid;
  std::string starterCommand;
  if (!commandOf(pid, starterCommand)) starterCommand = starter.substr(starter.rfind('/') + 1, 15);
  // The prompt waits for the user, for as long as the user takes. The
  // starter is looked at, not reaped: once it is the program, the caller may
  // wait for it as for a child of its own.
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return kToolExecuteFailure;
    }
    if (info.si_pid == pid) {
      const bool refused = info.si_code == CLD_EXITED && (info.si_status == 126 || info.si_status == 127);
      if (info.si_code != CLD_EXITED || refused) {
        // Not the program's end: nobody else waits for it.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (info.si_code != CLD_EXITED) return kToolExecuteFailure;
        return info.si_status == 126 ? kCanceled : kDenied;
      }
      return kSuccess;  // the program ran, and has ended already
    }
    // The starter has become the program: the user agreed.
    std::string now;
    if (commandOf(pid, now) && now != starterCommand) return kSuccess;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

namespace {

int32_t execute(Authorization* ref, const char* path, char* const* arguments, pid_t* started) {
  if (started) *started = 0;
  if (!ref || !path) return kInvalidRef;
  // The call acts with the administrator right, asking for it (the prompt)
  // when the reference does not hold it yet.
  if (!holds(ref, kAdminRight)) {
    const int32_t status =
        copyRights(ref, kAdminRight, kFlagInteractionAllowed | kFlagExtendRights);
    if (status != kSuccess) return status;
  }
  if (path[0] != '/') return kToolExecuteFailure;
  if (geteuid() != 0) {
    const int32_t status = startThroughStarter(path, arguments, started);
    if (status != kSuccess && started) *started = 0;
    return status;
  }
  std::vector<char*> argv{const_cast<char*>(path)};
  for (char* const* a = arguments; a && *a; ++a) argv.push_back(*a);
  argv.push_back(nullptr);
  // Only the standard three reach the privileged program.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return kToolExecuteFailure;
  if (started) *started = pid;
  return kSuccess;
}

}  // namespace

int32_t executeWithPrivileges(Authorization* ref, const char* path, uint32_t, char* const* arguments,
                              FILE** pipe) {
  if (pipe) *pipe = nullptr;
  return execute(ref, path, arguments, nullptr);
}

int32_t executeWithArguments(Authorization* ref, const std::string& path,
                             const std::vector<std::string>& arguments, pid_t& started) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return execute(ref, path.c_str(), argv.data(), &started);
}

int32_t executeWithArguments(Authorization* ref, const std::string& path,
                             const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return executeWithPrivileges(ref, path.c_str(), 0, argv.data(), nullptr);
}

}  // namespace lumora::platform::auth
