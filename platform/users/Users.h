#pragma once
// Users of the machine: the user database, the console user and the user
// whose folders a process works in.
//
// The console user (the one logged in at the screen) is the first line of
// the machine file files::kConsoleUserFile under the system root; without
// that file, the invoking user: SUDO_USER, then the real uid's name. An
// empty file means nobody is logged in.

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumora::platform::users {

struct UserEntry {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;  // as the user database keeps it (not mapped under the root)
};

// The user database (passwd). False when there is no entry.
[[nodiscard]] bool lookupUser(const std::string& name, UserEntry& out);
[[nodiscard]] bool lookupUser(uid_t uid, UserEntry& out);

// The supplementary groups of a user, the primary group included; empty
// when they cannot be read.
[[nodiscard]] std::vector<gid_t> groupsOf(const UserEntry& user);

struct ConsoleUser {
  std::string name;
  // Whether the user database knows the name; uid and gid are valid only then.
  bool known = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// False when nobody is logged in at the console.
[[nodiscard]] bool consoleUser(ConsoleUser& out);

// The user whose folders the process works in: the console user when the
// process runs as root and the console user is another known user (root
// may act for it), else the effective user. `home` is mapped under the
// system root (platform::userHome). False when the effective user has no
// entry in the user database.
[[nodiscard]] bool loginUser(UserEntry& out);

// The user whose home holds `path` (the console user's or the login user's,
// and under a sandbox root any known user's "/Users/<name>"), when the
// user database knows that user. Used to hand folders that root creates
// in a home to the home's user.
[[nodiscard]] bool homeOwnerOf(const std::string& path, UserEntry& out);

}  // namespace lumora::platform::users
