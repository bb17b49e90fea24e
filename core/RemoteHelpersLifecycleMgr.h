#pragma once
// The owner of every remote helper of this core instance: reads the helpers
// the host declares, runs the thread that launches, pings and restarts them,
// and routes messages to them.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "moduleinterface/MessageObject.h"
#include "core/RemoteHelper.h"
#include "utility/EventUtils.h"
#include "utility/NativeCriticalSection.h"
#include "utility/NativeThread.h"

namespace KIVAUtils {
class XMLParser2;
}

class RemoteHelpersLifecycleMgr {
 public:
  static RemoteHelpersLifecycleMgr* GetInstance();
  // False when there was no instance.
  static bool Finalize();

  bool startManagerWorkflow(KIVAUtils::XMLParser2& initXml);
  bool stopManagerWorkflow();
  bool registerRemoteHelper(const std::string& id, const RemoteHelperType& type,
                            const std::vector<RemoteAppletData>& coreExts,
                            const std::vector<RemoteAppletData>& applets, const PingParams& ping,
                            const ResilienceParams& resilience);
  bool unRegisterRemoteHelper(const std::string& id);
  bool unRegisterAllRemoteHelpers();
  // Shared: a helper unregistered meanwhile stays valid for its last user.
  std::shared_ptr<RemoteHelper> getRemoteHelper(const std::string& id);
  std::vector<std::shared_ptr<RemoteHelper>> getAllRemoteHelpers();
  bool initializeRemoteHelper(const std::string& id);
  bool pongRemoteHelper(const std::string& id);
  void updateParamsForRemoteHelper(const std::string& id, const PingParams& ping,
                                   const ResilienceParams& resilience);
  bool resetRemoteHelpersLaunchCount();
  void sendRemoteHelpersHeartbeatAnalytics();
  std::string sendMessageToRemoteHelper(const std::string& remoteHelperID,
                                        const MessageObject& message);

  bool isManagerRunning() const { return managerRunning; }
  bool isPingingOn() const { return isPingingEnabled; }
  bool hasManagerThread() const { return managerThread.getHandle() != 0; }
  // After stopManagerWorkflow: waits until the thread has ended its cycle.
  void joinManagerThread() {
    if (!managerRunning && managerThread.getHandle() != 0) managerThread.waitForFinish();
  }

  static void ManagerThreadProc(void* manager);

 private:
  RemoteHelpersLifecycleMgr();
  ~RemoteHelpersLifecycleMgr();
  bool _loadRemoteHelpers(KIVAUtils::XMLParser2& initXml);
  void _setPingingStatus();
  void _managerCycle();

  bool isPingingEnabled = false;
  KIVAUtils::NativeCriticalSection accessLock;
  std::map<std::string, std::shared_ptr<RemoteHelper>> remoteHelpers;
  KIVA_Event_t wakeEvent = nullptr;
  std::atomic<bool> managerRunning{false};
  KIVAUtils::NativeThread managerThread;
  pthread_t managerThreadHandle = 0;
  int helperInitWaitMs = 30000;
  int64_t wakeIntervalMs = 10000;
};
