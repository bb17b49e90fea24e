#pragma once
// meridot::Session: the process-wide SDK session, as far as the transfer
// layer and the event lines use it: the configuration provider, the one
// transfer engine over the host's HTTP session, made
// on first use, and the handler of its transfer errors.

#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "analytics/meridot-ingest/session/SessionConfigProvider.h"
#include "analytics/meridot-internal/meridot-core/network/NetworkMonitor.h"
#include "analytics/meridot-internal/meridot-core/transfer/TransferEngine.h"
#include "analytics/meridot-internal/meridot-core/utils/SerialQueue.h"

namespace meridot {

class Session {
 public:
  // Made on first use; lives until the process ends.
  static Session& getInstance();

  // The engine, made on first use (createEngine's exceptions pass on) with
  // onTransferError as its error handler.
  std::shared_ptr<transfer::TransferEngine> getTransferEngine();

  SessionConfigProvider& getConfigProvider() { return configProvider_; }

  // Unless the session's queue is stopped, hands the error to the network
  // monitor (when the session has one) on that queue.
  void onTransferError(std::error_code error, const std::string& message);

 private:
  Session() = default;

  std::recursive_mutex mutex_;
  SessionConfigProvider configProvider_;
  std::shared_ptr<transfer::TransferEngine> engine_;
  std::shared_ptr<NetworkMonitor> networkMonitor_;  // started by setOnline
  SerialQueue queue_;
};

}  // namespace meridot
