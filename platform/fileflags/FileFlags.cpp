/*
 * Stores a file's flags as decimal text in an extended attribute and reads the immutable bit from
 * the file system's own inode flags. No attribute and flags of zero mean the same, so setFlags
 * removes it for zero. Results are written only on success.
 */
#include "platform/fileflags/FileFlags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace lumora::platform::fileflags {

bool getFlags(const std::string& path, uint32_t& flags) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  char buffer[32];
  // One byte is held back because getxattr adds no terminator and strtoul needs one.
  ssize_t n = getxattr(path.c_str(), kFlagsAttribute, buffer, sizeof buffer - 1);
  if (n < 0) {
    if (errno != ENODATA && errno != ENOTSUP) return false;
    flags = 0;
    return true;
  }
  buffer[n] = '\0';
  flags = static_cast<uint32_t>(std::strtoul(buffer, nullptr, 10));
  return true;
}

bool setFlags(const std::string& path, uint32_t flags) {
  if (flags == 0) {
    if (removexattr(path.c_str(), kFlagsAttribute) == 0 || errno == ENODATA) return true;
    return false;
  }
  const std::string text = std::to_string(flags);
  return setxattr(path.c_str(), kFlagsAttribute, text.data(), text.size(), 0) == 0;
}

bool isImmutable(const std::string& path, bool& immutable) {
  // O_PATH cannot carry the ioctl; a non-blocking read open does not hang on FIFOs.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  int flags = 0;
  const bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Saved because close may overwrite errno before it is examined.
  const int error = errno;
  ::close(fd);
  if (!ok) {
    // These errors mean the file has no such flags to ask for, which counts as not immutable.
    if (error != ENOTTY && error != ENOTSUP && error != EINVAL) {
      errno = error;
      return false;
    }
    flags = 0;
  }
  immutable = (flags & FS_IMMUTABLE_FL) != 0;
  return true;
}

}  // namespace lumora::platform::fileflags
