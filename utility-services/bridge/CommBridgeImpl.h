#pragma once
// The named-pipe packet bridge between a process and the peer it starts
// (usually its elevated copy). Each side owns one bridge; both open the FIFO
// pair of a channel name agreed on through the peer's command line.
//
// The channel lies in a private folder "<root>/tmp/<name>" (0700) made by the
// side that chose the name (context 1 or 2): the FIFOs "<name>_IN" and
// "<name>_OUT" (0600) and a key file (0600) holding this run's two secrets.
// Each side's first packet proves it knows its secret; a peer that does not is
// dropped. The folder is published whole (made under a random name, then
// renamed), a folder already at the name is refused unless it is one of this
// user's left by a server that is gone, and the side that made it removes it
// on close. See FORMAT-bridge.md.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "utility-services/bridge/CBPacketFormat.h"

namespace lumora::platform::pauses {
class Poll;
}

namespace KIVAUtils {
class NativeCriticalSection;
class NativeThread;
}  // namespace KIVAUtils

namespace CommunicationBridge {

// Which FIFO of the pair a bridge writes.
enum PipeContext : int32_t {
  // The side that chose the name and starts the peer: writes "_OUT", reads "_IN".
  kPipeContextParent = 1,
  kPipeContextParentAlt = 2,
  // The started side: writes "_IN", reads "_OUT".
  kPipeContextChild = 3,
  kPipeContextChildAlt = 4,
};

}  // namespace CommunicationBridge

typedef void (*CBPacketCallback)(void* data);

class MsgQueue {
 public:
  bool push(const CommunicationBridge::CBPacket& packet);
  bool pop(CommunicationBridge::CBPacket& packet);
  // pop, also telling whether an announced packet is still to come.
  bool pop(CommunicationBridge::CBPacket& packet, bool& announced);
  // A packet is on its way: readers wait for it rather than take the end.
  void announce();
  // The announced packet.
  void pushAnnounced(const CommunicationBridge::CBPacket& packet);
  bool clearQueue();

 private:
  std::deque<CommunicationBridge::CBPacket> packets_;
  int announced_ = 0;
};

class CommBridgeImpl {
 public:
  CommBridgeImpl();
  // Closes a bridge that is still open, so that its listener never outlives it.
  ~CommBridgeImpl();
  CommBridgeImpl(const CommBridgeImpl&) = delete;
  CommBridgeImpl& operator=(const CommBridgeImpl&) = delete;

  // 0 open; 5 already open; -7 bad name or context; -4 a link, a foreign or
  // stale file at the channel's place; -6 a system call failed; 4 no peer in
  // time; 7 the watched peer process ended first. `unused` has no effect.
  int initCommBridge(CommunicationBridge::PipeContext context, const std::string& name,
                     bool waitForPeer, uint32_t timeoutMs, CBPacketCallback callback,
                     void* callbackData, bool unused = false);
  // 0 written; -4 not open; 2 payload too large; 3 the header found no room
  // in time (nothing written); -1 the bridge broke and was closed.
  int CBWritePacket(const CommunicationBridge::CBPacket& packet);
  // 0 and the oldest queued packet; 1 and the no-packet marker when nothing
  // is queued; -4 when nothing is queued and the bridge is closed.
  int CBReadPacket(CommunicationBridge::CBPacket& packet);
  // 0, or -3 when the listener could not be joined.
  int closeBridge();
  bool closePipes();
  // Ends, from another thread, a pending initCommBridge's wait for the peer
  // (it returns 4); from then on this bridge never waits for a peer again.
  void cancelWaitForPeer();
  // The process expected at the other end (a child this side started): the
  // next initCommBridge waits for the peer only while it runs, and returns 7
  // the moment it has ended. 0 watches nothing.
  void watchPeerProcess(pid_t pid);
  // True while process `pid` holds one of this bridge's FIFOs open: the peer
  // at the other end (a caller's own pid holds them too).
  bool isHeldByProcess(pid_t pid) const;
  void closeWithError(const std::string& text);
  static CommunicationBridge::CBPacket errorPacket(const std::string& text);
  void insertErrorPacket(const std::string& text);
  bool pushPacket(const CommunicationBridge::CBPacket& packet);

  // The listener's thread entry; `bridge` is the CommBridgeImpl.
  static void listenerThread(void* bridge);

 private:
  struct Channel;

  void mac_listenerThread();
  // 0 all written; 3 tries exhausted; -1 closed or failed. `written` receives
  // the bytes that went out.
  int mac_writeToPipe(int fd, const char* bytes, size_t count, size_t& written);
  // Pauses up to timeoutMs; false when woken to stop.
  bool pauseListener(int timeoutMs);
  void wakeListener();
  int openChannel(CommunicationBridge::PipeContext context, const std::string& name,
                  bool waitForPeer, uint32_t timeoutMs);
  // openChannel's steps, with its codes. The creating side makes the
  // channel's folder with its FIFOs and key file; the started side waits for
  // that folder and takes the secrets from it. Both give the folder, open, in
  // `dirFd`; then both open their ends and send their secret.
  int createChannelFolder(const std::string& name, int& dirFd);
  // Removes a channel folder left at the name by a server of this user that
  // is gone; false, and nothing touched, for anything else.
  bool removeStaleChannel(const std::string& name);
  // The channel folder names its server and that process has ended.
  static bool serverHasEnded(int dirFd);
  // Whether the folder this side joined is no longer the channel at its name.
  bool joinedFolderIsGone(int dirFd) const;
  int findChannelFolder(uint32_t& triesLeft, int& dirFd);
  int attachPipes(int dirFd, uint32_t& triesLeft);
  void removeChannelFiles();
  // Root's started side: every other process at the channel's ends is the
  // channel owner's or root's.
  bool peersAreServed() const;

  std::string pipePath;
  std::unique_ptr<KIVAUtils::NativeThread> listenerThreadId;
  std::string lockToken;
  std::atomic<bool> listening{false};
  std::atomic<bool> initialized{false};
  std::atomic<bool> waitCancelled_{false};
  // Wakes a try's pause when the wait is cancelled, so the caller's stop
  // need not sit out the rest of the half second.
  std::mutex cancelLock_;
  std::condition_variable cancelWake_;
  void pauseBetweenTries(lumora::platform::pauses::Poll& tries);
  // Whether the watched peer has ended (for the current opening).
  bool peerGone();
  pid_t peerPid_ = 0;
  int peerWatch_ = -1;
  bool peerEnded_ = false;
  CBPacketCallback packetCallback = nullptr;
  void* callbackData = nullptr;
  MsgQueue queue;
  int inPipe = -1;
  int outPipe = -1;

  std::unique_ptr<KIVAUtils::NativeCriticalSection> lock_;
  std::unique_ptr<Channel> channel_;
  // Wakes the listener when its own side closes.
  int wakeFd_ = -1;
  // The listener's own copy of the read end, closed by the listener.
  int listenFd_ = -1;
};
