// The helper-process handshake (ZORHelperHandshake.h). Everything runs on
// the state machine's thread; the bridge's listener fills the queue that
// blockingReadForIPCPacket polls.
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>

#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/WorkflowManager.h"
#include "launcher/app/ZORHelperHandshake.h"
#include "launcher/utilities/LauncherSettings.h"
#include "utility-services/settings/HelperHandshakeSettings.h"
#include "launcher/utilities/QBTUtils.h"  // createElevatedProcess
#include "launcher/utilities/SystemCheck.h"
#include "launcher/utilities/zorOSUtilities.h"
#include "platform/pauses/Pauses.h"
#include "platform/processes/Processes.h"
#include "utility-services/bridge/CommBridgeImpl.h"
#include "utility-services/validators/ValidatorBase.h"
#include "utility/FileUtils.h"
#include "utility/XMLParser2.h"

using launcher::WorkflowManager;

using CommunicationBridge::CBPacket;
using KIVAUtils::FileUtils;

namespace {

constexpr int32_t kMessagePacket = 10;
constexpr int32_t kMessageSubId = 0xFFFF;
constexpr uint32_t kOpenTimeoutMs = 5000;
// One hour for SYNC and, below, ten minutes for AUTH_RESP; at one poll per 10 ms that is 360000
// and 60000 attempts.
constexpr int kSyncTimeoutMs = 3600000;
constexpr int kAuthRespTimeoutMs = 600000;

// Set after the first successful handshake of this process.
bool helperLaunched = false;

std::unique_ptr<kiva::Logger> newLogger() {
  return std::make_unique<kiva::Logger>("QBT", "", "ZORCommon", "", "QBTWorkflowManager");
}

// Looked up from the current session at each use and not owned here; null without a session or
// bridge, which callers must test.
CommBridgeImpl* helperBridge() {
  QBTSessionProxy* session = WorkflowManager::getCurrentSessionProxy();
  return session ? session->helperBridge : nullptr;
}

// One message packet: kind 10, second word 0xFFFF, the length counting the NUL.
int writeMessage(const std::string& text) {
  CommBridgeImpl* bridge = helperBridge();
  // sendAuthPkt takes any result but 0 as a failure; -4 is the one given here for a missing
  // bridge.
  if (!bridge) return -4;
  CBPacket packet;
  packet.packetId = kMessagePacket;
  packet.subId = kMessageSubId;
  packet.data = text;
  packet.dataLength = static_cast<uint32_t>(text.size() + 1);
  return bridge->CBWritePacket(packet);
}

// "<?xml version="1.0"?><msg>...</msg>" with the children in order.
std::string msgText(const std::vector<std::pair<std::string, std::string>>& children) {
  // An empty result stands for failure at any step, and sendAuthPkt tests for it before writing.
  KIVAUtils::XMLParser2 xml;
  KIVAUtils::ZDNode root = nullptr;
  if (!xml.initWithXMLString("<msg/>") || !xml.getRootNode(root)) return "";
  for (const auto& child : children)
    if (!xml.addChildToNode(child.first, child.second, root)) return "";
  std::string text;
  if (!xml.getXMLString(text)) return "";
  return text;
}

// Holds the pool for one scope and releases it on each way out, early returns included. A copy
// would release the same pool twice, so keep it a plain local.
struct PoolGuard {
  void* pool = zorOSUtilities::utilGetPool();
  ~PoolGuard() { zorOSUtilities::utilReleasePool(pool); }
};

}  // namespace

// Only builds the path, choosing the folder by whether ZQZK is supported; launchZORHelperProcess
// tests whether the helper is there.
bool getZorHelperPath(std::string& path) {
  SystemCheck check;
  if (check.isZqzkSupported()) {
    if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, path)) return false;
    path = FileUtils::JoinedPath(path, {"ElevationManager", "Zarvo Installer"});
  } else {
    if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZOR_UTILITIES, path)) return false;
    path = FileUtils::JoinedPath(path, {"QZM", "Utilities", "ZORHelper"});
  }
  return true;
}

// Starts the helper elevated and completes the handshake. After one success in this process, later
// calls return 0 at once and leave the session untouched. Other results are 1 for no session or a
// broken exchange, 41 for a missing helper, 24 when it cannot be started or answers eStatus false,
// and 73 for signStatus false.
int launchZORHelperProcess() {
  if (helperLaunched) return 0;
  QBTSessionProxy* session = WorkflowManager::getCurrentSessionProxy();
  if (!session) return 1;
  PoolGuard pool;
  auto logger = newLogger();
  // Not found, the path is empty and the check below reports the helper missing.
  if (!getZorHelperPath(session->helperProcessPath)) session->helperProcessPath.clear();
  const std::string& path = session->helperProcessPath;
  if (!FileUtils::PathExists(path)) {
    logger->warn(__func__, "ZOrHelper does not exists at path %s ", path.c_str());
    return 41;
  }
  logger->info("ZOR Helper Path is %s", path.c_str());
  // One new name per launch ties three things together: the helper's argument, the process search
  // and the channel opened in the handshake.
  std::string pipeName;
  zorOSUtilities::utilGetUUIDString(pipeName);
  if (!createElevatedProcess(path, {"--pipename=" + pipeName})) {
    logger->warn(__func__, "Failed to execute the ZORHelper process!");
    return 24;
  }
  // The helper, found by its channel's name: the wait for its channel lasts
  // only while it runs.
  std::vector<pid_t> started;
  // With no match or several, no process is watched and the handshake relies on its timeouts. The
  // watch has to be set before handShakeWithZORHelper starts to wait.
  if (CommBridgeImpl* bridge = helperBridge();
      bridge && lumora::platform::processes::processesWithArgument("--pipename=" + pipeName, started) &&
      started.size() == 1)
    bridge->watchPeerProcess(started[0]);
  const int result = handShakeWithZORHelper(pipeName);
  if (result != 0) {
    logger->log(40, __func__, "", "Handshake with ZORHelper failed");
    return result;
  }
  // Set only after a good handshake, so a failed attempt can be repeated by calling again.
  helperLaunched = true;
  session->helperReady = true;
  return 0;
}

// Opens the channel as the parent side, then runs the exchange in fixed order: read SYNC, send
// AUTH, read AUTH_RESP. A failure after the channel is open closes it before returning. The result
// is 0, 1 or the code from validateAuthRespPkt.
int handShakeWithZORHelper(const std::string& pipeName) {
  auto logger = newLogger();
  CommBridgeImpl* bridge = helperBridge();
  if (!bridge || bridge->initCommBridge(CommunicationBridge::kPipeContextParent, pipeName, true,
                                        kOpenTimeoutMs, nullptr, nullptr) != 0) {
    logger->warn(__func__, "Problem initializing Communication Channel.");
    return 1;
  }
  std::string text;
  if (!blockingReadForIPCPacket(text, kSyncTimeoutMs)) {
    logger->warn(__func__, "Did not receive SYNC pkt.");
    closeIPCwithZORHelper();
    return 1;
  }
  if (!validateSyncPkt(text)) {
    logger->warn(__func__, "Validation of SYNC pkt failed!");
    closeIPCwithZORHelper();
    return 1;
  }
  if (!sendAuthPkt()) {
    logger->warn(__func__, "Could not send AUTH pkt.");
    closeIPCwithZORHelper();
    return 1;
  }
  if (!blockingReadForIPCPacket(text, kAuthRespTimeoutMs)) {
    logger->warn(__func__, "Did not receive AUTH_RESP pkt");
    closeIPCwithZORHelper();
    return 1;
  }
  const int result = validateAuthRespPkt(text);
  if (result != 0) {
    logger->warn(__func__, "Validation of AUTH_RESP pkt failed with error %d", result);
    closeIPCwithZORHelper();
    return result;
  }
  return 0;
}

// Polls the bridge until a packet, an error or the timeout. It waits only after an empty read, so
// a packet already queued comes back at once. The caller's text changes only on success.
bool blockingReadForIPCPacket(std::string& text, int timeoutMs) {
  auto logger = newLogger();
  CommBridgeImpl* bridge = helperBridge();
  // The period is fixed: only the wait after which the reply was there held it back.
  lumora::platform::pauses::Poll polls(lumora::platform::pauses::kHelperReply);
  // Each attempt stands for 10 ms: 600000 gives 60000 attempts, while a timeout under 10 gives
  // none and fails at once. Time spent in the reads themselves is not counted.
  for (int attempts = timeoutMs / 10; bridge && attempts > 0; --attempts) {
    CBPacket packet;
    const int result = bridge->CBReadPacket(packet);
    // Below 0 is an error and ends the wait early, above 0 means no packet yet, and 0 means the
    // packet was filled.
    if (result < 0) {
      logger->warn(__func__, "ReadPacket returned error : %d", result);
      logger->warn(__func__, "time out in reading from pipe");
      return false;
    }
    if (result > 0) {
      polls.wait(std::chrono::milliseconds(10));
      continue;
    }
    polls.found();
    text = packet.data;
    return true;
  }
  logger->warn(__func__, "time out in reading from pipe");
  return false;
}

// Only the msgId is looked at, and it must match SYNC in exact case.
bool validateSyncPkt(const std::string& text) {
  KIVAUtils::XMLParser2 xml;
  std::string id;
  return xml.initWithXMLString(text) && xml.stringValueForXQuery("/msg/msgId", id) &&
         id == "SYNC";
}

// The time is UTC, so the text does not depend on the machine's time zone. When the result does
// not fit the buffer strftime returns 0, which makes the text empty.
void getCurrentTimeinStrFormat(std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[256] = "";
  const std::string layout = helperprocess::helperHandshakeWords().timeLayout;
  text.assign(buffer, std::strftime(buffer, sizeof buffer, layout.c_str(), &utc));
}

pid_t utilGetCurrentPid() { return getpid(); }

// Both digests cover the same bytes, the first word, the time and the second word, built from a
// single reading of the clock; two readings could fall on different times and give tokens that
// disagree. A digest that fails is left empty.
void generateMagicToken(std::string& token, std::string& token2) {
  std::string time;
  getCurrentTimeinStrFormat(time);
  const helperprocess::HelperHandshakeWords words = helperprocess::helperHandshakeWords();
  const std::string joined = words.first + time + words.second;
  const auto* bytes = reinterpret_cast<const unsigned char*>(joined.data());
  const auto length = static_cast<uint32_t>(joined.size());
  if (!MD5Validator().getSignatureStringOfData(bytes, length, token)) token.clear();
  if (!SHA256Validator().getSignatureStringOfData(bytes, length, token2)) token2.clear();
}

std::string createAuthPkt(const std::string& token, const std::string& token2, pid_t pid) {
  std::vector<std::pair<std::string, std::string>> children = {
      {"msgId", "AUTH"},
      {"token", token},
      {"pid", std::to_string(static_cast<unsigned long>(pid))}};
  // An empty token2 is left out of the message, whereas an empty token still gets its child.
  if (!token2.empty()) children.emplace_back("token2", token2);
  return msgText(children);
}

bool sendAuthPkt() {
  std::string token, token2;
  generateMagicToken(token, token2);
  const std::string text = createAuthPkt(token, token2, utilGetCurrentPid());
  // Only a packet the bridge wrote counts: otherwise the helper never answers
  // and the wait for AUTH_RESP would run its ten minutes for nothing.
  return !text.empty() && writeMessage(text) == 0;
}

// The eStatus value is judged before signStatus, so a refusal is reported as 24 whatever
// signStatus says. For example, TRUE followed by a signStatus of false gives 73, while an eStatus
// of False gives 1, because the test for false is case-sensitive.
int validateAuthRespPkt(const std::string& text) {
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(text)) return 1;
  std::string id;
  if (!xml.stringValueForXQuery("/msg/msgId", id) || id != "AUTH_RESP") return 1;
  // Only "true" (any case) is success; anything but "false" is unusable.
  std::string status;
  if (!xml.stringValueForXQuery("/msg/eStatus", status)) return 1;
  if (status == "false") return 24;
  if (strcasecmp(status.c_str(), "true") != 0) return 1;
  if (!xml.stringValueForXQuery("/msg/signStatus", status)) return 1;
  if (status == "false") return 73;
  if (strcasecmp(status.c_str(), "true") != 0) return 1;
  return 0;
}

// True only if there was a bridge and it closed with 0; the handshake's failure paths ignore the
// result.
bool closeIPCwithZORHelper() {
  CommBridgeImpl* bridge = helperBridge();
  return bridge && bridge->closeBridge() == 0;
}

// Closes the channel without a message to the helper and reports true even when there was no
// bridge.
bool closeZORHelper() {
  if (CommBridgeImpl* bridge = helperBridge()) bridge->closeBridge();
  return true;
}

void reInitZorHelper() {
  QBTSessionProxy* session = WorkflowManager::getCurrentSessionProxy();
  if (!session) return;
  // A name requested through the session wins; otherwise a new UUID is used.
  std::string pipeName = session->requestedHelperPipeName;
  if (pipeName.empty()) zorOSUtilities::utilGetUUIDString(pipeName);
  // Kept in the session as well as sent, because launchQZMAppletWithParams passes the same name on
  // as --helperBridgeName. It stays set even if the write below fails, since that result is not
  // looked at.
  session->helperPipeName = pipeName;
  writeMessage(msgText({{"msgId", "REINIT"}, {"pipeName", pipeName}}));
}
