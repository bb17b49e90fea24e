/*
 * Mounts a tmpfs of a chosen size on a folder, so that a test can fill a file system or change its
 * size. privateMounts should succeed before the first SmallVolume is made, as it keeps the mounts
 * out of the rest of the machine.
 */
#include "testing/SmallVolume.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace lumora::testing {

bool privateMounts(std::string& why) {
  static int state = 0;  // 0 not tried, 1 done, -1 failed
  static std::string reason;
  // Tried once per process; later calls return the stored outcome and reason.
  if (state == 0) {
    // The new namespace alone is not enough: mounts copied as shared would still pass new mounts
    // on, so the whole tree is made private.
    if (geteuid() != 0) {
      reason = "needs root to mount file systems";
      state = -1;
    } else if (unshare(CLONE_NEWNS) != 0 ||
               mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason = std::string("no private mount namespace: ") + std::strerror(errno);
      state = -1;
    } else {
      state = 1;
    }
  }
  why = reason;
  return state == 1;
}

SmallVolume::SmallVolume(const std::string& folder, uint64_t bytes) : folder_(folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    error_ = "cannot mount a tmpfs at " + folder + ": " + std::strerror(errno);
  else
    mounted_ = true;
}

SmallVolume::~SmallVolume() {
  // Detaching works even while files on the volume are still open.
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallVolume::resize(uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  // A remount sets the flags anew, so nosuid and nodev are repeated.
  return mounted_ && mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                           options.c_str()) == 0;
}

uint64_t SmallVolume::freeBytes() const {
  struct statvfs stats {};
  if (statvfs(folder_.c_str(), &stats) != 0) return 0;
  // Blocks are counted in f_frsize units: 256 free blocks of 4096 bytes give 1048576. A result of
  // 0 can also mean that statvfs failed.
  return static_cast<uint64_t>(stats.f_bavail) * stats.f_frsize;
}

}  // namespace lumora::testing
