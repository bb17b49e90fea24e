/*
 * Checks that tasks from many threads run one at a time in the order each thread queued them, that
 * a throwing task does not end the queue, and how stop and waitForQueuedTasks treat waiting, later
 * and nested work. Tests hold a task at a Gate to keep a queue busy, and poll futures or atomics
 * with eventually instead of sleeping. Where tasks write plain variables, the test stops the queue
 * before it reads them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "analytics/tenra/tests/Polling.h"
#include "analytics/meridot-internal/meridot-core/utils/SerialQueue.h"

namespace meridot {
namespace {

using namespace std::chrono_literals;
using tenra::testing::eventually;
using tenra::testing::Gate;
using testing::InstalledLogger;

TEST(SerialQueueTest, EightProducersNeverOverlapAndKeepEachOrder) {
  constexpr int kProducers = 8, kEach = 250;
  SerialQueue queue;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::pair<int, int>> ran;  // guarded by the queue itself
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i)
        queue.enqueue([&, p, i] {
          // fetch_add returns the count before this task: 0 when it runs alone, 1 or more if
          // another task is still between the two updates.
          if (inside.fetch_add(1) != 0) overlapped = true;
          ran.emplace_back(p, i);
          inside.fetch_sub(1);
        });
    });
  for (auto& t : producers) t.join();
  queue.stop();  // every task enqueued before has run
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kProducers * kEach));
  std::map<int, int> next;
  // next[p] starts at 0, so the tasks of producer p must show up as 0, 1, 2 and so on up to 249.
  // Tasks of different producers may mix freely.
  for (auto [p, i] : ran) EXPECT_EQ(next[p]++, i) << "producer " << p;
}

TEST(SerialQueueTest, AThrowingTaskIsLoggedAndTheNextOnesRun) {
  InstalledLogger installed(meridot_loglevel_error);
  SerialQueue queue;
  std::vector<int> ran;
  queue.enqueue([&] { ran.push_back(1); });
  queue.enqueue([] { throw make_system_error(meridot_error_invalid_argument); });
  queue.enqueue([] { throw std::runtime_error("bad"); });
  queue.enqueue([] { throw 3; });
  queue.enqueue([&] { ran.push_back(2); });
  // This task throws before it has a value, yet its future must still be filled, or a caller
  // waiting on it would wait for ever.
  tenra::future<int> value = queue.enqueue<int>([]() -> int { throw std::runtime_error("v"); });
  queue.stop();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(value.get_try(), 0);  // the default R
  // Four throws give four lines in task order. The ending depends on what was caught: 82 for a
  // system error, 84 for another std::exception, 86 for anything else.
  EXPECT_EQ(installed.log->bodies(),
            (std::vector<std::string>{
                "error: utils: exception invalid_argument meridot_error:4 "
                "(exceptionSafeWrapper.exceptionhelper.82)",
                "error: utils: exception bad (exceptionSafeWrapper.exceptionhelper.84)",
                "error: utils: unknown exception (exceptionSafeWrapper.exceptionhelper.86)",
                "error: utils: exception v (exceptionSafeWrapper.exceptionhelper.84)"}));
}

TEST(SerialQueueTest, ValueTasksGiveTheirResult) {
  SerialQueue queue;
  tenra::future<std::error_code> ok = queue.enqueue<std::error_code>([] { return std::error_code(); });
  tenra::future<std::string> text = queue.enqueue<std::string>([] { return std::string("t"); });
  // Tasks run in order, so once the second future has its value the first has one too, and a
  // single poll covers both.
  ASSERT_TRUE(eventually([&] { return text.get_try().has_value(); }));
  EXPECT_EQ(ok.get_try(), std::error_code());
  EXPECT_EQ(text.get_try(), "t");
}

TEST(SerialQueueTest, StopWaitsForQueuedTasksAndDropsLaterOnes) {
  auto queue = std::make_unique<SerialQueue>();
  Gate gate;
  std::atomic<int> ran{0};
  // Keeps the queue busy, so the five tasks after it are still waiting when stop is called.
  queue->enqueue([&] { gate.wait(); ++ran; });
  for (int i = 0; i < 5; ++i) queue->enqueue([&] { ++ran; });

  std::atomic<bool> firstStopReturned{false};
  std::thread first([&] {
    queue->stop();
    firstStopReturned = true;
  });
  // Once the queue is stopped, later tasks are dropped at once.
  ASSERT_TRUE(eventually([&] {
    // A probe queued before the stop waits behind the gate and has no value yet; one queued after
    // it gives 0 at once. Seeing 0 therefore proves that the first stop has begun. Probes leave
    // ran alone, so the final count is still 1 + 5 = 6.
    tenra::future<int> probe = queue->enqueue<int>([] { return 7; });
    return probe.get_try() == 0;
  }));
  // A second stop returns at once, while the first still waits.
  queue->stop();
  EXPECT_FALSE(firstStopReturned);
  bool droppedRan = false;
  queue->enqueue([&] { droppedRan = true; });
  EXPECT_EQ(ran, 0);

  gate.open();
  first.join();
  EXPECT_EQ(ran, 6);
  queue.reset();  // the destructor's stop returns at once too
  EXPECT_FALSE(droppedRan);
}

TEST(SerialQueueTest, WaitingForQueuedTasksKeepsTheQueueRunning) {
  SerialQueue queue;
  Gate gate;
  std::atomic<int> ran{0};
  queue.enqueue([&] { gate.wait(); ++ran; });
  queue.enqueue([&] { ++ran; });
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    queue.waitForQueuedTasks();
    returned = true;
  });
  // Holds whether or not the waiter thread has started yet, because the first task is still at the
  // gate.
  EXPECT_FALSE(returned);
  gate.open();
  waiter.join();
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(queue.isStopped());

  // Inside one of its own tasks the wait returns at once instead of waiting
  // for itself; another queue's task still waits.
  SerialQueue other;
  tenra::future<int> inside = queue.enqueue<int>([&] {
    queue.waitForQueuedTasks();
    // 1 means the task sees its own queue as current and the other as not current; 2 means one of
    // the two answers was wrong.
    return queue.isCurrent() && !other.isCurrent() ? 1 : 2;
  });
  ASSERT_TRUE(eventually([&] { return inside.get_try().has_value(); }));
  EXPECT_EQ(inside.get_try(), 1);
  EXPECT_FALSE(queue.isCurrent());
  queue.stop();
  queue.waitForQueuedTasks();  // stopped: at once
}

TEST(SerialQueueTest, ATaskOfOneQueueMayStopAnother) {
  SerialQueue owner;
  auto inner = std::make_unique<SerialQueue>();
  std::atomic<int> ran{0};
  inner->enqueue([&] { ++ran; });
  tenra::future<int> stopped = owner.enqueue<int>([&] {
    // The inner task was queued before this stop, so ran must already be 1 when stop returns.
    inner->stop();  // waits for a drain step this task's thread submitted
    return ran.load();
  });
  ASSERT_TRUE(eventually([&] { return stopped.get_try().has_value(); }));
  EXPECT_EQ(stopped.get_try(), 1);
}

TEST(SerialQueueTest, StopLogsItsWaitAndAnIdleQueueStopsQuickly) {
  InstalledLogger installed(meridot_loglevel_info);
  {
    SerialQueue queue;
    queue.stop();
  }
  auto lines = installed.log->bodies();
  // Only the first and last lines are fixed; others may stand between them.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "info: utils: Begin wait for serial tasks to be complete (waitFor.asynchelper.37)");
  EXPECT_EQ(lines.back(), "info: utils: End wait for serial tasks to be complete (waitFor.asynchelper.37)");
}

}  // namespace
}  // namespace meridot
