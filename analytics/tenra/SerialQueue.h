#pragma once
// tenra::serial_queue_t: tasks run one at a time, in the order they were
// enqueued, each in a drain step of its own on the queue's executor. At most
// one drain step is in flight, so a busy queue never holds a pool thread and
// other queues' tasks run between two tasks of the same queue.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "analytics/tenra/Executors.h"
#include "analytics/tenra/Future.h"
#include "analytics/tenra/Task.h"

namespace tenra {
inline namespace v1 {

enum class schedule_mode {
  single = 0,  // one task per drain step
};

using executor_function = std::function<void(task<void()>)>;

namespace detail {

class serial_instance_t : public std::enable_shared_from_this<serial_instance_t> {
 public:
  serial_instance_t(executor_function executor, schedule_mode mode)
      : executor_(std::move(executor)), mode_(mode) {}

  void enqueue(task<void()> work) {
    bool wasRunning;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(std::move(work));
      wasRunning = running_;
      running_ = true;
    }
    if (!wasRunning) schedule();
  }

  schedule_mode mode() const { return mode_; }

 private:
  void schedule() {
    executor_([self = shared_from_this()] { self->drain(); });
  }

  void drain() {
    task<void()> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    next();
    next = nullptr;
    bool more;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      more = !pending_.empty();
      if (!more) running_ = false;
    }
    if (more) schedule();
  }

  std::mutex mutex_;
  std::deque<task<void()>> pending_;
  bool running_ = false;
  executor_function executor_;
  schedule_mode mode_;
};

}  // namespace detail

class serial_queue_t {
 public:
  explicit serial_queue_t(executor_function executor = default_executor,
                          schedule_mode mode = schedule_mode::single)
      : instance_(std::make_shared<detail::serial_instance_t>(std::move(executor), mode)) {}

  // A function object that enqueues a task on this queue.
  executor_function executor() const {
    return [instance = instance_](task<void()> work) { instance->enqueue(std::move(work)); };
  }

  // Appends `work` to the queue.
  void post(task<void()> work) const { instance_->enqueue(std::move(work)); }

  // tenra::async on this queue's executor.
  template <typename F>
  auto operator()(F&& f) const {
    return async(executor(), std::forward<F>(f));
  }

 private:
  std::shared_ptr<detail::serial_instance_t> instance_;
};

}  // namespace v1
}  // namespace tenra
