#pragma once
// The install engine's small path library: a path value, the volume that holds
// a path, directory listings, case sensitivity, file modes and the bundle test.

#include <cstdint>
#include <string>
#include <vector>

// One UTF-8 path. It never ends in "/" unless it is "/", and the four
// characters ":x0D" (how driver files write a carriage return) stand for one
// carriage return.
class FileSystemPath {
 public:
  FileSystemPath() = default;
  FileSystemPath(const std::string& path);  // NOLINT: paths convert from text
  FileSystemPath(const FileSystemPath&) = default;
  FileSystemPath& operator=(const FileSystemPath&) = default;
  ~FileSystemPath() = default;

  const std::string& AsNative() const { return path_; }
  // The folder as dirname(3) gives it ("/" for "/", "." for a single name).
  // Throws std::runtime_error("Unable to get path parent.") when dirname fails.
  FileSystemPath Parent() const;
  // Appends `segment` after exactly one "/"; an empty path first becomes the
  // working directory.
  FileSystemPath& AppendUTF8Segment(const std::string& segment);

 private:
  std::string path_;
};

// The volume that holds a path, found by its mount point.
class FileSystemVolume {
 public:
  // Walks up past parts that do not exist yet. Throws std::runtime_error when
  // the path is not absolute or no volume holds it.
  explicit FileSystemVolume(const FileSystemPath& path);
  ~FileSystemVolume();
  FileSystemVolume(const FileSystemVolume&) = delete;
  FileSystemVolume& operator=(const FileSystemVolume&) = delete;

  const FileSystemPath& MountPoint() const { return *mountPoint_; }
  // Bytes available to a non-privileged user; false when statfs fails.
  bool FreeSpaceInBytes(uint64_t& bytes) const;

 private:
  FileSystemPath* mountPoint_;
};

class FileSystemUtils {
 public:
  // Empty when getcwd fails.
  static FileSystemPath GetWorkingDirectory();
  // lstat: a link to a folder is not a directory. False when lstat fails.
  static bool IsDirectory(const FileSystemPath& path, bool& isDirectory);
  // The entries of `folder` in the order the system lists them. False with
  // `children` untouched when the folder cannot be opened; false with the
  // entries read so far when the listing breaks off.
  static bool ChildrenForDirectory(const FileSystemPath& folder,
                                   std::vector<FileSystemPath>& children);
};

class FileSystemUtilsMac {
 public:
  // From the volume facts of the volume that holds `path`; false (output
  // untouched) when the volume cannot be examined.
  static bool IsCaseSensitive(bool& caseSensitive, const std::string& path);
  // Sets the permission bits of `path` itself, never of a link's target: a
  // link is left as it is (links keep no permission bits here) and counts as
  // done. With `recursive` every item below a real folder gets the mode too;
  // every child is tried, and the result is false when any of them failed.
  static bool SetMode(const FileSystemPath& path, uint16_t mode, bool recursive);
};

class MacUtils {
 public:
  static bool IsFilePackageAtPath(const std::string& path);
};
