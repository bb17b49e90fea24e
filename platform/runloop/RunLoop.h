#pragma once
// A small run loop standing in for the main run loop and main queue of macOS.
// A program's main thread is the thread that pumps RunLoop::main(); other
// threads post work and timers to it. Work runs one job at a time on the
// pumping thread, in the order it was posted; nothing runs while nobody pumps.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace lumora::platform {

class RunLoop {
 public:
  using Job = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  RunLoop() = default;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The program's main run loop.
  static RunLoop& main();

  // Any thread. The job runs on the next pump.
  void post(Job job);
  // Any thread. Runs `job` once, on a pump at or after `delay`; the result
  // names the timer for cancelTimer.
  uint64_t postAfter(std::chrono::milliseconds delay, Job job);
  // True when the timer was still pending (its job will not run).
  bool cancelTimer(uint64_t timer);

  // Pumps: waits up to `wait` for work, then runs every job posted and every
  // timer due by then. The number of jobs run.
  size_t runOnce(std::chrono::milliseconds wait);
  // Pumps until `done()` is true or `timeout` has passed; the last `done()`.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Pumps until stop().
  void run();
  // Any thread: makes run() return after its current batch of jobs.
  void stop();

  // True on the loop's thread: the one that pumped it last.
  bool isCurrent() const;

  // An outside event loop that the pump drives while it waits (the GLib
  // main loop of the window layer): `wait` dispatches its events, blocking
  // up to the given time (0: only what is ready); `wake` makes a blocked
  // `wait` return, from any thread. Set once, before the loop is pumped.
  struct Driver {
    std::function<void(std::chrono::milliseconds)> wait;
    std::function<void()> wake;
  };
  void setDriver(Driver driver);

 private:
  struct Timer {
    uint64_t id;
    Job job;
  };
  bool hasDueWork(Clock::time_point now) const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::multimap<Clock::time_point, Timer> timers_;
  uint64_t nextTimer_ = 1;
  bool stopRequested_ = false;
  std::thread::id pumping_;
  Driver driver_;
};

}  // namespace lumora::platform
