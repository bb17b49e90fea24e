#pragma once
// ServiceManagement's blessing of a privileged helper tool: the tool is
// installed as /Library/PrivilegedHelperTools/<label> with its launchd job
// /Library/LaunchDaemons/<label>.plist (both under the system root), and
// started. The new program is written beside the old one and renamed into
// place; the tool that ran already serves until the new one has taken its
// service socket over, and is stopped then. A blessing killed at any step
// leaves a tool that serves, or one that startBlessedJob starts.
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

// Starts the blessed tool again when nothing serves its socket, as launchd
// would on demand: the installed program of an earlier blessing, with the
// environment blessing gives it. Only the user that owns the installed tool,
// its job and their folders (root, on a real machine) may; true once the
// tool serves.
[[nodiscard]] bool startBlessedJob(const std::string& label, std::string& error);

#ifdef LUMORA_TEST_BUILD
// Called with the name of each step jobBless has finished ("checked",
// "copied", "renamed", "job written", "started", "replaced"), so that a
// test can kill the blessing there.
using BlessStepHook = void (*)(const char* step);
void setBlessStepHook(BlessStepHook hook);
#endif

}  // namespace lumora::platform::servicemanagement
