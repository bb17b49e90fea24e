#pragma once
// The command centre's bus mode: the core's end point on the message bus
// (standins/libraries/ferrox), taken when the host's init XML names the bus. Core's
// transports go out to their end points; what comes in from an accepted
// peer enters core through its message function as a version 3 record
// marked inter-process, its source the sender's end point as the bus
// stamped it. Anything from another sender is dropped with a warning.

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "moduleinterface/MessageObject.h"
#include "moduleinterface/MessageStruct.h"
#include "standins/libraries/ferrox/FerroxBus.h"

namespace lumora::standins::cmdcntr {

class BusMode {
 public:
  // Null when the init XML names no bus (the host then plays the bus).
  static std::unique_ptr<BusMode> start(const std::string& initXml, const InitializationStructure& slots);
  ~BusMode();
  BusMode(const BusMode&) = delete;
  BusMode& operator=(const BusMode&) = delete;

  // A message core sent the command centre; false when the bus has no part
  // in it.
  bool handle(const MessageObject& message, std::string& reply);

 private:
  BusMode(InitializationStructure slots, std::set<std::string> peers);
  void arrive(const ferrox::Packet& packet);
  bool accepted(const std::string& appId);
  void deliver(MessageObject& message);
  bool sendTransport(const MessageObject& transport);
  void releaseWaiter(const std::string& requestID);

  InitializationStructure slots_;
  std::mutex mutex_;
  std::set<std::string> peers_;    // the desktop app's own instances
  std::set<std::string> helpers_;  // app IDs core asked about: its helpers
  std::set<std::string> types_;    // "ZQZK.CmdCntr.registerMsg"
  std::unique_ptr<ferrox::Registration> endPoint_;
};

}  // namespace lumora::standins::cmdcntr
