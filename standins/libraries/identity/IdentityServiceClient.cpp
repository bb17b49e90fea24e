/*
 * Simulates an identity service: requests are written to a record and answered from a scenario
 * document, with fixed defaults to fall back on. Requests that take time post notices to a board,
 * which calls the callback registered for the notice's kind with a handle; the caller then fetches
 * the document by that handle. Other calls answer directly, with error codes read from the
 * scenario. Proxy credentials live in memory for the object's lifetime and, if asked, also in a
 * file that a later object can read. Callbacks need to be registered before the request whose
 * notices they are to receive.
 */
#include "sdk/identity/IdentityServiceClient.h"

#include <json/json.h>

#include <mutex>
#include <optional>
#include <vector>

#include "standins/libraries/identity/IdentityStore.h"

namespace {

using namespace lumora::standins::identity;

// Codes 1 and 2 are produced by the proxy credential methods below. Others can come from the
// scenario or from IdentityClient and get the generic text, as in "Identity client error 404".
class IdentityCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "identity-client"; }
  std::string message(int code) const override {
    switch (code) {
      case 0: return "Success";
      case 1: return "No proxy credentials stored";
      case 2: return "Proxy credentials could not be stored";
      default: return "Identity client error " + std::to_string(code);
    }
  }
};

std::string compact(const Json::Value& value) { return compactJson(value); }

const char* const kDefaultSignInWorkflow =
    R"({"id":"sign_in_workflow","entryUrl":"https://signin.zarvo.example/signin",)"
    R"("version":"1","instanceId":"5f1c2a7e-3b9d-4e60-8a21-7c4d9e0b6f13","type":"WEB_WORKFLOW",)"
    R"("interceptUrl":"https://signin.zarvo.example/intercept"})";
const char* const kDefaultProfile =
    R"({"authId":"user@zarvo.example","userId":"","email":"user@zarvo.example",)"
    R"("access_token":"stand-in-access-token","countryCode":"US","account_type":"type1"})";

}  // namespace

const std::error_category& identityClientCategory() {
  // Error categories are compared by address, so every code has to refer to this one object. A
  // function-local static is created on first use, also when several threads arrive together.
  static IdentityCategory category;
  return category;
}

std::error_code makeIdentityClientError(int code) { return {code, identityClientCategory()}; }

struct IdentityServiceClient::Impl {
  IdentityClientConfig config;
  Scenario scenarioFile;
  // Bound to scenarioFile's document, so it has to be declared after scenarioFile.
  const Json::Value& scenario = scenarioFile.doc();

  // Guards the callbacks and the session credentials. answer takes it too, so callers release it
  // first.
  std::mutex mutex;
  IdentityCallback profileReady = nullptr;
  IdentityCallback workflowReady = nullptr;
  IdentityCallback accessTokenReady = nullptr;
  // Set by each storeProxyCredentials call that passes the scenario's error check, whether or not
  // the credentials are to be remembered. Takes precedence over the file when they are read back.
  std::optional<std::pair<std::string, std::string>> sessionCredentials;
  // Last member: its thread stops first.
  NoticeBoard board;

  void record(const Json::Value& entry) { scenarioFile.record(entry); }

  // Queues the scenario's answers, each after its delay from the one before.
  void answer(const std::vector<Notice>& answers) {
    std::lock_guard<std::mutex> hold(mutex);
    board.post(answers, [this](const std::string& kind) -> NoticeBoard::Handler {
      IdentityCallback callback = kind == "profile"       ? profileReady
                                  : kind == "workflow"    ? workflowReady
                                  : kind == "accessToken" ? accessTokenReady
                                                          : nullptr;
      // Without a callback for the kind there is no handler; this also covers kinds not listed
      // above.
      if (!callback) return nullptr;
      return [callback](uint64_t handle) { callback(handle); };
    });
  }

  // A missing key reads as 0, which is success, so a scenario names only the failures it wants.
  std::error_code scenarioError(const char* key) const {
    return makeIdentityClientError(scenario.get(key, 0).asInt());
  }

  // The path may be empty, which getStoredProxyCredentials treats as nothing stored.
  std::string credentialsPath() const { return storePath("ProxyCredentials.json"); }

  bool writeCredentials(const std::string& user, const std::string& password) {
    Json::Value doc;
    doc["user"] = user;
    doc["password"] = password;
    return writePrivateFile(credentialsPath(), compact(doc));
  }
};

IdentityServiceClient::IdentityServiceClient(const IdentityClientConfig& config)
    : impl_(std::make_unique<Impl>()) {
  impl_->config = config;
  Json::Value entry;
  entry["call"] = "construct";
  entry["appId"] = config.appId;
  entry["appVersion"] = config.appVersion;
  entry["appSecret"] = config.appSecret;
  entry["clientId"] = config.clientId;
  entry["clientGuid"] = config.clientGuid;
  entry["scopes"] = config.scopes;
  entry["environment"] = static_cast<int>(config.environment);
  impl_->record(entry);
}

IdentityServiceClient::~IdentityServiceClient() = default;

// Replaces both callbacks, so a null drops the earlier one. It only registers them and posts no
// notice; startWorkflows does that. The interval is merely recorded.
void IdentityServiceClient::startProfileUpdates(IdentityCallback profileReady,
                                                IdentityCallback workflowReady,
                                                uint32_t intervalMs) {
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->profileReady = profileReady;
    impl_->workflowReady = workflowReady;
  }
  Json::Value entry;
  entry["call"] = "startProfileUpdates";
  entry["intervalMs"] = intervalMs;
  impl_->record(entry);
}

void IdentityServiceClient::startWorkflows(const IdentityClientRuntimeInfo& info, bool flag) {
  Json::Value entry;
  entry["call"] = "startWorkflows";
  entry["locale"] = info.locale;
  entry["appName"] = info.appName;
  entry["appVersion"] = info.appVersion;
  entry["flag"] = flag;
  impl_->record(entry);
  // The default answer is a profile notice without a document, so getWorkflowDocument on its
  // handle returns an empty string.
  impl_->answer(noticesOf(impl_->scenario, "ready", {{"profile", 0, 0, std::nullopt}}));
}

void IdentityServiceClient::requestSignInWorkflow() {
  Json::Value entry;
  entry["call"] = "requestSignInWorkflow";
  impl_->record(entry);
  impl_->answer(noticesOf(impl_->scenario, "signInWorkflow",
                          {{"workflow", 0, 0, std::string(kDefaultSignInWorkflow)}}));
}

// An unknown handle and a notice without a document both give an empty string.
std::string IdentityServiceClient::getWorkflowDocument(uint64_t handle) {
  auto notice = impl_->board.find(handle);
  return notice && notice->document ? *notice->document : std::string();
}

// Records the result and returns the scenario's verdict, nothing more: it posts no notice and
// leaves the stored sign-in state alone. The profile notice that follows a workflow comes from
// continueAfterWorkflow.
std::error_code IdentityServiceClient::processAuthorizationResult(
    const IdentityWorkflowResult& result) {
  impl_->record(resultEntry("processAuthorizationResult", result));
  return impl_->scenarioError("authorizationError");
}

void IdentityServiceClient::continueAfterWorkflow(const IdentityWorkflowResult& result) {
  Json::Value entry;
  entry["call"] = "continueAfterWorkflow";
  entry["id"] = result.id;
  entry["type"] = result.type;
  entry["url"] = result.url;
  impl_->record(entry);
  impl_->answer(noticesOf(impl_->scenario, "continuation", {{"profile", 0, 0, std::nullopt}}));
}

void IdentityServiceClient::requestAccessToken(IdentityCallback accessTokenReady,
                                               IdentityCallback workflowReady, bool flag) {
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->accessTokenReady = accessTokenReady;
    // A null workflowReady keeps the callback from startProfileUpdates, while accessTokenReady is
    // replaced even by null.
    if (workflowReady) impl_->workflowReady = workflowReady;
  }
  Json::Value entry;
  entry["call"] = "requestAccessToken";
  entry["flag"] = flag;
  impl_->record(entry);
  impl_->answer(noticesOf(impl_->scenario, "accessToken",
                          {{"accessToken", 0, 0, std::string(kDefaultProfile)}}));
}

// Null for an unknown handle or a notice without a document. Otherwise the caller gets a separate
// copy, which stays valid whatever the board does with the notice.
std::shared_ptr<const std::string> IdentityServiceClient::getAccessTokenDocument(uint64_t handle) {
  auto notice = impl_->board.find(handle);
  if (!notice || !notice->document) return nullptr;
  return std::make_shared<const std::string>(*notice->document);
}

std::string IdentityServiceClient::getSignedInUserGuid() {
  // A personGuid that is present wins even when empty, so a scenario can force "no user" over the
  // stored state. IdentityClient's signedIn differs here: it passes over an empty personGuid and
  // reads the stored state.
  if (impl_->scenario.isMember("personGuid")) return impl_->scenario["personGuid"].asString();
  return readSignInState().userGuid;
}

// The id is assigned even when an error is returned, so callers go by the error code and not by
// whether the string changed.
std::error_code IdentityServiceClient::getDeviceIdentifier(std::string& deviceId) {
  deviceId = impl_->scenario.get("deviceId", "").asString();
  return impl_->scenarioError("deviceIdError");
}

std::error_code IdentityServiceClient::getOrnDeviceIdentifier(std::string& deviceId) {
  deviceId = impl_->scenario.get("ornDeviceId", "").asString();
  return impl_->scenarioError("ornDeviceIdError");
}

// Looks for a scenario error first, then the session's credentials, then the file. The caller's
// strings are written only on success, since each failure returns before they are assigned.
std::error_code IdentityServiceClient::getStoredProxyCredentials(std::string& user,
                                                                 std::string& password) {
  if (std::error_code e = impl_->scenarioError("proxyCredentialsError")) return e;
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    if (impl_->sessionCredentials) {
      user = impl_->sessionCredentials->first;
      password = impl_->sessionCredentials->second;
      return {};
    }
  }
  std::string text;
  Json::Value doc;
  const std::string path = impl_->credentialsPath();
  // Each test relies on the one before it: the text is parsed only if the file was read. The
  // object check matters because get on a JSON array or string is an error in JsonCpp. All these
  // cases count as nothing stored, code 1.
  if (path.empty() || !readPrivateFile(path, text) || !parseJson(text, doc) || !doc.isObject())
    return makeIdentityClientError(1);
  // A missing field reads as an empty string and the call still succeeds.
  user = doc.get("user", "").asString();
  password = doc.get("password", "").asString();
  return {};
}

std::error_code IdentityServiceClient::storeProxyCredentials(const std::string& user,
                                                             const std::string& password,
                                                             bool remember) {
  Json::Value entry;
  entry["call"] = "storeProxyCredentials";
  // Only the remember flag is recorded, not the user or password.
  entry["remember"] = remember;
  impl_->record(entry);
  // A forced error returns before anything is kept, so earlier credentials stay in effect.
  if (std::error_code e = impl_->scenarioError("storeProxyCredentialsError")) return e;
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->sessionCredentials = std::make_pair(user, password);
  }
  // The session copy is already set here, so after a failed write the caller gets code 2 while
  // this object still returns the new credentials. With remember false an older file is left as it
  // is, and a later object would read those older credentials.
  if (remember && !impl_->writeCredentials(user, password)) return makeIdentityClientError(2);
  return {};
}
