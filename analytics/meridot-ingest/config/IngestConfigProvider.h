#pragma once
// meridot::IngestConfigProvider: the current ingest configuration of one
// config GUID behind a mutex. Every getter copies its value under the mutex,
// so a reader sees either the old or the new configuration of that value.
// Neither copied nor moved: its users keep a reference for their whole life.
//
// Every reserved.config.ttl ms after the owner started the refresh cycle
// the provider fetches again, replaces its copy and calls the update
// function (on the timer's thread, without the mutex held).

#include <functional>
#include <mutex>
#include <string>

#include "analytics/meridot-internal/meridot-core/utils/Timer.h"
#include "analytics/meridot-service/config/IngestConfig.h"

namespace meridot {

class IngestConfigProvider {
 public:
  using Config = service::config::ingest::Config;
  using FetchFunction = std::function<Config(const std::string& configGuid)>;
  using UpdateFunction = std::function<void()>;

  // Starts from the built-in configuration, then fetches once (an empty
  // fetch function throws std::bad_function_call). The refresh timer stays
  // idle until startRefreshCycle().
  IngestConfigProvider(std::string configGuid, FetchFunction fetch, UpdateFunction update = {});
  ~IngestConfigProvider();
  IngestConfigProvider(const IngestConfigProvider&) = delete;
  IngestConfigProvider& operator=(const IngestConfigProvider&) = delete;

  void refreshConfig();
  // Replaces the whole current configuration; nothing is compared.
  void updateConfig(Config config);
  // Arms the refresh timer for reserved.config.ttl ms; nothing once stopped.
  void scheduleNextUpdate();
  void onConfigTimeout();

  // The owner's steps: re-enable the timer (voiding earlier expiries) and
  // schedule; stop the timer, waiting for a refresh that runs.
  void startRefreshCycle();
  void stopRefreshCycle();

  const std::string& getConfigGuid() const { return configGuid_; }
  std::string getProject() const;
  std::string getApiKey() const;
  service::config::ingest::ValidationConfig getValidation() const;
  std::string getEncryptionPassPhrase() const;

  meridot_environment getEnvironment() const;
  meridot_source_type getSourceType() const;
  meridot_source_category getSourceCategory() const;
  meridot_consent getConsent() const;
  bool getValidationFlag() const;
  bool getEncryptionEnabled() const;
  uint64_t getBatchSize() const;      // events
  uint64_t getBatchInterval() const;  // milliseconds
  uint64_t getPauseInterval() const;  // milliseconds
  service::config::ingest::FileRotationConfig getFileRotation() const;
  uint64_t getHeartbeatInterval() const;  // milliseconds
  uint64_t getConfigTtl() const;          // milliseconds

 private:
  template <typename T, typename F>
  T read(F&& f) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return f(config_);
  }

  mutable std::mutex mutex_;
  const std::string configGuid_;
  Config config_;
  FetchFunction fetch_;
  UpdateFunction update_;
  Timer timer_;
};

}  // namespace meridot
