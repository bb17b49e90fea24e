/*
 * Wraps boost::filesystem so that failed file operations are logged and reported through return
 * values, and works out the data and log folders. Folder lookups use the root path when one is set
 * and otherwise the effective user's folders. LockedPath ties an flock to a path: its constructor
 * calls trylock, its destructor calls unlock, and a descriptor of -1 means that no lock is held.
 */
#include "analytics/meridot-internal/meridot-core/fs/Filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "platform/folders/Folders.h"
#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"

// The level is pasted into the name, so FS_LOG(warn, ...) logs at meridot_loglevel_warn. __func__
// expands where the macro is used and names that function.
#define FS_LOG(level, ...) \
  MERIDOT_LOG(meridot_loglevel_##level, "fs", __func__, __FILE__, __LINE__, __VA_ARGS__)

namespace meridot {

namespace bfs = boost::filesystem;

Path::Path() : path_(std::make_unique<bfs::path>()) {}
Path::Path(const std::string& text) : path_(std::make_unique<bfs::path>(text)) {}
Path::Path(const char* text) : path_(std::make_unique<bfs::path>(text)) {}
Path::Path(const bfs::path& path) : path_(std::make_unique<bfs::path>(path)) {}
Path::Path(const Path& other)
    : path_(std::make_unique<bfs::path>(other.path_ ? *other.path_ : bfs::path())) {}
Path::Path(Path&& other) noexcept : path_(std::move(other.path_)) {}
Path& Path::operator=(const Path& other) {
  if (this != &other) path_ = std::make_unique<bfs::path>(other.native());
  return *this;
}
Path& Path::operator=(Path&& other) noexcept {
  path_ = std::move(other.path_);
  return *this;
}
Path::~Path() = default;

// A moved-from Path holds no bfs::path at all. Reading goes through here, so such an object
// behaves as an empty path instead of dereferencing null.
const bfs::path& Path::native() const {
  static const bfs::path empty;
  return path_ ? *path_ : empty;
}

std::string Path::toString() const { return native().string(); }
std::string Path::getFilename() const { return native().filename().string(); }
Path Path::getParentPath() const { return Path(native().parent_path()); }

namespace {
// The path's status (links followed); a failed query logs `what` and gives status_error.
bfs::file_type statusOf(const bfs::path& path, const char* what) {
  boost::system::error_code error;
  const bfs::file_type type = bfs::status(path, error).type();
  // A missing path has the type file_not_found, not status_error, so asking about it logs nothing.
  if (type == bfs::status_error)
    MERIDOT_LOG(meridot_loglevel_error, "fs", what, __FILE__, __LINE__, "%s threw exception: %s",
                what, error.message().c_str());
  return type;
}
}  // namespace

bool Path::exists() const {
  // A failed query counts as not existing, so false does not prove that the path is free.
  const bfs::file_type type = statusOf(native(), "exists");
  return type != bfs::status_error && type != bfs::file_not_found;
}
bool Path::isDirectory() const { return statusOf(native(), "is_directory") == bfs::directory_file; }
bool Path::isRegularFile() const {
  return statusOf(native(), "is_regular_file") == bfs::regular_file;
}

uint64_t Path::getFileSize() const {
  try {
    return bfs::file_size(native());
  } catch (const bfs::filesystem_error& e) {
    FS_LOG(error, "file_size threw exception: %s", e.what());
    // The largest uint64_t, 18446744073709551615, marks a failure. Callers must test for it before
    // adding sizes up.
    return static_cast<uint64_t>(-1);
  }
}

int64_t Path::getModTime() const {
  try {
    return static_cast<int64_t>(bfs::last_write_time(native()));
  } catch (const bfs::filesystem_error& e) {
    FS_LOG(error, "last_write_time threw exception: %s", e.what());
    // A failure gives 0, which is also the time stamp of the epoch, so it reads as a very old
    // file.
    return 0;
  }
}

Path& Path::operator/=(const std::string& component) {
  // A moved-from Path gets a fresh empty path before anything is appended.
  if (!path_) path_ = std::make_unique<bfs::path>();
  *path_ /= component;
  return *this;
}
Path Path::operator/(const std::string& component) const {
  Path out(*this);
  out /= component;
  return out;
}
// Adds the text without a separator: "a" with ".log" becomes "a.log", where /= would give
// "a/.log".
Path& Path::concat(const std::string& text) {
  if (!path_) path_ = std::make_unique<bfs::path>();
  *path_ += text;
  return *this;
}
Path Path::operator+(const std::string& text) const {
  Path out(*this);
  out.concat(text);
  return out;
}

// Compares the text of the paths and never asks the disk, so a link and its target are unequal.
bool operator==(const Path& a, const Path& b) { return a.native().compare(b.native()) == 0; }

LockedPath::LockedPath(const Path& path) : Path(path) {
  // The result is not looked at, because the outcome stays in fd_ and busy_. A path that does not
  // exist is not opened.
  if (exists()) Filesystem::trylock(*this, true, fd_, busy_);
}

LockedPath::LockedPath(LockedPath&& other) noexcept
    : Path(std::move(other)), fd_(other.fd_), busy_(other.busy_) {
  // The source must give up the descriptor, or both destructors would close the same number.
  other.fd_ = -1;
  other.busy_ = false;
}

LockedPath& LockedPath::operator=(LockedPath&& other) noexcept {
  // A swap in three moves. The lock this object held passes to `other` and is released when that
  // is destroyed, not here. Assigning an object to itself leaves it as it was.
  Path tmp(std::move(static_cast<Path&>(*this)));
  static_cast<Path&>(*this) = std::move(static_cast<Path&>(other));
  static_cast<Path&>(other) = std::move(tmp);
  std::swap(fd_, other.fd_);
  std::swap(busy_, other.busy_);
  return *this;
}

LockedPath::~LockedPath() {
  if (fd_ != -1) Filesystem::unlock(*this, fd_);
}

namespace Filesystem {

// When not empty, it replaces both the application support and the logging directory. Reads take
// no lock, so it has to be set before other threads ask for folders.
Path _g_rootPath;

Path getRootPath() { return _g_rootPath; }

namespace {
namespace lpf = lumora::platform::folders;

// The effective user's folder under the system root, or empty.
std::string effectiveUserFolder(lpf::Directory directory) {
  lumora::platform::users::UserEntry user;
  if (!lumora::platform::users::lookupUser(geteuid(), user)) return {};
  // Replaces the home from the user entry with the one userHome gives, before the folder is built
  // on it.
  user.home = lumora::platform::userHome(user.name);
  std::string out;
  return lpf::userDirectory(directory, user, out) ? out : std::string();
}
}  // namespace

Path getApplicationSupportDirectory() {
  std::string root = _g_rootPath.toString();
  if (!root.empty()) return Path(root);
  std::string folder = effectiveUserFolder(lpf::Directory::ApplicationSupport);
  if (folder.empty()) {
    FS_LOG(error, "Got nil appSupportDirectory");
    return Path();
  }
  return Path(folder);
}

Path getLoggingDirectory() {
  std::string root = _g_rootPath.toString();
  if (!root.empty()) return Path(root);
  std::string folder = effectiveUserFolder(lpf::Directory::Library);
  if (folder.empty()) {
    FS_LOG(error, "Got nil userLibraryFolder");
    return Path();
  }
  // "Logs" is added only here: with a root path set, the root itself is the logging directory.
  return Path(folder) / "Logs";
}

Path getDataPath(bool create) {
  Path path = getApplicationSupportDirectory() / "com.zarvo.meridot";
  // A failed creation is only logged and the path is returned all the same, so it does not prove
  // that the folder exists.
  if (create) makeDirectories(path);
  return path;
}

Path getLogPath(bool create) {
  Path path = getLoggingDirectory() / "Zarvo" / "com.zarvo.meridot";
  if (create) makeDirectories(path);
  return path;
}

void sync(bool) {}

std::string stringToPath(const std::string& text) { return text; }
std::string pathToString(const bfs::path& path) { return path.string(); }
void appendToPath(bfs::path& path, const std::string& component) { path /= component; }

bool makeDirectories(const Path& path) {
  try {
    // True only when a directory was really made. A folder that is already there gives false as
    // well, but without an error in the log.
    return bfs::create_directories(path.native());
  } catch (const bfs::filesystem_error& e) {
    FS_LOG(error, "Creating directories at %s failed with error: %s", path.toString().c_str(),
           e.what());
    return false;
  }
}

bool resizeFile(const Path& path, uint64_t size) {
  // Nothing is created here: a missing path or a directory is refused before the resize.
  if (!path.isRegularFile()) {
    FS_LOG(warn, "source for resizeFile should exist and should be a file");
    return false;
  }
  try {
    bfs::resize_file(path.native(), size);
    return true;
  } catch (const bfs::filesystem_error& e) {
    FS_LOG(error, "Resizing %s to %llu failed with error: %s", path.toString().c_str(),
           static_cast<unsigned long long>(size), e.what());
    return false;
  }
}

bool remove(const Path& path) {
  try {
    // Removing a path that does not exist is no error to boost, so it returns true. A folder that
    // still has entries throws and gives false.
    bfs::remove(path.native());
    return true;
  } catch (const bfs::filesystem_error& e) {
    FS_LOG(error, "Deleting %s failed with error: %s", path.toString().c_str(), e.what());
    return false;
  }
}

bool removeAll(const Path& path) {
  try {
    bfs::remove_all(path.native());
    return true;
  } catch (const bfs::filesystem_error& e) {
    FS_LOG(error, "Deleting %s recursively failed with error: %s", path.toString().c_str(),
           e.what());
    return false;
  }
}

bool openFile(std::fstream& stream, const Path& path, std::ios_base::openmode mode) {
  // The mode is passed on as it is, so it must name in or out itself; the ofstream overload below
  // adds out.
  stream.open(path.toString(), mode);
  return stream.is_open() && stream.good();
}

bool openFile(std::ofstream& stream, const Path& path, std::ios_base::openmode mode) {
  stream.open(path.toString(), mode | std::ios_base::out);
  return stream.is_open() && stream.good();
}

bool listDirectory(const Path& folder, const std::function<bool(const std::string&)>& callback) {
  // A missing folder counts as an empty one: success, with no callback made.
  if (!folder.exists()) return true;
  DIR* dir = opendir(folder.toString().c_str());
  if (!dir) {
    FS_LOG(error, "cannot open folder: errno=%d path=%s", errno, folder.toString().c_str());
    return false;
  }
  bool ok = true;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared in each round because the callback may have left a value in it.
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) {
        FS_LOG(error, "cannot read folder: errno=%d path=%s", errno, folder.toString().c_str());
        ok = false;
      }
      break;
    }
    // Skips "." and ".." and with them every hidden entry.
    if (entry->d_name[0] == '.') continue;
    FS_LOG(debug, "found child: name=%s", entry->d_name);
    // A callback that returns false ends the listing early, which still counts as success.
    if (!callback(entry->d_name)) break;
  }
  closedir(dir);
  return ok;
}

bool trylock(const Path& path, bool exclusive, int& fd, bool& busy) {
  const std::string text = path.toString();
  // A directory can only be opened for reading, while a file is opened for reading and writing and
  // so must be writable. O_CLOEXEC keeps the descriptor, and the lock with it, from programs
  // started later.
  fd = path.isDirectory() ? ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : ::open(text.c_str(), O_RDWR | O_CLOEXEC);
  if (fd == -1) {
    FS_LOG(warn, "cannot lock: errno=%d path=%s", errno, text.c_str());
    return false;
  }
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // Saved at once, because the logging and the close that follow may change errno.
    const int error = errno;
    // Set only when flock itself fails, and true only when someone else holds the lock. On the
    // other failures the caller's value stays as it was.
    busy = error == EWOULDBLOCK;
    FS_LOG(warn, "cannot lock: errno=%d path=%s", error, text.c_str());
    ::close(fd);
    fd = -1;
    return false;
  }
  // Locked, but perhaps on a folder deleted (or replaced) between the open
  // and the lock, as a drain deletes the free folders it empties: a lock on
  // what the path no longer names holds nothing.
  struct stat held {}, named {};
  // Device and inode together identify a file. If the descriptor holds inode 5 but the path now
  // leads to a new folder with inode 9, the lock is given up by closing it.
  if (::fstat(fd, &held) != 0 || ::stat(text.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    FS_LOG(warn, "cannot lock: the path went while it was locked path=%s", text.c_str());
    ::close(fd);
    fd = -1;
    return false;
  }
  FS_LOG(info, "locked path=%s", text.c_str());
  return true;
}

bool unlock(const Path& path, int& fd) {
  // Closing the descriptor releases the flock. `fd` keeps its old number, so the caller must not
  // use it again.
  if (::close(fd) != 0) {
    FS_LOG(warn, "cannot unlock: errno=%d path=%s", errno, path.toString().c_str());
    return false;
  }
  FS_LOG(info, "unlocked path=%s", path.toString().c_str());
  return true;
}

}  // namespace Filesystem
}  // namespace meridot
