#pragma once
// The parent-child message gateway over the named-pipe bridge, and its
// macOS half (elevated launch, helper blessing). Shells until the gateway is
// built: nothing is sent and a child cannot initialise.

#include <atomic>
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
  // Nothing is sent while there is no channel.
  void sendMessageToOtherViewMediator(const std::string& message, const std::string& data,
                                      bool fromView);
  void sendProxyData();
  void startLwtWorkflow();

  // 0 no channel, 1 waiting for the other end, 2 connected.
  std::atomic<int32_t> linkState{0};
  // The last failure, appended to the workflow's "OtherProcessInactive".
  std::string lastError;
};

class MessageGatewayMac {
 public:
  // False until the helper blessing is built.
  static bool blessHelperInSilentMode();
};

}  // namespace webinstaller
