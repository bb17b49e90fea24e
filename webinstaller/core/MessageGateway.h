#pragma once
// The channel between the two processes of a run: the parent with the page
// and the elevated child that does the privileged work. Numbered packets go
// over the named-pipe bridge; one reader thread per process receives and
// dispatches them, any thread may send. A parent with administrator rights
// has no child and no channel.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "utility-services/bridge/CBPacketFormat.h"
#include "utility-services/bridge/CommBridgeImpl.h"
#include "utility-services/commandline/CommandLineParser.h"
#include "utility-services/helpertool/HelperToolCommunicator.h"
#include "utility/NativeThread.h"

namespace webinstaller {

class MessageGateway {
 public:
  // Packet ids.
  enum PacketId : int32_t {
    kPacketInit = 1,
    kPacketViewMessageToChild = 2,
    kPacketViewMessageToParent = 3,
    kPacketTerminate = 4,
    kPacketInvalidParent = 5,
    kPacketWorkflowData = 6,
    kPacketProxyData = 7,
    kPacketProgressData = 8,
    kPacketZqzVersion = 9,
    kPacketFeaturesString = 16,
    kPacketStartLwt = 17,
  };
  // The fixed second word of every packet.
  static constexpr int32_t kSubId = 0xFFFF;

  MessageGateway();
  // Waits for the reader thread, then closes a bridge that is still open.
  ~MessageGateway();
  MessageGateway(const MessageGateway&) = delete;
  MessageGateway& operator=(const MessageGateway&) = delete;

  bool initialize(const KIVAUtils::CommandLineParser& parser);
  // 0 or the bridge's result; -4 before initialisation, when the bridge is
  // not ready within about a second, or at once when the link has closed.
  int32_t sendIPCMessage(int32_t id, const std::string& text);
  void sendMessageToOtherViewMediator(const std::string& message, const std::string& data,
                                      bool fromView);
  void sendInitMessage();
  void sendProxyData();
  int32_t sendZqzVersion(const std::string& version);
  void sendFeaturesString(const std::string& url);
  void startLwtWorkflow();
  bool waitForIPCChannelToTerminate();

  void readIPCMessages();
  // False: stop reading.
  bool handleIPCMessage(const CommunicationBridge::CBPacket& packet);
  void handleInitMessage(const std::string& xml);
  void handleViewMessage(const std::string& xml, bool fromView);

  // The three payloads' XML, as the peer reads them.
  std::string buildInitMessage();
  static std::string buildViewMessage(const std::string& message, const std::string& data);
  static std::string buildProxyData(const std::string& user, const std::string& password,
                                    bool remember);

  std::string getLastError() const;
  std::string getPipeName() const;
  void setPipeName(const std::string& name);

  std::atomic<int32_t> linkState{0};
  // The link was up and has closed: senders fail at once.
  std::atomic<bool> linkClosed{false};
  std::string lastError;
  std::string pipeName;
  int64_t parentPid = 0;
  // The elevated child this parent started, when it could be named: the
  // wait for its channel ends once it has gone.
  std::atomic<pid_t> childPid{0};
  std::atomic<bool> initialized{false};
  std::atomic<bool> parentValid{true};
  std::atomic<bool> launching{false};
  CommBridgeImpl bridge;
  KIVAUtils::NativeThread readerThread;

 private:
  static void readerThreadEntry(void* gateway);
  bool startReaderThread();
  // The packet written at once, for the reader's first packets.
  int32_t writePacket(int32_t id, const std::string& text);
  void sendInitFailure(const char* subcategory, const char* description);
  void setLastError(const std::string& text);
  void closeChannel();
  // The check of the child's `--pid`: a running copy of this program.
  bool parentIsInstaller() const;

  mutable std::mutex textLock_;  // lastError and pipeName, read by other threads
  bool readerStarted_ = false;
  std::mutex joinLock_;
};

// The platform half: the elevated launch and the helper's blessing.
class MessageGatewayMac {
 public:
  static bool launchElevatedChild(MessageGateway& gateway);
  // Clears `arguments` and fills them; a new pipe name on every call, which
  // becomes the gateway's.
  static void getChildArguments(MessageGateway& gateway, std::vector<std::string>& arguments);
  static bool blessHelperInSilentMode();
  // The helper's dependency files: the package library beside the media in an
  // ESD run, none otherwise.
  static std::vector<FileInfoStruct> getDependencyFiles();
};

}  // namespace webinstaller
