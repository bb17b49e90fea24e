/*
 * Covers the life of a NativeThread handle: start, join, cancel, detach and restart. Each started
 * function gets a pointer to an object on the test's stack or to nothing, and reports back through
 * atomics. That object has to outlive the thread's use of it, so the tests join, or wait for the
 * flag, before they return. Where the wrapper forgets a handle without joining, the test joins
 * through the copy it received from the start call.
 */
#include "utility/NativeThread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using KIVAUtils::NativeThread;

namespace {

void increment(void* p) { ++*static_cast<std::atomic<int>*>(p); }

// Sleeps in a cancellation point until cancelled (or a minute passes).
void sleepUntilCancelled(void* p) {
  static_cast<std::atomic<bool>*>(p)->store(true);
  for (int i = 0; i < 600; ++i) usleep(100000);
}

struct Guarded {
  std::atomic<bool> started{false};
  std::atomic<bool> unwound{false};
};

// Its destructor runs only if cancellation unwinds the C++ stack, which makes the flag proof that
// the thread's locals were destroyed.
struct SetOnUnwind {
  std::atomic<bool>& flag;
  ~SetOnUnwind() { flag = true; }
};

void sleepWithGuard(void* p) {
  auto* g = static_cast<Guarded*>(p);
  SetOnUnwind guard{g->unwound};
  g->started = true;
  for (int i = 0; i < 600; ++i) usleep(100000);
}

void throwing(void*) { throw 42; }

bool waitFor(const std::atomic<bool>& flag) {
  // Gives up after 2000 waits of 5 ms, about 10 seconds, and then returns the flag as it stands.
  for (int i = 0; i < 2000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return flag;
}

}  // namespace

TEST(NativeThread, NullFunctionStartsNothing) {
  NativeThread thread(false);
  pthread_t out = 0;
  EXPECT_FALSE(thread.createNativeThread(nullptr, nullptr, &out));
  EXPECT_EQ(thread.getHandle(), pthread_t(0));
  EXPECT_EQ(out, pthread_t(0));
  // An odd starting value shows whether the call wrote to it: with no thread to join, the error
  // stays as it was.
  int32_t error = -7;
  EXPECT_FALSE(thread.waitForFinish(&error, false));  // never started
  EXPECT_EQ(error, -7);
  EXPECT_FALSE(thread.suspendNativeThread(nullptr));
}

TEST(NativeThread, JoinableRunsAndJoins) {
  std::atomic<int> count{0};
  NativeThread thread(false);
  pthread_t out = 0;
  ASSERT_TRUE(thread.createNativeThread(increment, &count, &out));
  EXPECT_NE(out, pthread_t(0));
  EXPECT_EQ(out, thread.getHandle());
  int32_t error = -1;
  EXPECT_TRUE(thread.waitForFinish(&error, false));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(count.load(), 1);
  // A successful join clears the handle, which is why the second wait below fails instead of
  // joining the same thread twice.
  EXPECT_EQ(thread.getHandle(), pthread_t(0));
  EXPECT_FALSE(thread.waitForFinish(&error, false));  // nothing left to join
}

TEST(NativeThread, CancelInsideACancellationPointReturnsAtOnceAndUnwinds) {
  Guarded g;
  NativeThread thread(false);
  pthread_t handle = 0;
  ASSERT_TRUE(thread.createNativeThread(sleepWithGuard, &g, &handle));
  ASSERT_TRUE(waitFor(g.started));
  int32_t error = -3;
  EXPECT_TRUE(thread.waitForFinish(&error, true));
  EXPECT_EQ(error, -3);  // not joined, not written
  EXPECT_EQ(thread.getHandle(), pthread_t(0));
  EXPECT_TRUE(waitFor(g.unwound));  // the stack unwinds, the start record is freed
  // The cancelling wait did not join, so the thread is still joinable here, and `g` must not go
  // out of scope before it has ended.
  pthread_join(handle, nullptr);
}

TEST(NativeThread, SuspendCancelsAndForgets) {
  std::atomic<bool> started{false};
  NativeThread thread(false);
  pthread_t handle = 0;
  ASSERT_TRUE(thread.createNativeThread(sleepUntilCancelled, &started, &handle));
  ASSERT_TRUE(waitFor(started));
  int untouched = 5;
  EXPECT_TRUE(thread.suspendNativeThread(&untouched));
  EXPECT_EQ(untouched, 5);
  EXPECT_EQ(thread.getHandle(), pthread_t(0));
  // A result of 0 shows that suspending left the thread joinable by its raw handle, even though
  // the object no longer knows it.
  EXPECT_EQ(pthread_join(handle, nullptr), 0);
}

TEST(NativeThread, DetachedCannotBeJoined) {
  std::atomic<int> count{0};
  NativeThread thread(true);
  ASSERT_TRUE(thread.createNativeThread(increment, &count));
  int32_t error = 0;
  EXPECT_FALSE(thread.waitForFinish(&error, false));
  EXPECT_NE(error, 0);
  EXPECT_NE(thread.getHandle(), pthread_t(0));  // kept on failure
  // The failed join gives no sign that the thread is done, so the counter is polled before `count`
  // leaves scope.
  for (int i = 0; i < 2000 && count.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(count.load(), 1);
}

TEST(NativeThread, DetachedThatEndedIsNotCancelled) {
  std::atomic<int> count{0};
  NativeThread thread(true);
  ASSERT_TRUE(thread.createNativeThread(increment, &count));
  for (int i = 0; i < 2000 && count.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The counter rises just before the thread ends; the pause gives it time to be gone entirely.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(thread.suspendNativeThread(nullptr));
}

TEST(NativeThread, ExceptionEndsTheThreadOnly) {
  NativeThread thread(false);
  ASSERT_TRUE(thread.createNativeThread(throwing, nullptr));
  int32_t error = -1;
  // The throw is contained in the new thread, and the join then reports 0 as after a normal
  // return.
  EXPECT_TRUE(thread.waitForFinish(&error, false));
  EXPECT_EQ(error, 0);
}

TEST(NativeThread, SecondStartReplacesTheHandle) {
  std::atomic<int> count{0};
  NativeThread thread(false);
  pthread_t first = 0, second = 0;
  ASSERT_TRUE(thread.createNativeThread(increment, &count, &first));
  ASSERT_TRUE(thread.createNativeThread(increment, &count, &second));
  EXPECT_EQ(thread.getHandle(), second);
  EXPECT_TRUE(thread.waitForFinish(nullptr, false));
  // The object now holds only the second handle, so the first thread has to be joined through the
  // saved copy.
  EXPECT_EQ(pthread_join(first, nullptr), 0);
  EXPECT_EQ(count.load(), 2);
}

// A started function may ask its own object for the handle (to tell whether
// it runs on that thread): it reads the handle the start stored, never the
// one before it.
struct SelfCheck {
  NativeThread thread{false};
  std::atomic<bool> sawItself{false};
};

void checkOwnHandle(void* p) {
  auto* check = static_cast<SelfCheck*>(p);
  check->sawItself = pthread_equal(check->thread.getHandle(), pthread_self()) != 0;
}

TEST(NativeThread, TheStartedFunctionSeesItsOwnHandle) {
  // Repeated because the new thread may run before or after the start call returns, and one round
  // could miss the bad order.
  for (int i = 0; i < 50; ++i) {
    SelfCheck check;
    ASSERT_TRUE(check.thread.createNativeThread(checkOwnHandle, &check));
    // Read before the wait, which clears the handle, so that a failure message can still show it.
    pthread_t handle = check.thread.getHandle();
    ASSERT_TRUE(check.thread.waitForFinish(nullptr, false));
    EXPECT_TRUE(check.sawItself) << "start " << i << " of " << handle;
  }
}
