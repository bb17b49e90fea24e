#include "analytics/meridot-ingest/session/Session.h"

namespace meridot {

Session& Session::getInstance() {
  // Never destroyed: host callbacks and pool threads may use it until exit.
  static Session* session = new Session;
  return *session;
}

std::shared_ptr<transfer::TransferEngine> Session::getTransferEngine() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!engine_) {
    engine_ = transfer::TransferEngineFactory::createEngine();
    engine_->setOnError([](std::error_code error, const std::string& message) {
      Session::getInstance().onTransferError(error, message);
    });
  }
  return engine_;
}

void Session::onTransferError(std::error_code error, const std::string& message) {
  std::shared_ptr<NetworkMonitor> monitor;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    monitor = networkMonitor_;
  }
  queue_.enqueue([monitor, error, message] {
    if (monitor) monitor->onTransferError(error, message);
  });
}

}  // namespace meridot
