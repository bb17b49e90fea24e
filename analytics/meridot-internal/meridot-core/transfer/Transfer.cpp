/*
 * Drives one HTTP exchange from the caller's request to a single reported ending.
 * ExecutorImpl::run builds a transfer and a context, registers functions that forward to the
 * responder, and only then calls perform, which hands the transfer to the engine. The engine calls
 * back into the on... methods, each data call passing a gate that counts it and refuses it once
 * the exchange has ended. Completion, error and cancellation compete in setCompleted under
 * callbackMutex_, and a cancellation waits there for counted calls to leave. A RequestHandle owns
 * the responder and detaches it before destroying it.
 */
#include "analytics/meridot-internal/meridot-core/transfer/Transfer.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <sstream>
#include <utility>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot::transfer {

namespace {

// A macro rather than a function, so that __FILE__ and __LINE__ name the place of the call.
#define TLOG(level, function, ...) \
  MERIDOT_LOG(level, "transfer", function, __FILE__, __LINE__, __VA_ARGS__)

using ull = unsigned long long;

// A steady clock cannot jump backwards when the system time is adjusted, so differences between
// two readings stay usable as durations.
int64_t monotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Inside a catch: the "Unexpected exception" line of the transfer.
void logUnexpected(uint64_t id) {
  try {
    // Rethrows the exception currently being handled so that its type can be told apart here. With
    // no exception in flight this would terminate the program, hence the need to call it from a
    // catch block.
    throw;
  } catch (const std::exception& e) {
    TLOG(meridot_loglevel_error, "transfer", "Unexpected exception %s; request=%llu", e.what(),
         static_cast<ull>(id));
  } catch (...) {
    TLOG(meridot_loglevel_error, "transfer", "Unexpected exception; request=%llu",
         static_cast<ull>(id));
  }
}

// The line number comes in as an argument because __LINE__ in this body would name the helper
// instead of its caller. The text is streamed before begin(), and the record is returned so that
// it lives for the caller's scope.
ScopedLog scoped(meridot_loglevel level, const char* category, const char* function, int line,
                 const std::string& text) {
  ScopedLog record(category, level, function, __FILE__, line);
  record << text;
  record.begin();
  return record;
}

}  // namespace

// ---- reorder buffer ----

void TransferResponseData::push(uint64_t offset, std::string chunk) {
  // emplace leaves an existing entry alone, so with two chunks stored at one offset the first one
  // stays.
  if (!chunks_.emplace(offset, std::move(chunk)).second)
    TLOG(meridot_loglevel_error, "push", "Failed to add response data at position: %llu",
         static_cast<ull>(offset));
}

std::string TransferResponseData::popNext() {
  auto first = chunks_.begin();
  // The map is sorted by offset, so looking at the first entry is enough: if it does not start at
  // consumed_, bytes before it have yet to arrive.
  if (first == chunks_.end() || first->first != consumed_) return {};
  std::string chunk = std::move(first->second);
  chunks_.erase(first);
  // consumed_ is both the byte count handed out and the offset expected next. Popping a 5-byte
  // chunk at 0 makes it 5, so only a chunk stored at exactly 5 can follow.
  consumed_ += chunk.size();
  return chunk;
}

// Stops at the first gap, leaving later chunks stored. With chunks at 0 (4 bytes), 4 (2 bytes) and
// 9, it returns 6 bytes and the chunk at 9 stays behind.
std::string TransferResponseData::popAll() {
  std::string all;
  for (std::string next = popNext(); !next.empty(); next = popNext()) all += next;
  return all;
}

// ---- transfer ----

TransferImpl::TransferImpl(const http::Request& request, std::shared_ptr<TransferEngine> engine)
    : engine_(engine), request_(request) {}

// This function and the two below it are set under callbackMutex_ because setCompleted and
// failSynchronously clear them under the same mutex, possibly on another thread.
void TransferImpl::registerProgressFn(ProgressFn fn) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  progressFn_ = std::move(fn);
}
void TransferImpl::registerResponseHeaderFn(ResponseHeaderFn fn) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  responseHeaderFn_ = std::move(fn);
}
void TransferImpl::registerResponseBodyFn(ResponseBodyFn fn) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  responseBodyFn_ = std::move(fn);
}

bool TransferImpl::perform(std::error_code& error) {
  bool result = false;
  // The transfer holds the engine weakly and so does not keep it alive; the lock holds it just for
  // this call. An engine already gone is reported as an unknown error.
  if (std::shared_ptr<TransferEngine> engine = engine_.lock()) {
    uint64_t id = 0;
    // Passes shared ownership of this transfer to the engine, so the object must itself be held by
    // a shared_ptr. requestId_ stays 0 until the call returns, and log lines written before then
    // show 0.
    error = engine->sendRequest(request_.method, request_.url, shared_from_this(), &id);
    requestId_.store(id);
    // Both conditions are needed: id 7 without an error is a success, while id 7 with an error is
    // a failure that keeps the engine's error.
    result = id != 0 && !error;
    if (id == 0 && !error) {
      // Accepted without an id: a failure, never a success with no status.
      error = std::error_code(meridot_http_error_unknown, MeridotHttpErrorCategory());
    }
  } else {
    error = std::error_code(meridot_http_error_unknown, MeridotHttpErrorCategory());
  }
  TLOG(meridot_loglevel_info, "perform", "Perform request=%llu scheduled=%d",
       static_cast<ull>(requestId_.load()), result ? 1 : 0);
  std::lock_guard<std::mutex> lock(scheduleMutex_);
  // cancel() reads this flag to choose between asking the engine and ending the transfer by
  // itself.
  scheduled_ = result;
  return result;
}

// Claims the ending without invoking a callback; the caller reports the failure when this returns
// true. Afterwards gateStart refuses host calls and setCompleted rejects any other ending.
bool TransferImpl::failSynchronously() {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  if (completed_) return false;
  completed_ = true;
  progressFn_ = nullptr;
  responseBodyFn_ = nullptr;
  responseHeaderFn_ = nullptr;
  return true;
}

// The completed_ check and the increment share one lock, so no call can slip in after the ending
// is decided. From then on the count can only fall, which is what lets a postponed cancellation
// run eventually.
bool TransferImpl::gateStart() {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  if (completed_) return false;
  ++callbacksInProgress_;
  return true;
}

// Runs a cancellation that setCompleted postponed. With two calls inside when it arrives, the
// first to leave brings the count to 1 and does nothing; the second brings it to 0 and performs
// the cancellation.
void TransferImpl::gateEnd() {
  bool cancelNow = false;
  {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    --callbacksInProgress_;
    if (callbacksInProgress_ == 0 && cancellationPending_) {
      cancellationPending_ = false;
      cancelNow = true;
    }
  }
  // Called after the lock is released, because the cancellation function runs caller code that may
  // come back to this transfer, and callbackMutex_ is not recursive.
  if (cancelNow) performCancel();
}

namespace {
// Counts one host callback for its scope; `entered` false when refused.
struct Gate {
  explicit Gate(bool ok, std::function<void()> leave) : entered(ok), end(std::move(leave)) {}
  ~Gate() {
    // A refused call was never counted, so leaving must not decrement: the unsigned count would go
    // wrong, wrapping around from 0.
    if (entered) end();
  }
  bool entered;
  std::function<void()> end;
};
}  // namespace

void TransferImpl::onAddHeaders(http::HeaderMap& headers) {
  // Only the first call records the start time that doLogMessage measures latency from; a repeated
  // call leaves it unchanged.
  if (!started_.exchange(true)) startTime_.store(monotonicNanos());
  Gate gate(gateStart(), [this] { gateEnd(); });
  // On refusal the caller's map is untouched. Otherwise the assignment below replaces its whole
  // content rather than adding to it.
  if (!gate.entered) return;
  headers = request_.headers;
}

void TransferImpl::onRequestBodyContentLength(uint64_t* length) {
  Gate gate(gateStart(), [this] { gateEnd(); });
  // A refused call leaves *length as the engine set it.
  if (!gate.entered) return;
  *length = request_.body.size();
}

void TransferImpl::onRequestBody(uint64_t offset, char* buffer, uint64_t* written,
                                 uint64_t capacity) {
  Gate gate(gateStart(), [this] { gateEnd(); });
  if (!gate.entered) return;
  const uint64_t size = request_.body.size();
  // The offset is compared first because size - offset is unsigned and would wrap past the end.
  // For a 10-byte body and a capacity of 4, offset 0 gives 4, offset 8 gives 2, and offset 10
  // gives 0.
  const uint64_t n = offset >= size ? 0 : std::min<uint64_t>(capacity, size - offset);
  if (n > 0) std::memcpy(buffer, request_.body.data() + offset, n);
  *written = n;
}

void TransferImpl::onStatusLine(std::string statusLine, http::Status status, std::string reason) {
  Gate gate(gateStart(), [this] { gateEnd(); });
  if (!gate.entered) return;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_ = status;
  }
  {
    std::lock_guard<std::mutex> lock(reasonMutex_);
    // Copied, not moved, because the status line function below still needs the value.
    reason_ = reason;
  }
  // Read without callbackMutex_: unlike the header and body functions, this one is not cleared at
  // completion, so it must be registered before perform and left alone afterwards.
  if (statusLineFn_) statusLineFn_(std::move(statusLine), status, std::move(reason));
}

void TransferImpl::onResponseHeaders(const http::HeaderMap& headers) {
  Gate gate(gateStart(), [this] { gateEnd(); });
  if (!gate.entered) return;
  {
    std::lock_guard<std::mutex> lock(headersMutex_);
    responseHeaders_ = headers;
  }
  ResponseHeaderFn fn;
  {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    // Works on a copy so that a completion clearing the member cannot pull the function away
    // mid-call, and so that the function may call cancel(), which takes callbackMutex_ itself.
    fn = responseHeaderFn_;
  }
  if (fn) fn(headers);
}

void TransferImpl::onResponseBody(uint64_t offset, const char* data, uint64_t length) {
  Gate gate(gateStart(), [this] { gateEnd(); });
  if (!gate.entered) return;
  {
    std::lock_guard<std::mutex> lock(dataMutex_);
    // The bytes are copied because a chunk arriving ahead of its turn stays buffered after this
    // call returns.
    responseData_.push(offset, std::string(data, static_cast<size_t>(length)));
  }
  // One delivery at a time, in offset order; a completion meanwhile takes
  // the chunks still buffered and ends the deliveries.
  std::lock_guard<std::mutex> delivering(deliveryMutex_);
  // Delivers whatever has become contiguous, which may include chunks from earlier calls. If 3
  // bytes at offset 5 arrive first, nothing is delivered; when 5 bytes at 0 follow, that call
  // delivers offset 0 and then offset 5, leaving consumed at 8.
  for (;;) {
    ResponseBodyFn fn;
    {
      std::lock_guard<std::mutex> lock(callbackMutex_);
      // Fetched again for each chunk, since a completion between two deliveries clears the
      // function and the loop must then stop.
      fn = responseBodyFn_;
    }
    if (!fn) return;
    std::string chunk;
    uint64_t at = 0;
    {
      std::lock_guard<std::mutex> lock(dataMutex_);
      // Read before popNext, which advances the count, and under the same lock, so that the offset
      // belongs to this chunk.
      at = responseData_.consumed();
      chunk = responseData_.popNext();
    }
    if (chunk.empty()) return;
    // dataMutex_ is free during the call, so other threads can store chunks meanwhile;
    // deliveryMutex_ is what keeps the order.
    fn(at, chunk);
  }
}

// Decides which ending wins: the first caller sets completed_ and later ones get false. True tells
// the caller to report its ending now. For a cancellation, false can also mean that it won but was
// postponed until the host calls in progress have left.
bool TransferImpl::setCompleted(bool isCancellation) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  if (completed_) return false;
  progressFn_ = nullptr;
  responseBodyFn_ = nullptr;
  responseHeaderFn_ = nullptr;
  completed_ = true;
  if (callbacksInProgress_ > 0) {
    TLOG(meridot_loglevel_warn, "setCompleted",
         "Deferring completion due to outstanding callbacks; isCancellation=%d",
         isCancellation ? 1 : 0);
    // Only a cancellation is postponed here. A normal or error ending returns true and goes ahead
    // even with calls still inside; a cancellation leaves its report to the last gateEnd.
    cancellationPending_ = isCancellation;
    return !isCancellation;
  }
  return true;
}

http::Status TransferImpl::status() const {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return status_;
}

std::string TransferImpl::reason() const {
  std::lock_guard<std::mutex> lock(reasonMutex_);
  return reason_;
}

// Each group of fields is copied under its own mutex, one after another, so no two of these locks
// are held together.
TransferResponse TransferImpl::newResponse(std::error_code error, http::Status status) {
  TransferResponse response;
  response.status = status;
  response.reason = reason();
  {
    std::lock_guard<std::mutex> lock(headersMutex_);
    response.headers = responseHeaders_;
  }
  {
    std::lock_guard<std::mutex> lock(dataMutex_);
    // Draining the buffer means the body holds only contiguous bytes not already handed to the
    // body function. If 8 bytes were delivered and 4 more are waiting at offset 8, body has 4
    // bytes and contentLength is 4.
    response.body = responseData_.popAll();
  }
  response.contentLength = response.body.size();
  response.error = error;
  return response;
}

void TransferImpl::doLogMessage(const char* text) {
  Logger* logger = loggerFor(meridot_loglevel_info);
  // Without a logger at this level the message is not built at all.
  if (!logger) return;
  const int64_t start = startTime_.load();
  const int64_t latency = start == 0 ? monotonicNanos() / 1000 : (monotonicNanos() - start) / 1000;
  std::ostringstream line;
  line << "Request " << text << ". url=" << request_.url << ", status=" << status()
       << ", reason=" << reason() << ", verb=" << request_.method << ", latency=" << latency
       << " microseconds";
  logger->logStream(meridot_loglevel_info, "transfer", "doLogMessage", __FILE__, __LINE__, line);
}

// The line logged first shows that the host reported completion, not that it was accepted;
// setCompleted decides that further down.
void TransferImpl::onCompletion() {
  const ull id = requestId_.load();
  doLogMessage("completed sucessfully");
  TransferResponse response;
  try {
    response = newResponse(std::error_code(0, std::system_category()), status());
  } catch (...) {
    // A failure while building the response is logged and the ending still goes ahead, so a
    // waiting caller is not left blocked by it.
    logUnexpected(id);
  }
  if (setCompleted(false)) {
    TLOG(meridot_loglevel_debug, "onCompletion", "Normal-completion accepted; request=%llu", id);
    if (completionFn_) completionFn_(response);
  } else {
    TLOG(meridot_loglevel_info, "onCompletion",
         "Normal-completion rejected; already completed; request=%llu", id);
  }
}

void TransferImpl::onError(std::error_code error, std::string message) {
  const ull id = requestId_.load();
  doLogMessage("completed with error");
  std::ostringstream text;
  text << "Error-completion errorCode=" << error << " errorMsg=" << message
       << " request=" << id;
  ScopedLog record = scoped(meridot_loglevel_info, "transfer", "onError", __LINE__, text.str());
  bool completed;
  {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    completed = completed_;
  }
  // An early exit that avoids draining the buffer for an exchange that has already ended. It does
  // not settle the race: the lock has been released, so onErrorCompleted still has to win
  // setCompleted.
  if (completed) return;
  TransferResponse response;
  try {
    // The error response carries Status::None even if a status line had arrived, while reason and
    // headers keep what was received.
    response = newResponse(error, http::Status::None);
    response.errorMessage = message;
  } catch (...) {
    logUnexpected(id);
  }
  onErrorCompleted(&response);
}

void TransferImpl::onErrorCompleted(const TransferResponse* response) {
  const ull id = requestId_.load();
  ScopedLog record = scoped(meridot_loglevel_trace, "transfer", "onErrorCompleted", __LINE__,
                            "Error-completion request=" + std::to_string(id));
  // Rejected before setCompleted, so a null response does not use up the one ending.
  if (!response) {
    TLOG(meridot_loglevel_always, "onErrorCompleted",
         "Error-completion rejected; null response; request=%llu", id);
    return;
  }
  if (setCompleted(false)) {
    TLOG(meridot_loglevel_debug, "onErrorCompleted", "Error-completion accepted request=%llu", id);
    if (errorFn_) errorFn_(*response);
  } else {
    TLOG(meridot_loglevel_info, "onErrorCompleted",
         "Error-completion rejected; already completed request=%llu", id);
  }
}

// Reached from the engine and from cancel(). When host calls are still inside, setCompleted
// returns false and the last gateEnd performs the cancellation in place of this method.
void TransferImpl::onCancellation() {
  const ull id = requestId_.load();
  doLogMessage("is cancelled");
  if (setCompleted(true)) {
    TLOG(meridot_loglevel_debug, "onCancellation", "Cancel-completion accepted; request=%llu", id);
    performCancel();
  } else {
    TLOG(meridot_loglevel_info, "onCancellation",
         "Cancel-completion rejected; callbacks in progress or already completed; request=%llu",
         id);
  }
}

void TransferImpl::performCancel() {
  ScopedLog record = scoped(meridot_loglevel_info, "transfer", "performCancel", __LINE__,
                            "Cancel callback; request=" + std::to_string(requestId_.load()));
  if (cancellationFn_) cancellationFn_();
}

// The checks run from cheap to costly: already ended, already requested, never scheduled, and only
// then the engine. Each flag is read under its own mutex and released before the next step, so no
// lock is held while the engine or a callback runs.
void TransferImpl::cancel() {
  const ull id = requestId_.load();
  ScopedLog record = scoped(meridot_loglevel_info, "transfer", "cancel", __LINE__,
                            "Cancelling request=" + std::to_string(id));
  try {
    {
      std::lock_guard<std::mutex> lock(callbackMutex_);
      if (completed_) return;
    }
    {
      std::lock_guard<std::mutex> lock(cancelMutex_);
      // Lets a single caller through. The flag is not reset, so repeated calls have no effect.
      if (cancelRequested_) return;
      cancelRequested_ = true;
    }
    bool scheduled;
    {
      std::lock_guard<std::mutex> lock(scheduleMutex_);
      scheduled = scheduled_;
    }
    // The engine has not accepted the request as far as this transfer knows, so there is nothing
    // to cancel there and the ending is produced here.
    if (!scheduled) {
      onCancellation();
      return;
    }
    std::shared_ptr<TransferEngine> engine = engine_.lock();
    if (!engine) return;
    std::error_code rc = engine->cancel(requestId_.load());
    TLOG(meridot_loglevel_info, "cancel", "Cancellation returned rc=%s:%d request=%llu",
         rc.category().name(), rc.value(), static_cast<ull>(requestId_.load()));
    // With this result the transfer is not ended here and stays open to the host's own callbacks.
    if (rc.value() == meridot_http_error_cancel_ignored) return;
    if (rc.value() == meridot_http_error_invalid_input) {
      bool completed;
      {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        completed = completed_;
      }
      // The exchange may have ended while the engine was being asked, which makes the engine's
      // refusal harmless.
      if (completed) return;
      TLOG(meridot_loglevel_warn, "cancel",
           "Cancellation rejected; no completion callback received; request=%llu",
           static_cast<ull>(requestId_.load()));
    }
    // Ends the transfer now instead of waiting for the host to confirm. If the host reports an
    // ending as well, setCompleted accepts only the first of them.
    onCancellation();
  } catch (...) {
    logUnexpected(requestId_.load());
  }
}

// ---- contexts, executor, handle ----

void RequestContext::cancel() {
  if (transfer_) transfer_->cancel();
}

void RequestContext::detach() {
  // Taking the mutex waits for a delivery running on another thread. It is recursive, so detaching
  // from inside a responder call does not block on itself.
  std::lock_guard<std::recursive_mutex> lock(responderMutex_);
  detached_ = true;
}

void SynchronousRequestContext::markComplete() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag stays set, so a wait that starts after completion returns at once instead of
    // missing the notification.
    completed_ = true;
  }
  condition_.notify_all();
}

void SynchronousRequestContext::waitForCompletion() {
  ScopedLog record = scoped(meridot_loglevel_info, "http", "waitForCompletion", __LINE__,
                            "wait for response");
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate guards against spurious wake-ups as well as a completion that came before the
  // wait.
  condition_.wait(lock, [this] { return completed_; });
}

std::shared_ptr<RequestContext> ExecutorImpl::executeWithSynchronousContext(
    const http::Request& request, http::Responder& responder) {
  return run(request, responder, true);
}

std::shared_ptr<RequestContext> ExecutorImpl::execute(const http::Request& request,
                                                      http::Responder& responder) {
  return run(request, responder, false);
}

std::shared_ptr<RequestContext> ExecutorImpl::run(const http::Request& request,
                                                  http::Responder& responder, bool synchronous) {
  // Registration must be finished before perform, because the engine gets the transfer there and
  // may call it from then on.
  auto transfer = std::make_shared<TransferImpl>(request, engine_);
  std::shared_ptr<RequestContext> context =
      synchronous ? std::make_shared<SynchronousRequestContext>(transfer)
                  : std::make_shared<RequestContext>(transfer);
  MERIDOT_LOG_STREAM(meridot_loglevel_info, "http", "execute", __FILE__, __LINE__,
                     "Request: " << request.method << ' ' << request.url);

  // Weak references avoid ownership cycles: the context owns the transfer, which owns the
  // functions below, so a strong reference in them would keep all of it alive.
  std::weak_ptr<TransferImpl> weakTransfer = transfer;
  std::weak_ptr<RequestContext> weakContext = context;
  http::Responder* target = &responder;
  // Each call reaches the responder only while its context lives.
  auto toResponder = [weakContext](auto&& call) {
    if (auto c = weakContext.lock()) c->deliver(call);
  };
  // The responder is called before markComplete, so a thread woken from waitForCompletion finds
  // the result already stored. A detached context skips the responder call but is still marked
  // complete.
  auto ended = [weakContext](auto&& call) {
    if (auto c = weakContext.lock()) {
      c->deliver(call);
      c->markComplete();
    }
  };
  transfer->registerResponseHeaderFn([target, toResponder](const http::HeaderMap& headers) {
    toResponder([&] { target->onHeaders(headers); });
  });
  transfer->registerStatusLineFn([target, toResponder](std::string, http::Status status,
                                                       std::string) {
    toResponder([&] { target->onStatusCode(status); });
  });
  transfer->registerResponseBodyFn(
      [target, toResponder](uint64_t offset, const std::string& chunk) {
        toResponder([&] { target->onBodyChunk(offset, chunk.data(), chunk.size()); });
      });
  transfer->registerProgressFn([target, toResponder, weakTransfer](uint64_t a, uint64_t b) {
    // Starts as true so that a skipped delivery, with the context gone or detached, does not count
    // as a request to stop.
    bool goOn = true;
    toResponder([&] { goOn = target->onProgress(a, b); });
    if (!goOn)
      if (auto t = weakTransfer.lock()) t->cancel();
  });
  transfer->registerCompletionFn([target, ended](const TransferResponse&) {
    ended([&] { target->onCompletion(); });
  });
  transfer->registerErrorFn([target, ended](const TransferResponse& response) {
    ended([&] { target->onError(response.error); });
  });
  // Responders have no separate cancellation call; they see it as onError with the cancelled code.
  transfer->registerCancellationFn([target, ended] {
    ended([&] {
      target->onError(std::error_code(meridot_http_error_cancelled, MeridotHttpErrorCategory()));
    });
  });

  std::error_code error;
  if (!transfer->perform(error)) {
    MERIDOT_LOG(meridot_loglevel_error, "http", "execute", __FILE__, __LINE__,
                "Request failed synchronously!");
    // Reports the failure only if no other ending has been claimed, so the responder is not told
    // twice. This runs on the calling thread, before run returns.
    if (transfer->failSynchronously()) responder.onError(error);
    context->markComplete();
    return nullptr;
  }
  return context;
}

RequestHandle::RequestHandle(const http::Request& request) : request_(request) {}

// The body runs before members are destroyed, so detach has waited out any delivery on another
// thread by the time responder_ is freed.
RequestHandle::~RequestHandle() {
  if (context_) context_->detach();
}

void RequestHandle::setResponder(std::unique_ptr<http::Responder> responder) {
  responder_ = std::move(responder);
}

void RequestHandle::setContext(std::shared_ptr<RequestContext> context) {
  std::lock_guard<std::mutex> lock(mutex_);
  context_ = std::move(context);
}

// Returns a shared copy so that callers can wait or cancel without holding mutex_.
std::shared_ptr<RequestContext> RequestHandle::context() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return context_;
}

// Must not wait with mutex_ held, since setResponse needs it to store the result being waited for.
// Without a context, as after a synchronous failure, it returns the stored response immediately.
http::Response RequestHandle::waitForResponse() {
  if (std::shared_ptr<RequestContext> c = context()) c->waitForCompletion();
  return response();
}

http::Response RequestHandle::response() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return response_;
}

void RequestHandle::setResponse(http::Response response) {
  std::lock_guard<std::mutex> lock(mutex_);
  response_ = std::move(response);
}

void RequestHandle::cancel() {
  if (std::shared_ptr<RequestContext> c = context()) c->cancel();
}

std::shared_ptr<RequestHandle> performRequestWithBasicResponder(Executor& executor,
                                                                const http::Request& request,
                                                                std::function<void()> f) {
  auto handle = std::make_shared<RequestHandle>(request);
  // The handle owns the responder, which owns these lambdas; capturing the handle strongly would
  // form a cycle and it would never be freed.
  std::weak_ptr<RequestHandle> weak = handle;
  auto responder = std::make_unique<http::BasicResponder>(
      [weak, f](const http::Response& response) {
        if (auto h = weak.lock()) {
          h->setResponse(response);
          f();
        }
      },
      [weak, f](const std::error_code& error) {
        if (auto h = weak.lock()) {
          // An error arrives without a response, so one is made with Status::None to let readers
          // of the handle find the error in the same place.
          http::Response failed{http::Status::None};
          failed.setError(error);
          h->setResponse(std::move(failed));
          f();
        }
      });
  // The reference is taken before ownership moves to the handle and stays valid, since moving a
  // unique_ptr does not move the object. The responder must be in place before executing, as
  // callbacks can arrive before setContext has run.
  http::Responder& target = *responder;
  handle->setResponder(std::move(responder));
  handle->setContext(executor.executeWithSynchronousContext(request, target));
  return handle;
}

}  // namespace meridot::transfer
