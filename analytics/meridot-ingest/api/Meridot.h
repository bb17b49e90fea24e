/*
 * Lets a host store a configuration under a GUID, start an ingest instance for that GUID, pass the
 * returned handle to the attribute, event and flush calls, and finish with meridot_exit; a handle
 * the session does not hold gets an error instead of being used.
 */
#pragma once
// The SDK's lifecycle and ingest functions for a host program. Each returns a
// meridot_error (0 on success) and never throws.

#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"

extern "C" {

typedef void (*meridot_error_callback)(meridot_error error);
typedef void (*meridot_flush_callback)(void* instance, meridot_error result, void* context);

int meridot_setIngestConfig(const char* configGuid, meridot_environment environment,
                            const char* project, const char* apiKey,
                            meridot_source_type sourceType,
                            meridot_source_category sourceCategory, meridot_consent consent);
// A null commonData counts as "{}", and *instance is written only when the start succeeds.
int meridot_ingest_start(const char* configGuid, const char* commonData,
                         meridot_error_callback errorCallback, void** instance);
int meridot_ingest_addCommonAttribute(void* instance, const char* key, const char* value);
int meridot_ingest_submitEvent(void* instance, const char* json, int batch, int auth,
                               int validate);
int meridot_ingest_flush(void* instance, meridot_flush_callback callback, void* context);
int meridot_online(void);
int meridot_exit(void);

}  // extern "C"
