/*
 * Starts the identity client and passes what its threads report to the thread that waits.
 * initializeVRTWrapper sets activeResponse and resets the event before it starts the client, since
 * the callbacks read activeResponse to pick what to do with their news. Where a callback keeps a
 * document, it puts it in the map first and signals the event afterwards, so a woken waiter finds
 * it in place. The callbacks are static, reach the object through the instance pointer, and give
 * up when the wrapper or its client is gone.
 */
#include "installengine/ui/VRTWrapper.h"

#include <json/json.h>

#include <sstream>

#include "installengine/log/EngineLog.h"
#include "installengine/ui/SignInSettings.h"
#include "utility/JsonReading.h"
#include "utility/LocalizationUtils.h"
#include "utility/LogLevel.h"

namespace {

constexpr const char* kComponent = "VRTWrapper";
constexpr const char* kNoController = "VRTWrapper is not initialized, controller not present";

std::atomic<VRTWrapper*> instance{nullptr};

// Arrays, numbers and other documents that are no object count as unparsed: text() looks members
// up by name, which JsonCpp does not allow on such values.
bool parseJson(const std::string& text, Json::Value& value) {
  return KIVAUtils::parseJsonText(text, value) && value.isObject();
}

// A missing member, a null and a value of another type, such as 5, all give an empty string, so
// callers need only one test.
std::string text(const Json::Value& object, const char* name) {
  const Json::Value& v = object[name];
  return v.isString() ? v.asString() : std::string();
}

}  // namespace

VRTWrapper* VRTWrapper::getInstance() {
  VRTWrapper* current = instance.load();
  if (!current) {
    current = new VRTWrapper();
    // Published only once the constructor is done, so a callback that reads the pointer finds the
    // event already made. The callbacks load the pointer themselves instead of calling
    // getInstance, so a late one cannot create a new wrapper.
    instance.store(current);
  }
  return current;
}

void VRTWrapper::freeInstance() {
  VRTWrapper* current = instance.load();
  if (!current) return;
  delete current;  // callbacks under way end while the wrapper still stands
  instance.store(nullptr);
}

VRTWrapper::VRTWrapper() {
  installengine::engineLog(kiva::DEBUG, kComponent, "", "Inside VRTWrapper");
  event = KIVAUtils::EventUtils::CreateEvnt();
}

VRTWrapper::~VRTWrapper() {
  installengine::engineLog(kiva::DEBUG, kComponent, "", "Inside ~VRTWrapper");
  delete config;
  config = nullptr;
  // The client goes before the event: until its threads have stopped, a callback may still signal
  // that event.
  IdentityServiceClient* client = controller.load();
  delete client;  // stops the client's thread
  controller.store(nullptr);
  KIVAUtils::EventUtils::DestroyEvent(event);
  event = nullptr;
}

bool VRTWrapper::_initVrtAppLibConfig(IdentityClientEnvironment environment,
                                      const std::string& appId, const std::string& appVersion,
                                      const std::string& clientId, const std::string& clientGuid,
                                      const std::string& scopes) {
  installengine::engineLog(kiva::DEBUG, kComponent, "", "Inside _initVrtAppLibConfig");
  try {
    delete config;
    config = new IdentityClientConfig{appId, appVersion, "", clientId, clientGuid, scopes, environment};
    return true;
  } catch (...) {
    // The old config was freed before the new one was built, so after an exception the pointer is
    // stale. Left as it was, it would be freed again by the next call or the destructor.
    config = nullptr;
    installengine::engineLog(kiva::WARN, kComponent, "", "Failed to create config");
    return false;
  }
}

bool VRTWrapper::initializeVRTWrapper(IdentityClientEnvironment environment,
                                      const std::string& appId, const std::string& appVersion,
                                      const std::string& clientId, const std::string& clientGuid,
                                      const std::string& scopes) {
  installengine::engineLog(kiva::DEBUG, kComponent, "", "Inside initializeVRTWrapper");
  if (!_initVrtAppLibConfig(environment, appId, appVersion, clientId, clientGuid, scopes)) {
    installengine::engineLog(kiva::WARN, kComponent, "", "Failed to Initialize VRTWrapper");
    return false;
  }
  // A new environment means a new client: the old one stops first.
  delete controller.exchange(nullptr);
  IdentityServiceClient* client = new IdentityServiceClient(*config);
  // The client, the request number and the cleared event must all be in place before
  // startProfileUpdates, because a callback may come from another thread at once. Resetting later
  // could wipe out that first signal, and a signal left from earlier would end the wait too soon.
  controller.store(client);
  activeResponse = 4;
  KIVAUtils::EventUtils::ResetEvnt(event);
  client->startProfileUpdates(&VRTWrapper::_ProfileReadyCallback,
                              &VRTWrapper::_WorkflowReadyCallback, 5000);
  std::string locale;
  KIVAUtils::LocalizationUtils::GetOSLocale(locale);
  client->startWorkflows({locale, "Zarvo Installer", appVersion}, false);
  const int64_t limit = installengine::signInWaitMs(installengine::kSignInInitializationWaitMs);
  // Either ready callback can end this wait: _ProfileReadyCallback signals for request 4, and
  // _WorkflowReadyCallback signals for every request. After a timeout the client stays in place,
  // so a false result does not mean that getVRTController returns null.
  if (KIVAUtils::EventUtils::WaitforEvent(event, limit) == 0) {
    installengine::engineLog(kiva::INFO, kComponent, "", "The VRT Profile is initialized");
    return true;
  }
  installengine::engineLog(kiva::WARN, kComponent, "", "Wait timed out while Initializing VRT profile");
  return false;
}

IdentityServiceClient* VRTWrapper::getVRTController() {
  IdentityServiceClient* client = controller.load();
  if (!client) installengine::engineLog(kiva::WARN, kComponent, "", "%s", kNoController);
  return client;
}

std::string VRTWrapper::getWorkflowresultFromMap(int key) {
  lock.enter();
  auto found = workflowResults.find(key);
  // Copied while the lock is held, as a callback may replace the text at any moment. An absent key
  // and an emptied entry look the same to the caller.
  std::string out = found == workflowResults.end() ? std::string() : found->second;
  lock.leave();
  return out;
}

bool VRTWrapper::addWorkflowresultToMap(int key, const std::string& document) {
  lock.enter();
  workflowResults[key] = document;
  lock.leave();
  return true;
}

bool VRTWrapper::removeWorkflowresultFromMap(int key) {
  lock.enter();
  auto found = workflowResults.find(key);
  const bool existed = found != workflowResults.end();
  // The entry is emptied, not erased, so a second call for the same key still returns true.
  if (existed) found->second.clear();
  lock.leave();
  return existed;
}

void VRTWrapper::_ProfileReadyCallback(uint64_t) {
  VRTWrapper* self = instance.load();
  installengine::engineLog(kiva::INFO, kComponent, "", "Profile ready callback received");
  if (!self) return;
  const int active = self->activeResponse;
  // Request 2 is left out, so a profile notice alone does not wake a thread that waits for the
  // access token.
  if (active == 1 || active == 3 || active == 4) KIVAUtils::EventUtils::SetEvnt(self->event);
}

void VRTWrapper::_WorkflowReadyCallback(uint64_t handle) {
  VRTWrapper* self = instance.load();
  IdentityServiceClient* client = self ? self->getVRTController() : nullptr;
  if (!client) {
    // getVRTController has already logged this line when only the client is missing, so it is
    // written here just for a missing wrapper.
    if (!self) installengine::engineLog(kiva::WARN, kComponent, "", "%s", kNoController);
    installengine::engineLog(kiva::INFO, kComponent, "",
                             "Inside VRT Workflow ready callback, controller doesn't exist");
    return;
  }
  const int active = self->activeResponse;
  installengine::engineLog(kiva::INFO, kComponent, "",
                           "Workflow ready callback received for active VRT Response: %d", active);
  const std::string document = client->getWorkflowDocument(handle);
  // Counted before the event is set, and for empty documents too, so a woken waiter already sees
  // the new count.
  ++self->workflowsReceived;
  Json::Value workflow;
  if (document.empty()) {
    installengine::engineLog(kiva::INFO, kComponent, "", "Empty Workflow received in VRT workflow callback");
  } else {
    installengine::engineLog(kiva::INFO, kComponent, "", "Workflow Received: %s", document.c_str());
    if (!parseJson(document, workflow)) {
      installengine::engineLog(kiva::INFO, kComponent, "", "Could not parse the workflow");
    } else {
      // Only the sign-in page request keeps its document. One without an entryUrl leaves the entry
      // under key 0 as it was.
      if (active == 1) {
        if (!text(workflow, "entryUrl").empty()) {
          self->addWorkflowresultToMap(0, document);
          installengine::engineLog(kiva::INFO, kComponent, "",
                                   "Added the loginUrl workflow result to the map");
        } else {
          installengine::engineLog(kiva::INFO, kComponent, "", "Empty url received from VRT");
        }
      }
      const std::string id = text(workflow, "id");
      if (id == kProxyAuthRequiredSystemPref || id == kProxyAuthRequiredSystemPrefResidual)
        installengine::engineLog(kiva::INFO, kComponent, "",
                                 "Inside Workflow ready callback, proxy auth required: %s for VRT "
                                 "Response: %d",
                                 id.c_str(), active);
    }
  }
  // Signalled for empty and unreadable documents as well, so a wake does not prove that a result
  // was stored; the waiter has to look in the map.
  KIVAUtils::EventUtils::SetEvnt(self->event);
}

void VRTWrapper::_AccessTokenReadyCallback(uint64_t handle) {
  installengine::engineLog(kiva::INFO, kComponent, "", "Access token ready callback received");
  VRTWrapper* self = instance.load();
  IdentityServiceClient* client = self ? self->getVRTController() : nullptr;
  if (!client) {
    if (!self) installengine::engineLog(kiva::WARN, kComponent, "", "%s", kNoController);
    installengine::engineLog(kiva::INFO, kComponent, "",
                             "Inside VRT AccessToken ready callback, controller doesn't exist");
    return;
  }
  std::shared_ptr<const std::string> document = client->getAccessTokenDocument(handle);
  // A null document, or one that arrives during another request, is dropped without a signal,
  // unlike in _WorkflowReadyCallback.
  if (document && self->activeResponse == 2) {
    // The document carries the access token: never logged.
    installengine::engineLog(kiva::INFO, kComponent, "", "ORN Access token response received");
    self->addWorkflowresultToMap(2, *document);
    KIVAUtils::EventUtils::SetEvnt(self->event);
  } else {
    installengine::engineLog(kiva::INFO, kComponent, "", "Empty ORN Access token received");
  }
}
