#include "analytics/tenra/Executors.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/guard/Guarded.h"
#include "platform/runloop/RunLoop.h"

namespace tenra {
inline namespace v1 {
namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// A pool of one thread per processor that, like the system's global queue,
// adds threads when its tasks block: a watcher starts one more thread (up to
// kMaxThreads) each kStarvation that tasks wait while no thread has taken a
// task. Busy threads alone never add threads. Added threads leave after
// kIdleTime without work. Work a task submits wakes another thread only when
// the task ends (its own thread may take it then), so a drain step's next
// step costs no wake-up; the watcher covers a task that blocks instead.
class ThreadPool;
thread_local ThreadPool* tlsWorkerOf = nullptr;
thread_local bool tlsDeferredWake = false;

class ThreadPool {
 public:
  static constexpr size_t kMaxThreads = 64;
  static constexpr std::chrono::seconds kIdleTime{10};
  static constexpr std::chrono::milliseconds kStarvation{10};
  static constexpr std::chrono::seconds kWatcherRest{1};

  ThreadPool() : keep_(std::max<size_t>(2, std::thread::hardware_concurrency())) {}
  ~ThreadPool() {
    std::vector<std::thread> threads;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
      if (watcher_.joinable()) threads.push_back(std::move(watcher_));
    }
    wake_.notify_all();
    watch_.notify_all();
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }

  // A counted task belongs to the exit group: waitForCounted waits for it.
  // With `growTo` the task does not wait for the watcher: a thread is started
  // for it at once when none is idle, up to growTo threads.
  void submit(task<void()> work, bool counted, size_t growTo = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (counted) ++counted_;
    queue_.push_back({std::move(work), counted});
    // The threads are being joined: a thread started now would not be.
    if (stopping_) return;
    if (growTo > 0) {
      if (queue_.size() <= idle_) {
        if (wakeups_ < queue_.size()) {
          ++wakeups_;
          lock.unlock();
          wake_.notify_one();
        }
      } else if (running_ < std::max(keep_, growTo)) {
        startThread();
      } else {
        unparkWatcher(lock);
      }
      return;
    }
    if (tlsWorkerOf == this) {
      // From a task of this pool: the wake-up waits for the task's end, when
      // this thread may take the work itself (a drain step's next step).
      // Should the task block instead, the watcher wakes a thread.
      tlsDeferredWake = true;
      unparkWatcher(lock);
      return;
    }
    if (queue_.size() <= idle_) {
      // One wake-up per queued task at most: threads already woken will take
      // the others.
      if (wakeups_ < queue_.size()) {
        ++wakeups_;
        lock.unlock();
        wake_.notify_one();
      }
      return;
    }
    if (running_ < keep_) {
      startThread();
      return;
    }
    // Every thread is busy: the watcher looks out for blocked ones.
    unparkWatcher(lock);
  }

  // Joins every thread once the queued work has run; the pool starts
  // threads again for work submitted later. Work submitted meanwhile waits
  // for that. Not from a task of this pool.
  void joinThreads() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
      if (watcher_.joinable()) threads.push_back(std::move(watcher_));
    }
    wake_.notify_all();
    watch_.notify_all();
    for (auto& t : threads) t.join();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    finished_.clear();
    watcherParked_ = false;
    wakeups_ = 0;
    for (size_t i = 0; i < std::min(queue_.size(), keep_); ++i) startThread();
  }

  size_t threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }
  size_t counted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counted_;
  }
  void waitForCounted() {
    std::unique_lock<std::mutex> lock(mutex_);
    allCountedDone_.wait(lock, [this] { return counted_ == 0; });
  }

 private:
  // Under the lock.
  void unparkWatcher(std::unique_lock<std::mutex>& lock) {
    if (!watcher_.joinable()) {
      watcher_ = std::thread(lumora::guarded("tenra watcher", [this] { watch(); }));
    } else if (watcherParked_) {
      watcherParked_ = false;
      lock.unlock();
      watch_.notify_one();
    }
  }

  // Under the lock: wakes one idle thread for work this thread will not take.
  void wakeForSurplus(size_t keepForSelf) {
    if (queue_.size() > keepForSelf && idle_ > wakeups_ && wakeups_ < queue_.size() - keepForSelf) {
      ++wakeups_;
      wake_.notify_one();
    }
  }

  // Under the lock.
  void startThread() {
    ++running_;
    reapFinished();
    threads_.emplace_back(lumora::guarded("tenra pool", [this] { workerLoop(); }));
  }

  // Every kStarvation while the pool is busy: work that waited a whole
  // period with no task taken wakes an idle thread, or adds a thread when all
  // of them are blocked. Parks after kWatcherRest without work.
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t lastTaken = taken_;
    auto lastActive = Clock::now();
    while (!stopping_) {
      if (watcherParked_) {
        watch_.wait(lock, [this] { return !watcherParked_ || stopping_; });
        lastTaken = taken_;
        lastActive = Clock::now();
        continue;
      }
      watch_.wait_until(lock, Clock::now() + kStarvation, [this] { return stopping_; });
      if (stopping_) break;
      bool progressed = taken_ != lastTaken;
      lastTaken = taken_;
      auto now = Clock::now();
      if (progressed || !queue_.empty()) lastActive = now;
      if (!queue_.empty() && !progressed) {
        if (idle_ > 0)
          wake_.notify_one();
        else if (running_ < kMaxThreads)
          startThread();
      } else if (queue_.empty() && now - lastActive > kWatcherRest) {
        watcherParked_ = true;
      }
    }
  }

  void workerLoop() {
    tlsWorkerOf = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (queue_.empty() && !stopping_) {
        ++idle_;
        auto deadline = Clock::now() + kIdleTime;
        bool timedOut = false;
        while (queue_.empty() && !stopping_ && !timedOut) {
          timedOut = wake_.wait_until(lock, deadline) == std::cv_status::timeout;
          if (wakeups_ > 0) --wakeups_;  // every return may have used up one wake-up
        }
        --idle_;
        if (timedOut && queue_.empty() && !stopping_ && running_ > keep_) {
          --running_;
          finished_.push_back(std::this_thread::get_id());
          return;
        }
        continue;
      }
      if (queue_.empty()) {  // stopping
        --running_;
        return;
      }
      Entry next = std::move(queue_.front());
      queue_.pop_front();
      ++taken_;
      lock.unlock();
      // A task that throws ends alone: the thread and the group's count go on.
      lumora::runGuarded("tenra task", [&] { next.work(); });
      next.work = nullptr;  // the task's captures go before the group counts it done
      lock.lock();
      if (next.counted && --counted_ == 0) allCountedDone_.notify_all();
      if (tlsDeferredWake) {
        tlsDeferredWake = false;
        wakeForSurplus(1);  // this thread takes the first
      }
    }
  }

  // Joins threads that left for lack of work.
  void reapFinished() {
    for (auto id : finished_) {
      auto it = std::find_if(threads_.begin(), threads_.end(),
                             [id](const std::thread& t) { return t.get_id() == id; });
      if (it != threads_.end()) {
        it->join();  // it let go of the lock before we took it, and only returns now
        threads_.erase(it);
      }
    }
    finished_.clear();
  }

  struct Entry {
    task<void()> work;
    bool counted;
  };

  const size_t keep_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable watch_;
  std::condition_variable allCountedDone_;
  std::deque<Entry> queue_;
  size_t counted_ = 0;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::thread watcher_;
  size_t running_ = 0;
  size_t idle_ = 0;
  uint64_t taken_ = 0;
  size_t wakeups_ = 0;  // notified idle threads that have not woken yet
  bool watcherParked_ = false;
  bool stopping_ = false;
};

// One thread keeps the pending one-shot timers and hands each due one to the
// pool. It starts with the first timer. Once stopped, new timers are dropped.
class TimerThread {
 public:
  explicit TimerThread(ThreadPool& pool) : pool_(pool) {}
  ~TimerThread() { stop(); }

  void add(std::chrono::milliseconds delay, task<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      timers_.emplace(Clock::now() + delay, std::move(work));
      if (!thread_.joinable()) thread_ = std::thread(lumora::guarded("tenra timers", [this] { loop(); }));
    }
    wake_.notify_all();
  }

  // With `restart`, timers armed later start the thread again.
  void stop(bool restart = false) {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      thread.swap(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.clear();
    stopping_ = !restart;
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (timers_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = timers_.begin();
      if (first->first > Clock::now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      task<void()> due = std::move(first->second);
      timers_.erase(first);
      lock.unlock();
      pool_.submit(std::move(due), false);
      lock.lock();
    }
  }

  ThreadPool& pool_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, task<void()>> timers_;
  bool stopping_ = false;
  std::thread thread_;
};

// The process-wide group of default-executor tasks and the timers. Its end at
// process exit waits for every task it was given (timers still fire meanwhile,
// since a waited-for task may arm one), then stops the timers, then the pool.
// The timers object outlives the pool: a task the stopping pool still runs
// may arm a timer, which is then dropped.
class group_t {
 public:
  ~group_t() {
    pool.waitForCounted();
    timers.stop();
  }
  void joinThreads() {
    pool.waitForCounted();
    timers.stop(true);
    pool.joinThreads();
  }
  TimerThread timers{pool};
  ThreadPool pool;
};

group_t& group() {
  static group_t instance;
  return instance;
}

TimerThread& timerThread() { return group().timers; }

}  // namespace

void executor_type::operator()(task<void()> work) const {
  group().pool.submit(std::move(work), true);
}

void submit_growing(task<void()> work, size_t maxThreads) {
  group().pool.submit(std::move(work), false, std::max<size_t>(1, maxThreads));
}

void main_executor_type::operator()(task<void()> work) const {
  auto block = std::make_shared<task<void()>>(std::move(work));
  lumora::platform::RunLoop::main().post([block] { (*block)(); });
}

void system_timer_type::operator()(std::chrono::milliseconds delay, task<void()> work) const {
  timerThread().add(delay, std::move(work));
}

void join_threads() { group().joinThreads(); }

size_t pool_thread_count() { return group().pool.threads(); }
size_t group_pending_count() { return group().pool.counted(); }

}  // namespace detail
}  // namespace v1
}  // namespace tenra
