#pragma once
// meridot::SerialQueue: the serial queue each stateful SDK object owns. Tasks
// run one at a time in the order they were enqueued, on the default pool,
// never on the caller's thread, each inside exceptionSafeWrapper. stop()
// waits for every task enqueued before it; later tasks are dropped.
//
// Never call stop() (nor destroy the queue) from a task of the same queue:
// it would wait for itself.

#include <mutex>
#include <type_traits>
#include <utility>

#include "analytics/meridot-internal/meridot-core/utils/ExceptionHelper.h"
#include "analytics/tenra/Future.h"
#include "analytics/tenra/SerialQueue.h"

namespace meridot {

class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();  // stop(); an exception out of it ends the process
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // f takes nothing and returns nothing. Dropped unrun after stop().
  template <typename F>
  void enqueue(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    queue_.post([this, f = std::forward<F>(f)]() mutable {
      const Running running(this);
      exceptionSafeWrapper(f);
    });
  }

  // The future of f's result; a default R when f throws. After stop(), a
  // future ready with a default R. The task only runs while its future is
  // held by someone.
  template <typename R, typename F>
  tenra::future<R> enqueue(F&& f) {
    static_assert(!std::is_void<R>::value, "use the void form");
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return tenra::make_ready_future(R(), queue_.executor());
    return tenra::async(queue_.executor(), [this, f = std::forward<F>(f)]() mutable -> R {
      const Running running(this);
      return exceptionSafeWrapper<R>(f, R());
    });
  }

  // Waits until every task enqueued before has run; a second call returns at once.
  void stop();
  bool isStopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

  // Waits until every task enqueued before has run, without stopping the
  // queue. Returns at once after stop() and inside one of its own tasks,
  // where waiting would never end.
  void waitForQueuedTasks();
  // True on the thread while it runs one of this queue's tasks.
  bool isCurrent() const;

 private:
  // Marks the running thread as inside one of this queue's tasks.
  class Running {
   public:
    explicit Running(const SerialQueue* queue);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    const SerialQueue* previous_;
  };

  std::mutex mutex_;
  bool stopped_ = false;
  tenra::serial_queue_t queue_;
};

}  // namespace meridot
