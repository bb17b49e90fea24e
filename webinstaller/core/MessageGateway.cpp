#include "webinstaller/core/MessageGateway.h"

namespace webinstaller {

MessageGateway::MessageGateway() = default;
MessageGateway::~MessageGateway() = default;

bool MessageGateway::initialize(const KIVAUtils::CommandLineParser&) { return false; }

void MessageGateway::waitForIPCChannelToTerminate() {}

int32_t MessageGateway::sendIPCMessage(int32_t, const std::string&) { return -4; }

void MessageGateway::sendMessageToOtherViewMediator(const std::string&, const std::string&, bool) {}

void MessageGateway::sendProxyData() {}

void MessageGateway::startLwtWorkflow() {}

bool MessageGatewayMac::blessHelperInSilentMode() { return false; }

}  // namespace webinstaller
