#include "core/CoreCommandHandler.h"

#include <map>
#include <mutex>

#include "core/CoreLog.h"
#include "core/ExternalGateway.h"

namespace {
std::mutex gInstanceMutex;
CoreCommandHandler* gInstance = nullptr;

using Command = std::string (*)(const MessageObject&);
const std::map<std::string, Command>& commandTable() {
  static const std::map<std::string, Command> table = {
      {"SendMessageToPreviousInstance", &SendMessageToPreviousInstance}};
  return table;
}
}  // namespace

CoreCommandHandler* CoreCommandHandler::GetInstance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (!gInstance) {
    gInstance = new CoreCommandHandler();
    core::log(core::kTrace, "CoreCommandHandler", "CoreCommandHandler Initialized...");
  }
  return gInstance;
}

bool CoreCommandHandler::Finalize() {
  CoreCommandHandler* instance;
  {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    instance = gInstance;
    gInstance = nullptr;
  }
  if (!instance) return false;
  delete instance;
  core::log(core::kTrace, "CoreCommandHandler", "CoreCommandHandler Destructed...");
  return true;
}

std::string CoreCommandHandler::handleMessage(const MessageObject& request) {
  auto it = commandTable().find(request.message);
  if (it == commandTable().end()) return "Undefined";
  return it->second(request);
}

std::string SendMessageToPreviousInstance(const MessageObject& request) {
  ExternalGateway::GetInstance()->GetHostHandlerObject().sendMessageToPreviousInstance(
      request.xmlData);
  return "true";
}
