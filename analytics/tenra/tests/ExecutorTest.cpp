#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analytics/tenra/tenra.h"
#include "analytics/tenra/tests/Polling.h"
#include "platform/runloop/RunLoop.h"

namespace tenra {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

TEST(DefaultExecutorTest, TasksThatWaitForEachOtherAllGetAThread) {
  // Each task waits until all of them have started: a pool that did not
  // grow past its processors would never let the last ones in.
  constexpr int kTasks = 24;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    default_executor([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return started == kTasks; });
      ++finished;
    });
  }
  EXPECT_TRUE(eventually([&] { return finished == kTasks; }));
  EXPECT_GE(detail::pool_thread_count(), static_cast<size_t>(kTasks));
  EXPECT_TRUE(eventually([] { return detail::group_pending_count() == 0; }));
}

TEST(DefaultExecutorTest, ATaskMayWaitForWorkItSubmitted) {
  // Work submitted from a task waits for the task's end before it wakes a
  // thread; a task that blocks on it instead must still see it run.
  std::atomic<bool> done{false};
  for (int i = 0; i < 16; ++i) {  // more blocked tasks than processors
    default_executor([&done, i] {
      future<int> inner = async(default_executor, [i] { return i; });
      while (!inner.get_try().has_value()) std::this_thread::sleep_for(1ms);
      if (i == 15) done = true;
    });
  }
  EXPECT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_TRUE(eventually([] { return detail::group_pending_count() == 0; }));
}

size_t processThreads() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
  return n;
}

// A module about to be unloaded joins the threads that run its code: the
// work already given still runs, no thread is left, and later work gets
// threads again.
TEST(DefaultExecutorTest, JoinThreadsRunsTheQueuedWorkLeavesNoThreadAndThePoolGoesOn) {
  // ThreadSanitizer's runtime starts a thread of its own with the first one.
  std::thread([] {}).join();
  const size_t before = processThreads();
  std::atomic<int> ran{0};
  testing::Gate gate;
  for (int i = 0; i < 8; ++i) {
    default_executor([&] {
      gate.wait();
      ++ran;
    });
    detail::submit_growing([&] { ++ran; }, 4);
  }
  system_timer(std::chrono::hours(1), [&] { ++ran; });  // dropped
  EXPECT_GT(processThreads(), before);
  std::thread opener([&] {
    std::this_thread::yield();
    gate.open();
  });
  detail::join_threads();
  opener.join();
  EXPECT_EQ(ran, 16);
  EXPECT_EQ(detail::pool_thread_count(), 0u);
  EXPECT_EQ(processThreads(), before);
  future<int> later = async(default_executor, [] { return 7; });
  EXPECT_TRUE(eventually([&] { return later.get_try().has_value(); }));
  detail::submit_growing([&] { ++ran; }, 2);
  EXPECT_TRUE(eventually([&] { return ran == 17; }));
  detail::join_threads();
  EXPECT_EQ(processThreads(), before);
}

TEST(DefaultExecutorTest, AsyncResultComesFromAnotherThread) {
  future<std::thread::id> where = async(default_executor, [] { return std::this_thread::get_id(); });
  EXPECT_TRUE(eventually([&] { return where.get_try().has_value(); }));
  EXPECT_NE(*where.get_try(), std::this_thread::get_id());
}

TEST(SerialQueueTest, OneDrainStepAtATimeInOrder) {
  serial_queue_t queue;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> order;
  std::vector<future<void>> results;
  for (int i = 0; i < 200; ++i) {
    results.push_back(queue([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    }));
  }
  EXPECT_TRUE(eventually([&] { return results.back().get_try().has_value(); }));
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainExecutorTest, TasksRunOnThePumpedMainThread) {
  std::thread::id ranOn;
  std::atomic<bool> ran{false};
  std::thread poster([&] {
    main_executor([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
  });
  poster.join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(lumora::platform::RunLoop::main().runUntil([&] { return ran.load(); }, 20s));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// A task that throws is told on stderr and ends alone: the pool's thread
// goes on with the next task and the exit group's count comes back to zero.
TEST(DefaultExecutorTest, ATaskThatThrowsEndsAloneAndThePoolGoesOn) {
  struct Case {
    const char* name;
    std::function<void(task<void()>)> submit;
  };
  const Case cases[] = {
      {"default executor", [](task<void()> t) { default_executor(std::move(t)); }},
      {"system timer", [](task<void()> t) { system_timer(1ms, std::move(t)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    std::atomic<int> after{0};
    for (int i = 0; i < 8; ++i) c.submit([] { throw std::runtime_error("the ledger is gone"); });
    for (int i = 0; i < 8; ++i) c.submit([&after] { ++after; });
    const bool ran = eventually([&] { return after == 8; });
    const bool counted = eventually([] { return detail::group_pending_count() == 0; });
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(counted);
    EXPECT_NE(told.find("tenra task: the ledger is gone"), std::string::npos) << told;
  }
}

TEST(SystemTimerTest, RunsOnThePoolOnceTheDelayHasPassed) {
  auto start = std::chrono::steady_clock::now();
  std::atomic<int64_t> waitedMs{-1};
  std::atomic<bool> onOtherThread{false};
  auto self = std::this_thread::get_id();
  system_timer(40ms, [&] {
    // The thread flag goes first: the test reads it once the time is set.
    onOtherThread = std::this_thread::get_id() != self;
    waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
  });
  system_timer(0ms, [] {});
  EXPECT_TRUE(eventually([&] { return waitedMs >= 0; }));
  EXPECT_GE(waitedMs, 40);
  EXPECT_TRUE(onOtherThread);
}

}  // namespace
}  // namespace tenra
