#pragma once
// The sender every module uses to pass a message to whoever loaded it.

#include <string>

#include "moduleinterface/MessageObject.h"
#include "moduleinterface/MessageStruct.h"

class ExternalGatewayBase {
 public:
  // Null gives false; else copies slots 1 to 4 (slot 0 is not read).
  bool registerHost(const InitializationStructure* init);

  // The host's reply, copied and released; empty without a host function or
  // for a null reply.
  std::string sendMessage(const MessageObject& message);
  std::string sendMessageToHost(const MessageObject& message) { return sendMessage(message); }
  // Set targetType to "Core", resp. "ProcessExe", then send.
  std::string sendMessageToCore(MessageObject& message);
  std::string sendMessageToProcContainer(MessageObject& message);

  HostMessageFn hostMessageFn = nullptr;
  LogMessageFn logMessageFn = nullptr;
  void* extraFn1 = nullptr;
  void* extraFn2 = nullptr;
};
