/*
 * Queues jobs and timers from any thread and runs them on whichever thread pumps. post, postAfter
 * and stop change the shared state under mutex_, then signal both wake_ and the driver's wake,
 * since the pump may be blocked in either. runOnce takes due work out as one batch; run and
 * runUntil loop over it. Jobs and driver callbacks are called with mutex_ released, so they may
 * use the loop themselves.
 */
#include "platform/runloop/RunLoop.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lumora::platform {

RunLoop& RunLoop::main() {
  // Never destroyed: threads may still post to it while the process exits.
  static RunLoop* loop = new RunLoop;
  return *loop;
}

void RunLoop::post(Job job) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    // Copied under the lock because setDriver may replace it, and called after unlocking because a
    // wake that used the loop would deadlock on mutex_.
    wake = driver_.wake;
  }
  wake_.notify_all();
  if (wake) wake();
}

void RunLoop::setDriver(Driver driver) {
  std::lock_guard<std::mutex> lock(mutex_);
  driver_ = std::move(driver);
}

uint64_t RunLoop::postAfter(std::chrono::milliseconds delay, Job job) {
  uint64_t id;
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextTimer_++;
    // Timers due at the same instant keep the order they were added in, as a multimap puts equal
    // keys last.
    timers_.emplace(Clock::now() + delay, Timer{id, std::move(job)});
    wake = driver_.wake;
  }
  wake_.notify_all();
  if (wake) wake();
  return id;
}

// A timer that runOnce has already moved into its batch is not found here: the result is false and
// its job still runs.
bool RunLoop::cancelTimer(uint64_t timer) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.id == timer) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

// The caller holds mutex_. Timers are sorted by due time, so looking at the first is enough.
bool RunLoop::hasDueWork(Clock::time_point now) const {
  return !jobs_.empty() || (!timers_.empty() && timers_.begin()->first <= now);
}

size_t RunLoop::runOnce(std::chrono::milliseconds wait) {
  std::vector<Job> due;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    pumping_ = std::this_thread::get_id();
    Clock::time_point deadline = Clock::now() + wait;
    // The outside loop's ready events run on every pump, so neither side starves.
    if (driver_.wait) {
      auto driverWait = driver_.wait;
      lock.unlock();
      driverWait(std::chrono::milliseconds(0));
      lock.lock();
    }
    while (!stopRequested_ && !hasDueWork(Clock::now())) {
      Clock::time_point until = deadline;
      if (!timers_.empty() && timers_.begin()->first < until) until = timers_.begin()->first;
      if (Clock::now() >= deadline) break;
      if (driver_.wait) {
        auto driverWait = driver_.wait;
        // Rounded up: 0.4 ms left becomes 1 ms, where 0 would make the loop spin until the timer
        // is due.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        lock.unlock();
        driverWait(std::max(left, std::chrono::milliseconds(0)));
        lock.lock();
      } else {
        wake_.wait_until(lock, until);
      }
    }
    Clock::time_point now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      due.push_back(std::move(timers_.begin()->second.job));
      timers_.erase(timers_.begin());
    }
    for (auto& job : jobs_) due.push_back(std::move(job));
    jobs_.clear();
  }
  // Work posted by these jobs lands in the queues for the next pump, so a job that reposts itself
  // cannot hold runOnce forever.
  for (auto& job : due) job();
  return due.size();
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (!done()) {
    Clock::time_point now = Clock::now();
    // With a timeout of 0 this is reached before any pump, so no job runs.
    if (now >= deadline) return done();
    // Short slices so a condition set by another thread without a post is seen.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    runOnce(std::min(left, std::chrono::milliseconds(10)));
  }
  return true;
}

void RunLoop::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked before pumping, so an earlier stop() ends run() at once and leaves queued jobs
      // where they are. Clearing the flag lets the loop run again.
      if (stopRequested_) {
        stopRequested_ = false;
        return;
      }
    }
    runOnce(std::chrono::hours(1));
  }
}

void RunLoop::stop() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
    wake = driver_.wake;
  }
  wake_.notify_all();
  if (wake) wake();
}

bool RunLoop::isCurrent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pumping_ == std::this_thread::get_id();
}

}  // namespace lumora::platform
