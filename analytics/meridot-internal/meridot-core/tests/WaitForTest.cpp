#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/tenra/tests/Polling.h"
#include "analytics/meridot-internal/meridot-core/utils/AsyncHelper.h"
#include "analytics/meridot-internal/meridot-core/utils/LazyInstance.h"
#include "analytics/meridot-internal/meridot-core/utils/SerialQueue.h"
#include "testing/Files.h"
#include "testing/TempDir.h"

namespace meridot {
namespace {

using namespace std::chrono_literals;
using testing::InstalledLogger;

TEST(WaitForTest, TruePredicateReturnsAtOnceWithBeginAndEnd) {
  InstalledLogger installed(meridot_loglevel_info);
  int calls = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitFor([&] { return ++calls > 0; }, "x", 10000ms, 60000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);  // no 10 s poll was slept
  EXPECT_EQ(installed.log->bodies(),
            (std::vector<std::string>{
                "info: utils: Begin wait for x to be complete (waitFor.asynchelper.37)",
                "info: utils: End wait for x to be complete (waitFor.asynchelper.37)"}));
}

TEST(WaitForTest, WaitingLineOnTheFirstPollAndThenOncePerPeriod) {
  InstalledLogger installed(meridot_loglevel_info);
  int polls = 0;
  // A limit of 10 ms at 1 ms a poll: eleven loop tests (the last one finds
  // the time used up) and the result's own.
  EXPECT_FALSE(waitFor([&] { return ++polls < 0; }, "slow", 1ms, 10ms));
  EXPECT_EQ(polls, 12);
  EXPECT_EQ(installed.log->count("info: utils: waiting for slow to be complete (waitFor.asynchelper.40)"),
            1u);
  EXPECT_EQ(installed.log->lines().size(), 3u);  // Begin, one waiting line, End
  // The line repeats about once a minute.
  EXPECT_EQ(detail::waitLinePeriod(1ms), 60001);
  EXPECT_EQ(detail::waitLinePeriod(50ms), 1201);
  EXPECT_EQ(detail::waitLinePeriod(20000ms), 4);
}

// The polls' period is fixed, so the one after which the wait ended is a
// named pause; a wait that runs out names none. This process's pause log is
// chosen at its first pause.
TEST(WaitForTest, ThePollAfterWhichTheWaitEndedIsANamedPause) {
  lumora::testing::TempDir dir;
  const std::string log = dir.file("pauses");
  std::ofstream(log).close();
  setenv("LUMORA_PAUSE_LOG", log.c_str(), 1);
  const auto named = [&] {
    const std::string text = lumora::testing::readWholeFile(log);
    size_t count = 0;
    for (size_t at = text.find("sdk-wait-poll "); at != std::string::npos; at = text.find("sdk-wait-poll ", at + 1))
      ++count;
    return count;
  };
  int polls = 0;
  EXPECT_TRUE(waitFor([&] { return ++polls > 3; }, "third", 1ms, kWaitForever));
  EXPECT_EQ(named(), 1u);
  EXPECT_TRUE(waitFor([] { return true; }, "at once", 1ms, kWaitForever));
  EXPECT_EQ(named(), 1u) << "no poll, no pause";
  EXPECT_FALSE(waitFor([] { return false; }, "never", 1ms, 5ms));
  EXPECT_EQ(named(), 1u) << "a wait that ran out found no end";
  unsetenv("LUMORA_PAUSE_LOG");
}

TEST(WaitForTest, FutureFormValueFallbackAndException) {
  SerialQueue queue;
  EXPECT_EQ(waitFor(queue.enqueue<int>([] { return 42; }), -1, "value", 1ms, kWaitForever), 42);

  tenra::testing::Gate gate;
  tenra::future<int> late = queue.enqueue<int>([&] {
    gate.wait();
    return 1;
  });
  EXPECT_EQ(waitFor(late, -1, "late", 1ms, 5ms), -1);
  gate.open();

  auto [work, failing] = tenra::package(tenra::default_executor,
                                        []() -> int { throw std::runtime_error("stored"); });
  work();
  EXPECT_THROW(waitFor(failing, -1, "failing", 1ms, 5ms), std::runtime_error);
}

TEST(LazyInstanceTest, OneCreatorAndEveryoneElseSeesThePublishedInstance) {
  static std::atomic<long> slot{0};
  static int instance = 0;
  constexpr int kThreads = 16;
  std::atomic<int> creators{0};
  std::atomic<int> ready{0};
  std::vector<long> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      if (internal::needsLazyInstance(&slot)) {
        ++creators;
        std::this_thread::sleep_for(5ms);  // keep the others waiting on "being created"
        internal::completeLazyInstance(&slot, reinterpret_cast<long>(&instance), nullptr, nullptr);
      }
      seen[t] = slot.load();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(creators, 1);
  for (long value : seen) EXPECT_EQ(value, reinterpret_cast<long>(&instance));
  EXPECT_FALSE(internal::needsLazyInstance(&slot));
}

}  // namespace
}  // namespace meridot
