#pragma once
// waitFor: a polling wait that writes a scoped info record while it lasts and
// a "waiting for" line on the first poll and then about once a minute.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/tenra/Future.h"
#include "platform/pauses/Pauses.h"

namespace meridot {

namespace detail {
// Polls between two "waiting for" lines: about one minute's worth.
inline int64_t waitLinePeriod(std::chrono::milliseconds poll) {
  return (poll.count() > 0 ? 60000 / poll.count() : 60000) + 1;
}
ScopedLog openWaitRecord(const std::string& name);
void logStillWaiting(const std::string& name);
void sleepFor(lumora::platform::pauses::Poll& pause, std::chrono::milliseconds poll);
}  // namespace detail

// Polls until `pred()` is true or `timeout` is used up; the last `pred()`.
template <typename Pred>
bool waitFor(Pred&& pred, std::string name, std::chrono::milliseconds poll,
             std::chrono::milliseconds timeout) {
  ScopedLog record = detail::openWaitRecord(name);
  const int64_t period = detail::waitLinePeriod(poll);
  int64_t counter = 0;
  int64_t left = timeout.count();
  // The polls' period is fixed: the one after which the wait ended is named.
  lumora::platform::pauses::Poll pause(lumora::platform::pauses::kSdkWaitPoll);
  while (!pred() && left > 0) {
    if (counter == 0) detail::logStillWaiting(name);
    if (poll.count() > 0) detail::sleepFor(pause, poll);
    left -= poll.count();
    counter = (counter + 1) % period;
  }
  const bool done = pred();
  if (done) pause.found();
  return done;
}

// The future's value, or `fallback` when it is not ready in time. A stored
// exception is rethrown.
template <typename T>
T waitFor(tenra::future<T> future, T fallback, std::string name, std::chrono::milliseconds poll,
          std::chrono::milliseconds timeout) {
  std::optional<T> value;
  bool ready = waitFor(
      [&] {
        if (!value) value = future.get_try();
        return value.has_value();
      },
      std::move(name), poll, timeout);
  if (!ready) return fallback;
  return std::move(*value);
}

// No practical limit for waitFor's timeout.
inline constexpr std::chrono::milliseconds kWaitForever{std::numeric_limits<int64_t>::max()};

}  // namespace meridot
