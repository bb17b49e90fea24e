/*
 * Checks tasks, futures and their error texts on the test's own thread. Where a test needs control
 * over timing, async hands its packaged task to an executor that only stores it, so the test can
 * look at the future before the work runs, then run or drop the work by hand. No test here needs
 * to wait or poll.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "analytics/tenra/tenra.h"

namespace tenra {
namespace {

// Runs nothing: keeps what it was given, for a test to run or drop.
struct HoldingExecutor {
  // Held through a pointer because async takes the executor by const reference: the const call
  // operator can still append to the vector.
  std::shared_ptr<std::vector<task<void()>>> held = std::make_shared<std::vector<task<void()>>>();
  void operator()(task<void()> work) const { held->push_back(std::move(work)); }
};

TEST(TaskTest, EmptySmallLargeAndMoveOnlyCallables) {
  task<int(int)> empty;
  EXPECT_FALSE(empty);
  EXPECT_THROW(empty(1), std::bad_function_call);

  task<int(int)> small([](int x) { return x + 1; });
  std::array<char, 200> big{};
  big[199] = 7;
  // The 200-byte capture exceeds kInPlace, so this callable takes the heap path, while the one in
  // small is stored in place.
  task<int(int)> large([big](int x) { return x + big[199]; });
  auto owned = std::make_unique<int>(40);
  task<int(int)> moveOnly([owned = std::move(owned)](int x) { return x + *owned; });
  EXPECT_EQ(small(1), 2);
  EXPECT_EQ(large(1), 8);
  task<int(int)> moved = std::move(moveOnly);
  EXPECT_FALSE(moveOnly);
  EXPECT_EQ(moved(2), 42);
  // Replaces an in-place callable with a heap one: the old callable and its unique_ptr are
  // destroyed first, then the pointer is taken over, giving 2 + 7 = 9.
  moved = std::move(large);
  EXPECT_EQ(moved(2), 9);
}

TEST(FutureTest, ReadyOnlyAfterThePackagedTaskRan) {
  HoldingExecutor executor;
  future<int> result = async(executor, [] { return 5; });
  ASSERT_TRUE(result.valid());
  EXPECT_FALSE(result.get_try().has_value());
  (*executor.held)[0]();
  EXPECT_EQ(result.get_try(), 5);

  future<void> done = async(executor, [] {});
  EXPECT_FALSE(done.get_try().has_value());
  (*executor.held)[1]();
  // A void result has no value to return, so get_try gives true once the work has run.
  EXPECT_EQ(done.get_try(), true);
}

TEST(FutureTest, StoredExceptionIsRethrownOnEveryRead) {
  HoldingExecutor executor;
  future<int> result = async(executor, []() -> int { throw std::runtime_error("boom"); });
  (*executor.held)[0]();
  EXPECT_THROW(result.get_try(), std::runtime_error);
  EXPECT_THROW(result.get_try(), std::runtime_error);
}

TEST(FutureTest, PackagedTaskRunsOnceAndBreaksItsPromiseWhenDroppedUnrun) {
  int runs = 0;
  // package does not use its executor argument, so nothing reaches the pool and both calls run
  // here.
  auto [work, result] = package(default_executor, [&runs] { return ++runs; });
  work();
  work();  // the task was emptied by the first call
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(result.get_try(), 1);

  HoldingExecutor executor;
  future<int> broken = async(executor, [] { return 1; });
  // Destroying the held task destroys its packaged_task, which can still lock the state because
  // broken owns it. The promise count falls from 1 to 0 with the work unrun, so future_error 1 is
  // stored.
  executor.held->clear();  // the packaged task goes unrun
  try {
    broken.get_try();
    FAIL() << "no exception";
  } catch (const future_error& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_STREQ(e.what(), "broken promise");
  }
}

TEST(FutureTest, WorkIsDroppedUnrunOnceNoFutureWantsIt) {
  HoldingExecutor executor;
  // The returned future is a temporary that dies at the end of the statement, taking the state
  // with it; the held task then finds its weak pointer expired and does nothing.
  bool ran = false;
  { async(executor, [&ran] { ran = true; }); }
  (*executor.held)[0]();
  EXPECT_FALSE(ran);
}

TEST(FutureTest, ReadyFutureAndErrorTexts) {
  future<std::string> ready = make_ready_future(std::string("v"), default_executor);
  EXPECT_EQ(ready.get_try(), "v");
  EXPECT_THROW(future<int>().get_try(), future_error);
  const std::pair<int, const char*> texts[] = {{1, "broken promise"},
                                               {2, "reduction failed"},
                                               {3, "no state"},
                                               {4, "unknown future error"},
                                               {0, "unknown future error"}};
  for (const auto& [code, text] : texts) {
    future_error e(code);
    ASSERT_NE(e.what(), nullptr);
    EXPECT_STREQ(e.what(), text);
    EXPECT_EQ(std::string("exception ") + e.what(), std::string("exception ") + text);
  }
}

}  // namespace
}  // namespace tenra
