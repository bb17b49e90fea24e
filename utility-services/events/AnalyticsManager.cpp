/*
 * Takes analytics events from registration to the HTTP post, either on the caller's thread or
 * through a worker thread with a queue. The manager owns every registered record; the queue holds
 * only borrowed pointers, so a record is freed by removing it from the manager, after it was sent
 * or dropped. sendEvent claims a record first, which shuts out further edits and a second send,
 * then queues it or sends it directly. The worker must be stopped before the records are cleared.
 * Settings, descriptors, events and the processor each have their own lock. Bodies are masked
 * before they are logged.
 */
#include "utility-services/events/AnalyticsManager.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/pauses/Pauses.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/events/AnalyticsUtils.h"
#include "utility-services/http/HTTPConnector.h"
#include "utility/LogHooks.h"
#include "utility/LogSecrets.h"
#include "utility/StringUtils.h"

namespace AnalyticsFramework {
namespace {

constexpr const char* kComponent = "AnalyticsFramework";
constexpr int32_t kPostTimeoutSeconds = 30;

void logVia(void* logger, int32_t level, const char* format, ...) KIVA_PRINTF(3, 4);
void logVia(void* logger, int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KIVAUtils::UtilLogV(logger, level, kComponent, format, args);
  va_end(args);
}

// Matches parts of names regardless of case, so "event.user_guid" and "userTID" both count through
// "user". The name is taken by value because it is lowered in place.
bool namesSecret(std::string name) {
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"user", "token", "password", "secret"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

// String members of a JSON text whose names are secret get "****": the
// text is scanned, not parsed, so a cut or broken body is masked as well.
std::string maskSecretJSONMembers(const std::string& text) {
  // A quoted string followed by a colon is taken as a member name, and maskValue carries the
  // verdict to the next string. For {"token":"abc"} the name at index 1 ends at 8, a colon
  // follows, and the next string comes out as "****".
  std::string out;
  bool maskValue = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c != '"') {
      if (maskValue && c != ':' && !std::isspace(static_cast<unsigned char>(c)))
        maskValue = false;  // not a string: left as it is
      out += c;
      ++i;
      continue;
    }
    // A backslash skips two characters so that an escaped quote doesn't end the string. In a cut
    // text this may step past the end, which the clamp below corrects.
    size_t end = i + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    end = std::min(end + 1, text.size());  // past the closing quote
    if (maskValue) {
      out += "\"****\"";
      maskValue = false;
    } else {
      size_t next = end;
      while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
      // The colon test comes first: it proves that the string was closed, so removing both quotes
      // with end - i - 2 yields exactly the name.
      maskValue = next < text.size() && text[next] == ':' &&
                  namesSecret(text.substr(i + 1, end - i - 2));
      out.append(text, i, end - i);
    }
    i = end;
  }
  return out;
}

}  // namespace

// The fallback serves for a file that can't be loaded, an absent key and an empty value alike. It
// must not be null, as it becomes a std::string.
std::string serviceHostSetting(const char* plist, const char* key, const char* fallback) {
  auto settings = lumora::platform::Plist::load(lumora::platform::sysPath(plist));
  if (settings) {
    auto host = settings->getString(key);
    if (host && !host->empty()) return *host;
  }
  return fallback;
}

std::string loggableEventBody(const std::string& body) {
  // The order matters: a body holding an access token is replaced as a whole, before any masking
  // by member or element. The first non-blank character then decides between JSON and XML.
  if (kiva::holdsAccessToken(body)) return kiva::kTokenSkippedMessage;
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && (body[first] == '{' || body[first] == '['))
    return maskSecretJSONMembers(body);
  std::string out = kiva::maskSecretElements(body, {"userGuid", "userTID", "blob"});
  // Parameters named for users or tokens (event.user_guid among them).
  static const std::string open = "<eventParam", close = "</eventParam>", key = "name=\"";
  // The search text also hits <eventParamData>, which is passed over because no name attribute
  // lies before its closing bracket. Replacing text is fine while looping, since it happens behind
  // at and the search resumes at at + 1.
  for (size_t at = out.find(open); at != std::string::npos; at = out.find(open, at + 1)) {
    const size_t tagEnd = out.find('>', at);
    if (tagEnd == std::string::npos) break;
    const size_t name = out.find(key, at);
    const size_t textEnd = out.find(close, tagEnd);
    if (name == std::string::npos || name > tagEnd || textEnd == std::string::npos) continue;
    const size_t nameEnd = out.find('"', name + key.size());
    if (nameEnd == std::string::npos || nameEnd > tagEnd) continue;
    // For <eventParam name="event.user_guid">G1</eventParam> the name starts at 18 and ends at 33,
    // the tag ends at 34, and the two characters from 35 on become "****". An empty value is left
    // empty.
    if (textEnd > tagEnd + 1 && namesSecret(out.substr(name + key.size(), nameEnd - name - key.size())))
      out.replace(tagEnd + 1, textEnd - tagEnd - 1, "****");
  }
  return out;
}

// ---- worker thread

AsynchEventProcessor::AsynchEventProcessor(AnalyticsManager* manager) : manager_(manager) {
  // Created before the thread, which waits on it. If this fails no thread is started, and addEvent
  // turns every record away.
  wake_ = KIVAUtils::EventUtils::CreateEvnt();
  if (wake_) threadStarted_ = thread_.createNativeThread(&AsynchEventProcessor::threadMain, this);
}

AsynchEventProcessor::~AsynchEventProcessor() {
  logVia(logger_, kiva::INFO, "Waiting for the async thread to get the task completed");
  // Set before the wake-up, so that a worker roused from its wait finds the request when it checks
  // again. The worker empties the queue first, so destruction can last as long as the remaining
  // sends.
  state_ = kStopRequested;
  if (wake_) KIVAUtils::EventUtils::SetEvnt(wake_);
  if (threadStarted_) {
    lumora::platform::pauses::Poll look(lumora::platform::pauses::kAnalyticsStop);
    while (state_ != kFinished) look.wait(std::chrono::milliseconds(10));
    look.found();
    thread_.waitForFinish();
  }
  logVia(logger_, kiva::DEBUG, "Cleaning up the event queue");
  if (wake_) KIVAUtils::EventUtils::DestroyEvent(wake_);
  queue_.clear();
}

void AsynchEventProcessor::setLogger(void* logger) { logger_ = logger; }

bool AsynchEventProcessor::addEvent(AnalyticsData* record) {
  if (!record || !record->event()) return false;
  if (!threadStarted_ || !wake_) {
    logVia(logger_, kiva::INFO,
           "Thread is not live or event is not created. So event will NOT not be sent");
    return false;
  }
  // Pushed before the signal so that the woken worker finds it. From the push on the worker may
  // send and free the record, so it must not be touched here again.
  queue_.push(record);
  KIVAUtils::EventUtils::SetEvnt(wake_);
  return true;
}

bool AsynchEventProcessor::waitAndDiscardEvents(int32_t seconds) {
  logVia(logger_, kiva::INFO,
         "Waiting for maximum %d seconds before discarding all queued up events.", seconds);
  // The queue's lock is held only to read its length.
  if (static_cast<int64_t>(seconds) * 1000 > 15 && !queue_.empty()) {
    // Each poll sleeps 10 ms, so 2 seconds make at most 200 polls, and the loop ends early once
    // the queue is empty. Zero or negative seconds skip the wait and discard at once. The 64-bit
    // arithmetic keeps large values from overflowing.
    for (int64_t poll = 0; poll < static_cast<int64_t>(seconds) * 100 && !queue_.empty(); ++poll)
      usleep(10 * 1000);
  }
  // A record the worker has already taken out is no longer counted: it is neither waited for nor
  // discarded.
  const size_t left = queue_.size();
  if (left != 0) {
    logVia(logger_, kiva::INFO,
           "Discarding all the queued up events. Total %d events will be discared",
           static_cast<int>(left));
    // The records belong to the manager: free each one taken out.
    AnalyticsData* record = nullptr;
    while (queue_.pop(record)) manager_->removeEvent(record->event()->handle());
  }
  return true;
}

void AsynchEventProcessor::threadMain(void* self) {
  static_cast<AsynchEventProcessor*>(self)->run();
}

void AsynchEventProcessor::run() {
  initializeCOM();
  for (;;) {
    // Everything queued is sent before the thread stops.
    if (state_ == kStopRequested && queue_.empty()) break;
    AnalyticsData* record = nullptr;
    // The queue is tried before each wait, so records pushed while a send was running are picked
    // up without relying on a further signal.
    if (queue_.pop(record)) {
      std::vector<AnalyticsData*> records{record};
      if (manager_->batching()) {
        // Queued records with the same pointer join this one in a single send, and records without
        // a client, all null, form a group too. Two equal texts at different addresses would be
        // sent apart.
        const char* client = record->clientId();  // the same pointer, not the same text
        for (AnalyticsData* same : queue_.popAllMatching([client](AnalyticsData* const& r) {
               return r->clientId() == client;
             }))
          records.push_back(same);
      } else if (!record->getShouldSend()) {
        logVia(logger_, kiva::INFO, "Event with guid '%s' has been discarded. So it won't be sent",
               record->event()->eventGuid.c_str());
        // The record stays registered and claimed, so its handle can't be sent or edited any more.
        continue;  // freed with the manager
      } else {
        logVia(logger_, kiva::INFO, "Event with guid '%s' is being sent",
               record->event()->eventGuid.c_str());
      }
      manager_->sendEvents(records);
      // Removed whatever the send returned: the worker doesn't retry. The handle lives inside the
      // record and is invalid after this call.
      for (AnalyticsData* sent : records) manager_->removeEvent(sent->event()->handle());
      continue;
    }
    if (KIVAUtils::EventUtils::WaitforEvent(wake_, -1) != 0)
      logVia(logger_, kiva::WARN, "failure in WaitforEvent");
  }
  logVia(logger_, kiva::INFO, "Async thread is completed. Now exiting from function.");
  unInitializeCOM();
  state_ = kFinished;  // last: the destructor may free this object from here on
}

// ---- manager

AnalyticsManager::AnalyticsManager()
    : descriptorLock_("AnalyticsDescriptors"), eventLock_("AnalyticsEvents") {
  initializeCOM();
}

AnalyticsManager::~AnalyticsManager() {
  // Must come first: the worker still drains its queue here and uses records that are freed below.
  stopProcessor();
  {
    KIVAUtils::AutoAcquireCriticalSection guard(eventLock_);
    events_.clear();
    handedOver_.clear();
  }
  unInitializeCOM();
}

void AnalyticsManager::log(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KIVAUtils::UtilLogV(logger(), level, kComponent, format, args);
  va_end(args);
}

void AnalyticsManager::logSub(int32_t level, const char* subComponent, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KIVAUtils::UtilLogSubV(logger(), level, kComponent, subComponent, format, args);
  va_end(args);
}

void AnalyticsManager::setLogger(kiva::AbstractLogger* logger) { logger_ = logger; }

void AnalyticsManager::setService(const std::string& address, const std::string& path) {
  // Both values change under one lock, and sendRawData reads both under it too, so a post can't
  // combine the address of one call with the path of another.
  std::lock_guard<std::mutex> guard(settingsLock_);
  serviceAddress_ = address;
  servicePath_ = path;
}

std::string AnalyticsManager::serviceAddress() const {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return serviceAddress_;
}

std::string AnalyticsManager::servicePath() const {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return servicePath_;
}

void AnalyticsManager::startProcessor() {
  // The old worker finishes its queue before a new one exists, so two never run side by side. An
  // asynchronous send falling in between fails, as there is no processor.
  stopProcessor();
  auto processor = std::make_unique<AsynchEventProcessor>(this);
  processor->setLogger(logger());
  std::lock_guard<std::mutex> guard(processorLock_);
  processor_ = std::move(processor);
}

void AnalyticsManager::stopProcessor() {
  std::unique_ptr<AsynchEventProcessor> stopping;
  {
    std::lock_guard<std::mutex> guard(processorLock_);
    // Only the pointer is moved out under the lock. Draining can take long, and meanwhile
    // sendEvent can still get the lock, find no processor and fail quickly.
    stopping = std::move(processor_);
  }
  stopping.reset();  // drains the queue outside the lock
}

bool AnalyticsManager::waitAndDiscardEvents(int32_t seconds) {
  // Held for the whole wait, so asynchronous sends block here and can't refill the queue, and the
  // processor can't be replaced meanwhile.
  std::lock_guard<std::mutex> guard(processorLock_);
  if (processor_) processor_->waitAndDiscardEvents(seconds);
  return true;
}

int AnalyticsManager::setProxyAuthentication(const char* user, const char* password) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  // A null argument leaves the stored value as it was, so user and password can be set separately.
  // The password has no effect until a user is set.
  if (user) KIVAUtils::StringUtils::NativeToUTF8(user, proxyUser_, logger());
  if (password) KIVAUtils::StringUtils::NativeToUTF8(password, proxyPassword_, logger());
  return EVQ_SUCCESS;
}

const char* AnalyticsManager::addDescriptor(const std::string& guid, const std::string& xml,
                                            const std::string& source) {
  KIVAUtils::AutoAcquireCriticalSection guard(descriptorLock_);
  // An already known GUID keeps its first XML and source, since emplace doesn't overwrite. The
  // returned pointer is the stored key's text, the same for each call with that GUID, which the
  // worker's grouping by pointer depends on.
  descriptors_.emplace(guid, std::make_pair(xml, source));
  auto it = descriptors_.find(guid);
  return it == descriptors_.end() ? nullptr : it->first.c_str();
}

bool AnalyticsManager::descriptorSource(const char* handle, std::string& source) {
  if (!handle) return false;
  KIVAUtils::AutoAcquireCriticalSection guard(descriptorLock_);
  auto it = descriptors_.find(handle);
  if (it == descriptors_.end()) return false;
  source = it->second.second;
  return true;
}

// Looks the caller's handle up by its text and returns the stored copy, or null for an unknown
// one.
const char* AnalyticsManager::ownDescriptorHandle(const char* handle) {
  if (!handle) return nullptr;
  KIVAUtils::AutoAcquireCriticalSection guard(descriptorLock_);
  auto it = descriptors_.find(handle);
  return it == descriptors_.end() ? nullptr : it->first.c_str();
}

const char* AnalyticsManager::registerEvent(std::unique_ptr<AnalyticsEvent> event) {
  // Has to run before the record is stored, as the handle is its key. The buffer belongs to the
  // event, so moving the event into the record leaves the address unchanged.
  event->makeHandle();
  const char* handle = event->handle();
  log(kiva::INFO, "Event Guid generated is: '%s'", handle);
  KIVAUtils::AutoAcquireCriticalSection guard(eventLock_);
  events_[handle] = std::make_unique<AnalyticsData>(std::move(event));
  return handle;
}

// A claimed record is reported as absent, so attributes can't change while it is being rendered.
// The pointer is used after the lock is released; the caller must not send the same event from
// another thread meanwhile.
AnalyticsData* AnalyticsManager::findEvent(const char* eventHandle) {
  KIVAUtils::AutoAcquireCriticalSection guard(eventLock_);
  auto it = events_.find(eventHandle);
  if (it == events_.end() || handedOver_.count(it->second.get())) return nullptr;
  return it->second.get();
}

AnalyticsData* AnalyticsManager::claimEvent(const char* eventHandle) {
  KIVAUtils::AutoAcquireCriticalSection guard(eventLock_);
  auto it = events_.find(eventHandle);
  // Looking up and marking happen under one lock: of two threads sending the same handle, only one
  // insert succeeds and the other gets null.
  if (it == events_.end() || !handedOver_.insert(it->second.get()).second) return nullptr;
  return it->second.get();
}

int AnalyticsManager::addPropertyToEvent(const char* eventHandle, const char* name,
                                         const char* value) {
  AnalyticsData* record = findEvent(eventHandle);
  if (!record) {
    log(kiva::INFO, "There is no event with eventguid '%s'", eventHandle ? eventHandle : "");
    return EVQ_NO_SUCH_EVENT;
  }
  if (!record->event()->setEventAttribute(name, value)) {
    log(kiva::ERROR, "Adding Property '%s' with value '%s' for eventguid '%s' failed",
        name ? name : "", value ? value : "", eventHandle);
    return EVQ_ATTRIBUTE_FAILED;
  }
  return EVQ_SUCCESS;
}

// Once claimed, the handle is used up, whether the send succeeds or fails. A direct send runs on
// the caller's thread and returns its result; for a queued one, success means accepted, not
// delivered.
int AnalyticsManager::sendEvent(const char* clientId, const char* eventHandle,
                                Event_SendMode mode) {
  if (!eventHandle) return EVQ_BAD_ARGUMENTS;
  AnalyticsData* record = claimEvent(eventHandle);
  if (!record) {
    log(kiva::ERROR, "Invalid Event to be send. There is no event with GUID: '%s'", eventHandle);
    return EVQ_NO_SUCH_EVENT;
  }
  // A descriptor handle may be the caller's copy, gone before the worker posts.
  record->setClientId(clientIdsAreDescriptors_ ? ownDescriptorHandle(clientId) : clientId);
  if (mode == kSendModeAsync) {
    {
      std::lock_guard<std::mutex> guard(processorLock_);
      // Return at once on success, since the worker may already have freed the record. On refusal
      // it was not queued, so it can be removed below.
      if (processor_ && processor_->addEvent(record)) return EVQ_SUCCESS;
    }
    removeEvent(eventHandle);
    return EVQ_SEND_FAILED;
  }
  const int result = sendEvents({record});
  removeEvent(eventHandle);
  return result;
}

int AnalyticsManager::removeEvent(const char* eventHandle) {
  std::unique_ptr<AnalyticsData> record;
  {
    KIVAUtils::AutoAcquireCriticalSection guard(eventLock_);
    auto it = events_.find(eventHandle);
    if (it != events_.end()) {
      record = std::move(it->second);
      events_.erase(it);
      // Needed because a later record may be allocated at the same address and would otherwise
      // count as already claimed.
      handedOver_.erase(record.get());
    }
  }
  // An unknown handle also gives success. The record is declared outside the locked block, so its
  // destruction doesn't hold up other threads.
  return EVQ_SUCCESS;  // the record, its event and its handle go here
}

int AnalyticsManager::sendRawData(std::string& response, const std::string& body,
                                  const Pairs& query, const Pairs& headers) {
  KIVAUtils::HTTPRequest request;
  KIVAUtils::HTTPConnector connector;
  connector.setLogger(logger());
  {
    // Settings are copied into the request under the lock, which is released before the post, so a
    // slow server doesn't block those who change them.
    std::lock_guard<std::mutex> guard(settingsLock_);
    if (!proxyUser_.empty()) connector.setProxyCredentials(proxyUser_, proxyPassword_);
    request.url = serviceAddress_;
    request.path = KIVAUtils::HTTPConnector::AddQueryParamsToUrl(servicePath_, query);
  }
  request.method = "POST";
  request.body = body;
  for (const auto& [name, value] : headers) request.headers.emplace(name, value);
  request.timeout = kPostTimeoutSeconds;
  request.port = 0;
  request.compression = false;

  log(kiva::TRACE, "Sending event: %s", loggableEventBody(body).c_str());
  std::map<std::string, std::string> responseHeaders;
  const int32_t result = connector.sendHTTPRequest(request, responseHeaders, response);
  if (result == KIVAUtils::HTTP_CONNECTOR_SUCCESS) {
    log(kiva::DEBUG, "Events sent successfully");
    return EVQ_SUCCESS;
  }
  log(kiva::ERROR, "SendEvent failed. HTTPConnectorResponse is : %d", result);
  // Timeout and proxy refusal keep codes of their own so that a caller can tell them apart; other
  // failures share one code, and the log line above holds the exact result.
  if (result == KIVAUtils::HTTP_CONNECTOR_TIMEOUT) return EVQ_TIMED_OUT;
  if (result == KIVAUtils::HTTP_CONNECTOR_PROXY_AUTH_REQUIRED) return EVQ_PROXY_AUTH_REQUIRED;
  return EVQ_SEND_FAILED;
}

}  // namespace AnalyticsFramework
