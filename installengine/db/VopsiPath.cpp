#include "installengine/db/VopsiPath.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "installengine/db/VopsiDataStore.h"
#include "platform/folders/FolderWalk.h"
#include "platform/folders/Folders.h"

namespace {

// The macOS admin group, used as a number: Linux needs no name for it.
constexpr gid_t kAdminGroup = 80;

bool lstatAs(const std::string& path, mode_t type) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// Failures leave the entry as it was: access is a courtesy, not a condition
// of the open. A shared folder is writable by everyone, so the entry is
// reached by descriptor and changed only when it is the folder or the
// database itself: never what a link planted in its place names, never a
// file with another hard link.
void protect(const std::string& path, bool shared) {
  std::string name;
  const lumora::platform::folders::Folder parent = lumora::platform::folders::openParent(path, name);
  if (!parent) return;
  const int fd = openat(parent.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  const lumora::platform::folders::Folder closer(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  const bool folder = S_ISDIR(st.st_mode);
  if (!folder && !(S_ISREG(st.st_mode) && st.st_nlink == 1)) return;
  if (geteuid() == 0 && (st.st_uid != 0 || st.st_gid != kAdminGroup)) {
    if (fchown(fd, 0, kAdminGroup) != 0) {
    }
  }
  const mode_t mode = folder ? (shared ? 01777 : 0755) : (shared ? 0666 : 0644);
  if (fchmod(fd, mode) != 0) {
  }
}

}  // namespace

bool vopsiDbPath(std::string& out) {
  std::string folder;
  if (!lumora::platform::folders::localDirectory(
          lumora::platform::folders::Directory::ApplicationSupport, folder))
    return false;
  return vopsiPathAppend(folder, "Zarvo", out);
}

bool vopsiPathAppend(const std::string& base, const std::string& tail, std::string& out) {
  if (base.size() + tail.size() > kVopsiMaxPath) return false;
  if (tail.empty()) {
    out = base;
    return true;
  }
  std::string joined = base;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += tail.substr(std::min(tail.find_first_not_of('/'), tail.size()));
  out = joined;
  return true;
}

bool vopsiPathParent(const std::string& path, std::string& out) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  out = dirname(copy.data());
  return true;
}

bool vopsiPathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool vopsiFileExists(const std::string& path) { return lstatAs(path, S_IFREG); }

bool vopsiDirectoryExists(const std::string& path) { return lstatAs(path, S_IFDIR); }

int vopsiCreatePath(const std::string& folder) {
  if (vopsiPathExists(folder)) return vopsiDirectoryExists(folder) ? kVopsiOK : kVopsiIOError;
  std::string parent;
  if (!vopsiPathParent(folder, parent) || parent == folder) return kVopsiIOError;
  const int status = vopsiCreatePath(parent);
  if (status != kVopsiOK) return status;
  return vopsiCreateDirectory(folder);
}

int vopsiCreateDirectory(const std::string& folder) {
  if (geteuid() != 0) return kVopsiAccessDenied;
  const mode_t previous = umask(002);
  const int result = mkdir(folder.c_str(), 0777);
  const int error = errno;
  umask(previous);
  if (result == 0) return kVopsiOK;
  switch (error) {
    case EACCES: return kVopsiAccessDenied;
    case ENAMETOOLONG: return kVopsiBadArgument;
    case EEXIST: return vopsiDirectoryExists(folder) ? kVopsiOK : kVopsiIOError;
    default: return kVopsiIOError;
  }
}

int vopsiSetDbAccess(const std::string& folder, const std::string& fileName, bool shared) {
  protect(folder, shared);
  std::string file;
  if (vopsiPathAppend(folder, fileName, file)) protect(file, shared);
  return kVopsiOK;
}

void vopsiFlushFileBuffers(const std::string&) {}
