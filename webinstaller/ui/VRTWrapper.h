#pragma once
// The sign-in adapter over the identity service client: blocking calls with
// time-outs for the user profile over the client's asynchronous requests,
// each request paired with the notification that completes it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "sdk/identity/IdentityClient.h"
#include "utility/EventUtils.h"
#include "utility/NativeCriticalSection.h"

namespace webinstaller {

enum SignInNetworkState : int32_t {
  NETWORK_STATE_UNKNOWN = 0,
  NETWORK_STATE_ONLINE = 1,
  NETWORK_STATE_PROXY_AUTH_REQUIRED = 2,
  NETWORK_STATE_OFFLINE = 3,
};

// SignInResult::status of a sign-in the identity service refused.
inline constexpr int kSignInRefused = -2;

struct SignInResult {
  int status = 0;
  std::string error;
};

// One outstanding request.
struct APIEntry {
  KIVA_Event_t event = nullptr;
  std::string data;
  std::error_code error{0, std::system_category()};
};

class VRTAsyncAPIManager {
 public:
  VRTAsyncAPIManager();
  // Signals every entry still present, so no waiter stays blocked.
  ~VRTAsyncAPIManager();
  VRTAsyncAPIManager(const VRTAsyncAPIManager&) = delete;
  VRTAsyncAPIManager& operator=(const VRTAsyncAPIManager&) = delete;

  bool addElement(const std::string& name);
  // 0 signalled, 1 timed out, 2 wait failed.
  int waitForAPIEvent(const std::string& name, int64_t timeoutMs);
  bool setData(const std::string& name, const std::string& text);
  bool setError(const std::string& name, const std::error_code& error);
  std::string getData(const std::string& name);
  std::error_code getError(const std::string& name);
  bool setEvent(const std::string& name);
  bool checkEntry(const std::string& name);
  bool cleanResponse(const std::string& name);
  // How many callers are inside waitForAPIEvent.
  int waiting() const { return waiters_.load(); }

 private:
  APIEntry& entryOf(const std::string& name);  // under apiLock; adds one when missing

  std::map<std::string, APIEntry> apiEntries;
  KIVAUtils::NativeCriticalSection apiLock{"QZDI.VRT.API.MANAGER.LOCK.ID"};
  std::atomic<int> waiters_{0};
};

class VRTWrapper {
 public:
  VRTWrapper();
  ~VRTWrapper();
  VRTWrapper(const VRTWrapper&) = delete;
  VRTWrapper& operator=(const VRTWrapper&) = delete;

  bool initializeVrtWrapper(const std::string& clientId, const std::string& clientSecret,
                            const std::string& scope);
  bool waitForVRTReadyCB();
  bool getORNProfile(std::string& profile, std::string& error);
  bool getPAVOURL(std::string& url, SignInResult& result);
  bool parseWorkflowResultForPAVO(const std::string& workflowResult, std::string& url,
                                  std::string& error);
  bool storeDeviceToken(const std::string& value, std::string& error);
  bool getORNDeviceID(std::string& id);
  bool getProxyCredentials(std::string& user, std::string& password);
  bool setProxyCredentials(const std::string& user, const std::string& password, bool saveOnDisk);
  bool getUserGuid(std::string& guid);
  bool isDeviceTokenPresent();
  SignInNetworkState getNetworkState();
  std::string getWorkflowresultFromMap(int workflowId);
  bool addWorkflowresultToMap(int workflowId, const std::string& text);
  void sendVRTErrorEvent(const std::string& apiName, int code, const std::string& description,
                         const std::string& value);

  // Used by the notification handlers.
  void onProfileReady(unsigned long handle);
  void onWorkflowReady(unsigned long handle);
  void onOrnProfile(unsigned long handle);

  std::unique_ptr<VrtAppLibConfig> appLibConfig;
  std::unique_ptr<IdentityClient> controller;
  std::unique_ptr<VRTAsyncAPIManager> apiManager;
  std::atomic<SignInNetworkState> networkState{NETWORK_STATE_UNKNOWN};
  std::atomic<bool> userAlreadySignedIn{false};
  // The last storeDeviceToken failed because the identity service refused
  // the sign-in, not because it could not be reached.
  std::atomic<bool> signInRefused{false};

 private:
  bool initVrtAppLibConfig(const std::string& clientId, const std::string& clientSecret,
                           const std::string& scope);

  std::map<int, std::string> workflowResults;
  KIVAUtils::NativeCriticalSection workflowResultsLock{""};
};

// The client's notification handlers; they reach the adapter through the
// application context's user profile.
void _ProfileReadyCallback(unsigned long handle);
void _WorkflowReadyCallback(unsigned long handle);
void GetOrnAccessToken_profileNotifier(unsigned long handle);

}  // namespace webinstaller
