#pragma once
// The base of the event senders: registered client applications, events not
// yet sent, an asynchronous send queue with its worker thread, and posts of
// raw text through the HTTP connector.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "utility-services/events/AnalyticsEvent.h"
#include "utility/AbstractLogger.h"
#include "utility/EventUtils.h"
#include "utility/NativeCriticalSection.h"
#include "utility/NativeThread.h"

namespace AnalyticsFramework {

// 2 queues the event for the worker thread; any other value sends it at once
// on the calling thread.
typedef int32_t Event_SendMode;
inline constexpr Event_SendMode kSendModeAsync = 2;

// Result codes of the client.
enum : int32_t {
  EVQ_SUCCESS = 0,
  EVQ_SEND_FAILED = -1,         // not queued, or the post failed otherwise
  EVQ_ATTRIBUTE_FAILED = -2,
  INGEST_NO_GUID = -2,          // the event-tracking client answers EVQ_NO_GUID
  EVQ_BAD_ARGUMENTS = -3,
  EVQ_TIMED_OUT = -5,
  EVQ_XML_FAILED = -6,
  EVQ_NO_SUCH_EVENT = -7,
  EVQ_NO_SUCH_DESCRIPTOR = -8,
  EVQ_PROXY_AUTH_REQUIRED = -9,
  EVQ_DESCRIPTOR_XML_FAILED = 250,
  EVQ_NO_GUID = 254,
};

using Pairs = std::multimap<std::string, std::string>;

// A double-ended queue of pointers under an in-process lock.
template <typename T>
class ObjectQueue {
 public:
  ObjectQueue() : lock_("ObjectQueue") {}
  void push(T item) {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    items_.push_back(item);
  }
  bool pop(T& item) {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    if (items_.empty()) return false;
    item = items_.front();
    items_.pop_front();
    return true;
  }
  // Takes out every item that matches, keeping the order of the rest.
  std::vector<T> popAllMatching(const std::function<bool(const T&)>& matches) {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    std::vector<T> taken;
    std::deque<T> rest;
    for (T& item : items_) {
      if (matches(item))
        taken.push_back(item);
      else
        rest.push_back(item);
    }
    items_.swap(rest);
    return taken;
  }
  bool empty() {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    return items_.empty();
  }
  size_t size() {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    return items_.size();
  }
  void clear() {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    items_.clear();
  }

 private:
  KIVAUtils::NativeCriticalSection lock_;
  std::deque<T> items_;
};

class AnalyticsManager;

// The worker thread of a sender. Destroying the processor lets the thread
// send everything still queued, then stops it.
class AsynchEventProcessor {
 public:
  enum : int32_t { kRunning = 4, kStopRequested = 3, kFinished = 5 };

  explicit AsynchEventProcessor(AnalyticsManager* manager);
  ~AsynchEventProcessor();
  AsynchEventProcessor(const AsynchEventProcessor&) = delete;
  AsynchEventProcessor& operator=(const AsynchEventProcessor&) = delete;

  // False for a null record or one without an event, and when the thread or
  // its wake event is missing.
  bool addEvent(AnalyticsData* record);
  void setLogger(void* logger);
  // Gives the queue up to `seconds` to drain (polling every 10 ms), then
  // discards and frees what is still queued. Always true.
  bool waitAndDiscardEvents(int32_t seconds);

 private:
  static void threadMain(void* self);
  void run();

  std::atomic<int32_t> state_{kRunning};
  std::atomic<void*> logger_{nullptr};
  ObjectQueue<AnalyticsData*> queue_;
  KIVAUtils::NativeThread thread_;
  bool threadStarted_ = false;
  AnalyticsManager* manager_;
  KIVA_Event_t wake_ = nullptr;
};

class AnalyticsManager {
 public:
  AnalyticsManager();
  virtual ~AnalyticsManager();
  AnalyticsManager(const AnalyticsManager&) = delete;
  AnalyticsManager& operator=(const AnalyticsManager&) = delete;

  // Posts the records (the first one only, for a sender that never batches)
  // and sets their send status.
  virtual int sendEvents(const std::vector<AnalyticsData*>& records) = 0;

  // The worker's waitAndDiscardEvents; true also without a worker.
  bool waitAndDiscardEvents(int32_t seconds);

  // Each non-null argument replaces the stored value.
  int setProxyAuthentication(const char* user, const char* password);
  int addPropertyToEvent(const char* eventHandle, const char* name, const char* value);
  // Sending frees the event (also when it is refused); a queued one is freed
  // once the worker thread has sent it. The client id is a descriptor handle
  // of this sender, or for a sender without descriptors a text the caller
  // keeps unchanged until the event has been sent.
  int sendEvent(const char* clientId, const char* eventHandle, Event_SendMode mode);
  // Frees the event of that handle (found by address); always 0.
  int removeEvent(const char* eventHandle);
  // POST of `body` to the service address and path (with the query pairs);
  // the first value of each header name counts.
  int sendRawData(std::string& response, const std::string& body, const Pairs& query,
                  const Pairs& headers);

  bool batching() const { return batching_; }
  std::string serviceAddress() const;
  std::string servicePath() const;

 protected:
  void setService(const std::string& address, const std::string& path);
  void setLogger(kiva::AbstractLogger* logger);
  kiva::AbstractLogger* logger() const { return logger_.load(); }
  void log(int32_t level, const char* format, ...) KIVA_PRINTF(3, 4);
  void logSub(int32_t level, const char* subComponent, const char* format, ...)
      KIVA_PRINTF(4, 5);

  // Starts a new worker thread (a running one drains and stops first).
  void startProcessor();
  // Drains the queue and stops the worker thread.
  void stopProcessor();

  // Registers a descriptor under `guid`; the handle is the map key's text.
  const char* addDescriptor(const std::string& guid, const std::string& xml,
                            const std::string& source);
  // The descriptor's source text; false when no descriptor has that text.
  bool descriptorSource(const char* handle, std::string& source);
  // The map's own key of the descriptor with that text (the handle
  // addDescriptor gave), so a record never keeps the caller's copy; null
  // when there is none.
  const char* ownDescriptorHandle(const char* handle);
  // Makes the event's handle from its GUID and registers the event under it
  // in a new record; the handle is returned.
  const char* registerEvent(std::unique_ptr<AnalyticsEvent> event);

  bool batching_ = false;
  // Client ids are this sender's descriptor handles, found by their text and
  // replaced by the registry's own key; else they are kept as given.
  bool clientIdsAreDescriptors_ = true;

 private:
  // An event not yet handed over for sending; null otherwise.
  AnalyticsData* findEvent(const char* eventHandle);
  // findEvent, and marks the event handed over: its handle is spent, so a
  // second send or a late property cannot reach a record the worker holds.
  AnalyticsData* claimEvent(const char* eventHandle);

  mutable std::mutex settingsLock_;  // address, path, proxy credentials
  std::string serviceAddress_;
  std::string servicePath_;
  std::string proxyUser_;
  std::string proxyPassword_;
  std::atomic<kiva::AbstractLogger*> logger_{nullptr};

  std::mutex processorLock_;
  std::unique_ptr<AsynchEventProcessor> processor_;

  KIVAUtils::NativeCriticalSection descriptorLock_;
  std::map<std::string, std::pair<std::string, std::string>> descriptors_;

  KIVAUtils::NativeCriticalSection eventLock_;
  std::map<const char*, std::unique_ptr<AnalyticsData>> events_;
  std::set<const AnalyticsData*> handedOver_;
};

// The host named by `key` in the property list `plist` (a macOS path under
// the system root), read now; `fallback` when the file or the key is missing
// or empty.
std::string serviceHostSetting(const char* plist, const char* key, const char* fallback);

// The body as it may be logged: without user ids, user tokens and blobs, in
// event XML and in event JSON alike.
std::string loggableEventBody(const std::string& body);

// The body's result; an exception leaving it gives EVQ_SEND_FAILED, so none
// crosses an exported function.
template <typename F>
int32_t guardedCall(F&& body) {
  try {
    return body();
  } catch (...) {
    return EVQ_SEND_FAILED;
  }
}

}  // namespace AnalyticsFramework
