#pragma once
// OtherInstallerHandler: the channel to another running installer of the
// same user. The installer holding the locks serves: it answers every asking
// installer, one at a time, with what it is doing, until its waiting time
// has passed; an asking installer of the same product hands the user over
// to it and ends, one of another product (or one that gets no answer) shows
// error 81. The application context owns one.

#include <atomic>
#include <cstdint>
#include <string>

#include "utility-services/bridge/CommBridgeImpl.h"
#include "utility/NativeThread.h"

namespace webinstaller {

class OtherInstallerHandler {
 public:
  enum Mode : int32_t { kServing = 0, kAsking = 1, kNotStarted = 2 };
  enum PacketId : int32_t { kActiveMessage = 1, kFocus = 2, kTerminate = 4, kTerminateAlt = 5 };
  static constexpr uint64_t kMaxWaitMs = 600000;
  static constexpr uint32_t kAskingTimeoutMs = 8000;
  // The serving end waits for an asking installer in turns of this length,
  // so that the handler's end never waits out the whole serving window.
  static constexpr uint32_t kServingTurnMs = 2000;

  OtherInstallerHandler();
  ~OtherInstallerHandler();
  OtherInstallerHandler(const OtherInstallerHandler&) = delete;
  OtherInstallerHandler& operator=(const OtherInstallerHandler&) = delete;

  bool start(int32_t mode);
  int32_t sendPacket(int32_t id, const std::string& text);
  bool stopReader(bool wait);
  bool startReader();
  bool dispatchPacket(const CommunicationBridge::CBPacket& packet);
  uint64_t getWaitTime() const { return waitTime; }
  void handleOtherInstallerActiveMessage(const std::string& text);
  void handleFocusMessage();
  void sendActiveMessage();
  void reportNoResponse(const std::string& description, const std::string& subErrorCode);
  static std::string getRunningInstallerNames();
  // The channel's name for the user running this process: installers of
  // other users never meet it.
  static std::string channelName();
  // The active message's text.
  std::string buildActiveMessage();

  std::atomic<bool> running{false};
  std::atomic<int32_t> mode{kNotStarted};
  std::string pipeName = "{FF13E221-4279-40E1-BC6C-325B1A34EB3D}";
  std::atomic<uint64_t> waitTime{kMaxWaitMs};
  std::atomic<uint64_t> remainingTime{kMaxWaitMs};
  int64_t startTime = 0;
  CommBridgeImpl bridge;
  std::atomic<bool> bridgeOpen{false};
  std::atomic<bool> stopRequested{false};
  KIVAUtils::NativeThread readerThread;
  KIVAUtils::NativeThread servingThread;

 private:
  std::atomic<bool> readerJoinable{false};
  std::atomic<bool> servingJoinable{false};
  static void servingLoopProc(void* self);
  static void readerThreadProc(void* self);
  void readerLoop();
};

}  // namespace webinstaller
