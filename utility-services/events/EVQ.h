#pragma once
// The event-tracking client's exported functions. Call evqInit first,
// evqCreateCAD once per client application, then any number of events
// (evqCreateEvent, evqSetEventProperty, evqSendEvent) and evqShutDown last;
// evqSetProxyAuthentication may come at any time after evqInit.
//
// Handles are text pointers owned by the client: a descriptor handle stays
// valid until shut-down; an event handle until it is given to evqSendEvent
// (a queued event's handle already answers -7).
// Events are found by the handle's address, so pass back the very pointer
// received. Results: 0, or a code of AnalyticsFramework (AnalyticsManager.h).

#include <cstdint>

#include "utility/AbstractLogger.h"

#define EVQ_EXPORT extern "C" __attribute__((visibility("default")))

EVQ_EXPORT int32_t evqInit(kiva::AbstractLogger* logger, int32_t environment,
                           const char* proxyUser, const char* proxyPassword);
EVQ_EXPORT int32_t evqSetProxyAuthentication(const char* proxyUser, const char* proxyPassword);
EVQ_EXPORT int32_t evqCreateCAD(const char** outDescriptor, const char* clientAppName,
                                const char* clientAppVersion, const char* prefix);
// userGuid, requestedActionCode, userTID and blob may be null.
EVQ_EXPORT int32_t evqCreateEvent(const char** outEvent, const char* eventCode,
                                  const char* eventSubCode, const char* userGuid,
                                  const char* requestedActionCode, const char* userTID,
                                  const char* blob);
EVQ_EXPORT int32_t evqSetEventProperty(const char* event, const char* name, const char* value);
// sendMode 2 queues the event for the worker thread; others send it at once.
EVQ_EXPORT int32_t evqSendEvent(const char* descriptor, const char* event, int32_t sendMode);
EVQ_EXPORT int32_t evqShutDown();
// Gives the queued events up to `seconds` to be sent, then discards what is
// left (AnalyticsFramework::AnalyticsManager::waitAndDiscardEvents); always true.
EVQ_EXPORT bool evqWaitAndDiscardEvents(int32_t seconds);
