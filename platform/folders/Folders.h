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
// the umask), walking by descriptor so that no link a user put in the way is
// followed (FolderWalk.h). The folders made are appended to `created`,
// outermost first. An existing folder is success; anything else in the way
// is failure (errno set; ELOOP for a link not followed).
[[nodiscard]] bool makeFolders(const std::string& path, mode_t mode, std::vector<std::string>* created);

// The process's file-creation mask, read without changing it.
mode_t processUmask();

// When the process runs as root, hands every folder or file of `created`
// that lies in a user's home to that user (owner and group). Each is reached
// again by descriptor without following a link, and only what this process
// owns is given away.
void handToHomeOwner(const std::vector<std::string>& created);

}  // namespace lumora::platform::folders
