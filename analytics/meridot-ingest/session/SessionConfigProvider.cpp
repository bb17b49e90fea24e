/*
 * Holds one configuration that a timer replaces and other threads may read. The constructor and
 * each timeout go through refreshConfig, which calls the fetch function, installs the result and
 * passes the log settings to the logger. A timeout then calls the update function and arms the
 * timer again, so the chain begins with the owner's first scheduleNextUpdate. The mutex covers
 * short reads and writes of the configuration, not the calls to the owner's functions or the
 * logger.
 */
#include "analytics/meridot-ingest/session/SessionConfigProvider.h"

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot {

namespace {

constexpr const char* kComponent = "session.configprovider";

std::string baseUrl(const service::config::session::ServiceMap& map,
                    meridot_environment environment) {
  // Callers hold mutex_. A trailing slash in the urn is kept.
  std::string urn = map.at(environment).urn;
  return urn.find("://") == std::string::npos ? "https://" + urn : urn;
}

}  // namespace

SessionConfigProvider::SessionConfigProvider(FetchFunction fetch, UpdateFunction update)
    : config_(Config::getDefaultConfig()), fetch_(std::move(fetch)), update_(std::move(update)) {
  timer_.stop();
  // Calls fetch_ before the owner has the finished object, so that function must not depend on
  // anything the owner builds later.
  refreshConfig();
}

SessionConfigProvider::~SessionConfigProvider() {
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "~SessionConfigProvider", __FILE__, __LINE__,
              "In ~SessionConfigProvider");
  timer_.stop();
}

void SessionConfigProvider::refreshConfig() {
  updateConfig(fetch_());
  Logger* logger = getLogger();
  // With no logger installed the new configuration still counts; just its log settings go
  // unapplied.
  if (!logger) return;
  Logger::FileParams params;
  meridot_loglevel level;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    level = config_.log.level;
    params.prefix = config_.log.prefix;
    params.logFileRotationSize = config_.filerotation.logFileRotationSize;
    params.logFolderSize = config_.filerotation.logFolderSize;
    params.logFileRetentionPeriod = config_.filerotation.logFileRetentionPeriod;
  }
  logger->setLogLevel(level);
  logger->setLogFileParams(params);
}

void SessionConfigProvider::updateConfig(Config config) {
  MERIDOT_LOG(meridot_loglevel_trace, kComponent, "updateConfig", __FILE__, __LINE__,
              "Update session config");
  std::lock_guard<std::mutex> lock(mutex_);
  // Sections are moved one by one, so a section added to Config must be listed here, or refreshes
  // leave its old value.
  config_.network = std::move(config.network);
  config_.log = std::move(config.log);
  config_.error = std::move(config.error);
  config_.filerotation = std::move(config.filerotation);
  config_.permission = std::move(config.permission);
  config_.identity = std::move(config.identity);
  config_.config = std::move(config.config);
}

void SessionConfigProvider::scheduleNextUpdate() {
  uint64_t ttl;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ttl = config_.config.ttl;
  }
  MERIDOT_LOG(meridot_loglevel_trace, kComponent, "scheduleNextUpdate", __FILE__, __LINE__,
              "Schedule update for session config after %llu ms",
              static_cast<unsigned long long>(ttl));
  timer_.setup(std::chrono::milliseconds(ttl), [this] { onConfigTimeout(); });
}

void SessionConfigProvider::onConfigTimeout() {
  // The refresh comes first so that the update function and the next delay see the new values: if
  // ttl goes from 1000 to 5000, the next timeout is 5000 ms away.
  refreshConfig();
  if (update_) update_();
  scheduleNextUpdate();
}

std::string SessionConfigProvider::getIdentityBaseUrl(meridot_environment environment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return baseUrl(config_.identity, environment);
}

std::string SessionConfigProvider::getPermissionBaseUrl(meridot_environment environment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return baseUrl(config_.permission, environment);
}

uint64_t SessionConfigProvider::getRetryInterval(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto& list = config_.error.retryInterval;
  // With four intervals, index 3 gives the last one and index 4 gives 0.
  return index < list.size() ? list[index] : 0;
}

size_t SessionConfigProvider::getRetryIntervalCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_.error.retryInterval.size();
}

std::chrono::milliseconds SessionConfigProvider::getPollInterval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::chrono::milliseconds(config_.network.pollInterval);
}

SessionConfigProvider::Config SessionConfigProvider::getConfig() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

}  // namespace meridot
