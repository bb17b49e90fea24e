#pragma once
// meridot::SessionConfigProvider: the session configuration behind a mutex,
// refreshed on a one-shot timer every reserved.config.ttl milliseconds. A
// refresh installs the fetched configuration and applies its log level and
// file parameters to the installed logger.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"
#include "analytics/meridot-internal/meridot-core/utils/Timer.h"
#include "analytics/meridot-service/config/SessionConfig.h"

namespace meridot {

class SessionConfigProvider {
 public:
  using Config = service::config::session::Config;
  using FetchFunction = std::function<Config()>;
  using UpdateFunction = std::function<void()>;

  // Starts from the built-in configuration, then refreshes once (without
  // the update function). The refresh timer is stopped until the owner
  // calls enableTimer.
  SessionConfigProvider(FetchFunction fetch, UpdateFunction update);
  ~SessionConfigProvider();
  SessionConfigProvider(const SessionConfigProvider&) = delete;
  SessionConfigProvider& operator=(const SessionConfigProvider&) = delete;

  void refreshConfig();
  void updateConfig(Config config);
  void scheduleNextUpdate();
  void onConfigTimeout();
  void enableTimer() { timer_.start(); }
  void stopTimer() { timer_.stop(); }

  // The environment's urn, with "https://" in front unless it holds "://";
  // std::out_of_range when the configuration has no such environment.
  std::string getIdentityBaseUrl(meridot_environment environment) const;
  std::string getPermissionBaseUrl(meridot_environment environment) const;
  // reserved.error.retryInterval[index] in ms, 0 past the end.
  uint64_t getRetryInterval(size_t index) const;
  // How many retry intervals there are: the retry budget.
  size_t getRetryIntervalCount() const;
  std::chrono::milliseconds getPollInterval() const;
  Config getConfig() const;

 private:
  mutable std::mutex mutex_;
  Config config_;
  FetchFunction fetch_;
  UpdateFunction update_;
  Timer timer_;
};

}  // namespace meridot
