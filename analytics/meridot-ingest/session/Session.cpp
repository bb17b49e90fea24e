/*
 * Builds and tears down one process-wide object and routes traffic between its parts and the
 * ingest instances. Callers reach it through an atomic slot; startIngest fills the instance map,
 * and setOnline starts the monitor, brings the transfer engine online if there is one, and has the
 * states derived afresh. Callbacks from the parts come back as member calls, which either go
 * straight to the instances under the recursive instance lock or wait on the serial queue.
 * Separate locks cover the copied state, the monitor pointer and the engine callback's view of the
 * session's life.
 */
#include "analytics/meridot-ingest/session/Session.h"

#include <sstream>

#include "analytics/meridot-internal/meridot-core/log/DefaultLogger.h"
#include "analytics/meridot-internal/meridot-core/sysinfo/SystemInfo.h"
#include "analytics/meridot-internal/meridot-core/utils/LazyInstance.h"
#include "analytics/meridot-internal/meridot-core/utils/Time.h"

namespace meridot {

namespace {

constexpr const char* kComponent = "session";
constexpr const char* kSdkVersion = "1.0.0";

// 0 means no session, 1 that one is being built, and a greater value is the session's address.
std::atomic<long> g_slot{0};

std::mutex& factoryMutex() {
  static std::mutex mutex;
  return mutex;
}

Session::InstanceFactory& factory() {
  static Session::InstanceFactory f;
  return f;
}

Session* fromSlot(long value) { return reinterpret_cast<Session*>(value); }

}  // namespace

Session& Session::getInstance() {
  long value = g_slot.load();
  if (value > 1) return *fromSlot(value);
  // One caller gets true and must either publish the pointer or put the slot back to 0; the rest
  // wait and fall through to the second load.
  if (internal::needsLazyInstance(&g_slot)) {
    Session* session = nullptr;
    try {
      session = new Session;
    } catch (...) {
      g_slot.store(0);  // waiting callers would otherwise wait for ever
      throw;
    }
    internal::completeLazyInstance(&g_slot, reinterpret_cast<long>(session), nullptr, nullptr);
    return *session;
  }
  value = g_slot.load();
  if (value <= 1) throw make_system_error(meridot_error_unknown);  // its construction failed
  return *fromSlot(value);
}

Session* Session::getInstanceIfExists() {
  if (g_slot.load() == 0) return nullptr;
  return &getInstance();
}

void Session::resetInstance() {
  long value = g_slot.load();
  if (value <= 1) return;
  delete fromSlot(value);
  g_slot.store(0);
}

void Session::setInstanceFactory(InstanceFactory f) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  factory() = std::move(f);
}

// Members are initialised in the order the class declares them. The logger comes before the
// configuration provider, whose constructor already calls onFetchConfig and applies log settings.
Session::Session()
    : sessionGuid_(utils::newGuid()),
      logManager_(getDefaultLogger(meridot_loglevel_trace,
                                   [this](const std::string& reason, uint64_t count,
                                          uint64_t bytes) { onLogPurge(reason, count, bytes); })),
      configProvider_([this] { return onFetchConfig(); }, [this] { onConfigUpdate(); }),
      networkMonitor_(NetworkMonitorFactory::create()) {
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "Session", __FILE__, __LINE__,
              "initialize session: sdk-version=%s", kSdkVersion);
  logManager_.start();
  networkMonitor_->setOnNetworkStateChange([this](NetworkState state) {
    onNetworkStateChange(state);
  });
  identityManager_.setCallbacks(
      [this] { updateState(); },
      [this](std::shared_ptr<service::orn::Profile> profile) { updateOrnData(std::move(profile)); },
      [this](MetaEvent event) { logMetaEvent(event); });
  // The timer is enabled last because onConfigUpdate uses the monitor, which is made after the
  // provider. The provider's constructor has fetched once by then, without calling onConfigUpdate.
  configProvider_.enableTimer();
  configProvider_.scheduleNextUpdate();
}

Session::~Session() {
  {
    // Taking the lock waits for an engine callback already inside onTransferError; later ones see
    // alive as false and leave the session alone.
    std::lock_guard<std::mutex> lock(life_->mutex);
    life_->alive = false;
  }
  configProvider_.stopTimer();
  {
    // The pointer is taken under the lock but destroyed after its release, so queued transfer
    // errors and getNetState find null instead of waiting for the monitor's destructor.
    std::unique_ptr<NetworkMonitor> monitor;
    {
      std::lock_guard<std::mutex> lock(monitorMutex_);
      monitor = std::move(networkMonitor_);
    }
  }
  // queue_ is declared first and so destroyed last; without this stop its tasks could still use
  // members that are already gone.
  queue_.stop();
}

std::string Session::getSessionGuid() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return sessionGuid_;
}

Session::TextMap Session::getVrtProfile() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return vrtProfile_;
}

void Session::setHostCommonData(TextMap data) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  hostCommonData_ = std::move(data);
}

Session::TextMap Session::getHostCommonData() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return hostCommonData_;
}

void Session::setIngestConfig(const std::string& configGuid,
                              service::config::ingest::Config config) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  ingestConfigs_.emplace(configGuid, std::move(config));
}

service::config::ingest::Config Session::getIngestConfig(const std::string& configGuid) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto found = ingestConfigs_.find(configGuid);
    if (found != ingestConfigs_.end()) return found->second;
  }
  return service::config::ingest::Config::getDefaultConfig();
}

void Session::startIngest(const std::string& configGuid, const std::string& commonData,
                          ErrorCallback onError, IngestInstance** out) {
  // Held while the instance is made, so two callers with one GUID cannot both create it. Being
  // recursive, it lets the new instance call back into the session on this thread. If creation
  // throws, nothing is stored and out is not written.
  std::lock_guard<std::recursive_mutex> lock(instanceMutex_);
  auto found = instances_.find(configGuid);
  if (found != instances_.end()) {
    *out = found->second.get();
    return;
  }
  std::shared_ptr<IngestInstance> instance = createIngestInstance(configGuid, commonData, onError);
  *out = instance.get();
  instances_[configGuid] = std::move(instance);
}

std::shared_ptr<IngestInstance> Session::createIngestInstance(const std::string& configGuid,
                                                              const std::string& commonData,
                                                              ErrorCallback onError) {
  InstanceFactory f;
  {
    std::lock_guard<std::mutex> lock(factoryMutex());
    f = factory();
  }
  if (f) return f(configGuid, commonData, onError);
  return makeIngestInstance(configGuid, commonData, onError);
}

bool Session::hasIngestInstance(const IngestInstance* instance) {
  std::lock_guard<std::recursive_mutex> lock(instanceMutex_);
  for (const auto& entry : instances_)
    if (entry.second.get() == instance) return true;
  return false;
}

std::shared_ptr<transfer::TransferEngine> Session::getTransferEngine() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (!engine_) {
    std::shared_ptr<transfer::TransferEngine> engine =
        transfer::TransferEngineFactory::createEngine();
    // The callback holds its own reference to life_, because the engine can outlive the session.
    // The lock is kept through the call so that the destructor cannot pass between the check of
    // alive and the use of this.
    engine->setOnError([this, life = life_](std::error_code error, const std::string& message) {
      std::lock_guard<std::mutex> lock(life->mutex);
      if (life->alive) onTransferError(error, message);
    });
    engine_ = std::move(engine);
  }
  return engine_;
}

void Session::setOnline() {
  {
    std::lock_guard<std::recursive_mutex> lock(instanceMutex_);
    for (const auto& entry : instances_) entry.second->onOnline();
  }
  // Set before the final updateState, since getClientPreferredState and getIdentityState do not
  // answer On until it is true.
  online_ = true;
  {
    std::lock_guard<std::mutex> lock(monitorMutex_);
    if (networkMonitor_) networkMonitor_->start();
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (engine_) engine_->online();
  }
  updateState();
}

void Session::updateState() {
  std::lock_guard<std::recursive_mutex> lock(instanceMutex_);
  for (const auto& entry : instances_) entry.second->updateState();
}

// Reflects whether setOnline has been called, not the network; nothing sets online_ back to false.
State Session::getClientPreferredState() { return online_ ? State::On : State::SaveOnly; }

State Session::getNetState() {
  // The session's end takes the monitor away under this lock.
  std::lock_guard<std::mutex> lock(monitorMutex_);
  return networkMonitor_ && networkMonitor_->getNetworkState() == NetworkState::online
             ? State::On
             : State::SaveOnly;
}

// Denied consent gives Off without a request. Granted consent needs the profile alone; any other
// value also needs the tracking flag, which decides between On and Off. A missing token or a
// failed fetch gives SaveOnly, so events are kept: with default consent a 503 on the profile gives
// SaveOnly, and a later successful fetch for an opted-in user gives On.
State Session::getIdentityState(meridot_consent consent, meridot_environment environment) {
  if (consent == meridot_consent_false) return State::Off;
  if (!identityManager_.hasAccessToken() || !online_) return State::SaveOnly;
  identityManager_.fetchInfo(consent == meridot_consent_true, environment);
  const std::error_code error = identityManager_.error();
  if (consent == meridot_consent_true) return error ? State::SaveOnly : State::On;
  if (error) return State::SaveOnly;
  return identityManager_.optedIn() ? State::On : State::Off;
}

void Session::reportError(meridot_error error) {
  queue_.enqueue([this, error] {
    std::lock_guard<std::recursive_mutex> lock(instanceMutex_);
    // instances_ is ordered by GUID, so with "a" and "b" registered it is "a" that gets the error.
    if (!instances_.empty()) instances_.begin()->second->reportError(error);
  });
}

void Session::logMetaEvent(const MetaEvent& event) {
  queue_.enqueue([this, event] {
    std::lock_guard<std::recursive_mutex> lock(instanceMutex_);
    if (!instances_.empty()) instances_.begin()->second->logMetaEvent(event);
  });
}

void Session::updateOrnData(std::shared_ptr<service::orn::Profile> profile) {
  queue_.enqueue([this, profile] {
    std::lock_guard<std::recursive_mutex> lock(instanceMutex_);
    for (const auto& entry : instances_) entry.second->setOrnData(profile);
  });
}

void Session::onTransferError(std::error_code error, const std::string& message) {
  queue_.enqueue([this, error, message] {
    std::lock_guard<std::mutex> lock(monitorMutex_);
    if (networkMonitor_) networkMonitor_->onTransferError(error, message);
  });
}

void Session::onNetworkStateChange(NetworkState state) {
  std::ostringstream text;
  text << state;
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "onNetworkStateChange", __FILE__, __LINE__,
              "network is %s", text.str().c_str());
  sysinfo::setOnline(state == NetworkState::online);
  if (state == NetworkState::online) {
    updateState();
    return;
  }
  // For any state but online, instances are handed SaveOnly for both values instead of deriving
  // them, so events are stored and not posted.
  std::lock_guard<std::recursive_mutex> lock(instanceMutex_);
  for (const auto& entry : instances_) entry.second->updateState(State::SaveOnly, State::SaveOnly);
}

void Session::onLogPurge(const std::string& reason, uint64_t count, uint64_t bytes) {
  logMetaEvent(MetaEvent::createPurgeMetaEvent("log", reason, count, bytes));
}

service::config::session::Config Session::onFetchConfig() {
  MERIDOT_LOG(meridot_loglevel_debug, kComponent, "onFetchConfig", __FILE__, __LINE__,
              "Fetch session config");
  return service::config::session::Config::getDefaultConfig();
}

void Session::onConfigUpdate() {
  const std::chrono::milliseconds interval = configProvider_.getPollInterval();
  std::lock_guard<std::mutex> lock(monitorMutex_);
  if (networkMonitor_) networkMonitor_->setPollInterval(interval);
}

}  // namespace meridot
