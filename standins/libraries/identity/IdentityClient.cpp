/*
 * Simulates a sign-in client whose answers come from a scenario document, with built-in defaults
 * to fall back on. A request such as startPavoWorkflow is recorded, then turned into notices that
 * a board passes to the registered notifiers. A notifier receives only a handle, which it gives
 * back to the notification methods to read the status or document. Accepting a finished
 * authorisation writes the stored sign-in state, which later requests consult to choose between a
 * profile and a workflow. Device ids, proxy credentials and the user GUID are delegated to an
 * IdentityServiceClient.
 */
#include "sdk/identity/IdentityClient.h"

#include <json/json.h>

#include <mutex>
#include <optional>
#include <vector>

#include "standins/libraries/identity/IdentityStore.h"

using namespace lumora::standins::identity;

namespace {

// Handed to noticesOf as the fallback answer when startPavoWorkflow finds nobody signed in.
const char* const kDefaultPavoWorkflow =
    R"({"id":"pavo_auth_workflow","type":"EMBEDDED_BROWSER_AUTH_WORKFLOW",)"
    R"("entryUrl":"https://signin.zarvo.example/pavo?client=installer","version":"2",)"
    R"("instanceId":"9b2e4c61-7d3a-4f08-b5e1-2c6a8d0f4e97",)"
    R"("interceptUrl":"https://signin.zarvo.example/pavo/intercept"})";
const char* const kDefaultOrnProfile =
    R"({"userId":"STANDIN0USER0GUID@ZarvoID","email":"user@zarvo.example","countryCode":"US",)"
    R"("account_type":"type1","authId":"STANDIN0AUTH@ZarvoID","access_token":"stand-in-token",)"
    R"("serviceAccounts":[{"serviceLevel":"CS_LVL_1","serviceCode":"installer_code"}]})";
const char* const kDefaultSignInGuid = "STANDIN0USER0GUID@ZarvoID";

}  // namespace

struct IdentityClient::Impl {
  // The client secret is not passed on to the shared client. An environment other than production
  // becomes stage there, while config keeps the value as given.
  explicit Impl(const VrtAppLibConfig& c)
      : config(c), shared({c.appId, c.appVersion, "", c.clientId, "", c.scope,
                           c.environment == IdentityClientEnvironmentProduction
                               ? IdentityClientEnvironmentProduction
                               : IdentityClientEnvironmentStage}) {}

  VrtAppLibConfig config;
  Scenario scenarioFile;
  // Refers into scenarioFile, so it must stay declared after it: members are initialised in
  // declaration order.
  const Json::Value& scenario = scenarioFile.doc();
  // The other face: device ids, stored proxy credentials and the user GUID.
  IdentityServiceClient shared;

  // Guards the notifiers and the authorisation counters below. It is not recursive, so a method
  // must let go of it before calling notify.
  std::mutex mutex;
  IdentityNotifier profileReady = nullptr;
  IdentityNotifier workflowReady = nullptr;
  IdentityNotifier ornProfileReady = nullptr;
  // Authorisations asked so far, and the status the last one was given
  // (-1: none asked yet).
  int authorizations = 0;
  int lastAuthorization = -1;
  // Last member: its thread stops first.
  NoticeBoard board;

  // The first source that applies decides. A hasDeviceToken that is present wins even when false,
  // so false together with a personGuid of "X" means signed out. An empty personGuid is passed
  // over in favour of the stored state.
  bool signedIn() {
    if (scenario.isMember("hasDeviceToken")) return scenario["hasDeviceToken"].asBool();
    if (!scenario.get("personGuid", "").asString().empty()) return true;
    return readSignInState().signedIn;
  }

  void notify(const std::vector<Notice>& list) {
    std::lock_guard<std::mutex> hold(mutex);
    board.post(list, [this](const std::string& kind) -> NoticeBoard::Handler {
      IdentityNotifier target = kind == "profile"      ? profileReady
                                : kind == "workflow"   ? workflowReady
                                : kind == "ornProfile" ? ornProfileReady
                                                       : nullptr;
      // A kind without a registered notifier, or an unknown kind, gets no handler.
      if (!target) return nullptr;
      // The notifier is captured by value, so replacing it later does not change a handler already
      // made.
      return [target](uint64_t handle) { target(static_cast<unsigned long>(handle)); };
    });
  }

  std::optional<Notice> notice(unsigned long handle) { return board.find(handle); }
};

std::unique_ptr<IdentityClient> IdentityClient::create(const VrtAppLibConfig& config) {
  return std::unique_ptr<IdentityClient>(new IdentityClient(config));
}

IdentityClient::IdentityClient(const VrtAppLibConfig& config)
    : impl_(std::make_unique<Impl>(config)) {
  Json::Value entry;
  entry["call"] = "create";
  entry["appId"] = config.appId;
  entry["appVersion"] = config.appVersion;
  entry["clientId"] = config.clientId;
  // Only the presence of a secret is recorded, which keeps its value out of the record.
  entry["clientSecretGiven"] = !config.clientSecret.empty();
  entry["scope"] = config.scope;
  entry["environment"] = config.environment;
  impl_->scenarioFile.record(entry);
}

IdentityClient::~IdentityClient() = default;

// Both notifiers are replaced, and a null clears the earlier one. The interval is recorded but has
// no effect on when notices arrive.
void IdentityClient::setNotifiers(IdentityNotifier profileReady, IdentityNotifier workflowReady,
                                  uint32_t intervalMs) {
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->profileReady = profileReady;
    impl_->workflowReady = workflowReady;
  }
  Json::Value entry;
  entry["call"] = "setNotifiers";
  entry["intervalMs"] = intervalMs;
  impl_->scenarioFile.record(entry);
}

void IdentityClient::initializeProfile(const ProfileAppInfo& info, int flag) {
  Json::Value entry;
  entry["call"] = "initializeProfile";
  entry["locale"] = info.locale;
  entry["appName"] = info.appName;
  entry["appVersion"] = info.appVersion;
  entry["flag"] = flag;
  impl_->scenarioFile.record(entry);
  // The profile notice is sent either way; its status tells the notifier whether somebody is
  // signed in, with 404 for nobody. It carries no document.
  Notice profile{"profile", 0, impl_->signedIn() ? 0 : 404, std::nullopt};
  impl_->notify(noticesOf(impl_->scenario, "initialization", {profile}));
}

void IdentityClient::startPavoWorkflow() {
  Json::Value entry;
  entry["call"] = "startPavoWorkflow";
  impl_->scenarioFile.record(entry);
  // A user who is already signed in skips the workflow and gets a profile notice at once.
  Notice fallback = impl_->signedIn() ? Notice{"profile", 0, 0, std::nullopt}
                                      : Notice{"workflow", 0, 0, std::string(kDefaultPavoWorkflow)};
  impl_->notify(noticesOf(impl_->scenario, "pavoWorkflow", {fallback}));
}

void IdentityClient::requestOrnProfile(IdentityNotifier profileNotifier,
                                       IdentityNotifier workflowReady, int flag) {
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->ornProfileReady = profileNotifier;
    // A null workflowReady keeps the notifier set earlier, whereas the profile notifier above is
    // replaced even by null.
    if (workflowReady) impl_->workflowReady = workflowReady;
  }
  Json::Value entry;
  entry["call"] = "requestOrnProfile";
  entry["flag"] = flag;
  impl_->scenarioFile.record(entry);
  impl_->notify(noticesOf(impl_->scenario, "ornProfile",
                          {{"ornProfile", 0, 0, std::string(kDefaultOrnProfile)}}));
}

// An unknown handle gives status 0, the same as a successful notice.
std::error_code IdentityClient::notificationStatus(unsigned long handle) {
  auto n = impl_->notice(handle);
  return makeIdentityClientError(n ? n->status : 0);
}

// Empty both for an unknown handle and for a notice without a document.
std::string IdentityClient::notificationWorkflow(unsigned long handle) {
  auto n = impl_->notice(handle);
  return n && n->document ? *n->document : std::string();
}

std::error_code IdentityClient::notificationProfile(unsigned long handle,
                                                    std::shared_ptr<const std::string>& profile) {
  auto n = impl_->notice(handle);
  // The caller gets its own copy, which does not depend on the board keeping the notice. The
  // pointer is null when there is no document, even if the returned status is 0.
  profile = n && n->document ? std::make_shared<const std::string>(*n->document) : nullptr;
  return makeIdentityClientError(n ? n->status : 0);
}

std::error_code IdentityClient::deviceId(std::string& id) {
  return impl_->shared.getDeviceIdentifier(id);
}

std::string IdentityClient::userGuid() { return impl_->shared.getSignedInUserGuid(); }

bool IdentityClient::hasDeviceToken() { return impl_->signedIn(); }

bool IdentityClient::proxyCredentials(std::string& user, std::string& password) {
  // Filled through locals so that the caller's strings stay untouched on failure. An error_code
  // converts to true when it holds an error, hence the false below.
  std::string u, p;
  if (impl_->shared.getStoredProxyCredentials(u, p)) return false;
  user = u;
  password = p;
  return true;
}

std::error_code IdentityClient::storeProxyCredentials(const std::string& user,
                                                      const std::string& password,
                                                      bool saveOnDisk) {
  return impl_->shared.storeProxyCredentials(user, password, saveOnDisk);
}

std::error_code IdentityClient::processAuthorizationResultSync(const AuthorizationResult& result) {
  impl_->scenarioFile.record(resultEntry("processAuthorizationResultSync", result));
  std::lock_guard<std::mutex> hold(impl_->mutex);
  int status = impl_->scenario.get("authorizationStatus", 0).asInt();
  const int refusals = impl_->scenario.get("authorizationRefusals", -1).asInt();
  // Limits how many times the scenario's status is given. With authorizationStatus 403 and
  // authorizationRefusals 2, the first two calls see 0 and 1 earlier calls and return 403; the
  // third sees 2 and returns 0. The default of -1 sets no limit.
  if (refusals >= 0 && impl_->authorizations >= refusals) status = 0;
  ++impl_->authorizations;
  impl_->lastAuthorization = status;
  return makeIdentityClientError(status);
}

void IdentityClient::processAuthorizationResult(const AuthorizationResult& result) {
  impl_->scenarioFile.record(resultEntry("processAuthorizationResult", result));
  bool accepted = false;
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    const int last = impl_->lastAuthorization;
    // Follows the status that processAuthorizationResultSync last gave, if it was called.
    // Otherwise the scenario's authorizationStatus decides, without counting as a request.
    accepted = (last < 0 ? impl_->scenario.get("authorizationStatus", 0).asInt() : last) == 0;
  }
  // Both conditions must hold: a URL with "workflow_completed=true&retry_request=false" does not
  // count as completed.
  const bool completed = result.url.find("workflow_completed=true") != std::string::npos &&
                         result.url.find("retry_request=false") == std::string::npos;
  if (!accepted || !completed) return;
  SignInState state;
  state.signedIn = true;
  state.userGuid = impl_->scenario.get("signInGuid", kDefaultSignInGuid).asString();
  // Written before the notice is posted, so a notifier that asks hasDeviceToken reads the new
  // state unless the scenario overrides it.
  writeSignInState(state);
  impl_->notify(noticesOf(impl_->scenario, "authorization", {{"profile", 0, 0, std::nullopt}}));
}
