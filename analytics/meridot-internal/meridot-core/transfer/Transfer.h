#pragma once
// The caller's side of one HTTP exchange: a transfer per request that
// answers the engine's host-driven calls, reorders body chunks and decides
// exactly once how the exchange ended (normally, with an error or by
// cancellation), even when host calls, cancel and completion race; and the
// executor, request contexts and request handle callers use to run it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "analytics/meridot-internal/meridot-core/http/Http.h"
#include "analytics/meridot-internal/meridot-core/http/Responder.h"
#include "analytics/meridot-internal/meridot-core/transfer/TransferEngine.h"

namespace meridot::transfer {

struct TransferResponse {
  http::Status status = http::Status::None;
  std::string reason;
  std::string errorMessage;  // error completions only
  std::string body;
  http::HeaderMap headers;
  uint64_t contentLength = 0;  // body.size()
  std::error_code error{0, std::system_category()};
};

// Body chunks by offset, handed out in order without gaps.
class TransferResponseData {
 public:
  // A chunk at an offset already stored is dropped with an error line.
  void push(uint64_t offset, std::string chunk);
  // The chunk at the consumed count, or "" at a gap or when nothing is stored.
  std::string popNext();
  std::string popAll();
  uint64_t consumed() const { return consumed_; }

 private:
  uint64_t consumed_ = 0;
  std::map<uint64_t, std::string> chunks_;
};

class TransferRequest {
 public:
  using CompletionFn = std::function<void(const TransferResponse&)>;
  using StatusLineFn = std::function<void(std::string, http::Status, std::string)>;
  using ErrorFn = std::function<void(const TransferResponse&)>;
  using CancellationFn = std::function<void()>;
  using ProgressFn = std::function<void(uint64_t, uint64_t)>;
  using ResponseHeaderFn = std::function<void(const http::HeaderMap&)>;
  using ResponseBodyFn = std::function<void(uint64_t offset, const std::string& chunk)>;

  virtual ~TransferRequest() = default;
  virtual void cancel() = 0;
  // True when the host took the request; else `error` says why.
  virtual bool perform(std::error_code& error) = 0;
  virtual void registerCompletionFn(CompletionFn fn) = 0;
  virtual void registerStatusLineFn(StatusLineFn fn) = 0;
  virtual void registerErrorFn(ErrorFn fn) = 0;
  virtual void registerCancellationFn(CancellationFn fn) = 0;
  virtual void registerProgressFn(ProgressFn fn) = 0;
  virtual void registerResponseHeaderFn(ResponseHeaderFn fn) = 0;
  virtual void registerResponseBodyFn(ResponseBodyFn fn) = 0;
};

class TransferImpl : public TransferRequest,
                     public TransferResponder,
                     public std::enable_shared_from_this<TransferImpl> {
 public:
  TransferImpl(const http::Request& request, std::shared_ptr<TransferEngine> engine);

  void cancel() override;
  bool perform(std::error_code& error) override;
  void registerCompletionFn(CompletionFn fn) override { completionFn_ = std::move(fn); }
  void registerStatusLineFn(StatusLineFn fn) override { statusLineFn_ = std::move(fn); }
  void registerErrorFn(ErrorFn fn) override { errorFn_ = std::move(fn); }
  void registerCancellationFn(CancellationFn fn) override { cancellationFn_ = std::move(fn); }
  void registerProgressFn(ProgressFn fn) override;
  void registerResponseHeaderFn(ResponseHeaderFn fn) override;
  void registerResponseBodyFn(ResponseBodyFn fn) override;

  void onCompletion() override;
  void onCancellation() override;
  void onError(std::error_code error, std::string message) override;
  void onAddHeaders(http::HeaderMap& headers) override;
  void onRequestBodyContentLength(uint64_t* length) override;
  void onRequestBody(uint64_t offset, char* buffer, uint64_t* written,
                     uint64_t capacity) override;
  void onStatusLine(std::string statusLine, http::Status status, std::string reason) override;
  void onResponseHeaders(const http::HeaderMap& headers) override;
  void onResponseBody(uint64_t offset, const char* data, uint64_t length) override;

  // Claims the end for a request that never reached the host (or was
  // refused), so a host entry coming after all the same finds the transfer
  // completed. False when the end was already decided.
  bool failSynchronously();
  uint64_t requestId() const { return requestId_.load(); }

 private:
  bool gateStart();
  void gateEnd();
  bool setCompleted(bool isCancellation);
  void onErrorCompleted(const TransferResponse* response);
  void performCancel();
  TransferResponse newResponse(std::error_code error, http::Status status);
  void doLogMessage(const char* text);
  http::Status status() const;
  std::string reason() const;

  std::weak_ptr<TransferEngine> engine_;
  std::atomic<uint64_t> requestId_{0};
  const http::Request request_;

  std::mutex cancelMutex_;
  bool cancelRequested_ = false;
  mutable std::mutex scheduleMutex_;
  bool scheduled_ = false;

  std::mutex callbackMutex_;
  bool completed_ = false;
  uint32_t callbacksInProgress_ = 0;
  bool cancellationPending_ = false;

  mutable std::mutex statusMutex_;
  http::Status status_ = http::Status::None;
  mutable std::mutex reasonMutex_;
  std::string reason_;
  mutable std::mutex headersMutex_;
  http::HeaderMap responseHeaders_;
  // The reorder buffer; chunks go to the body function one at a time.
  std::mutex dataMutex_;
  TransferResponseData responseData_;
  std::mutex deliveryMutex_;

  // Set before perform. At completion the progress, response-header and
  // response-body functions are cleared (under the callback mutex); the
  // completion, error and cancellation functions stay.
  CompletionFn completionFn_;
  ErrorFn errorFn_;
  CancellationFn cancellationFn_;
  StatusLineFn statusLineFn_;
  ProgressFn progressFn_;
  ResponseHeaderFn responseHeaderFn_;
  ResponseBodyFn responseBodyFn_;

  std::atomic<bool> started_{false};
  std::atomic<int64_t> startTime_{0};  // monotonic nanoseconds
};

// What a caller holds of one exchange: the transfer, for cancel.
class RequestContext {
 public:
  explicit RequestContext(std::shared_ptr<TransferRequest> transfer)
      : transfer_(std::move(transfer)) {}
  virtual ~RequestContext() = default;
  virtual void markComplete() {}
  virtual void waitForCompletion() {}
  void cancel();

  // Runs `f` (a call on the responder) unless the responder's owner has
  // detached it: a handle let go before the end never sees a late call.
  template <typename F>
  void deliver(F&& f) {
    std::lock_guard<std::recursive_mutex> lock(responderMutex_);
    if (!detached_) f();
  }
  // Returns once no call on the responder is running; none starts later.
  void detach();

 private:
  std::shared_ptr<TransferRequest> transfer_;
  std::recursive_mutex responderMutex_;
  bool detached_ = false;
};

class SynchronousRequestContext : public RequestContext {
 public:
  using RequestContext::RequestContext;
  ~SynchronousRequestContext() override = default;
  void markComplete() override;
  // Blocks until markComplete; no time-out.
  void waitForCompletion() override;

 private:
  bool completed_ = false;
  std::mutex mutex_;
  std::condition_variable condition_;
};

class Executor {
 public:
  virtual ~Executor() = default;
  // Empty when the request failed before it reached the host (the responder
  // has had its onError then). The responder must outlive the exchange.
  virtual std::shared_ptr<RequestContext> executeWithSynchronousContext(
      const http::Request& request, http::Responder& responder) = 0;
  virtual std::shared_ptr<RequestContext> execute(const http::Request& request,
                                                  http::Responder& responder) = 0;
};

class ExecutorImpl : public Executor {
 public:
  explicit ExecutorImpl(std::shared_ptr<TransferEngine> engine) : engine_(std::move(engine)) {}
  std::shared_ptr<RequestContext> executeWithSynchronousContext(
      const http::Request& request, http::Responder& responder) override;
  std::shared_ptr<RequestContext> execute(const http::Request& request,
                                          http::Responder& responder) override;

 private:
  std::shared_ptr<RequestContext> run(const http::Request& request, http::Responder& responder,
                                      bool synchronous);
  std::shared_ptr<TransferEngine> engine_;
};

class RequestHandle {
 public:
  explicit RequestHandle(const http::Request& request);
  ~RequestHandle();  // detaches the responder from the exchange
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;

  void setResponder(std::unique_ptr<http::Responder> responder);
  http::Responder* responder() const { return responder_.get(); }
  void setContext(std::shared_ptr<RequestContext> context);
  // Waits on the context when there is one; then a copy of the response.
  http::Response waitForResponse();
  // A copy of the response as it stands, without waiting.
  http::Response response() const;
  void setResponse(http::Response response);
  void cancel();
  const http::Request& request() const { return request_; }

 private:
  std::shared_ptr<RequestContext> context() const;

  const http::Request request_;
  mutable std::mutex mutex_;
  http::Response response_{http::Status::None};
  std::shared_ptr<RequestContext> context_;
  std::unique_ptr<http::Responder> responder_;
};

// Runs `request` with a BasicResponder that stores the final response in
// the returned handle and then calls `f`; neither happens once the handle
// is gone.
std::shared_ptr<RequestHandle> performRequestWithBasicResponder(Executor& executor,
                                                                const http::Request& request,
                                                                std::function<void()> f);

}  // namespace meridot::transfer
