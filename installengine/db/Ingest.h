#pragma once
// The analytics ingest client's exported functions. Call ingestInit first,
// then any number of events (ingestCreateEvent, ingestSetEventProperty,
// ingestSendEvent) and ingestShutDown last; ingestSetProxyAuthentication and
// ingestSetAccessToken may come at any time after ingestInit.
//
// An event handle is a text pointer owned by the client, valid until it is
// given to ingestSendEvent; events are found by the handle's address, so pass
// back the very pointer received. The API key given to ingestSendEvent is
// kept, not copied: it must stay unchanged until the event has been sent,
// and queued events go out together when they share the key's pointer.
// Results: 0, -1 (not queued, or the post failed), -2 (no GUID, or the
// property could not be set), -3 (an argument is missing), -5 (time-out),
// -7 (no such event), -9 (proxy authentication failed).

#include <cstdint>

#define INGEST_EXPORT extern "C" __attribute__((visibility("default")))

// logger: a kiva::AbstractLogger* (such as a kiva::Logger*) or null.
// environment 1 is stage, any other production. Either credential may be null.
INGEST_EXPORT int32_t ingestInit(void* logger, int32_t environment, const char* proxyUser,
                                 const char* proxyPassword);
INGEST_EXPORT int32_t ingestSetProxyAuthentication(const char* proxyUser,
                                                   const char* proxyPassword);
INGEST_EXPORT int32_t ingestSetAccessToken(const char* token);
INGEST_EXPORT int32_t ingestCreateEvent(const char** outEvent, const char* project,
                                        const char* ingestType);
INGEST_EXPORT int32_t ingestSetEventProperty(const char* event, const char* name,
                                             const char* value);
// sendMode 2 queues the event for the worker thread; others send it at once.
INGEST_EXPORT int32_t ingestSendEvent(const char* apiKey, const char* event, int32_t sendMode);
// Returns once every queued event was sent (or failed twice).
INGEST_EXPORT int32_t ingestShutDown();
