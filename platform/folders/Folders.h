#pragma once
// The file manager's standard folders: machine-wide ones under the system
// root and a user's own ones in the user's home. A lookup creates the folder
// when it is missing, as the file manager does, and fails only when the
// folder cannot be made.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/users/Users.h"

namespace lumora::platform::folders {

enum class Directory {
  Applications,        // /Applications
  ApplicationSupport,  // Library/Application Support
  Library,             // Library
  Users,               // /Users (machine-wide only)
  Documents,           // ~/Documents
  Desktop,             // ~/Desktop
  Downloads,           // ~/Downloads
};

// The machine-wide folder ("local domain"), mapped under the system root.
[[nodiscard]] bool localDirectory(Directory directory, std::string& out);

// `user`'s folder ("user domain") below user.home. Folders that a root
// process creates there belong to the user afterwards.
[[nodiscard]] bool userDirectory(Directory directory, const users::UserEntry& user, std::string& out);

// Creates `path` and its missing parents, each with `mode` (not reduced by
// the umask). The folders made are appended to `created`, outermost first.
// An existing folder is success; anything else in the way is failure (errno set).
[[nodiscard]] bool makeFolders(const std::string& path, mode_t mode, std::vector<std::string>* created);

// The process's file-creation mask, read without changing it.
mode_t processUmask();

// When the process runs as root, hands every folder of `created` that lies
// in a user's home to that user (owner and group, links not followed).
void handToHomeOwner(const std::vector<std::string>& created);

}  // namespace lumora::platform::folders
