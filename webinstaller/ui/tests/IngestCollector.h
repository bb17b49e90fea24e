/*
 * Runs tests against a local collector over TLS and turns the posts it received into flat event
 * records. Set-up starts the server first, because its port goes into the hosts plist, and writes
 * both plists before the interface layer is installed and the context fetched. A test calls start,
 * sends its events through the wrapper and ends with finishAndRead, which finalizes the wrapper
 * and then polls the collector. One recording logger stays attached throughout, so that tear-down
 * can search the log for the API key.
 */
#pragma once
// Web installer tests whose events go to the ingest service: the services
// simulator's collector over https in a sandbox, the web installer's ingest
// settings pointing at it, and the events read back after finalize.

#include <gtest/gtest.h>
#include <json/json.h>
#include <strings.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/meridot-ingest/session/tests/FakeInstance.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "platform/plist/Plist.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "utility/LogHooks.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/QBTIngestWrapper.h"

namespace webinstaller_tests {

namespace sim = lumora::standins::sim;
using Map = std::map<std::string, std::string>;
using webinstaller::ApplicationContext;
using webinstaller::QBTIngestWrapper;

// Distinctive enough that the search through the log in TearDown cannot match it by chance.
constexpr const char* kApiKey = "wxm-test-ingest-key";
constexpr const char* kProductionGuid = "11111111-2222-4333-8444-555555555555";
constexpr const char* kStageGuid = "66666666-7777-4888-9999-aaaaaaaaaaaa";

class IngestCollector : public ::testing::Test {
 protected:
  // A failed assertion returns from here at once and the test body is skipped, but TearDown still
  // runs, so TearDown must not rely on ingest or context.
  void SetUp() override {
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    ingest = std::make_unique<sim::IngestService>(*server);
    lumora::platform::Plist hosts;
    // Both names lead to the same port, so a wrong stage or production choice does not show in the
    // address, only in the differing GUIDs.
    hosts.setString("Stage", "127.0.0.1:" + std::to_string(server->port()));
    hosts.setString("Production", "127.0.0.1:" + std::to_string(server->port()));
    ASSERT_TRUE(hosts.save(box.path(meridot::service::ingest::kIngestHostsPlist)));
    lumora::platform::Plist settings;
    settings.setString(webinstaller::kSettingIngestApiKey, kApiKey);
    settings.setString(webinstaller::kSettingIngestConfigGuidProduction, kProductionGuid);
    settings.setString(webinstaller::kSettingIngestConfigGuidStage, kStageGuid);
    ASSERT_TRUE(settings.save(box.path(webinstaller::kWebInstallerSettingsPlist)));
    webinstaller::installInterfaceLayer();
    context = ApplicationContext::getInstance();
    KIVAUtils::SetLogger(nullptr, &log);
  }
  void TearDown() override {
    // The context goes while the logger is still attached, so messages written during its deletion
    // are searched for the key too.
    ApplicationContext::deleteInstance();
    KIVAUtils::SetLogger(nullptr, nullptr);
    for (const auto& record : log.records())
      EXPECT_EQ(record.message.find(kApiKey), std::string::npos) << record.message;
  }

  QBTIngestWrapper* start(bool isESD = false) {
    QBTIngestWrapper* client = QBTIngestWrapper::getInstance();
    EXPECT_TRUE(client->init(isESD));
    if (network.monitor) network.monitor->updateNetworkState(meridot::NetworkState::online);
    return client;
  }

  struct Event {
    Json::Value top;
    Map data;
    std::string apiKey;
  };
  // Every event the collector received, after finalize has flushed them.
  std::vector<Event> finishAndRead(size_t expected) {
    // Finalize comes before the wait because it flushes what is still queued. On a timeout the
    // failure is recorded and whatever arrived is returned, so callers check the size before
    // indexing.
    QBTIngestWrapper::finalize();
    EXPECT_TRUE(lumora::testing::waitUntil([&] { return events().size() >= expected; })) << dump();
    return events();
  }
  // Decodes all posts anew on every call, which lets waitUntil call it repeatedly while posts
  // arrive.
  std::vector<Event> events() const {
    std::vector<Event> all;
    for (const auto& post : ingest->inflated()) {
      Json::Value document;
      if (!Json::Reader().parse(post.body, document)) continue;
      // A body may be a bare array or an object holding the array under "events".
      const Json::Value list = document.isArray() ? document : document["events"];
      for (const Json::Value& e : list) {
        Event event{e, {}, ""};
        // Values that are not strings keep their JSON text with its closing line break: the number
        // 5 becomes "5\n".
        for (const auto& name : e["data"].getMemberNames())
          event.data[name] = e["data"][name].isString() ? e["data"][name].asString()
                                                        : e["data"][name].toStyledString();
        // HTTP header names ignore case. The header belongs to the post, so all events of one
        // batch get the same key.
        for (const auto& [header, value] : post.headers)
          if (strcasecmp(header.c_str(), "x-api-key") == 0) event.apiKey = value;
        all.push_back(std::move(event));
      }
    }
    return all;
  }
  std::string dump() const {
    std::string all;
    for (const auto& post : ingest->inflated()) all += post.body + "\n";
    return all;
  }

  lumora::testing::Sandbox box;
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::IngestService> ingest;
  meridot::testing::ScriptedNetwork network;
  lumora::testing::RecordingLogger log;
  ApplicationContext* context = nullptr;
};

}  // namespace webinstaller_tests
