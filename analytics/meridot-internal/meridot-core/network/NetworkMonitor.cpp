/*
 * Reports whether the machine is online and calls a listener when that changes. The factory
 * returns the hook's monitor or a Linux one built around a reachability watcher. Starting it
 * subscribes to the watcher, then probes once for the initial state; if subscribing fails, a
 * poller takes over the probing. Notices, the first probe and polls all end in
 * updateNetworkState(), which drops repeats, so the listener sees transitions only.
 */
#include "analytics/meridot-internal/meridot-core/network/NetworkMonitor.h"

#include <mutex>
#include <utility>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/network/NetworkPoller.h"
#include "platform/reachability/Reachability.h"

#define NETMON_LOG(level, function, ...) \
  MERIDOT_LOG(meridot_loglevel_##level, "netmon", function, __FILE__, __LINE__, __VA_ARGS__)

namespace meridot {
namespace {

namespace reach = lumora::platform::reachability;

// A function-local static is built on first use, so a hook can be set even from another file's
// static initialiser.
std::mutex& providerMutex() {
  static std::mutex m;
  return m;
}

std::function<std::unique_ptr<NetworkMonitor>()>& _g_networkMonitorProvider() {
  static std::function<std::unique_ptr<NetworkMonitor>()> provider;
  return provider;
}

// The system's monitor: the routing socket's notices stand in for the
// reachability callback, the default route for the reachability flags.
class LinuxNetworkMonitor : public NetworkMonitor {
 public:
  explicit LinuxNetworkMonitor(std::unique_ptr<reach::Watcher> watcher)
      : watcher_(std::move(watcher)) {}
  // The watcher's callback holds a raw `this`, so watching stops here, while the object is still
  // whole. The base destructor could not do it: by then stopImpl() is pure virtual again.
  ~LinuxNetworkMonitor() override {
    destroyPoller();
    stopImpl();
    watcher_.reset();
  }

  NetworkState probeNetworkState() const override {
    // Without a watcher or readable flags the answer is online. The poller re-arms only while
    // offline, so it then probes once and rests until the next transfer error.
    if (!watcher_) return NetworkState::online;
    const auto flags = reach::currentFlags();
    if (!flags) return NetworkState::online;
    return networkStateFromFlags(*flags);
  }

 protected:
  bool startImpl() override {
    if (!watcher_) {
      NETMON_LOG(error, "startImpl", "Failed to start network monitor");
      return false;
    }
    if (!watcher_->start([this](uint32_t flags) { onReachabilityChange(flags); })) {
      NETMON_LOG(error, "startImpl", "Failed to schedule network monitor");
      return false;
    }
    return true;
  }
  void stopImpl() override {
    if (watcher_) watcher_->stop();
  }

 private:
  void onReachabilityChange(uint32_t flags) {
    NETMON_LOG(debug, "onReachabilityChange", "flags=%s", reachabilityFlagNames(flags).c_str());
    updateNetworkState(networkStateFromFlags(flags));
  }

  std::unique_ptr<reach::Watcher> watcher_;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, NetworkState state) {
  switch (state) {
    case NetworkState::offline:
      return out << "offline";
    case NetworkState::online:
      return out << "online";
  }
  return out << "(unknown)";
}

NetworkMonitor::NetworkMonitor() = default;

NetworkMonitor::~NetworkMonitor() {
  poller_.reset();
  listener_ = nullptr;
}

void NetworkMonitor::destroyPoller() { poller_.reset(); }

void NetworkMonitor::setOnNetworkStateChange(Listener listener) { listener_ = std::move(listener); }

void NetworkMonitor::start() {
  // The exchange lets one of several concurrent callers through; a failed startImpl() sets the
  // flag back so that a later call can retry.
  if (!notStarted_.exchange(false)) return;
  NETMON_LOG(info, "start", "Starting network monitor");
  const bool ok = startImpl();
  notStarted_ = !ok;
  // Probed after subscribing, so a change between the two steps is not missed.
  updateNetworkState(probeNetworkState());
  if (!ok) poller_ = std::make_unique<NetworkPoller>(*this);
}

void NetworkMonitor::setPollInterval(std::chrono::milliseconds interval) {
  // Read when a poll is armed, so a new interval applies from the next arming.
  pollIntervalMs_.store(interval.count());
}

std::chrono::milliseconds NetworkMonitor::getPollInterval() const {
  return std::chrono::milliseconds(pollIntervalMs_.load());
}

void NetworkMonitor::onTransferError(std::error_code, const std::string&) {
  if (poller_) poller_->start();
}

void NetworkMonitor::updateNetworkState(NetworkState state) {
  // The state begins as offline, so a first probe that finds offline calls no listener, while
  // online calls it once.
  if (state_.exchange(state) == state) return;
  MERIDOT_LOG_STREAM(meridot_loglevel_info, "netmon", "updateNetworkState", __FILE__, __LINE__,
                     "network is " << state);
  if (listener_) listener_(state);
}

NetworkState NetworkMonitor::getNetworkState() const { return state_.load(); }

std::unique_ptr<NetworkMonitor> NetworkMonitorFactory::create() {
  {
    std::lock_guard<std::mutex> hold(providerMutex());
    // The hook runs with the mutex held, so it must not call create() or setProvider() itself.
    if (_g_networkMonitorProvider()) return _g_networkMonitorProvider()();
  }
  return createImpl();
}

void NetworkMonitorFactory::setProvider(std::function<std::unique_ptr<NetworkMonitor>()> provider) {
  std::lock_guard<std::mutex> hold(providerMutex());
  _g_networkMonitorProvider() = std::move(provider);
}

std::unique_ptr<NetworkMonitor> NetworkMonitorFactory::createImpl() {
  auto watcher = reach::Watcher::open();
  if (!watcher) NETMON_LOG(error, "createImpl", "Failed to create network monitor");
  // A null watcher still yields a monitor; its startImpl() fails and start() falls back to
  // polling.
  return std::make_unique<LinuxNetworkMonitor>(std::move(watcher));
}

// Reachable, ConnectionRequired and ConnectionOnDemand together give online; adding
// InterventionRequired gives offline. Without ConnectionRequired, Reachable alone decides.
NetworkState networkStateFromFlags(uint32_t flags) {
  const bool reachable = flags & reach::kReachable;
  const bool required = flags & reach::kConnectionRequired;
  const bool intervention = flags & reach::kInterventionRequired;
  const bool automatic = flags & (reach::kConnectionOnTraffic | reach::kConnectionOnDemand);
  return reachable && (!required || (!intervention && automatic)) ? NetworkState::online
                                                                  : NetworkState::offline;
}

std::string reachabilityFlagNames(uint32_t flags) {
  // Table order sets the output order. Bits not listed are skipped, and zero gives an empty
  // string.
  static const std::pair<uint32_t, const char*> kNames[] = {
      {reach::kTransientConnection, "kSCNetworkReachabilityFlagsTransientConnection"},
      {reach::kReachable, "kSCNetworkReachabilityFlagsReachable"},
      {reach::kConnectionRequired, "kSCNetworkReachabilityFlagsConnectionRequired"},
      {reach::kConnectionOnTraffic, "kSCNetworkReachabilityFlagsConnectionOnTraffic"},
      {reach::kInterventionRequired, "kSCNetworkReachabilityFlagsInterventionRequired"},
      {reach::kConnectionOnDemand, "kSCNetworkReachabilityFlagsConnectionOnDemand"},
      {reach::kIsLocalAddress, "kSCNetworkReachabilityFlagsIsLocalAddress"},
      {reach::kIsDirect, "kSCNetworkReachabilityFlagsIsDirect"},
  };
  std::string names;
  for (const auto& [bit, name] : kNames) {
    if (!(flags & bit)) continue;
    if (!names.empty()) names += "|";
    names += name;
  }
  return names;
}

}  // namespace meridot
