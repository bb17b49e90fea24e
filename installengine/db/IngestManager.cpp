/*
 * Collects analytics events and posts them as JSON over HTTPS, with one process-wide manager
 * behind a set of exported C functions. An event is registered under a handle, filled through that
 * handle and then handed over for sending, which ends in sendEvents, where the request is built
 * and the outcome stored in each record sent. Initialisation sets the service address and starts
 * the worker thread; shutting down stops the worker before the manager is deleted.
 */
#include "installengine/db/IngestManager.h"

#include <chrono>
#include <thread>

#include "installengine/db/Ingest.h"
#include "utility-services/events/AnalyticsUtils.h"

namespace AnalyticsFramework {
namespace {

constexpr const char* kSubComponent = "IngestManager";
constexpr const char* kDeviceGuid = "event.device_guid";
constexpr const char* kSessionGuid = "event.session_guid";

// A static inside a function is built on first use, so the lock also exists for a caller that runs
// before this file's own statics are initialised.
std::mutex& instanceLock() {
  static std::mutex lock;
  return lock;
}
// Made at load time, so that the first getInstance calls of several threads
// already find it.
[[maybe_unused]] std::mutex& kInstanceLockAtLoad = instanceLock();

IngestManager* instance = nullptr;

// The bootstrap workflow's id (type 0) without its braces.
std::string workflowGuid() {
  const std::string id = fetchWorkflowID(KIVAUtils::AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP);
  // Drops the first and last character: "{12AB}" gives "12AB". An id of fewer than two characters
  // gives an empty text.
  return id.size() >= 2 ? id.substr(1, id.size() - 2) : std::string();
}

}  // namespace

std::string ingestServiceAddress(Ingest_Environment environment) {
  return "https://" + (environment == kIngestEnvironmentStage
                           ? serviceHostSetting(kIngestHostsPlist, "Stage", LUMORA_INGEST_HOST_STAGE)
                           : serviceHostSetting(kIngestHostsPlist, "Production",
                                                LUMORA_INGEST_HOST_PRODUCTION));
}

// Creates the manager on first use. The lock covers the pointer only, not the use of the returned
// object, so no thread may still be working with it when destroyInstance runs.
IngestManager* IngestManager::getInstance() {
  std::lock_guard<std::mutex> guard(instanceLock());
  if (!instance) instance = new IngestManager();
  return instance;
}

// Clearing the pointer lets a later getInstance build a new manager; without one, deleting null
// does nothing.
void IngestManager::destroyInstance() {
  std::lock_guard<std::mutex> guard(instanceLock());
  delete instance;
  instance = nullptr;
}

IngestManager::IngestManager() {
  batching_ = true;
  clientIdsAreDescriptors_ = false;
}

IngestManager::~IngestManager() {
  // The worker thread calls sendEvents of this class: it stops first.
  stopProcessor();
}

int IngestManager::init(void* logger, Ingest_Environment environment, const char* proxyUser,
                        const char* proxyPassword) {
  setLogger(static_cast<kiva::AbstractLogger*>(logger));
  {
    std::lock_guard<std::mutex> guard(lock_);
    environment_ = environment;
  }
  setService(ingestServiceAddress(environment), kIngestServicePath);
  setProxyAuthentication(proxyUser, proxyPassword);
  // Started last, so that the worker finds the logger, address and credentials already in place.
  startProcessor();
  return EVQ_SUCCESS;
}

int IngestManager::setAccessToken(const char* token) {
  std::lock_guard<std::mutex> guard(lock_);
  accessToken_ = token ? token : "";
  return EVQ_SUCCESS;
}

// Returns a copy made under the lock, so a request keeps one whole token even while setAccessToken
// replaces it.
std::string IngestManager::accessToken() const {
  std::lock_guard<std::mutex> guard(lock_);
  return accessToken_;
}

Ingest_Environment IngestManager::environment() const {
  std::lock_guard<std::mutex> guard(lock_);
  return environment_;
}

int IngestManager::createEvent(const char** outHandle, const char* project,
                               const char* ingestType) {
  if (!outHandle || !project || !ingestType) return EVQ_BAD_ARGUMENTS;
  std::string guid;
  if (!getGUIDString(guid)) return INGEST_NO_GUID;
  auto event = std::make_unique<IngestEvent>();
  event->eventGuid = guid;
  event->project = project;
  event->ingestType = ingestType;
  // Copied at creation: a later init with another environment leaves this event's label as it is.
  event->environment = environment();
  *outHandle = registerEvent(std::move(event));
  return EVQ_SUCCESS;
}

// Gathers the usable records into one body and posts it at most twice. They share one request and
// therefore one result, which is written to each of them and returned. A request carries a single
// key, so callers should pass only records that belong to the same key.
int IngestManager::sendEvents(const std::vector<AnalyticsData*>& records) {
  Json::Value events(Json::arrayValue);
  std::string apiKey;
  std::vector<AnalyticsData*> sending;
  for (AnalyticsData* record : records) {
    // The cast gives null both for a missing event and for one of another type; such a record is
    // passed over without getting a status.
    auto* event = record ? dynamic_cast<IngestEvent*>(record->event()) : nullptr;
    if (!event) {
      logSub(kiva::WARN, kSubComponent, "Data not found in vector");
      continue;
    }
    const char* key = record->clientId();
    if (!key || !*key) {
      logSub(kiva::WARN, kSubComponent, "cadId not found in data");
      // The record learns of its own failure here, and the loop goes on so that the others are
      // still sent.
      record->setSendStatus(EVQ_BAD_ARGUMENTS);
      continue;
    }
    apiKey = key;
    // Stamped while the body is built, not at creation. A repeat posts the same body and so the
    // same time.
    getCurrentTimeStr(event->time);
    if (!event->IsEventParamPresent(kDeviceGuid) || !event->IsEventParamPresent(kSessionGuid)) {
      // Only identifiers the caller left out are filled: an event with its own device GUID keeps
      // it and gets the workflow's GUID as its session.
      const std::string guid = workflowGuid();
      for (const char* name : {kDeviceGuid, kSessionGuid})
        if (!event->IsEventParamPresent(name)) event->setEventAttribute(name, guid.c_str());
    }
    event->addEventToEventsArray(events);
    sending.push_back(record);
  }
  // Without an event that has a key there is nothing the service would take.
  if (sending.empty()) return EVQ_BAD_ARGUMENTS;

  const std::string body = IngestEvent::eventsBody(events);
  const Pairs query{{"api_key", apiKey}};
  Pairs headers{{"Content-Type", "application/json"}, {"x-api-key", apiKey}};
  const std::string token = accessToken();
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);

  int result = EVQ_SUCCESS;
  // Attempt 0 waits a second after a failure, attempt 1 is the last. A proxy that demands
  // authentication ends the loop at once, since the same credentials would only be refused again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string answer;
    result = sendRawData(answer, body, query, headers);
    // A record that was sent gets 1, a failed one the error code; the second attempt overwrites
    // what the first stored.
    for (AnalyticsData* record : sending) record->setSendStatus(result == EVQ_SUCCESS ? 1 : result);
    if (result == EVQ_SUCCESS || result == EVQ_PROXY_AUTH_REQUIRED) break;
    if (attempt > 0) {
      log(kiva::INFO, "Ingest: Retrial also failed; Ignoring this event...");
      break;
    }
    log(kiva::INFO, "Ingest: Event response not successful; trying once again...");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return result;
}

int IngestManager::shutDown() {
  // ingestShutDown gets to stopProcessor twice, here and again in the destructor, so it has to
  // accept a second call.
  stopProcessor();
  return EVQ_SUCCESS;
}

}  // namespace AnalyticsFramework

// ---- exported functions: no exception leaves them

namespace {

using AnalyticsFramework::EVQ_BAD_ARGUMENTS;
using AnalyticsFramework::guardedCall;
using AnalyticsFramework::IngestManager;

}  // namespace

int32_t ingestInit(void* logger, int32_t environment, const char* proxyUser,
                   const char* proxyPassword) {
  return guardedCall([&] {
    return IngestManager::getInstance()->init(logger, environment, proxyUser, proxyPassword);
  });
}

int32_t ingestSetProxyAuthentication(const char* proxyUser, const char* proxyPassword) {
  if (!proxyUser || !proxyPassword) return EVQ_BAD_ARGUMENTS;
  return guardedCall([&] {
    return IngestManager::getInstance()->setProxyAuthentication(proxyUser, proxyPassword);
  });
}

int32_t ingestSetAccessToken(const char* token) {
  if (!token) return EVQ_BAD_ARGUMENTS;
  return guardedCall([&] { return IngestManager::getInstance()->setAccessToken(token); });
}

int32_t ingestCreateEvent(const char** outEvent, const char* project, const char* ingestType) {
  // Needs no check of its own: createEvent tests all three pointers and returns the same code as
  // the other functions do.
  return guardedCall(
      [&] { return IngestManager::getInstance()->createEvent(outEvent, project, ingestType); });
}

int32_t ingestSetEventProperty(const char* event, const char* name, const char* value) {
  if (!event || !name || !value) return EVQ_BAD_ARGUMENTS;
  return guardedCall(
      [&] { return IngestManager::getInstance()->addPropertyToEvent(event, name, value); });
}

int32_t ingestSendEvent(const char* apiKey, const char* event, int32_t sendMode) {
  if (!apiKey || !event) return EVQ_BAD_ARGUMENTS;
  return guardedCall([&] { return IngestManager::getInstance()->sendEvent(apiKey, event, sendMode); });
}

int32_t ingestShutDown() {
  return guardedCall([&] {
    // Stopping first keeps the wait for the worker outside the instance lock, which
    // destroyInstance holds while it deletes. If there is no manager yet, this line makes one and
    // the next removes it.
    IngestManager::getInstance()->shutDown();
    IngestManager::destroyInstance();
    return 0;
  });
}
