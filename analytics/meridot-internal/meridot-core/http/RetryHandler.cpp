/*
 * Decides whether a failed exchange gets another try. The error must be one of a fixed set of HTTP
 * statuses and retries must remain; then the caller's wait function has the last word. The delay
 * is a positive "retry-after", otherwise the default.
 */
#include "analytics/meridot-internal/meridot-core/http/RetryHandler.h"

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot::http {

RetryHandler::RetryHandler(uint32_t maximumRetries, std::chrono::milliseconds defaultDelay,
                           WaitFunction wait)
    : maximumRetries_(maximumRetries), defaultDelay_(defaultDelay), wait_(std::move(wait)) {
  for (int code : {408, 429, 500, 502, 503, 504}) retriable_.insert({code, HttpErrorCategory()});
}

bool RetryHandler::shouldRetry(const Response& response) {
  if (response.error.value() == 0) return false;
  if (attempts_ >= maximumRetries_) return false;
  const int seconds = response.retryAfter();
  // In 64 bits: 2^31 - 1 seconds in milliseconds does not fit 32.
  const std::chrono::milliseconds delay =
      seconds > 0 ? std::chrono::milliseconds(static_cast<int64_t>(seconds) * 1000) : defaultDelay_;
  if (retriable_.count(response.error) == 0) return false;
  if (wait_(delay, attempts_)) {
    // Counted only after the wait agrees: the first wait is told 0, and a cancelled one uses up no
    // retry.
    ++attempts_;
    return true;
  }
  MERIDOT_LOG(meridot_loglevel_info, "http", "shouldRetry", __FILE__, __LINE__,
              "Cancelled during wait before retry, erroring out");
  return false;
}

}  // namespace meridot::http
