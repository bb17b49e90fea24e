/*
 * Checks that threads asking for the logger at the same moment share one instance, and that
 * working out the log folder as root changes nothing behind a link the user planted. The first
 * test closes the logger after each of its 20 rounds, so the next round has to create it again.
 */
#include "download/engine/dleLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "testing/OtherUser.h"
#include "testing/Sandbox.h"

TEST(DleLoggerTest, ThreadsLoggingFirstShareOneLogger) {
  lumora::testing::Sandbox box;
  for (int round = 0; round < 20; ++round) {
    std::vector<dleLogger*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed; the slots are read after the
    // joins.
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&seen, i] {
        seen[i] = dleLogger::getCurrentLogger();
        DLELog(30, "thread %zu", i);
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<dleLogger*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_NE(seen[0], nullptr);
    dleLogger::closeLogger();
  }
}

TEST(DleLoggerTest, TheLogFolderIsHandedOverWithoutFollowingTheUsersLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the home to another user";
  lumora::testing::OtherUser nobody;
  ASSERT_TRUE(lumora::testing::nobodyUser(nobody));
  lumora::testing::Sandbox::Options options;
  options.consoleUser = "nobody";
  lumora::testing::Sandbox sandbox(options);
  const std::string home = sandbox.home();
  const std::string logs = sandbox.makeDir("/Users/nobody/Library/Logs");
  for (const std::string& dir : {home, home + "/Library", logs})
    ASSERT_EQ(chown(dir.c_str(), nobody.uid, nobody.gid), 0);
  // Root's folder, laid out as the program's log folder would be.
  const std::string victim = sandbox.makeDir("/private/victim/ZQZ/ZarvoDownload");
  ASSERT_EQ(chmod(victim.c_str(), 0700), 0);
  const auto before = lumora::testing::folderSnapshot(sandbox.path("/private/victim"));
  // The link takes the place of the Lumora folder, so a path through it to ZQZ/ZarvoDownload would
  // end in root's folder.
  ASSERT_TRUE(lumora::testing::asOtherUser(nobody, logs, [&](int fd) {
    return symlinkat(sandbox.path("/private/victim").c_str(), fd, "Lumora") == 0;
  }));
  (void)dleLogger::logFolder();
  EXPECT_EQ(lumora::testing::folderSnapshot(sandbox.path("/private/victim")), before);
}
