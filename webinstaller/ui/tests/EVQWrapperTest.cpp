// The web installer's event-tracking client: which calls reach the filter
// (read from the log), the status-name tables, and that the service never
// receives an event.

#include "webinstaller/ui/EVQWrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "testing/services-sim/EventTracking.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/Files.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "utility-services/events/EVQManager.h"
#include "utility/LogHooks.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/ui/InterfaceParts.h"

namespace {

namespace sim = lumora::standins::sim;
using webinstaller::ApplicationContext;
using webinstaller::EVQWrapper;

// The log text that precedes an event's name when the filter refuses it. refused() relies on it
// matching exactly, including the trailing space.
constexpr const char* kRefused = "Inside EVQWrapper::isAllowedEVQEvent | EVQ Event not allowed ";

// Observes the client from both ends. Refusals are read from the recorded log, and a local TLS
// server stands where the tracking service would be, so an event that got past the filter would
// show up in its requests.
class EventTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server comes first because its port goes into the hosts file, and that file is saved
    // before the application context is created.
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    service = std::make_unique<sim::EventTrackingService>(*server);
    lumora::platform::Plist hosts;
    // All four environments point at the local server, so whichever one the client picks, its
    // traffic ends up here.
    for (const char* key : {"Development", "QA", "Stage", "Production"})
      hosts.setString(key, "127.0.0.1:" + std::to_string(server->port()));
    ASSERT_TRUE(hosts.save(box.path(AnalyticsFramework::kEVQHostsPlist)));
    webinstaller::installInterfaceLayer();
    ApplicationContext::getInstance();
    // The web installer's log lines, read here instead of the log file.
    KIVAUtils::SetLogger(nullptr, &log);
  }
  void TearDown() override {
    ApplicationContext::deleteInstance();
    // The logger is a member of the fixture and is destroyed after this method, so the global
    // pointer to it has to be dropped here.
    KIVAUtils::SetLogger(nullptr, nullptr);
  }

  // The events the filter refused since the last call, in order.
  std::vector<std::string> refused() {
    std::vector<std::string> names;
    for (const auto& record : log.records()) {
      // With a start position of 0, rfind matches only at the beginning of the message, so a line
      // that merely quotes the text further on is skipped.
      if (record.message.rfind(kRefused, 0) != 0) continue;
      EXPECT_EQ(record.level, 30);
      EXPECT_EQ(record.caller2, "");  // no component
      names.push_back(record.message.substr(std::string(kRefused).size()));
    }
    // Emptying the log limits the next call to the events that come after this one. This is what
    // lets the steps be checked one at a time.
    log.clear();
    return names;
  }

  lumora::testing::Sandbox box;
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  // Built on the server and declared after it, so it is destroyed first.
  std::unique_ptr<sim::EventTrackingService> service;
  lumora::testing::RecordingLogger log;
};

// The steps share one wrapper and depend on their order, since each call may open or close a gate
// for the later ones. An empty expectation means the call stopped before the filter; a name means
// it got there and was refused.
TEST_F(EventTracking, GatesDecideWhichCallsReachTheFilter) {
  EVQWrapper* evq = EVQWrapper::getInstance();
  EXPECT_EQ(evq->installType, "Fresh");
  EXPECT_FALSE(evq->clientHandle.empty());
  using Names = std::vector<std::string>;
  // Starts with a stale eventType, to show further down that the calls overwrite that entry and
  // leave the other one alone.
  EVQWrapper::Params consent{{"eventType", "old"}, {"k", "v"}};
  struct Step {
    const char* what;
    std::function<void()> call;
    Names expected;
  };
  // Before a start event, the end, retry and error calls stay silent, and sendInstallEndEvent
  // returns true. After the install start, a download retry is silent again, and the install end
  // reaches the filter and returns false. The carousel and proxy events pass once each. A new step
  // has to be placed with these gates in mind.
  const Step steps[] = {
      {"download end before start", [&] { evq->sendDownloadEndEvent(); }, {}},
      {"retry before start", [&] { evq->sendDownloadRetryEvent("206"); }, {}},
      {"download error before start", [&] { evq->sendDownloadErrorEvent("1", "", false); }, {}},
      {"install error before start", [&] { evq->sendInstallErrorEvent("1"); }, {}},
      {"install end before start", [&] { EXPECT_TRUE(evq->sendInstallEndEvent()); }, {}},
      {"download start", [&] { evq->sendDownloadStartEvent(); }, {"ZQZK_BOOTSTRAP_DL_START"}},
      {"retry", [&] { evq->sendDownloadRetryEvent("206"); }, {"ZQZK_BOOTSTRAP_DL_RETRY"}},
      {"download end", [&] { evq->sendDownloadEndEvent(); }, {"ZQZK_BOOTSTRAP_DL_END"}},
      {"download error", [&] { evq->sendDownloadErrorEvent("1", "PKR_STATUS_SUCCESS", true); },
       {"ZQZK_BOOTSTRAP_DL_FATAL_ERROR"}},
      {"install start", [&] { EXPECT_EQ(evq->sendInstallStartEvent(), 0); },
       {"ZQZK_BOOTSTRAP_INSTALL_START"}},
      {"retry after install start", [&] { evq->sendDownloadRetryEvent("206"); }, {}},
      {"install error", [&] { evq->sendInstallErrorEvent("7"); },
       {"ZQZK_BOOTSTRAP_INSTALL_FATAL_ERROR"}},
      {"install end", [&] { EXPECT_FALSE(evq->sendInstallEndEvent()); },
       {"ZQZK_BOOTSTRAP_INSTALL_END"}},
      {"carousel start", [&] { evq->sendCarouselLoadEvent(true); }, {"ZQZK_SERVICE"}},
      {"carousel start again", [&] { evq->sendCarouselLoadEvent(true); }, {}},
      {"carousel end", [&] { evq->sendCarouselLoadEvent(false); }, {"ZQZK_SERVICE"}},
      {"carousel end again", [&] { evq->sendCarouselLoadEvent(false); }, {}},
      {"proxy mode", [&] { evq->sendProxyModeEvent(); }, {"ZQZK_SERVICE"}},
      {"proxy mode again", [&] { evq->sendProxyModeEvent(); }, {}},
      {"notice accepted", [&] { evq->sendPIIConsentEvent(consent, false); },
       {"ZQZK_SERVICE", "DATA_COLLECTION_CONSENT_ACCEPTED "}},
      {"notice already accepted", [&] { evq->sendPIIConsentEvent(consent, true); },
       {"ZQZK_SERVICE", "DATA_COLLECTION_CONSENT_ALREADY_ACCEPTED"}},
      {"service event", [&] { evq->sendServiceEvent("qbt-x"); }, {"ZQZK_SERVICE"}},
      {"quit", [&] { evq->sendQuitEvent(); }, {"ZQZK_SERVICE"}},
  };
  for (const Step& step : steps) {
    step.call();
    // Compares names exactly, trailing spaces included, as in "DATA_COLLECTION_CONSENT_ACCEPTED ".
    // Events logged in one step can't leak into the next, because refused() clears the log.
    EXPECT_EQ(refused(), step.expected) << step.what;
  }
  EXPECT_TRUE(evq->downloadErrorSent);
  // The caller's map is changed in place, so it holds the value from the later of the two consent
  // calls.
  EXPECT_EQ(consent.at("eventType"), "qbt-pii-already-accepted");
  EXPECT_EQ(consent.at("k"), "v");

  // The proxy-mode line once per process, even from a new instance.
  EVQWrapper::close();
  // close() ends the previous instance, so the pointer has to be fetched again before it is used.
  evq = EVQWrapper::getInstance();
  evq->sendProxyModeEvent();
  EXPECT_EQ(refused(), Names{});

  // Nothing ever reached the service; closing with nothing queued discards nothing.
  EVQWrapper::close();
  // The client writes to the application's log.
  ApplicationContext::deleteInstance();
  // These lines go to a log file under the sandbox's home and not to the recording logger, so they
  // are read from disk.
  const std::string file =
      lumora::testing::readWholeFile(box.home() + "/Library/Logs/Lumora/ZQZ/WXM.log");
  EXPECT_NE(file.find("Waiting for maximum 20 seconds before discarding all queued up events."),
            std::string::npos) << file;
  EXPECT_EQ(file.find("Discarding all the queued up events."), std::string::npos);
  EXPECT_TRUE(service->received().empty());
  // Wider than the check before it: not only was no event accepted, but no request of any kind
  // reached the server.
  EXPECT_TRUE(server->requests().empty());
}

// A code found in a table gives its name, and any other gives its own decimal text, so 6 becomes
// "6" and -1 becomes "-1".
TEST_F(EventTracking, StatusNamesAndTheirDecimalFallback) {
  EVQWrapper* evq = EVQWrapper::getInstance();
  // The sizes pin the tables: adding or dropping an entry fails here even when none of the codes
  // sampled below is affected.
  EXPECT_EQ(evq->pkrStatusNames.size(), 55u);
  EXPECT_EQ(evq->downloadErrorNames.size(), 18u);
  const std::pair<int, const char*> statuses[] = {
      {0, "PKR_STATUS_SUCCESS"}, {4, "PKR_STATUS_PACKAGE_NOT_AUTHENTIC"},
      {89, "PKR_STATUS_ZQZ_FAILED_TO_QUIT"}, {215, "PKR_STATUS_DOWNLOAD_CANCELED"}, {6, "6"},
      {-1, "-1"}};
  for (const auto& [code, name] : statuses) EXPECT_EQ(evq->getPkrStatusName(code), name) << code;
  // The named codes here run from -100 to 0 with gaps. -4 has a name while its neighbour -5 falls
  // back to "-5".
  const std::pair<int, const char*> errors[] = {
      {-100, "ERROR_RENAME_FAILED"}, {-55, "ERROR_BITS_SWAPPED_ON_SERVER"},
      {-4, "ERROR_HTTP_INVALID_URL"}, {0, "ERROR_NONE"}, {-5, "-5"}};
  for (const auto& [code, name] : errors) EXPECT_EQ(evq->getDownloadErrorName(code), name) << code;
}

}  // namespace
