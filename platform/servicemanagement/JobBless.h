#pragma once
// ServiceManagement's blessing of a privileged helper tool: the tool is
// installed as /Library/PrivilegedHelperTools/<label> with its launchd job
// /Library/LaunchDaemons/<label>.plist (both under the system root), and
// started; a tool of the same label that runs already is stopped first.
//
// The tool comes from the calling program's bundle
// (Contents/Library/LaunchServices/<label>), else from the stand-in built
// with this project.

#include <string>

#include "platform/auth/Authorization.h"

namespace lumora::platform::servicemanagement {

constexpr const char* kDomainSystemLaunchd = "kSMDomainSystemLaunchd";

// Needs a reference holding the administrator right. On failure `error`
// describes what went wrong.
bool jobBless(const std::string& domain, const std::string& label, AuthorizationRef auth,
              std::string& error);

}  // namespace lumora::platform::servicemanagement
