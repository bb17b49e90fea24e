#include "platform/root/PayloadTrust.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace lumora::platform {
namespace {

bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Both paths real and absolute; `path` strictly below `folder`.
bool strictlyInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1;
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

std::string errnoText(const std::string& path) { return loggableText(path) + ": " + std::strerror(errno); }

// Only root and the requester may change what a name in it stands for.
bool safeOwnerAndMode(const struct stat& st, const std::string& path, bool folder, uid_t requester,
                      std::string* why) {
  if (st.st_uid != 0 && st.st_uid != requester)
    return fail(why, loggableText(path) + " is owned by user " + std::to_string(st.st_uid));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(folder && (st.st_mode & S_ISVTX) != 0))
    return fail(why, loggableText(path) + " is writable by other users");
  return true;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

TrustedPayloadFile::~TrustedPayloadFile() {
  if (fd_ >= 0) ::close(fd_);
}

TrustedPayloadFile::TrustedPayloadFile(TrustedPayloadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

TrustedPayloadFile& TrustedPayloadFile::operator=(TrustedPayloadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::string TrustedPayloadFile::descriptorPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

bool openTrustedPayloadFile(const std::string& path, const std::vector<std::string>& payloadFolders,
                            uid_t requester, const PayloadSignatureCheck& signature,
                            TrustedPayloadFile& file, std::string* why) {
  if (path.empty()) return fail(why, "no path");
  const std::string real = realPath(path);
  if (real.empty()) return fail(why, errnoText(path));
  bool inside = false;
  for (const std::string& folder : payloadFolders) {
    const std::string realFolder = folder.empty() ? std::string() : realPath(folder);
    if (!realFolder.empty() && strictlyInside(real, realFolder)) inside = true;
  }
  if (!inside) {
    const std::string named = real == path ? "" : " (" + loggableText(real) + ")";
    return fail(why, loggableText(path) + named + " lies outside the verified payload");
  }

  // Down the real path a folder at a time, each judged by its own descriptor
  // and opened without following a link: a name changed since realpath
  // fails here instead of leading elsewhere.
  Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail(why, errnoText("/"));
  std::string walked = "/";
  size_t start = 1;
  for (;;) {
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return fail(why, errnoText(walked));
    if (!safeOwnerAndMode(st, walked, true, requester, why)) return false;
    const size_t slash = real.find('/', start);
    if (slash == std::string::npos) break;
    const std::string name = real.substr(start, slash - start);
    walked = real.substr(0, slash);
    const int next = ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(why, errnoText(walked));
    folder.reset(next);
    start = slash + 1;
  }
  const std::string name = real.substr(start);
  Descriptor opened(
      ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (opened.get() < 0) return fail(why, errnoText(real));
  struct stat st {};
  if (::fstat(opened.get(), &st) != 0) return fail(why, errnoText(real));
  if (!S_ISREG(st.st_mode)) return fail(why, loggableText(real) + " is not a regular file");
  if (!safeOwnerAndMode(st, real, false, requester, why)) return false;

  TrustedPayloadFile taken;
  taken.fd_ = opened.release();
  taken.path_ = real;
  if (signature && !signature(taken)) return fail(why, loggableText(real) + " fails its signature check");
  file = std::move(taken);
  return true;
}

std::string loggableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace lumora::platform
