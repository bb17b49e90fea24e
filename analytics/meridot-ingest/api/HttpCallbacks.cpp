/*
 * Holds the four callbacks through which a host carries the SDK's HTTP traffic, in process-wide
 * atomic slots. A setter replaces its slot and a getter loads it, from any thread. A slot is null
 * until it is first set, so readers must expect null. Each slot is atomic only by itself: a reader
 * during a re-registration can see old and new callbacks mixed.
 */
#include <atomic>

#include "analytics/meridot-ingest/api/MeridotHttp.h"

namespace {
std::atomic<meridot_http_new_session_callback> g_newSessionFn{nullptr};
std::atomic<meridot_http_delete_session_callback> g_deleteSessionFn{nullptr};
std::atomic<meridot_http_send_request_callback> g_sendRequestFn{nullptr};
std::atomic<meridot_http_cancel_request_callback> g_cancelRequestFn{nullptr};
}  // namespace

extern "C" {

void meridot_http_setNewSessionCallback(meridot_http_new_session_callback callback) {
  // The previous callback is dropped, and passing null empties the slot again.
  g_newSessionFn.exchange(callback);
}
void meridot_http_setDeleteSessionCallback(meridot_http_delete_session_callback callback) {
  g_deleteSessionFn.exchange(callback);
}
void meridot_http_setSendRequestCallback(meridot_http_send_request_callback callback) {
  g_sendRequestFn.exchange(callback);
}
void meridot_http_setCancelRequestCallback(meridot_http_cancel_request_callback callback) {
  g_cancelRequestFn.exchange(callback);
}

meridot_http_new_session_callback meridot_http_getNewSessionCallback(void) {
  return g_newSessionFn.load();
}
meridot_http_delete_session_callback meridot_http_getDeleteSessionCallback(void) {
  return g_deleteSessionFn.load();
}
meridot_http_send_request_callback meridot_http_getSendRequestCallback(void) {
  return g_sendRequestFn.load();
}
meridot_http_cancel_request_callback meridot_http_getCancelRequestCallback(void) {
  return g_cancelRequestFn.load();
}

}  // extern "C"
