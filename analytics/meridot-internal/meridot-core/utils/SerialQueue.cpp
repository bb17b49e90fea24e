/*
 * Waits by means of a marker, an empty task on the serial executor: once its future is ready, the
 * tasks enqueued before it have run. A thread-local pointer names the queue whose task the thread
 * is in, so waitForQueuedTasks can tell that it would wait for itself.
 */
#include "analytics/meridot-internal/meridot-core/utils/SerialQueue.h"

#include "analytics/meridot-internal/meridot-core/utils/AsyncHelper.h"

namespace meridot {

namespace {
thread_local const SerialQueue* _t_runningQueue = nullptr;
}  // namespace

SerialQueue::Running::Running(const SerialQueue* queue) : previous_(_t_runningQueue) {
  _t_runningQueue = queue;
}

SerialQueue::Running::~Running() { _t_runningQueue = previous_; }

bool SerialQueue::isCurrent() const { return _t_runningQueue == this; }

void SerialQueue::waitForQueuedTasks() {
  if (isCurrent()) return;
  tenra::future<void> marker;
  {
    // Held for the check and the posting but not for the wait, or a queued task that calls enqueue
    // would block and the marker would never run.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    marker = tenra::async(queue_.executor(), [] {});
  }
  waitFor([&marker] { return marker.get_try().has_value(); }, "queued tasks",
          std::chrono::milliseconds(1), kWaitForever);
}

SerialQueue::SerialQueue() : queue_(tenra::default_executor, tenra::schedule_mode::single) {}

SerialQueue::~SerialQueue() { stop(); }

void SerialQueue::stop() {
  tenra::future<void> marker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    // Set under the lock that also covers the marker, so enqueue cannot put a task behind it.
    stopped_ = true;
    marker = tenra::async(queue_.executor(), [] {});
  }
  if (marker.valid()) {
    waitFor([&marker] { return marker.get_try().has_value(); }, "serial tasks",
            std::chrono::milliseconds(1), kWaitForever);
  } else {
    MERIDOT_LOG(meridot_loglevel_info, "serialqueue", "stop", "serialqueue", 66, "invalid work");
  }
}

}  // namespace meridot

