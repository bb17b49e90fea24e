#pragma once
// The identity service client as the web installer calls it: requests that
// return at once and complete through notifications on the client's own
// thread. The same stand-in as IdentityServiceClient.h: it shares that
// face's scenario file (kIdentityScenarioVariable), its "record" file of
// calls, the stored proxy credentials and the signed-in state.
//
// Scenario members of this face:
//   "initialization", "pavoWorkflow", "ornProfile", "authorization": the
//     notifications that answer initializeProfile, startPavoWorkflow,
//     requestOrnProfile and an accepted processAuthorizationResult: a list
//     of {"kind": "profile" | "workflow" | "ornProfile", "delayMs": n,
//     "status": n, "document": text or object or null}, delivered in list
//     order, each after its delay from the one before. "profile" and
//     "workflow" go to the handlers of setNotifiers, "ornProfile" to the
//     first handler of requestOrnProfile. An empty list leaves the
//     notification out. Defaults: a "profile" notification with status 0
//     when a user is signed in, else 404; a sign-in page workflow (or, for
//     a signed-in user, a "profile" notification with status 0); an
//     "ornProfile" notification with a profile document; a "profile"
//     notification with status 0.
//   "authorizationStatus": the status of processAuthorizationResultSync (0
//     accepts, by default).
//   "authorizationRefusals": how many of a client's first authorisations
//     get "authorizationStatus"; the later ones are accepted (all get it
//     when the member is absent).
//   "signInGuid": the user GUID an accepted authorisation signs in
//     ("STANDIN0USER0GUID@ZarvoID" by default).
//   "hasDeviceToken": overrides whether a user is signed in.
//   "deviceId", "deviceIdError", "personGuid", "proxyCredentialsError",
//   "storeProxyCredentialsError": as the other face reads them.
//
// An accepted authorisation whose completion is sent (processAuthorization-
// Result with "workflow_completed=true" and no "retry_request=false") leaves
// the user signed in for later clients under the same system root. The
// record never holds the client secret.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "sdk/identity/IdentityServiceClient.h"

// The record the client is created from, in its order.
struct VrtAppLibConfig {
  std::string appId;
  std::string appVersion;
  std::string reserved;
  std::string clientId;
  std::string clientSecret;
  std::string scope;
  int32_t environment = IdentityClientEnvironmentStage;
  std::map<std::string, std::string> options;
};

struct ProfileAppInfo {
  std::string locale;
  std::string appName;
  std::string appVersion;
};

// id, instance id, version, type and URL, as the other face takes them.
using AuthorizationResult = IdentityWorkflowResult;

using IdentityNotifier = void (*)(unsigned long handle);

class IdentityClient {
 public:
  static std::unique_ptr<IdentityClient> create(const VrtAppLibConfig& config);
  // Stops the client's thread; a notification under way finishes first.
  ~IdentityClient();
  IdentityClient(const IdentityClient&) = delete;
  IdentityClient& operator=(const IdentityClient&) = delete;

  void setNotifiers(IdentityNotifier profileReady, IdentityNotifier workflowReady,
                    uint32_t intervalMs);
  void initializeProfile(const ProfileAppInfo& info, int flag);
  void startPavoWorkflow();
  void requestOrnProfile(IdentityNotifier profileNotifier, IdentityNotifier workflowReady,
                         int flag);

  std::error_code notificationStatus(unsigned long handle);
  std::string notificationWorkflow(unsigned long handle);
  // The status and profile document (null when the notification has none).
  std::error_code notificationProfile(unsigned long handle,
                                      std::shared_ptr<const std::string>& profile);

  std::error_code deviceId(std::string& id);
  std::string userGuid();
  bool hasDeviceToken();
  bool proxyCredentials(std::string& user, std::string& password);
  std::error_code storeProxyCredentials(const std::string& user, const std::string& password,
                                        bool saveOnDisk);
  std::error_code processAuthorizationResultSync(const AuthorizationResult& result);
  void processAuthorizationResult(const AuthorizationResult& result);

  struct Impl;

 private:
  explicit IdentityClient(const VrtAppLibConfig& config);
  std::unique_ptr<Impl> impl_;
};
