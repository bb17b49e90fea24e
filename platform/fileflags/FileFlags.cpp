#include "platform/fileflags/FileFlags.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>

namespace lumora::platform::fileflags {

bool getFlags(const std::string& path, uint32_t& flags) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  char buffer[32];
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

}  // namespace lumora::platform::fileflags
