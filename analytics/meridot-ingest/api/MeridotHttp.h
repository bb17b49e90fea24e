#pragma once
// The SDK's HTTP interface to its host program: the four callbacks the host
// registers (new session, delete session, send request, cancel request) and
// the seven entries through which it drives each request back. The records
// are a fixed binary interface.

#include <cstddef>
#include <cstdint>

#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

extern "C" {

// The HTTP verb of a request; the SDK sends only POST and GET.
enum meridot_http_verb {
  meridot_http_verb_put = 0,
  meridot_http_verb_post = 1,
  meridot_http_verb_get = 2,
  meridot_http_verb_head = 4,
};

// One request header, filled by the SDK into the host's array.
struct meridot_http_request_header {
  char name[1024];   // NUL-terminated
  char value[8192];  // NUL-terminated
};

// One response header, filled by the host; both texts stay the host's.
struct meridot_http_response_header {
  const char* name;
  const char* value;
};

typedef void* (*meridot_http_new_session_callback)(void);
typedef void (*meridot_http_delete_session_callback)(void* session);
// Returns a meridot_http_error; writes the request id before it returns.
typedef int (*meridot_http_send_request_callback)(void* session, meridot_http_verb verb,
                                                  const char* url, unsigned long constant,
                                                  void* context, unsigned long* requestId);
typedef int (*meridot_http_cancel_request_callback)(void* session, unsigned long requestId);

// Null empties the slot. Each slot is read and written atomically.
void meridot_http_setNewSessionCallback(meridot_http_new_session_callback callback);
void meridot_http_setDeleteSessionCallback(meridot_http_delete_session_callback callback);
void meridot_http_setSendRequestCallback(meridot_http_send_request_callback callback);
void meridot_http_setCancelRequestCallback(meridot_http_cancel_request_callback callback);

// The SDK's own readers of the slots: the last callback set, or null.
meridot_http_new_session_callback meridot_http_getNewSessionCallback(void);
meridot_http_delete_session_callback meridot_http_getDeleteSessionCallback(void);
meridot_http_send_request_callback meridot_http_getSendRequestCallback(void);
meridot_http_cancel_request_callback meridot_http_getCancelRequestCallback(void);

// The host's entries; none fails towards the host.
void meridot_http_onRequestHeaders(void* session, meridot_http_request_header* headers,
                                   unsigned capacity, unsigned* count, void* context);
void meridot_http_onRequestBodyLength(void* session, unsigned long long* length, void* context);
void meridot_http_onRequestBody(void* session, unsigned long long offset, char* buffer,
                                unsigned long long* written, unsigned long long capacity,
                                void* context);
void meridot_http_onResponseStatus(void* session, const char* statusLine, int statusCode,
                                   const char* reason, void* context);
void meridot_http_onResponseHeaders(void* session, meridot_http_response_header* headers,
                                    unsigned count, void* context);
void meridot_http_onResponseBody(void* session, unsigned long long offset, const char* data,
                                 unsigned long long length, void* context);
void meridot_http_onCompletion(void* session, meridot_http_error error, const char* message,
                               void* context);

}  // extern "C"

static_assert(sizeof(meridot_http_request_header) == 9216, "fixed host record");
static_assert(offsetof(meridot_http_request_header, value) == 1024, "fixed host record");
static_assert(sizeof(meridot_http_response_header) == 16, "fixed host record");
static_assert(offsetof(meridot_http_response_header, value) == 8, "fixed host record");
