/*
 * Turns the identity client's asynchronous notifications into calls that block until an answer
 * comes. A caller adds a named entry to VRTAsyncAPIManager, starts the request and waits on the
 * entry's event; a handler finds the entry, stores what it brought and signals, and the caller
 * reads the result and removes the entry. An entry thus means that an answer is expected, and the
 * handlers choose their action by looking for it. The workflow document that getPAVOURL receives
 * is kept, because storeDeviceToken builds its authorisation from it. Handlers reach the adapter
 * through toAdapter, which stops them once it is being destroyed.
 */
#include "webinstaller/ui/VRTWrapper.h"

#include <mutex>
#include <thread>
#include <vector>

#include "utility/LogLevel.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/ui/JsonText.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/SignInSettings.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace webinstaller {
namespace {

constexpr const char* kWrapper = "VRTWrapper";
constexpr const char* kManager = "VRTAsyncAPIManager";

constexpr const char* kInitializeProfile = "InitializeProfile";
constexpr const char* kGetPAVOURL = "GetPAVOURL";
constexpr const char* kGetORNProfile = "GetORNProfile";
constexpr const char* kStoreDeviceToken = "StoreDeviceToken";
constexpr int kSignInWorkflowId = 0;

std::string member(const Json::Value& object, const char* name) { return jsonText(object, name); }

// Error codes compare equal only if value and category both match, so a zero from another category
// is not taken for success.
bool isSuccess(const std::error_code& status) {
  return status == makeIdentityClientError(0);
}

bool isClientStatus(const std::error_code& status, std::initializer_list<int> values) {
  if (status.category() != identityClientCategory()) return false;
  for (int v : values)
    if (status.value() == v) return true;
  return false;
}

// The adapter the client's handlers reach, set while its client runs. A
// handler runs under the lock, so an adapter that goes waits for one under
// way; the handlers never read the context's profile, which its end clears
// under them.
std::mutex handlersLock;
VRTWrapper* handlersTarget = nullptr;

template <typename Call>
void toAdapter(Call call) {
  // The lock is held for the whole call and is not recursive: code run from a handler must not
  // call toAdapter again or destroy the adapter, or it would wait for itself.
  std::lock_guard<std::mutex> hold(handlersLock);
  if (handlersTarget) call(*handlersTarget);
}

}  // namespace

// ---------------------------------------------------------------------------
// VRTAsyncAPIManager

VRTAsyncAPIManager::VRTAsyncAPIManager() = default;

// No new calls may come in by now: the loop waits for the callers counted in waiters_, not for
// later ones. VRTWrapper ends the client before it resets the manager, so no handler arrives here.
VRTAsyncAPIManager::~VRTAsyncAPIManager() {
  // A waiter may still be between its signal and its return: keep signalling
  // until every wait has ended, then free the events.
  for (;;) {
    {
      KIVAUtils::AutoAcquireCriticalSection hold(apiLock);
      for (auto& [name, entry] : apiEntries) KIVAUtils::EventUtils::SetEvnt(entry.event);
    }
    if (waiters_.load() == 0) break;
    std::this_thread::yield();
  }
  KIVAUtils::AutoAcquireCriticalSection hold(apiLock);
  for (auto& [name, entry] : apiEntries) KIVAUtils::EventUtils::DestroyEvent(entry.event);
  apiEntries.clear();
}

// Finds the entry or makes it with a fresh event. It does not lock, so the caller must hold
// apiLock. The reference lasts until cleanResponse erases the entry.
APIEntry& VRTAsyncAPIManager::entryOf(const std::string& name) {
  auto found = apiEntries.find(name);
  if (found != apiEntries.end()) return found->second;
  APIEntry& entry = apiEntries[name];
  entry.event = KIVAUtils::EventUtils::CreateEvnt();
  return entry;
}

// False means that the name is already in use. Callers rely on this to keep one request per name
// in flight, and a caller that gets false must not clean the entry, which belongs to another call.
bool VRTAsyncAPIManager::addElement(const std::string& name) {
  wxmLog(kiva::INFO, kManager, "", "Inside addElement for API %s", name.c_str());
  KIVAUtils::AutoAcquireCriticalSection hold(apiLock);
  if (apiEntries.count(name)) return false;
  entryOf(name);
  return true;
}

// Callers read 0 as signalled, 1 as timed out and other values as a failed wait. The count goes up
// under the same lock that yields the event, so the destructor cannot find zero while a caller
// holds an event it is about to wait on. cleanResponse does not look at the count, so the entry
// may be removed only after this returns.
int VRTAsyncAPIManager::waitForAPIEvent(const std::string& name, int64_t timeoutMs) {
  wxmLog(kiva::INFO, kManager, "", "Inside waitForAPIEvent for API %s", name.c_str());
  KIVA_Event_t event = nullptr;
  {
    KIVAUtils::AutoAcquireCriticalSection hold(apiLock);
    event = entryOf(name).event;
    ++waiters_;
  }
  // Outside the lock, so the handler that signals can take it.
  const int result = KIVAUtils::EventUtils::WaitforEvent(event, timeoutMs);
  --waiters_;
  return result;
}

// Unlike the getters, this never creates an entry: an answer that comes after the waiter gave up
// and cleaned up is dropped, and the return value says so.
bool VRTAsyncAPIManager::setData(const std::string& name, const std::string& text) {
  wxmLog(kiva::INFO, kManager, "", "Inside setData for API %s", name.c_str());
  KIVAUtils::AutoAcquireCriticalSection hold(apiLock);
  auto found = apiEntries.find(name);
  if (found == apiEntries.end()) return false;
  found->second.data = text;
  return true;
}

bool VRTAsyncAPIManager::setError(const std::string& name, const std::error_code& error) {
  wxmLog(kiva::INFO, kManager, "", "Inside setError for API %s", name.c_str());
  KIVAUtils::AutoAcquireCriticalSection hold(apiLock);
  auto found = apiEntries.find(name);
  if (found == apiEntries.end()) return false;
  found->second.error = error;
  return true;
}

// To be called before cleanResponse. Once the entry is gone, entryOf would make a new empty one,
// and the next addElement for that name would then fail.
std::string VRTAsyncAPIManager::getData(const std::string& name) {
  KIVAUtils::AutoAcquireCriticalSection hold(apiLock);
  return entryOf(name).data;
}

std::error_code VRTAsyncAPIManager::getError(const std::string& name) {
  KIVAUtils::AutoAcquireCriticalSection hold(apiLock);
  return entryOf(name).error;
}

// The signal comes last, after setData and setError, because the waiter may read the entry as soon
// as it wakes.
bool VRTAsyncAPIManager::setEvent(const std::string& name) {
  wxmLog(kiva::INFO, kManager, "", "Inside setEvent for API %s", name.c_str());
  KIVAUtils::AutoAcquireCriticalSection hold(apiLock);
  auto found = apiEntries.find(name);
  if (found == apiEntries.end()) return false;
  KIVAUtils::EventUtils::SetEvnt(found->second.event);
  return true;
}

bool VRTAsyncAPIManager::checkEntry(const std::string& name) {
  wxmLog(kiva::INFO, kManager, "", "Inside checkEntry for API %s", name.c_str());
  KIVAUtils::AutoAcquireCriticalSection hold(apiLock);
  return apiEntries.count(name) != 0;
}

bool VRTAsyncAPIManager::cleanResponse(const std::string& name) {
  wxmLog(kiva::INFO, kManager, "", "Inside cleanResponse for API %s", name.c_str());
  KIVAUtils::AutoAcquireCriticalSection hold(apiLock);
  auto found = apiEntries.find(name);
  if (found == apiEntries.end()) return false;
  KIVAUtils::EventUtils::DestroyEvent(found->second.event);
  apiEntries.erase(found);
  return true;
}

// ---------------------------------------------------------------------------
// VRTWrapper

VRTWrapper::VRTWrapper() : apiManager(std::make_unique<VRTAsyncAPIManager>()) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside VRTWrapper");
}

VRTWrapper::~VRTWrapper() {
  wxmLog(kiva::INFO, kWrapper, "", "Inside ~VRTWrapper");
  {
    // Taking the lock waits for a handler that is running, and later ones find no target. The
    // pointer is cleared only if it is still this adapter, so one that has registered since keeps
    // its notifications. The lock is released before the client is reset: a handler waiting for it
    // would otherwise keep the client's thread from ending.
    std::lock_guard<std::mutex> hold(handlersLock);
    if (handlersTarget == this) handlersTarget = nullptr;
  }
  appLibConfig.reset();
  // The client's thread ends here: no handler runs past this point.
  controller.reset();
  apiManager.reset();
  wxmLog(kiva::INFO, kWrapper, "", "Inside ~VRTWrapper. Completed");
}

bool VRTWrapper::initVrtAppLibConfig(const std::string& clientId, const std::string& clientSecret,
                                     const std::string& scope) {
  const int environment =
      ApplicationContext::getInstance()->configXml.isNonProductionEnvironment()
          ? IdentityClientEnvironmentStage
          : IdentityClientEnvironmentProduction;
  wxmLog(kiva::INFO, kWrapper, "", "Inside initVrtAppLibConfig. Environment: %d", environment);
  // The client cannot be configured without the id it signs in for.
  if (clientId.empty()) {
    wxmLog(kiva::ERROR, kWrapper, "", "Inside initVrtAppLibConfig. Failed to construct VrtConfig");
    return false;
  }
  auto config = std::make_unique<VrtAppLibConfig>();
  config->appId = "LumoraInstaller1";
  config->appVersion = "2.1";
  config->clientId = clientId;
  config->clientSecret = clientSecret;
  config->scope = scope;
  config->environment = environment;
  appLibConfig = std::move(config);
  return true;
}

bool VRTWrapper::initializeVrtWrapper(const std::string& clientId, const std::string& clientSecret,
                                      const std::string& scope) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside initializeVrtWrapper");
  if (!initVrtAppLibConfig(clientId, clientSecret, scope)) {
    sendVRTErrorEvent("InitVRTAppLibConfig", -1, "Failure", "");
    return false;
  }
  // The order matters: the client must exist before notifiers can be set on it, and the handlers'
  // target is set before the notifiers, so an early notification is not lost.
  controller = IdentityClient::create(*appLibConfig);
  {
    std::lock_guard<std::mutex> hold(handlersLock);
    handlersTarget = this;
  }
  controller->setNotifiers(_ProfileReadyCallback, _WorkflowReadyCallback, 5000);
  // The entry exists before the request starts, so no notification arrives unpaired.
  apiManager->addElement(kInitializeProfile);
  ProfileAppInfo info{ApplicationContext::getInstance()->locale, "Lumora Installer", "2.1"};
  controller->initializeProfile(info, 1);
  return true;
}

// No entry means that nothing is pending: initialisation was never started or has already been
// waited for. Both count as ready, and only a timeout gives false.
bool VRTWrapper::waitForVRTReadyCB() {
  wxmLog(kiva::INFO, kWrapper, "", "Inside waitForVRTReadyCB.");
  if (!apiManager->checkEntry(kInitializeProfile)) return true;
  const int waited =
      apiManager->waitForAPIEvent(kInitializeProfile, signInWaitMs(kSignInInitializeProfileWaitMs));
  // While this entry exists, onProfileReady credits each profile notification to the
  // initialisation. It has to go before a sign-in, or storeDeviceToken would wait in vain for its
  // signal.
  apiManager->cleanResponse(kInitializeProfile);
  if (waited == 1) {
    sendVRTErrorEvent(kInitializeProfile, -1, "Timeout", "");
    return false;
  }
  return true;
}

// The first entry found takes the notification, whatever the status is: initialisation, then
// storeDeviceToken. Only when neither is waiting does the status count; 404 and 408 are then
// treated as signed out, and 0, 402, 403 and 407 as signed in. Another status, or one from another
// category, is ignored.
void VRTWrapper::onProfileReady(unsigned long handle) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside _ProfileReadyCallback. Successfully fetched profile updates");
  if (!controller) return;
  const std::error_code status = controller->notificationStatus(handle);
  wxmLog(kiva::INFO, kWrapper, "", "Inside _ProfileReadyCallback value. %d", status.value());
  if (apiManager->checkEntry(kInitializeProfile)) {
    wxmLog(kiva::INFO, kWrapper, "",
           "Inside _ProfileReadyCallback expecting callback after intialize Profile call");
    apiManager->setEvent(kInitializeProfile);
  } else if (apiManager->checkEntry(kStoreDeviceToken)) {
    wxmLog(kiva::INFO, kWrapper, "",
           "Inside _ProfileReadyCallback expecting callback after storeDeviceToken call");
    apiManager->setEvent(kStoreDeviceToken);
  } else if (isClientStatus(status, {404, 408})) {
    wxmLog(kiva::INFO, kWrapper, "", "Inside _ProfileReadyCallback. User is signed out");
  } else if (isClientStatus(status, {0, 402, 403, 407})) {
    wxmLog(kiva::INFO, kWrapper, "", "Inside _ProfileReadyCallback. User is signed in");
    if (apiManager->checkEntry(kGetPAVOURL)) {
      wxmLog(kiva::INFO, kWrapper, "", "Inside _ProfileReadyCallback. Expecting a PAVO URL");
      // Set before the event, so that getPAVOURL, once awake, can tell this signal from the one
      // that brings a workflow document.
      userAlreadySignedIn = true;
      apiManager->setEvent(kGetPAVOURL);
    }
  }
}

void VRTWrapper::onWorkflowReady(unsigned long handle) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside _WorkflowReadyCallback");
  if (!controller) {
    wxmLog(kiva::INFO, kWrapper, "", "Inside _WorkflowReadyCallback. Controller does not exists");
    return;
  }
  const std::string workflow = controller->notificationWorkflow(handle);
  // The document may carry sign-in addresses: its length only.
  wxmLog(kiva::TRACE, kWrapper, "", "Inside _WorkflowReadyCallback workflow retrived is %zu characters",
         workflow.size());
  // A caller waiting for the address gets the document whatever it contains, and
  // parseWorkflowResultForPAVO judges it. The document is stored before the signal because the
  // waiter reads it right away. The network tests below are skipped in this case.
  if (apiManager->checkEntry(kGetPAVOURL)) {
    wxmLog(kiva::INFO, kWrapper, "", "Inside _WorkflowReadyCallback expecting a PAVO URL");
    addWorkflowresultToMap(kSignInWorkflowId, workflow);
    apiManager->setEvent(kGetPAVOURL);
    return;
  }
  Json::Value parsed;
  const std::string id = parseJson(workflow, parsed) ? member(parsed, "id") : std::string();
  if (id == kProxyAuthRequiredSystemPref || id == kProxyAuthRequiredSystemPrefResidual) {
    wxmLog(kiva::INFO, kWrapper, "", "Inside _WorkflowReadyCallback proxy error occured %s", id.c_str());
    networkState = NETWORK_STATE_PROXY_AUTH_REQUIRED;
  } else if (id == "MACHINE_OFFLINE") {
    wxmLog(kiva::INFO, kWrapper, "", "Inside _WorkflowReadyCallback Network error occured %s", id.c_str());
    networkState = NETWORK_STATE_OFFLINE;
  }
  // A workflow notification also ends the initialisation wait, so a report of a proxy login or an
  // offline machine does not hold the caller until the timeout. The network state is set first, so
  // that it is in place when the caller wakes.
  if (apiManager->checkEntry(kInitializeProfile)) {
    wxmLog(kiva::INFO, kWrapper, "",
           "Inside _WorkflowReadyCallback expecting callback after intialize Profile call");
    apiManager->setEvent(kInitializeProfile);
  }
}

void VRTWrapper::onOrnProfile(unsigned long handle) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside GetOrnAccessToken_profileNotifier");
  if (!controller || !apiManager->checkEntry(kGetORNProfile)) {
    wxmLog(kiva::WARN, kWrapper, "",
           "Inside GetOrnAccessToken_profileNotifier not expecting any response from VRT");
    return;
  }
  std::shared_ptr<const std::string> profile;
  const std::error_code status = controller->notificationProfile(handle, profile);
  apiManager->setData(kGetORNProfile, profile ? *profile : std::string());
  apiManager->setError(kGetORNProfile, status);
  apiManager->setEvent(kGetORNProfile);
}

bool VRTWrapper::getORNProfile(std::string& profile, std::string& error) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside getORNProfile");
  if (!apiManager->addElement(kGetORNProfile)) {
    error = "addEntry-failed";
    wxmLog(kiva::WARN, kWrapper, "", "Failed to add entry for _getORNProfile APi");
    return false;
  }
  bool result = false;
  if (!controller) {
    // Asked before the client was made: nothing would ever answer.
    error = "Failure";
    sendVRTErrorEvent(kGetORNProfile, -1, "Failure", "");
  } else {
    controller->requestOrnProfile(GetOrnAccessToken_profileNotifier, _WorkflowReadyCallback, 1);
    const int waited =
        apiManager->waitForAPIEvent(kGetORNProfile, signInWaitMs(kSignInORNProfileWaitMs));
    if (waited == 0) {
      wxmLog(kiva::INFO, kWrapper, "", "Inside _getORNProfile wait signaled");
      profile = apiManager->getData(kGetORNProfile);
      result = true;
    } else if (waited == 1) {
      error = "timeout";
      sendVRTErrorEvent(kGetORNProfile, -1, "Timeout", "");
    } else {
      const std::error_code code = apiManager->getError(kGetORNProfile);
      error = std::to_string(code.value()) + " : " + code.message();
      sendVRTErrorEvent(kGetORNProfile, code.value(), code.message(), "");
    }
  }
  // Runs on every path after addElement succeeded; an entry left behind would make each later
  // request end in addEntry-failed.
  apiManager->cleanResponse(kGetORNProfile);
  return result;
}

bool VRTWrapper::getPAVOURL(std::string& url, SignInResult& result) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside _getPAVOURL");
  if (!apiManager->addElement(kGetPAVOURL)) {
    result.error = "addEntry-failed";
    wxmLog(kiva::WARN, kWrapper, "", "Failed to add entry for getPAVOURL APi");
    return false;
  }
  bool ok = false;
  // Without a client the result is 2, which is neither signalled nor timed out, so the call ends
  // in the Failure branch below without waiting.
  const int waited = [&] {
    if (!controller) return 2;  // asked before the client was made
    controller->startPavoWorkflow();
    return apiManager->waitForAPIEvent(kGetPAVOURL, signInWaitMs(kSignInPavoURLWaitMs));
  }();
  if (waited == 0 && !userAlreadySignedIn) {
    wxmLog(kiva::INFO, kWrapper, "", "Inside getPAVOURL wait signaled");
    ok = parseWorkflowResultForPAVO(getWorkflowresultFromMap(kSignInWorkflowId), url, result.error);
  } else if (waited == 0) {
    result.error = "User-Already-SignedIn";
    result.status = 1;
    sendVRTErrorEvent(kGetPAVOURL, -1, result.error, "");
  } else {
    result.error = waited == 1 ? "Timeout" : "Failure";
    sendVRTErrorEvent(kGetPAVOURL, -1, result.error, "");
  }
  apiManager->cleanResponse(kGetPAVOURL);
  return ok;
}

bool VRTWrapper::parseWorkflowResultForPAVO(const std::string& workflowResult, std::string& url,
                                            std::string& error) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside parseWorkflowResultForPAVO");
  Json::Value parsed;
  if (!parseJson(workflowResult, parsed)) {
    error = "parsing-failed";
    sendVRTErrorEvent(kGetPAVOURL, -1, error, workflowResult);
    return false;
  }
  // url is the caller's string and is filled before id and type are checked, so a mismatch has to
  // clear it again. The document is accepted only if all three members fit: an entryUrl that is
  // not empty, and exactly this id and type.
  url = member(parsed, "entryUrl");
  if (url.empty()) {
    error = "url-empty";
    sendVRTErrorEvent(kGetPAVOURL, -1, error, workflowResult);
    return false;
  }
  const std::string id = member(parsed, "id");
  const std::string type = member(parsed, "type");
  if (id == "pavo_auth_workflow" && type == "EMBEDDED_BROWSER_AUTH_WORKFLOW") return true;
  error = "invalid-id/type";
  sendVRTErrorEvent(kGetPAVOURL, -1, error, "id : " + id + ", type : " + type);
  url.clear();
  return false;
}

// Passes the value to the client in two steps: a synchronous one that decides whether it is
// accepted, then an asynchronous one that closes the workflow. It needs the document left by
// getPAVOURL, which supplies the ids and the intercept address. False with signInRefused set means
// that the client did not accept the value; false without it means that the exchange could not be
// completed.
bool VRTWrapper::storeDeviceToken(const std::string& value, std::string& error) {
  const std::string workflow = getWorkflowresultFromMap(kSignInWorkflowId);
  wxmLog(kiva::TRACE, kWrapper, "", "Inside storeDeviceToken workflow result retrived is %zu characters",
         workflow.size());
  // Cleared at once, since UserProfile reads it after a failure and must not see the refusal of an
  // earlier attempt.
  signInRefused = false;
  const bool added = apiManager->addElement(kStoreDeviceToken);
  // The early exits go through here. The entry is removed only if this call added it; otherwise it
  // belongs to another storeDeviceToken still under way.
  const auto fail = [&](const std::string& text, bool report) {
    error = text;
    if (report) sendVRTErrorEvent(kStoreDeviceToken, -1, text, "");
    if (added) apiManager->cleanResponse(kStoreDeviceToken);
    return false;
  };
  if (workflow.empty()) return fail("workflowResult-empty", true);
  if (value.empty()) return fail("devicetoken-empty", true);
  if (!added) {
    wxmLog(kiva::WARN, kWrapper, "", "Failed to add entry for storeDeviceToken APi");
    return fail("addEntry-failed", false);
  }
  Json::Value parsed;
  bool result = false;
  if (!parseJson(workflow, parsed)) {
    error = "parsing-failed";
    sendVRTErrorEvent(kStoreDeviceToken, -1, error, workflow);
  } else if (!controller) {
    error = "afterProcessAuthorizationResult-failed";
    sendVRTErrorEvent(kStoreDeviceToken, -1, "Failure", error);
  } else {
    AuthorizationResult authorization{member(parsed, "id"), member(parsed, "instanceId"),
                                      member(parsed, "version"), member(parsed, "type"), ""};
    const std::string interceptUrl = member(parsed, "interceptUrl");
    ViewMediatorBase* mediator = ApplicationContext::getInstance()->viewMediator.get();
    // With showSSOInfo set, the value is sent as a device token, otherwise as a code: for an
    // intercept address X and the value abc the client gets X?device_token=abc or X?code=abc. The
    // first form also replaces the id and type taken from the document.
    if (mediator && mediator->showSSOInfo) {
      authorization.id = "system_browser_login";
      authorization.type = "SYSTEM_BROWSER_WORKFLOW";
      authorization.url = interceptUrl + "?device_token=" + value;
    } else {
      authorization.url = interceptUrl + "?code=" + value;
    }
    const std::error_code status = controller->processAuthorizationResultSync(authorization);
    authorization.url = interceptUrl + "?workflow_completed=true";
    if (isSuccess(status)) {
      wxmLog(kiva::INFO, kWrapper, "",
             "Inside _storeDeviceToken success returned from VRT::ProcessAuthorizationResultSync()");
      controller->processAuthorizationResult(authorization);
      // The signal comes from onProfileReady. The entry was added before both client calls, so a
      // notification that arrives before this wait begins still finds it.
      const int waited = apiManager->waitForAPIEvent(kStoreDeviceToken,
                                                     signInWaitMs(kSignInStoreDeviceTokenWaitMs));
      if (waited == 0) {
        wxmLog(kiva::INFO, kWrapper, "", "Inside _storeDeviceToken wait signaled");
        result = true;
      } else if (waited == 1) {
        error = "afterProcessAuthorizationResult-timeout";
        sendVRTErrorEvent(kStoreDeviceToken, -1, "Timeout", error);
      } else {
        error = "afterProcessAuthorizationResult-failed";
        sendVRTErrorEvent(kStoreDeviceToken, -1, "Failure", error);
      }
    } else {
      // The client is told about the end of the workflow after a refusal too, with
      // X?workflow_completed=true&retry_request=false, but nothing waits for its answer.
      authorization.url += "&retry_request=false";
      controller->processAuthorizationResult(authorization);
      signInRefused = true;
      error = std::to_string(status.value()) + " : " + status.message();
      sendVRTErrorEvent(kStoreDeviceToken, status.value(), status.message(), "");
    }
  }
  apiManager->cleanResponse(kStoreDeviceToken);
  wxmLog(kiva::INFO, kWrapper, "", "Inside _storeDeviceToken done processing");
  return result;
}

bool VRTWrapper::getORNDeviceID(std::string& id) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside getORNDeviceID");
  if (!controller) return false;
  std::string text;
  const std::error_code status = controller->deviceId(text);
  // Success with an empty text is not accepted: it is reported with code -1, and id stays
  // unchanged as on the other failures.
  if (isSuccess(status) && !text.empty()) {
    id = text;
    return true;
  }
  if (isSuccess(status)) sendVRTErrorEvent("getORNDeviceID", -1, "Can't get DeviceID (empty)", "");
  else sendVRTErrorEvent("getORNDeviceID", status.value(), status.message(), "");
  return false;
}

bool VRTWrapper::getProxyCredentials(std::string& user, std::string& password) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside getProxyCredentials");
  std::string u, p;
  if (controller && controller->proxyCredentials(u, p)) {
    wxmLog(kiva::INFO, kWrapper, "", "Inside getProxyCredentials. result retrived");
    user = u;
    password = p;
    return true;
  }
  wxmLog(kiva::WARN, kWrapper, "", "Inside getProxyCredentials. result can't be retrived");
  return false;
}

bool VRTWrapper::setProxyCredentials(const std::string& user, const std::string& password,
                                     bool saveOnDisk) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside setProxyCredentials saveondisk %d", saveOnDisk ? 1 : 0);
  if (!controller) return false;
  const std::error_code status = controller->storeProxyCredentials(user, password, saveOnDisk);
  if (isSuccess(status)) return true;
  sendVRTErrorEvent("StoreProxyCredentials", status.value(), status.message(), "");
  return false;
}

bool VRTWrapper::getUserGuid(std::string& guid) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside getUserGuid");
  guid = controller ? controller->userGuid() : std::string();
  if (!guid.empty()) {
    wxmLog(kiva::INFO, kWrapper, "", "Inside getUserGuid, User GUID present");
    return true;
  }
  wxmLog(kiva::ERROR, kWrapper, "", "Inside getUserGuid, Failed to get UserGuid");
  return false;
}

bool VRTWrapper::isDeviceTokenPresent() {
  wxmLog(kiva::INFO, kWrapper, "", "Inside isDeviceTokenPresent");
  const bool present = controller && controller->hasDeviceToken();
  wxmLog(kiva::INFO, kWrapper, "", present ? "Inside isDeviceTokenPresent, DT found. User is signed in"
                                           : "Inside isDeviceTokenPresent, DT not found");
  return present;
}

SignInNetworkState VRTWrapper::getNetworkState() {
  wxmLog(kiva::INFO, kWrapper, "", "Inside getNetworkState.");
  // Turns unknown into online in one atomic step, so an offline or proxy state that a handler
  // stores at the same moment is not overwritten. A failed exchange changes only the local
  // variable, so the state is loaded afresh for the return value.
  SignInNetworkState unknown = NETWORK_STATE_UNKNOWN;
  networkState.compare_exchange_strong(unknown, NETWORK_STATE_ONLINE);
  return networkState.load();
}

std::string VRTWrapper::getWorkflowresultFromMap(int workflowId) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside getWorkflowresultFromMap for workflow %d", workflowId);
  KIVAUtils::AutoAcquireCriticalSection hold(workflowResultsLock);
  auto found = workflowResults.find(workflowId);
  return found == workflowResults.end() ? std::string() : found->second;
}

bool VRTWrapper::addWorkflowresultToMap(int workflowId, const std::string& text) {
  wxmLog(kiva::INFO, kWrapper, "", "Inside addWorkflowresultToMap for workflow %d", workflowId);
  KIVAUtils::AutoAcquireCriticalSection hold(workflowResultsLock);
  workflowResults[workflowId] = text;
  return true;
}

// Logs the failure and sends it as one text, for example GetPAVOURL:-1:Timeout, with value as a
// separate field.
void VRTWrapper::sendVRTErrorEvent(const std::string& apiName, int code,
                                   const std::string& description, const std::string& value) {
  wxmLog(kiva::ERROR, kWrapper, "", "Inside sendVRTErrorEvent. %s API failed with %d code and %s description",
         apiName.c_str(), code, description.c_str());
  QBTIngestWrapper::getInstance()->sendErrorEvent(
      "", "Boot Strap", "error", 705, "wxm", apiName + ":" + std::to_string(code) + ":" + description,
      0, {{"event.value", value}});
}

// A notifier gets only a handle and no object, so this function and the two after it find the
// adapter through toAdapter. Without a registered adapter the notification is dropped.
void _ProfileReadyCallback(unsigned long handle) {
  toAdapter([handle](VRTWrapper& wrapper) { wrapper.onProfileReady(handle); });
}

void _WorkflowReadyCallback(unsigned long handle) {
  toAdapter([handle](VRTWrapper& wrapper) { wrapper.onWorkflowReady(handle); });
}

void GetOrnAccessToken_profileNotifier(unsigned long handle) {
  toAdapter([handle](VRTWrapper& wrapper) { wrapper.onOrnProfile(handle); });
}

}  // namespace webinstaller
