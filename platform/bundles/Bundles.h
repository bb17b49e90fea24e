#pragma once
// Which folders the workspace treats as file packages (shown to the user as one
// item). Linux keeps no package bit, so a package is a folder whose name ends in
// one of the bundle extensions.

#include <string>

namespace lumora::platform::bundles {

// True for an existing folder (links followed) whose name ends in ".app",
// ".bundle", ".framework" or ".plugin", in any letter case.
bool isFilePackageAtPath(const std::string& path);

// The executable a bundle folder names: Contents/MacOS/<CFBundleExecutable>
// of its Contents/Info.plist; empty when the folder holds no such entry (or
// the name reaches out of Contents/MacOS). The file itself is not checked.
[[nodiscard]] std::string bundleExecutablePath(const std::string& bundlePath);

}  // namespace lumora::platform::bundles
