#pragma once
// Pipe mode: the server end of the named-pipe channel the driving program
// opened, carrying <VXSetupMsg> requests, replies and notifications.

#include <cstdint>
#include <string>

#include "utility-services/bridge/CommBridgeImpl.h"

namespace setup {

class IPCInterface {
 public:
  void setPipeName(const std::string& name) { pipeName_ = name; }
  bool connect();
  void disconnect();
  bool sendMessage(const std::string& text);
  // The bridge's listener: the requests that have arrived, one after another.
  static void readPacket(void* self);

 private:
  std::string pipeName_;
  CommBridgeImpl bridge_;
};

// The time a connection waits for its peer: the setting
// "ChannelTimeoutMilliseconds" of private/var/db/lumora/Setup.plist, else 60000.
uint32_t channelTimeoutMs();

}  // namespace setup
