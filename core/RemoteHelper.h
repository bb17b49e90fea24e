#pragma once
// One remote helper process that the service instance keeps alive: what it
// hosts, how it is launched, its ping and launch counters and its state.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "moduleinterface/MessageObject.h"
#include "utility/EventUtils.h"
#include "utility/NativeCriticalSection.h"

enum RemoteHelperType : uint32_t { kHelperTypeNone = 0, kHelperTypeDaemon = 1, kHelperTypeOnDemand = 2 };

// Values outside 1 to 7 are "default".
typedef int32_t RemoteHelperState;
enum : int32_t {
  kHelperRegistered = 1,
  kHelperRunning = 2,
  kHelperPaused = 3,
  kHelperUpdateStart = 4,
  kHelperUpdateProgress = 5,
  kHelperUpdateError = 6,
  kHelperCorrupted = 7
};

struct RemoteAppletData {
  std::string appletID;
  std::string appletName;
  std::string appletVersion;
  std::string instanceID;
  RemoteAppletData(const std::string& id, const std::string& name, const std::string& version,
                   const std::string& instance)
      : appletID(id), appletName(name), appletVersion(version), instanceID(instance) {}
};

struct PingParams {
  uint64_t pingCount = 0;
  uint64_t backoffMultiplier = 1;
  uint64_t pingMissCount = 0;
  uint64_t lastPingTime = static_cast<uint64_t>(time(nullptr));
  uint64_t pingInterval = 60;
  uint64_t missThreshold = 4;
  uint64_t maxExponentialBackoff = 32;

  PingParams() = default;
  // An empty text keeps that field's default.
  PingParams(const std::string& interval, const std::string& threshold,
             const std::string& maxBackoff);
  // True, and the ping time moved to now, once a full interval has passed.
  bool canPing();
};

struct ResilienceParams {
  uint32_t launchCount = 0;
  uint32_t maxLaunchCountIn24Hrs = 10;
  bool showCorruptionIfNotAvailable = false;

  ResilienceParams() = default;
  ResilienceParams(const std::string& maxLaunchCount, const std::string& showCorruption);
};

class RemoteHelper {
 public:
  RemoteHelper(const RemoteHelperType& type, const std::string& id,
               const std::vector<RemoteAppletData>& coreExts,
               const std::vector<RemoteAppletData>& applets, const PingParams& ping,
               const ResilienceParams& resilience);
  ~RemoteHelper();
  RemoteHelper(const RemoteHelper&) = delete;
  RemoteHelper& operator=(const RemoteHelper&) = delete;

  static RemoteHelperType GetRemoteHelperType(const std::string& text);
  static std::string GetRemoteHelperType(const RemoteHelperType& type);
  static std::string GetRemoteHelperState(const RemoteHelperState& state);

  bool launch(const int& waitMs);
  void initialize();
  bool canPing();
  bool ping();
  void pong();
  bool pause();
  bool reset();
  bool quit();
  bool isRunning();
  std::string sendMessage(const MessageObject& message);
  std::string sendMessageToApp(const std::string& name, const std::string& xmlData,
                               const bool& isAsync, const bool& mainThread);
  void sendStateMessage(const MessageObject& request);
  void sendHeartbeatAnalytics();
  void updateParameters(const PingParams& ping, const ResilienceParams& resilience);
  bool resetLaunchCount();
  bool isDaemonHelper() const { return helperType == kHelperTypeDaemon; }
  bool isOnDemandHelper() const { return helperType == kHelperTypeOnDemand; }
  bool isRegistered();

  const std::string& getRemoteHelperID() const { return remoteHelperID; }
  RemoteHelperType getType() const { return helperType; }
  RemoteHelperState getState();
  PingParams getPingParams();
  ResilienceParams getResilienceParams();
  std::vector<RemoteAppletData> getRemoteCoreExts();
  std::vector<RemoteAppletData> getRemoteApplets();
  // Adds an applet instance the helper hosts from now on (a second remote
  // instance of an applet joins its helper).
  void addRemoteApplet(const RemoteAppletData& applet);
  // Its hosted instances leave their applets now, while the record may
  // live on with a last user.
  void detach();
  // Removes it; false when the helper did not host it.
  bool removeRemoteApplet(const std::string& instanceID);

 private:
  bool _setState(RemoteHelperState newState);
  void _registerAllApplets();
  void _unregisterAllApplets();
  // Armed before the process starts, so that a report arriving before the
  // wait begins still counts.
  void _prepareInitialization();
  bool _waitForInitialization(int waitMs);
  std::string _stateXml(const char* caller);
  void _broadcastRemoteHelperState();

  const RemoteHelperType helperType;
  const std::string remoteHelperID;
  RemoteHelperState state = 0;
  std::vector<RemoteAppletData> remoteCoreExts;
  std::vector<RemoteAppletData> remoteApplets;
  std::unique_ptr<KIVAUtils::NativeCriticalSection> accessLock;
  // Made once and reset before each wait: a late report must never signal an
  // event that is being destroyed.
  KIVA_Event_t initializationEvent = nullptr;
  std::string ferroxAppID;
  PingParams pingParams;
  ResilienceParams resilienceParams;
  bool detached = false;
};
