#include "analytics/meridot-internal/meridot-core/network/NetworkPoller.h"

#include "analytics/meridot-internal/meridot-core/network/NetworkMonitor.h"

#define POLLER_LOG(level, function, ...) \
  MERIDOT_LOG(meridot_loglevel_##level, "netpoll", function, __FILE__, __LINE__, __VA_ARGS__)

namespace meridot {

NetworkPoller::NetworkPoller(NetworkMonitor& monitor) : monitor_(monitor) { start(); }

NetworkPoller::~NetworkPoller() { stop(); }

void NetworkPoller::start() {
  if (running_.load()) {
    POLLER_LOG(trace, "start", "Network poller timer is already running");
    return;
  }
  POLLER_LOG(info, "start", "Starting network poller");
  timer_.start();
  onPollTimeout();
}

void NetworkPoller::onPollTimeout() {
  const NetworkState state = monitor_.probeNetworkState();
  monitor_.updateNetworkState(state);
  MERIDOT_LOG_STREAM(meridot_loglevel_trace, "netpoll", "onPollTimeout", __FILE__, __LINE__,
                     "network is " << state);
  if (state == NetworkState::offline) setupPollTimer();
}

void NetworkPoller::setupPollTimer() {
  // Marked before arming: an expiry that comes at once must find the mark
  // set, or its clearing would be undone and no later start() would probe.
  running_ = true;
  timer_.setup(monitor_.getPollInterval(), [this] {
    running_ = false;
    onPollTimeout();
  });
}

void NetworkPoller::stop() {
  ScopedLog record("netpoll", meridot_loglevel_info, "stop", __FILE__, __LINE__);
  record << "Stopping network poller";
  record.begin();
  timer_.stop();
  running_ = false;
}

}  // namespace meridot
