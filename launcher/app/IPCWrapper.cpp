#include "launcher/app/IPCWrapper.h"

IPCWrapper::IPCWrapper()
    : logger_(std::make_unique<kiva::Logger>("QBT", "", "ZQZ", "QBT", "IPCWrapper")) {}

IPCWrapper* IPCWrapper::getInstance() {
  static IPCWrapper instance;
  return &instance;
}

void IPCWrapper::registerWorkflowManager(WorkflowManager* manager) { manager_ = manager; }
void IPCWrapper::setPipeName(const std::string& name) { pipeName_ = name; }

bool IPCWrapper::handShakeWithClient() {
  logger_->error("", "The update pipe is not available (pipe %s)", pipeName_.c_str());
  return false;
}

void IPCWrapper::listenIPCPackets() {}
void IPCWrapper::stopListening() {}

bool IPCWrapper::sendMessageError(const std::string&, int code, int, bool) {
  logger_->info("Pipe message ERROR %d not sent", code);
  return false;
}

bool IPCWrapper::sendMessageProgress(float percent, const std::string&, const std::string&,
                                     const std::string&) {
  logger_->info("Pipe message PROGRESS %f not sent", percent);
  return false;
}
