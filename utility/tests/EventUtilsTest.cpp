/*
 * Drives the event calls of EventUtils on one event that the fixture creates before a test and
 * destroys after it, so no signal carries over. The tests pin the answers of WaitforEvent: 0 for a
 * signal taken, 1 for a time-out, 2 for a refused call. Lower time bounds sit slightly under the
 * requested wait, and upper bounds are wide so that a busy machine still passes.
 */
#include "utility/EventUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/RecordingLogger.h"
#include "utility/LogHooks.h"

using KIVAUtils::EventUtils;
using Clock = std::chrono::steady_clock;

namespace {

long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class Event : public ::testing::Test {
 protected:
  void SetUp() override { event = EventUtils::CreateEvnt(); ASSERT_NE(event, nullptr); }
  void TearDown() override { EXPECT_EQ(EventUtils::DestroyEvent(event), 0); }
  KIVA_Event_t event = nullptr;
};

}  // namespace

TEST_F(Event, ZeroTimeOutAnswersAtOnceAndConsumesASignal) {
  auto start = Clock::now();
  EXPECT_EQ(EventUtils::WaitforEvent(event, 0), 1);
  EventUtils::SetEvnt(event);
  EXPECT_EQ(EventUtils::WaitforEvent(event, 0), 0);
  EXPECT_EQ(EventUtils::WaitforEvent(event, 0), 1);  // consumed
  EXPECT_LT(msSince(start), 2000);
}

TEST_F(Event, TwoSetsReleaseOneWaitOnly) {
  EventUtils::SetEvnt(event);
  // The second set finds the signal still pending and adds nothing: the event holds one signal,
  // not a count.
  EventUtils::SetEvnt(event);
  EXPECT_EQ(EventUtils::WaitforEvent(event, 100), 0);
  auto start = Clock::now();
  EXPECT_EQ(EventUtils::WaitforEvent(event, 100), 1);
  EXPECT_GE(msSince(start), 95);
  EXPECT_LT(msSince(start), 5000);
}

TEST_F(Event, ResetClearsASignal) {
  EventUtils::SetEvnt(event);
  EventUtils::ResetEvnt(event);
  auto start = Clock::now();
  EXPECT_EQ(EventUtils::WaitforEvent(event, 50), 1);
  EXPECT_GE(msSince(start), 45);
}

TEST_F(Event, EndlessWaitEndsOnlyWithASetFromAnotherThread) {
  std::atomic<bool> set{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The flag goes up before the signal. In the other order the main thread could return from its
    // wait and read false.
    set = true;
    EventUtils::SetEvnt(event);
  });
  EXPECT_EQ(EventUtils::WaitforEvent(event, -1), 0);
  EXPECT_TRUE(set.load());
  setter.join();
}

TEST_F(Event, EachSetReleasesOneOfManyWaiters) {
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      // The 20 s limit lets a waiter whose signal went missing end by itself, so that the joins
      // below do not hang.
      if (EventUtils::WaitforEvent(event, 20000) == 0) ++released;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 1; i <= 3; ++i) {
    EventUtils::SetEvnt(event);
    auto start = Clock::now();
    while (released.load() < i && msSince(start) < 10000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above stops as soon as the count reaches i. This pause gives a second waiter,
    // released by the same set, time to show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(released.load(), i);
  }
  for (auto& t : waiters) t.join();
}

TEST_F(Event, ASetDuringATimedWaitIsNeverLost) {
  // Setter and waiter race on short time-outs: every set must be seen by some
  // wait, either as a wake-up or as a signal left for the next wait.
  constexpr int kRounds = 200;
  std::atomic<int> seen{0};
  std::thread waiter([&] {
    for (int spins = 0; seen.load() < kRounds && spins < 100000; ++spins)
      if (EventUtils::WaitforEvent(event, 1) == 0) ++seen;
  });
  for (int i = 0; i < kRounds; ++i) {
    EventUtils::SetEvnt(event);
    auto start = Clock::now();
    // Holds back the next set until this one is seen, since two sets in a row would merge into
    // one. Round 0 waits for a count of 1.
    while (seen.load() <= i && msSince(start) < 5000)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  waiter.join();
  EXPECT_EQ(seen.load(), kRounds);
}

TEST_F(Event, NegativeTimeOutOtherThanForeverIsRefusedAndKeepsTheSignal) {
  EventUtils::SetEvnt(event);
  EXPECT_EQ(EventUtils::WaitforEvent(event, -5), 2);
  // The refused call above left the signal in place, so this wait still takes it.
  EXPECT_EQ(EventUtils::WaitforEvent(event, 0), 0);
}

TEST(EventNullHandle, IsLoggedAndAnswered) {
  lumora::testing::RecordingLogger logger;
  KIVAUtils::SetLogger(nullptr, &logger);
  EXPECT_EQ(EventUtils::WaitforEvent(nullptr, 10), 2);
  EXPECT_EQ(EventUtils::DestroyEvent(nullptr), -1);
  EventUtils::SetEvnt(nullptr);
  EventUtils::ResetEvnt(nullptr);
  const auto records = logger.records();
  // Four calls, one record for each, in call order. A wrong count stops here because the loop
  // indexes the expected texts by record number.
  ASSERT_EQ(records.size(), 4u);
  const char* expected[] = {"NULL KIVA_Event_t object passed in WaitforEvent ",
                            "NULL KIVA_Event_t object passed in DestroyEvent ",
                            "NULL KIVA_Event_t object passed in SetEvnt ",
                            "NULL KIVA_Event_t object passed in ResetEvnt "};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].level, 50);
    EXPECT_EQ(records[i].caller2, "KIVAEvents");
    EXPECT_EQ(records[i].message, expected[i]);
  }
  KIVAUtils::SetLogger(nullptr, nullptr);
}
