/*
 * Carries the launcher's side of a conversation with ZQZ over a named pipe, as small XML messages.
 * The handshake opens the channel, announces the launcher and waits for an authorisation message;
 * after that the listener loop reads packets and passes user actions to the workflow manager.
 * Outgoing messages are built as XML and leave through writePacket, which reports success only for
 * a packet really written. The pipe name must be set before the handshake. Proxy credentials that
 * arrive go to both the workflow manager and the event client.
 */
#include "launcher/ipc/IPCWrapper.h"

#include <chrono>

#include "launcher/evq/EVQWrapper.h"
#include "platform/pauses/Pauses.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser2.h"

using CommunicationBridge::CBPacket;

namespace {

constexpr int32_t kMessagePacket = 10;
constexpr int32_t kMessageSubId = 0xFFFF;
constexpr int32_t kAuthTimeoutMs = 5000;
// These two texts arrive as the whole packet data in place of an XML message, so the listener
// compares them before it tries to parse.
const char* const kTerminate = "Terminate channel";
const char* const kPeerClosed = "Pipe is closed on other end or is invalid";

namespace pauses = lumora::platform::pauses;
// blockingReadForIPCPacket divides its timeout by a literal 10 to count its polls; that number and
// this period must stay equal.
constexpr std::chrono::milliseconds kReadPeriod{10};

// A child's text, empty when the query selects nothing.
std::string valueOf(KIVAUtils::XMLParser2& xml, const std::string& query) {
  std::string value;
  if (!xml.stringValueForXQuery(query, value)) value.clear();
  return value;
}

}  // namespace

IPCWrapper* IPCWrapper::getInstance() {
  static IPCWrapper instance;
  return &instance;
}

IPCWrapper::IPCWrapper()
    : logger_(new kiva::Logger("QBT", "", "ZQZ", "QBT", "IPCWrapper")),
      bridge_(new CommBridgeImpl()) {}

IPCWrapper::~IPCWrapper() = default;

// Used on packet text before it is logged; the packet itself keeps its credentials.
std::string IPCWrapper::withoutCredentials(const std::string& text) {
  // <proxyUserName>...</proxyUserName> (either name at either end) becomes
  // <proxyUserName/>; one pass over the text, as packets have no size limit.
  static const std::string names[] = {"proxyUserName", "proxyUserPassword"};
  // Accepts a name only when '>' follows directly, so a longer tag that merely begins with one of
  // the names does not match.
  auto nameAt = [&](size_t at) -> const std::string* {
    for (const std::string& name : names)
      if (text.compare(at, name.size(), name) == 0 && at + name.size() < text.size() &&
          text[at + name.size()] == '>')
        return &name;
    return nullptr;
  };
  std::string out;
  size_t copied = 0;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    const std::string* open = nameAt(at + 1);
    if (!open) continue;
    // Skips '<', the name and '>', so the search begins at the value. For
    // "<proxyUserName>bob</proxyUserName>" the tag is at 0, the name has 13 characters, the search
    // starts at 15 and finds the end tag at 18.
    const size_t close = text.find('<', at + open->size() + 2);
    if (close == std::string::npos || text.compare(close, 2, "</") != 0 || !nameAt(close + 2)) continue;
    out.append(text, copied, at - copied).append("<" + *open + "/>");
    // Moves to the end tag's '>' (18 + 2 + 13 = 33 in that example), so copying resumes at 34 and
    // the value is never appended.
    at = close + 2 + nameAt(close + 2)->size();
    copied = at + 1;
  }
  // Adds what follows the last replacement, or the whole text when there was none.
  return out.append(text, copied, std::string::npos);
}

bool IPCWrapper::createIPCChannel() {
  logger_->info("Initializing Communication Channel with ZQZ with pipename: %s", pipeName_.c_str());
  int result = bridge_->initCommBridge(CommunicationBridge::kPipeContextChild, pipeName_, true,
                                       connectTimeoutMs_, nullptr, nullptr);
  if (result != 0) {
    logger_->error(__func__, "Problem initializing Communication Channel. Quitting.");
    return false;
  }
  return true;
}

// The order is fixed: open the channel, send QBT_STARTED, then wait for the reply and check it.
// Every failure after the channel is open closes the bridge before returning, so a false result
// leaves no open channel behind.
bool IPCWrapper::handShakeWithClient() {
  if (!createIPCChannel()) {
    logger_->error(__func__, "CreateIPCChannel failed");
    return false;
  }
  if (!sendMessageQBTStarted()) {
    logger_->error(__func__, "Could not send IPC packet to ZQZ");
    bridge_->closeBridge();
    return false;
  }
  std::string text;
  if (!blockingReadForIPCPacket(text, kAuthTimeoutMs)) {
    logger_->error(__func__,
                   "Didnt recieve AUTH message from ZQZ in %d secs. So closing the channel and "
                   "quitting",
                   kAuthTimeoutMs / 1000);
    bridge_->closeBridge();
    return false;
  }
  if (!validateAuthPkt(text)) {
    logger_->error(__func__, "Validation of AUTH packet failed");
    bridge_->closeBridge();
    return false;
  }
  return true;
}

// Only well-formed XML whose name is START_ZQZ_UPDATE passes. The other children are optional and
// read as empty when absent. Without a workflow session the message is still accepted, but its
// path and credentials are dropped.
bool IPCWrapper::validateAuthPkt(const std::string& text) {
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(text)) return false;
  std::string name;
  if (!xml.stringValueForXQuery("/message/name", name) || name != "START_ZQZ_UPDATE") return false;
  std::string path = valueOf(xml, "/message/applicationXmlPath");
  std::string user = valueOf(xml, "/message/proxyUserName");
  std::string password = valueOf(xml, "/message/proxyUserPassword");
  if (workflowManager_ && workflowManager_->hasSession()) {
    workflowManager_->setApplicationXmlPath(path);
    takeProxyCredentials(user, password);
  }
  return true;
}

// Uses workflowManager_ unchecked, so callers first make sure that it exists and has a session. An
// empty user leaves earlier credentials in place, while an empty password is passed on.
void IPCWrapper::takeProxyCredentials(const std::string& user, const std::string& password) {
  if (user.empty()) return;
  workflowManager_->setProxyCredentials(user, password);
  EVQWrapper::getInstance()->setProxy(user.c_str(), password.c_str());
}

// Time is counted in polls, not by a clock: 5000 ms gives 500 attempts with a 10 ms wait after
// each empty read, and time spent inside the reads comes on top. A timeout below 10 gives no
// attempt at all. `text` is changed only on success.
bool IPCWrapper::blockingReadForIPCPacket(std::string& text, int32_t timeoutMs) {
  // The period is fixed: only the wait after which a packet was there held it back.
  pauses::Poll polls(pauses::kPipeRead);
  for (int32_t attempts = timeoutMs / 10; attempts > 0; --attempts) {
    CBPacket packet;
    int result = bridge_->CBReadPacket(packet);
    // The bridge's result has three cases, here and in the listener: negative is an error,
    // positive means no packet yet, and 0 means the packet is filled.
    if (result < 0) {
      logger_->error(__func__, "ReadPacket during sync returned error : %d", result);
      return false;
    }
    if (result > 0) {
      polls.wait(kReadPeriod);
      continue;
    }
    polls.found();
    logger_->debug("IPC Packet received with data = %s", withoutCredentials(packet.data).c_str());
    text = packet.data;
    return true;
  }
  return false;
}

// Returns true only when the other side ended the channel, and then leaves the bridge open. A stop
// request, a read error or a REINIT closes the bridge and returns false. The stop flag is looked
// at once per round, so a stop takes effect only after the current read, handling and wait.
bool IPCWrapper::listenIPCPackets() {
  pauses::Poll polls(pauses::kPipeRead);
  while (!stopListening_) {
    CBPacket packet;
    int result = bridge_->CBReadPacket(packet);
    if (result < 0) {
      logger_->error(__func__, "Failed to ReadPacket. Error code: %d", result);
      break;
    }
    if (result > 0) {
      polls.wait(kReadPeriod);
      continue;
    }
    polls.found();
    if (packet.data == kTerminate || packet.data == kPeerClosed) return true;
    KIVAUtils::XMLParser2 xml;
    std::string name;
    if (xml.initWithXMLString(packet.data) && xml.stringValueForXQuery("/message/name", name) &&
        name == "REINIT") {
      // REINIT is dealt with here because it ends the loop, which handleIPCPacket cannot do.
      // Without a pipeName child the current name is kept.
      reinitialized_ = true;
      std::string pipe;
      if (xml.stringValueForXQuery("/message/pipeName", pipe)) pipeName_ = pipe;
      logger_->info("Received ReInit message with pipename = %s", pipeName_.c_str());
      break;
    }
    handleIPCPacket(packet);
    polls.wait(kReadPeriod);
  }
  logger_->info("Closing IPC Channel");
  bridge_->closeBridge();
  // After a REINIT nothing opens the new channel name: the listener ends.
  return false;
}

// Returns true in every case: text that is not XML, other message names and a missing session are
// ignored, so a bad packet does not stop the listener.
bool IPCWrapper::handleIPCPacket(const CBPacket& packet) {
  KIVAUtils::XMLParser2 xml;
  std::string name;
  if (!xml.initWithXMLString(packet.data) || !xml.stringValueForXQuery("/message/name", name))
    return true;
  if (name != "USER_ACTION") return true;
  if (!workflowManager_ || !workflowManager_->hasSession()) return true;
  // The credentials are in place before the sub-state or the retry that
  // the workflow's thread acts on.
  std::string user = valueOf(xml, "/message/proxyUserName");
  if (!user.empty()) {
    takeProxyCredentials(user, valueOf(xml, "/message/proxyUserPassword"));
    logger_->info("Proxy credencials recieved from ZQZ");
  }
  std::string action = valueOf(xml, "/message/action_type");
  if (action == "CANCEL") {
    logger_->info("Message for Download Cancel recieved from ZQZ");
    // CANCEL sets sub-state 4. Any other action, even a missing action_type, sets 5; RETRY differs
    // only in recording its event first.
    workflowManager_->setSubState(4);
  } else {
    if (action == "RETRY") {
      logger_->info("Message for Download Retry recieved from ZQZ");
      workflowManager_->sendDownloadRetryEvent();
    }
    workflowManager_->setSubState(5);
  }
  return true;
}

bool IPCWrapper::writePacket(const std::string& text) {
  logger_->info("IPCWrapper::writePacket with data: %s", withoutCredentials(text).c_str());
  CBPacket packet;
  packet.packetId = kMessagePacket;
  packet.subId = kMessageSubId;
  packet.data = text;
  // Counts one byte beyond the text, where std::string keeps its terminating null: 40 characters
  // give 41.
  packet.dataLength = static_cast<uint32_t>(text.size() + 1);
  int result = bridge_->CBWritePacket(packet);
  if (result < 0) {
    logger_->error(__func__, "Error sending IPC packet to ZQZ: %d", result);
    return false;
  }
  // A packet the bridge did not write (too large, no room) is no success either.
  return result == 0;
}

namespace {

// "<?xml ...?><message><name>..</name>..</message>" with the children in order.
std::string messageText(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& children) {
  // Starts from an empty root and adds the name first, then the children in the given order. If
  // the root cannot be made, the result is an empty string.
  KIVAUtils::XMLParser2 xml;
  KIVAUtils::ZDNode root = nullptr;
  if (!xml.initWithXMLString("<message/>") || !xml.getRootNode(root)) return "";
  xml.addChildToNode("name", name, root);
  for (const auto& child : children) xml.addChildToNode(child.first, child.second, root);
  std::string text;
  xml.getXMLString(text);
  return text;
}

}  // namespace

bool IPCWrapper::sendMessageQBTStarted() { return writePacket(messageText("QBT_STARTED", {})); }

bool IPCWrapper::sendMessageProgress(float percentage, const std::string& isComplete,
                                     const std::string& isCancelEnabled,
                                     const std::string& ipcPackageUpdateStarted) {
  // The cast drops the fraction, so 99.9 is sent as "99" and "100" appears only once 100 is
  // reached.
  std::string percent = KIVAUtils::StringUtils::IntToNativeString(static_cast<int32_t>(percentage));
  return writePacket(messageText("PROGRESS", {{"percent", percent},
                                              {"isComplete", isComplete},
                                              {"isCancelEnabled", isCancelEnabled},
                                              {"IpcPackageUpdateStarted", ipcPackageUpdateStarted}}));
}

bool IPCWrapper::sendMessageError(const std::string& errorType, const std::string& errorCode,
                                  const std::string& errorSubCode,
                                  const std::string& isRecoverable) {
  std::string text = messageText("ERROR", {{"errorType", errorType},
                                           {"errorCode", errorCode},
                                           {"errorSubCode", errorSubCode},
                                           {"isRecoverable", isRecoverable}});
  if (!writePacket(text)) return false;
  logger_->info("Sent IPC packet to ZQZ with data: %s", text.c_str());
  return true;
}

// Turns the numbers and the flag into text and hands over to the overload above, so both forms
// produce the same message.
bool IPCWrapper::sendMessageError(const std::string& errorType, int32_t errorCode,
                                  int32_t errorSubCode, bool isRecoverable) {
  return sendMessageError(errorType, KIVAUtils::StringUtils::IntToNativeString(errorCode),
                          KIVAUtils::StringUtils::IntToNativeString(errorSubCode),
                          isRecoverable ? "true" : "false");
}

bool IPCWrapper::sendZQZQuit() {
  std::string text = messageText("QUIT", {});
  if (!writePacket(text)) return false;
  logger_->info("Sent IPC packet to quit ZQZ with data: %s", text.c_str());
  return true;
}
