#pragma once
// The process-wide message router of the core module: every message from the
// host and from loaded applets enters here and goes to one applet instance,
// all loaded applets, the command centre, the core commands, the host or the
// applet that holds a named role; synchronous requests to other instances
// wait here for their answers.

#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/AsyncMessageProcessor.h"
#include "core/CoreSettings.h"
#include "core/GatewaySink.h"
#include "moduleinterface/ExternalGatewayBase.h"
#include "core/HostProcessInfo.h"
#include "moduleinterface/MessageObject.h"
#include "core/ObjectQueue.h"
#include "utility/EventUtils.h"
#include "utility/NativeCriticalSection.h"

class Applet;

class ExternalGateway {
 public:
  static ExternalGateway* GetInstance();
  // Releases the instance lock, destroys the singleton (after every queued
  // operation has finished); false when there was none.
  static bool Finalize();
  // Calls from outside (the host, applets, core extensions) are taken again;
  // at initialize.
  static void OpenEntries();
  // Refuses later calls from outside, then waits for those under way
  // (ending their waits for answers); a call from a thread inside the
  // module still passes.
  static void CloseEntries();
  // Marks this thread as inside the module while it lives (see GatewaySink.h).
  using InsideModule = core::gateway::InsideModule;

  int32_t registerHost(const char* initXml, const InitializationStructure* init);
  HostProcessInfo& GetHostHandlerObject() { return hostInfo; }
  ExternalGatewayBase& getHostSlots() { return hostSlots; }

  static const char* processMessageFromOutside(MessageStruct* record, MessageReleaseFn* release);
  static bool processOldMessageFromOutside(const char* commandXml);
  static void handleShuttingDown() {}

  // The four-argument routes: the message, the caller's incoming record, its
  // release out-parameter and a pass-through out-parameter (each may be null).
  std::string handleMessage(const MessageObject& message, MessageStruct* record = nullptr,
                            MessageReleaseFn* release = nullptr,
                            const char** passThrough = nullptr);
  std::string sendMessageToApplet(const MessageObject& message, MessageStruct* record = nullptr,
                                  MessageReleaseFn* release = nullptr,
                                  const char** passThrough = nullptr);
  std::string sendMessageToCmdCntr(const MessageObject& message, MessageStruct* record = nullptr,
                                   MessageReleaseFn* release = nullptr,
                                   const char** passThrough = nullptr);
  std::string sendMessageToAllAppletInstances(Applet* applet, MessageObject message);
  std::string sendMessageToRemoteAppletInstances(Applet* applet, const MessageObject& message);
  std::string sendMessageToOtherInstances(const MessageObject& message, const std::string& name,
                                          const std::string& targetID,
                                          const std::string& targetVersion);
  void sendMessageToRemoteCores(const MessageObject& message, const std::string& name);
  std::string sendMessageToProcessExe(const std::string& name, const std::string& payload,
                                      bool isAsync, bool mainThread);
  std::string sendMessageToQueue(const MessageObject& message);

  bool setRequestResponseVal(const std::string& requestID, const std::string& response);
  void sendSyncResponseForRequest(const MessageObject& request, const std::string& response);
  void registerExternalCores(const std::pair<std::string, std::string>& core);
  void unRegisterExternalCores(const std::pair<std::string, std::string>& core);
  void releaseAllBlockingReqs();
  void showCorruptionError(const std::string& errorType, const std::string& errorCode);

  bool isVerbose() const { return verbose; }
  const core::Settings& getSettings() const { return settings; }
  // False, with a log line, for a message past the size limit (its texts
  // together); such a message is refused like an invalid record.
  bool withinMessageLimit(const MessageStruct* record) const;
  bool withinMessageLimit(const std::string& text) const;
  core::ObjectQueue<MessageObject*>& getMessageQueue() { return messageQueue; }
  AsyncMessageProcessor& getProcessor() { return processor; }

 private:
  ExternalGateway();
  ~ExternalGateway();

  // Delivery into an applet module (step E); `target` receives `copy`.
  std::string deliverToApplet(Applet* target, const MessageObject& copy, bool passThroughAllowed,
                              MessageStruct* record, MessageReleaseFn* release,
                              const char** passThrough);
  std::string deliverCurrentInterface(void* entryPoint, const MessageObject& copy,
                                      bool passThroughAllowed, MessageStruct* record,
                                      MessageReleaseFn* release, const char** passThrough);

  const core::Settings settings;
  ExternalGatewayBase hostSlots;
  AsyncMessageProcessor processor;
  HostProcessInfo hostInfo;
  std::map<std::string, std::pair<std::string, KIVA_Event_t>> responseTable;
  std::set<std::pair<std::string, std::string>> externalCores;
  KIVAUtils::NativeCriticalSection messengerLock;
  KIVAUtils::NativeCriticalSection responseLock;
  core::ObjectQueue<MessageObject*> messageQueue;
  bool verbose = false;
};
