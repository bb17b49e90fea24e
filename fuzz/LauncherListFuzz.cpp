// An application list, and the same bytes as a pipe message from the desktop
// app: the list as each installation mode reads it and its entries' values,
// the handshake's start message and a message of the listener.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "launcher/ipc/IPCWrapper.h"
#include "launcher/packages/PackageLibrary.h"

namespace {

struct Target : IPCSessionTarget {
  bool hasSession() override { return true; }
  void setSubState(int32_t) override {}
  void setApplicationXmlPath(const std::string&) override {}
  void setProxyCredentials(const std::string&, const std::string&) override {}
  int32_t sendDownloadRetryEvent() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = lumora::fuzz::scratchDir() + "/applications.xml";
  static IPCWrapper* ipc = [] {
    static Target target;
    auto* w = new IPCWrapper();
    w->setWorkflowManager(&target);
    return w;
  }();
  if (!lumora::fuzz::writeFile(path, data, size)) return 0;
  for (int32_t mode : {0, 1}) {
    qbt::ApplicationList list;
    if (!qbt::readApplicationInfoXML(path, mode, "https://m/app.xml", list)) continue;
    std::string version;
    qbt::availableDesktopAppVersion(list.desktopAppEntryXml, version);
    qbt::availableLibraryVersion(list.launcherEntryXml);
    qbt::libraryManifestUrl(list.launcherEntryXml);
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  CommunicationBridge::CBPacket packet;
  packet.packetId = 10;
  packet.subId = 0xFFFF;
  packet.data = text.substr(0, text.find('\0'));
  ipc->validateAuthPkt(packet.data);
  ipc->handleIPCPacket(packet);
  IPCWrapper::withoutCredentials(packet.data);
  return 0;
}
