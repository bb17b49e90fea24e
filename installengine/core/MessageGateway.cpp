#include "installengine/core/MessageGateway.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <exception>

#include "installengine/log/EngineLog.h"
#include "platform/processes/Processes.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

namespace {

constexpr const char* kComponent = "MessageGateway";

// Packet texts after which the other process can no longer be reached: the
// peer's own goodbye and the bridge's three error packets.
bool isLostChannelText(const std::string& text) {
  return text == "Terminate channel" || text == "Pipe is closed on other end or is invalid" ||
         text == "Error in sending the data to the pipe" ||
         text == "Error in reading data from the pipe";
}

}  // namespace

MessageGateway::MessageGateway() { KIVAUtils::StringUtils::GUIDString(pipeName); }

MessageGateway::~MessageGateway() = default;

bool MessageGateway::initialize(const std::string& name, MessageDispatchFn callback) {
  if (!name.empty()) pipeName = name;
  dispatchCallback = callback;
  return true;
}

int MessageGateway::finalize() {
  active = false;
  return bridge.closeBridge();
}

std::string MessageGateway::buildMessage(const std::string& name, const std::string& data) {
  KIVAUtils::XMLParser1 document;
  document.initWithXMLString("<BootStrapMsg/>");
  KIVAUtils::ZDNode root = nullptr;
  document.getRootNode(root);
  document.addChildToNode("MsgName", name, root);
  document.addChildToNode("MsgData", data, root);
  std::string text;
  document.getXMLString(text);
  return text;
}

void MessageGateway::sendMessage(MessageTarget target, const std::string& name,
                                 const std::string& data) {
  // A peer told to quit closes its end at once, often before this side
  // finalises (the move to the runtime-folder copy, the end of the run):
  // that end of file is the hand-off, not a lost channel. Noted before
  // "quit" is written, so the listener can never see the close first.
  if (target == MessageTarget::OtherProcess && name == "quit") quitSent = true;
  if (dispatchCallback) dispatchCallback(target, buildMessage(name, data));
}

int MessageGateway::sendIPCMessage(const std::string& xml) {
  // Nothing written before a connect succeeded or after a close.
  CommunicationBridge::CBPacket packet;
  packet.packetId = kMessagePacketKind;
  packet.subId = kMessagePacketId;
  packet.dataLength = static_cast<uint32_t>(xml.size() + 1);
  packet.data = xml;
  return bridge.CBWritePacket(packet);
}

void MessageGateway::reportFailedSend(const std::string& name, int result) {
  installengine::engineLog(kiva::ERROR, kComponent, "",
                           "Failed to send message %s to the other process. Error code: %d",
                           name.c_str(), result);
  if (lostReported.exchange(true)) return;
  if (isParent)
    sendMessage(MessageTarget::View, "genericError", "");
  else
    sendMessage(MessageTarget::Workflow, "quit", "");
}

void MessageGateway::bridgeCallback(void* gateway) {
  static_cast<MessageGateway*>(gateway)->readIPCMessage();
}

void MessageGateway::reportLostChannel(int result) {
  installengine::engineLog(kiva::ERROR, kComponent, "", "readPacket: Failed to ReadPacket. Error code: %d",
                           result);
  // The peer's goodbye is usually followed by the bridge's own error packet:
  // the owner hears of the loss once.
  if (lostReported.exchange(true)) return;
  if (isParent)
    sendMessage(MessageTarget::View, "genericError", "");
  else
    sendMessage(MessageTarget::Workflow, "quit", "");
}

void MessageGateway::readIPCMessage() {
  if (!active) {
    installengine::engineLog(kiva::TRACE, kComponent, "", "Ignoring IPC message as currently not active");
    return;
  }
  CommunicationBridge::CBPacket packet;
  const int result = bridge.CBReadPacket(packet);
  if (result == 1) return;
  try {
    if (result < 0 || isLostChannelText(packet.data)) {
      if (quitSent) {
        installengine::engineLog(kiva::INFO, kComponent, "", "The other process closed the channel after quit");
        return;
      }
      reportLostChannel(result);
      return;
    }
    if (dispatchCallback) dispatchCallback(MessageTarget::Workflow, packet.data);
  } catch (...) {
    // A message the receiver cannot take must not end the process here, on
    // the listener thread.
    installengine::engineLog(kiva::ERROR, kComponent, "", "Dropped a message that could not be handled");
  }
}

pid_t MessageGateway::servedProcess() {
  const char* named = getenv(lumora::platform::processes::kRequesterPidVariable);
  if (named && *named) {
    char* end = nullptr;
    const long pid = strtol(named, &end, 10);
    if (*end == '\0' && pid > 1 && pid <= INT32_MAX) return static_cast<pid_t>(pid);
  }
  return getppid();
}

bool MessageGateway::connectOverIPC(bool parentSide) {
  isParent = parentSide;
  lostReported = false;
  quitSent = false;
  // Active before the listener starts, so a packet that arrives while the
  // bridge is still being set up is delivered, not stranded in its queue.
  active = true;
  // Each side waits for the other only while the process at the other end
  // runs. A parent killed before it opened the channel never will: the child
  // stops waiting for it once it is gone. A served process of 1 (an orphan
  // from the start, or one started by the system) is not watched. A copy
  // that ends first never opens the channel either: the parent that started
  // it stops waiting then.
  pid_t watched = parentSide ? startedChild_ : 0;
  startedChild_ = 0;
  if (!parentSide) {
    childSide = true;
    // A root child serves the user who asked for it; the copies it starts
    // serve the same one.
    lumora::platform::processes::Requester requester;
    const bool elevated = geteuid() == 0 && lumora::platform::processes::requesterOf(requester);
    if (elevated) lumora::platform::processes::exportRequester(requester);
    const pid_t served = servedProcess();
    uid_t servedUid = 0;
    // Named to the copies only as the requester's own process.
    if (served > 1 && (!elevated || requester.pid == served ||
                       (lumora::platform::processes::effectiveUserId(served, servedUid) &&
                        servedUid == requester.uid)))
      setenv(lumora::platform::processes::kRequesterPidVariable, std::to_string(served).c_str(), 1);
    if (served > 1) {
      installengine::engineLog(kiva::INFO, kComponent, "", "Waiting for the channel of process %d",
                               static_cast<int>(served));
      watched = served;
    }
  }
  bridge.watchPeerProcess(watched);
  const int result = bridge.initCommBridge(
      parentSide ? CommunicationBridge::kPipeContextParent : CommunicationBridge::kPipeContextChild,
      pipeName, true, kConnectTimeoutMs, &MessageGateway::bridgeCallback, this, false);
  if (result == 7 && !parentSide)
    installengine::engineLog(kiva::ERROR, kComponent, "IPCCommunications",
                             "The parent process %d has ended; no longer waiting for it",
                             static_cast<int>(watched));
  if (parentSide && watched > 0) {
    int status = 0;
    if (result == 7 && lumora::platform::processes::waitForExit(watched, status)) {
      installengine::engineLog(kiva::ERROR, kComponent, "IPCCommunications",
                               "The child process %d ended with status %d before it opened the channel",
                               static_cast<int>(watched), status);
    } else if (result == 7) {
      installengine::engineLog(kiva::ERROR, kComponent, "IPCCommunications",
                               "The child process %d ended before it opened the channel",
                               static_cast<int>(watched));
    } else {
      // Still running, or ended after it connected: reaped when it ends.
      lumora::platform::processes::reapInBackground(watched);
    }
  }
  if (result != 0) {
    active = false;
    installengine::engineLog(kiva::ERROR, kComponent, "IPCCommunications", "Error initializing IPC");
    return false;
  }
  return true;
}

bool MessageGateway::launchSelfCommand(bool runtimeFolderCopy, const std::string& sourceFolder,
                                       const std::string& name, bool elevatedWorkflow,
                                       std::string& path, std::vector<std::string>& args) const {
  using KIVAUtils::FileUtils;
  path.clear();
  if (runtimeFolderCopy) {
    if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, path)) return false;
    path = FileUtils::JoinedPath(path, {"VXBox", "installengine.app/Contents/MacOS/installengine"});
  } else {
    if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, path)) return false;
    path = FileUtils::JoinedPath(path, {"Contents/MacOS/installengine"});
  }
  args.clear();
  args.push_back("--pipename=" + (name.empty() ? pipeName : name));
  if (elevatedWorkflow) args.push_back("--eqtWorkFlow=1");
  if (!sourceFolder.empty()) args.push_back("--sourceFolder=" + sourceFolder);
  return true;
}

bool MessageGateway::launchSelf(bool runtimeFolderCopy, const std::string& sourceFolder,
                                const std::string& name, bool elevatedWorkflow) {
  std::string path;
  std::vector<std::string> args;
  // The copy serves the process this one serves, or this one.
  if (!childSide)
    setenv(lumora::platform::processes::kRequesterPidVariable, std::to_string(getpid()).c_str(), 1);
  // Started here rather than by the launch helper: the parent keeps the
  // child, to wait for its channel only while it runs.
  pid_t started = 0;
  int error = 0;
  if (launchSelfCommand(runtimeFolderCopy, sourceFolder, name, elevatedWorkflow, path, args) &&
      KIVAUtils::FileUtils::PathExists(path) &&
      lumora::platform::processes::spawn(path, args, {}, started, error)) {
    if (childSide)
      lumora::platform::processes::reapInBackground(started);
    else
      startedChild_ = started;
    return true;
  }
  installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to launch self from path %s", path.c_str());
  return false;
}
