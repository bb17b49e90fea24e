#include "analytics/meridot-ingest/config/IngestConfigProvider.h"

#include <utility>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot {

IngestConfigProvider::IngestConfigProvider(std::string configGuid, FetchFunction fetch,
                                           UpdateFunction update)
    : configGuid_(std::move(configGuid)),
      config_(Config::getDefaultConfig()),
      fetch_(std::move(fetch)),
      update_(std::move(update)) {
  refreshConfig();
}

void IngestConfigProvider::refreshConfig() { updateConfig(fetch_(std::string(configGuid_))); }

void IngestConfigProvider::updateConfig(Config config) {
  MERIDOT_LOG(meridot_loglevel_trace, "configprovider", "updateConfig", __FILE__, __LINE__,
              "Update config for configGuid=%s", configGuid_.c_str());
  std::lock_guard<std::mutex> hold(mutex_);
  config_ = std::move(config);
}

std::string IngestConfigProvider::getProject() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return config_.ingest.project;
}

meridot_environment IngestConfigProvider::getEnvironment() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return config_.ingest.environment;
}

meridot_source_category IngestConfigProvider::getSourceCategory() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return config_.ingest.sourceCategory;
}

service::config::ingest::ValidationConfig IngestConfigProvider::getValidation() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return config_.reserved.validation;
}

std::string IngestConfigProvider::getApiKey() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return config_.ingest.apiKey;
}

uint64_t IngestConfigProvider::getHeartbeatInterval() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return config_.reserved.heartbeat.interval;
}

}  // namespace meridot
