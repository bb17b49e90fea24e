#pragma once
// What the core's classes below the message router (the applets and their
// manager, the queue's workers, the command handler, the remote helpers and
// the host's notifications) send into it or read of it: all they take of
// ExternalGateway. The router defines these (ExternalGateway.cpp); each acts
// on its singleton, as a call through ExternalGateway::GetInstance would.

#include <string>

#include "core/CoreSettings.h"
#include "core/ObjectQueue.h"
#include "moduleinterface/MessageObject.h"
#include "moduleinterface/MessageStruct.h"

class HostProcessInfo;

namespace core::gateway {

// Marks this thread as inside the module while it lives: the queue's
// operations and finalize, whose calls into the module pass the closed gate.
class InsideModule {
 public:
  InsideModule();
  ~InsideModule();
  InsideModule(const InsideModule&) = delete;
  InsideModule& operator=(const InsideModule&) = delete;
};

// The module's entry points that an applet is handed at its start.
HostMessageFn hostMessageEntry();
bool (*oldHostMessageEntry())(const char* commandXml);

// Routes a message the way a message from outside goes; its reply.
std::string handleMessage(const MessageObject& message);
void sendSyncResponseForRequest(const MessageObject& request, const std::string& response);
std::string sendMessageToQueue(const MessageObject& message);
std::string sendMessageToCmdCntr(const MessageObject& message);
std::string sendMessageToProcessExe(const std::string& name, const std::string& payload,
                                    bool isAsync, bool mainThread);
std::string sendMessageToOtherInstances(const MessageObject& message, const std::string& name,
                                        const std::string& targetID,
                                        const std::string& targetVersion);
void showCorruptionError(const std::string& errorType, const std::string& errorCode);
void handleShuttingDown();

// The queue the workers drain, and what they log.
ObjectQueue<MessageObject*>& messageQueue();
bool isVerbose();
bool withinMessageLimit(const std::string& text);
const Settings& settings();
HostProcessInfo& hostInfo();

}  // namespace core::gateway
