#include "platform/auth/Authorization.h"

#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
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

bool callerIsAdministrator() {
  if (geteuid() == 0 || getuid() == 0) return true;
  users::UserEntry caller;
  if (!users::lookupUser(getuid(), caller)) return false;
  for (gid_t g : users::groupsOf(caller)) {
    group* gr = getgrgid(g);
    if (!gr) continue;
    std::string name = gr->gr_name;
    if (name == "sudo" || name == "admin" || name == "wheel") return true;
  }
  return false;
}

}  // namespace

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
