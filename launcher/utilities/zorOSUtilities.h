#pragma once
// Operating-system helpers of the bootstrap launcher.

#include <string>

namespace zorOSUtilities {

// A new random UUID: upper-case hexadecimal with dashes, no braces
// ("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"). Always true.
bool utilGetUUIDString(std::string& out);

}  // namespace zorOSUtilities
