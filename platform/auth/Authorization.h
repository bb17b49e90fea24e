#pragma once
// Authorisation Services: a rights reference that can be granted the
// administrator right. There is no password prompt on this platform: the
// answer comes from the machine's authorisation setting when it exists
// ("allow", "deny" or "cancel", for tests and the demo), else from the
// platform's administrator rule (holdsAdministratorRight) for the caller.

#include <sys/types.h>

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumora::platform::auth {

struct Authorization;

// The system's status codes.
constexpr int32_t kSuccess = 0;
constexpr int32_t kInvalidRef = -60002;
constexpr int32_t kDenied = -60005;
constexpr int32_t kCanceled = -60006;
constexpr int32_t kInteractionNotAllowed = -60007;
constexpr int32_t kToolExecuteFailure = -60031;

// Flags of copyRights.
constexpr uint32_t kFlagInteractionAllowed = 1u << 0;
constexpr uint32_t kFlagExtendRights = 1u << 1;
constexpr uint32_t kFlagPreAuthorize = 1u << 4;

// The right to act as an administrator.
constexpr const char* kAdminRight = "system.privilege.admin";

// One line, "allow", "deny" or "cancel"; a macOS location under the root.
constexpr const char* kSettingFile = "/private/var/db/lumora/Authorization";

// The polkit action whose authorisation stands for the administrator right
// (defined by the policy file kept beside this library, installed into
// polkit's actions folder; it grants nobody by default, an administrator's
// rule grants it).
constexpr const char* kAdministratorAction = "com.zarvo.lumora.administrator";
constexpr const char* kPolkitCheck = "/usr/bin/pkcheck";

// The platform's rule for the administrator right, the one the rights
// requests of a process answer from and the one a root service applies to
// the peers it acts for: root; a member of "sudo", "admin" or "wheel" by the
// user database; or a subject polkit authorises, without asking anyone, for
// kAdministratorAction (the process `pid` of `uid`, known by its start time
// so that a reused pid is not taken for it). Fails closed: no polkit, no
// right.
[[nodiscard]] bool holdsAdministratorRight(uid_t uid, pid_t pid);

// A reference holding no rights.
int32_t create(Authorization*& out);
// Asks for one right. Without interaction allowed, a setting of "cancel"
// (which stands for the prompt) answers kInteractionNotAllowed.
int32_t copyRights(Authorization* ref, const std::string& right, uint32_t flags);
// Whether the reference holds the right.
bool holds(const Authorization* ref, const std::string& right);
int32_t release(Authorization* ref);
// The authorised start of a program as root for a caller that is not root:
// polkit's pkexec, which asks the user and then becomes the program with a
// clean environment of its own.
constexpr const char* kPrivilegedStarter = "/usr/bin/pkexec";
// Read by test builds only: one line naming the program used in place of
// pkexec (an absolute path), a stand-in that grants or refuses as a test
// wants; a macOS location under the root.
constexpr const char* kStarterSettingFile = "/private/var/db/lumora/PrivilegedStarter";

// Starts the program at the absolute `path` with the NULL-terminated
// `arguments` (never through a shell) as root, not waited for. It needs the
// administrator right: a reference without it asks for it first and returns
// copyRights' status when refused. A root caller starts the program itself,
// with its own environment. Any other caller starts it through the
// privileged starter and waits only for the user's answer: kSuccess once the
// starter has become the program, kCanceled when the user dismissed the
// prompt (exit status 126), kDenied when the start was not authorised
// (127), kToolExecuteFailure when nothing could be started. Either way the
// started program is the caller's child, for the caller to wait for. Flags
// are unused; `*pipe` is set to null.
int32_t executeWithPrivileges(Authorization* ref, const char* path, uint32_t flags,
                              char* const* arguments, FILE** pipe);
// The same with the arguments as texts, default flags and no pipe.
int32_t executeWithArguments(Authorization* ref, const std::string& path,
                             const std::vector<std::string>& arguments);
// The same, naming the started program's process (the caller's child) on
// success, 0 otherwise.
int32_t executeWithArguments(Authorization* ref, const std::string& path,
                             const std::vector<std::string>& arguments, pid_t& started);

}  // namespace lumora::platform::auth

// The reference type the system's code passes around.
typedef lumora::platform::auth::Authorization* AuthorizationRef;

// The Security framework's name of executeWithPrivileges.
inline int32_t AuthorizationExecuteWithPrivileges(AuthorizationRef ref, const char* path,
                                                  uint32_t flags, char* const* arguments,
                                                  FILE** pipe) {
  return lumora::platform::auth::executeWithPrivileges(ref, path, flags, arguments, pipe);
}
constexpr uint32_t kAuthorizationFlagDefaults = 0;
