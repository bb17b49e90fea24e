#pragma once
// The handler of messages whose target type is "Core": a table from message
// name to command; any other name goes to every loaded core extension.

#include <string>

#include "core/FunctionMapper.h"
#include "moduleinterface/MessageObject.h"

class CoreCommandHandler : public KIVAUtils::FunctionMapper<std::string, const MessageObject&> {
 public:
  // Made and filled on the first call, once the host is registered (the
  // table depends on whether this is the service instance).
  static CoreCommandHandler* GetInstance();
  // False when there was no instance.
  static bool Finalize();

  // Fills the table; nothing when it already holds an entry.
  void initialize();
  void initNativeFunctions();
  // The command's reply, or the core extensions' broadcast result.
  std::string handleMessage(const MessageObject& request);
  // Service instance only: tells the command centre which remote-helper
  // messages the core answers.
  void registerWithCmdCntr();
  // Message names in table order, for callers that walk every command.
  static const char* const* commandNames();

 private:
  CoreCommandHandler() = default;
  ~CoreCommandHandler();
  void add(const char* name, Function function) { functions_[name] = function; }
};

// Hands the request to every core extension as an applet message; "false"
// when the list held a null entry, else "true".
std::string BroadcastMessageToAllCoreExtensions(const MessageObject& request);
