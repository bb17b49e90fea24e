#pragma once
// Authorisation Services: a rights reference that can be granted the
// administrator right. There is no password prompt on this platform: the
// answer comes from the machine's authorisation setting when it exists
// ("allow", "deny" or "cancel", for tests and the demo), else from the
// caller's groups (root, or a member of "sudo", "admin" or "wheel").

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

// A reference holding no rights.
int32_t create(Authorization*& out);
// Asks for one right. Without interaction allowed, a setting of "cancel"
// (which stands for the prompt) answers kInteractionNotAllowed.
int32_t copyRights(Authorization* ref, const std::string& right, uint32_t flags);
// Whether the reference holds the right.
bool holds(const Authorization* ref, const std::string& right);
int32_t release(Authorization* ref);
// Starts `path` with the NULL-terminated `arguments` (no shell, the caller's
// environment) as a child of this process, not waited for. It needs the
// administrator right: a reference without it asks for it first and returns
// copyRights' status when refused. Only a root caller can start anything:
// any other gets kToolExecuteFailure, as this platform has no second
// privileged route. Flags are unused; `*pipe` is set to null.
int32_t executeWithPrivileges(Authorization* ref, const char* path, uint32_t flags,
                              char* const* arguments, FILE** pipe);
// The same with the arguments as texts, default flags and no pipe.
int32_t executeWithArguments(Authorization* ref, const std::string& path,
                             const std::vector<std::string>& arguments);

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
