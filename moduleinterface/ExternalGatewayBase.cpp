/*
 * Holds the loader's function pointers and sends messages through them, turning a raw reply into
 * an owned string. registerHost has to come first, since sending without a host function gives an
 * empty text.
 */
#include "moduleinterface/ExternalGatewayBase.h"

bool ExternalGatewayBase::registerHost(const InitializationStructure* init) {
  if (!init) return false;
  hostMessageFn = init->hostMessageFn;
  logMessageFn = init->logMessageFn;
  extraFn1 = init->extraFn1;
  extraFn2 = init->extraFn2;
  return true;
}

std::string ExternalGatewayBase::sendMessage(const MessageObject& message) {
  if (!hostMessageFn) return "";
  MessageReleaseFn release = nullptr;
  const char* reply = hostMessageFn(message.convertToMessageStruct(), &release);
  if (!reply) return "";
  // Copied before the release, which may free the buffer reply points to.
  std::string copy = reply;
  if (release) release(reply);
  return copy;
}

std::string ExternalGatewayBase::sendMessageToCore(MessageObject& message) {
  message.targetType = "Core";
  return sendMessage(message);
}

std::string ExternalGatewayBase::sendMessageToProcContainer(MessageObject& message) {
  message.targetType = "ProcessExe";
  return sendMessage(message);
}
