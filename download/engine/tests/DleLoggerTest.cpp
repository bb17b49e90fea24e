#include "download/engine/dleLogger.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "testing/Sandbox.h"

TEST(DleLoggerTest, ThreadsLoggingFirstShareOneLogger) {
  lumora::testing::Sandbox box;
  for (int round = 0; round < 20; ++round) {
    std::vector<dleLogger*> seen(8, nullptr);
    std::vector<std::thread> threads;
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
