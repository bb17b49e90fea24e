/*
 * Deletes the bundle, the library beside it and their parent folder, all derived from the bundle's
 * own path. When the effective user is root, the parent folder must first pass
 * updateFolderMayBeDeleted. Its helpers answer a failed lookup with an empty path or "holds a
 * link", so doubt ends in a refusal.
 */
#include "launcher/app/LauncherCleanUp.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "launcher/utilities/QBTUtils.h"
#include "utility/FileUtils.h"

using KIVAUtils::FileUtils;

namespace launcher {
namespace {

std::string canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out = resolved;
  free(resolved);
  return out;
}

// An entry that cannot be read counts as a link. lstat does not follow links, so the recursion
// stays inside the tree.
bool holdsLink(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return true;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = KIVAUtils::FileUtils::JoinedPath(folder, {name});
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
      found = true;
      break;
    }
    if (S_ISDIR(st.st_mode) && holdsLink(path)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

void log(const char* format, const std::string& path) {
  std::lock_guard<std::mutex> lock(QBTUtils::loggerMutex);
  QBTUtils::logger.info(format, path.c_str());
}

}  // namespace

bool updateFolderMayBeDeleted(const std::string& folder) {
  const std::string target = canonical(folder);
  if (target.empty()) return false;
  struct stat st {};
  // Tested on the path as given, because the canonical one has its links already resolved.
  if (lstat(folder.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  bool inside = false;
  for (FileUtils::PathType type : {FileUtils::PATH_TYPE_TMP, FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON,
                                   FileUtils::PATH_TYPE_LUMORA_UTILITIES}) {
    std::string place;
    if (!FileUtils::GetDirectoryPath(type, place)) continue;
    const std::string base = canonical(place);
    if (base.empty()) continue;
    if (target == base) return false;
    // The added slash keeps siblings out: with base "/tmp", "/tmp/run" matches but "/tmp2" does
    // not.
    if (target.compare(0, base.size() + 1, base + "/") == 0) inside = true;
  }
  return inside && !holdsLink(target);
}

void runUpdateCleanUp() {
  std::string bundle;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, bundle) ||
      !FileUtils::RemoveSeparatorAtEnd(bundle))
    return;
  std::string folder = bundle;
  if (!FileUtils::GetParentDirectory(folder) || !FileUtils::RemoveSeparatorAtEnd(folder)) return;
  if (geteuid() == 0 && !updateFolderMayBeDeleted(folder)) {
    log("The update clean-up leaves %s: not a folder the launcher may delete", folder);
    return;
  }
  std::string library = folder + "/ZarvoPKR.dylib";
  // The folder goes last, after its contents. A failure is logged only if the path still exists,
  // so an absent library passes silently.
  for (const std::string& path : {bundle, library, folder})
    if (!FileUtils::DeleteDirectoryAtPath(path, true, false, nullptr, true, true) &&
        FileUtils::PathExists(path))
      log("The update clean-up could not delete %s", path);
}

}  // namespace launcher
