/*
 * Hands requests to the host's HTTP callbacks and routes the host's entries back to the responder
 * of the request they belong to. sendRequest makes a context, gives the host its raw pointer and
 * files the context by request id. The static handlers turn that pointer back into an owned
 * context through validateContext and then call the responder; completionHandler also ends the
 * request through cleanupContext. A process-wide table of weak references checks pointers, while
 * each engine's map of strong references keeps pending contexts alive. A completion may come
 * before sendRequest has filed the context, and the `completed` flag settles that race.
 */
#include "analytics/meridot-internal/meridot-core/transfer/TransferEngine.h"

#include <cstring>
#include <exception>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/utils/AsyncHelper.h"

namespace meridot::transfer {

namespace {

// Every context made and not yet released, so a host entry with a stale or
// foreign pointer is refused before anything is read through it.
struct LiveContexts {
  std::mutex mutex;
  std::unordered_map<const void*, std::weak_ptr<TransferContext>> table;
};
LiveContexts& liveContexts() {
  // Never deleted, so a context destroyed during static destruction still finds a valid mutex and
  // table.
  static LiveContexts* live = new LiveContexts;  // used until the process ends
  return *live;
}

void addLive(const std::shared_ptr<TransferContext>& context) {
  LiveContexts& live = liveContexts();
  std::lock_guard<std::mutex> lock(live.mutex);
  // A weak reference lets the table confirm a context without prolonging its life.
  live.table[context.get()] = context;
}

// A macro rather than a function, so that __FILE__ and __LINE__ name the place that logs.
#define TRANSFER_LOG(level, function, ...) \
  MERIDOT_LOG(level, "transfer", function, __FILE__, __LINE__, __VA_ARGS__)

void logResponderException(const char* operation) {
  TRANSFER_LOG(meridot_loglevel_error, "handler", "Unexpected Exception in Responder::%s",
               operation);
}

uint32_t toMeridotVerb(http::Method method) {
  switch (method) {
    case http::Method::GET:
      return meridot_http_verb_get;
    case http::Method::POST:
      return meridot_http_verb_post;
  }
  MERIDOT_LOG_STREAM(meridot_loglevel_error, "transfer", "toMeridotVerb", __FILE__, __LINE__,
                     "Unrecognized HTTP verb " << method);
  return meridot_http_verb_get;
}

// Wraps a host result code. Zero gives an error_code that tests false, so httpError(0) is how
// success is returned.
std::error_code httpError(int value) { return {value, MeridotHttpErrorCategory()}; }

}  // namespace

std::shared_ptr<TransferContext> TransferContext::make(
    TransferEngineImpl* engine, std::shared_ptr<TransferResponder> responder) {
  auto context = std::make_shared<TransferContext>(engine, std::move(responder));
  // Listed before the pointer reaches the host, so an entry made from inside the host's send call
  // already validates.
  addLive(context);
  return context;
}

TransferContext::TransferContext(TransferEngineImpl* owner,
                                 std::shared_ptr<TransferResponder> transfer)
    : engine(owner), responder(std::move(transfer)) {}

TransferContext::~TransferContext() {
  LiveContexts& live = liveContexts();
  std::lock_guard<std::mutex> lock(live.mutex);
  auto it = live.table.find(this);
  // The strong count is zero by now, so this context's own entry reads as expired. Until the
  // erase, the weak_ptr also holds the make_shared storage, so no newer context can take the same
  // address while the old entry stands.
  if (it != live.table.end() && it->second.expired()) live.table.erase(it);
}

std::shared_ptr<TransferEngine> TransferEngineFactory::createEngine() {
  meridot_http_new_session_callback newSession = meridot_http_getNewSessionCallback();
  if (!newSession)
    throw std::system_error(make_error_code(meridot_error_http_callback_not_set),
                            "http new session callback not set");
  void* session = newSession();
  if (!session)
    throw std::system_error(make_error_code(meridot_error_http_session_creation_failed),
                            "failed to create http session");
  // The engine takes over the session and passes it to the delete callback in its destructor.
  // Shared ownership is what makes weak_from_this work in sendRequest, and so lets handlers pin
  // the engine.
  return std::make_shared<TransferEngineImpl>(session);
}

TransferEngineImpl::TransferEngineImpl(void* session) : session_(session) {
  TRANSFER_LOG(meridot_loglevel_trace, "TransferEngineImpl", "In TransferEngineImpl");
}

TransferEngineImpl::~TransferEngineImpl() {
  TRANSFER_LOG(meridot_loglevel_trace, "~TransferEngineImpl", "In ~TransferEngineImpl");
  if (meridot_http_delete_session_callback deleteSession = meridot_http_getDeleteSessionCallback())
    deleteSession(session_);
  else
    TRANSFER_LOG(meridot_loglevel_warn, "~TransferEngineImpl",
                 "http delete session callback not set");
}

std::error_code TransferEngineImpl::sendRequest(http::Method method, std::string url,
                                                std::shared_ptr<TransferResponder> responder,
                                                uint64_t* requestId) {
  // Counted before online_ is read. In the other order, offline() could see a count of zero and
  // return while a call that had just read "online" went on into the host.
  ++activeSendCalls_;
  // Lowers the count on every way out, including the offline return and the throw for a missing
  // callback; a count left raised would keep offline() waiting.
  struct Leave {
    std::atomic<uint32_t>& count;
    ~Leave() { --count; }
  } leave{activeSendCalls_};

  if (!online_.load()) return httpError(meridot_http_error_offline);
  meridot_http_send_request_callback send = meridot_http_getSendRequestCallback();
  if (!send)
    throw std::system_error(make_error_code(meridot_error_http_callback_not_set),
                            "http send request callback not set");
  auto context = TransferContext::make(this, std::move(responder));
  // Set before send, because the host may enter a handler before send returns. If the engine is
  // not held by a shared_ptr, weak_from_this is empty and `shared` stays false, so validateContext
  // does not ask for a pin.
  context->owner = weak_from_this();
  context->shared = !context->owner.expired();
  const auto verb = static_cast<meridot_http_verb>(toMeridotVerb(method));
  // The caller's value goes in, the host may replace it, and the result is written back even when
  // the send fails.
  unsigned long id = *requestId;
  int rc = send(session_, verb, url.c_str(), 2, context.get(), &id);
  *requestId = id;
  {
    // If the completion came first, cleanupContext found no entry and set `completed`, so nothing
    // is filed here; filing it would leave a finished request pending. If the completion comes
    // later, it waits for this lock and then finds the entry.
    std::lock_guard<std::mutex> lock(mutex_);
    context->requestId = id;
    if (rc == 0 && !context->completed) {
      auto placed = contexts_.emplace(id, context);
      if (!placed.second) {
        // Replacing would orphan the live request of that id.
        TRANSFER_LOG(meridot_loglevel_error, "sendRequest",
                     "Request id %lu is already pending; request refused", id);
        rc = meridot_http_error_invalid_input;
      }
    }
  }
  // Runs after mutex_ is released, so the error function may call back into the engine, for
  // example pendingCount(), without deadlock. The responder is not told of a failed send; the
  // caller learns of it from the returned code.
  if (rc != 0) {
    if (ErrorFunction onError = errorFunction()) onError(httpError(rc), "failed to send request");
  }
  context.reset();  // unless registered: the context and its hold on the responder end here
  return httpError(rc);
}

std::error_code TransferEngineImpl::cancel(uint64_t requestId) {
  meridot_http_cancel_request_callback cancelRequest = meridot_http_getCancelRequestCallback();
  if (!cancelRequest)
    throw std::system_error(make_error_code(meridot_error_http_callback_not_set),
                            "http cancel request callback not set");
  // Only asks the host. The context stays pending until the host reports the end of the request to
  // completionHandler.
  return httpError(cancelRequest(session_, requestId));
}

void TransferEngineImpl::online() { online_.store(true); }

void TransferEngineImpl::offline() {
  // Cleared before the wait, so that new calls turn back and the count can reach zero. Must not be
  // called from code running inside sendRequest, such as the error function, since that call's own
  // count would keep the wait from ending. Requests already handed over stay pending.
  online_.store(false);
  waitFor([this] { return activeSendCalls_.load() == 0; }, "active send calls",
          std::chrono::milliseconds(1), kWaitForever);
}

void TransferEngineImpl::setOnError(ErrorFunction onError) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  onError_ = std::move(onError);
}

TransferEngine::ErrorFunction TransferEngineImpl::errorFunction() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  // Returns a copy, so the function runs without errorMutex_ held and may itself call setOnError.
  return onError_;
}

size_t TransferEngineImpl::pendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return contexts_.size();
}

std::shared_ptr<TransferContext> TransferEngineImpl::validateContext(
    void* session, void* context, std::shared_ptr<TransferEngineImpl>* pin) {
  // Declared outside the locked block: if this became the last reference and ended under the lock,
  // ~TransferContext would lock the same mutex again.
  std::shared_ptr<TransferContext> live;
  if (context) {
    LiveContexts& table = liveContexts();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.table.find(context);
    if (it != table.table.end()) live = it->second.lock();
  }
  if (!live) {
    MERIDOT_LOG(meridot_loglevel_error, "transfer", "validateContext", __FILE__, __LINE__,
                "No context!");
    return nullptr;
  }
  // For a shared-owned engine the raw `engine` pointer may dangle, so it is used only once this
  // lock() has succeeded.
  std::shared_ptr<TransferEngineImpl> engine = live->shared ? live->owner.lock() : nullptr;
  if (!live->engine || (live->shared && !engine)) {
    MERIDOT_LOG(meridot_loglevel_error, "transfer", "validateContext", __FILE__, __LINE__,
                "No TransferEngineImpl in context");
    return nullptr;
  }
  // A live context is still refused when the host names it with another engine's session.
  if (live->engine->session_ != session) {
    MERIDOT_LOG(meridot_loglevel_error, "transfer", "validateContext", __FILE__, __LINE__,
                "Mismatch in session");
    return nullptr;
  }
  if (pin) *pin = std::move(engine);
  return live;
}

void TransferEngineImpl::requestHeadersHandler(void* session,
                                               meridot_http_request_header* entries,
                                               uint32_t capacity, uint32_t* count,
                                               void* context) {
  // Declared before `live` and so destroyed after it: the engine outlasts the context reference.
  // If the pin is the last owner, the engine ends as the handler returns. The other handlers use
  // the same order.
  std::shared_ptr<TransferEngineImpl> pin;
  auto live = validateContext(session, context, &pin);
  if (!live) return;
  http::HeaderMap headers;
  // Responder exceptions stop here instead of unwinding into the host's code. In this case
  // `*count` is left as the host set it.
  try {
    live->responder->onAddHeaders(headers);
  } catch (...) {
    logResponderException("onAddHeaders");
    return;
  }
  *count = 0;
  // All or nothing: three headers with a capacity of two give a count of 0, not the first two.
  if (headers.size() > capacity) return;
  uint32_t written = 0;
  for (const auto& [name, value] : headers) {
    // The copies include the terminating NUL, so a name of 1023 bytes writes 1024 and one of 1024
    // is skipped. `written` moves only on a copy, so skipped headers leave no gaps.
    if (name.size() > 1023 || value.size() > 8191) continue;
    std::memcpy(entries[written].name, name.c_str(), name.size() + 1);
    std::memcpy(entries[written].value, value.c_str(), value.size() + 1);
    ++written;
  }
  *count = written;
}

void TransferEngineImpl::requestBodyLengthHandler(void* session, uint64_t* length,
                                                  void* context) {
  std::shared_ptr<TransferEngineImpl> pin;
  auto live = validateContext(session, context, &pin);
  if (!live) return;
  try {
    // The responder writes straight to the host's variable; if it throws, the length is whatever
    // it held at that moment.
    live->responder->onRequestBodyContentLength(length);
  } catch (...) {
    logResponderException("onRequestBodyContentLength");
  }
}

void TransferEngineImpl::requestBodyHandler(void* session, uint64_t offset, char* buffer,
                                            uint64_t* written, uint64_t capacity,
                                            void* context) {
  std::shared_ptr<TransferEngineImpl> pin;
  auto live = validateContext(session, context, &pin);
  if (!live) return;
  try {
    live->responder->onRequestBody(offset, buffer, written, capacity);
  } catch (...) {
    logResponderException("onRequestBody");
  }
}

void TransferEngineImpl::responseStatusHandler(void* session, const char* statusLine, int code,
                                               const char* reason, void* context) {
  std::shared_ptr<TransferEngineImpl> pin;
  auto live = validateContext(session, context, &pin);
  if (!live) return;
  // onStatusLine takes std::string arguments, and building one from a null pointer is undefined.
  if (!statusLine || !reason) {
    TRANSFER_LOG(meridot_loglevel_error, "responseStatusHandler",
                 "Null status line or reason from the host; status %d ignored", code);
    return;
  }
  try {
    live->responder->onStatusLine(statusLine, static_cast<http::Status>(code), reason);
  } catch (...) {
    logResponderException("onStatusLine");
  }
}

void TransferEngineImpl::responseHeadersHandler(void* session,
                                                meridot_http_response_header* entries,
                                                uint32_t count, void* context) {
  std::shared_ptr<TransferEngineImpl> pin;
  auto live = validateContext(session, context, &pin);
  if (!live) return;
  http::HeaderMap headers;
  for (uint32_t i = 0; i < count; ++i) {
    if (!entries[i].name || !entries[i].value) {
      TRANSFER_LOG(meridot_loglevel_error, "responseHeadersHandler",
                   "Null header text from the host; entry %u skipped", i);
      continue;
    }
    headers.emplace(entries[i].name, entries[i].value);  // the first of a name wins
  }
  try {
    live->responder->onResponseHeaders(headers);
  } catch (...) {
    logResponderException("onResponseHeaders");
  }
}

void TransferEngineImpl::responseBodyHandler(void* session, uint64_t offset, const char* data,
                                             uint64_t length, void* context) {
  std::shared_ptr<TransferEngineImpl> pin;
  auto live = validateContext(session, context, &pin);
  if (!live) return;
  try {
    live->responder->onResponseBody(offset, data, length);
  } catch (...) {
    logResponderException("onResponseBody");
  }
}

void TransferEngineImpl::completionHandler(void* session, meridot_http_error result,
                                           const char* message, void* context) {
  std::shared_ptr<TransferEngineImpl> pin;
  auto live = validateContext(session, context, &pin);
  if (!live) return;
  if (!message) {
    // The request still ends: a refused completion would leave it pending for ever.
    TRANSFER_LOG(meridot_loglevel_error, "completionHandler",
                 "Null completion message from the host; taken as empty");
    message = "";
  }
  TransferEngineImpl* engine = live->engine;
  try {
    // Each request ends in one of three ways. A result of 4 (cancelled) reaches only the
    // responder, 0 (none) is a completion, and any other, such as 5 (retriable), goes to the
    // responder first and then to the engine's error function.
    if (result == meridot_http_error_cancelled) {
      live->responder->onCancellation();
    } else if (result != meridot_http_error_none) {
      live->responder->onError(httpError(result), message);
      if (ErrorFunction onError = engine->errorFunction()) onError(httpError(result), message);
    } else {
      live->responder->onCompletion();
    }
  } catch (...) {
    // The label is the same whichever of the calls above threw, the engine's error function
    // included.
    logResponderException("onCompletion");
    return;  // the context stays registered until the engine ends
  }
  engine->cleanupContext(live);
}

void TransferEngineImpl::cleanupContext(const std::shared_ptr<TransferContext>& context) {
  std::shared_ptr<TransferContext> released;
  std::lock_guard<std::mutex> lock(mutex_);
  // Before sendRequest stores the id, requestId is still 0 and the lookup could find another
  // request filed under 0. Comparing the pointers keeps that one in place and marks this context
  // completed instead.
  auto it = contexts_.find(context->requestId);
  if (it != contexts_.end() && it->second == context) {
    released = std::move(it->second);
    contexts_.erase(it);
  } else {
    context->completed = true;  // sendRequest has not registered it yet
  }
  // `released` ends after the lock; the caller's copy keeps it alive until then anyway.
}

}  // namespace meridot::transfer
