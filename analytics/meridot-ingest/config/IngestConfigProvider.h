#pragma once
// meridot::IngestConfigProvider: the current ingest configuration of one
// config GUID behind a mutex. Every getter copies its value under the mutex,
// so a reader sees either the old or the new configuration of that value.
// Neither copied nor moved: its users keep a reference for their whole life.

#include <functional>
#include <mutex>
#include <string>

#include "analytics/meridot-service/config/IngestConfig.h"

namespace meridot {

class IngestConfigProvider {
 public:
  using Config = service::config::ingest::Config;
  using FetchFunction = std::function<Config(const std::string& configGuid)>;
  using UpdateFunction = std::function<void()>;

  // Starts from the built-in configuration, then fetches once (an empty
  // fetch function throws std::bad_function_call).
  IngestConfigProvider(std::string configGuid, FetchFunction fetch, UpdateFunction update = {});
  IngestConfigProvider(const IngestConfigProvider&) = delete;
  IngestConfigProvider& operator=(const IngestConfigProvider&) = delete;

  void refreshConfig();
  // Replaces the whole current configuration.
  void updateConfig(Config config);

  std::string getProject() const;
  meridot_environment getEnvironment() const;
  meridot_source_category getSourceCategory() const;
  service::config::ingest::ValidationConfig getValidation() const;
  std::string getApiKey() const;
  // reserved.heartbeat.interval, milliseconds.
  uint64_t getHeartbeatInterval() const;

 private:
  mutable std::mutex mutex_;
  const std::string configGuid_;
  Config config_;
  FetchFunction fetch_;
  UpdateFunction update_;
};

}  // namespace meridot
