/*
 * Checks how log files are named, rotated and purged, using real files in a sandbox whose
 * modification times are set back to make them look old. The purge runs in the background once a
 * logger is started, so a test starts the logger, polls a counter that the purge callback raises,
 * and compares the reports and the remaining files after the stop. Tests that expect files to
 * survive add an expired sentinel file where they need proof that a purge took place.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "analytics/meridot-internal/meridot-core/log/DefaultLogger.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/tenra/tests/Polling.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"

namespace meridot {
namespace {

using lumora::testing::readWholeFile;
using lumora::testing::Sandbox;

using Purge = std::tuple<std::string, uint64_t, uint64_t>;

class LogFilesTest : public ::testing::Test {
 protected:
  // The root path is global to the process, so TearDown resets it; otherwise the next test would
  // inherit a folder of a sandbox that is gone.
  void SetUp() override { Filesystem::_g_rootPath = Path(sandbox.makeDir("/tmp/sdk")); }
  void TearDown() override { Filesystem::_g_rootPath = Path(); }
  Path logFolder() { return Filesystem::getLogPath(true); }
  // A file of `size` bytes last written `age` seconds ago.
  void fixture(const std::string& name, size_t size, int64_t age) {
    const std::string path = (logFolder() / name).toString();
    // The temporary stream is closed at the end of this statement. The time must be set after
    // that, because a later flush would make the file new again.
    std::ofstream(path) << std::string(size, 'l');
    const time_t when = std::time(nullptr) - age;
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    Filesystem::listDirectory(logFolder(), [&](const std::string& n) {
      names.push_back(n);
      return true;
    });
    // Sorted because a directory lists its names in no particular order, while the tests compare
    // whole vectors.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The folder size is in bytes and the retention in milliseconds, whereas `fixture` takes ages in
  // seconds; hence the factor 1000 in the callers.
  Logger::FileParams params(uint64_t folderSize, uint64_t retentionMs) {
    Logger::FileParams p = DefaultLogger::defaultParams();
    p.logFolderSize = folderSize;
    p.logFileRetentionPeriod = retentionMs;
    return p;
  }
  Sandbox sandbox;
  // Read only after the logger stopped.
  std::vector<Purge> purges;
  std::atomic<int> calls{0};
  DefaultLogger::PurgeCallback record = [this](const std::string& reason, uint64_t n,
                                               uint64_t bytes) {
    // The entry goes in before the counter rises, so a test that has seen the count reach n finds
    // n entries.
    purges.emplace_back(reason, n, bytes);
    ++calls;
  };
  // A stop right after start would end the purge before it began.
  void purgeOnce(DefaultLogger& logger, int expectedCalls) {
    logger.start();
    // `expectedCalls` is the number of reports, one for each reason that removed something, not
    // the number of files. A timeout is a non-fatal failure, so the logger is still stopped.
    EXPECT_TRUE(tenra::testing::eventually([&] { return calls.load() >= expectedCalls; }));
    logger.stop();
  }
};

TEST_F(LogFilesTest, NamesCarryTheUtcStampAndASuffixWithinOneSecond) {
  LogFile file(logFolder(), "meridot", 100, nullptr);
  // 1 May 2024 10:00:00 UTC
  const LogFile::TimePoint time{std::chrono::seconds(1714557600) + std::chrono::microseconds(5)};
  const Path first = file.getNextFileName(time);
  EXPECT_EQ(first, logFolder() / "meridot-2024-05-01_10-00-00.log");
  // Creating the file is what makes the name taken; the next call has to find it on disk and move
  // on to a suffix, which starts at 2.
  std::ofstream(first.toString()) << "x";
  const Path second = file.getNextFileName(time);
  EXPECT_EQ(second, logFolder() / "meridot-2024-05-01_10-00-00_000002.log");
  std::ofstream(second.toString()) << "x";
  EXPECT_EQ(file.getNextFileName(time).getFilename(), "meridot-2024-05-01_10-00-00_000003.log");
}

TEST_F(LogFilesTest, FileOfExactlyTheMaximumTakesOneMoreLine) {
  int rotations = 0;
  LogFile file(logFolder(), "meridot", 10, [&] { ++rotations; });
  file.log("123456789");  // 10 bytes: the maximum
  const Path first = file.currentPath();
  file.log("more");  // still the same file
  EXPECT_EQ(file.currentPath(), first);
  // Opening the very first file already counts as a rotation.
  EXPECT_EQ(rotations, 1);
  file.setPrefix("other");
  file.log("next");  // 15 bytes exceed the maximum: a new file, with the new prefix
  EXPECT_EQ(rotations, 2);
  EXPECT_EQ(readWholeFile(first.toString()), "123456789\nmore\n");
  EXPECT_EQ(file.currentPath().getFilename().rfind("other-", 0), 0u);
  EXPECT_EQ(readWholeFile(file.currentPath().toString()), "next\n");
}

TEST_F(LogFilesTest, PurgeExpiresThenTrimsTheOldestWithTheSameBytesBefore) {
  const int64_t day = 86400;
  fixture("a-expired.log", 100, 12 * day);
  fixture("b-expired.log", 100, 11 * day);
  fixture("other-program.txt", 100, 10 * day);  // whatever its prefix
  fixture("d-young.log", 100, 3 * 3600);
  fixture("e-younger.log", 100, 2 * 3600);
  fixture("f-youngest.log", 100, 3600);
  fixture(".hidden", 5000, 20 * day);  // never seen
  {
    DefaultLogger logger(meridot_loglevel_trace, record);
    logger.setLogFileParams(params(250, day * 1000));  // before start: removes nothing
    purgeOnce(logger, 2);
  }
  // Six visible files of 100 bytes make 600. Three are older than a day and expire, leaving 300,
  // which is above the limit of 250, so the oldest remaining one, d-young.log, goes as well. Both
  // reports give the 600 from before any removal.
  EXPECT_EQ(purges, (std::vector<Purge>{{"Expire", 3, 600}, {"Overflow", 1, 600}}));
  EXPECT_EQ(files(), (std::vector<std::string>{"e-younger.log", "f-youngest.log"}));
}

TEST_F(LogFilesTest, YoungFilesWithinTheLimitAreLeftAlone) {
  fixture("a.log", 100, 3600);
  fixture("b.log", 100, 60);
  fixture("c-sentinel.log", 100, 2 * 86400);  // tells that the purge ran
  DefaultLogger logger(meridot_loglevel_trace, record);
  logger.setLogFileParams(params(1000, 86400000));
  purgeOnce(logger, 1);
  // The 300 bytes include the sentinel. The 200 left after it are below the limit of 1000, so no
  // "Overflow" report follows.
  EXPECT_EQ(purges, (std::vector<Purge>{{"Expire", 1, 300}}));
  EXPECT_EQ(files(), (std::vector<std::string>{"a.log", "b.log"}));
}

TEST_F(LogFilesTest, NothingIsPurgedBeforeStart) {
  fixture("old.log", 100, 400 * 86400);
  {
    DefaultLogger logger(meridot_loglevel_trace, record);
    logger.processFormattedStatement(meridot_loglevel_info, "log", "a line");  // a rotation
    // Either limit alone, 1 byte or 1 second, would condemn old.log if a purge ran.
    logger.setLogFileParams(params(1, 1000));
    logger.stop();
  }
  EXPECT_TRUE(purges.empty());
  auto names = files();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind("meridot-", 0), 0u);
  EXPECT_EQ(readWholeFile((logFolder() / names[0]).toString()), "a line\n");
  EXPECT_EQ(names[1], "old.log");
}

// Holds the purge at its first failed removal until the logger is stopped.
class StopAtFailedRemoval : public testing::CapturingLogger {
 public:
  // Takes a reference to the pointer because the hook is installed before the DefaultLogger
  // exists; the test fills the pointer in before it calls start().
  explicit StopAtFailedRemoval(DefaultLogger*& logger)
      : testing::CapturingLogger(meridot_loglevel_debug), logger_(logger) {}
  void processFormattedStatement(meridot_loglevel level, const char* category,
                                 std::string&& line) override {
    // Once started, the thread stays joinable until the destructor, so later matching lines do not
    // stop the logger again.
    if (line.find("Deleting ") != std::string::npos && !stopper_.joinable()) {
      // The stop comes from a second thread, while the thread that logged the line is held here
      // until the logger counts as stopped. The purge therefore finds it stopped as soon as it
      // continues.
      stopper_ = std::thread([this] { logger_->stop(); });
      EXPECT_TRUE(tenra::testing::eventually([this] { return logger_->isStopped(); }));
    }
    testing::CapturingLogger::processFormattedStatement(level, category, std::move(line));
  }
  ~StopAtFailedRemoval() override {
    // Destroying a std::thread that is still joinable would terminate the process.
    if (stopper_.joinable()) stopper_.join();
  }

 private:
  DefaultLogger*& logger_;
  std::thread stopper_;
};

TEST_F(LogFilesTest, PurgeThatSeesTheLoggerStoppedEndsAndReportsWhatItDeleted) {
  const int64_t day = 86400;
  fixture("a.log", 100, 12 * day);
  ASSERT_TRUE(Filesystem::makeDirectories(logFolder() / "b-dir" / "inside"));  // cannot be removed
  const time_t when = std::time(nullptr) - 11 * day;
  struct utimbuf times = {when, when};
  // Set only after "inside" was made, since adding an entry to a directory renews its modification
  // time.
  ASSERT_EQ(utime((logFolder() / "b-dir").toString().c_str(), &times), 0);
  fixture("c.log", 100, 10 * day);
  DefaultLogger* target = nullptr;
  {
    auto hook = std::make_unique<StopAtFailedRemoval>(target);
    setLogger(std::move(hook));
    DefaultLogger logger(meridot_loglevel_trace, record);
    target = &logger;
    // A limit of 1 MiB is far above the 200 bytes present, so retention alone decides what goes.
    logger.setLogFileParams(params(1 << 20, day * 1000));
    logger.start();
    EXPECT_TRUE(tenra::testing::eventually([&] { return calls.load() >= 1; }));
    // Has to happen inside this scope: the stopping thread calls into `logger`, which must outlive
    // it.
    setLogger(nullptr);  // joins the thread that stopped the logger
  }
  // The folder counts as no bytes: only the two files make the total.
  EXPECT_EQ(purges, (std::vector<Purge>{{"Expire", 2, 200}}));
  EXPECT_EQ(files(), (std::vector<std::string>{"b-dir", "c.log"}));
}

TEST_F(LogFilesTest, FileExactlyAsOldAsTheRetentionStays) {
  const int64_t retention = 1000;
  // Decisive only when the purge runs within the second the file was aged in.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Without the reset, the count from the previous attempt would satisfy the wait at once and
    // the logger could be stopped before its purge ran.
    calls = 0;
    const time_t start = std::time(nullptr);
    fixture("sentinel.log", 10, 2 * retention);
    const std::string path = (logFolder() / "boundary.log").toString();
    std::ofstream(path) << "b";
    // Exactly 1000 seconds old while the clock still shows `start`, and 1001 one second later,
    // when removing it would be right.
    struct utimbuf times = {start - retention, start - retention};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    DefaultLogger logger(meridot_loglevel_trace, record);
    logger.setLogFileParams(params(1 << 20, retention * 1000));
    purgeOnce(logger, 1);
    // The second changed at some point during this attempt, so its outcome proves nothing either
    // way; the next one writes both files anew.
    if (std::time(nullptr) != start) continue;
    EXPECT_EQ(files(), std::vector<std::string>{"boundary.log"});
    return;
  }
  GTEST_SKIP() << "every attempt crossed a second";
}

}  // namespace
}  // namespace meridot
