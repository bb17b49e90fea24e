#pragma once
// Folders opened by descriptor, one component at a time, so that a root
// process working in a folder a user owns never goes where a link the user
// planted points. Every later step (making, handing over, opening a file)
// acts on the descriptor the walk ended with, never on the path again.
//
// A link is followed only where nobody but root and this process can have
// put it: the link and the folder holding it belong to root or to the
// effective user, and nobody else may write the folder (its group only when
// the folder is ours and the group our own; others only with the sticky
// bit). Anywhere else the walk stops with ELOOP. A process that
// works in its own folders therefore keeps following its own links.

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumora::platform::folders {

// An open descriptor, a folder's as the walk returns it, closed with the object.
class Folder {
 public:
  Folder() = default;
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder();
  Folder(Folder&& other) noexcept : fd_(other.release()) {}
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release();

 private:
  int fd_ = -1;
};

struct Owner {
  uid_t uid;
  gid_t gid;
};

// Opens the folder at `path` (absolute, or relative to the working folder).
// Invalid with errno set on failure: ELOOP for a link that is not followed,
// ENOTDIR for anything else that is no folder.
[[nodiscard]] Folder openFolder(const std::string& path);

// Opens `path`, making its missing components on the way: each gets `mode`
// (set on its descriptor, so the umask does not reduce it) and, with
// `owner`, that owner. The folders made are appended to `created`,
// outermost first, as the path names them. With `parents` false only the
// last component may be made.
[[nodiscard]] Folder makeFolder(const std::string& path, mode_t mode, const Owner* owner = nullptr,
                                std::vector<std::string>* created = nullptr, bool parents = true);

// Makes the last component of `path` as a new folder, failing with EEXIST
// when anything is there already, and opens it; `mode` set on its descriptor.
[[nodiscard]] Folder makeNewFolder(const std::string& path, mode_t mode);

// Opens the folder that holds `path` and gives the name of the last
// component. Invalid (EINVAL) when the path ends in nothing that is a name
// ("/", ".", "..").
[[nodiscard]] Folder openParent(const std::string& path, std::string& name);

// Removes the entry `name` of an open folder and, when it is a folder,
// everything below it, each step in its folder's descriptor: a link goes
// itself and nothing it names is touched, even one swapped in meanwhile.
// 0 on success (also when nothing is there), else the errno of the first
// step that failed; the rest is still removed where it can be.
[[nodiscard]] int removeTree(int folder, const std::string& name);

// Hands the entry `name` of an open folder to `owner` without following a
// link: only a folder, or a regular file with no other hard link, that
// belongs to this process. False with errno set otherwise.
[[nodiscard]] bool handEntryTo(int folder, const std::string& name, const Owner& owner);

// Opens the file `path` names in the folder openParent reaches, never
// through a link at its own name (ELOOP); O_CLOEXEC is added. Opened for
// writing, it must be a regular file with no other hard link (EINVAL,
// EMLINK), so nothing a user linked in is written through, and O_TRUNC
// empties it only once that is known; a FIFO never holds the open. The
// descriptor, or -1 with errno set.
[[nodiscard]] int openFile(const std::string& path, int flags, mode_t mode = 0);

// Removes the entry `path` names (a link itself, never a folder) in its
// folder's descriptor. 0, or the errno (ENOENT when nothing is there).
[[nodiscard]] int removeFile(const std::string& path);

// Renames `from` to `to`, each named in its folder's descriptor as
// openParent reaches it; `flags` as renameat2 takes them. 0, or the errno.
[[nodiscard]] int renamePath(const std::string& from, const std::string& to, unsigned flags = 0);

// Copies the regular file `fromName` of one open folder to the new file
// `toName` of another (EEXIST when anything is there), bytes and mode
// (set-id bits only from a file of this process's user), neither name
// followed when it is a link (ELOOP). 0, or the errno; a failed copy leaves
// no file behind.
[[nodiscard]] int copyFile(int fromFolder, const std::string& fromName, int toFolder,
                           const std::string& toName);

}  // namespace lumora::platform::folders
