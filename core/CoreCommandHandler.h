#pragma once
// The handler of messages whose target type is "Core". Its command table
// holds, so far, the one command the single-instance hand-over needs.

#include <string>

#include "core/MessageObject.h"

class CoreCommandHandler {
 public:
  static CoreCommandHandler* GetInstance();
  // False when there was no instance.
  static bool Finalize();

  // The command's reply; "Undefined" for a name the table does not hold.
  std::string handleMessage(const MessageObject& request);
  void registerWithCmdCntr() {}
};

// Posts the request's xmlData to the host's earlier instance; "true".
std::string SendMessageToPreviousInstance(const MessageObject& request);
