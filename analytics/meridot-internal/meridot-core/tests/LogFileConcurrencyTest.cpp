// Writers on many threads while rotations queue purges: also run under
// ThreadSanitizer, so it keeps to a temporary folder of its own instead of a
// sandbox.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analytics/meridot-internal/meridot-core/log/DefaultLogger.h"
#include "analytics/tenra/tests/Polling.h"

namespace meridot {
namespace {

TEST(LogFileConcurrencyTest, LinesFromManyThreadsLandWholeAcrossRotationsAndPurges) {
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/logconc-XXXXXX";
  ASSERT_NE(mkdtemp(&root[0]), nullptr);
  Filesystem::_g_rootPath = Path(root);
  constexpr int kThreads = 4, kLines = 300;
  {
    DefaultLogger logger(meridot_loglevel_trace, nullptr);
    Logger::FileParams params = DefaultLogger::defaultParams();
    params.logFileRotationSize = 2000;  // a new file, and a purge, every few dozen lines
    logger.setLogFileParams(params);
    logger.start();
    // The new rotation size applies once its task ran: a second file shows it.
    logger.processFormattedStatement(meridot_loglevel_info, "test", std::string(3000, 'x'));
    ASSERT_TRUE(tenra::testing::eventually([&] {
      logger.processFormattedStatement(meridot_loglevel_info, "test", "probe");
      return std::distance(
                 boost::filesystem::directory_iterator(Filesystem::getLogPath(false).native()),
                 boost::filesystem::directory_iterator()) >= 2;
    }));
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&logger, t] {
        for (int i = 0; i < kLines; ++i)
          logger.processFormattedStatement(
              meridot_loglevel_info, "test",
              "thread " + std::to_string(t) + " line " + std::to_string(i));
      });
    for (auto& w : writers) w.join();
    logger.stop();
  }
  std::set<std::string> lines;
  size_t files = 0;
  for (const auto& entry :
       boost::filesystem::directory_iterator(Filesystem::getLogPath(false).native())) {
    ++files;
    std::ifstream in(entry.path().string());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("thread ", 0) == 0) lines.insert(line);
  }
  EXPECT_GT(files, 10u);
  EXPECT_EQ(lines.size(), size_t(kThreads * kLines));
  EXPECT_EQ(lines.count("thread 3 line 299"), 1u);
  Filesystem::_g_rootPath = Path();
  boost::filesystem::remove_all(root);
}

}  // namespace
}  // namespace meridot
