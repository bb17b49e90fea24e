#include "platform/auth/Authorization.h"

#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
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

int32_t executeWithPrivileges(Authorization* ref, const char* path, uint32_t, char* const* arguments,
                              FILE** pipe) {
  if (pipe) *pipe = nullptr;
  if (!ref || !path) return kInvalidRef;
  // The call acts with the administrator right, asking for it (the prompt)
  // when the reference does not hold it yet.
  if (!holds(ref, kAdminRight)) {
    const int32_t status =
        copyRights(ref, kAdminRight, kFlagInteractionAllowed | kFlagExtendRights);
    if (status != kSuccess) return status;
  }
  if (geteuid() != 0) return kToolExecuteFailure;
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
  return kSuccess;
}

int32_t executeWithArguments(Authorization* ref, const std::string& path,
                             const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return executeWithPrivileges(ref, path.c_str(), 0, argv.data(), nullptr);
}

}  // namespace lumora::platform::auth
