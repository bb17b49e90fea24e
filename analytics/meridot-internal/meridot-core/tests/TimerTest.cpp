#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/tenra/tests/Polling.h"
#include "analytics/meridot-internal/meridot-core/utils/Timer.h"

namespace meridot {
namespace {

using namespace std::chrono_literals;
using tenra::testing::eventually;
using tenra::testing::Gate;
using testing::InstalledLogger;

// A later callback is used as the sign that an earlier one has fired too (the
// timer thread hands them out in deadline order). Delays a test must beat
// with its next call are long, so a loaded machine cannot overtake them.

TEST(TimerTest, TwoSetupsRunTheHandlerTwice) {
  Timer timer;
  std::atomic<int> runs{0};
  timer.setup(1ms, [&] { ++runs; });
  timer.setup(1ms, [&] { ++runs; });
  EXPECT_TRUE(eventually([&] { return runs == 2; }));
}

TEST(TimerTest, StopBeforeTheDelayMeansTheHandlerNeverRuns) {
  Timer timer;
  std::atomic<bool> ran{false};
  timer.setup(500ms, [&] { ran = true; });
  timer.stop();
  Timer witness;
  std::atomic<bool> later{false};
  witness.setup(600ms, [&] { later = true; });
  ASSERT_TRUE(eventually([&] { return later.load(); }));
  EXPECT_FALSE(ran);
  timer.setup(1ms, [&] { ran = true; });  // stopped: arms nothing
  witness.setup(20ms, [&] { later = false; });
  ASSERT_TRUE(eventually([&] { return !later.load(); }));
  EXPECT_FALSE(ran);
}

TEST(TimerTest, AfterStopAndStartOnlyTheNewCallbackRuns) {
  Timer timer;
  std::atomic<int> oldRuns{0}, newRuns{0};
  timer.setup(500ms, [&] { ++oldRuns; });
  timer.stop();
  timer.start();
  timer.setup(1ms, [&] { ++newRuns; });
  ASSERT_TRUE(eventually([&] { return newRuns == 1; }));
  // The old callback fires after the new one and must skip its handler.
  timer.setup(600ms, [&] { ++newRuns; });
  ASSERT_TRUE(eventually([&] { return newRuns == 2; }));
  EXPECT_EQ(oldRuns, 0);
  timer.start();  // not stopped: no new generation
  timer.setup(1ms, [&] { ++newRuns; });
  EXPECT_TRUE(eventually([&] { return newRuns == 3; }));
}

TEST(TimerTest, StopReturnsOnlyAfterARunningHandler) {
  InstalledLogger installed(meridot_loglevel_info);  // shows when the stopper waits
  Timer timer;
  Gate gate;
  std::atomic<bool> entered{false}, left{false};
  timer.setup(1ms, [&] {
    entered = true;
    gate.wait();
    left = true;
  });
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    timer.stop();
    stopped = true;
  });
  ASSERT_TRUE(eventually([&] { return installed.log->count("Begin wait for active timer") == 1; }));
  // The stopper is waiting: it cannot return before the gate opens.
  EXPECT_FALSE(stopped);
  timer.stop();  // a second stop returns at once
  gate.open();
  stopper.join();
  EXPECT_TRUE(left);
}

TEST(TimerTest, HandlerExceptionsAreDroppedAndTheTimerTraces) {
  InstalledLogger installed(meridot_loglevel_trace);
  std::atomic<bool> ran{false};
  {
    Timer timer;
    timer.setup(1ms, [] { throw std::runtime_error("handler"); });
    timer.setup(2ms, [&] { ran = true; });
    ASSERT_TRUE(eventually([&] {
      return ran && installed.log->count("(exceptionSafeWrapper.exceptionhelper.84)") == 1;
    }));
  }
  EXPECT_EQ(installed.log->count("(TimerImpl.timer.47)"), 1u);
  EXPECT_EQ(installed.log->count(" delay=1 ms (setup.timer.62)"), 1u);
  EXPECT_EQ(installed.log->count(" delay=2 ms (setup.timer.62)"), 1u);
  EXPECT_EQ(installed.log->count("call handler for this="), 2u);
  EXPECT_EQ(installed.log->count("exception handler (exceptionSafeWrapper.exceptionhelper.84)"), 1u);
  EXPECT_EQ(installed.log->count("Begin wait for active timer callbacks (this=0x"), 1u);
  EXPECT_TRUE(eventually([&] { return installed.log->count("(~TimerImpl.timer.49)") == 1; }));
}

}  // namespace
}  // namespace meridot
