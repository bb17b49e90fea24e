// The web installer's ingest events end to end: through the host bridge and
// the analytics SDK to the simulator's collector over https, read after
// finalize; and the install-result parameters.

#include "webinstaller/ui/QBTIngestWrapper.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <strings.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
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
#include "webinstaller/ui/tests/IngestCollector.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "utility-services/events/AnalyticsUtils.h"
#include "utility/LogHooks.h"
#include "utility/OSUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace {

using namespace webinstaller_tests;
using Ingest = IngestCollector;

// Fills the configuration, context and profile, sends one event and compares what the collector
// received. The fields come from three places: those common to the run, those read for each event,
// and those passed in the call.
TEST_F(Ingest, OneEventCarriesTheCommonAndThePerEventFields) {
  webinstaller::ConfigXml& config = context->configXml;
  // Sent in upper case: "phsp" arrives as "PHSP" in content.id.
  config.setValueForKey("qrpCode", "phsp");
  config.setValueForKey("productName", "Lumen");
  config.setValueForKey("visitor_guid", "V-1");
  config.setValueForKey("campaign_id", "C-1");
  // Left empty, like serviceCode below, to check that an empty value drops its field and is not
  // sent blank.
  config.setValueForKey("variation_id", "");
  config.setValueForKey("contextSvcName", "svc");
  config.setValueForKey("context_params", "a=b");
  // A different key from context_params, despite the name: this one arrives as qzi.webContext, the
  // other as context.params.
  config.setValueForKey("contextParams", "{\"x\":1}");
  context->locale = "fr_FR";
  context->setSessionId("S-1");
  context->setZqzVersion("3.1.0");
  webinstaller::UserProfile& profile = *context->userProfile;
  profile.orgIds = "O1,O2";
  profile.authId = "A-1";
  profile.accountType = "type1";
  profile.userId = "U-1@Zarvo";
  profile.serviceLevel = "L";
  profile.serviceCode = "";
  profile.countryCode = "FR";

  QBTIngestWrapper* client = start();
  // Set after start() and still expected in the event, so it has to be read when the event is
  // sent.
  client->currentVersion = "3.0.0";
  // The extra fields cannot replace what the arguments set: event.type stays "click" and not
  // "other", while extra.key, which clashes with nothing, goes through.
  EXPECT_TRUE(client->sendEvent("qbt-test", "Sub", "click", "quit", "v",
                                {{"event.type", "other"}, {"extra.key", "e"}}));
  // The expected values follow the machine that runs the test. On 14.5.1 the user agent ends in
  // "Mac-14.5", while source.os_version is "14.5.1:64".
  KIVAUtils::OSUtils::OSVersion version;
  KIVAUtils::OSUtils::GetCurrentOSVersion(version);
  const std::string majorMinor = std::to_string(version.major) + "." + std::to_string(version.minor);
  EXPECT_EQ(client->userAgent, "Lumora/2.10.0.18/Mac-" + majorMinor);
  // Events are read only after the client is finalized; the argument is the number expected. The
  // size is asserted before the first element is used.
  const auto events = finishAndRead(1);
  ASSERT_EQ(events.size(), 1u) << dump();
  const Event& event = events[0];
  EXPECT_EQ(event.top["environment"].asString(), "prod");
  EXPECT_EQ(event.top["project"].asString(), "qzinstaller-service");
  EXPECT_EQ(event.apiKey, kApiKey);

  // Only receives the output of getContextGuid() in the table below. That call has to return the
  // same GUID the event was sent with.
  std::string generated;
  const Map expected = {
      {"event.category", "DESKTOP"},
      {"event.offline", "false"},
      {"event.device_guid", KIVAUtils::AnalyticsUtils::GetWorkflowID(
                                KIVAUtils::AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP, false)},
      {"event.visitor_guid", "V-1"},
      {"env.com.name", "QZ Installer"},
      {"env.fw.name", "fresh"},
      {"exp.campaign_id", "C-1"},
      {"env.svc.name", "svc"},
      {"content.id", "PHSP"},
      {"content.name", "Lumen"},
      {"consumer.client_id", "KQZK"},
      {"consumer.name", "Zarvo Lumora"},
      {"source.name", "QZ Installer"},
      {"source.platform", KIVAUtils::AnalyticsUtils::GetSourcePlatform()},
      {"source.version", "2.10.0.18"},
      {"source.client_id", "LumoraInstaller_v1_0"},
      {"context.guid", config.getContextGuid(generated)},
      {"context.init", "true"},
      {"context.params", "a=b"},
      {"ui.view_type", "ui"},
      // Per event.
      {"event.workflow", "Bootstrap"},
      {"event.org_guid", "O1,O2"},
      {"qzi.authGuid", "A-1"},
      {"qzi.account_type", "type1"},
      {"qzi.webContext", "{\"x\":1}"},
      {"event.user_guid", "U-1@Zarvo"},
      {"user.service_level", "L"},
      {"event.session_guid", "S-1"},
      {"env.com.version", "3.1.0"},
      {"consumer.version", "3.1.0"},
      {"content.author", "3.1.0"},
      {"qzi.countryCode", "FR"},
      {"qzi.current_version", "3.0.0"},
      // The event's own.
      {"event.context_guid", "qbt-test"},
      {"event.subcategory", "Sub"},
      {"event.type", "click"},
      {"event.subtype", "quit"},
      {"event.value", "v"},
      {"extra.key", "e"},
  };
  // The SDK derives "event.language" and "event.user_agent" of every event
  // itself; those win over the common fields of the same names.
  for (const auto& [key, value] : expected) {
    // Looks up only the listed keys, so further fields in the event do not fail the test. The
    // assertion on the next line keeps end() from being dereferenced.
    auto got = event.data.find(key);
    ASSERT_NE(got, event.data.end()) << key << "\n" << dump();
    EXPECT_EQ(got->second, value) << key;
  }
  EXPECT_EQ(event.data.at("source.os_version"),
            majorMinor + "." + std::to_string(version.patch) + ":64");
  for (const char* absent : {"exp.variation_id", "event.referrer", "user.service_code"})
    EXPECT_EQ(event.data.count(absent), 0u) << absent;
}

// The rows fix the order of precedence: a context component name wins over the ESD run ("Store"
// gives "Store:QZI"), the ESD run wins over the configured component, and with none of them the
// default "QZ Installer" is used. A stub run has a name of its own.
TEST_F(Ingest, ComponentNameByRun) {
  struct Case {
    bool esd;
    const char* component;
    const char* contextComName;
    bool stub;
    const char* expected;
  } cases[] = {
      {false, "", "", false, "QZ Installer"},
      {true, "comp", "", false, "ESD"},
      {false, "comp", "", false, "comp"},
      {true, "comp", "Store", false, "Store:QZI"},
      {false, "", "", true, "AppStore-Mac:QZD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Removes the previous case's event, so exactly one is expected each time.
    ingest->clear();
    context->configXml.setValueForKey("component", c.component);
    context->configXml.setValueForKey("contextComName", c.contextComName);
    context->stubMode = c.stub;
    // The client is started anew for each case, after the configuration and the stub mode are set,
    // since finishAndRead() has finalized the one before.
    start(c.esd)->sendEvent("", "Sub", "t", "s", "");
    const auto events = finishAndRead(1);
    ASSERT_EQ(events.size(), 1u) << dump();
    EXPECT_EQ(events[0].data.at("env.com.name"), c.expected);
    if (c.stub) {
      EXPECT_EQ(events[0].data.at("env.svc.name"), "NO-QZD");
    }
  }
}

TEST_F(Ingest, BuildersLeaveOutWhatIsEmptyOrZero) {
  // Set before start(), because the environment decides which configuration the SDK starts with.
  context->configXml.setEnvironment("TEST");
  QBTIngestWrapper* client = start();
  EXPECT_TRUE(client->sendEvent("", "A", "t", "s", ""));
  // The error code is 0, so both it and the sub-code 5 are left out. The empty description is
  // still sent, as an empty string.
  EXPECT_TRUE(client->sendErrorEvent("", "B", "e", 0, "wxm", "", 5));
  // Here both codes are present. The "x" values in the extra fields lose to "error" and 212.
  EXPECT_TRUE(client->sendErrorEvent("ctx", "C", "e", 212, "pkr", "desc", 7,
                                     {{"event.type", "x"}, {"event.error_code", "x"}}));
  EXPECT_TRUE(client->sendIngestEvent({{"event.subcategory", "D"}, {"event.workflow", "Custom"}}));
  // Sent after the event with its own workflow, to show that "Custom" applied to that event only
  // and the default "Bootstrap" is back.
  EXPECT_TRUE(client->sendEvent("", "E", "t", "s", "v"));
  // Keyed by subcategory, so the checks do not depend on the order of arrival. Two events with the
  // same subcategory would leave fewer than five entries.
  std::map<std::string, Map> bySubcategory;
  for (const Event& e : finishAndRead(5)) {
    bySubcategory[e.data.at("event.subcategory")] = e.data;
    // TEST is a stage run: its configuration and environment.
    EXPECT_EQ(e.top["environment"].asString(), "stage");
  }
  ASSERT_EQ(bySubcategory.size(), 5u) << dump();
  const Map& a = bySubcategory["A"];
  EXPECT_EQ(a.count("event.value"), 0u);
  EXPECT_EQ(a.count("event.context_guid"), 0u);
  const Map& b = bySubcategory["B"];
  EXPECT_EQ(b.count("event.error_code"), 0u);
  EXPECT_EQ(b.count("qzi.sub_error_code"), 0u);
  EXPECT_EQ(b.at("event.error_desc"), "");
  EXPECT_EQ(b.at("event.type"), "error");
  const Map& c = bySubcategory["C"];
  EXPECT_EQ(c.at("event.error_code"), "212");
  EXPECT_EQ(c.at("qzi.sub_error_code"), "7");
  EXPECT_EQ(c.at("event.type"), "error");
  EXPECT_EQ(c.at("event.context_guid"), "ctx");
  EXPECT_EQ(bySubcategory["D"].at("event.workflow"), "Custom");
  EXPECT_EQ(bySubcategory["E"].at("event.workflow"), "Bootstrap");
}

// Writes the workflow's records directly and sends the click itself; the next test reaches the
// same event through the setters and a confirmed quit.
TEST_F(Ingest, QuitClickCarriesProgressErrorAndScreen) {
  webinstaller::WorkflowManager& workflow = *context->workflowManager;
  workflow.workflowData.screen = webinstaller::WorkflowManager::MAIN_SCREEN;
  workflow.workflowData.state = webinstaller::WorkflowManager::INSTALLING_ZQZ;
  std::snprintf(workflow.workflowData.shownErrorCode, 100, "%s", "P212");
  std::snprintf(workflow.workflowData.errorText, 100, "%s", "older-os");
  // The first number is in minutes and is sent in milliseconds: 3 * 60 * 1000 gives the
  // event.value of 180000. The 5 and the 40 are sent unchanged as qzi.minutes_left_max and
  // event.count.
  workflow.progressData = {3, 5, 40};
  context->screenShownTime = std::time(nullptr);
  QBTIngestWrapper* client = start();
  EXPECT_EQ(client->getCurrentSubcategory(), "QZI Install");
  // Sent before the loop below overwrites the shown code. The event still carries 212, from
  // "P212".
  EXPECT_TRUE(client->sendQuitClickEvent());
  // Shown codes without a known letter and a number stay whole, as "wxm".
  const std::pair<const char*, std::pair<const char*, const char*>> codes[] = {
      {"C0", {"C0", "wxm"}}, {"E101", {"E101", "wxm"}}, {"K703", {"703", "wxm"}},
      {"C12", {"12", "qzim"}}, {"P21x", {"P21x", "wxm"}}};
  // A code is split only when a known letter is followed by nothing but a number other than zero.
  // "C12" gives 12 with "qzim", but "C0" and "P21x" stay whole, as does "E101" for its letter.
  for (const auto& [shown, expected] : codes) {
    Map event;
    std::snprintf(workflow.workflowData.shownErrorCode, 100, "%s", shown);
    // Only fills the map and sends nothing, so the loop adds no events to the one expected below.
    QBTIngestWrapper::addErrorParameters(workflow.workflowData, event);
    EXPECT_EQ(event["event.error_code"], expected.first) << shown;
    EXPECT_EQ(event["event.error_type"], expected.second) << shown;
  }
  const auto events = finishAndRead(1);
  ASSERT_EQ(events.size(), 1u) << dump();
  const Map& data = events[0].data;
  const Map expected = {{"event.context_guid", "qbt-quit-clicked"},
                        {"event.subcategory", "QZI Install"},
                        {"event.type", "click"},
                        {"event.subtype", "quit"},
                        {"event.value", "180000"},
                        {"qzi.minutes_left_max", "5"},
                        {"event.count", "40"},
                        {"event.error_code", "212"},
                        {"event.error_type", "pkr"},
                        {"qzi.sub_error_code", "older-os"},
                        {"event.pagename", "MAIN_SCREEN"},
                        {"ui.sequence", "INSTALLING_ZQZ"}};
  for (const auto& [key, value] : expected) {
    auto got = data.find(key);
    ASSERT_NE(got, data.end()) << key << "\n" << dump();
    EXPECT_EQ(got->second, value) << key;
  }
  // An upper bound and not an exact value, since time passes between setting screenShownTime and
  // sending the event.
  EXPECT_LE(std::stoll(data.at("qzi.screen_time_elapsed")), 60);
  // The error text "older-os" goes out as qzi.sub_error_code, not as a description.
  EXPECT_EQ(data.count("event.error_desc"), 0u);
}

// Runs the quit twice through the workflow manager, which finds the started client itself; the
// pointer start() returns is not needed here.
TEST_F(Ingest, ConfirmedQuitSendsTheClickWithTheRecordsSet) {
  using W = webinstaller::WorkflowManager;
  W& workflow = *context->workflowManager;
  start();
  // Set the way the mediator and the error handling set them; the second
  // quit follows an install-manager code without a number.
  const char* shownCodes[] = {"P212", "C0"};
  for (const char* shown : shownCodes) {
    // Set again on each pass, because the quit before it left the state at TERMINATE_QBT.
    workflow.setCurrentState(W::SHOW_MAIN_SCREEN);
    workflow.setCurrentScreen(W::MAIN_SCREEN);
    workflow.setProgressData({3, 5, 40});
    workflow.setShownErrorCode(shown);
    // The confirmation has to count as shown before the quit action is processed; this is the
    // confirmed quit, the one that sends the click and ends the run.
    workflow.setQuitConfirmationShown(true);
    workflow.setCurrentUIAction(W::UI_ACTION_QUIT);
    EXPECT_FALSE(workflow.processUIAction());
    EXPECT_EQ(workflow.getCurrentState(), W::TERMINATE_QBT);
  }
  const auto events = finishAndRead(2);
  ASSERT_EQ(events.size(), 2u) << dump();
  const std::pair<const char*, const char*> codes[] = {{"212", "pkr"}, {"C0", "wxm"}};
  // Events are matched to codes by index, so this also relies on the collector keeping the order
  // of sending.
  for (size_t i = 0; i < 2; ++i) {
    const Map& data = events[i].data;
    EXPECT_EQ(data.at("event.context_guid"), "qbt-quit-clicked");
    EXPECT_EQ(data.at("event.value"), "180000");
    EXPECT_EQ(data.at("qzi.minutes_left_max"), "5");
    EXPECT_EQ(data.at("event.count"), "40");
    EXPECT_EQ(data.at("event.error_code"), codes[i].first);
    EXPECT_EQ(data.at("event.error_type"), codes[i].second);
    EXPECT_EQ(data.at("event.pagename"), "MAIN_SCREEN");
    // The click reports the state from before the quit, although the workflow had moved on to
    // TERMINATE_QBT by the time processUIAction() returned.
    EXPECT_EQ(data.at("ui.sequence"), "SHOW_MAIN_SCREEN");
  }
}

// A failing SDK must not stop the installer: start() still returns a client, and sending then
// reports false and logs an error instead of throwing.
TEST_F(Ingest, AnSdkThatCannotStartLeavesTheRunWithoutAnalytics) {
  // The SDK cannot make its ingest instance.
  meridot::Session::setInstanceFactory(
      [](const std::string&, const std::string&,
         meridot::Session::ErrorCallback) -> std::shared_ptr<meridot::IngestInstance> {
        // Thrown from inside the SDK's own start, so it is the wrapper's start that has to cope
        // with it.
        throw std::runtime_error("no instance");
      });
  QBTIngestWrapper* client = start();
  // The factory is static and would outlive this test. It is reset right after start(), before any
  // check, so that later tests get the normal one.
  meridot::Session::setInstanceFactory({});
  EXPECT_FALSE(client->sendEvent("", "A", "t", "s", ""));
  EXPECT_TRUE(log.contains("Failed to initialize Ingest framework"));
  EXPECT_TRUE(log.contains("Error in ingest event"));
}

// Needs the context and the wrapper but no running SDK, as nothing is sent; it only parses install
// results into a map and a text.
TEST(IngestStatusData, InstallResultParametersLaterValueWins) {
  lumora::testing::Sandbox box;
  webinstaller::installInterfaceLayer();
  ApplicationContext::getInstance();
  QBTIngestWrapper* client = QBTIngestWrapper::getInstance();
  Map event{{"keep", "1"}};
  std::string text = "old";
  // Each parameter name gets the prefix "qzi.". The map keeps the last value of a repeated name,
  // so exitCode ends as 7, while the text lists both values in document order.
  EXPECT_TRUE(client->addPKRStatusData(
      "<install_result><evq_params><param name=\"exitCode\">1</param>"
      "<param name=\"exitCode\">7</param><param name=\"locked\"></param></evq_params>"
      "</install_result>",
      event, text));
  EXPECT_EQ(event, (Map{{"keep", "1"}, {"qzi.exitCode", "7"}, {"qzi.locked", ""}}));
  // The text replaces "old" and is not appended to it. The separator follows every entry, the last
  // one included, and an empty value leaves two spaces before it.
  EXPECT_EQ(text, "qzi.exitCode : 1 {{|}} qzi.exitCode : 7 {{|}} qzi.locked :  {{|}} ");
  // A result without parameters is valid and gives an empty text.
  EXPECT_TRUE(client->addPKRStatusData("<install_result/>", event, text));
  EXPECT_EQ(text, "");
  text = "old";
  // The element is never closed, so parsing fails. The text is emptied all the same, and no stale
  // value is left for the caller.
  EXPECT_FALSE(client->addPKRStatusData("<install_result>", event, text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(client->getInstallTypeName(), "QZI Install");
  client->isUpdate = true;
  EXPECT_EQ(client->getInstallTypeName(), "QZI Update");
  // The context is a singleton, so it is deleted here for the next test to begin with a new one.
  ApplicationContext::deleteInstance();
}

TEST(IngestSubcategory, ByScreenAndSignInKind) {
  lumora::testing::Sandbox box;
  webinstaller::installInterfaceLayer();
  ApplicationContext* context = ApplicationContext::getInstance();
  // An array and not a literal, because argv takes pointers to writable characters. The null at
  // the end of argv is what main() would get too.
  char program[] = "webinstaller";
  char* argv[] = {program, nullptr};
  ASSERT_TRUE(context->initialize(1, argv));
  QBTIngestWrapper* client = QBTIngestWrapper::getInstance();
  using W = webinstaller::WorkflowManager;
  const std::pair<W::Screen, const char*> screens[] = {
      {W::NO_SCREEN, "Boot Strap"},   {W::SPINNER_BEFORE_WELCOME_SCREEN, "Elevation+SSO"},
      {W::WELCOME_SCREEN, "Elevation+SSO"}, {W::GDPR_SCREEN, "PII"},
      {W::MAIN_SCREEN, "QZI Install"}, {W::LAUNCH_SCREEN, "QZI Install"},
      {W::PAVO_SCREEN, "PAVO"},       {W::SPINNER_AFTER_WEBSSO_POLLING_SCREEN, "PAVO"}};
  for (const auto& [screen, name] : screens) {
    context->workflowManager->workflowData.screen = screen;
    EXPECT_EQ(client->getCurrentSubcategory(), name) << screen;
  }
  // The loop left the screen at SPINNER_AFTER_WEBSSO_POLLING_SCREEN, which gave "PAVO"; with the
  // flag set the same screen gives "SSO".
  context->viewMediator->showSSOInfo = true;
  EXPECT_EQ(client->getCurrentSubcategory(), "SSO");
  // The welcome screen keeps its own name even with showSSOInfo still set, so the flag does not
  // apply to every screen.
  context->workflowManager->workflowData.screen = W::WELCOME_SCREEN;
  EXPECT_EQ(client->getCurrentSubcategory(), "Elevation+SSO");
  ApplicationContext::deleteInstance();
}

}  // namespace

namespace {

TEST_F(Ingest, TheSignInFailureAndNetworkCheckEvents) {
  start();
  webinstaller::UserProfile& profile = *context->userProfile;
  // The operation, code and message are joined with colons into the description,
  // "InitializeProfile:-1:Timeout". The -1 appears only there; event.error_code is 705.
  profile.vrtWrapper->sendVRTErrorEvent("InitializeProfile", -1, "Timeout", "");
  profile.networkState = webinstaller::NETWORK_STATE_ONLINE;
  // The network state alone selects success or error as the event type. Empty arguments drop the
  // code and description fields, as the checks on the second event show.
  profile.sendNetworkCheckEvent("", "");
  profile.networkState = webinstaller::NETWORK_STATE_OFFLINE;
  profile.sendNetworkCheckEvent("503", "busy");
  const auto events = finishAndRead(3);
  ASSERT_EQ(events.size(), 3u) << dump();
  const Map& failure = events[0].data;
  EXPECT_EQ(failure.at("event.subcategory"), "Boot Strap");
  EXPECT_EQ(failure.at("event.type"), "error");
  EXPECT_EQ(failure.at("event.subtype"), "error");
  EXPECT_EQ(failure.at("event.error_code"), "705");
  EXPECT_EQ(failure.at("event.error_type"), "wxm");
  EXPECT_EQ(failure.at("event.error_desc"), "InitializeProfile:-1:Timeout");
  // Unlike sendEvent(), which leaves out an empty value, this event carries event.value as an
  // empty string. The count is asserted first because at() throws on a missing key.
  ASSERT_EQ(failure.count("event.value"), 1u);
  EXPECT_EQ(failure.at("event.value"), "");
  EXPECT_EQ(failure.count("qzi.sub_error_code"), 0u);

  const Map& reachable = events[1].data;
  EXPECT_EQ(reachable.at("event.subcategory"), "Network Error");
  // These events replace the usual "Bootstrap" workflow with their own.
  EXPECT_EQ(reachable.at("event.workflow"), "Debug");
  EXPECT_EQ(reachable.at("qzi.event_code"), "QZI_NETWORK_CHECK");
  EXPECT_EQ(reachable.at("qzi.event_type"), "CDN_SERVER_SUCCESS");
  EXPECT_EQ(reachable.count("event.error_code"), 0u);
  EXPECT_EQ(reachable.count("event.error_desc"), 0u);
  const Map& unreachable = events[2].data;
  EXPECT_EQ(unreachable.at("qzi.event_type"), "CDN_SERVER_ERROR");
  EXPECT_EQ(unreachable.at("event.error_code"), "503");
  EXPECT_EQ(unreachable.at("event.error_desc"), "busy");
}

}  // namespace
