#include "platform/folders/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/folders/FolderWalk.h"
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

}  // namespace

bool makeFolders(const std::string& path, mode_t mode, std::vector<std::string>* created) {
  // By descriptor: a folder of the path that a user owns may be swapped for
  // a link at any moment, and a root process must not make or change
  // anything where it points.
  return makeFolder(path, mode, nullptr, created).valid();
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
  for (const std::string& path : created) {
    users::UserEntry owner;
    if (!users::homeOwnerOf(path, owner) || owner.uid == 0) continue;
    // The folders of the path are the user's and may have become links since
    // they were made: walk to the entry again without following them.
    std::string name;
    const Folder parent = openParent(path, name);
    if (parent) (void)handEntryTo(parent.fd(), name, Owner{owner.uid, owner.gid});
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
