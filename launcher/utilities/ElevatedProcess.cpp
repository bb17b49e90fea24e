/*
 * Obtains an authorisation reference, gets the administrator right on it and starts the program
 * with it, releasing the reference on each path after creation.
 */
#include "launcher/utilities/ElevatedProcess.h"

#include "platform/auth/Authorization.h"

bool createElevatedProcess(const std::string& path, const std::vector<std::string>& arguments) {
  namespace auth = lumora::platform::auth;
  AuthorizationRef ref = nullptr;
  const uint32_t flags =
      auth::kFlagInteractionAllowed | auth::kFlagExtendRights | auth::kFlagPreAuthorize;
  if (auth::create(ref) != auth::kSuccess) return false;
  if (auth::copyRights(ref, auth::kAdminRight, flags) != auth::kSuccess) {
    auth::release(ref);
    return false;
  }
  // The call wants writable, null-terminated argument pointers, so they point into these copies,
  // which must stay unchanged until it returns.
  std::vector<std::string> copies(arguments);
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int32_t status =
      AuthorizationExecuteWithPrivileges(ref, path.c_str(), kAuthorizationFlagDefaults, argv.data(),
                                         nullptr);
  auth::release(ref);
  return status == auth::kSuccess;
}
