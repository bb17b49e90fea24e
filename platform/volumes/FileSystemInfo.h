#pragma once
// What the workspace reports of the volume that holds a path.

#include <string>

namespace lumora::platform {

struct WorkspaceFileSystemInfo {
  // From the volume facts, else from the backing device's removable flag
  // under /sys. A volume that can be ejected is exactly a removable one here.
  bool removable = false;
  bool unmountable = false;
  // From statvfs: false for a read-only mount.
  bool writable = true;
  std::string type;  // macOS names ("smbfs", "hfs", ...)
};

// False with errno set when the path cannot be examined.
[[nodiscard]] bool workspaceFileSystemInfo(const std::string& path, WorkspaceFileSystemInfo& info);

// Whether the volume holding `path` is mounted read-only; false with errno
// set when the path cannot be examined.
[[nodiscard]] bool volumeIsReadOnly(const std::string& path, bool& readOnly);

}  // namespace lumora::platform
