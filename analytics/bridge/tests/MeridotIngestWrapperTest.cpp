// The host bridge end to end: wrappers over the SDK, posting through the
// host HTTP handler to the simulator's ingest collector over https.

#include "analytics/bridge/MeridotIngestWrapper.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-ingest/session/tests/FakeInstance.h"
#include "analytics/meridot-service/config/SessionConfig.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "platform/plist/Plist.h"
#include "platform/runloop/RunLoop.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/net/TestCertificates.h"
#include "utility-services/events/AnalyticsUtils.h"

namespace {

namespace sim = lumora::standins::sim;
using KIVAUtils::MeridotIngest::MeridotConfigData;
using KIVAUtils::MeridotIngest::MeridotConfigConsent;
using KIVAUtils::MeridotIngest::MeridotConfigEnvironment;
using KIVAUtils::MeridotIngest::MeridotIngestWrapper;
using lumora::testing::waitUntil;

std::string inflate(const std::string& gz) {
  // The window argument 31 is 15, the largest window, plus 16, which makes zlib expect a gzip
  // header and trailer. The loop ends at the end of the stream or at the first error and returns
  // what was unpacked so far, so a body that isn't gzip gives an empty string.
  z_stream z{};
  inflateInit2(&z, 31);
  std::string out;
  char buf[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = ::inflate(&z, Z_NO_FLUSH);
    // Only the part of the buffer that this round filled is appended; avail_out holds what was
    // left unused.
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

// Runs wrappers against a collector on loopback. The hosts file sends the stage environment to the
// simulator, and the scripted network lets each test decide when the SDK goes online.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fills both certs and server, which are null until then, so it has to run before anything
    // else uses them.
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    ingest = std::make_unique<sim::IngestService>(*server);
    lumora::platform::Plist hosts;
    // The port is known only once the simulator runs, so the hosts file is written after the start
    // and before a test configures a wrapper.
    hosts.setString("Stage", "127.0.0.1:" + std::to_string(server->port()));
    // Names under .invalid are reserved and do not resolve, so an event wrongly sent to production
    // fails instead of leaving the machine.
    hosts.setString("Production", "production.invalid");
    ASSERT_TRUE(hosts.save(box.path(meridot::service::ingest::kIngestHostsPlist)));
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  }
  // The inflated bodies the collector received.
  std::string allPosted() const {
    std::string all;
    // The line feed between bodies keeps a search from matching across the end of one post and the
    // start of the next.
    for (const auto& r : ingest->received()) all += inflate(r.body) + "\n";
    return all;
  }

  lumora::testing::Sandbox box;
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::IngestService> ingest;
  meridot::testing::ScriptedNetwork network;
};

TEST(BridgeMappings, EnvironmentAndConsentAsTheSdkTakesThem) {
  using namespace KIVAUtils::MeridotIngest;
  // One number is cast to both enums. For the environment only 0 gives production and the other
  // values tested give stage. For consent 0 is the default, 1 is true, and 2, 5 and 7 are false.
  struct {
    int value;
    meridot_environment environment;
    meridot_consent consent;
  } cases[] = {{0, meridot_environment_prod, meridot_consent_default},
               {1, meridot_environment_stage, meridot_consent_true},
               {2, meridot_environment_stage, meridot_consent_false},
               {5, meridot_environment_stage, meridot_consent_false},
               {7, meridot_environment_stage, meridot_consent_false}};
  for (const auto& c : cases) {
    EXPECT_EQ(toMeridotEnvironment(static_cast<MeridotConfigEnvironment>(c.value)), c.environment);
    EXPECT_EQ(toMeridotConsent(static_cast<MeridotConfigConsent>(c.value)), c.consent);
  }
}

// The texts the SDK receives, through an instance that records them.
class TextRecorder : public meridot::testing::FakeInstance {
 public:
  using FakeInstance::FakeInstance;
  // The three flags follow the text as digits for batch, auth and validate, so "|100" means
  // batched, without auth and without validation.
  void submitEvent(const char* json, bool batch, bool auth, int validate, const char*) override {
    std::lock_guard<std::mutex> lock(mutex);
    submitted.push_back(std::string(json) + "|" + std::to_string(batch) + std::to_string(auth) +
                        std::to_string(validate));
  }
  void addCommonAttribute(const char* key, const char* value) override {
    std::lock_guard<std::mutex> lock(mutex);
    attributes.emplace_back(key, value);
  }
  std::mutex mutex;
  std::vector<std::string> submitted;
  std::vector<std::pair<std::string, std::string>> attributes;
};

TEST_F(Bridge, EventsReachTheSdkAsCompactJsonWithALineFeed) {
  std::shared_ptr<TextRecorder> recorder;
  // The factory keeps a reference to the local recorder and replaces the real instance, so nothing
  // in this test is posted to the collector.
  meridot::Session::setInstanceFactory(
      [&](const std::string& guid, const std::string& data, meridot::Session::ErrorCallback) {
        recorder = std::make_shared<TextRecorder>(guid, data);
        return recorder;
      });
  {
    MeridotIngestWrapper wrapper;
    MeridotConfigData config("guid-t", KIVAUtils::MeridotIngest::MERIDOT_ENV_STAGE, "proj",
                             "key-t", KIVAUtils::MeridotIngest::MERIDOT_CONSENT_DEFAULT);
    ASSERT_TRUE(wrapper.setMeridotConfigData(config, false));
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->commonData(), "{}");
    const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
        {{{"a", "b"}}, "{\"a\":\"b\"}\n"},
        {{{"b", "say \"hi\""}, {"a", "1"}}, "{\"a\":\"1\",\"b\":\"say \\\"hi\\\"\"}\n"},
        {{{"k", "caf\xc3\xa9"}}, "{\"k\":\"caf\\u00e9\"}\n"}};  // JsonCpp escapes non-ASCII
    for (const auto& [event, text] : cases) {
      EXPECT_TRUE(wrapper.sendIngestEvent(event, true));
      EXPECT_TRUE(wrapper.sendIngestEvent(event, false));
      std::lock_guard<std::mutex> lock(recorder->mutex);
      ASSERT_GE(recorder->submitted.size(), 2u);
      // The two sends differ only in their last argument, which arrives as the batch flag: the
      // earlier entry ends in |100 and the later one in |000.
      EXPECT_EQ(recorder->submitted[recorder->submitted.size() - 2], text + "|100");
      EXPECT_EQ(recorder->submitted.back(), text + "|000");
    }
    EXPECT_TRUE(wrapper.addCommonAttributes({{"x", "1"}, {"w", "2"}}));
    // The attributes also arrive sorted by key, so w comes before x although x was given first.
    EXPECT_EQ(recorder->attributes,
              (std::vector<std::pair<std::string, std::string>>{{"w", "2"}, {"x", "1"}}));
  }
  // The factory is shared by the whole process and refers to a local variable, so it must be
  // cleared before this test returns or a later session would call into a dead reference.
  meridot::Session::setInstanceFactory({});
}

TEST_F(Bridge, WrappersPostEventsAndTheLastOneEndsTheSdk) {
  {
    MeridotIngestWrapper first;
    MeridotIngestWrapper second;
    // Environment 5 is mapped to stage like the named value below, so both wrappers post to the
    // simulator.
    MeridotConfigData config("guid-1", static_cast<MeridotConfigEnvironment>(5), "proj", "key-1",
                             KIVAUtils::MeridotIngest::MERIDOT_CONSENT_DEFAULT);
    EXPECT_TRUE(first.setMeridotConfigData(config, true));
    EXPECT_TRUE(first.setMeridotConfigData(config, true));  // already configured
    MeridotConfigData other("guid-2", KIVAUtils::MeridotIngest::MERIDOT_ENV_STAGE, "proj", "key-2",
                            KIVAUtils::MeridotIngest::MERIDOT_CONSENT_DEFAULT);
    EXPECT_TRUE(second.setMeridotConfigData(other, true));
    network.monitor->updateNetworkState(meridot::NetworkState::online);
    // An event without any members is refused, even though the wrapper is configured and online.
    EXPECT_FALSE(first.sendIngestEvent({}, true));
    EXPECT_TRUE(first.sendIngestEvent({{"event.type", "one"}, {"event.workflow", "W"}}, true));
    EXPECT_TRUE(second.sendIngestEvent({{"event.type", "two"}, {"event.workflow", "W"}}, true));
    EXPECT_TRUE(first.addCommonAttributes({{"k", "v"}}));
  }
  // Both wrappers are gone by now, so nothing more is queued. Polling covers posts still on their
  // way, and the two events may come in either order or in separate posts.
  ASSERT_TRUE(waitUntil([&] {
    const std::string all = allPosted();
    return all.find("\"event.type\":\"one\"") != std::string::npos &&
           all.find("\"event.type\":\"two\"") != std::string::npos;
  })) << allPosted();
  EXPECT_EQ(meridot::Session::getInstanceIfExists(), nullptr);  // the last wrapper ended the SDK
  // The wrappers were configured with different keys, so each post must carry one of the two and
  // not an empty or foreign one.
  for (const auto& r : ingest->received())
    EXPECT_TRUE(r.header("x-api-key") == "key-1" || r.header("x-api-key") == "key-2");

  // A wrapper afterwards starts a new SDK session that goes online again.
  ingest->clear();
  {
    MeridotIngestWrapper third;
    MeridotConfigData config("guid-3", KIVAUtils::MeridotIngest::MERIDOT_ENV_STAGE, "proj",
                             "key-3", KIVAUtils::MeridotIngest::MERIDOT_CONSENT_DEFAULT);
    EXPECT_TRUE(third.setMeridotConfigData(config, true));
    network.monitor->updateNetworkState(meridot::NetworkState::online);
    EXPECT_TRUE(third.sendIngestEvent({{"event.type", "three"}, {"event.workflow", "W"}}, true));
  }
  ASSERT_TRUE(waitUntil([&] {
    return allPosted().find("\"event.type\":\"three\"") != std::string::npos;
  })) << allPosted();
}

// The launcher's client sets these keys before its first event and ends soon
// after: the teardown's flush must see the lines On although the state
// derivation after going online waits behind the deferred data (the user
// agent, 2 s here, where no main run loop turns).
TEST_F(Bridge, CommonAttributesSetBeforeTheFirstSendReachTheCollector) {
  {
    MeridotIngestWrapper wrapper;
    MeridotConfigData config("guid-c", KIVAUtils::MeridotIngest::MERIDOT_ENV_STAGE, "proj", "key-c",
                             KIVAUtils::MeridotIngest::MERIDOT_CONSENT_DEFAULT);
    ASSERT_TRUE(wrapper.setMeridotConfigData(config, true));
    // Set before the network is online and before the first event, so the values must be kept
    // until that event is posted.
    EXPECT_TRUE(wrapper.addCommonAttributes(
        {{"event.category", "LAUNCHER"}, {"source.platform", "lin"}, {"content.id", "c-1"}}));
    network.monitor->updateNetworkState(meridot::NetworkState::online);
    EXPECT_TRUE(wrapper.sendIngestEvent({{"event.type", "common"}, {"event.workflow", "W"}}, true));
  }
  ASSERT_TRUE(waitUntil([&] {
    return allPosted().find("\"event.type\":\"common\"") != std::string::npos;
  })) << allPosted();
  const std::string all = allPosted();
  for (const char* member :
       {"\"event.category\":\"LAUNCHER\"", "\"source.platform\":\"lin\"", "\"content.id\":\"c-1\""})
    EXPECT_NE(all.find(member), std::string::npos) << member << "\n" << all;
}

// A service that takes the post and never answers (the services lost while a
// program quits): the teardown cuts the post after a short bound instead of
// sitting out the connector's 30 s, and the event stays stored for the next
// run, which sends it once the service answers again.
TEST_F(Bridge, ATeardownDuringAPostThatNeverAnswersEndsSoonAndKeepsTheEvents) {
  ingest->hold();
  // Held by pointer so that the teardown can be started at a chosen moment and on another thread.
  auto wrapper = std::make_unique<MeridotIngestWrapper>();
  MeridotConfigData config("guid-h", KIVAUtils::MeridotIngest::MERIDOT_ENV_STAGE, "proj", "key-h",
                           KIVAUtils::MeridotIngest::MERIDOT_CONSENT_DEFAULT);
  ASSERT_TRUE(wrapper->setMeridotConfigData(config, true));
  network.monitor->updateNetworkState(meridot::NetworkState::online);
  // One stored for a batch, one posted at once.
  EXPECT_TRUE(wrapper->sendIngestEvent({{"event.type", "unanswered"}, {"event.workflow", "W"}}, true));
  EXPECT_TRUE(wrapper->sendIngestEvent({{"event.type", "direct"}, {"event.workflow", "W"}}, false));
  std::atomic<bool> ended{false};
  const auto start = std::chrono::steady_clock::now();
  // The teardown runs on its own thread so that the test can time it. The 10 s limit lies well
  // below the connector's 30 s, so waiting out the connector counts as a failure.
  std::thread teardown([&] {
    wrapper.reset();
    ended = true;
  });
  const bool soon = waitUntil([&] { return ended.load(); }, std::chrono::seconds(10));
  // The join is needed even when the limit was missed: the thread uses local variables by
  // reference, and destroying a joinable thread ends the program. The time is taken afterwards, so
  // the message reports the full length.
  teardown.join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(soon) << "the teardown took "
                    << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
  // Once one post was cut the others wait for the next run without trying.
  EXPECT_FALSE(ingest->received().empty()) << "no post went out, so nothing was cut";

  // The collector answers again from here on. Clearing afterwards removes the posts of the first
  // run, so what is found below was sent by the next one.
  ingest->release();
  ingest->clear();
  {
    // This wrapper sends no event of its own. With the same configuration it must find the two
    // stored events and post them.
    MeridotIngestWrapper next;
    ASSERT_TRUE(next.setMeridotConfigData(config, true));
    network.monitor->updateNetworkState(meridot::NetworkState::online);
  }
  // There is no polling here, so both events have to be delivered by the time the wrapper's
  // teardown has returned.
  for (const char* type : {"\"event.type\":\"unanswered\"", "\"event.type\":\"direct\""})
    EXPECT_NE(allPosted().find(type), std::string::npos) << type << " was lost:\n" << allPosted();
}

TEST_F(Bridge, ASetUpFailurePostsOneFailureEventWithTheApiKey) {
  // A workflow-id file one character short gives no device id.
  const std::string widPath = AnalyticsFramework::getWorkflowIDfilePath(
      KIVAUtils::AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP);
  ASSERT_FALSE(widPath.empty());
  std::ofstream(widPath) << std::string(37, 'x');
  {
    MeridotIngestWrapper wrapper;
    // The values 5 and 7 map to stage and to consent false, and the project name is empty. The
    // failure event is still expected at the collector.
    MeridotConfigData config("guid-f", static_cast<MeridotConfigEnvironment>(5), "", "the-key",
                             static_cast<MeridotConfigConsent>(7));
    EXPECT_FALSE(wrapper.setMeridotConfigData(config, true));
    // After a failed set-up the wrapper refuses events and attributes with false, and the single
    // post below shows that neither left anything to send.
    EXPECT_FALSE(wrapper.sendIngestEvent({{"a", "b"}}, true));
    EXPECT_FALSE(wrapper.addCommonAttributes({{"a", "b"}}));
  }
  auto posts = ingest->received();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("x-api-key"), "the-key");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  Json::Value document;
  // The body is parsed as received, without inflating: unlike the SDK's posts, this one is plain
  // JSON.
  ASSERT_TRUE(Json::Reader().parse(posts[0].body, document)) << posts[0].body;
  EXPECT_EQ(posts[0].body.back(), '\n');
  const Json::Value& event = document["events"][0];
  EXPECT_EQ(event["environment"].asString(), "stage");
  EXPECT_EQ(event["ingesttype"].asString(), "meridot");
  const Json::Value& data = event["data"];
  EXPECT_EQ(data["event.value"].asString(), "meridot_setIngestConfig");
  EXPECT_EQ(data["qzi.sub_error_code"].asString(), "4");
  EXPECT_EQ(data["event.error_code"].asString(), "800");
  EXPECT_EQ(data["event.type"].asString(), "error");
  // The member stays present but empty, because no device id could be read.
  EXPECT_EQ(data["event.device_guid"].asString(), "");
  EXPECT_EQ(data["consumer.name"].asString(), "Zarvo Lumora");
  EXPECT_EQ(data["event.dts_start"].asString(), event["time"].asString());
  // Only the presence of these members is checked; their values are left open.
  for (const char* key : {"event.category", "event.offline", "event.dts_end", "source.platform",
                          "source.os_version", "source.device", "event.subtype"})
    EXPECT_TRUE(data.isMember(key)) << key;
}

}  // namespace
