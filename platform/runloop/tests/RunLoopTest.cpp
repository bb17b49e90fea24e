/*
 * Exercises posting, timers, stopping and an outside driver, each test pumping a loop of its own
 * on the test's thread. Helper threads only post, so the plain vectors that jobs fill are written
 * by the pumping thread alone. The 20 s limits matter only on failure, since runUntil returns once
 * its condition holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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
  // After the join all 100 jobs are queued, so an empty list shows that posting alone runs none.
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
  // Added out of order on purpose: due times of 30 and 0 ms must still give {1, 2}.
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
    // Stopping from the second job means run() cannot return before the first has set the flag.
    loop.post([&] { loop.stop(); });
  });
  loop.run();
  other.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(loop.runOnce(0ms), 0u);
}

// An outside loop (as GLib's) waits in place of the pump and is woken by
// posts from other threads; its own events run on every pump.
TEST(RunLoopTest, ADriverWaitsForThePumpAndIsWokenByPosts) {
  RunLoop loop;
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
  std::atomic<int> waits{0}, readyOnly{0};
  loop.setDriver({[&](std::chrono::milliseconds wait) {
                    ++waits;
                    // A wait of 0 is the poll runOnce makes at the start of a pump; it must not
                    // block.
                    if (wait.count() == 0) {
                      ++readyOnly;
                      return;
                    }
                    std::unique_lock<std::mutex> lock(mutex);
                    // The flag keeps a wake that arrives before this wait begins, which a bare
                    // notify would lose.
                    wake.wait_for(lock, wait, [&] { return woken; });
                    woken = false;
                  },
                  [&] {
                    std::lock_guard<std::mutex> lock(mutex);
                    woken = true;
                    wake.notify_all();
                  }});
  std::atomic<bool> ran{false};
  std::thread other([&] { loop.post([&] { ran = true; }); });
  EXPECT_TRUE(loop.runUntil([&] { return ran.load(); }, 20s));
  other.join();
  EXPECT_GT(readyOnly.load(), 0);
  // A long wait ends at once when a job is posted.
  const auto start = RunLoop::Clock::now();
  // The post may land before or during the pump; one job runs either way. A flag left over from
  // the earlier wake only ends one wait early, and runOnce then waits again.
  std::thread late([&] { loop.post([] {}); });
  EXPECT_EQ(loop.runOnce(std::chrono::hours(1)), 1u);
  late.join();
  EXPECT_LT(RunLoop::Clock::now() - start, 1h);
}

}  // namespace
}  // namespace lumora::platform
