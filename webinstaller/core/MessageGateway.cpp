/*
 * Links two processes of the installer, a parent without admin rights and the elevated child it
 * starts, through text packets on a bridge. A flag for child and a flag for admin decide in
 * initialize() whether a link is needed. If so, a reader thread opens the bridge, sets the link
 * state and hands incoming packets to handlers, which update the application context, the workflow
 * manager and the interface layer. Senders on other threads share only that link state with the
 * reader and wait briefly for it to show a connection. The pipe name and the peer's pid must be
 * known before the reader starts, and the reader must be joined before the object goes.
 */
#include "webinstaller/core/MessageGateway.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/pauses/Pauses.h"
#include "platform/processes/Processes.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WXMUtils.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "MessageGateway";
constexpr const char* kInitSub = "InitMessageGateway";
constexpr const char* kIpcSub = "IPCCommunications";
constexpr uint32_t kPeerTimeoutMs = 60000;
// Used by the sender's wait, the grace loop and the reader loop alike, so a change moves all
// three. The ten pauses in sendIPCMessage() cover about one second only at this value.
constexpr auto kPollPause = std::chrono::milliseconds(100);
constexpr auto kInvalidParentGrace = std::chrono::seconds(5);

ApplicationContext& context() { return *ApplicationContext::getInstance(); }

// The two flags give four cases: a parent without admin starts a child and talks to it, a parent
// with admin works alone, a child with admin serves its parent, and a child without admin is
// refused by initialize().
bool isParent() { return !context().childProcess; }
bool isAdmin() { return context().adminMode; }

// A document of `root` with the children in order, serialised as the parser
// writes it.
std::string buildXml(const char* root,
                     const std::vector<std::pair<const char*, std::string>>& children) {
  // The document starts from an empty element, such as "<msg/>" for the root msg, so that there is
  // a root node to add the children to.
  KIVAUtils::XMLParser1 document;
  document.initWithXMLString(std::string("<") + root + "/>");
  KIVAUtils::ZDNode top = nullptr;
  document.getRootNode(top);
  for (const auto& child : children) document.addChildToNode(child.first, child.second, top);
  std::string xml;
  document.getXMLString(xml);
  return xml;
}

// An absent element, or a text that does not parse, reads as empty.
std::string readXml(KIVAUtils::XMLParser1& document, const std::string& query) {
  std::string value;
  if (document.isInitialized()) document.stringValueForXQuery(query, value);
  return value;
}

// The receiving side compares with the exact text "true", so any other spelling, or a missing
// element, reads there as false.
const char* trueFalse(bool value) { return value ? "true" : "false"; }

// A service event and an ingest event of the elevation, when there is an
// interface to send them.
void serviceEvent(const char* name) {
  if (InterfaceLayer* layer = interfaceLayer()) {
    InterfaceLayer::EventParams params;
    layer->sendServiceEvent(name, params);
  }
}

void ingestEvent(const char* contextGuid, const char* subcategory, const char* type,
                 const char* subtype, const char* value) {
  if (InterfaceLayer* layer = interfaceLayer())
    layer->sendIngestEvent(contextGuid, subcategory, type, subtype, value, {});
}

void ingestErrorEvent(const char* subcategory, const char* description) {
  if (InterfaceLayer* layer = interfaceLayer())
    layer->sendIngestErrorEvent("qbt-init-failure", subcategory, "binary", 1, "pkr", description, 0,
                                {});
}

}  // namespace

MessageGateway::MessageGateway() = default;

// The reader thread works on this object, so it is joined before the members go. On a connected
// link the join returns only after quitRequested, a failed read or a terminate packet has ended
// the reader's loop; one of these must therefore happen, or the destructor keeps waiting.
MessageGateway::~MessageGateway() {
  waitForIPCChannelToTerminate();
  closeChannel();
}

// Returns a copy made under textLock_, because the reader thread may replace the text at any time.
std::string MessageGateway::getLastError() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return lastError;
}

std::string MessageGateway::getPipeName() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return pipeName;
}

void MessageGateway::setPipeName(const std::string& name) {
  std::lock_guard<std::mutex> lock(textLock_);
  pipeName = name;
}

void MessageGateway::setLastError(const std::string& text) {
  std::lock_guard<std::mutex> lock(textLock_);
  lastError = text;
}

void MessageGateway::closeChannel() { bridge.closePipes(); }

void MessageGateway::sendInitFailure(const char* subcategory, const char* description) {
  serviceEvent("qbt-init-failure");
  ingestErrorEvent(subcategory, description);
}

// Decides in the child whether the pid from the command line belongs to the process it was started
// for. The pid must be usable, must agree with what the starter reports, and must run the same
// executable as this process. The result covers the process only; readIPCMessages() later checks
// that the same process holds the channel.
bool MessageGateway::parentIsInstaller() const {
  // A pid of 0 is what initialize() leaves when the argument is not a number, and a process cannot
  // be its own parent.
  if (parentPid <= 0 || parentPid == getpid()) return false;
  // The parent named on the command line must be the one who asked for this
  // copy: the process the starter named, or at least a process of its user.
  lumora::platform::processes::Requester requester;
  uid_t parentUid = 0;
  // A requester pid of 0 or less skips the pid comparison, and the user alone decides. For parent
  // pid 500 and requester uid 501: requester pid 499 fails at once, while requester pid 0 passes
  // if process 500 runs with effective uid 501.
  if (!lumora::platform::processes::requesterOf(requester) ||
      (requester.pid > 0 && requester.pid != static_cast<pid_t>(parentPid)) ||
      !lumora::platform::processes::effectiveUserId(static_cast<pid_t>(parentPid), parentUid) ||
      parentUid != requester.uid) {
    wxmLog(kiva::ERROR, kComponent, kInitSub,
           "Process %lld is not the one this copy serves (uid %u, process %d)",
           static_cast<long long>(parentPid), static_cast<unsigned>(requester.uid),
           static_cast<int>(requester.pid));
    return false;
  }
  const std::string own = lumora::platform::processes::executablePath(getpid());
  const std::string parent =
      lumora::platform::processes::executablePath(static_cast<pid_t>(parentPid));
  // Without the test for an empty path, two failed lookups would compare as equal.
  return !own.empty() && own == parent;
}

bool MessageGateway::initialize(const KIVAUtils::CommandLineParser& parser) {
  if (initialized) {
    wxmLog(kiva::WARN, kComponent, "", "Already initialized MessageGateway.");
    return true;
  }
  const bool parent = isParent();
  const bool admin = isAdmin();
  if (parent && !admin) {
    childPid = 0;
    // exchange() sets the flag and returns its old value in one step, so of two calls at the same
    // time only one shows the prompt. The other gets true although the link is not up yet. The
    // failure paths below clear the flag, which lets a later call try again.
    if (launching.exchange(true)) {
      wxmLog(kiva::WARN, kComponent, "", "Already launching Child Process.");
      return true;
    }
  }
  std::string value;
  // Without the argument the name given earlier through setPipeName() stays in place.
  if (parser.getValueForArgument("pipename", value)) {
    std::lock_guard<std::mutex> lock(textLock_);
    pipeName = value;
  }
  if (parser.getValueForArgument("pid", value)) {
    // std::stoll throws when the text has no leading number or one out of range. "abc" thus ends
    // as 0, which parentIsInstaller() rejects.
    try {
      parentPid = std::stoll(value);
    } catch (...) {
      parentPid = 0;
    }
  }
  if (!parent && !admin) {
    wxmLog(kiva::ERROR, kComponent, kInitSub, "Not admin and child process. Error case.");
    sendInitFailure("Elevation+SSO", "not-admin-and-child");
    return false;
  }

  if (parent && admin) {
    if (!context().zsuMode) MessageGatewayMac::blessHelperInSilentMode();
    serviceEvent("qbt-security-prompt-skipped");
    ingestEvent("qbt-security-prompt-skipped", "Elevation+SSO", "check", "elevated-security",
                "skipped");
    wxmLog(kiva::INFO, kComponent, "", "Admin and not child process. No need for IPC");
    return true;
  }

  if (parent) {
    serviceEvent("qbt-security-prompt");
    ingestEvent("qbt-security-prompt", "Elevation+SSO", "check", "elevated-security", "required");
    // The launch has to come before the reader thread, because readIPCMessages() takes childPid
    // and the pipe name once, when it opens the bridge.
    if (!MessageGatewayMac::launchElevatedChild(*this)) {
      wxmLog(kiva::ERROR, kComponent, kInitSub, "User cancelled on the elevation prompt.");
      serviceEvent("qbt-security-prompt-no");
      ingestEvent("qbt-security-prompt-no", "Elevation+SSO", "input", "credentials", "no");
      setLastError("-processLaunchFailed");
      launching = false;
      return false;
    }
    wxmLog(kiva::INFO, kComponent, "", "User provided credentials on the elevation prompt.");
    serviceEvent("qbt-security-prompt-yes");
    ingestEvent("qbt-security-prompt-yes", "Elevation+SSO", "input", "credentials", "yes");
    if (!startReaderThread()) {
      wxmLog(kiva::ERROR, kComponent, kInitSub, "Failed to start listening to IPC Packets.");
      sendInitFailure("Boot Strap", "listen-ipc-failed");
      setLastError("-listenIPCThreadFailed");
      launching = false;
      return false;
    }
  } else {
    wxmLog(kiva::TRACE, kComponent, "", "Validating parent process");
    // Must be settled before the reader starts, which acts on it. A failed check does not fail
    // initialize(): the channel is still opened, so that the peer can be told before it is closed.
    parentValid = parentIsInstaller();
    if (!startReaderThread()) {
      wxmLog(kiva::ERROR, kComponent, kInitSub, "Failed to start listening to IPC Packets.");
      sendInitFailure("Boot Strap", "listen-ipc-failed");
      return false;
    }
  }
  wxmLog(kiva::DEBUG, kComponent, "", "Successfully initialized MessageGateway.");
  launching = false;
  initialized = true;
  return true;
}

void MessageGateway::readerThreadEntry(void* gateway) {
  static_cast<MessageGateway*>(gateway)->readIPCMessages();
}

// Holding joinLock_ keeps waitForIPCChannelToTerminate() from running between the creation of the
// thread and the setting of readerStarted_, where it would miss the new thread. linkState is 1
// while the channel comes up and 2 once senders may write; a failed start puts it back to 0.
bool MessageGateway::startReaderThread() {
  std::lock_guard<std::mutex> lock(joinLock_);
  // Set before the thread runs, so that its own first step is not undone.
  linkState = 1;
  linkClosed = false;
  if (!readerThread.createNativeThread(&MessageGateway::readerThreadEntry, this)) {
    wxmLog(kiva::ERROR, kComponent, kInitSub, "Failed to start the worker Thread");
    linkState = 0;
    return false;
  }
  readerStarted_ = true;
  return true;
}

// Returns -4 when there is no usable link, otherwise the bridge's own result. It can block the
// caller: the state is tested, then up to ten pauses of 100 ms follow, each with a new test, so a
// link that does not come up costs about one second.
int32_t MessageGateway::sendIPCMessage(int32_t id, const std::string& text) {
  if (!initialized) return -4;
  if (isParent() && isAdmin()) return 0;
  // The wait is for a link still coming up; one that was up and has closed
  // will not come back.
  for (int sleeps = 0;; ++sleeps) {
    if (linkState == 2) break;
    if (linkClosed || sleeps == 10) return -4;
    lumora::platform::pauses::pause(lumora::platform::pauses::kGatewayLink, kPollPause);
  }
  return writePacket(id, text);
}

// Does not look at initialized or linkState. The reader needs this to send the init packet and the
// invalid-parent notice while the state is still 1; everyone else goes through sendIPCMessage().
int32_t MessageGateway::writePacket(int32_t id, const std::string& text) {
  CommunicationBridge::CBPacket packet;
  packet.packetId = id;
  packet.subId = kSubId;
  packet.data = text;
  // The length counts the terminating zero as well: "abc" is sent with length 4, an empty text
  // with length 1.
  packet.dataLength = static_cast<uint32_t>(text.size() + 1);
  return bridge.CBWritePacket(packet);
}

// handleViewMessage() reads these elements as /msg/message and /msg/data, so the names must change
// on both sides together.
std::string MessageGateway::buildViewMessage(const std::string& message, const std::string& data) {
  return buildXml("msg", {{"message", message}, {"data", data}});
}

std::string MessageGateway::buildProxyData(const std::string& user, const std::string& password,
                                           bool remember) {
  return buildXml("proxydata",
                  {{"username", user}, {"password", password}, {"remember", trueFalse(remember)}});
}

// Gathers the parent's settings for the child at the moment of the call. handleInitMessage() looks
// the values up by element name, so their order does not matter but the spelling does.
std::string MessageGateway::buildInitMessage() {
  ApplicationContext& ctx = context();
  std::vector<std::pair<const char*, std::string>> children;
  children.emplace_back("tempLocation", ctx.getTempLocation());
  children.emplace_back("installHelperPipeName", ctx.getInstallHelperPipeName());
  children.emplace_back("sessionId", ctx.getSessionId());
  children.emplace_back("isEQTWorkflow", ctx.getEqtWorkflow());
  children.emplace_back("isStubMode", trueFalse(ctx.stubMode));
  const std::string version = ctx.getZqzVersion();
  // Left out when unknown, and the child then keeps the version it already has.
  if (!version.empty()) children.emplace_back("zqzVersion", version);
  InitUserValues user;
  InitFeatureValues features;
  if (InterfaceLayer* layer = interfaceLayer()) {
    // One lock spans both calls, so the user values and the feature values belong to the same
    // moment. With no interface layer the default-constructed values are sent.
    std::lock_guard<std::mutex> lock(ctx.valuesLock);
    layer->getInitUserValues(user);
    layer->getInitFeatureValues(features);
  }
  children.emplace_back("userGuid", user.userGuid);
  children.emplace_back("userServiceLevel", user.serviceLevel);
  children.emplace_back("userServiceCode", user.serviceCode);
  children.emplace_back("countryCode", user.countryCode);
  std::string generated;
  // This call also fills generated, which the next line sends as contextInit, so the two lines
  // must keep their order. Any text other than "true" goes out as "false".
  children.emplace_back("contextGUID", ctx.configXml.getContextGuid(generated));
  children.emplace_back("contextInit", generated == "true" ? "true" : "false");
  children.emplace_back("enableLWT", trueFalse(features.enableLwt));
  children.emplace_back("precheckLwtConsent", trueFalse(features.precheckLwtConsent));
  children.emplace_back("lwtErrorCodeList", features.lwtErrorCodeList);
  children.emplace_back("vcRedistHandlingDisable", trueFalse(features.vcRedistHandlingDisable));
  return buildXml("init", children);
}

// fromView picks the packet id and with it the direction: true carries an event from the view to
// the child, false carries a message from the child to the view in the parent.
void MessageGateway::sendMessageToOtherViewMediator(const std::string& message,
                                                    const std::string& data, bool fromView) {
  wxmLog(kiva::INFO, kComponent, "", "Sending message to other viewMediator: '%s' fromView:%d",
         message.c_str(), fromView ? 1 : 0);
  sendIPCMessage(fromView ? kPacketViewMessageToChild : kPacketViewMessageToParent,
                 buildViewMessage(message, data));
}

// The reader already sends one init packet when the link comes up. This sends another with the
// values as they are now, and does nothing in the child.
void MessageGateway::sendInitMessage() {
  if (!isParent()) return;
  sendIPCMessage(kPacketInit, buildInitMessage());
}

void MessageGateway::sendProxyData() {
  ApplicationContext& ctx = context();
  std::string user, password;
  ctx.getProxyCredentials(user, password);
  sendIPCMessage(kPacketProxyData,
                 buildProxyData(user, password, ctx.getRememberProxyCredentials()));
}

// The version is stored here before the send, so this process has it even when the link is down
// and -4 comes back. The receiver stores it directly in its context and does not call this method,
// so nothing is echoed back.
int32_t MessageGateway::sendZqzVersion(const std::string& version) {
  context().setZqzVersion(version);
  return sendIPCMessage(kPacketZqzVersion, version);
}

// Only the child passes the address on; a parent just stores it.
void MessageGateway::sendFeaturesString(const std::string& url) {
  if (!isParent()) sendIPCMessage(kPacketFeaturesString, url);
  context().setLwtManifestUrl(url);
}

// The workflow is started in the parent. The child sends its data there as a packet, and the
// parent's packet handler then makes the same interface layer call as the last line here.
void MessageGateway::startLwtWorkflow() {
  WorkflowManager& workflow = *context().workflowManager;
  std::string data;
  {
    // The data is copied in a scope of its own so that recordLock is free again before the send,
    // which can wait about a second for the link.
    std::lock_guard<std::recursive_mutex> lock(workflow.recordLock);
    data = workflow.lwtData;
  }
  if (!isParent()) {
    sendIPCMessage(kPacketStartLwt, data);
    return;
  }
  if (InterfaceLayer* layer = interfaceLayer()) layer->startLwtWorkflow(data);
}

// Must not be called on the reader thread, which would then wait for itself. Clearing
// readerStarted_ makes a repeated call return at once, and a call made during the join waits on
// joinLock_ until it is done.
bool MessageGateway::waitForIPCChannelToTerminate() {
  wxmLog(kiva::DEBUG, kComponent, "", "Waiting for IPC channel to terminate.");
  std::lock_guard<std::mutex> lock(joinLock_);
  if (readerStarted_) {
    readerThread.waitForFinish();
    readerStarted_ = false;
  }
  return true;
}

void MessageGateway::readIPCMessages() {
  linkState = 1;
  const bool parent = isParent();
  const auto pipeContext =
      parent ? CommunicationBridge::kPipeContextParent : CommunicationBridge::kPipeContextChild;
  // Each side waits only while the other runs: the child this parent
  // started, the parent this child serves.
  const pid_t peer = parent ? childPid.load() : static_cast<pid_t>(parentPid);
  bridge.watchPeerProcess(peer > 0 ? peer : 0);
  // The watch on the peer is set before this call because the wait for the other side, limited to
  // 60000 ms or one minute, happens inside it.
  const int code = bridge.initCommBridge(pipeContext, getPipeName(), true, kPeerTimeoutMs, nullptr,
                                         nullptr);
  // Code 7 reports that the peer ended before the channel was open. Only the parent asks for an
  // exit status, since a process can wait for its own children but not for its parent.
  if (code == 7) {
    int status = 0;
    if (parent && lumora::platform::processes::waitForExit(peer, status))
      wxmLog(kiva::ERROR, kComponent, kIpcSub,
             "The elevated child %d ended with status %d before it opened the channel",
             static_cast<int>(peer), status);
    else
      wxmLog(kiva::ERROR, kComponent, kIpcSub, "The %s process %d ended before it opened the channel",
             parent ? "elevated child" : "parent", static_cast<int>(peer));
  } else if (parent && peer > 0) {
    // Collects the child's exit status whenever it ends, so that it does not remain as a zombie.
    // The code 7 branch is apart because it has already waited for the child itself.
    lumora::platform::processes::reapInBackground(peer);
  }
  if (code != 0) {
    wxmLog(kiva::ERROR, kComponent, kIpcSub, "Error initializing IPC");
    // The parts are joined with dashes: code 7 with a permission text of 700 gives
    // "-commBridgeInitFailed-7-700", and without a permission text "-commBridgeInitFailed-7".
    std::string error = "-commBridgeInitFailed-" + std::to_string(code);
    std::string permission;
    if (WXMUtils::getPrivateTmpDirectoryPermission(permission)) error += "-" + permission;
    setLastError(error);
    linkState = 0;
    return;
  }
  // The peer must be the process the child was told about, holding this
  // channel; otherwise nothing it sends is acted on.
  if (!parent && parentValid && !bridge.isHeldByProcess(static_cast<pid_t>(parentPid)))
    parentValid = false;
  if (!parentValid) {
    wxmLog(kiva::ERROR, kComponent, kIpcSub, "The parent process is not valid: ending the channel.");
    writePacket(kPacketInvalidParent, "InvalidParent");
    // Nothing it sends is acted on; the peer gets a moment to take the
    // packet and close its end.
    const auto deadline = std::chrono::steady_clock::now() + kInvalidParentGrace;
    // Packets are read and dropped until the peer fails, sends a terminate packet or five seconds
    // have passed, which at 100 ms a round is about 50 reads at most.
    while (std::chrono::steady_clock::now() < deadline) {
      CommunicationBridge::CBPacket discarded;
      const int result = bridge.CBReadPacket(discarded);
      if (result < 0 || (result == 0 && discarded.packetId == kPacketTerminate)) break;
      std::this_thread::sleep_for(kPollPause);
    }
    // A sender waiting in sendIPCMessage() sees this flag at its next test and gives up without
    // using the rest of its ten pauses.
    linkClosed = true;
    linkState = 0;
  } else {
    // The init message goes first: other senders wait for the connected state.
    if (parent) writePacket(kPacketInit, buildInitMessage());
    // Releases the senders waiting in sendIPCMessage(). Set any earlier, one of their packets
    // could reach the child before the init packet.
    linkState = 2;
    // The reader's fixed period: only the wait after which a packet was
    // there holds that packet back.
    lumora::platform::pauses::Poll reads(lumora::platform::pauses::kGatewayRead);
    // A quit request is noticed once a round, after the read and the pause. A result of 0 brings a
    // packet, a negative one ends the link, and a positive one just leads to the next round.
    while (!context().quitRequested) {
      CommunicationBridge::CBPacket packet;
      const int result = bridge.CBReadPacket(packet);
      if (result == 0) reads.found();
      if (result < 0) {
        wxmLog(kiva::ERROR, kComponent, kIpcSub, "Error reading packet : %d", result);
        // The sign of the result is kept, so -3 gives "-commBridgeIPCFailed--3" with two dashes.
        setLastError("-commBridgeIPCFailed-" + std::to_string(result));
        linkClosed = true;
        linkState = 0;
        break;
      }
      // On false the handler has already closed the pipes and set the error text and the link
      // state, so only the loop is left to end.
      if (result == 0 && !handleIPCMessage(packet)) break;
      reads.wait(kPollPause);
    }
    linkClosed = true;
  }
  if (bridge.closeBridge() == 0)
    wxmLog(kiva::TRACE, kComponent, "", "Successfully closed IPC channel");
}

// Returns false only when the link has to end. It runs on the reader thread, so a slow handler
// holds back the packets behind it. An unknown id is logged and passed over, and the link stays
// up.
bool MessageGateway::handleIPCMessage(const CommunicationBridge::CBPacket& packet) {
  ApplicationContext& ctx = context();
  switch (packet.packetId) {
    case kPacketInit:
      // Only the child takes over settings; a parent ignores an init packet.
      if (!isParent()) handleInitMessage(packet.data);
      return true;
    case kPacketViewMessageToChild:
      handleViewMessage(packet.data, true);
      return true;
    case kPacketViewMessageToParent:
      handleViewMessage(packet.data, false);
      return true;
    case kPacketTerminate:
    case kPacketInvalidParent:
      // Both ids end the link in the same way, whether the peer is finished or has refused this
      // process as its parent.
      closeChannel();
      wxmLog(kiva::INFO, kComponent, "", "Error CB_PktID_Terminate");
      setLastError("-commBridgeIPCFailed");
      linkClosed = true;
      linkState = 0;
      return false;
    case kPacketWorkflowData:
      ctx.workflowManager->applyWorkflowData(packet.data);
      return true;
    case kPacketProgressData:
      ctx.workflowManager->applyProgressData(packet.data);
      return true;
    case kPacketProxyData: {
      KIVAUtils::XMLParser1 document;
      document.initWithXMLString(packet.data);
      // The // form finds an element at any depth, so the name of the root is not checked here,
      // unlike the /init/ and /msg/ paths elsewhere.
      const std::string user = readXml(document, "//username");
      const std::string password = readXml(document, "//password");
      ctx.setProxyCredentials(user, password, readXml(document, "//remember") == "true");
      if (InterfaceLayer* layer = interfaceLayer()) {
        layer->setMediatorProxyCredentials(user, password);
        layer->setAnalyticsProxy(user, password);
      }
      return true;
    }
    case kPacketZqzVersion:
      ctx.setZqzVersion(packet.data);
      return true;
    case kPacketFeaturesString:
      // An empty text leaves the stored address as it is.
      if (!packet.data.empty()) ctx.setLwtManifestUrl(packet.data);
      return true;
    case kPacketStartLwt:
      // Goes straight to the layer with the data from the packet. startLwtWorkflow() of this class
      // would use this process's own workflow data instead.
      if (InterfaceLayer* layer = interfaceLayer()) layer->startLwtWorkflow(packet.data);
      return true;
    default:
      wxmLog(kiva::INFO, kComponent, "", "Unhandled IPC message: %d", packet.packetId);
      return true;
  }
}

// Runs in the child and takes over what buildInitMessage() gathered in the parent. A missing
// element reads as empty and is handed on as empty, or as false for a flag; only zqzVersion is
// skipped when empty.
void MessageGateway::handleInitMessage(const std::string& xml) {
  KIVAUtils::XMLParser1 document;
  document.initWithXMLString(xml);
  // Puts the path together, so "sessionId" is looked up as /init/sessionId.
  auto value = [&](const char* name) { return readXml(document, std::string("/init/") + name); };
  ApplicationContext& ctx = context();
  ctx.setInstallHelperPipeName(value("installHelperPipeName"));
  ctx.setSessionId(value("sessionId"));
  ctx.setEqtWorkflow(value("isEQTWorkflow"));
  ctx.stubMode = value("isStubMode") == "true";
  const std::string version = value("zqzVersion");
  if (!version.empty()) ctx.setZqzVersion(version);
  InitUserValues user;
  user.userGuid = value("userGuid");
  user.serviceLevel = value("userServiceLevel");
  user.serviceCode = value("userServiceCode");
  user.countryCode = value("countryCode");
  InterfaceLayer* layer = interfaceLayer();
  if (layer) {
    // The same lock under which buildInitMessage() reads these values. A std::mutex cannot be
    // taken twice by one thread, so the layer must not lock it again inside this call.
    std::lock_guard<std::mutex> lock(ctx.valuesLock);
    layer->applyInitUserValues(user);
  }
  ctx.configXml.setContextGuid(value("contextGUID"), value("contextInit"));
  InitFeatureValues features;
  features.enableLwt = value("enableLWT") == "true";
  features.precheckLwtConsent = value("precheckLwtConsent") == "true";
  features.lwtErrorCodeList = value("lwtErrorCodeList");
  features.vcRedistHandlingDisable = value("vcRedistHandlingDisable") == "true";
  if (layer) {
    std::lock_guard<std::mutex> lock(ctx.valuesLock);
    layer->applyInitFeatureValues(features);
  }
}

// Undoes buildViewMessage() and hands the message to the layer: as a page event to act on if it
// came from the view, otherwise as a message to show in the view of this process.
void MessageGateway::handleViewMessage(const std::string& xml, bool fromView) {
  KIVAUtils::XMLParser1 document;
  document.initWithXMLString(xml);
  const std::string message = readXml(document, "/msg/message");
  const std::string data = readXml(document, "/msg/data");
  wxmLog(kiva::INFO, kComponent, "", "Message received from other viewMediator: '%s' fromView:%d",
         message.c_str(), fromView ? 1 : 0);
  InterfaceLayer* layer = interfaceLayer();
  // A payload that does not parse names no message: nothing to hand on.
  if (!layer || message.empty()) return;
  if (fromView)
    layer->handlePageEvent(message, data);
  else
    layer->sendMessageToView(message, data);
}

}  // namespace webinstaller
