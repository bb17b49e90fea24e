#include "platform/volumes/Room.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"

namespace lp = lumora::platform;
using lumora::testing::Sandbox;

TEST(Room, FreeBytesOfTheVolumeOrTheReason) {
  Sandbox box;
  uint64_t bytes = 0;
  ASSERT_TRUE(lp::availableBytes(box.path("/tmp"), bytes));
  struct statvfs v {};
  ASSERT_EQ(statvfs(box.path("/tmp").c_str(), &v), 0);
  // Others write to the same volume meanwhile: the same order of size only.
  const uint64_t expected = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
  EXPECT_GT(bytes, 0u);
  EXPECT_LE(bytes, static_cast<uint64_t>(v.f_blocks) * v.f_frsize);
  EXPECT_GT(bytes, expected / 2);

  struct {
    std::string path;
    int error;
  } failures[] = {{box.path("/tmp/none"), ENOENT}, {"", ENOENT}};
  for (const auto& f : failures) {
    errno = 0;
    EXPECT_FALSE(lp::availableBytes(f.path, bytes)) << f.path;
    EXPECT_EQ(errno, f.error) << f.path;
  }
}

// Root has no quota; a user on a volume without quotas has none either,
// which is no failed query.
TEST(Room, NoQuotaIsNoFailure) {
  Sandbox box;
  lp::BlockQuota quota;
  if (geteuid() == 0 || getuid() == 0) {
    EXPECT_EQ(lp::userBlockQuota(box.path("/tmp"), quota), lp::QuotaAnswer::None);
    // The user must reach the folder, or the query stops before it asks.
    ASSERT_EQ(chmod(box.root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(box.path("/tmp").c_str(), 0755), 0);
    lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
      if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
      if (access(box.path("/tmp").c_str(), X_OK) != 0) return 12;
      lp::BlockQuota asked;
      const lp::QuotaAnswer answer = lp::userBlockQuota(box.path("/tmp"), asked);
      return answer == lp::QuotaAnswer::None || answer == lp::QuotaAnswer::Known ? 0 : 11;
    });
    EXPECT_EQ(child.join(), 0);
  } else {
    const lp::QuotaAnswer answer = lp::userBlockQuota(box.path("/tmp"), quota);
    EXPECT_TRUE(answer == lp::QuotaAnswer::None || answer == lp::QuotaAnswer::Known);
  }
  EXPECT_EQ(lp::userBlockQuota(box.path("/tmp/none"), quota), lp::QuotaAnswer::None);
}
