#include "utility/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fileio/FileIO.h"

namespace kiva {
namespace detail {
namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void handToFolderOwner(int fd, const std::string& path) {
  if (geteuid() != 0) return;
  struct stat folder {};
  if (::stat(folderOf(path).c_str(), &folder) != 0 || folder.st_uid == 0) return;
  // Best effort: a file that stays root's is still written by root.
  (void)fchown(fd, folder.st_uid, folder.st_gid);
}

}  // namespace

int openLogFile(const std::string& path, bool append, bool& created, int& modeError) {
  created = false;
  modeError = 0;
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    created = true;
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), flags);
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  if (created) {
    if (fchmod(fd, 0644) != 0) modeError = errno;
    handToFolderOwner(fd, path);
  }
  return fd;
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
