#pragma once
// The one object per process through which every message of the install
// engine passes: it wraps a message into a <BootStrapMsg> document, hands it
// to the dispatch callback that routes it by target, carries messages for the
// other process over the named-pipe bridge, turns packets from the other
// process into messages for the local workflow, and starts plain copies of
// the program.

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "utility-services/bridge/CommBridgeImpl.h"
#include "utility-services/helpertool/HelperToolCommunicator.h"

enum class MessageTarget : int32_t {
  View = 0,
  Workflow = 1,
  OtherProcess = 2,
};

typedef void (*MessageDispatchFn)(MessageTarget target, const std::string& message);

class MessageGateway {
 public:
  // Packet kind and id of every message on the pipe.
  static constexpr int32_t kMessagePacketKind = 10;
  static constexpr int32_t kMessagePacketId = 0xFFFF;
  // How long each side waits for the other to open the channel.
  static constexpr uint32_t kConnectTimeoutMs = 600000;

  // The pipe name is a new GUID text.
  MessageGateway();
  // Does not close the channel; finalize does.
  ~MessageGateway();
  MessageGateway(const MessageGateway&) = delete;
  MessageGateway& operator=(const MessageGateway&) = delete;

  // A non-empty name replaces the pipe name; always true.
  bool initialize(const std::string& pipeName, MessageDispatchFn callback);
  // Deactivates and closes the channel; the bridge's result.
  int finalize();
  // Builds the <BootStrapMsg> text and hands it to the dispatch callback on
  // the calling thread. After "quit" for the other process, the peer's
  // closing is the end of this channel, not a lost one.
  void sendMessage(MessageTarget target, const std::string& name, const std::string& data);
  // -4 when no channel is open; else the bridge's write result.
  int sendIPCMessage(const std::string& xml);
  // A message for the peer that the bridge refused (too large, or the pipe
  // failed): the run cannot go on without it, so the owner hears of it as of
  // a lost channel (the parent's view a "genericError", the child's
  // workflow "quit"), and the peer then of the channel's end.
  void reportFailedSend(const std::string& name, int result);
  // True once the channel was lost or a message for the peer was refused.
  bool channelLost() const { return lostReported; }
  // Delivers one received packet; runs on the bridge's callback thread.
  void readIPCMessage();
  // Opens this side of the channel (context 1 on the parent's side, 3 on the
  // child's), waiting up to kConnectTimeoutMs for the other side. The child's
  // wait also ends, within a second, once the process it serves is gone.
  bool connectOverIPC(bool parentSide);
  // The process a child serves: the one the helper tool or the parent named
  // (kRequesterPidVariable), else the child's own parent.
  static pid_t servedProcess();
  // Starts a non-elevated copy: the runtime-folder copy, or this bundle's own
  // executable. Arguments: "--pipename=" (the given name, else this gateway's),
  // "--eqtWorkFlow=1" when elevatedWorkflow, "--sourceFolder=" when given.
  bool launchSelf(bool runtimeFolderCopy, const std::string& sourceFolder,
                  const std::string& pipeName, bool elevatedWorkflow);

  // Starts this program's own executable as root with the one argument
  // "--pipename=": through the privileged helper tool (copying the package
  // library of a non-empty source folder to "resources"), else through
  // AuthorizationExecuteWithPrivileges. The flag is not used.
  bool elevateAndLaunchSelf(bool nonProductFamily, const std::string& sourceFolder);

  const std::string& getPipeName() const { return pipeName; }
  MessageDispatchFn getDispatchCallback() const { return dispatchCallback; }
  bool isActive() const { return active; }
  // Cleared by the workflow's end, so the peer's closing that follows is not
  // reported as a lost channel.
  void setActive(bool value) { active = value; }

  // The <BootStrapMsg> text of one message.
  static std::string buildMessage(const std::string& name, const std::string& data);
  // The executable and arguments launchSelf starts; false when the folder is unknown.
  bool launchSelfCommand(bool runtimeFolderCopy, const std::string& sourceFolder,
                         const std::string& pipeName, bool elevatedWorkflow, std::string& path,
                         std::vector<std::string>& args) const;

 private:
  static void bridgeCallback(void* gateway);
  void reportLostChannel(int result);

  std::string pipeName;
  CommBridgeImpl bridge;
  std::atomic<bool> isParent{false};
  std::atomic<bool> active{false};
  MessageDispatchFn dispatchCallback = nullptr;
  // A lost channel is reported once per connection.
  std::atomic<bool> lostReported{false};
  // This side told the peer to quit on the current connection.
  std::atomic<bool> quitSent{false};
  // This process is a child: the copies it starts serve the same process.
  std::atomic<bool> childSide{false};
  // The copy this parent started last and waits for, a child of its own.
  pid_t startedChild_ = 0;

 public:
  // The process the parent's next connect watches: its end ends the wait.
  void watchChild(pid_t pid) { startedChild_ = pid; }
};

// The package library beside the installer, copied to "resources" for the elevated copy.
FileInfoStruct createFileInfoStructForResourceCopy(const std::string sourceFolder);
