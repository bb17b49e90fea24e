/*
 * Lets two installers of one user find each other over a bridge named after the user id. On the
 * serving side a thread runs one reader thread per turn until the waiting time is used up; on the
 * asking side a single reader holds the one conversation. The serving end sends its state first,
 * and the asking end answers with a focus packet or raises error 81. The threads and the
 * destructor share three flags: running ends a conversation, stopRequested ends the whole handler,
 * and bridgeOpen permits sending.
 */
#include "webinstaller/core/OtherInstallerHandler.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowEvents.h"

namespace webinstaller {
namespace {

constexpr const char* kComponent = "OtherInstallerHandler";
constexpr int32_t kSubId = 0xFFFF;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void pause100ms() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

void ingest(const std::string& value, const InterfaceLayer::EventParams& fields) {
  if (InterfaceLayer* layer = interfaceLayer())
    layer->sendIngestEvent("", "Boot Strap", "check", "installer-running", value, fields);
}

void raiseError81() {
  if (WorkflowEvents* workflow = run::workflow()) {
    workflow->setErrorCode("BootsrapperLockAcquireFailed");
    workflow->handleWorkflowError(81, true);
  }
}

}  // namespace

// The clock starts with the object, not with start(): the serving window and the reported
// timeElapsed both count from here.
OtherInstallerHandler::OtherInstallerHandler() : startTime(nowMs()) {}

OtherInstallerHandler::~OtherInstallerHandler() {
  // Both flags are set before the wait is cancelled, so a reader woken by it leaves its loop and
  // the serving loop opens no further turn.
  stopRequested = true;
  running = false;
  // A serving end waits minutes for an asking installer; the end of the run
  // does not.
  bridge.cancelWaitForPeer();
  stopReader(true);
  if (servingJoinable.exchange(false)) servingThread.waitForFinish();
}

std::string OtherInstallerHandler::channelName() {
  // One channel per user: its folder is private to that user (0700) and
  // carries the bridge's key, so another user's installer cannot answer,
  // ask or block it.
  // File names of channels take no braces: the pipe name's GUID without them.
  return "FF13E221-4279-40E1-BC6C-325B1A34EB3D-" + std::to_string(::geteuid());
}

bool OtherInstallerHandler::start(int32_t newMode) {
  mode = newMode;
  if (newMode == kAsking) return startReader() || true;
  uint64_t seconds = 300;
  const std::string configured = run::config().getInstallerWaitTime();
  // Seconds from the configuration, 300 when it names none. A value of 900 gives 900000 ms and is
  // cut to 600000; text that does not start with a number reads as 0, and the serving loop then
  // ends without a turn.
  if (!configured.empty()) seconds = std::strtoull(configured.c_str(), nullptr, 10);
  waitTime = std::min<uint64_t>(seconds * 1000, kMaxWaitMs);
  if (servingThread.createNativeThread(&OtherInstallerHandler::servingLoopProc, this))
    servingJoinable = true;
  else
    wxmLog(kiva::ERROR, kComponent, "", "Failed to start otherinstaller serving thread");
  return true;
}

int32_t OtherInstallerHandler::sendPacket(int32_t id, const std::string& text) {
  if (!bridgeOpen) return -4;
  CommunicationBridge::CBPacket packet;
  packet.packetId = id;
  packet.subId = kSubId;
  packet.data = text;
  // Counts the terminating zero too: an empty text, as the focus packet has, is sent with length
  // 1.
  packet.dataLength = static_cast<uint32_t>(text.size() + 1);
  return bridge.CBWritePacket(packet);
}

bool OtherInstallerHandler::stopReader(bool) {
  wxmLog(20, kComponent, "", "Waiting for IPC channel to terminate.");
  // Each start is joined once: a second join of an ended thread never returns.
  if (readerJoinable.exchange(false)) readerThread.waitForFinish();
  if (bridgeOpen) bridge.closePipes();
  return true;
}

bool OtherInstallerHandler::startReader() {
  // True here does not mean that a thread was started: one is already running, or the handler is
  // ending.
  if (running || stopRequested) return true;
  // Set first: the reader may end before this returns.
  running = true;
  if (!readerThread.createNativeThread(&OtherInstallerHandler::readerThreadProc, this)) {
    running = false;
    wxmLog(kiva::ERROR, kComponent, "", "Failed to start otherinstaller IpcReaderThread");
    return false;
  }
  readerJoinable = true;
  return true;
}

// Each turn starts a reader and joins it at once, so installers are answered one after another and
// the thread object is free for the next start. With a window of 300000 ms and 299000 gone, the
// last turn waits 1000 ms instead of kServingTurnMs. The window limits the wait for an asking
// installer, not a conversation already begun.
void OtherInstallerHandler::servingLoopProc(void* argument) {
  auto* self = static_cast<OtherInstallerHandler*>(argument);
  uint64_t elapsed = 0;
  while (!self->stopRequested && elapsed < self->waitTime) {
    self->remainingTime = self->waitTime - elapsed;
    self->startReader();
    self->stopReader(true);
    // The wall clock may be set back while the loop runs; a negative difference then counts as 0.
    elapsed = static_cast<uint64_t>(std::max<int64_t>(0, nowMs() - self->startTime));
  }
}

void OtherInstallerHandler::readerThreadProc(void* argument) { static_cast<OtherInstallerHandler*>(argument)->readerLoop(); }

// Holds one conversation from opening to closing. The asking end takes the child's side of the
// bridge and waits up to 8 seconds; the serving end takes the parent's side and waits for the
// shortest of the remaining time, the ten-minute cap and the two-second turn.
void OtherInstallerHandler::readerLoop() {
  if (stopRequested) return;
  const bool asking = mode == kAsking;
  const int opened = asking ? bridge.initCommBridge(CommunicationBridge::kPipeContextChild, channelName(), true,
                                                    kAskingTimeoutMs, nullptr, nullptr)
                            : bridge.initCommBridge(CommunicationBridge::kPipeContextParent, channelName(), true,
                                                    static_cast<uint32_t>(std::min<uint64_t>(
                                                        std::min<uint64_t>(remainingTime, kMaxWaitMs), kServingTurnMs)),
                                                    nullptr, nullptr);
  // Nobody asked during this turn: the serving loop opens the next one.
  if (!asking && opened == 4 && !stopRequested) {
    running = false;
    return;
  }
  // Other opening failures end the handler: stopRequested keeps the serving loop from another
  // turn. For an asking installer a result of 4 lands here as well and is reported with 4 as the
  // sub error code.
  if (opened != 0) {
    wxmLog(kiva::ERROR, kComponent, "", "Error initializing OtherInstaller IPC");
    if (asking) reportNoResponse("commBridgeInitFailed", std::to_string(opened));
    running = false;
    stopRequested = true;
    return;
  }
  // Set before the first send, which sendPacket would otherwise refuse with -4.
  bridgeOpen = true;
  if (!asking) sendActiveMessage();
  bool failed = false;
  while (running) {
    CommunicationBridge::CBPacket packet;
    const int result = bridge.CBReadPacket(packet);
    if (result < 0) {
      wxmLog(kiva::ERROR, kComponent, "IPCCommunications", "Error reading packet : %d", result);
      failed = true;
      break;
    }
    if (result == 1) {
      pause100ms();
      continue;
    }
    // A terminate packet counts as a failure, so an asking installer cut off before its answer
    // reports no-response.
    if (!dispatchPacket(packet)) {
      failed = true;
      break;
    }
    pause100ms();
  }
  if (asking && failed) reportNoResponse("commBridgeIPCFailed", "");
  // Cleared before the bridge closes, so later sends return -4 and stopReader does not close the
  // pipes again.
  bridgeOpen = false;
  if (bridge.closeBridge() == 0) wxmLog(kiva::TRACE, kComponent, "", "Successfully closed otherInstaller IPC channel");
  running = false;
}

bool OtherInstallerHandler::dispatchPacket(const CommunicationBridge::CBPacket& packet) {
  switch (packet.packetId) {
    case kActiveMessage:
      handleOtherInstallerActiveMessage(packet.data);
      return true;
    case kFocus:
      handleFocusMessage();
      return true;
    case kTerminate:
    case kTerminateAlt:
      wxmLog(kiva::INFO, kComponent, "", "Error CB_PktID_Terminate");
      return false;
    default:
      wxmLog(kiva::INFO, kComponent, "", "Unhandled IPC message: %d", packet.packetId);
      return true;
  }
}

// Without a workflow the page is empty and the progress 0. The texts are escaped so that an
// ampersand or angle bracket in them keeps the XML readable. Time is in whole seconds: 65400 ms
// becomes 65.
std::string OtherInstallerHandler::buildActiveMessage() {
  WorkflowEvents* workflow = run::workflow();
  std::string page;
  int32_t progress = 0;
  if (workflow) {
    page = workflow->currentScreenName();
    progress = workflow->currentProgress();
  }
  using KIVAUtils::StringUtils;
  return "<activeMsg><qrpCode>" + StringUtils::htmlEscape(run::config().getQrpCode()) +
         "</qrpCode><pageName>" + StringUtils::htmlEscape(page) +
         "</pageName><progress>" + std::to_string(progress) + "</progress><timeElapsed>" +
         std::to_string((nowMs() - startTime) / 1000) + "</timeElapsed></activeMsg>";
}

void OtherInstallerHandler::sendActiveMessage() { sendPacket(kActiveMessage, buildActiveMessage()); }

void OtherInstallerHandler::handleFocusMessage() {
  wxmLog(kiva::INFO, kComponent, "", "Inside handleFocusMessage");
  wxmLog(kiva::INFO, kComponent, "", "bringApplicationToFront");
  if (InterfaceLayer* layer = interfaceLayer()) {
    // The mediator moves the page message and the window work to the main thread.
    layer->sendMessageToView("showSameInstallerAlreadyRunningExperience", "");
    layer->bringApplicationToFront();
  }
  // Ends this conversation alone; the serving loop goes on to its next turn while time is left.
  running = false;
}

void OtherInstallerHandler::handleOtherInstallerActiveMessage(const std::string& text) {
  wxmLog(kiva::INFO, kComponent, "", "Inside handleOtherInstallerActiveMessage");
  ConfigXml& config = run::config();
  InterfaceLayer::EventParams fields;
  // A text that is not XML is taken as the bare product code. In XML, a missing qrpCode leaves the
  // code empty.
  std::string otherCode = text;
  KIVAUtils::XMLParser1 parser(nullptr);
  if (!text.empty() && text.front() == '<' && parser.initWithXMLString(text)) {
    std::string progress, page, elapsed;
    otherCode.clear();
    parser.stringValueForXQuery("/activeMsg/qrpCode", otherCode);
    parser.stringValueForXQuery("/activeMsg/progress", progress);
    parser.stringValueForXQuery("/activeMsg/pageName", page);
    parser.stringValueForXQuery("/activeMsg/timeElapsed", elapsed);
    fields["event.pagename"] = page;
    fields["event.count"] = progress;
    fields["trn.number"] = elapsed;
  }
  fields["trn.quantity"] = config.getInstallerWaitTime();
  if (otherCode == config.getQrpCode()) {
    // Sent while the bridge is still open: running is cleared at the end of this method, and the
    // reader closes the bridge after that.
    sendPacket(kFocus, "");
    ingest("same-product", fields);
    if (WorkflowEvents* workflow = run::workflow()) {
      workflow->setCurrentState(WorkflowEvents::TERMINATE_QBT);
      workflow->setCurrentUIAction(0);
    }
  } else {
    wxmLog(kiva::INFO, kComponent, "", "Other Installer of different product is running");
    raiseError81();
    fields["event.error_code"] = "81";
    fields["event.error_type"] = "pkr";
    fields["event.error_desc"] = otherCode;
    ingest("different-product", fields);
  }
  // Ends the conversation for either outcome with readerLoop's failed still false, so no-response
  // is not reported on top.
  running = false;
}

void OtherInstallerHandler::reportNoResponse(const std::string& description, const std::string& subErrorCode) {
  raiseError81();
  InterfaceLayer::EventParams fields;
  fields["event.error_code"] = "81";
  fields["event.error_type"] = "pkr";
  fields["event.error_desc"] = description;
  fields["qzi.sub_error_code"] = subErrorCode;
  fields["trn.quantity"] = run::config().getInstallerWaitTime();
  fields["trn.product"] = getRunningInstallerNames();
  ingest("no-response", fields);
}

// Compares lower-case names by substring but returns them as they are spelled: Set-up and
// MyInstaller give "Set-up | MyInstaller". This process is listed too when its own name matches.
std::string OtherInstallerHandler::getRunningInstallerNames() {
  std::vector<KIVAUtils::ProcessUtils::ProcessInfo> processes;
  KIVAUtils::ProcessUtils::GetRunningProcesses(processes);
  std::string names;
  for (const auto& process : processes) {
    const std::string lower = KIVAUtils::StringUtils::ToLower(process.processName);
    if (lower.find("installer") == std::string::npos && lower.find("zarvo") == std::string::npos &&
        lower.find("set-up") == std::string::npos && lower.find("lumora") == std::string::npos)
      continue;
    if (!names.empty()) names += " | ";
    names += process.processName;
  }
  return names;
}

}  // namespace webinstaller
