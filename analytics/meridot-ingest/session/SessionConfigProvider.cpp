#include "analytics/meridot-ingest/session/SessionConfigProvider.h"

namespace meridot {

SessionConfigProvider::SessionConfigProvider() : config_(Config::getDefaultConfig()) {}

uint64_t SessionConfigProvider::getRetryInterval(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto& list = config_.error.retryInterval;
  return index < list.size() ? list[index] : 0;
}

size_t SessionConfigProvider::getRetryIntervalCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_.error.retryInterval.size();
}

}  // namespace meridot
