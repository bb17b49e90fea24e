#pragma once
// The launcher's side of the desktop app's pipe in update runs: it opens the
// channel the desktop app made, announces itself, takes the start message
// (list path and proxy credentials), then listens for the user's answers
// while the state machine and the package library's callback send progress,
// errors and the final quit request.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "utility-services/bridge/CommBridgeImpl.h"
#include "utility-services/logging/Logger.h"

// What the pipe changes in the run's session record. The workflow manager
// implements it; hasSession is false while no session record exists, and
// then nothing is changed.
class IPCSessionTarget {
 public:
  virtual ~IPCSessionTarget() = default;
  virtual bool hasSession() = 0;
  virtual void setSubState(int32_t subState) = 0;
  virtual void setApplicationXmlPath(const std::string& path) = 0;
  virtual void setProxyCredentials(const std::string& user, const std::string& password) = 0;
  // The download-retry tracking event of the package installation.
  virtual int32_t sendDownloadRetryEvent() = 0;
};

class IPCWrapper {
 public:
  static IPCWrapper* getInstance();

  // Public so that tests can drive an instance of their own.
  IPCWrapper();
  ~IPCWrapper();
  IPCWrapper(const IPCWrapper&) = delete;
  IPCWrapper& operator=(const IPCWrapper&) = delete;

  void setWorkflowManager(IPCSessionTarget* manager) { workflowManager_ = manager; }
  void registerWorkflowManager(IPCSessionTarget* manager) { workflowManager_ = manager; }
  void setPipeName(const std::string& name) { pipeName_ = name; }
  const std::string& getPipeName() const { return pipeName_; }
  bool isReinitialized() const { return reinitialized_; }
  // Set by the state machine when the run closes; the listener then ends.
  void setStopListening(bool stop) { stopListening_ = stop; }
  void stopListening() { stopListening_ = true; }

  bool createIPCChannel();
  bool handShakeWithClient();
  bool listenIPCPackets();
  bool handleIPCPacket(const CommunicationBridge::CBPacket& packet);
  bool writePacket(const std::string& text);

  bool sendMessageQBTStarted();
  bool sendMessageProgress(float percentage, const std::string& isComplete,
                           const std::string& isCancelEnabled,
                           const std::string& ipcPackageUpdateStarted);
  bool sendMessageError(const std::string& errorType, const std::string& errorCode,
                        const std::string& errorSubCode, const std::string& isRecoverable);
  bool sendMessageError(const std::string& errorType, int32_t errorCode, int32_t errorSubCode,
                        bool isRecoverable);
  bool sendZQZQuit();

  bool blockingReadForIPCPacket(std::string& text, int32_t timeoutMs);
  bool validateAuthPkt(const std::string& text);

  // The channel's wait for the desktop app (one hour); tests shorten it.
  void setConnectTimeoutMs(uint32_t ms) { connectTimeoutMs_ = ms; }

  // `text` with the values of the proxy credential elements left out.
  static std::string withoutCredentials(const std::string& text);

 private:
  // Applies the proxy credentials of a message when a user name is given.
  void takeProxyCredentials(const std::string& user, const std::string& password);

  std::unique_ptr<kiva::Logger> logger_;
  std::unique_ptr<CommBridgeImpl> bridge_;
  IPCSessionTarget* workflowManager_ = nullptr;
  std::string pipeName_;
  std::atomic<bool> reinitialized_{false};
  std::atomic<bool> stopListening_{false};
  uint32_t connectTimeoutMs_ = 3600000;
};
