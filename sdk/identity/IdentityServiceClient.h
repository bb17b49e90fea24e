#pragma once
// The identity service client: sign-in workflows, the access token and
// profile, the device ids and stored proxy credentials of the console user.
//
// This stand-in plays a scenario: the JSON file named by the environment
// variable kIdentityScenarioVariable, read when a client is made (no file:
// the defaults below). Every callback runs on the client's own thread, after
// its delay, in the order the scenario lists them. Members:
//
//   "ready", "signInWorkflow", "continuation", "accessToken": the callbacks
//     that answer startWorkflows, requestSignInWorkflow, continueAfterWorkflow
//     and requestAccessToken: a list of {"kind": "profile" | "workflow" |
//     "accessToken", "delayMs": n, "document": text or object or null}.
//     An empty list omits the answer. Defaults: one "profile" callback, one
//     "workflow" callback with a sign-in page document, one "profile"
//     callback, one "accessToken" callback with a profile document.
//   "personGuid": the signed-in user ("" by default: nobody).
//   "deviceId", "ornDeviceId": the device ids; "deviceIdError",
//     "ornDeviceIdError", "authorizationError", "proxyCredentialsError",
//     "storeProxyCredentialsError": error codes (0 by default).
//   "record": a file that receives one JSON line per call made to the client
//     (its arguments, secrets left out; the authorization address is kept so
//     a test can see what would reach the service).
//
// Stored proxy credentials live in kProxyCredentialsFile in the console
// user's home under the system root, mode 0600, written without following
// links; they are never logged.

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

inline constexpr const char* kIdentityScenarioVariable = "LUMORA_IDENTITY_SCENARIO";
inline constexpr const char* kProxyCredentialsFile =
    "Library/Application Support/Zarvo/IdentityClient/ProxyCredentials.json";

// Workflow ids of the client's proxy-authentication demands.
inline constexpr const char* kProxyAuthRequiredSystemPref = "PROXY_AUTH_REQUIRED_SYSTEM_PREF";
inline constexpr const char* kProxyAuthRequiredSystemPrefResidual =
    "PROXY_AUTH_REQUIRED_SYSTEM_PREF_RESIDUAL";

enum IdentityClientEnvironment : int32_t {
  IdentityClientEnvironmentStage = 2,
  IdentityClientEnvironmentProduction = 5,
};

struct IdentityClientConfig {
  std::string appId;
  std::string appVersion;
  std::string appSecret;  // empty for the install engine
  std::string clientId;
  std::string clientGuid;
  std::string scopes;
  IdentityClientEnvironment environment = IdentityClientEnvironmentStage;
};

struct IdentityClientRuntimeInfo {
  std::string locale;
  std::string appName;
  std::string appVersion;
};

struct IdentityWorkflowResult {
  std::string id;
  std::string instanceId;
  std::string version;
  std::string type;
  std::string url;
};

// Error codes of the client: 0 success, any other number a failure.
const std::error_category& identityClientCategory();
std::error_code makeIdentityClientError(int code);

using IdentityCallback = void (*)(uint64_t handle);

class IdentityServiceClient {
 public:
  explicit IdentityServiceClient(const IdentityClientConfig& config);
  // Stops the client's thread; a callback under way finishes first.
  ~IdentityServiceClient();
  IdentityServiceClient(const IdentityServiceClient&) = delete;
  IdentityServiceClient& operator=(const IdentityServiceClient&) = delete;

  void startProfileUpdates(IdentityCallback profileReady, IdentityCallback workflowReady,
                           uint32_t intervalMs);
  void startWorkflows(const IdentityClientRuntimeInfo& info, bool flag);
  void requestSignInWorkflow();
  // The document of a workflow-ready callback; empty when there is none.
  std::string getWorkflowDocument(uint64_t handle);
  std::error_code processAuthorizationResult(const IdentityWorkflowResult& result);
  void continueAfterWorkflow(const IdentityWorkflowResult& result);
  void requestAccessToken(IdentityCallback accessTokenReady, IdentityCallback workflowReady,
                          bool flag);
  // The profile document of an access-token-ready callback, or none.
  std::shared_ptr<const std::string> getAccessTokenDocument(uint64_t handle);
  std::string getSignedInUserGuid();
  std::error_code getDeviceIdentifier(std::string& deviceId);
  std::error_code getOrnDeviceIdentifier(std::string& deviceId);
  std::error_code getStoredProxyCredentials(std::string& user, std::string& password);
  // remember: kept in the file for later runs; otherwise for this client only.
  std::error_code storeProxyCredentials(const std::string& user, const std::string& password,
                                        bool remember);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
