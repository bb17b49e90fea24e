/*
 * Puts bodies that return, throw or get cancelled through the guarded calls, and checks both the
 * result and the lines told to the log route. One table of cases serves the direct calls and the
 * thread wrapper. The recorder is passed by std::ref, so lines told on another thread can be read
 * here after the join.
 */
#include "platform/guard/Guarded.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/WaitUntil.h"

namespace {

// The mutex makes this type impossible to copy, another reason to pass it by reference.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> seen;
  void operator()(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex);
    seen.push_back(line);
  }
};

struct Case {
  const char* label;
  std::function<void()> body;
  bool returns;
  const char* line;  // null: nothing told
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"returns", [] {}, true, nullptr},
      {"std::exception", [] { throw std::runtime_error("the disk is gone"); }, false,
       "worker: the disk is gone"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, false, "worker: std::bad_alloc"},
      {"not a std::exception", [] { throw 7; }, false,
       "worker: an exception that is not a std::exception"},
  };
  return table;
}

TEST(Guarded, ACaughtExceptionIsToldAndEndsTheCallAsAFailure) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    Lines lines;
    EXPECT_EQ(lumora::runGuarded("worker", c.body, std::ref(lines)), c.returns);
    EXPECT_EQ(lumora::callGuarded("worker", -1, [&] { c.body(); return 5; }, std::ref(lines)),
              c.returns ? 5 : -1);
    // Both calls above tell the same line, so a throwing case leaves it twice.
    if (c.line)
      EXPECT_EQ(lines.seen, std::vector<std::string>(2, c.line));
    else
      EXPECT_TRUE(lines.seen.empty());
  }
}

TEST(Guarded, AThreadWhoseFunctionThrowsEndsAndTheProcessGoesOn) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    Lines lines;
    std::thread thread(lumora::guarded("worker", c.body, std::ref(lines)));
    thread.join();
    if (c.line)
      EXPECT_EQ(lines.seen, std::vector<std::string>{c.line});
    else
      EXPECT_TRUE(lines.seen.empty());
  }
}

TEST(Guarded, ALogRouteThatThrowsIsContainedToo) {
  // The false result must survive a failing log, and in the thread below an escaping exception
  // would terminate the process.
  auto failingLog = [](const std::string&) { throw std::runtime_error("the log is full"); };
  EXPECT_FALSE(lumora::runGuarded("worker", [] { throw std::logic_error("x"); }, failingLog));
  std::thread(lumora::guarded("worker", [] { throw 1; }, failingLog)).join();
}

// Cancellation unwinds the stack with an exception that must not be caught
// for good: the thread ends cancelled, not the process aborted.
TEST(Guarded, CancellationStillEndsTheThread) {
  Lines lines;
  struct Start {
    Lines* lines;
    std::atomic<bool> entered{false};
  } start{&lines};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* p) -> void* {
                  auto* s = static_cast<Start*>(p);
                  lumora::runGuarded("worker", [s] {
                    s->entered = true;
                    // pause() is a cancellation point; the loop covers a return caused by a
                    // signal.
                    for (;;) pause();
                  }, std::ref(*s->lines));
                  return nullptr;
                },
                &start),
            0);
  // Waiting for the flag makes sure the cancellation arrives inside the guarded body.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return start.entered.load(); }));
  ASSERT_EQ(pthread_cancel(thread), 0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  // A cancellation is rethrown before anything is reported.
  EXPECT_TRUE(lines.seen.empty());
}

}  // namespace
