/*
 * Exercises the lock and its scope guard with real threads, for both named and unnamed sections. A
 * second thread does the probing, and atomics carry its result back to the test. The checks cover
 * nested entry, mutual exclusion and release while an exception unwinds.
 */
#include "utility/NativeCriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using KIVAUtils::AutoAcquireCriticalSection;
using KIVAUtils::NativeCriticalSection;

namespace {

// True when another thread can enter and leave the section within the time.
bool freeForOthers(NativeCriticalSection& section) {
  std::atomic<bool> entered{false};
  // The probe needs its own thread: the section is recursive, so the holder could enter again even
  // while it is still locked.
  std::thread other([&] {
    section.enter();
    entered = true;
    section.leave();
  });
  for (int i = 0; i < 2000 && !entered; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool result = entered;
  if (!result) return false;  // `other` would block; the test fails anyway
  other.join();
  return result;
}

}  // namespace

TEST(NativeCriticalSection, NamedIsRecursiveAndFreeAfterAsManyLeaves) {
  NativeCriticalSection section("download.jobs");
  EXPECT_EQ(section.name(), "download.jobs");
  section.enter();
  section.enter();
  section.leave();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    section.enter();
    entered = true;
    section.leave();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered.load());  // still held once
  // Must come before the join, since `other` cannot finish until this last hold is given up.
  section.leave();
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_TRUE(freeForOthers(section));
}

TEST(NativeCriticalSection, UnnamedSerialisesThreads) {
  NativeCriticalSection section("");
  EXPECT_EQ(section.name(), "");
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        AutoAcquireCriticalSection hold(section);
        // A plain long, so two threads inside at once could lose an increment; 4 threads times
        // 20000 rounds gives exactly 80000 only under the lock.
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(NativeCriticalSection, ScopeGuardLeavesOnException) {
  for (const char* name : {"", "named"}) {
    NativeCriticalSection section(name);
    try {
      AutoAcquireCriticalSection hold(section);
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(freeForOthers(section)) << "name '" << name << "'";
  }
}
