#include "platform/folders/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/root/SystemRoot.h"

namespace lumora::platform::folders {
namespace {

const char* relativeName(Directory directory) {
  switch (directory) {
    case Directory::Applications: return "Applications";
    case Directory::ApplicationSupport: return "Library/Application Support";
    case Directory::Library: return "Library";
    case Directory::Users: return "Users";
    case Directory::Documents: return "Documents";
    case Directory::Desktop: return "Desktop";
    case Directory::Downloads: return "Downloads";
  }
  return nullptr;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool makeFolders(const std::string& path, mode_t mode, std::vector<std::string>* created) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Walk down from the top so every missing component gets the same mode.
  std::vector<std::string> prefixes;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (path[i - 1] != '/') prefixes.push_back(path.substr(0, i));
    }
  }
  for (const std::string& dir : prefixes) {
    if (isFolder(dir)) continue;
    if (mkdir(dir.c_str(), mode) != 0) {
      if (errno == EEXIST && isFolder(dir)) continue;
      if (errno == EEXIST) errno = ENOTDIR;
      return false;
    }
    chmod(dir.c_str(), mode);
    if (created) created->push_back(dir);
  }
  return true;
}

mode_t processUmask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "Umask:") == 0)
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

void handToHomeOwner(const std::vector<std::string>& created) {
  if (geteuid() != 0) return;
  for (const std::string& dir : created) {
    users::UserEntry owner;
    if (users::homeOwnerOf(dir, owner) && owner.uid != 0)
      lchown(dir.c_str(), owner.uid, owner.gid);
  }
}

bool localDirectory(Directory directory, std::string& out) {
  if (directory != Directory::Applications && directory != Directory::ApplicationSupport &&
      directory != Directory::Library && directory != Directory::Users)
    return false;
  const std::string path = sysPath(std::string("/") + relativeName(directory));
  if (!makeFolders(path, 0755, nullptr)) return false;
  out = path;
  return true;
}

bool userDirectory(Directory directory, const users::UserEntry& user, std::string& out) {
  if (directory == Directory::Users || directory == Directory::Applications || user.home.empty())
    return false;
  std::string path = user.home;
  if (path.back() != '/') path += '/';
  path += relativeName(directory);
  std::vector<std::string> created;
  const bool made = makeFolders(path, 0700, &created);
  handToHomeOwner(created);
  if (!made) return false;
  out = path;
  return true;
}

}  // namespace lumora::platform::folders
