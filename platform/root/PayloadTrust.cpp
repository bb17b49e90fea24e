#include "platform/root/PayloadTrust.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// Bounds of a payload tree that is looked through.
constexpr int kMaxTreeDepth = 64;
constexpr size_t kMaxTreeEntries = 200000;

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

namespace {

// The real path of `path` when it lies strictly inside one of `folders`.
bool realPathInside(const std::string& path, const std::vector<std::string>& folders, std::string& real,
                    std::string* why) {
  if (path.empty()) return fail(why, "no path");
  real = realPath(path);
  if (real.empty()) return fail(why, errnoText(path));
  for (const std::string& folder : folders) {
    const std::string realFolder = folder.empty() ? std::string() : realPath(folder);
    if (!realFolder.empty() && strictlyInside(real, realFolder)) return true;
  }
  const std::string named = real == path ? "" : " (" + loggableText(real) + ")";
  return fail(why, loggableText(path) + named + " lies outside the verified payload");
}

// Down the real path a folder at a time, each judged by its own descriptor
// and opened without following a link: a name changed since realpath fails
// here instead of leading elsewhere. Ends holding the last folder, with the
// last name in `name`.
bool walkToParent(const std::string& real, uid_t requester, Descriptor& folder, std::string& name,
                  std::string* why) {
  folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail(why, errnoText("/"));
  std::string walked = "/";
  size_t start = 1;
  for (;;) {
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return fail(why, errnoText(walked));
    if (!safeOwnerAndMode(st, walked, true, requester, why)) return false;
    const size_t slash = real.find('/', start);
    if (slash == std::string::npos) break;
    walked = real.substr(0, slash);
    const int next = ::openat(folder.get(), real.substr(start, slash - start).c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(why, errnoText(walked));
    folder.reset(next);
    start = slash + 1;
  }
  name = real.substr(start);
  return true;
}

// Every entry below the open folder `fd` (at `path`) is root's or the
// requester's and writable by nobody else; links are judged as links, not
// followed. `budget` bounds the entries looked at.
bool treeIsSafe(int fd, const std::string& path, uid_t requester, int depth, size_t& budget,
                std::string* why) {
  if (depth > kMaxTreeDepth) return fail(why, loggableText(path) + " nests too deep");
  const int listed = ::dup(fd);
  if (listed < 0) return fail(why, errnoText(path));
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return fail(why, errnoText(path));
  }
  bool ok = true;
  while (ok) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) ok = fail(why, errnoText(path));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (budget == 0) {
      ok = fail(why, loggableText(path) + " holds too many entries");
      break;
    }
    --budget;
    const std::string below = path + "/" + name;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = fail(why, errnoText(below));
      break;
    }
    if (S_ISLNK(st.st_mode)) continue;
    // No sticky exception inside a payload: a name another user adds to it
    // would be taken along.
    if (st.st_uid != 0 && st.st_uid != requester) {
      ok = fail(why, loggableText(below) + " is owned by user " + std::to_string(st.st_uid));
      break;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      ok = fail(why, loggableText(below) + " is writable by other users");
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      Descriptor sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) {
        ok = fail(why, errnoText(below));
        break;
      }
      ok = treeIsSafe(sub.get(), below, requester, depth + 1, budget, why);
    }
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

bool openTrustedPayloadFile(const std::string& path, const std::vector<std::string>& payloadFolders,
                            uid_t requester, const PayloadSignatureCheck& signature,
                            TrustedPayloadFile& file, std::string* why) {
  std::string real, name;
  Descriptor folder;
  if (!realPathInside(path, payloadFolders, real, why) || !walkToParent(real, requester, folder, name, why))
    return false;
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

namespace {

// Opens the real folder `real` as the last step of a walk and judges it
// itself: root's or the requester's, writable by nobody else, sticky or not.
bool openSafeFolder(const std::string& real, uid_t requester, Descriptor& folder, std::string* why) {
  std::string name;
  Descriptor parent;
  if (real == "/") {
    folder.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else {
    if (!walkToParent(real, requester, parent, name, why)) return false;
    folder.reset(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (folder.get() < 0) return fail(why, errnoText(real));
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return fail(why, errnoText(real));
  if (st.st_uid != 0 && st.st_uid != requester)
    return fail(why, loggableText(real) + " is owned by user " + std::to_string(st.st_uid));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(why, loggableText(real) + " is writable by other users");
  return true;
}

// A payload folder that does not exist (yet): its name, made absolute and
// free of "." and "..", hangs below the nearest folder that exists, and only
// root and the requester may add names there.
bool missingFolderIsSafe(const std::string& path, const std::vector<std::string>& payloadFolders,
                         uid_t requester, std::string& real, std::string* why) {
  std::string absolute = path;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return fail(why, errnoText(path));
    absolute = std::string(cwd) + "/" + path;
  }
  std::filesystem::path existing = std::filesystem::path(absolute).lexically_normal();
  std::filesystem::path rest;
  std::string realExisting;
  for (int steps = 0; realExisting.empty(); ++steps) {
    if (errno != ENOENT || !existing.has_relative_path() || steps > kMaxTreeDepth)
      return fail(why, errnoText(path));
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
    realExisting = realPath(existing.string());
  }
  const std::string candidate = (std::filesystem::path(realExisting) / rest).lexically_normal().string();
  bool inside = false;
  for (const std::string& folder : payloadFolders) {
    const std::string realFolder = folder.empty() ? std::string() : realPath(folder);
    if (!realFolder.empty() && strictlyInside(candidate, realFolder)) inside = true;
  }
  if (!inside) return fail(why, loggableText(path) + " lies outside the verified payload");
  Descriptor folder;
  if (!openSafeFolder(realExisting, requester, folder, why)) return false;
  real = candidate;
  return true;
}

}  // namespace

bool payloadFolderIsTrusted(const std::string& path, const std::vector<std::string>& payloadFolders,
                            uid_t requester, std::string& real, std::string* why) {
  if (path.empty()) return fail(why, "no path");
  if (realPath(path).empty() && errno == ENOENT)
    return missingFolderIsSafe(path, payloadFolders, requester, real, why);
  Descriptor folder;
  if (!realPathInside(path, payloadFolders, real, why) || !openSafeFolder(real, requester, folder, why))
    return false;
  size_t budget = kMaxTreeEntries;
  return treeIsSafe(folder.get(), real, requester, 0, budget, why);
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
