#pragma once
// What the health check tests share: a sandbox whose ingest hosts setting
// names `host`, a configuration provider with a short interval, the SDK's
// logger, and a payload function over the event preset.
//
// The session's transfer engine is made once per process on the host
// installed first, so each case runs in a process of its own (as ctest runs
// them).

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-ingest/event/EventPreset.h"
#include "analytics/meridot-ingest/event/MetaEvent.h"
#include "analytics/meridot-ingest/healthcheck/HealthCheck.h"
#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "platform/plist/Plist.h"
#include "platform/runloop/RunLoop.h"
#include "testing/Sandbox.h"

namespace meridot::testing {

struct HealthCheckSetup {
  explicit HealthCheckSetup(uint64_t intervalMs, const std::string& host = "ingest.test") {
    // The session's first refresh lowers the installed logger to the
    // configured level; these tests read trace lines.
    Session::getInstance();
    logged.log->setLogLevel(meridot_loglevel_trace);
    lumora::platform::Plist hosts;
    hosts.setString("Stage", host);
    hosts.setString("Production", "production.invalid");
    if (!hosts.save(box.path(service::ingest::kIngestHostsPlist)))
      throw std::runtime_error("cannot write the ingest hosts");
    interval = intervalMs;
    provider = std::make_unique<IngestConfigProvider>("guid", [this](const std::string&) {
      auto config = service::config::ingest::Config::getDefaultConfig();
      config.ingest.project = "launcher";
      config.ingest.apiKey = "hb-key";
      config.ingest.environment = meridot_environment_stage;
      if (interval) config.reserved.heartbeat.interval = interval;
      return config;
    });
    preset = std::make_unique<EventPreset>(*provider);
    // The user agent is read here, on the main thread, once for the process.
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    preset->getEventPayload(MetaEvent::createHeartBeatMetaEvent().getEvent(), 0, "");
  }
  ~HealthCheckSetup() { Session::resetInstance(); }  // its logger writes under `box`
  std::unique_ptr<HealthCheck> make() {
    auto check = std::make_unique<HealthCheck>(*provider);
    check->setPayloadConverter([this](const MetaEvent& event) {
      std::string made = preset->getEventPayload(event.getEvent(), 0, "");
      std::lock_guard<std::mutex> lock(mutex);
      payloads.push_back(made);
      return made;
    });
    return check;
  }
  // The payloads the function made, oldest first.
  std::vector<std::string> produced() {
    std::lock_guard<std::mutex> lock(mutex);
    return payloads;
  }

  lumora::testing::Sandbox box;
  InstalledLogger logged;
  uint64_t interval = 0;
  std::unique_ptr<IngestConfigProvider> provider;
  std::unique_ptr<EventPreset> preset;
  std::mutex mutex;
  std::vector<std::string> payloads;
};

}  // namespace meridot::testing
