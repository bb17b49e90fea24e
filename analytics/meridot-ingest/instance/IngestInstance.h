/*
 * Abstract interface through which events, attributes, profile data and state changes reach an
 * instance, so that its callers do not depend on the implementing class. Results come back through
 * return values, exceptions or the flush callback.
 */
#pragma once
// meridot::IngestInstance: the SDK's object for one config GUID, as the
// session and the C interface see it.

#include <memory>
#include <string>
#include <unordered_map>

#include "analytics/meridot-ingest/event/MetaEvent.h"
#include "analytics/meridot-ingest/session/State.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"
#include "analytics/meridot-service/orn/Profile.h"

namespace meridot {

class IngestInstance {
 public:
  using FlushCallback = void (*)(void* instance, meridot_error error, void* context);

  virtual ~IngestInstance() = default;
  virtual void addCommonAttribute(const char* key, const char* value) = 0;
  virtual void removeCommonAttribute(const char* key) = 0;
  // IngestInstanceImpl treats a null or empty configOverride as an empty JSON object, and auth
  // chooses between its auth and anon lines.
  virtual void submitEvent(const char* json, bool batch, bool auth, int validate,
                           const char* configOverride) = 0;
  // With a null callback, IngestInstanceImpl blocks and throws on failure; otherwise it returns at
  // once and reports through the callback.
  virtual void flush(FlushCallback callback, void* context) = 0;
  virtual std::string getId() const = 0;
  virtual void setOrnData(std::shared_ptr<service::orn::Profile> profile) = 0;
  virtual void updateState() = 0;
  virtual void updateState(State clientPreferred, State identity) = 0;
  virtual void updateSessionGuid(const std::string& guid) = 0;
  virtual void updateVrtProfile(const std::unordered_map<std::string, std::string>& profile) = 0;
  virtual void logMetaEvent(const MetaEvent& event) = 0;
  virtual void reportError(meridot_error error) = 0;
  virtual meridot_consent getConsent() const = 0;
  virtual meridot_environment getEnvironment() const = 0;
  virtual void onOnline() {}
};

}  // namespace meridot
