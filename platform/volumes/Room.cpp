#include "platform/volumes/Room.h"

#include <linux/quota.h>
#include <sys/quota.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/volumes/Volumes.h"

namespace lumora::platform {

bool availableBytes(const std::string& path, uint64_t& bytes) {
  struct statvfs v {};
  if (path.empty() || ::statvfs(path.c_str(), &v) != 0) {
    if (path.empty()) errno = ENOENT;
    return false;
  }
  bytes = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
  return true;
}

QuotaAnswer userBlockQuota(const std::string& path, BlockQuota& quota) {
  if (geteuid() == 0 || getuid() == 0) return QuotaAnswer::None;
  std::string device;
  if (!mountDeviceOf(path, device) || device.empty() || device[0] != '/')
    return QuotaAnswer::None;  // no block device: no quota to ask
  uint32_t format = 0;
  if (quotactl(QCMD(Q_GETFMT, USRQUOTA), device.c_str(), 0, reinterpret_cast<caddr_t>(&format)) != 0) {
    const int e = errno;
    // Not supported, not enabled, or a device quotactl cannot name: no quota.
    if (e == ENOSYS || e == EOPNOTSUPP || e == ESRCH || e == ENODEV || e == ENOTBLK ||
        e == ENOENT || e == EINVAL)
      return QuotaAnswer::None;
    return QuotaAnswer::FormatFailed;
  }
  struct dqblk q {};
  if (quotactl(QCMD(Q_GETQUOTA, USRQUOTA), device.c_str(), static_cast<int>(geteuid()),
               reinterpret_cast<caddr_t>(&q)) != 0)
    return QuotaAnswer::QuotaFailed;
  // Linux counts limits in 1 KiB blocks and usage in bytes.
  quota.softLimit = static_cast<uint64_t>(q.dqb_bsoftlimit) * 1024;
  quota.hardLimit = static_cast<uint64_t>(q.dqb_bhardlimit) * 1024;
  quota.used = static_cast<uint64_t>(q.dqb_curspace);
  return QuotaAnswer::Known;
}

}  // namespace lumora::platform
