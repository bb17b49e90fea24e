/*
 * Decides whether a module file is trusted by who could change the file or the folders leading to
 * it. The path is made absolute and walked name by name, with links resolved, to a real location.
 * From there the file and each folder above it are checked for type, owner and write permission,
 * up to the system root when the file lies within it and up to / otherwise. The first failure ends
 * the work and puts its reason in why, if given.
 */
#include "platform/root/ModuleTrust.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/root/SystemRoot.h"

namespace lumora::platform {
namespace {

// Links followed on one path at most, as the kernel allows.
constexpr int kMaxLinks = 40;

std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The parent of "/" is "/", so a ".." at the top stays there.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Both paths real and absolute.
bool within(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  // The slash test keeps /a/bc from counting as within /a/b.
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

std::string errnoText(const std::string& path) { return path + ": " + std::strerror(errno); }

// Only root and this user may change what a name here stands for.
bool ownedSafely(const std::string& path, bool folder, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(why, errnoText(path));
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return fail(why, path + (folder ? " is not a folder" : " is not a regular file"));
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return fail(why, path + " is owned by user " + std::to_string(st.st_uid));
  // A sticky folder such as one of mode 1777 passes, since others cannot rename or remove entries
  // there that they do not own; a file gets no such exception.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(folder && (st.st_mode & S_ISVTX) != 0))
    return fail(why, path + " is writable by other users");
  return true;
}

}  // namespace

bool moduleIsTrusted(const std::string& path, std::string* why) {
  if (path.empty()) return fail(why, "no path");
  std::string absolute = path;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return fail(why, errnoText(path));
    absolute = join(cwd, path);
  }
  std::string root = realPath(systemRoot());
  // With "/" as root, the link rule below applies to the whole tree.
  if (root.empty()) root = "/";

  // Walk the path a name at a time, as the loader's open would, so that each
  // link is judged in the folder it sits in.
  std::vector<std::string> names;
  // Empty pieces are dropped, so "/a//b/" gives a and b.
  for (size_t start = 0; start <= absolute.size();) {
    size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    if (end > start) names.push_back(absolute.substr(start, end - start));
    start = end + 1;
  }
  std::string current = "/";
  int links = 0;
  for (const std::string& name : names) {
    if (name == ".") continue;
    if (name == "..") {
      // Links in current are already resolved: if /a/x leads to /a/v/1, then /a/x/.. is /a/v.
      current = parentOf(current);
      continue;
    }
    std::string next = join(current, name);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return fail(why, errnoText(path));
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fail(why, next + ": too many links");
      // realpath follows a whole chain at once, so a chain adds one to links.
      const std::string target = realPath(next);
      if (target.empty()) return fail(why, errnoText(next));
      // Within the root, a link must lead strictly below its own folder: in /L/A, a link to
      // /L/A/V/1 passes and one to /L/B is refused.
      if (within(current, root) && (!within(target, current) || target == current))
        return fail(why, next + " is a link that leaves its folder (to " + target + ")");
      next = target;
    }
    current = next;
  }

  const std::string top = within(current, root) ? root : "/";
  if (!ownedSafely(current, false, why)) return false;
  // Each folder is checked before the end test, so top is checked as well.
  for (std::string folder = parentOf(current);; folder = parentOf(folder)) {
    if (!ownedSafely(folder, true, why)) return false;
    if (folder == top || folder == "/") break;
  }
  return true;
}

}  // namespace lumora::platform
