#pragma once
// A stand-in for the authorised privileged start (polkit's pkexec) under a
// sandbox's root, named in the root's setting that test builds read: each
// request is recorded, then granted (the program started in a clean
// environment, as the caller, since the stand-in is no set-user-id program)
// or answered as a user who refused or dismissed the prompt.

#include <string>
#include <vector>

#include "testing/Sandbox.h"

namespace lumora::testing {

enum class StarterAnswer { kGrant, kRefuse, kDismiss };

// Installs the stand-in and names it in the setting; every user may run it
// and add to its record.
void useStandInStarter(Sandbox& box, StarterAnswer answer);

// The requests so far, in order: each the program's path and its arguments.
std::vector<std::vector<std::string>> starterRequests(const Sandbox& box);

}  // namespace lumora::testing
