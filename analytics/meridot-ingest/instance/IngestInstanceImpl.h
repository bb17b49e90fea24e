#pragma once
// meridot::IngestInstanceImpl: everything that handles one config GUID's
// events: its configuration provider, the event preset, the health check,
// and five event lines in a locked work folder (meta, auth invalid, auth,
// anon invalid, anon). Consent governs the meta and auth lines; the anon
// line follows the host's online call and the network alone.

#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-ingest/event/EventPreset.h"
#include "analytics/meridot-ingest/healthcheck/HealthCheck.h"
#include "analytics/meridot-ingest/instance/IngestInstance.h"
#include "analytics/meridot-ingest/instance/OrphanInstance.h"
#include "analytics/meridot-ingest/pipeline/Pipeline.h"
#include "analytics/meridot-internal/meridot-core/fs/Filesystem.h"
#include "analytics/meridot-internal/meridot-core/utils/SerialQueue.h"
#include "analytics/meridot-internal/meridot-core/utils/Timer.h"

namespace meridot {

class IngestInstanceImpl : public IngestInstance {
 public:
  using ErrorCallback = void (*)(meridot_error);

  // Throws: cache_lock_error without a free work folder, invalid_json for
  // common data that is no JSON object, and what a member throws.
  IngestInstanceImpl(std::string configGuid, const std::string& commonData,
                     ErrorCallback onError);
  ~IngestInstanceImpl() override;

  void addCommonAttribute(const char* key, const char* value) override;
  void removeCommonAttribute(const char* key) override;
  void submitEvent(const char* json, bool batch, bool auth, int validate,
                   const char* configOverride) override;
  void flush(FlushCallback callback, void* context) override;
  std::string getId() const override { return configGuid_; }
  void setOrnData(std::shared_ptr<service::orn::Profile> profile) override;
  void updateState() override;
  void updateState(State clientPreferred, State identity) override;
  void updateSessionGuid(const std::string& guid) override;
  void updateVrtProfile(const std::unordered_map<std::string, std::string>& profile) override;
  void logMetaEvent(const MetaEvent& event) override;
  void reportError(meridot_error error) override;
  meridot_consent getConsent() const override;
  meridot_environment getEnvironment() const override;
  void onOnline() override {}

  // The work folder in use (tests look into it).
  const Path& workFolder() const { return workFolder_; }

 private:
  using Events = std::vector<std::string>;
  std::unordered_map<std::string, std::string> prepareCommonData(const std::string& text);
  std::error_code flushTask();
  void handleError(std::error_code error);
  void onErrorFromLine(Pipeline& line, Pipeline& invalidLine, const char* kind,
                       std::error_code error, const Events& valid, const Events& invalid);
  std::string convertToPayload(const MetaEvent& event);
  void onQueuePurge(const std::string& store, const std::string& reason, uint64_t files,
                    uint64_t events);
  std::string postProcessEvent(const std::string& event, bool anonymous);
  service::config::ingest::Config onFetchConfig(const std::string& configGuid);

  SerialQueue queue_;
  const std::string configGuid_;
  LockedPath workFolder_;
  ErrorCallback onError_;
  IngestConfigProvider provider_;
  meridot_source_type sourceType_;
  std::unordered_map<std::string, std::string> commonData_;
  EventPreset preset_;
  HealthCheck healthCheck_;
  Pipeline metaLine_;
  Pipeline authInvalidLine_;
  Pipeline authLine_;
  Pipeline anonInvalidLine_;
  Pipeline anonLine_;
  OrphanInstance orphan_;
  Timer pauseTimer_;
};

}  // namespace meridot
