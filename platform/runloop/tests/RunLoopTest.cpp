#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/runloop/RunLoop.h"

namespace lumora::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunLoopTest, PostedJobsRunInOrderOnThePumpingThread) {
  RunLoop loop;
  std::vector<int> seen;
  std::vector<std::thread::id> threads;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i)
      loop.post([&, i] {
        seen.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
  });
  producer.join();
  EXPECT_TRUE(seen.empty());  // nothing runs until someone pumps
  EXPECT_TRUE(loop.runUntil([&] { return seen.size() == 100; }, 20s));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_TRUE(loop.isCurrent());
}

TEST(RunLoopTest, TimersRunWhenDueAndCancelledOnesNever) {
  RunLoop loop;
  std::vector<int> seen;
  auto start = RunLoop::Clock::now();
  loop.postAfter(30ms, [&] { seen.push_back(2); });
  uint64_t cancelled = loop.postAfter(10ms, [&] { seen.push_back(99); });
  loop.postAfter(0ms, [&] { seen.push_back(1); });
  EXPECT_TRUE(loop.cancelTimer(cancelled));
  EXPECT_FALSE(loop.cancelTimer(cancelled));
  EXPECT_TRUE(loop.runUntil([&] { return seen.size() == 2; }, 20s));
  EXPECT_GE(RunLoop::Clock::now() - start, 30ms);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(RunLoopTest, RunReturnsAfterStopFromAnotherThread) {
  RunLoop loop;
  std::atomic<bool> ran{false};
  std::thread other([&] {
    loop.post([&] { ran = true; });
    loop.post([&] { loop.stop(); });
  });
  loop.run();
  other.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(loop.runOnce(0ms), 0u);
}

}  // namespace
}  // namespace lumora::platform
