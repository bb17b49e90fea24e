#pragma once
// meridot::Timer: a one-shot, restartable timer. Each setup() arms one
// callback; it runs its handler on the default pool after the delay unless
// the timer was stopped, or stopped and started again, meanwhile. stop()
// returns only when no handler of the timer is running.
//
// Never call stop() (nor destroy the timer) from the timer's own handler.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/utils/ExceptionHelper.h"
#include "analytics/tenra/Executors.h"

namespace meridot {

namespace detail {

class TimerImpl : public std::enable_shared_from_this<TimerImpl> {
 public:
  TimerImpl();
  ~TimerImpl();

  // Atomic: start() changes it while callbacks compare it.
  std::atomic<uint64_t> generation{0};
  std::atomic<uint64_t> activeCallbacks{0};
  std::atomic<bool> stopped{false};
};

void logSetup(const TimerImpl* impl, std::chrono::milliseconds delay);
void logCallHandler(const TimerImpl* impl);

}  // namespace detail

class Timer {
 public:
  Timer();
  ~Timer();  // stop(); an exception out of it ends the process
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  template <typename F>
  void setup(std::chrono::milliseconds delay, F&& handler) {
    if (impl_->stopped.load()) return;
    std::weak_ptr<detail::TimerImpl> weak = impl_;
    uint64_t armed = impl_->generation.load();
    detail::logSetup(impl_.get(), delay);
    tenra::system_timer(delay, [weak = std::move(weak), armed,
                                handler = std::forward<F>(handler)]() mutable {
      std::shared_ptr<detail::TimerImpl> impl = weak.lock();
      if (!impl) return;
      ++impl->activeCallbacks;
      if (!impl->stopped.load() && impl->generation.load() == armed) {
        detail::logCallHandler(impl.get());
        exceptionSafeWrapper(handler);
      }
      --impl->activeCallbacks;
    });
  }

  // Makes a stopped timer usable again; callbacks armed before are void.
  void start();
  // Disarms every pending callback and waits for running handlers.
  void stop();
  bool isStopped() const { return impl_->stopped.load(); }

 private:
  std::shared_ptr<detail::TimerImpl> impl_;
};

}  // namespace meridot
