/*
 * Keeps the timer's state in a shared TimerImpl that pending callbacks reach through a weak
 * pointer, so one that fires after the Timer is gone finds nothing to run. The generation number
 * voids callbacks armed before a restart, and the count of active callbacks tells stop() when it
 * may return.
 */
#include "analytics/meridot-internal/meridot-core/utils/Timer.h"

#include <cstdio>
#include <string>

#include "analytics/meridot-internal/meridot-core/utils/AsyncHelper.h"

namespace meridot {

namespace detail {

TimerImpl::TimerImpl() {
  MERIDOT_LOG(meridot_loglevel_trace, "timer", "TimerImpl", "timer", 47, "creating this=%p",
              static_cast<const void*>(this));
}

TimerImpl::~TimerImpl() {
  MERIDOT_LOG(meridot_loglevel_trace, "timer", "~TimerImpl", "timer", 49, "destroying this=%p",
              static_cast<const void*>(this));
}

void logSetup(const TimerImpl* impl, std::chrono::milliseconds delay) {
  MERIDOT_LOG(meridot_loglevel_trace, "timer", "setup", "timer", 62, "setup this=%p delay=%lld ms",
              static_cast<const void*>(impl), static_cast<long long>(delay.count()));
}

void logCallHandler(const TimerImpl* impl) {
  MERIDOT_LOG(meridot_loglevel_trace, "timer", "operator()", "timer", 73,
              "call handler for this=%p", static_cast<const void*>(impl));
}

}  // namespace detail

Timer::Timer() : impl_(std::make_shared<detail::TimerImpl>()) {}

Timer::~Timer() { stop(); }

void Timer::start() {
  // The generation moves on before the timer counts as started again, so a
  // callback armed before the stop never sees a started timer of its generation.
  if (!impl_->stopped.load()) return;
  // A callback armed at generation 0 finds 1 after a stop and a start, and skips its handler
  // although the timer is running again.
  ++impl_->generation;
  impl_->stopped.store(false);
}

void Timer::stop() {
  // Must come before the count is read. A callback raises the count first and tests this flag
  // second, so it is either counted and waited for below, or sees the stop and skips its handler.
  if (impl_->stopped.exchange(true)) return;
  char address[32];
  snprintf(address, sizeof address, "%p", static_cast<const void*>(impl_.get()));
  waitFor([this] { return impl_->activeCallbacks.load() == 0; },
          std::string("active timer callbacks (this=") + address + ")",
          std::chrono::milliseconds(1), kWaitForever);
}

}  // namespace meridot
