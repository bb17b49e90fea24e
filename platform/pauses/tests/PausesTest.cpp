#include "platform/pauses/Pauses.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testing/Files.h"
#include "testing/TempDir.h"

namespace lp = lumora::platform::pauses;
using lumora::testing::TempDir;
using namespace std::chrono_literals;

// Each case runs in a process of its own: the log is chosen at the first pause.

TEST(Pauses, AppendOneLinePerPauseToTheNamedFile) {
  TempDir dir;
  const std::string log = dir.file("pauses");
  std::ofstream(log) << "earlier\n";
  setenv("LUMORA_PAUSE_LOG", log.c_str(), 1);
  lp::pause(lp::kPackageTick, 2ms);
  { lp::Recorded wait(lp::kBridgeHeader); }
  EXPECT_TRUE(lp::recording());

  std::istringstream lines(lumora::testing::readWholeFile(log));
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, "earlier");
  struct Expected {
    const char* name;
    long long atLeastNs;
  } expected[] = {{"package-tick", 2000000}, {"bridge-header", 0}};
  for (const Expected& e : expected) {
    std::string name;
    int pid = 0;
    long long start = 0, end = 0;
    ASSERT_TRUE(lines >> name >> pid >> start >> end) << e.name;
    EXPECT_EQ(name, e.name);
    EXPECT_EQ(pid, getpid());
    EXPECT_GE(end - start, e.atLeastNs) << e.name;
  }
  std::string rest;
  EXPECT_FALSE(lines >> rest);
}

TEST(Pauses, OnlyWaitWithoutTheSetting) {
  unsetenv("LUMORA_PAUSE_LOG");
  lp::pause(lp::kAfterLaunch, 1ms);
  EXPECT_FALSE(lp::recording());
}

TEST(Pauses, NeverCreateOrFollowTheNamedFile) {
  TempDir dir;
  std::ofstream(dir.file("target")) << "";
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  setenv("LUMORA_PAUSE_LOG", dir.file("link").c_str(), 1);
  lp::pause(lp::kBridgeOpen, 1ms);
  EXPECT_FALSE(lp::recording());
  EXPECT_EQ(lumora::testing::readWholeFile(dir.file("target")), "");
}

TEST(Pauses, NeverCreateAMissingFile) {
  TempDir dir;
  setenv("LUMORA_PAUSE_LOG", dir.file("missing").c_str(), 1);
  lp::pause(lp::kDownloadPoll, 1ms);
  EXPECT_FALSE(lp::recording());
  struct stat st {};
  EXPECT_NE(stat(dir.file("missing").c_str(), &st), 0);
}

TEST(Pauses, APollNamesOnlyTheWaitAfterWhichItFoundTheEnd) {
  TempDir dir;
  const std::string log = dir.file("pauses");
  std::ofstream(log) << "";
  setenv("LUMORA_PAUSE_LOG", log.c_str(), 1);
  lp::Poll poll(lp::kDownloadPoll);
  for (int look = 0; look < 3; ++look) poll.wait(1ms);
  poll.found();
  poll.found();  // nothing waited since

  std::istringstream lines(lumora::testing::readWholeFile(log));
  std::string name;
  int pid = 0;
  long long start = 0, end = 0;
  ASSERT_TRUE(lines >> name >> pid >> start >> end);
  EXPECT_EQ(name, "download-poll");
  EXPECT_GE(end - start, 1000000);
  EXPECT_FALSE(lines >> name);
}
