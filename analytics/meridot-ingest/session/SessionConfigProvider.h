#pragma once
// meridot::SessionConfigProvider: the session configuration of the process
// behind a mutex, as far as the event lines read it: the retry delays.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "analytics/meridot-service/config/SessionConfig.h"

namespace meridot {

class SessionConfigProvider {
 public:
  using Config = service::config::session::Config;

  // Holds the built-in session configuration.
  SessionConfigProvider();
  SessionConfigProvider(const SessionConfigProvider&) = delete;
  SessionConfigProvider& operator=(const SessionConfigProvider&) = delete;

  // reserved.error.retryInterval[index] in ms, 0 past the end.
  uint64_t getRetryInterval(size_t index) const;
  // The number of retry intervals: a retry budget.
  size_t getRetryIntervalCount() const;

 private:
  mutable std::mutex mutex_;
  Config config_;
};

}  // namespace meridot
