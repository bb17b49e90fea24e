#pragma once
// The three executors of tenra: the default pool, the main thread and the
// one-shot system timer. Each takes one task<void()>.
//
// The default executor runs tasks on a process-wide pool of threads that
// grows while every thread is busy (so a task may block waiting for another
// task) and keeps every task it was given in one group: at process exit the
// group waits, without a time limit, until all of them have finished.

#include <chrono>
#include <cstddef>

#include "analytics/tenra/Task.h"

namespace tenra {
inline namespace v1 {
namespace detail {

// Tasks on the default-priority pool (priority 1, the only one the SDK uses).
struct executor_type {
  static constexpr int priority = 1;
  void operator()(task<void()> work) const;
};

// Tasks on the program's main run loop, one at a time on the thread pumping it.
struct main_executor_type {
  void operator()(task<void()> work) const;
};

// One-shot: `work` runs on the default pool once `delay` has passed. Timer
// callbacks do not count in the default executor's exit wait, but timers
// still fire during it; timers armed after it are dropped unrun.
struct system_timer_type {
  void operator()(std::chrono::milliseconds delay, task<void()> work) const;
};

// Work on the default pool outside the exit group (the process's end does not
// wait for it) that never waits for a busy pool: a thread is started for it
// whenever no thread is idle, up to `maxThreads`. Added threads leave again
// after a while without work.
void submit_growing(task<void()> work, size_t maxThreads);

// For a module about to be unloaded, whose code the threads run: waits for
// the default executor's tasks (timers still fire meanwhile), drops the
// timers still pending, and joins every thread of the pool and the timers
// once the queued work has run. Later work starts threads again. Never from
// a task of the pool.
void join_threads();

// Pool figures, for tests and benchmarks.
size_t pool_thread_count();
size_t group_pending_count();

}  // namespace detail

inline constexpr detail::executor_type default_executor{};
inline constexpr detail::main_executor_type main_executor{};
inline constexpr detail::system_timer_type system_timer{};

}  // namespace v1
}  // namespace tenra
