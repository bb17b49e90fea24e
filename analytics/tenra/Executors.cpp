#include "analytics/tenra/Executors.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runloop/RunLoop.h"

namespace tenra {
inline namespace v1 {
namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// A pool that starts a thread whenever a task arrives and no idle thread is
// left for it, up to kMaxThreads, as the system's global queue would. Threads
// above the number of processors leave after a while without work.
class ThreadPool {
 public:
  static constexpr size_t kMaxThreads = 64;
  static constexpr std::chrono::seconds kIdleTime{10};

  ThreadPool() : keep_(std::max<size_t>(2, std::thread::hardware_concurrency())) {}
  ~ThreadPool() {
    std::vector<std::thread> threads;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }

  // A counted task belongs to the exit group: waitForCounted waits for it.
  void submit(task<void()> work, bool counted) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (counted) ++counted_;
    queue_.push_back({std::move(work), counted});
    if (queue_.size() <= idle_ || running_ >= kMaxThreads) {
      lock.unlock();
      wake_.notify_one();
      return;
    }
    ++running_;
    reapFinished();
    threads_.emplace_back([this] { workerLoop(); });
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
  void workerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (queue_.empty() && !stopping_) {
        ++idle_;
        bool woken = wake_.wait_for(lock, kIdleTime, [this] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!woken && running_ > keep_) {
          --running_;
          finished_.push_back(std::this_thread::get_id());
          return;
        }
      }
      if (queue_.empty()) {  // stopping
        --running_;
        return;
      }
      Entry next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      next.work();
      next.work = nullptr;  // the task's captures go before the group counts it done
      lock.lock();
      if (next.counted && --counted_ == 0) allCountedDone_.notify_all();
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
  std::condition_variable allCountedDone_;
  std::deque<Entry> queue_;
  size_t counted_ = 0;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  size_t running_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// The process-wide group of default-executor tasks. Its end at process exit
// waits for every task it was given, then stops the pool.
class group_t {
 public:
  ~group_t() { pool.waitForCounted(); }
  ThreadPool pool;
};

group_t& group() {
  static group_t instance;
  return instance;
}

// One thread keeps the pending one-shot timers and hands each due one to the pool.
class TimerThread {
 public:
  TimerThread() : thread_([this] { loop(); }) {}
  ~TimerThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void add(std::chrono::milliseconds delay, task<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      timers_.emplace(Clock::now() + delay, std::move(work));
    }
    wake_.notify_all();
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

  ThreadPool& pool_ = group().pool;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, task<void()>> timers_;
  bool stopping_ = false;
  std::thread thread_;
};

TimerThread& timerThread() {
  static TimerThread instance;
  return instance;
}

}  // namespace

void executor_type::operator()(task<void()> work) const {
  group().pool.submit(std::move(work), true);
}

void main_executor_type::operator()(task<void()> work) const {
  auto block = std::make_shared<task<void()>>(std::move(work));
  lumora::platform::RunLoop::main().post([block] { (*block)(); });
}

void system_timer_type::operator()(std::chrono::milliseconds delay, task<void()> work) const {
  timerThread().add(delay, std::move(work));
}

size_t pool_thread_count() { return group().pool.threads(); }
size_t group_pending_count() { return group().pool.counted(); }

}  // namespace detail
}  // namespace v1
}  // namespace tenra
