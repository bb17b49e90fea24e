// One packet of the web installer's gateway as the reader thread hands it on:
// the first byte picks the packet id and the side (parent or child), the rest
// is the payload. Whatever arrives, the handler neither crashes nor ends the
// channel on anything but the two ending packets.

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/root/SystemRoot.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace {

constexpr int32_t kIds[] = {1, 2, 3, 6, 7, 8, 9, 16, 17, 10};

// Page messages from the input stay in this process: nothing is opened or
// sent to a page.
class QuietMediator : public webinstaller::ViewMediatorBase {
 public:
  void sendMessageToView(const std::string&, const std::string&) override {}
  void handlePageEvent(const std::string&, const std::string&) override {}
};

webinstaller::ApplicationContext* context() {
  static webinstaller::ApplicationContext* made = [] {
    std::string root = lumora::fuzz::scratchDir();
    char resolved[PATH_MAX];
    if (!realpath(root.c_str(), resolved)) std::abort();
    root = resolved;
    setenv("LUMORA_ROOT", root.c_str(), 1);
    lumora::platform::setSystemRoot(root);
    std::filesystem::create_directories(root + "/tmp");
    lumora::fuzz::silenceXmlErrors();
    webinstaller::installInterfaceLayer();
    webinstaller::ApplicationContext* c = webinstaller::ApplicationContext::getInstance();
    c->viewMediator = webinstaller::makeOwned<webinstaller::ViewMediatorBase>(new QuietMediator());
    return c;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  webinstaller::ApplicationContext* c = context();
  c->childProcess = (data[0] & 0x80) != 0;
  CommunicationBridge::CBPacket packet;
  packet.packetId = kIds[(data[0] & 0x7F) % (sizeof kIds / sizeof kIds[0])];
  packet.subId = 0xFFFF;
  packet.data.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  packet.data = packet.data.substr(0, packet.data.find('\0'));
  packet.dataLength = static_cast<uint32_t>(packet.data.size() + 1);
  if (!c->messageGateway->handleIPCMessage(packet)) std::abort();
  return 0;
}
