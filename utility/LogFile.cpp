#include "utility/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fileio/FileIO.h"
#include "platform/folders/FolderWalk.h"

namespace kiva {
namespace detail {
namespace {

namespace folders = lumora::platform::folders;

// A log file that a root process makes in another user's folder goes to that
// user, so the user's own processes can go on writing it.
void handToFolderOwner(int fd, int folder) {
  if (geteuid() != 0) return;
  struct stat st {};
  if (fstat(folder, &st) != 0 || st.st_uid == 0) return;
  // Best effort: a file that stays root's is still written by root.
  (void)fchown(fd, st.st_uid, st.st_gid);
}

}  // namespace

int openLogFile(const std::string& path, bool append, bool& created, int& modeError) {
  created = false;
  modeError = 0;
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  // The log folders are the user's: reach the file's folder by descriptor,
  // never through a link put in its path, and open the file in it.
  std::string name;
  const folders::Folder folder = folders::openParent(path, name);
  if (!folder) return -1;
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = ::openat(folder.fd(), name.c_str(), flags | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    created = true;
  } else if (errno == EEXIST) {
    fd = ::openat(folder.fd(), name.c_str(), flags | O_NONBLOCK);
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  if (!created && (fcntl(fd, F_SETFL, flags & O_APPEND) != 0)) {
    ::close(fd);
    return -1;
  }
  if (created) {
    if (fchmod(fd, 0644) != 0) modeError = errno;
    handToFolderOwner(fd, folder.fd());
  }
  return fd;
}

int openLogFileForReading(const std::string& path) {
  std::string name;
  const folders::Folder folder = folders::openParent(path, name);
  if (!folder) return -1;
  const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

bool removeLogEntry(const std::string& path) {
  std::string name;
  const folders::Folder folder = folders::openParent(path, name);
  return folder && ::unlinkat(folder.fd(), name.c_str(), 0) == 0;
}

bool renameLogEntry(const std::string& from, const std::string& to, bool replace) {
  std::string fromName, toName;
  const folders::Folder fromFolder = folders::openParent(from, fromName);
  if (!fromFolder) return false;
  const folders::Folder toFolder = folders::openParent(to, toName);
  if (!toFolder) return false;
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(fromFolder.fd(), fromName.c_str(), toFolder.fd(), toName.c_str(), flags) == 0)
    return true;
  if (replace || (errno != EINVAL && errno != ENOSYS)) return false;
  // A file system without the flag; rotations are serialised by the
  // writers' lock, so nothing else makes `to` meanwhile.
  struct stat st {};
  if (fstatat(toFolder.fd(), toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return ::renameat(fromFolder.fd(), fromName.c_str(), toFolder.fd(), toName.c_str()) == 0;
}

}  // namespace detail

bool LogFileStream::open(const std::string& path, bool& created, int& modeError) {
  const int fresh = detail::openLogFile(path, true, created, modeError);
  if (fresh < 0) {
    close();
    return false;
  }
  const int current = fd_.load();
  if (current < 0) {
    fd_ = fresh;
    return true;
  }
  // dup3 swaps the file behind the number in one step, and keeps it
  // close-on-exec, as dup2 would not.
  const bool ok = ::dup3(fresh, current, O_CLOEXEC) == current;
  ::close(fresh);
  if (!ok) close();
  return ok;
}

void LogFileStream::close() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

bool LogFileStream::write(const char* data, size_t size) {
  const int fd = fd_.load(std::memory_order_relaxed);
  return fd >= 0 && lumora::platform::fileio::writeAll(fd, data, size);
}

bool LogFileStream::isFileAt(const std::string& path) const {
  const int fd = fd_.load(std::memory_order_relaxed);
  struct stat open {}, named {};
  if (fd < 0 || fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace kiva
