#pragma once
// meridot::NetworkPoller: probes its monitor at once and then, while the
// machine is offline, each time the monitor's poll interval has passed.

#include <atomic>

#include "analytics/meridot-internal/meridot-core/utils/Timer.h"

namespace meridot {

class NetworkMonitor;

class NetworkPoller {
 public:
  // Starts at once (the first probe runs on the caller's thread).
  explicit NetworkPoller(NetworkMonitor& monitor);
  ~NetworkPoller();  // stop()
  NetworkPoller(const NetworkPoller&) = delete;
  NetworkPoller& operator=(const NetworkPoller&) = delete;

  // Probes now unless a poll is armed.
  void start();
  // Disarms the poll and waits for a running one.
  void stop();
  void onPollTimeout();

 private:
  void setupPollTimer();

  std::atomic<bool> running_{false};
  NetworkMonitor& monitor_;
  Timer timer_;
};

}  // namespace meridot
