// The launcher's ingest client end to end: events go through the host bridge
// and the analytics SDK to the simulator's ingest collector over https, read
// after the client's finalize.

#include <gtest/gtest.h>
#include <json/json.h>

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/meridot-ingest/session/tests/FakeInstance.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "launcher/app/QBTIngestWrapper.h"
#include "launcher/app/QBTSessionProxy.h"
#include "platform/plist/Plist.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/LogCapture.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/net/TestCertificates.h"
#include "utility-services/events/AnalyticsUtils.h"
#include "utility/LocalizationUtils.h"
#include "utility/LogHooks.h"

namespace {

namespace sim = lumora::standins::sim;
using Map = std::map<std::string, std::string>;
// The key comes from a macro of the build; it must arrive in the x-api-key header and must not
// appear in any log line the tests collect.
constexpr const char* kApiKey = LUMORA_LAUNCHER_INGEST_API_KEY;

// What the utility library's log hook was given.
std::mutex hookMutex;
std::vector<std::string> hookLines;
// The message is formatted on the caller's stack before the lock is taken, so the lock covers only
// the append. vsnprintf cuts a longer message at 8191 characters.
void keepHookLine(int32_t, const char*, const char*, const char*, const char*, const char* format,
                  ...) {
  char buffer[8192] = "";
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(hookMutex);
  hookLines.push_back(buffer);
}

// The SDK's lines of every session: each session ends with the logger it
// was given, so each start installs a new one writing here.
std::mutex sdkMutex;
// Kept outside the logger because meridot::setLogger takes ownership of it; the lines must still
// be there once the logger is gone.
std::vector<std::string> sdkLines;
class SdkLines : public meridot::FormattedLogger {
 public:
  SdkLines() : meridot::FormattedLogger(meridot_loglevel_trace) {}
  void processFormattedStatement(meridot_loglevel, const char*, std::string&& line) override {
    std::lock_guard<std::mutex> lock(sdkMutex);
    sdkLines.push_back(std::move(line));
  }
};

// Gives each test a fresh sandbox, TLS simulator and collector, while the client, the log hook and
// the line lists belong to the process. TearDown therefore has to end the client and put the old
// hook back.
class IngestClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    ingest = std::make_unique<sim::IngestService>(*server);
    // Both environments reach the collector; the events name theirs.
    lumora::platform::Plist hosts;
    hosts.setString("Stage", "127.0.0.1:" + std::to_string(server->port()));
    hosts.setString("Production", "127.0.0.1:" + std::to_string(server->port()));
    ASSERT_TRUE(hosts.save(box.path(meridot::service::ingest::kIngestHostsPlist)));
    // The hook is a process-wide pointer; the old pair is saved before SetLogger overwrites it,
    // because TearDown could not recover it afterwards.
    previousHook = kivaUtilsLogMessageFnPtr;
    previousLogger = kivaUtilsLogger;
    KIVAUtils::SetLogger(&keepHookLine, nullptr);
  }
  void TearDown() override {
    // Needed even though the tests finalize themselves: an ASSERT can leave a test early, and the
    // client was given the address of session, a member destroyed after TearDown.
    QBTIngestWrapper::finalize();
    KIVAUtils::SetLogger(previousHook, previousLogger);
  }

  // Starts the client as the launcher does once its options are read.
  QBTIngestWrapper* start(const std::string& ornEnvironment) {
    // Installs the logger before the client starts, so the start's own lines are kept. The
    // environment is set before init, and the network is moved to online last, by hand, because it
    // is scripted.
    meridot::setLogger(std::make_unique<SdkLines>());
    QBTIngestWrapper* client = QBTIngestWrapper::getInstance();
    client->setOrnEnvironment(ornEnvironment);
    client->init(&session);
    network.monitor->updateNetworkState(meridot::NetworkState::online);
    return client;
  }

  // Every event the collector received: its top-level members and its data.
  struct Event {
    Json::Value top;
    Map data;
    std::string apiKey;
  };
  // Rebuilds the whole list from the collector's posts on each call, which lets waitUntil poll it.
  // A post that is not JSON is skipped here but still shows in dump().
  std::vector<Event> received() const {
    std::vector<Event> events;
    for (const auto& post : ingest->inflated()) {
      Json::Value document;
      if (!Json::Reader().parse(post.body, document)) continue;
      const Json::Value list = document.isArray() ? document : document["events"];
      for (const Json::Value& e : list) {
        Event event{e, {}, ""};
        // Strings are taken as they are, other values as JSON text with a line break at the end:
        // the number 7 becomes 7 plus a newline and does not equal "7", so a comparison notices a
        // value sent with the wrong type.
        for (const auto& name : e["data"].getMemberNames())
          event.data[name] = e["data"][name].isString() ? e["data"][name].asString()
                                                        : e["data"][name].toStyledString();
        // Header names are case-insensitive in HTTP, so the spelling the client used does not
        // matter. An event keeps "" when its post had no such header.
        for (const auto& [header, value] : post.headers)
          if (strcasecmp(header.c_str(), "x-api-key") == 0) event.apiKey = value;
        events.push_back(std::move(event));
      }
    }
    return events;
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
  lumora::testing::LogCapture clientLog;
  QBTSessionProxy session;
  KIVALogMessageFnPtr previousHook = nullptr;
  kiva::AbstractLogger* previousLogger = nullptr;
};

// Every log line the test saw: the SDK's, the client's and the bridge's.
#define EXPECT_KEY_NEVER_LOGGED()                                                       \
  do {                                                                                  \
    {                                                                                   \
      std::lock_guard<std::mutex> lock(sdkMutex);                                       \
      EXPECT_FALSE(sdkLines.empty());                                                   \
      for (const auto& line : sdkLines) EXPECT_EQ(line.find(kApiKey), std::string::npos) << line; \
    }                                                                                   \
    for (const auto& record : clientLog.records())                                      \
      EXPECT_EQ(record.message.find(kApiKey), std::string::npos) << record.message;     \
    std::lock_guard<std::mutex> lock(hookMutex);                                        \
    EXPECT_FALSE(hookLines.empty());                                                    \
    for (const auto& line : hookLines) EXPECT_EQ(line.find(kApiKey), std::string::npos) << line; \
  } while (0)

// The match is exact: of the three texts only "STG" gives stage, while "stg" and an empty text
// fall to prod. Each pass starts and finalizes the client again, so the test also covers several
// sessions in one process.
TEST_F(IngestClient, TheIdentityEnvironmentPicksTheConfiguration) {
  struct Case {
    const char* ornEnvironment;
    const char* environment;
  } cases[] = {{"STG", "stage"}, {"stg", "prod"}, {"", "prod"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ornEnvironment);
    // Drops the previous pass's event; without it waitUntil would return at once and the count of
    // one would fail from the second pass on.
    ingest->clear();
    start(c.ornEnvironment)->sendQBTErrorEvent(&session, "7");
    ASSERT_TRUE(QBTIngestWrapper::finalize());
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return !received().empty(); })) << dump();
    const auto events = received();
    ASSERT_EQ(events.size(), 1u) << dump();
    EXPECT_EQ(events[0].top["environment"].asString(), c.environment);
    EXPECT_EQ(events[0].top["project"].asString(), "qzd-mac-service");
    EXPECT_EQ(events[0].apiKey, kApiKey);
  }
  EXPECT_TRUE(clientLog.contains("sending QBT error event for errorCode 7"));
  EXPECT_KEY_NEVER_LOGGED();
}

// One client goes through the whole table, then the collected events are checked in two passes:
// first the attributes shared by all, then what each step should have added.
TEST_F(IngestClient, EveryOperationSendsItsKeysWithTheCommonAttributes) {
  QBTIngestWrapper* client = start("");
  client->setZQZKVersions("5.8.0.1", "5.9.0.373");
  client->setCountryCode("FR");
  client->setPKRInstallStatusXml(
      "<install_result><evq_params><param name=\"LockedFilesWithProcesses\"></param>"
      "<param name=\"exitCode\">7</param></evq_params></install_result>");
  enum Kind { kDownload, kInstall };
  struct Step {
    Kind kind;
    const char* subtype;
    const char* tag;  // the caller's "event.value"
    bool sent;
    const char* type;
    const char* errorType;  // "" for none
    const char* timeKey;    // "" for none besides the total
    bool status;            // the package library's status parameters
  };
  // The rows are a script, not independent cases: a download end or retry is dropped before
  // "d-start", and a retry is dropped again once "i-start" has run. Moving a row can change
  // whether it and later ones are sent.
  const Step steps[] = {
      {kDownload, "end", "end before start", false, "", "", "", false},
      {kDownload, "retry", "retry before start", false, "", "", "", false},
      {kInstall, "end", "install end before start", false, "", "", "", false},
      {kDownload, "start", "d-start", true, "download", "", "", false},
      {kDownload, "retry", "d-retry", true, "error", "download", "", false},
      {kDownload, "cancel", "d-cancel", true, "error", "download", "qzd.downloadTime", false},
      {kDownload, "error", "d-error", true, "error", "download", "qzd.downloadTime", true},
      {kDownload, "progress", "d-other", true, "download", "", "", false},
      {kDownload, "end", "d-end", true, "download", "", "qzd.downloadTime", false},
      {kInstall, "start", "i-start", true, "install", "", "", false},
      {kDownload, "retry", "retry after the install start", false, "", "", "", false},
      {kInstall, "progress", "i-other", true, "install", "", "", false},
      {kInstall, "end", "i-end", true, "install", "", "qzd.installTime", true},
      {kInstall, "error", "i-error", true, "error", "install", "qzd.installTime", true},
  };
  for (const Step& step : steps) {
    // The caller's own "event.type" is always replaced.
    Map values{{"event.value", step.tag}, {"event.type", "caller's"}, {"qzd.failedURL", "u"}};
    // Both calls return true for the four unsent steps as well, so only the collector's list tells
    // whether an event went out.
    if (step.kind == kDownload)
      EXPECT_TRUE(client->sendQBTDownloadEvent(step.subtype, &session, values));
    else
      EXPECT_TRUE(client->sendQBTInstallEvent(step.subtype, &session, values));
  }
  client->sendQBTErrorEvent(&session, "212");
  ASSERT_TRUE(QBTIngestWrapper::finalize());

  // Ten of the fourteen steps are sent, plus the error event, which makes 11.
  const size_t expected = 1 + std::count_if(std::begin(steps), std::end(steps),
                                            [](const Step& s) { return s.sent; });
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return received().size() >= expected; })) << dump();
  std::map<std::string, Map> byTag;
  // Tags index the events, so each step needs its own; the event without one is filed as "error
  // event".
  for (const Event& e : received()) {
    const auto value = e.data.find("event.value");
    byTag[value == e.data.end() ? "error event" : value->second] = e.data;
  }
  // An event from a step that should stay silent would add a twelfth tag. The wait above accepts
  // more than expected, so a surplus is reported here.
  EXPECT_EQ(byTag.size(), expected) << dump();

  // Hides the fixture's session from here on: this one holds the session GUID of the first event,
  // which the others must match.
  std::string session;
  for (const auto& [tag, data] : byTag) {
    SCOPED_TRACE(tag);
    // The error event must carry these too. The first argument of setZQZKVersions comes back as
    // qzd.current_version, the second as both source.version and consumer.version.
    const Map common = {{"event.category", "DESKTOP"},
                        {"event.workflow", "Bootstrap"},
                        {"content.id", "KQZK"},
                        {"content.name", "Zarvo Lumora"},
                        {"consumer.client_id", "KQZK"},
                        {"consumer.name", "Zarvo Lumora"},
                        {"source.name", "Lumora Desktop"},
                        {"source.platform", KIVAUtils::AnalyticsUtils::GetSourcePlatform()},
                        {"qzd.current_version", "5.8.0.1"},
                        {"source.version", "5.9.0.373"},
                        {"consumer.version", "5.9.0.373"},
                        {"qzd.countryCode", "FR"},
                        {"env.fw.name", "fresh"},
                        {"env.com.name", "QZD"},
                        {"event.subcategory", "Install"},
                        {"qzd.headless_mode", "False"},
                        {"ui.view_type", "ui"}};
    for (const auto& [key, value] : common) {
      const auto got = data.find(key);
      ASSERT_NE(got, data.end()) << key;
      EXPECT_EQ(got->second, value) << key;
    }
    std::string language;
    KIVAUtils::LocalizationUtils::GetOSLocale(language);
    EXPECT_EQ(data.at("event.language"), language);
    if (session.empty()) session = data.at("event.session_guid");
    EXPECT_EQ(data.at("event.session_guid"), session);  // one session for the process
    EXPECT_EQ(session.find_first_of("{}"), std::string::npos) << session;
  }

  for (const Step& step : steps) {
    SCOPED_TRACE(step.tag);
    const auto found = byTag.find(step.tag);
    ASSERT_EQ(found != byTag.end(), step.sent);
    if (!step.sent) continue;
    const Map& data = found->second;
    EXPECT_EQ(data.at("event.type"), step.type);
    EXPECT_EQ(data.at("event.subtype"), step.subtype);
    // at() throws on a missing key, so an absent error type is read as "", the table's mark for
    // none.
    EXPECT_EQ(data.count("event.error_type") ? data.at("event.error_type") : "", step.errorType);
    EXPECT_EQ(data.count("qzd.totalTime"), 1u);
    // At most one of the two times may be present: "i-end" needs qzd.installTime and must lack
    // qzd.downloadTime, "i-start" must lack both.
    for (const char* time : {"qzd.downloadTime", "qzd.installTime"})
      EXPECT_EQ(data.count(time), std::string(step.timeKey) == time ? 1u : 0u) << time;
    EXPECT_EQ(data.at("qzd.failedURL"), "u");
    EXPECT_EQ(data.count("qzd.exitCode"), step.status ? 1u : 0u);
    if (step.status) {
      EXPECT_EQ(data.at("qzd.exitCode"), "7");
      EXPECT_EQ(data.at("qzd.LockedFilesWithProcesses"), "");
      EXPECT_EQ(data.at("qzd.LockedFilesWithProcesses_EMPTY_LIST"), "PARSING_FAILURE");
    }
  }
  const Map& error = byTag.at("error event");
  EXPECT_EQ(error.at("event.type"), "error");
  EXPECT_EQ(error.at("event.subtype"), "error");
  EXPECT_EQ(error.at("event.error_type"), "pkr");
  EXPECT_EQ(error.at("event.error_code"), "212");
  // Unlike the download and install events, this one has no total time.
  EXPECT_EQ(error.count("qzd.totalTime"), 0u);
  EXPECT_KEY_NEVER_LOGGED();
}

}  // namespace
