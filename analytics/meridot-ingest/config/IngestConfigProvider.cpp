/*
 * Keeps one GUID's ingest configuration current and hands out copies of its values. refreshConfig
 * calls the fetch function and passes the result to updateConfig, which moves it in under the
 * mutex; the value getters go through read, which takes the same mutex. The cycle feeds itself: an
 * expired timer runs onConfigTimeout, which refreshes, notifies and arms the timer for the next
 * round. The owner begins it with startRefreshCycle and ends it with stopRefreshCycle.
 */
#include "analytics/meridot-ingest/config/IngestConfigProvider.h"

#include <chrono>
#include <utility>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot {

using service::config::ingest::FileRotationConfig;
using service::config::ingest::ValidationConfig;

IngestConfigProvider::IngestConfigProvider(std::string configGuid, FetchFunction fetch,
                                           UpdateFunction update)
    : configGuid_(std::move(configGuid)),
      config_(Config::getDefaultConfig()),
      fetch_(std::move(fetch)),
      update_(std::move(update)) {
  timer_.stop();  // idle until the owner starts the cycle
  // An exception from the fetch leaves the constructor, so no provider exists without one
  // completed fetch.
  refreshConfig();
}

IngestConfigProvider::~IngestConfigProvider() {
  MERIDOT_LOG(meridot_loglevel_info, "configprovider", "~IngestConfigProvider", __FILE__,
              __LINE__, "In ~IngestConfigProvider");
}

// The fetch runs before updateConfig takes the mutex, so a slow one does not hold up the getters,
// and one that throws leaves the current values in place.
void IngestConfigProvider::refreshConfig() { updateConfig(fetch_(std::string(configGuid_))); }

void IngestConfigProvider::updateConfig(Config config) {
  MERIDOT_LOG(meridot_loglevel_trace, "configprovider", "updateConfig", __FILE__, __LINE__,
              "Update config for configGuid=%s", configGuid_.c_str());
  std::lock_guard<std::mutex> hold(mutex_);
  // Both sections change under one hold, but two getter calls take the mutex separately and can
  // straddle an update.
  config_.ingest = std::move(config.ingest);
  config_.reserved = std::move(config.reserved);
}

void IngestConfigProvider::scheduleNextUpdate() {
  // Read anew for each round, so a fetched ttl sets the very next wait; with 100 the timer is
  // armed for 100 ms. getConfigTtl locks mutex_, which is not recursive, so this must not run with
  // it held.
  const uint64_t ttl = getConfigTtl();
  MERIDOT_LOG_STREAM(meridot_loglevel_trace, "configprovider", "scheduleNextUpdate", __FILE__,
                     __LINE__,
                     "Schedule update for configGuid=" << configGuid_ << " after " << ttl
                                                       << " ms");
  timer_.setup(std::chrono::milliseconds(ttl), [this] { onConfigTimeout(); });
}

void IngestConfigProvider::onConfigTimeout() {
  refreshConfig();  // a throw ends the cycle: nothing further is scheduled
  // Runs once the new values are in place, so the update function sees them through the getters;
  // the next wait starts after it returns.
  if (update_) update_();
  scheduleNextUpdate();
}

void IngestConfigProvider::startRefreshCycle() {
  // The constructor left the timer stopped, and arming a stopped timer does nothing, so the start
  // must come first.
  timer_.start();
  scheduleNextUpdate();
}

void IngestConfigProvider::stopRefreshCycle() { timer_.stop(); }

// Returns a copy, since a reference into config_ would be read outside the mutex while a refresh
// may be replacing the string.
std::string IngestConfigProvider::getProject() const {
  return read<std::string>([](const Config& c) { return c.ingest.project; });
}
std::string IngestConfigProvider::getApiKey() const {
  return read<std::string>([](const Config& c) { return c.ingest.apiKey; });
}
ValidationConfig IngestConfigProvider::getValidation() const {
  return read<ValidationConfig>([](const Config& c) { return c.reserved.validation; });
}
std::string IngestConfigProvider::getEncryptionPassPhrase() const {
  return read<std::string>(
      [](const Config& c) { return c.reserved.security.encryptionPassphrase; });
}
meridot_environment IngestConfigProvider::getEnvironment() const {
  return read<meridot_environment>([](const Config& c) { return c.ingest.environment; });
}
meridot_source_type IngestConfigProvider::getSourceType() const {
  return read<meridot_source_type>([](const Config& c) { return c.ingest.sourceType; });
}
meridot_source_category IngestConfigProvider::getSourceCategory() const {
  return read<meridot_source_category>([](const Config& c) { return c.ingest.sourceCategory; });
}
meridot_consent IngestConfigProvider::getConsent() const {
  return read<meridot_consent>([](const Config& c) { return c.ingest.consent; });
}
bool IngestConfigProvider::getValidationFlag() const {
  return read<bool>([](const Config& c) { return c.reserved.validation.flag; });
}
bool IngestConfigProvider::getEncryptionEnabled() const {
  return read<bool>([](const Config& c) { return c.reserved.security.encryptionEnabled; });
}
uint64_t IngestConfigProvider::getBatchSize() const {
  return read<uint64_t>([](const Config& c) { return c.reserved.event.batchSize; });
}
uint64_t IngestConfigProvider::getBatchInterval() const {
  return read<uint64_t>([](const Config& c) { return c.reserved.event.batchInterval; });
}
uint64_t IngestConfigProvider::getPauseInterval() const {
  return read<uint64_t>([](const Config& c) { return c.reserved.event.pauseInterval; });
}
FileRotationConfig IngestConfigProvider::getFileRotation() const {
  return read<FileRotationConfig>([](const Config& c) { return c.reserved.filerotation; });
}
uint64_t IngestConfigProvider::getHeartbeatInterval() const {
  return read<uint64_t>([](const Config& c) { return c.reserved.heartbeat.interval; });
}
uint64_t IngestConfigProvider::getConfigTtl() const {
  return read<uint64_t>([](const Config& c) { return c.reserved.config.ttl; });
}

}  // namespace meridot
