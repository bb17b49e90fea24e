#pragma once
// ServiceManagement's blessing of a privileged helper tool: the tool is
// installed as /Library/PrivilegedHelperTools/<label> with its launchd job
// /Library/LaunchDaemons/<label>.plist (both under the system root), and
// started; a tool of the same label that runs already is stopped first.
//
// The tool comes from the calling program's bundle
// (Contents/Library/LaunchServices/<label>), else from the program whose path
// is the first line of the setting file kHelperToolProgramFile (under the
// system root; tests name the stand-in helper tool there).
//
// A caller that cannot write the tools folder (a normal user) installs
// nothing: its blessing succeeds only when the installed tool is
// byte-identical to the one it would install and already serves, and fails
// otherwise, as a refused authorisation does.

#include <string>

#include "platform/auth/Authorization.h"

namespace lumora::platform::servicemanagement {

constexpr const char* kDomainSystemLaunchd = "kSMDomainSystemLaunchd";
constexpr const char* kHelperToolProgramFile = "/private/var/db/lumora/HelperToolProgram";

// Needs a reference holding the administrator right. On failure `error`
// describes what went wrong.
[[nodiscard]] bool jobBless(const std::string& domain, const std::string& label, AuthorizationRef auth,
              std::string& error);

}  // namespace lumora::platform::servicemanagement
