#pragma once
// The bridge between the SDK's transfers and the host program's HTTP
// callbacks: one host session per engine, one context per request handed to
// the host, contexts of pending requests kept by request id, every host
// entry validated before it is read.
//
// The host's entries reach the static handlers below (through the exported
// meridot_http_on* functions). A context the engine does not hold at that
// moment (never made, or already released after its completion) is refused
// as "No context!" without being read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "analytics/meridot-ingest/api/MeridotHttp.h"
#include "analytics/meridot-internal/meridot-core/http/Http.h"

namespace meridot::transfer {

class TransferEngineImpl;

// The transfer side of one request, as the engine drives it.
class TransferResponder {
 public:
  virtual ~TransferResponder() = default;
  virtual void onCompletion() = 0;
  virtual void onCancellation() = 0;
  virtual void onError(std::error_code error, std::string message) = 0;
  virtual void onAddHeaders(http::HeaderMap& headers) = 0;
  virtual void onRequestBodyContentLength(uint64_t* length) = 0;
  virtual void onRequestBody(uint64_t offset, char* buffer, uint64_t* written,
                             uint64_t capacity) = 0;
  virtual void onStatusLine(std::string statusLine, http::Status status, std::string reason) = 0;
  virtual void onResponseHeaders(const http::HeaderMap& headers) = 0;
  virtual void onResponseBody(uint64_t offset, const char* data, uint64_t length) = 0;
};

// One request handed to the host; owned by the engine.
struct TransferContext {
  // A context host entries may name from now on.
  static std::shared_ptr<TransferContext> make(TransferEngineImpl* engine,
                                               std::shared_ptr<TransferResponder> responder);
  TransferContext(TransferEngineImpl* engine, std::shared_ptr<TransferResponder> responder);
  ~TransferContext();  // leaves the table of live contexts
  TransferContext(const TransferContext&) = delete;
  TransferContext& operator=(const TransferContext&) = delete;

  uint64_t requestId = 0;  // under the engine's mutex
  bool completed = false;  // under the engine's mutex
  TransferEngineImpl* engine;
  // Set when the engine is shared-owned: a host entry keeps it alive for
  // the call, and an entry after its end finds no engine.
  std::weak_ptr<TransferEngineImpl> owner;
  bool shared = false;
  std::shared_ptr<TransferResponder> responder;
};

class TransferEngine {
 public:
  using ErrorFunction = std::function<void(std::error_code, const std::string& message)>;

  virtual ~TransferEngine() = default;
  virtual std::error_code sendRequest(http::Method method, std::string url,
                                      std::shared_ptr<TransferResponder> responder,
                                      uint64_t* requestId) = 0;
  virtual std::error_code cancel(uint64_t requestId) = 0;
  virtual void online() = 0;
  // Returns once no send call is inside the host any more.
  virtual void offline() = 0;
  virtual void setOnError(ErrorFunction onError) = 0;
};

class TransferEngineImpl : public TransferEngine,
                           public std::enable_shared_from_this<TransferEngineImpl> {
 public:
  explicit TransferEngineImpl(void* session);
  ~TransferEngineImpl() override;
  TransferEngineImpl(const TransferEngineImpl&) = delete;
  TransferEngineImpl& operator=(const TransferEngineImpl&) = delete;

  // Throws std::system_error meridot_error 7 without a send callback.
  std::error_code sendRequest(http::Method method, std::string url,
                              std::shared_ptr<TransferResponder> responder,
                              uint64_t* requestId) override;
  // Throws std::system_error meridot_error 7 without a cancel callback.
  std::error_code cancel(uint64_t requestId) override;
  void online() override;
  void offline() override;
  void setOnError(ErrorFunction onError) override;

  void* session() const { return session_; }
  // The contexts pending by request id (for tests and diagnostics).
  size_t pendingCount() const;

  // The live context behind `context` when it belongs to `session`'s
  // engine, else null with the error line. `pin` keeps a shared-owned
  // engine alive while the entry runs.
  static std::shared_ptr<TransferContext> validateContext(
      void* session, void* context, std::shared_ptr<TransferEngineImpl>* pin = nullptr);

  static void requestHeadersHandler(void* session, meridot_http_request_header* entries,
                                    uint32_t capacity, uint32_t* count, void* context);
  static void requestBodyLengthHandler(void* session, uint64_t* length, void* context);
  static void requestBodyHandler(void* session, uint64_t offset, char* buffer, uint64_t* written,
                                 uint64_t capacity, void* context);
  static void responseStatusHandler(void* session, const char* statusLine, int code,
                                    const char* reason, void* context);
  static void responseHeadersHandler(void* session, meridot_http_response_header* entries,
                                     uint32_t count, void* context);
  static void responseBodyHandler(void* session, uint64_t offset, const char* data,
                                  uint64_t length, void* context);
  static void completionHandler(void* session, meridot_http_error result, const char* message,
                                void* context);

 private:
  void cleanupContext(const std::shared_ptr<TransferContext>& context);
  ErrorFunction errorFunction() const;

  void* const session_;
  mutable std::mutex errorMutex_;
  ErrorFunction onError_;
  std::map<uint64_t, std::shared_ptr<TransferContext>> contexts_;
  mutable std::mutex mutex_;
  std::atomic<bool> online_{true};
  std::atomic<uint32_t> activeSendCalls_{0};
};

class TransferEngineFactory {
 public:
  // Throws std::system_error: meridot_error 7 without a new-session
  // callback, 8 when it gives no session.
  static std::shared_ptr<TransferEngine> createEngine();
};

}  // namespace meridot::transfer
