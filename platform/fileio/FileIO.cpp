#include "platform/fileio/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <cstdio>

#include "platform/folders/FolderWalk.h"

namespace lumora::platform::fileio {
namespace {

namespace folders = lumora::platform::folders;

std::string randomSuffix() {
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Unlikely; the exclusive creation still refuses a clash, and a counter
    // moves the next attempt to another name.
    static std::atomic<unsigned long> counter{0};
    const unsigned long mix = (static_cast<unsigned long>(getpid()) << 24) ^ ++counter;
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// The whole file, or false with errno set. `documentsOnly` refuses all but
// regular files (EINVAL) and contents over `limit` bytes (EFBIG).
bool readWhole(const std::string& path, std::string& content, bool documentsOnly, size_t limit) {
  // Non-blocking, so that opening a FIFO with no writer cannot hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (documentsOnly ? O_NONBLOCK : 0));
  if (fd < 0) return false;
  struct stat st {};
  int refused = 0;
  if (::fstat(fd, &st) != 0)
    refused = errno;
  else if (S_ISDIR(st.st_mode))
    refused = EISDIR;
  else if (documentsOnly && !S_ISREG(st.st_mode))
    refused = EINVAL;
  else if (documentsOnly && static_cast<uint64_t>(st.st_size) > limit)
    refused = EFBIG;
  if (refused) {
    ::close(fd);
    errno = refused;
    return false;
  }
  std::string data;
  // Files of /proc and /sys give no size: read until the end whatever it says.
  if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the limit too.
    if (documentsOnly && data.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      errno = EFBIG;
      return false;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  content.swap(data);
  return true;
}

}  // namespace

bool readFile(const std::string& path, std::string& content) {
  return readWhole(path, content, false, 0);
}

bool readDocument(const std::string& path, std::string& content, size_t limit) {
  return readWhole(path, content, true, limit);
}

std::string describeReadFailure(int error, size_t limit) {
  if (error == EINVAL) return "not a regular file";
  if (error == EFBIG) return "larger than " + std::to_string(limit) + " bytes";
  return std::strerror(error ? error : EIO);
}

namespace {

// Only a regular file (or a link, which the rename replaces without
// following) gives way to the new one: a device, FIFO, socket or folder at
// the path stays as it is.
// What lies at the name may be replaced: nothing, a file, or a link (the
// rename replaces the link itself).
bool replaceable(int folder, const std::string& name) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return false;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Every step works in the folder's descriptor, reached without following a
  // link someone else put in the path: a root process writing in a user's
  // folder writes there and nowhere else.
  std::string name;
  const folders::Folder folder = folders::openParent(path, name);
  if (!folder) return false;
  if (!replaceable(folder.fd(), name)) return false;
  const std::string prefix = "." + name + ".";
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = prefix + randomSuffix();
    fd = ::openat(folder.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  mode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // fsync before rename: a crash leaves the old file or the new one.
  bool ok = writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // Checked again: something else may have been made at the path meanwhile.
  if (ok && !replaceable(folder.fd(), name)) {
    ok = false;
    error = errno;
  }
  if (ok && ::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlinkat(folder.fd(), temporary.c_str(), 0);
    errno = error;
    return false;
  }
  // The rename itself is durable once the folder is synced.
  ::fsync(folder.fd());
  return true;
}

namespace {

// "20261219-153000" for `when` in UTC: sorts by time, the same on every machine.
std::string datedStamp(time_t when) {
  struct tm parts {};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

}  // namespace

bool setAsideDamaged(const std::string& path, std::string& movedTo,
                     const std::vector<std::string>& companions) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  const std::string stamp = ".damaged-" + datedStamp(::time(nullptr));
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const std::string suffix = attempt == 1 ? stamp : stamp + "-" + std::to_string(attempt);
    // No replacing: a name taken (by an earlier set-aside in the same second,
    // or by anything else) moves on to the next one.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (path + suffix).c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    movedTo = path + suffix;
    for (const std::string& companion : companions) {
      const std::string from = path + companion;
      if (::lstat(from.c_str(), &info) != 0) continue;
      (void)::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (movedTo + companion).c_str(),
                        RENAME_NOREPLACE);
    }
    return true;
  }
  errno = EEXIST;
  return false;
}

namespace {

bool copyRegular(const std::string& from, const std::string& to, mode_t mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  // A link at the target is replaced, never written through.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    errno = error;
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!writeAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  const int error = errno;
  // A full disk may show only at close (a network volume's delayed write).
  if (::close(out) != 0 && ok) return false;
  ::close(in);
  if (!ok) errno = error;
  return ok;
}

}  // namespace

bool copyTree(const std::string& from, const std::string& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode)) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return false;
    target.resize(static_cast<size_t>(n));
    ::unlink(to.c_str());
    return ::symlink(target.c_str(), to.c_str()) == 0;
  }
  if (S_ISREG(info.st_mode)) return copyRegular(from, to, info.st_mode);
  if (!S_ISDIR(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (::mkdir(to.c_str(), info.st_mode & 07777) != 0 && errno != EEXIST) return false;
  DIR* folder = ::opendir(from.c_str());
  if (!folder) return false;
  bool ok = true;
  int error = 0;
  while (ok) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (!entry) {
      if (errno != 0) {
        ok = false;
        error = errno;
      }
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!copyTree(from + "/" + name, to + "/" + name)) {
      ok = false;
      error = errno;
    }
  }
  ::closedir(folder);
  if (!ok) errno = error;
  return ok;
}

}  // namespace lumora::platform::fileio
