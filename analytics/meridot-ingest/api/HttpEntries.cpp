/*
 * Lets a host's HTTP handler drive one exchange of the transfer engine through plain C functions:
 * it pulls the request headers and body, then reports status, headers, body and completion. Each
 * function hands its arguments, with the session and context pointers, to a static handler of
 * TransferEngineImpl. All of them return void, so an exception thrown on the way is logged and the
 * host is not told.
 */
#include <exception>
#include <utility>

#include "analytics/meridot-ingest/api/Boundary.h"
#include "analytics/meridot-ingest/api/MeridotHttp.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/transfer/TransferEngine.h"

using meridot::transfer::TransferEngineImpl;

namespace {

// Nothing escapes to the host: what a handler lets through is logged.
template <typename F>
void guarded(F&& f) noexcept {
  // The qualified name matters, since an unqualified call would pick this template again and
  // recurse. The error code it returns is dropped.
  meridot::api::guarded(std::forward<F>(f));
}

}  // namespace

extern "C" {

void meridot_http_onRequestHeaders(void* session, meridot_http_request_header* headers,
                                   unsigned capacity, unsigned* count, void* context) {
  guarded([&] {
    TransferEngineImpl::requestHeadersHandler(session, headers, capacity, count, context);
  });
}

void meridot_http_onRequestBodyLength(void* session, unsigned long long* length, void* context) {
  // Backs the pointer cast below: the two integer types can be distinct even at equal width, and a
  // narrower one would make the handler write past the caller's variable.
  static_assert(sizeof(unsigned long long) == sizeof(uint64_t), "64-bit lengths");
  guarded([&] {
    TransferEngineImpl::requestBodyLengthHandler(session, reinterpret_cast<uint64_t*>(length),
                                                 context);
  });
}

void meridot_http_onRequestBody(void* session, unsigned long long offset, char* buffer,
                                unsigned long long* written, unsigned long long capacity,
                                void* context) {
  guarded([&] {
    // The offset and capacity convert by value; only the written count needs a cast, under the
    // same width rule.
    TransferEngineImpl::requestBodyHandler(session, offset, buffer,
                                           reinterpret_cast<uint64_t*>(written), capacity,
                                           context);
  });
}

void meridot_http_onResponseStatus(void* session, const char* statusLine, int statusCode,
                                   const char* reason, void* context) {
  guarded([&] {
    TransferEngineImpl::responseStatusHandler(session, statusLine, statusCode, reason, context);
  });
}

void meridot_http_onResponseHeaders(void* session, meridot_http_response_header* headers,
                                    unsigned count, void* context) {
  guarded([&] { TransferEngineImpl::responseHeadersHandler(session, headers, count, context); });
}

void meridot_http_onResponseBody(void* session, unsigned long long offset, const char* data,
                                 unsigned long long length, void* context) {
  guarded([&] { TransferEngineImpl::responseBodyHandler(session, offset, data, length, context); });
}

void meridot_http_onCompletion(void* session, meridot_http_error error, const char* message,
                               void* context) {
  guarded([&] { TransferEngineImpl::completionHandler(session, error, message, context); });
}

}  // extern "C"
