#pragma once
// Room on the volume that holds a path: the bytes free to an unprivileged
// writer and the effective user's block quota there, as a writer asks before
// it claims space.

#include <cstdint>
#include <string>

namespace lumora::platform {

// The bytes an unprivileged writer may still use on the volume that holds
// the existing `path`. False with errno set when the volume cannot be read.
[[nodiscard]] bool availableBytes(const std::string& path, uint64_t& bytes);

// The effective user's block quota, in bytes.
struct BlockQuota {
  uint64_t softLimit = 0;  // 0: none
  uint64_t hardLimit = 0;  // 0: none
  uint64_t used = 0;
};

enum class QuotaAnswer {
  None,          // none applies: root, no block device, quotas unsupported or off
  Known,         // `quota` set
  FormatFailed,  // the volume's quota format could not be read; errno set
  QuotaFailed,   // the user's quota could not be read; errno set
};

// The effective user's block quota on the volume of the existing `path`.
QuotaAnswer userBlockQuota(const std::string& path, BlockQuota& quota);

}  // namespace lumora::platform
