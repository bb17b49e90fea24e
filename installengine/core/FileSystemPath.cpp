/*
 * Implements a normalised path value and the file system queries built on it. The volume
 * constructor climbs with Parent until the system reports a mount point, and SetMode recurses by
 * way of IsDirectory and ChildrenForDirectory. Parent and the volume constructor report failure by
 * throwing; the queries that fill an output argument return false instead.
 */
#include "installengine/core/FileSystemPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/bundles/Bundles.h"
#include "platform/volumes/Volumes.h"

namespace {

// Each hit shrinks from four characters to one, and the search resumes just after the new carriage
// return: "a:x0Db" becomes "a\rb".
void replaceCarriageReturns(std::string& text) {
  static const std::string kEscape = ":x0D";
  for (size_t at = text.find(kEscape); at != std::string::npos; at = text.find(kEscape, at + 1))
    text.replace(at, kEscape.size(), "\r");
}

// The mount point of the volume holding `path`, walking up while the tail of
// the path does not exist (yet).
bool mountPointOf(const FileSystemPath& start, FileSystemPath& mountPoint) {
  // With only "/Volumes/X" present, "/Volumes/X/new/dir" is tried first, then "/Volumes/X/new",
  // and the third try succeeds.
  FileSystemPath path = start;
  while (true) {
    const std::string& text = path.AsNative();
    if (text.empty() || text[0] != '/') return false;
    lumora::platform::FileSystemStats stats;
    if (lumora::platform::fileSystemStats(text, stats)) {
      mountPoint = FileSystemPath(stats.mountedOn);
      return true;
    }
    // Only errors that a missing or unusable tail can cause allow a step up; others, such as a
    // refused permission, end the search. errno must still be that of the failed query, so no call
    // may come between.
    if (errno != ENOENT && errno != ENAMETOOLONG && errno != ENOTDIR) return false;
    FileSystemPath parent = path.Parent();
    // dirname gives "/" for "/", so an unchanged parent means the top has been tried and the loop
    // must end.
    if (parent.AsNative() == text) return false;
    path = parent;
  }
}

}  // namespace

// ---------------------------------------------------------------- FileSystemPath

FileSystemPath::FileSystemPath(const std::string& path) : path_(path) {
  while (path_.size() >= 2 && path_.back() == '/') path_.pop_back();
  replaceCarriageReturns(path_);
}

FileSystemPath FileSystemPath::Parent() const {
  // dirname may write into its argument, so it gets a private copy with its own terminator instead
  // of path_.
  std::vector<char> copy(path_.begin(), path_.end());
  copy.push_back('\0');
  const char* parent = dirname(copy.data());
  if (!parent) throw std::runtime_error("Unable to get path parent.");
  return FileSystemPath(std::string(parent));
}

FileSystemPath& FileSystemPath::AppendUTF8Segment(const std::string& segment) {
  std::string rest = segment;
  replaceCarriageReturns(rest);
  // Dropping leading slashes keeps the join to one: "/a" with "//b/c" gives "/a/b/c". A segment of
  // slashes alone is erased whole, because npos as a count means the rest of the string.
  rest.erase(0, rest.find_first_not_of('/'));
  if (path_.empty()) path_ = FileSystemUtils::GetWorkingDirectory().AsNative();
  if (path_.empty() || path_.back() != '/') path_ += '/';
  path_ += rest;
  return *this;
}

// ---------------------------------------------------------------- FileSystemVolume

FileSystemVolume::FileSystemVolume(const FileSystemPath& path) : mountPoint_(new FileSystemPath) {
  if (!mountPointOf(path, *mountPoint_)) {
    // The destructor does not run for an object whose constructor throws, so the allocation is
    // released here.
    delete mountPoint_;
    throw std::runtime_error(
        "Unable to locate volume for path. Please verify that path " + path.AsNative() +
        " is a valid path. Please ensure that if any intermediate directories exist, they are "
        "valid directories and not files/symlinks");
  }
}

// The object owns mountPoint_; the deleted copy operations keep two volumes from freeing the same
// pointer.
FileSystemVolume::~FileSystemVolume() { delete mountPoint_; }

bool FileSystemVolume::FreeSpaceInBytes(uint64_t& bytes) const {
  struct statfs st {};
  if (statfs(mountPoint_->AsNative().c_str(), &st) != 0) return false;
  // Both factors are widened before multiplying, so the product is formed in 64 bits: blocks of
  // 4096 bytes with 1000 available give 4096000.
  bytes = static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_bavail);
  return true;
}

// ---------------------------------------------------------------- FileSystemUtils

FileSystemPath FileSystemUtils::GetWorkingDirectory() {
  // Room for 1024 characters and the terminator; getcwd fails on a longer folder name, and the
  // result is then an empty path.
  char buffer[1025];
  if (!getcwd(buffer, sizeof buffer)) return FileSystemPath();
  return FileSystemPath(std::string(buffer));
}

bool FileSystemUtils::IsDirectory(const FileSystemPath& path, bool& isDirectory) {
  struct stat st {};
  if (lstat(path.AsNative().c_str(), &st) != 0) return false;
  isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool FileSystemUtils::ChildrenForDirectory(const FileSystemPath& folder,
                                           std::vector<FileSystemPath>& children) {
  DIR* dir = opendir(folder.AsNative().c_str());
  if (!dir) return false;
  children.clear();
  bool ok = true;
  while (true) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // errno must be zero before each call to tell them apart.
    errno = 0;
    // readdir is thread-safe for distinct streams; readdir_r is deprecated.
    const dirent* entry = readdir(dir);
    if (!entry) {
      ok = errno == 0;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // AppendUTF8Segment changes its object in place, so every entry starts from a fresh copy of
    // the folder.
    FileSystemPath child = folder;
    children.push_back(child.AppendUTF8Segment(name));
  }
  closedir(dir);
  return ok;
}

// ---------------------------------------------------------------- FileSystemUtilsMac

bool FileSystemUtilsMac::IsCaseSensitive(bool& caseSensitive, const std::string& path) {
  lumora::platform::VolumeFacts facts;
  if (!lumora::platform::volumeFactsOfPath(path, facts)) return false;
  caseSensitive = facts.caseSensitive;
  return true;
}

bool FileSystemUtilsMac::SetMode(const FileSystemPath& path, uint16_t mode, bool recursive) {
  // Never through a link, even one swapped in after a check: Linux refuses
  // a link itself with EOPNOTSUPP, and a link has no mode of its own here.
  bool ok = fchmodat(AT_FDCWD, path.AsNative().c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
  if (!ok && errno == EOPNOTSUPP) {
    struct stat st {};
    // The unsupported operation counts as done only when lstat confirms a link; for another kind
    // of item it stays a failure.
    ok = lstat(path.AsNative().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  bool isDirectory = false;
  // IsDirectory does not follow links, so the recursion neither leaves the tree through one nor
  // loops. The folder already has its new mode here, so an unprivileged caller needs read and
  // search bits in it to reach the children.
  if (recursive && FileSystemUtils::IsDirectory(path, isDirectory) && isDirectory) {
    std::vector<FileSystemPath> children;
    if (!FileSystemUtils::ChildrenForDirectory(path, children)) ok = false;
    // SetMode stands left of the && so that it still runs for the remaining children after one has
    // failed.
    for (const FileSystemPath& child : children) ok = SetMode(child, mode, true) && ok;
  }
  return ok;
}

// ---------------------------------------------------------------- MacUtils

bool MacUtils::IsFilePackageAtPath(const std::string& path) {
  return lumora::platform::bundles::isFilePackageAtPath(path);
}
