#pragma once
// What the event-line tests share: a sandbox, the services simulator's
// ingest collector over https named by the ingest hosts setting, the
// HttpStream host, short retry intervals in the session document, a
// configuration provider the test may change, and a line over a real event
// store in the SDK's data folder.
//
// The session's transfer engine is made once per process on the host
// installed first, so each case runs in a process of its own (as ctest runs
// them).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-ingest/event/EventStore.h"
#include "analytics/meridot-ingest/pipeline/Pipeline.h"
#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-service/config/SessionConfig.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "platform/plist/Plist.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/meridot/StreamHost.h"
#include "testing/net/TestCertificates.h"

namespace meridot::testing {

namespace sim = lumora::standins::sim;
using lumora::testing::waitUntil;

// Retry intervals of 20, 40, 60 and 80 ms.
inline constexpr const char* kShortSessionDocument =
    R"({"reserved":{"error":{"retryInterval":[20,40,60,80]},"config":{"ttl":86400000}}})";

struct Handed {
  std::error_code error;
  std::vector<std::string> valid, invalid;
};

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service::config::session::setDefaultConfigTextOverride(std::string(kShortSessionDocument));
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    ingest = std::make_unique<sim::IngestService>(*server);
    pointAt("127.0.0.1:" + std::to_string(server->port()));
    host.install();
    provider = std::make_unique<IngestConfigProvider>("guid", [this](const std::string&) {
      std::lock_guard<std::mutex> lock(configMutex);
      return config;
    });
  }
  void TearDown() override {
    line.reset();
    ingest->release();
    Session::resetInstance();  // its logger writes under this test's sandbox
  }

  void pointAt(const std::string& hostAndPort) {
    lumora::platform::Plist hosts;
    hosts.setString("Stage", hostAndPort);
    hosts.setString("Production", "production.invalid");
    ASSERT_TRUE(hosts.save(box.path(service::ingest::kIngestHostsPlist)));
  }

  static service::config::ingest::Config startConfig() {
    auto config = service::config::ingest::Config::getDefaultConfig();
    config.ingest.apiKey = "key-1";
    config.ingest.environment = meridot_environment_stage;
    config.reserved.event.batchInterval = 86400000;  // no timer unless a test asks
    return config;
  }
  void setConfig(const service::config::ingest::Config& next) {
    {
      std::lock_guard<std::mutex> lock(configMutex);
      config = next;
    }
    provider->refreshConfig();
  }

  Path folder() const { return Filesystem::getDataPath(true) / "guid" / "v1" / "0" / "auth_events"; }

  // A line over folder(); its post-process function marks nothing.
  void makeLine(bool encrypt = true, bool anonymous = false) {
    Filesystem::makeDirectories(folder());
    line = std::make_unique<Pipeline>(
        *provider, folder(), [](const std::string&, const std::string&, uint64_t, uint64_t) {},
        "main", anonymous, encrypt, true);
    line->postProcess = [](const std::string& event, bool) { return event; };
    line->onError = [this](std::error_code error, const std::vector<std::string>& valid,
                           const std::vector<std::string>& invalid) {
      std::lock_guard<std::mutex> lock(handedMutex);
      handed.push_back({error, valid, invalid});
    };
  }
  std::vector<Handed> handedBack() {
    std::lock_guard<std::mutex> lock(handedMutex);
    return handed;
  }
  // Event number i, a small JSON object.
  static std::string event(int i) { return "{\"n\":" + std::to_string(i) + "}"; }
  void submitBatched(int from, int to) {
    for (int i = from; i < to; ++i) line->submitEvent(event(i), true);
  }
  // The events of each post, in order, counted from the inflated bodies.
  std::vector<size_t> postSizes() {
    std::vector<size_t> sizes;
    for (const auto& post : ingest->inflated()) {
      size_t n = 0;
      for (size_t at = post.body.find("{\"n\":"); at != std::string::npos;
           at = post.body.find("{\"n\":", at + 1))
        ++n;
      sizes.push_back(n);
    }
    return sizes;
  }
  bool waitForPosts(size_t n) {
    return waitUntil([&] { return ingest->received().size() >= n; });
  }

  lumora::testing::Sandbox box;
  InstalledLogger logged{meridot_loglevel_trace};
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::IngestService> ingest;
  lumora::testing::StreamHost host;
  std::mutex configMutex;
  service::config::ingest::Config config = startConfig();
  std::unique_ptr<IngestConfigProvider> provider;
  std::mutex handedMutex;
  std::vector<Handed> handed;
  std::unique_ptr<Pipeline> line;
};

}  // namespace meridot::testing
