#pragma once
// The launcher's client of the desktop app's update pipe, as the state
// machine calls it. The pipe protocol's issue gives the bodies; until then
// the handshake fails and the sends only log.

#include <memory>
#include <string>

#include "utility-services/Logger.h"

class WorkflowManager;

class IPCWrapper {
 public:
  static IPCWrapper* getInstance();

  void registerWorkflowManager(WorkflowManager* manager);
  void setPipeName(const std::string& name);
  bool handShakeWithClient();
  // Reads packets until the pipe closes or stopListening is called.
  void listenIPCPackets();
  void stopListening();
  bool sendMessageError(const std::string& text, int code, int subCode, bool recoverable);
  bool sendMessageProgress(float percent, const std::string& isComplete,
                           const std::string& isCancelEnabled,
                           const std::string& packageUpdateStarted);

 private:
  IPCWrapper();
  WorkflowManager* manager_ = nullptr;
  std::string pipeName_;
  std::unique_ptr<kiva::Logger> logger_;
};
