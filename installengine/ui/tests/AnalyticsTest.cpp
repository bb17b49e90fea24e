// The install engine's analytics against the simulator's event-tracking and
// ingest collectors, over https on loopback.

#include <gtest/gtest.h>
#include <json/json.h>
#include <pugixml.hpp>

#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/db/IngestManager.h"
#include "installengine/ui/AnalyticsManager.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/UserProfileWrapper.h"
#include "installengine/ui/VRTUserProfile.h"
#include "platform/plist/Plist.h"
#include "testing/services-sim/EventTracking.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/net/TestCertificates.h"
#include "utility-services/events/EVQManager.h"

namespace sim = lumora::standins::sim;
using Params = std::vector<std::pair<std::string, std::string>>;

namespace {

// One event-tracking event: its code and its parameters in their order.
struct EvqEvent {
  std::string code;
  Params params;
  // Gives the first parameter of that name. No value means the parameter was not sent, which the
  // tests tell apart from one sent empty.
  std::optional<std::string> param(const std::string& name) const {
    for (const auto& [k, v] : params)
      if (k == name) return v;
    return std::nullopt;
  }
};

// One event of an ingest post, with its data flattened to strings. The authorization comes from
// the post's header, so events sent in one post share it.
struct IngestEvent {
  std::string project, type;
  std::map<std::string, std::string> data;
  std::string authorization;
  std::optional<std::string> get(const std::string& key) const {
    auto found = data.find(key);
    if (found == data.end()) return std::nullopt;
    return found->second;
  }
};

// Gives each test its own TLS simulator with both collectors, and a sandbox whose hosts files
// point the analytics at it. The tests create managers, send, call shutdown() and then read back
// what arrived through evqEvents() and ingestEvents().
class Analytics : public ::testing::Test {
 protected:
  void SetUp() override {
    certs = std::make_unique<lumora::testing::TestCertificates>(certDir.path());
    // The server's certificate is made for the test, so its root has to be trusted before a client
    // connects, or the https requests would fail.
    certs->trustUnderSystemRoot();
    sim::ServicesSimulator::Options o;
    o.tls = true;
    o.certFile = certs->serverCert();
    o.keyFile = certs->serverKey();
    server = std::make_unique<sim::ServicesSimulator>(o);
    // The port is read below, after the start. A fatal failure here also keeps the test body from
    // running without a server.
    ASSERT_TRUE(server->start()) << server->lastError();
    tracking = std::make_unique<sim::EventTrackingService>(*server);
    ingest = std::make_unique<sim::IngestService>(*server);
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    lumora::platform::Plist evqHosts, ingestHosts;
    // The same host is entered for each environment name, so the events reach the simulator
    // whichever of these the code under test picks.
    for (const char* key : {"Development", "QA", "Stage", "Production"}) evqHosts.setString(key, host);
    for (const char* key : {"Stage", "Production"}) ingestHosts.setString(key, host);
    ASSERT_TRUE(evqHosts.save(box.path(AnalyticsFramework::kEVQHostsPlist)));
    ASSERT_TRUE(ingestHosts.save(box.path(AnalyticsFramework::kIngestHostsPlist)));
  }

  // Parses the received bodies into one flat list, in order of arrival. A body may hold several
  // events under its eventList, so the number of events can exceed the number of requests.
  std::vector<EvqEvent> evqEvents() const {
    std::vector<EvqEvent> out;
    for (const std::string& body : tracking->received()) {
      pugi::xml_document doc;
      EXPECT_TRUE(doc.load_string(body.c_str())) << body;
      for (pugi::xpath_node node : doc.select_nodes("/eventList/HostedServicesEvent")) {
        EvqEvent event;
        event.code = node.node().child_value("eventCode");
        for (pugi::xml_node p : node.node().child("eventParamData").children("eventParam"))
          event.params.emplace_back(p.attribute("name").value(), p.child_value());
        out.push_back(event);
      }
    }
    return out;
  }
  // The same for the JSON posts: each entry of a post's "events" array becomes one IngestEvent.
  std::vector<IngestEvent> ingestEvents() const {
    std::vector<IngestEvent> out;
    for (const sim::RecordedRequest& post : ingest->received()) {
      Json::Value body;
      Json::CharReaderBuilder reader;
      std::string errors;
      std::istringstream in(post.body);
      EXPECT_TRUE(Json::parseFromStream(reader, in, &body, &errors)) << post.body;
      for (const Json::Value& e : body["events"]) {
        IngestEvent event;
        event.project = e["project"].asString();
        event.type = e["ingesttype"].asString();
        // asString turns scalar values into text, so the tests compare strings whatever JSON type
        // was sent.
        for (const std::string& key : e["data"].getMemberNames()) event.data[key] = e["data"][key].asString();
        event.authorization = post.header("Authorization");
        out.push_back(event);
      }
    }
    return out;
  }

  lumora::testing::Sandbox box;
  // Members are destroyed in reverse order: the two services go before the server they were given,
  // and the server before the certificates and their directory.
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::EventTrackingService> tracking;
  std::unique_ptr<sim::IngestService> ingest;
};

// Adds a product with the fixed platform "osx10-64", which reappears in the product documents
// expected below. The pointer is returned so that a test can set more fields, such as errorState.
// Products count as selected unless the caller passes "false".
SingleProductData* addProduct(ESDMetaData& meta, const char* code, const char* version,
                              const char* name, const char* selected = "true") {
  SingleProductData* p = meta.getNewSingleProductObject();
  p->qrpCode = code;
  p->tabulaVersion = version;
  p->name = name;
  p->platform = "osx10-64";
  p->isSelected = selected;
  return p;
}

// Runs pairs of mode and event code through a manager and checks the names in both collectors.
// WorkflowStart, for example, is VXESD_INSTALL_START for EsdProduct, VXESD_UNINSTALL_START for
// EsdUninstall and nothing at all for KelpPackageDownload.
TEST_F(Analytics, NamesTypesAndSubtypesFollowTheRunMode) {
  using M = ApplicationMode;
  using E = EventCode;
  struct Case {
    M mode;
    E code;
    const char* name;  // null: nothing is sent
    const char* type;
    // An empty string differs from null here: the key must be present with an empty value, as for
    // OptionsContinueClicked.
    const char* subtype;
    const char* workflow;
  };
  const Case cases[] = {
      {M::EsdProduct, E::WorkflowStart, "VXESD_INSTALL_START", "install", "start", "Apps"},
      {M::EsdUninstall, E::WorkflowStart, "VXESD_UNINSTALL_START", "uninstall", "start", "Apps"},
      {M::EsdUninstall, E::ZqzInstallStart, nullptr, nullptr, nullptr, nullptr},
      {M::EsdUninstall, E::WorkflowEnd, "VXESD_UNINSTALL_END", "uninstall", "end", "Apps"},
      {M::EsdSuite, E::WorkflowStart, "VXESD_SUITE_INSTALL_START", "install", "start", "Apps"},
      {M::EsdSuite, E::ProductInstallStart, "VXESD_INSTALL_PRODUCT_INSTALL_START", "installproduct",
       "start", "Apps"},
      {M::EsdUpdate, E::ProductInstallEnd, "VXESD_UPDATE_PRODUCT_UPDATE_END", "installproduct", "end",
       "Apps"},
      {M::EsdUpdate, E::CheckForUpdateStart, "VXESD_CHECK_FOR_UPDATE_START", "debug", "log", "Debug"},
      {M::EsdProduct, E::CheckForUpdateStart, nullptr, nullptr, nullptr, nullptr},
      {M::WXMInstall, E::ZqzInstallError, "VXESD_INSTALL_ZQZ_INSTALL_ERROR", "error", "errorzqz",
       "Bootstrap"},
      {M::EsdProduct, E::OptionsContinueClicked, "VXESD_INSTALL_OPTIONS_CONTINUE_CLICKED", "language",
       "", "Apps"},
      {M::KelpPackageDownload, E::SignInFailedContinue, "SIGN_IN_FAILED_WORKFLOW_CONTINUE", "signin",
       "continued-with-browser-signin-error", "Apps"},
      {M::EsdHelper, E::ConsentAlreadyAccepted, "DATA_COLLECTION_CONSENT_ALREADY_ACCEPTED", "consent",
       "already-accepted", "Apps"},
      {M::KelpPackageDownload, E::WorkflowStart, nullptr, nullptr, nullptr, nullptr},
      {M::EsdProduct, E::None, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Failures inside the loop share the same lines, so the mode and code numbers are added to
    // their messages.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " " +
                 std::to_string(static_cast<int>(c.code)));
    // The collectors outlive the loop's passes; without clearing them, the counts below would
    // include the events of earlier cases.
    tracking->clear();
    ingest->clear();
    // The mode is fixed at construction, so each case needs its own manager.
    AnalyticsManager analytics(c.mode, nullptr, nullptr, nullptr, nullptr);
    // The result says whether the mode has a name for this code: false must go together with
    // nothing received.
    EXPECT_EQ(analytics.createAndSendEvent(c.code), c.name != nullptr);
    // The tests read the collectors after shutdown(), when the manager has finished sending.
    analytics.shutdown();
    const auto evq = evqEvents();
    const auto json = ingestEvents();
    if (!c.name) {
      EXPECT_TRUE(evq.empty());
      EXPECT_TRUE(json.empty());
      // Leaving here also keeps the null names away from the string comparisons below.
      continue;
    }
    // Exactly one event per collector. The assertions are fatal because the lines below index the
    // first element.
    ASSERT_EQ(evq.size(), 1u);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(evq[0].code, c.name);
    EXPECT_EQ(json[0].project, "vxbs");
    EXPECT_EQ(json[0].type, "meridot");
    EXPECT_EQ(json[0].get("event.type"), c.type);
    EXPECT_EQ(json[0].get("event.subtype"), c.subtype);
    EXPECT_EQ(json[0].get("event.workflow"), c.workflow);
  }
}

// Fills settings, product and profile with distinct values, sends two events, and checks that both
// collectors receive them under their own key names. The event-tracking side is checked for order
// too, the ingest side for values alone.
TEST_F(Analytics, EveryEventCarriesTheDefaultParametersInOrder) {
  ConfigXml config;
  config.setValueForKey("productInstallLanguage", "fr_FR");
  config.setValueForKey("appLocale", "de_DE");
  config.setValueForKey("isSilent", "true");
  ESDMetaData meta(&config);
  addProduct(meta, "PHSP", "24.1", "Photo Tool");
  UserProfileWrapper wrapper;
  wrapper.profile = new VRTUserProfile();
  BaseUserProfile& p = *wrapper.profile;
  p.userId = "PG-1";
  p.deviceId = "dev-1";
  p.countryCode = "DE";
  p.accountType = "type2";
  p.serviceCode = "sc";
  p.serviceLevel = "lvl";
  p.serviceStatus = "ACTIVE";
  p.clientId = "QZ_VX_ESD_5_2";
  p.accessToken = "AT-77";
  AnalyticsManager analytics(ApplicationMode::EsdProduct, nullptr, &config, &meta, nullptr);
  analytics.setUserProfile(&wrapper);
  // The rollback parameter is added before the download one, and the download one twice. The
  // expected result has the download parameter first, once, and with the later value "false": a
  // repeated name replaces the value, and the order of the calls does not decide the order sent.
  analytics.addEventParamAnalytics("UseSkyrailRollback", "vxbs.use_skyrail_rollback", "false");
  analytics.addEventParamAnalytics("UseRedfinchDownload", "vxbs.use_redfinch_download", "true");
  analytics.addEventParamAnalytics("UseRedfinchDownload", "vxbs.use_redfinch_download", "false");
  ASSERT_TRUE(analytics.createAndSendEvent(EventCode::WorkflowStart));
  // The second argument is the progress; the first event has none, so the two can be compared.
  ASSERT_TRUE(analytics.createAndSendEvent(EventCode::ProductInstallEnd, "100"));
  analytics.shutdown();

  const auto evq = evqEvents();
  ASSERT_EQ(evq.size(), 2u);
  std::vector<std::string> names;
  for (const auto& [k, v] : evq[0].params) names.push_back(k);
  const std::vector<std::string> expected = {
      "ProductID", "ProductVersion", "ProductLanguage", "UseRedfinchDownload", "UseSkyrailRollback",
      "Locale", "IsSuite", "IsQBT", "IsNonQZ", "ZarvoID", "DeviceID", "VXESD_SKYRAIL_VERSION", "OS",
      "OSBitness", "OSVersion", "SessionID"};
  // Further parameters may follow the sixteen defaults, so the prefix alone is compared. The size
  // is asserted first because the range below would otherwise run past the end.
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + expected.size()), expected);
  // Values that can be foretold. The OS version and bitness depend on the machine and the session
  // on the run, so they are left out here.
  const Params values = {{"ProductID", "PHSP"},  {"ProductVersion", "24.1"}, {"ProductLanguage", "fr_FR"},
                         {"UseRedfinchDownload", "false"}, {"Locale", "de_DE"},  {"IsSuite", "false"},
                         {"IsQBT", "false"},     {"IsNonQZ", "false"},      {"ZarvoID", "PG-1"},
                         {"DeviceID", "dev-1"},  {"VXESD_SKYRAIL_VERSION", "5.9.0.373"}, {"OS", "mac"}};
  for (const auto& [k, v] : values) EXPECT_EQ(evq[0].param(k), v) << k;
  EXPECT_EQ(evq[1].param("CurrentProgress"), "100");
  // The session is a GUID in braces with upper-case hex digits in groups of 8, 4, 4, 4 and 12. It
  // must be the same for both events of one manager.
  const std::string session = evq[0].param("SessionID").value_or("");
  EXPECT_TRUE(std::regex_match(session, std::regex(R"(\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\})")))
      << session;
  EXPECT_EQ(evq[1].param("SessionID"), session);

  const auto json = ingestEvents();
  ASSERT_EQ(json.size(), 2u);
  // The same facts under the ingest names. The OS version and session are taken from the
  // event-tracking event, which checks that the two collectors agree.
  const std::map<std::string, std::string> ingestValues = {
      {"env.fw.name", "fresh"},
      {"event.subcategory", "ESDInstall"},
      {"event.workflow", "Apps"},
      {"content.id", "PHSP"},
      {"content.version", "24.1"},
      {"vxbs.product_install_language", "fr_FR"},
      {"content.name", "Photo Tool"},
      {"content.category", "DESKTOP"},
      {"vxbs.use_redfinch_download", "false"},
      {"vxbs.use_skyrail_rollback", "false"},
      {"event.language", "de_DE"},
      {"vxbs.is_suite", "false"},
      {"vxbs.is_qbt", "false"},
      {"vxbs.is_non_QZ", "false"},
      {"ui.view_type", "silent"},
      {"event.user_guid", "PG-1"},
      {"event.device_guid", "dev-1"},
      {"vxbs.country_code", "DE"},
      {"vxbs.account_type", "type2"},
      {"user.service_code", "sc"},
      {"user.service_level", "lvl"},
      {"user.service_status", "ACTIVE"},
      {"source.client_id", "QZ_VX_ESD_5_2"},
      {"source.version", "5.9.0.373"},
      {"source.os_version", evq[0].param("OSVersion").value_or("?")},
      {"event.session_guid", session},
      {"source.name", "VX Bootstrapper"},
      {"event.user_agent", "VXBS/5.9.0.373/mac"},
      {"event.category", "DESKTOP"},
      {"event.context_sequence", "Unknown"},
  };
  for (const IngestEvent& e : json) {
    for (const auto& [k, v] : ingestValues) EXPECT_EQ(e.get(k), v) << k;
    // The platform's value depends on the machine, so its presence is enough.
    EXPECT_TRUE(e.get("source.platform").has_value());
    // The event-tracking name must not appear among the ingest keys.
    EXPECT_FALSE(e.get("OS").has_value());
    // The header is the profile's access token, AT-77, after "Bearer ".
    EXPECT_EQ(e.authorization, "Bearer AT-77");
  }
  // The event sent without progress must leave the key out rather than send it empty.
  EXPECT_FALSE(json[0].get("event.value").has_value());
  EXPECT_EQ(json[1].get("event.value"), "100");
}

// In a suite, a product's install event carries the product's code as the ID but keeps the suite's
// name and version: content.version is 2025, not the product's 24.1. Other events, such as
// WorkflowStart, use an ID made from the suite's name.
TEST_F(Analytics, ASuiteNamesItselfExceptInItsProductsInstallEvents) {
  ConfigXml config;
  ESDMetaData meta(&config);
  meta.name = "Creative Suite - Pro";
  meta.version = "2025";
  addProduct(meta, "PHSP", "24.1", "Photo Tool");
  AnalyticsManager analytics(ApplicationMode::EsdSuite, nullptr, &config, &meta, nullptr);
  ASSERT_TRUE(analytics.createAndSendEvent(EventCode::ProductInstallStart));
  ASSERT_TRUE(analytics.createAndSendEvent(EventCode::WorkflowStart));
  analytics.shutdown();
  const auto evq = evqEvents();
  const auto json = ingestEvents();
  ASSERT_EQ(evq.size(), 2u);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(evq[0].param("ProductID"), "PHSP");
  EXPECT_EQ(evq[0].param("SuiteName"), "Creative Suite - Pro");
  EXPECT_EQ(json[0].get("content.id"), "PHSP");
  EXPECT_EQ(json[0].get("content.name"), "Creative Suite - Pro");
  EXPECT_EQ(json[0].get("content.version"), "2025");
  EXPECT_EQ(json[0].get("vxbs.is_suite"), "true");
  EXPECT_EQ(json[0].get("event.subcategory"), "SuiteInstall");
  // The ID is the suite's name without its spaces and hyphen: "Creative Suite - Pro" becomes
  // "CreativeSuitePro".
  EXPECT_EQ(evq[1].param("ProductID"), "CreativeSuitePro");
  EXPECT_EQ(evq[1].param("ProductVersion"), "2025");
  EXPECT_EQ(json[1].get("content.id"), "CreativeSuitePro");
}

// Checks the product lists sent with a suite's result and with the options event. Of the three
// products, AAA is selected and in error, BBB is selected without error and CCC is not selected,
// so the result lists them as failed, succeeded and unattempted.
TEST_F(Analytics, TheSuiteResultAndTheOptionsEventCarryTheirDocuments) {
  ConfigXml config;
  config.setValueForKey("productInstallLocation", "/Applications");
  config.setValueForKey("productInstallLanguage", "ja_JP");
  ESDMetaData meta(&config);
  addProduct(meta, "AAA", "1.0", "First")->errorState.isSet = true;
  addProduct(meta, "BBB", "2.0", "Second");
  addProduct(meta, "CCC", "3.0", "Third", "false");
  // A second set with no selected product, for the case of an empty selection.
  ESDMetaData none(&config);
  addProduct(none, "DDD", "4.0", "Fourth", "false");
  {
    // Each manager is shut down before the next one is made, so the events arrive in a known
    // order: the suite's result and options events at 0 and 1, the empty selection's at 2, the
    // single product's at 3.
    AnalyticsManager suite(ApplicationMode::EsdSuite, nullptr, &config, &meta, nullptr);
    ASSERT_TRUE(suite.createAndSendSuiteInstallCompleteEvent(EventCode::WorkflowEnd));
    ASSERT_TRUE(suite.createAndSendInstallOptionsContinueEvent(EventCode::OptionsContinueClicked));
    suite.shutdown();
  }
  {
    AnalyticsManager empty(ApplicationMode::EsdSuite, nullptr, &config, &none, nullptr);
    ASSERT_TRUE(empty.createAndSendInstallOptionsContinueEvent(EventCode::OptionsContinueClicked));
    empty.shutdown();
  }
  {
    AnalyticsManager product(ApplicationMode::EsdProduct, nullptr, &config, &meta, nullptr);
    ASSERT_TRUE(product.createAndSendInstallOptionsContinueEvent(EventCode::OptionsContinueClicked));
    product.shutdown();
  }
  // The documents are compared as text, so the keys stand in alphabetical order and without
  // spaces, as they are expected from the writer.
  const std::string a = R"({"Platform":"osx10-64","QrpCode":"AAA","TabulaVersion":"1.0"})";
  const std::string b = R"({"Platform":"osx10-64","QrpCode":"BBB","TabulaVersion":"2.0"})";
  const std::string c = R"({"Platform":"osx10-64","QrpCode":"CCC","TabulaVersion":"3.0"})";
  const auto evq = evqEvents();
  const auto json = ingestEvents();
  ASSERT_EQ(evq.size(), 4u);
  ASSERT_EQ(json.size(), 4u);
  // AAA and BBB appear twice, once as selected and once under their outcome; CCC appears as
  // unattempted alone.
  const std::string status = "{\"FailedInstalls\":[" + a + "],\"SelectedProducts\":[" + a + "," + b +
                             "],\"SuccessInstalls\":[" + b + "],\"UnattemptedInstalls\":[" + c + "]}";
  EXPECT_EQ(evq[0].code, "VXESD_SUITE_INSTALL_END");
  EXPECT_EQ(evq[0].param("ProductsStatus"), status);
  EXPECT_EQ(json[0].get("vxbs.suite_product_status"), status);
  // The counts match the lists: two selected, split into one success and one failure, and one
  // unattempted.
  const Params counts = {{"SelectedInstallCount", "2"}, {"SuccessInstallCount", "1"},
                         {"FailedInstallCount", "1"}, {"UnattemptedInstallCount", "1"}};
  for (const auto& [k, v] : counts) EXPECT_EQ(evq[0].param(k), v) << k;
  EXPECT_EQ(json[0].get("vxbs.suite_selected_install_count"), "2");
  EXPECT_EQ(json[0].get("vxbs.suite_unattempted_install_count"), "1");

  EXPECT_EQ(evq[1].param("ProductsSelected"), "{\"SelectedProducts\":[" + a + "," + b + "]}");
  EXPECT_EQ(json[1].get("vxbs.suite_mode_products_selected"), "{\"SelectedProducts\":[" + a + "," + b + "]}");
  // With nothing selected the list is null, not an empty array.
  EXPECT_EQ(evq[2].param("ProductsSelected"), R"({"SelectedProducts":null})");
  // The three options events carry location and language whether or not they carry a list of
  // products.
  for (size_t i : {1, 2, 3}) {
    EXPECT_EQ(evq[i].param("LocationSelected"), "/Applications");
    EXPECT_EQ(evq[i].param("LanguageSelected"), "ja_JP");
    EXPECT_EQ(json[i].get("vxbs.product_install_location"), "/Applications");
  }
  // A single product's event has no product list, although the same three products were given to
  // its manager.
  EXPECT_EQ(evq[3].code, "VXESD_INSTALL_OPTIONS_CONTINUE_CLICKED");
  EXPECT_FALSE(evq[3].param("ProductsSelected").has_value());
  EXPECT_FALSE(json[3].get("vxbs.suite_mode_products_selected").has_value());
}

// Covers three ways of sending, with no settings or metadata given: by a mapped state, as an error
// and as a consent. The consent event adds the label of the button pressed.
TEST_F(Analytics, ErrorConsentAndStateEvents) {
  AnalyticsManager analytics(ApplicationMode::EsdProduct, nullptr, nullptr, nullptr, nullptr);
  analytics.addStateToEventCodeMapping(7, STATE_POS_START, EventCode::ProductInstallStart);
  EXPECT_TRUE(analytics.trackBootstrapperState(7, STATE_POS_START));
  // State 7 is mapped for its start alone. Its end returns false and sends nothing, which the
  // count of three below confirms.
  EXPECT_FALSE(analytics.trackBootstrapperState(7, STATE_POS_END));
  // The arguments are progress, error type, code, subcode and whether a retry is possible, as the
  // expected values below show. The subcode arrives at the ingest collector as event.error_desc.
  ASSERT_TRUE(analytics.createAndSendErrorEvent(EventCode::WorkflowError, "45", "InstallationError",
                                                "24", "sub-3", false));
  ASSERT_TRUE(analytics.createAndSendPIIEvent(EventCode::ConsentAccepted, "Continue"));
  analytics.shutdown();
  const auto evq = evqEvents();
  const auto json = ingestEvents();
  ASSERT_EQ(evq.size(), 3u);
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(evq[0].code, "VXESD_INSTALL_PRODUCT_INSTALL_START");
  EXPECT_EQ(evq[1].code, "VXESD_INSTALL_ERROR");
  const Params error = {{"ErrorType", "InstallationError"}, {"ErrorCode", "24"},
                        {"ErrorSubcode", "sub-3"}, {"IsErrorRetryable", "false"},
                        {"CurrentProgress", "45"}};
  for (const auto& [k, v] : error) EXPECT_EQ(evq[1].param(k), v) << k;
  EXPECT_EQ(json[1].get("event.error_type"), "InstallationError");
  EXPECT_EQ(json[1].get("event.error_code"), "24");
  EXPECT_EQ(json[1].get("event.error_desc"), "sub-3");
  EXPECT_EQ(json[1].get("vxbs.is_error_retryable"), "false");
  EXPECT_EQ(json[1].get("event.value"), "45");
  EXPECT_EQ(evq[2].param("ConsentButtonLabel"), "Continue");
  EXPECT_EQ(json[2].get("vxbs.consent_button_label"), "Continue");
  EXPECT_EQ(json[2].get("event.subtype"), "accept");
  // Without settings the product rows are left out.
  EXPECT_FALSE(evq[0].param("ProductID").has_value());
  EXPECT_FALSE(json[0].get("event.language").has_value());
}

// Goes through the sending methods with analytics switched off and expects false from each, then
// switches it on again for a single event.
TEST_F(Analytics, SwitchedOffNothingIsMadeOrSent) {
  ConfigXml config;
  ESDMetaData meta(&config);
  AnalyticsManager analytics(ApplicationMode::EsdSuite, nullptr, &config, &meta, nullptr);
  // The state is mapped so that the false from trackBootstrapperState below is due to the switch
  // and not to a missing mapping.
  analytics.addStateToEventCodeMapping(1, STATE_POS_END, EventCode::WorkflowEnd);
  analytics.setAnalyticsStatus(false);
  EXPECT_FALSE(analytics.createAndSendEvent(EventCode::WorkflowStart));
  EXPECT_FALSE(analytics.createAndSendEvent(EventCode::WorkflowStart, "5"));
  EXPECT_FALSE(analytics.createAndSendInstallOptionsContinueEvent(EventCode::OptionsContinueClicked));
  EXPECT_FALSE(analytics.createAndSendSuiteInstallCompleteEvent(EventCode::WorkflowEnd));
  EXPECT_FALSE(analytics.createAndSendPIIEvent(EventCode::ConsentAccepted, "OK"));
  EXPECT_FALSE(analytics.createAndSendErrorEvent(EventCode::WorkflowError, "1", "t", "2", "3", true));
  EXPECT_FALSE(analytics.trackBootstrapperState(1, STATE_POS_END));
  analytics.setAnalyticsStatus(true);
  EXPECT_TRUE(analytics.createAndSendEvent(EventCode::WorkflowStart));
  analytics.shutdown();
  // One event in total shows that those refused earlier were not kept back and sent after
  // switching on.
  EXPECT_EQ(evqEvents().size(), 1u);
  EXPECT_EQ(ingestEvents().size(), 1u);
}

// Two threads share one manager and send events with different progress values, 50 and 70, and
// with or without error details. A mixture of two events would show as a wrong or surplus
// parameter.
TEST_F(Analytics, TwoThreadsSendingAtOnceGiveWholeEvents) {
  AnalyticsManager analytics(ApplicationMode::EsdProduct, nullptr, nullptr, nullptr, nullptr);
  constexpr int kEach = 25;
  std::thread cancels([&] {
    for (int i = 0; i < kEach; ++i) analytics.createAndSendEvent(EventCode::CancelClicked, "50");
  });
  std::thread errors([&] {
    for (int i = 0; i < kEach; ++i)
      analytics.createAndSendErrorEvent(EventCode::WorkflowError, "70", "DownloadError", "9", "s", true);
  });
  // Both threads must have ended before shutdown(), so that it can't overtake an event still being
  // made.
  cancels.join();
  errors.join();
  analytics.shutdown();
  int cancelCount = 0, errorCount = 0;
  // The order in which the threads' events arrive is not fixed, so they are told apart by code and
  // counted rather than checked by position.
  for (const EvqEvent& e : evqEvents()) {
    if (e.code == "VXESD_INSTALL_CANCEL_CLICKED") {
      ++cancelCount;
      EXPECT_EQ(e.param("CurrentProgress"), "50");
      // An error's parameters must not leak into a cancel event made at the same time.
      EXPECT_FALSE(e.param("ErrorType").has_value());
    } else {
      ++errorCount;
      EXPECT_EQ(e.code, "VXESD_INSTALL_ERROR");
      EXPECT_EQ(e.param("CurrentProgress"), "70");
      EXPECT_EQ(e.param("ErrorType"), "DownloadError");
    }
  }
  EXPECT_EQ(cancelCount, kEach);
  EXPECT_EQ(errorCount, kEach);
  const auto json = ingestEvents();
  // 25 events from each thread make 50; a lost or doubled one changes the number.
  ASSERT_EQ(json.size(), 2u * kEach);
  for (const IngestEvent& e : json) {
    if (e.get("event.subtype") == "cancel") {
      EXPECT_EQ(e.get("event.value"), "50");
      EXPECT_FALSE(e.get("event.error_type").has_value());
    } else {
      EXPECT_EQ(e.get("event.subtype"), "errorproduct");
      EXPECT_EQ(e.get("event.value"), "70");
      EXPECT_EQ(e.get("event.error_code"), "9");
    }
  }
}

}  // namespace
