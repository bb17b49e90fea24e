#pragma once
// What the log code asks of the rest of the utility library: folders, the
// console user, link checks and the facts of the log header. Kept in one
// place so the log targets stay free of those libraries' details.

#include <sys/types.h>

#include <string>

namespace kiva::detail {

// The login user's home (the console user's for a root process).
bool loginUserHome(std::string& out);
// The login user's Library/Logs, created when missing.
bool loginUserLogs(std::string& out);
// The console user's home; the login user's when there is no console user.
bool consoleUserHome(std::string& out);
// The console user's ids; false when nobody is at the console.
bool consoleUserIds(uid_t& uid, gid_t& gid);

// The link test of the file helpers: 0 no link, 1 the path is a symbolic
// link, 2 a folder above it is one, 3 more than one hard link.
int checkFileType(const std::string& path, bool checkParents, bool checkHardLinks);

// Facts for the log header; each false when unknown.
bool osVersion(int& major, int& minor, int& patch);
bool osBitness(int& bits);
bool osName(std::string& out);
bool osVersionText(std::string& out);
bool uiLocale(std::string& out);
// The desktop app's version from its bundle in the utilities folder.
bool desktopAppVersion(std::string& out);

}  // namespace kiva::detail
