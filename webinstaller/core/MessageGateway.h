#pragma once
// The parent-child message gateway over the named-pipe bridge, and its
// macOS half (elevated launch, helper blessing). Shells until the gateway is
// built: nothing is sent and a child cannot initialise.

#include <cstdint>
#include <string>

#include "utility-services/CommandLineParser.h"

namespace webinstaller {

class MessageGateway {
 public:
  MessageGateway();
  ~MessageGateway();
  MessageGateway(const MessageGateway&) = delete;
  MessageGateway& operator=(const MessageGateway&) = delete;

  // False: the channel to the other process is not built yet.
  bool initialize(const KIVAUtils::CommandLineParser& parser);
  // Returns when the parent ended the channel; at once while there is none.
  void waitForIPCChannelToTerminate();
  // -4: the gateway is not initialised.
  int32_t sendIPCMessage(int32_t id, const std::string& text);
};

class MessageGatewayMac {
 public:
  // False until the helper blessing is built.
  static bool blessHelperInSilentMode();
};

}  // namespace webinstaller
