/*
 * Starts a separate helper program and proves the two ends to each other before handing it its
 * next pipe name. launchInstallHelper finds the helper, starts a checked copy with a fresh channel
 * name and runs the handshake: read SYNC, send AUTH with time-based tokens, read AUTH_RESP.
 * Packets are small XML documents under one msg root, built by a shared function and read back by
 * path queries. The handshake leaves the bridge open on success, because REINIT travels over the
 * same channel before it is closed.
 */
#include "webinstaller/core/InstallHelperInterface.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#include "utility-services/settings/HelperHandshakeSettings.h"
#include "platform/pauses/Pauses.h"
#include "utility-services/bridge/CBPacketFormat.h"
#include "utility-services/crypto/CheckedLibraryCopy.h"
#include "utility-services/bridge/CommBridgeImpl.h"
#include "utility-services/validators/ValidatorBase.h"
#include "platform/processes/Processes.h"
#include "utility/FileUtils.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WebInstallerSettings.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "InstallHelperInterface";
constexpr const char* kHelperFolder = "ElevationManager";
constexpr const char* kHelperName = "Zarvo Installer";

using KIVAUtils::FileUtils;

// The length counts one byte more than the text, for the terminating zero: "<msg/>" has 6
// characters and gives 7.
CommunicationBridge::CBPacket textPacket(const std::string& text) {
  CommunicationBridge::CBPacket packet;
  packet.packetId = 10;
  packet.subId = 0xFFFF;
  packet.dataLength = static_cast<uint32_t>(text.size() + 1);
  packet.data = text;
  return packet;
}

// "<msg/>" with the children in order; empty when the document cannot be made.
std::string message(const std::vector<std::pair<std::string, std::string>>& children) {
  KIVAUtils::XMLParser1 xml;
  KIVAUtils::ZDNode root = nullptr;
  if (!xml.initWithXMLString("<msg/>") || !xml.getRootNode(root) || !root) return {};
  // Children are added in the order given. One failed addition discards the whole document, so a
  // partial packet is not returned.
  for (const auto& [name, value] : children)
    if (!xml.addChildToNode(name, value, root)) return {};
  std::string text;
  if (!xml.getXMLString(text)) return {};
  return text;
}

// Trailing slashes go first, so "/a/b/" becomes "/a/b" and yields "/a". "/a" yields "/", and a
// name without a slash yields an empty string.
std::string parentFolder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The header only forward-declares CommBridgeImpl, so the bridge is made here, where the full type
// is known.
InstallHelperInterface::InstallHelperInterface() : bridge_(std::make_unique<CommBridgeImpl>()) {}

// Defined here because unique_ptr needs the complete bridge type to destroy it.
InstallHelperInterface::~InstallHelperInterface() = default;

std::time_t InstallHelperInterface::systemClock() { return std::time(nullptr); }

std::string InstallHelperInterface::installHelperPath() {
  std::string folder;
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_FOLDER, folder)) {
    const std::string parent = parentFolder(folder);
    if (!parent.empty()) {
      const std::string beside = FileUtils::JoinedPath(parent, {kHelperFolder, kHelperName});
      // This location counts only if the file is there; otherwise the search goes on to the
      // desktop common folder.
      if (FileUtils::PathExists(beside)) return beside;
    }
  }
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, folder)) return {};
  // Returned without an existence check, so launchInstallHelper tests the path itself.
  return FileUtils::JoinedPath(folder, {kHelperFolder, kHelperName});
}

bool InstallHelperInterface::launchInstallHelper(const std::string& pipeName) {
  const std::string path = installHelperPath();
  if (path.empty() || !FileUtils::PathExists(path)) {
    wxmLog(kiva::WARN, kComponent, "", "Install Helper does not exists at path '%s'", path.c_str());
    return false;
  }
  wxmLog(kiva::INFO, kComponent, "", "Install Helper Path is %s", path.c_str());

  // The first location lies beside the installer's own folder, which its
  // user can write: root starts only a private copy that carries the
  // maker's signing chain.
  KIVAUtils::CheckedLibraryCopy checked;
  const std::string copy = checked.make(path, kHelperName);
  // The channel name is a new GUID for each launch. The helper receives it through --pipename and
  // the handshake opens the same name. The conditions below stop at the first failure, so nothing
  // is spawned without a checked copy, owner-only mode and a name.
  std::string name;
  pid_t helper = 0;
  int error = 0;
  // Started here, not by the launch helper: the wait for its channel lasts
  // only while the helper runs.
  if (copy.empty() || ::chmod(copy.c_str(), 0700) != 0 ||
      !KIVAUtils::StringUtils::GUIDString(name) ||
      !lumora::platform::processes::spawn(copy, {"--pipename=" + name}, {}, helper, error)) {
    wxmLog(kiva::WARN, kComponent, "", "Failed to execute the Install Helper process!");
    return false;
  }
  // Has to come before the handshake, since the wait for the helper's connection takes place
  // there.
  bridge_->watchPeerProcess(helper);
  const bool shaken = handShakeWithZORHelper(name);
  int status = 0;
  // Only after a failed handshake is the helper asked whether it has already ended, so that its
  // status can be logged. In the other cases it is reaped in the background, which keeps it from
  // staying a zombie without blocking the installer.
  if (!shaken && lumora::platform::processes::reapIfEnded(helper, status)) {
    wxmLog(kiva::WARN, kComponent, "", "The Install Helper process %d ended with status %d",
           static_cast<int>(helper), status);
  } else {
    lumora::platform::processes::reapInBackground(helper);
  }
  if (!shaken) {
    wxmLog(kiva::WARN, kComponent, "", "Handshake with ZORHelper failed");
    return false;
  }
  // Sent before closeBridge because it uses the channel the handshake left open.
  reInitZorHelper(pipeName);
  bridge_->closeBridge();
  return true;
}

// The steps are strictly ordered, and each failure after the channel is open closes the bridge
// before returning. The caller therefore has a bridge to close only after success.
bool InstallHelperInterface::handShakeWithZORHelper(const std::string& pipeName) {
  // The fallbacks are milliseconds: 120000 is two minutes to connect, 3600000 an hour for SYNC and
  // 600000 ten minutes for AUTH_RESP.
  const auto wait = [](const char* key, int32_t fallback) {
    return webInstallerSettingMs(key, fallback);
  };
  if (bridge_->initCommBridge(CommunicationBridge::kPipeContextParent, pipeName, true,
                              static_cast<uint32_t>(wait(kSettingHelperConnectMs, 120000)),
                              nullptr, nullptr) != 0) {
    wxmLog(kiva::WARN, kComponent, "", "Problem initializing Communication Channel.");
    return false;
  }
  std::string text;
  if (!blockingReadForIPCPacket(text, wait(kSettingHelperSyncMs, 3600000))) {
    wxmLog(kiva::WARN, kComponent, "", "Did not receive SYNC pkt.");
    bridge_->closeBridge();
    return false;
  }
  if (!validateSyncPkt(text)) {
    wxmLog(kiva::WARN, kComponent, "", "Validation of SYNC pkt failed!");
    bridge_->closeBridge();
    return false;
  }
  if (!sendAuthPkt()) {
    wxmLog(kiva::WARN, kComponent, "", "Could not send AUTH pkt.");
    bridge_->closeBridge();
    return false;
  }
  if (!blockingReadForIPCPacket(text, wait(kSettingHelperAuthRespMs, 600000))) {
    wxmLog(kiva::WARN, kComponent, "", "Did not receive AUTH_RESP pkt");
    bridge_->closeBridge();
    return false;
  }
  if (!validateAuthRespPkt(text)) {
    wxmLog(kiva::WARN, kComponent, "", "Validation of AUTH_RESP pkt failed");
    bridge_->closeBridge();
    return false;
  }
  return true;
}

bool InstallHelperInterface::blockingReadForIPCPacket(std::string& out, int32_t timeoutMs) {
  // The poll's period is fixed: only the wait after which the reply was there held it back.
  lumora::platform::pauses::Poll polls(lumora::platform::pauses::kHelperReply);
  // The timeout is turned into a number of reads 10 ms apart: 600000 allows 60000 reads. A value
  // below 10 allows none and fails at once.
  for (int32_t i = 0; i < timeoutMs / 10; ++i) {
    CommunicationBridge::CBPacket packet;
    const int result = bridge_->CBReadPacket(packet);
    if (result == 0) {
      polls.found();
      out = packet.data;
      return true;
    }
    // Zero delivered a packet and a positive result means another try after the pause. A negative
    // one ends the loop early and leads to the same false return.
    if (result < 0) {
      wxmLog(kiva::WARN, kComponent, "", "ReadPacket returned error : %d", result);
      break;
    }
    polls.wait(std::chrono::milliseconds(10));
  }
  wxmLog(kiva::WARN, kComponent, "", "time out in reading from pipe");
  return false;
}

// Text that does not parse, a missing msgId and any id other than exactly "SYNC" are all refused.
bool InstallHelperInterface::validateSyncPkt(const std::string& text) {
  KIVAUtils::XMLParser1 xml;
  std::string id;
  return xml.initWithXMLString(text) && xml.stringValueForXQuery("/msg/msgId", id) && id == "SYNC";
}

bool InstallHelperInterface::validateAuthRespPkt(const std::string& text) {
  KIVAUtils::XMLParser1 xml;
  std::string value;
  if (!xml.initWithXMLString(text) || !xml.stringValueForXQuery("/msg/msgId", value) ||
      value != "AUTH_RESP")
    return false;
  // The element has to be present; its absence is refused separately from an explicit "false".
  // signStatus below follows the same pattern.
  if (!xml.nodeExistsXQuery("/msg/eStatus")) return false;
  // value still holds "AUTH_RESP" here and the query's result is not tested, so without clearing,
  // old text could be compared.
  value.clear();
  xml.stringValueForXQuery("/msg/eStatus", value);
  if (value == "false") {
    wxmLog(kiva::WARN, kComponent, "", "Install Helper is not elevated");
    return false;
  }
  if (!xml.nodeExistsXQuery("/msg/signStatus")) return false;
  value.clear();
  xml.stringValueForXQuery("/msg/signStatus", value);
  if (value == "false") {
    wxmLog(kiva::WARN, kComponent, "", "Install Helper failed its code signature check");
    return false;
  }
  return true;
}

bool InstallHelperInterface::sendAuthPkt() {
  std::string token, token2;
  generateMagicToken(token, token2);
  // The installer's own process id travels with the two tokens.
  const std::string text = createAuthPkt(token, token2, static_cast<int32_t>(::getpid()));
  if (text.empty()) return true;
  const int result = bridge_->CBWritePacket(textPacket(text));
  if (result < 0) {
    wxmLog(kiva::ERROR, kComponent, "", "QZM: error sending AUTH CBPacket : %d", result);
    return false;
  }
  return true;
}

std::string InstallHelperInterface::createAuthPkt(const std::string& token,
                                                  const std::string& token2, int32_t pid) {
  std::vector<std::pair<std::string, std::string>> children = {
      {"msgId", "AUTH"}, {"token", token}, {"pid", std::to_string(pid)}};
  // The element is left out rather than sent empty, so an AUTH packet carries token2 only when
  // there is a value for it.
  if (!token2.empty()) children.emplace_back("token2", token2);
  return message(children);
}

void InstallHelperInterface::generateMagicToken(std::string& token, std::string& token2) {
  const helperprocess::HelperHandshakeWords words = helperprocess::helperHandshakeWords();
  std::string time;
  getTimeString(time);
  // The time text stands between the two words, and both digests cover these same bytes. Changing
  // a word, the layout or the order changes both tokens.
  const std::string text = words.first + time + words.second;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto length = static_cast<uint32_t>(text.size());
  // Cleared first so that no earlier value of the caller's strings is carried over. A digest that
  // fails is logged and the other is still computed.
  token.clear();
  token2.clear();
  if (!MD5Validator().getSignatureStringOfData(bytes, length, token))
    wxmLog(kiva::WARN, kComponent, "", "getSignatureStringOfData failed! for Type 1 ");
  if (!SHA256Validator().getSignatureStringOfData(bytes, length, token2))
    wxmLog(kiva::WARN, kComponent, "", "getSignatureStringOfData failed! for Type 2 ");
}

void InstallHelperInterface::getTimeString(std::string& out) {
  // A null clock falls back to the system clock; setting the pointer to another function makes the
  // tokens repeatable for a fixed time.
  const std::time_t now = clock ? clock() : systemClock();
  std::tm utc{};
  // UTC keeps the text independent of the machine's time zone.
  gmtime_r(&now, &utc);
  const std::string layout = helperprocess::helperHandshakeWords().timeLayout;
  char buffer[256] = "";
  // strftime returns 0 when the result does not fit into the 256 bytes, and its buffer is then
  // unspecified. Assigning by the returned length gives an empty string in that case.
  const size_t n = std::strftime(buffer, sizeof buffer, layout.c_str(), &utc);
  out.assign(buffer, n);
}

bool InstallHelperInterface::reInitZorHelper(const std::string& pipeName) {
  if (pipeName.empty()) return false;
  const std::string text = message({{"msgId", "REINIT"}, {"pipeName", pipeName}});
  // An empty document is not written, and only a write result of 0 counts as success.
  return !text.empty() && bridge_->CBWritePacket(textPacket(text)) == 0;
}

}  // namespace webinstaller
