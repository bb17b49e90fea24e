#pragma once
// Which folders the workspace treats as file packages (shown to the user as one
// item). Linux keeps no package bit, so a package is a folder whose name ends in
// one of the bundle extensions.

#include <string>

namespace lumora::platform::bundles {

// True for an existing folder (links followed) whose name ends in ".app",
// ".bundle", ".framework" or ".plugin", in any letter case.
bool isFilePackageAtPath(const std::string& path);

}  // namespace lumora::platform::bundles
