#pragma once
// The one place where macOS locations become paths on this machine.
//
// Every location the system names ("/Applications", "/Library/...",
// "/Users/<name>/...", "/tmp", "/Volumes", "/private/...", "/usr/bin/hdiutil")
// lies under a system root R: LUMORA_ROOT from the environment, read once,
// default "/". Tests point R at a sandbox of their own.

#include <string>
#include <vector>

namespace lumora::platform {

// The current root, without a trailing slash unless it is "/".
std::string systemRoot();

// Replaces the root for the rest of the process (tests, the demo). An empty
// text restores the environment's value.
void setSystemRoot(const std::string& root);

// True when the root is "/" (the machine itself, not a sandbox).
bool isRealRoot();

// R + macPath. macPath is absolute ("/Library/Logs"); a trailing slash is kept.
// With R = "/" the path is returned unchanged.
std::string sysPath(const std::string& macPath);

// The inverse of sysPath for a path under R: "/Library/Logs" for
// R + "/Library/Logs". Paths outside R are returned unchanged.
std::string macPathOf(const std::string& path);

// A user's home: the user database's home with R = "/", otherwise
// R + "/Users/" + name. Empty when name is empty or, with R = "/", unknown.
[[nodiscard]] std::string userHome(const std::string& name);

// The environment for a child process: this process's, with LUMORA_ROOT set
// to the current root, so system tools and stand-ins live under the same
// root as their caller (a test's sandbox included).
std::vector<std::string> childEnvironment();

}  // namespace lumora::platform
