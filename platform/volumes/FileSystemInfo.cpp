/*
 * Reports whether the volume of a path is removable and writable and what type it has. It joins
 * the recorded volume facts with what the kernel says through stat, statvfs and /sys, and fills
 * the result after the lookups have succeeded.
 */
#include "platform/volumes/FileSystemInfo.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "platform/volumes/Volumes.h"

namespace lumora::platform {
namespace {

// The removable flag of a block device: its own, or its disk's for a partition.
bool deviceIsRemovable(dev_t device) {
  // This entry is a symbolic link into the device tree, so "/.." leads from a partition such as
  // sda1 to its disk, sda. A partition has no removable file of its own, which makes the loop go
  // on to the disk's.
  const std::string base =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (const std::string& file : {base + "/removable", base + "/../removable"}) {
    std::ifstream in(file);
    int flag = 0;
    // The first file that yields a number decides, even when it is 0.
    if (in >> flag) return flag == 1;
  }
  return false;
}

}  // namespace

bool workspaceFileSystemInfo(const std::string& path, WorkspaceFileSystemInfo& info) {
  FileSystemStats stats;
  VolumeFacts facts;
  struct stat st {};
  struct statvfs vfs {};
  if (!fileSystemStats(path, stats) || !volumeFactsOfPath(path, facts) ||
      ::stat(path.c_str(), &st) != 0 || ::statvfs(path.c_str(), &vfs) != 0)
    return false;
  info.removable = facts.removable || deviceIsRemovable(st.st_dev);
  info.unmountable = info.removable;
  info.writable = (vfs.f_flag & ST_RDONLY) == 0;
  info.type = stats.typeName;
  return true;
}

bool volumeIsReadOnly(const std::string& path, bool& readOnly) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return false;
  readOnly = (vfs.f_flag & ST_RDONLY) != 0;
  return true;
}

}  // namespace lumora::platform
