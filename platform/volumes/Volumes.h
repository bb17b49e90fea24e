#pragma once
// Volumes as macOS reports them. Linux's statfs has no mounted-on or
// mounted-from name and ext4 knows nothing of volume names, case-insensitive
// names or solid state, so those answers come from /proc/self/mountinfo and
// from the volume facts plist (files::kVolumeFactsPlist) under the system root.
//
// The facts plist is a dictionary keyed by mount point as a macOS location
// ("/", "/Volumes/Lumora Installer"); each value is a dictionary with any of
//   VolumeName (text), CaseSensitive (bool), SolidState (bool),
//   Removable (bool), MountedFrom (text), FileSystemType (text),
//   ImagePath (text), DeviceEntry (text).
// A key other than "/" is a volume of its own even when Linux has no mount
// there (the disk-image stand-in records the images it attaches this way).
// Missing facts default to a stock macOS startup volume: named
// "Macintosh HD" at "/", else after its mount point's last component; not
// case-sensitive; solid state; not removable.

#include <string>
#include <vector>

namespace lumora::platform {

struct FileSystemStats {
  std::string mountedOn;    // the mount point, as a path on this machine
  std::string mountedFrom;  // "/dev/disk4s1", "server:/export", "//host/share"
  std::string typeName;     // macOS names: "smbfs" for cifs, "nfs", "msdos" ...
};

// The statistics of the file system that holds the existing `path`. False
// with errno set (ENOENT, ENAMETOOLONG, EACCES ...) when it cannot be read.
[[nodiscard]] bool fileSystemStats(const std::string& path, FileSystemStats& stats);

// What Linux mounted the file system of the existing `path` from (a block
// device such as "/dev/vda1", or a name such as "tmpfs"), as the kernel
// reports it, unescaped; found by the path's device number, so binds and
// names with blanks are told right. False with errno set when unknown.
[[nodiscard]] bool mountDeviceOf(const std::string& path, std::string& device);

struct VolumeFacts {
  std::string name;
  bool caseSensitive = false;
  bool solidState = true;
  bool removable = false;
  std::string imagePath;    // the disk image attached there, if any
  std::string deviceEntry;  // its device entry, if any
};

// The facts of the volume mounted at `mountPoint` (a path on this machine).
VolumeFacts volumeFactsAt(const std::string& mountPoint);

// The facts of the volume that holds the existing `path`; false with errno
// set when the path cannot be read.
[[nodiscard]] bool volumeFactsOfPath(const std::string& path, VolumeFacts& facts);

struct MountedVolume {
  std::string mountPoint;  // a path on this machine
  VolumeFacts facts;
};

// Every mounted volume under the system root: the root itself, the Linux
// mounts below it, then the recorded volumes in key order.
std::vector<MountedVolume> mountedVolumes();

// Records (replaces) or forgets the volume at `mountPoint`; the plist is
// changed under a lock, so tools in several processes may call these at once.
[[nodiscard]] bool recordVolume(const std::string& mountPoint, const VolumeFacts& facts,
                  const std::string& typeName = "hfs");
[[nodiscard]] bool forgetVolume(const std::string& mountPoint);
// Replaces the facts of the startup volume ("/"), which recordVolume leaves
// alone; the volume itself stays and cannot be forgotten.
[[nodiscard]] bool recordStartupVolume(const VolumeFacts& facts);

}  // namespace lumora::platform
