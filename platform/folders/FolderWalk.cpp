/*
 * Resolves paths one component at a time, each opened relative to the descriptor of the folder
 * before it, so a path changed meanwhile cannot redirect a step already taken. A symbolic link on
 * the way is followed only when its owner and the folder holding it show that root or this user
 * put it there. The file operations split off the last name with openParent and then act on that
 * name inside the opened folder. Folder owns the descriptor and closes it on every early return.
 */
#include "platform/folders/FolderWalk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <deque>

namespace lumora::platform::folders {
namespace {

// Links followed in one walk before it gives up, as the kernel's own limit.
constexpr int kMaxLinks = 40;
// A component made and removed under the walk again and again is given up on.
constexpr int kMaxRaces = 8;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Folders deeper than this are not removed: each level holds a descriptor.
constexpr int kMaxRemoveDepth = 256;

struct Part {
  std::string name;
  bool fromInput;  // false for a component of a link's target
};

// Empty components vanish: "/a//b/" gives "a" and "b", and the caller must note the leading slash
// itself. With `front`, the target "x/y" put before a waiting "c" gives x, y, c.
void split(const std::string& path, std::deque<Part>& into, bool fromInput, bool front) {
  std::deque<Part> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back({path.substr(start, end - start), fromInput});
    start = end + 1;
  }
  if (front)
    into.insert(into.begin(), parts.begin(), parts.end());
  else
    into.insert(into.end(), parts.begin(), parts.end());
}

bool ours(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Whether the link could have been put in `folder` only by root or by us.
bool followable(int folder, const struct stat& link) {
  // A root folder of mode 0755 passes at the first mode test. One of mode 01777 passes only
  // through the sticky bit, and at 0777 it is refused.
  struct stat st {};
  if (fstat(folder, &st) != 0) return false;
  if (!ours(st.st_uid) || !ours(link.st_uid)) return false;
  // A folder of ours that only our own group may write besides us (a
  // private group, as with a umask of 002) is ours alone as well.
  const bool groupOnlyOurs = st.st_uid == geteuid() && st.st_gid == getegid();
  if ((st.st_mode & S_IWOTH) == 0 && ((st.st_mode & S_IWGRP) == 0 || groupOnlyOurs)) return true;
  // Others may write, but not replace an entry that is not theirs.
  return (st.st_mode & S_ISVTX) != 0;
}

bool readLink(int folder, const std::string& name, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t n = readlinkat(folder, name.c_str(), buffer, sizeof buffer);
  // readlinkat cuts a long target silently, so a completely filled buffer counts as too long.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) {
    if (n >= 0) errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buffer, static_cast<size_t>(n));
  return true;
}

std::string joined(const std::string& prefix, const std::string& name, bool absolute) {
  if (prefix.empty()) return absolute ? "/" + name : name;
  return prefix + "/" + name;
}

// What walk needs to make missing folders. `owner` and `created` may be null; without `parents`
// only the last component of the caller's path is made.
struct Making {
  mode_t mode;
  const Owner* owner;
  std::vector<std::string>* created;
  bool parents;
};

// Takes components off the front of a queue until it is empty; a followed link puts its target's
// components back at the front. Returns an empty Folder with errno set on failure, and only opens
// when `making` is null.
Folder walk(const std::string& path, const Making* making) {
  if (path.empty()) {
    errno = ENOENT;
    return Folder();
  }
  const bool absolute = path[0] == '/';
  Folder current(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return Folder();
  std::deque<Part> parts;
  split(path, parts, true, false);
  // Counts the caller's own components still queued, which tells the last one apart from
  // components of a link's target.
  size_t inputLeft = parts.size();
  // The path walked so far as the caller named it, and as it was resolved.
  std::string shown;
  std::string resolved;
  bool resolvedAbsolute = absolute;
  int links = 0;
  int races = 0;
  while (!parts.empty()) {
    const Part part = parts.front();
    parts.pop_front();
    if (part.fromInput) --inputLeft;
    if (part.name == ".") continue;
    int next = ::openat(current.fd(), part.name.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT && making && part.name != ".." &&
        (making->parents || (part.fromInput && inputLeft == 0 && parts.empty()))) {
      if (::mkdirat(current.fd(), part.name.c_str(), making->mode) != 0) {
        // Eight lost races are retried; the ninth gives up with EEXIST.
        if (errno != EEXIST || ++races > kMaxRaces) return Folder();
        // Made by someone else meanwhile: look at it again.
        parts.push_front(part);
        // Undoes the decrement above. Otherwise the retry would take the count below zero, it
        // would wrap, and the last component would no longer be recognised.
        if (part.fromInput) ++inputLeft;
        continue;
      }
      next = ::openat(current.fd(), part.name.c_str(), kFolderFlags);
      // Something else put in its place at once is refused below like any other.
      if (next >= 0) {
        Folder made(next);
        // With "a" linking to "/x/y", a folder "b" made for "a/b" is reported as "a/b", but a
        // missing "y" made on the way is reported as "/x/y".
        const std::string name = part.fromInput ? joined(shown, part.name, absolute)
                                                : joined(resolved, part.name, resolvedAbsolute);
        // Recorded before the mode and owner are set, so the caller learns of the folder even if
        // those steps fail.
        if (making->created) making->created->push_back(name);
        // mkdirat reduces the mode by the umask: 0775 under 022 becomes 0755, and this restores
        // 0775.
        if (fchmod(made.fd(), making->mode) != 0) return Folder();
        if (making->owner && fchown(made.fd(), making->owner->uid, making->owner->gid) != 0)
          return Folder();
        next = made.release();
      }
    }
    if (next < 0) {
      const int error = errno;
      struct stat st {};
      // Only these two errors can mean a link stood in the way. The saved error is put back
      // because fstatat may have changed errno.
      if ((error != ELOOP && error != ENOTDIR) ||
          fstatat(current.fd(), part.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(st.st_mode)) {
        errno = error;
        return Folder();
      }
      std::string target;
      if (!followable(current.fd(), st) || ++links > kMaxLinks) {
        errno = ELOOP;
        return Folder();
      }
      if (!readLink(current.fd(), part.name, target)) return Folder();
      if (part.fromInput) shown = joined(shown, part.name, absolute);
      // The target is not empty, as readLink refuses that. A relative target goes on from
      // `current`, the folder holding the link; an absolute one starts again at the root.
      if (target[0] == '/') {
        current = Folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!current) return Folder();
        resolved.clear();
        resolvedAbsolute = true;
      }
      split(target, parts, false, true);
      continue;
    }
    current = Folder(next);
    if (part.fromInput) shown = joined(shown, part.name, absolute);
    if (part.name == "..") {
      // "/a/b" becomes "/a", and "/a" becomes empty, to which joined adds the slash again.
      const size_t slash = resolved.find_last_of('/');
      resolved = slash == std::string::npos ? std::string() : resolved.substr(0, slash);
    } else {
      resolved = joined(resolved, part.name, resolvedAbsolute);
    }
  }
  return current;
}

// Returns 0 or the first errno met; an entry already gone counts as removed. Trying unlink first
// removes a link itself and never enters its target.
int removeBelow(int folder, const std::string& name, int depth) {
  if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  const int unlinkError = errno;
  if (unlinkError != EISDIR && unlinkError != EPERM) return unlinkError;
  const int fd = ::openat(folder, name.c_str(), kFolderFlags);
  // EPERM may also come from something that is no folder; the error of the unlink is then the one
  // to report.
  if (fd < 0) return errno == ENOENT ? 0 : unlinkError;
  const Folder below(fd);
  if (depth >= kMaxRemoveDepth) return ELOOP;
  // closedir closes the descriptor it was given, so the listing gets a duplicate and `fd` stays
  // open for removing the children.
  const int listed = ::dup(fd);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!dir) {
    const int error = errno;
    if (listed >= 0) ::close(listed);
    return error;
  }
  // Names are collected first, so entries are not deleted while the listing is being read, and the
  // listing is closed before going deeper.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  ::closedir(dir);
  int first = 0;
  for (const std::string& child : names) {
    const int rc = removeBelow(fd, child, depth + 1);
    // A failure does not stop the siblings from being removed, and the first cause is not hidden
    // by the later "not empty" error.
    if (rc != 0 && first == 0) first = rc;
  }
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0)
    first = errno;
  return first;
}

}  // namespace

int removeTree(int folder, const std::string& name) { return removeBelow(folder, name, 0); }

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// The caller must close the result; -1 keeps the destructor from closing it too.
int Folder::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Folder openFolder(const std::string& path) { return walk(path, nullptr); }

// Folders that already exist keep their mode and owner, since walk sets these only on what it
// makes.
Folder makeFolder(const std::string& path, mode_t mode, const Owner* owner,
                  std::vector<std::string>* created, bool parents) {
  const Making making{mode, owner, created, parents};
  return walk(path, &making);
}

// Unlike makeFolder, fails with EEXIST when anything already has the name, and needs the parent to
// exist.
Folder makeNewFolder(const std::string& path, mode_t mode) {
  std::string name;
  const Folder parent = openParent(path, name);
  if (!parent || ::mkdirat(parent.fd(), name.c_str(), mode) != 0) return Folder();
  Folder made(::openat(parent.fd(), name.c_str(), kFolderFlags));
  if (made && fchmod(made.fd(), mode) != 0) return Folder();
  return made;
}

// "/a/b//" gives "b" in "/a", "/b" gives "b" in "/", and a bare "b" is looked up in ".". The root
// and an empty path have no last name and fail with EINVAL.
Folder openParent(const std::string& path, std::string& name) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") {
    errno = EINVAL;
    return Folder();
  }
  if (slash == std::string::npos) return openFolder(".");
  return openFolder(slash == 0 ? "/" : trimmed.substr(0, slash));
}

bool handEntryTo(int folder, const std::string& name, const Owner& owner) {
  // O_PATH pins the entry without opening its content, so the checks and the change of owner
  // concern the same item even if the name is reused.
  const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const Folder closer(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return false;
  }
  // Only what this process made is given away: never a file linked in from elsewhere.
  const bool kind = S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1);
  if (!kind || (st.st_uid != geteuid() && st.st_uid != owner.uid)) {
    errno = EPERM;
    return false;
  }
  return fchownat(fd, "", owner.uid, owner.gid, AT_EMPTY_PATH) == 0;
}

int openFile(const std::string& path, int flags, mode_t mode) {
  std::string name;
  const Folder folder = openParent(path, name);
  if (!folder) return -1;
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const bool fresh = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  // Truncation waits until the checks have passed, so a refused file keeps its content.
  const int opened = flags & ~O_TRUNC;
  // Non-blocking, so that a FIFO cannot hang the open; the flag is taken off again below unless
  // the caller asked for it.
  Folder file(::openat(folder.fd(), name.c_str(), opened | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!file) return -1;
  if (writing && !fresh) {
    struct stat st {};
    if (fstat(file.fd(), &st) != 0) return -1;
    // A second hard link means that writing here would also change a file known under another
    // name.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
      errno = S_ISREG(st.st_mode) ? EMLINK : EINVAL;
      return -1;
    }
  }
  if ((flags & O_NONBLOCK) == 0) {
    const int now = fcntl(file.fd(), F_GETFL);
    if (now < 0 || fcntl(file.fd(), F_SETFL, now & ~O_NONBLOCK) != 0) return -1;
  }
  if ((flags & O_TRUNC) && writing && ftruncate(file.fd(), 0) != 0) return -1;
  return file.release();
}

int removeFile(const std::string& path) {
  std::string name;
  const Folder folder = openParent(path, name);
  if (!folder) return errno;
  return ::unlinkat(folder.fd(), name.c_str(), 0) == 0 ? 0 : errno;
}

int renamePath(const std::string& from, const std::string& to, unsigned flags) {
  std::string fromName, toName;
  const Folder fromFolder = openParent(from, fromName);
  if (!fromFolder) return errno;
  const Folder toFolder = openParent(to, toName);
  if (!toFolder) return errno;
  return ::renameat2(fromFolder.fd(), fromName.c_str(), toFolder.fd(), toName.c_str(), flags) == 0
             ? 0
             : errno;
}

int copyFile(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName) {
  const Folder in(::openat(fromFolder, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return errno;
  struct stat st {};
  if (fstat(in.fd(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // The copy is ours: set-id bits of a file that was someone else's would
  // give their program our rights.
  const mode_t mode = st.st_mode & (st.st_uid == geteuid() ? 07777 : 01777);
  // Exclusive creation means the cleanup below removes only a file made here, and 0600 keeps it
  // private until the copy is complete.
  const Folder out(::openat(toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return errno;
  int error = 0;
  char buffer[1 << 16];
  while (error == 0) {
    const ssize_t n = ::read(in.fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(out.fd(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) error = w < 0 ? errno : EIO;
      else done += w;
    }
  }
  // Set after the last write, because writing can clear set-id bits.
  if (error == 0 && fchmod(out.fd(), mode) != 0) error = errno;
  if (error == 0 && fsync(out.fd()) != 0) error = errno;
  if (error != 0) ::unlinkat(toFolder, toName.c_str(), 0);
  return error;
}

}  // namespace lumora::platform::folders
