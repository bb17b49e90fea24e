#pragma once
// The SDK's only road to the disk: a path value, a path holding an advisory
// lock, and the file-system functions. Every failure becomes one log line
// (category "fs") and a neutral result; nothing throws.

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace meridot {

class Path {
 public:
  Path();
  Path(const std::string& text);              // NOLINT: paths convert from text
  Path(const char* text);                     // NOLINT
  Path(const boost::filesystem::path& path);  // NOLINT
  Path(const Path& other);
  Path(Path&& other) noexcept;
  Path& operator=(const Path& other);
  Path& operator=(Path&& other) noexcept;
  virtual ~Path();

  std::string toString() const;
  std::string getFilename() const;
  Path getParentPath() const;
  bool exists() const;
  bool isDirectory() const;
  bool isRegularFile() const;
  // All ones when the size cannot be read (a folder, a missing path).
  uint64_t getFileSize() const;
  // Seconds since 1970; 0 when unreadable.
  int64_t getModTime() const;

  Path& operator/=(const std::string& component);
  Path operator/(const std::string& component) const;
  Path& concat(const std::string& text);
  Path& operator+=(const std::string& text) { return concat(text); }
  Path operator+(const std::string& text) const;

  const boost::filesystem::path& native() const;

 private:
  // Null only in a moved-from Path.
  std::unique_ptr<boost::filesystem::path> path_;
};

bool operator==(const Path& a, const Path& b);
inline bool operator!=(const Path& a, const Path& b) { return !(a == b); }

// Holds an exclusive, non-waiting flock on an existing file or folder from
// construction to destruction; a second holder, in this process or another,
// finds it busy.
class LockedPath : public Path {
 public:
  LockedPath() = default;
  explicit LockedPath(const Path& path);
  LockedPath(LockedPath&& other) noexcept;
  LockedPath& operator=(LockedPath&& other) noexcept;
  LockedPath(const LockedPath&) = delete;
  LockedPath& operator=(const LockedPath&) = delete;
  ~LockedPath() override;

  bool isLocked() const { return fd_ != -1; }
  bool isBusy() const { return busy_; }
  void setBusy(bool busy) { busy_ = busy; }

 private:
  int32_t fd_ = -1;
  bool busy_ = false;
};

namespace Filesystem {

// Both base folders are this folder when it is not empty (tests set it).
extern Path _g_rootPath;

Path getRootPath();
Path getApplicationSupportDirectory();
Path getLoggingDirectory();
// application support / "com.zarvo.meridot"
Path getDataPath(bool create);
// logging / "Zarvo" / "com.zarvo.meridot"
Path getLogPath(bool create);
// Nothing to flush on this platform.
void sync(bool);

std::string stringToPath(const std::string& text);
std::string pathToString(const boost::filesystem::path& path);
void appendToPath(boost::filesystem::path& path, const std::string& component);

// True when a folder was made, false when it existed or failed.
bool makeDirectories(const Path& path);
bool resizeFile(const Path& path, uint64_t size);
// Both are true when nothing was there.
bool remove(const Path& path);
bool removeAll(const Path& path);

bool openFile(std::fstream& stream, const Path& path, std::ios_base::openmode mode);
bool openFile(std::ofstream& stream, const Path& path, std::ios_base::openmode mode);

// Names of the folder's entries not beginning with "."; a false from the
// callback ends the listing. A missing folder lists nothing and is true.
bool listDirectory(const Path& folder, const std::function<bool(const std::string&)>& callback);

// `busy` is set only when another holder has the lock.
bool trylock(const Path& path, bool exclusive, int& fd, bool& busy);
bool unlock(const Path& path, int& fd);

}  // namespace Filesystem

}  // namespace meridot
