#pragma once
// meridot::HealthCheck: while started, posts one heartbeat meta event
// straight to the ingest service every heartbeat interval (read afresh for
// each one), one at a time, never retried; each outcome is logged and the
// next heartbeat follows one interval after it. Every step that touches the
// heartbeat in flight runs on the health check's own serial queue.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-ingest/event/MetaEvent.h"
#include "analytics/meridot-internal/meridot-core/transfer/Transfer.h"
#include "analytics/meridot-internal/meridot-core/utils/SerialQueue.h"
#include "analytics/meridot-internal/meridot-core/utils/Timer.h"

namespace meridot {

class HealthCheck {
 public:
  using PayloadFunction = std::function<std::string(const MetaEvent&)>;

  explicit HealthCheck(IngestConfigProvider& provider);
  // Stops, lets queued steps run, cancels the heartbeat in flight and waits
  // for its end.
  ~HealthCheck();
  HealthCheck(const HealthCheck&) = delete;
  HealthCheck& operator=(const HealthCheck&) = delete;

  // Set by the owner before start(): a meta event to its ingest payload.
  void setPayloadConverter(PayloadFunction convert);

  // Both idempotent; callable from any thread.
  void start();
  void stop();

 private:
  void schedule();
  void onHealthCheckTimeout();
  bool initiateRequest();
  void onNetworkResponse();
  void finalizeRequest();
  void enqueueTask(std::function<void()> task);

  SerialQueue queue_;
  std::atomic<bool> stopped_{true};
  IngestConfigProvider& provider_;
  PayloadFunction payload_;
  std::shared_ptr<transfer::RequestHandle> request_;  // on the queue only
  Timer timer_;
};

}  // namespace meridot
