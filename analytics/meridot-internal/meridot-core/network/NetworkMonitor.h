#pragma once
// meridot::NetworkMonitor: tells the SDK whether the machine reaches the
// Internet (any IPv4 route) and calls one listener on every change. When the
// system's change notices cannot be set up, a NetworkPoller probes instead:
// at once, then at the poll interval while offline, and again on every
// transfer error.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

namespace meridot {

enum class NetworkState : int32_t { offline = 0, online = 1 };

// "offline", "online", "(unknown)" for any other value.
std::ostream& operator<<(std::ostream& out, NetworkState state);

class NetworkPoller;

class NetworkMonitor {
 public:
  using Listener = std::function<void(NetworkState)>;

  NetworkMonitor();
  virtual ~NetworkMonitor();  // the poller first (its timer stops), then the listener
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  virtual NetworkState probeNetworkState() const = 0;

  // Set before start(): the listener is read without a lock. It runs on the
  // thread that saw the change and must be safe on any thread.
  void setOnNetworkStateChange(Listener listener);
  // Watches for changes; a start after a failed one tries again.
  void start();
  void setPollInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds getPollInterval() const;
  // Wakes the poller, when there is one; the error itself is not looked at.
  void onTransferError(std::error_code error, const std::string& message);
  // Reports `state` once when it differs from the current one.
  void updateNetworkState(NetworkState state);
  NetworkState getNetworkState() const;

 protected:
  virtual bool startImpl() = 0;
  virtual void stopImpl() = 0;
  // Stops and destroys the poller. A derived monitor calls it first in its
  // destructor: a poll running meanwhile calls probeNetworkState(), which
  // must not reach a monitor whose derived part is already gone.
  void destroyPoller();

 private:
  std::atomic<bool> notStarted_{true};
  std::atomic<NetworkState> state_{NetworkState::offline};
  Listener listener_;
  std::atomic<int64_t> pollIntervalMs_{30000};
  std::unique_ptr<NetworkPoller> poller_;
};

class NetworkMonitorFactory {
 public:
  // The hook's monitor when a hook is set, else the system's.
  static std::unique_ptr<NetworkMonitor> create();
  // For tests: the hook create() asks first; empty restores the system's.
  static void setProvider(std::function<std::unique_ptr<NetworkMonitor>()> provider);

 private:
  static std::unique_ptr<NetworkMonitor> createImpl();
};

// The reachability rule: online when Reachable is set and either no
// connection is required, or one is made on traffic or on demand without
// the user's intervention.
NetworkState networkStateFromFlags(uint32_t flags);
// The names of the set flags joined by "|", in the flags' order.
std::string reachabilityFlagNames(uint32_t flags);

}  // namespace meridot
