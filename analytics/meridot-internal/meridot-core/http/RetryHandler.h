#pragma once
// meridot::http::RetryHandler: whether a failed exchange may be tried again,
// after a wait the caller's function performs. Attempts are never reset: a
// new series takes a new handler. Used from one thread at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <system_error>

#include "analytics/meridot-internal/meridot-core/http/Http.h"

namespace meridot::http {

class RetryHandler {
 public:
  // (delay, retries granted so far) -> true once the retry may go ahead.
  using WaitFunction = std::function<bool(std::chrono::milliseconds, uint32_t)>;

  RetryHandler(uint32_t maximumRetries, std::chrono::milliseconds defaultDelay,
               WaitFunction wait);

  bool shouldRetry(const Response& response);
  uint32_t attempts() const { return attempts_; }

 private:
  uint32_t attempts_ = 0;
  uint32_t maximumRetries_;
  std::chrono::milliseconds defaultDelay_;
  std::set<std::error_code> retriable_;
  WaitFunction wait_;
};

}  // namespace meridot::http
