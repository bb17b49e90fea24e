#pragma once
// meridot::EventPreset: one ingest instance's event template (configuration,
// derived data, common attributes, identity blocks) that turns an event the
// host submits into the ingest payload, validating it on the way. Every
// fragment is an event text ("{}" when empty) read and written under the
// preset's mutex; payloads are assembled from copies outside it.

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "analytics/meridot-ingest/event/EventBuilder.h"
#include "analytics/meridot-ingest/event/EventValidator.h"

namespace meridot {

class IngestConfigProvider;

class EventPreset {
 public:
  explicit EventPreset(const IngestConfigProvider& provider);
  EventPreset(const EventPreset&) = delete;
  EventPreset& operator=(const EventPreset&) = delete;

  // Adds the pairs whose keys are not present yet.
  void setCommonData(const std::unordered_map<std::string, std::string>& data);
  // Sets (or replaces) one attribute; throws std::system_error
  // invalid_argument, keeping the attributes, when the common data would no
  // longer be JSON (they are written without escaping).
  void addCommonAttribute(const std::string& key, const std::string& value);
  void removeCommonAttribute(const std::string& key);
  void setOrnData(const service::orn::Profile& profile);
  void clearOrnData();
  void setVrtData(const EntityMap& data);
  void updateSessionGuid(const std::string& guid);
  // Computes the deferred data (the user agent) now.
  void initDeferredDerivedData();

  // The payload of one event: configuration, "time" and the caller's
  // override at the top, the event under "data". Throws std::system_error:
  // invalid_json when the event or the override is no JSON object,
  // invalid_event_format when a validation rule failed.
  std::string getEventPayload(const std::string& data, int validationMode,
                              std::string configOverride);
  // The deferred data and, with identity, the ORN and VRT blocks merged into
  // the payload's "data".
  std::string mergeDeferredData(std::string payload, bool withIdentity);

 private:
  // Under mutex_.
  void recomputeDataPrefix();
  void rewriteCommonData();

  mutable std::mutex mutex_;
  const IngestConfigProvider& provider_;
  EventValidator validator_;
  std::string configData_ = "{}";
  std::string derivedData_ = "{}";
  std::string deferredData_ = "{}";
  std::unordered_map<std::string, std::string> commonAttributes_;
  std::string commonData_ = "{}";
  std::string ornData_ = "{}";
  std::string vrtData_ = "{}";
  std::string deviceEntity_ = "{}";
  std::string sourceEntity_ = "{}";
  std::string dataPrefix_ = "{}";
};

}  // namespace meridot
