// Root listens on a socket in a folder a user owns. The user swaps a folder
// of its path for a link to a folder of root's: no socket may appear there
// and nothing there may get another mode.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "platform/xpc/XPCConnection.h"
#include "testing/OtherUser.h"
#include "testing/Sandbox.h"

namespace fs = std::filesystem;
namespace xpc = lumora::platform::xpc;
using lumora::testing::OtherUser;
using lumora::testing::Sandbox;

namespace {

class ListenFolderAttack : public ::testing::Test {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    ASSERT_TRUE(lumora::testing::nobodyUser(user));
    sandbox.emplace();
    sandbox->makeDir("/Users/nobody/Run/sub");
    folder = sandbox->path("/Users/nobody/Run");
    for (const std::string& dir : {folder, folder + "/sub"})
      ASSERT_EQ(chown(dir.c_str(), user.uid, user.gid), 0);
    const std::string secret = sandbox->writeFile("/private/victim/secret", "root's own");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    victim = sandbox->path("/private/victim");
    before = lumora::testing::folderSnapshot(victim);
  }

  OtherUser user;
  std::optional<Sandbox> sandbox;
  std::string folder, victim;
  std::map<std::string, std::string> before;
};

TEST_F(ListenFolderAttack, TheSocketIsNotMadeThroughAFolderSwappedForALink) {
  ASSERT_TRUE(lumora::testing::asOtherUser(
      user, folder, [&](int fd) { return lumora::testing::swapForLink(fd, "sub", victim); }));
  const int listener = xpc::listenAt(folder + "/sub/service.sock");
  if (listener >= 0) close(listener);
  EXPECT_LT(listener, 0);
  EXPECT_EQ(lumora::testing::folderSnapshot(victim), before);
}

// Untouched, the user's folder gets a socket anyone may connect to, and
// nothing of the way it was made is left beside it.
TEST_F(ListenFolderAttack, TheSocketInAnUntouchedFolderTakesConnections) {
  const std::string path = folder + "/sub/service.sock";
  const int listener = xpc::listenAt(path);
  ASSERT_GE(listener, 0);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  const int client = xpc::connectTo(path);
  EXPECT_GE(client, 0);
  if (client >= 0) close(client);
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder + "/sub")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  // A second listener takes the place of the first one's socket.
  const int again = xpc::listenAt(path);
  EXPECT_GE(again, 0);
  close(listener);
  if (again >= 0) close(again);
}

}  // namespace
