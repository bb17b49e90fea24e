/*
 * Connects the setup tool to the installer that started it, over a named pipe. connect() opens the
 * bridge and registers readPacket(), which passes each request to the package helper, while
 * sendMessage() carries text the other way. A failed read or write, or a termination text, sets
 * the context's finish event and so ends the run.
 */
#include "setup/IPCInterface.h"

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "setup/AppContext.h"
#include "setup/SetupLogger.h"
#include "utility-services/settings/SettingsFile.h"
#include "utility/LogLevel.h"

namespace setup {

namespace {
constexpr const char* kComponent = "IPCInterface";
constexpr int32_t kMessagePacket = 10;
constexpr int32_t kMessageSubId = 0xFFFF;
}  // namespace

// Only a positive setting replaces the default: 5000 gives 5000 ms, while 0, a negative number or
// a missing file gives 60000.
uint32_t channelTimeoutMs() {
  if (auto settings = KIVAUtils::SettingsFile::load("/private/var/db/lumora/Setup.plist"))
    if (auto value = settings->getInt("ChannelTimeoutMilliseconds"); value && *value > 0)
      return static_cast<uint32_t>(*value);
  return 60000;
}

// The bridge keeps this object's address for readPacket(), so the object must outlive the channel.
bool IPCInterface::connect() {
  const int result = bridge_.initCommBridge(CommunicationBridge::kPipeContextChild, pipeName_,
                                            true, channelTimeoutMs(), &IPCInterface::readPacket,
                                            this);
  if (result != 0) {
    setupLog(kiva::ERROR, kComponent,
             "ZOR Helper: Problem initializing Communication Channel. Quitting.");
    return false;
  }
  return true;
}

void IPCInterface::disconnect() { bridge_.closeBridge(); }

bool IPCInterface::sendMessage(const std::string& text) {
  CommunicationBridge::CBPacket packet;
  packet.packetId = kMessagePacket;
  packet.subId = kMessageSubId;
  // The length counts a terminating zero that text.size() leaves out: "abc" is sent as 4.
  packet.dataLength = static_cast<uint32_t>(text.size() + 1);
  packet.data = text;
  const int result = bridge_.CBWritePacket(packet);
  if (result < 0) {
    // A failed empty message is not logged, but it still ends the run.
    if (!text.empty())
      setupLog(kiva::ERROR, kComponent, "Error sending IPC packet to ZQZ: %d", result);
    AppContext::getInstance().signalFinished();
    return false;
  }
  return true;
}

void IPCInterface::readPacket(void* self) {
  auto* ipc = static_cast<IPCInterface*>(self);
  for (;;) {
    CommunicationBridge::CBPacket packet;
    const int result = ipc->bridge_.CBReadPacket(packet);
    // A result of 1 leaves the loop without setting the finish event, unlike the two exits below.
    if (result == 1) return;
    if (result < 0) {
      setupLog(kiva::ERROR, kComponent, "readPacket: Failed to ReadPacket. Error code: %d",
               result);
      AppContext::getInstance().signalFinished();
      return;
    }
    // These texts arrive as ordinary packet data, so they must be caught before handleMessage()
    // takes them for requests.
    if (packet.data == "Terminate channel" ||
        packet.data == "Pipe is closed on other end or is invalid") {
      setupLog(kiva::DEBUG, kComponent,
               "readPacket: Received Termination Message. Breaking from the loop");
      AppContext::getInstance().signalFinished();
      return;
    }
    // The next packet is read only after this call returns.
    AppContext::getInstance().pkrHelper().handleMessage(packet.data);
  }
}

}  // namespace setup
