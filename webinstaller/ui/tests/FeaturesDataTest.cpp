// The feature flags against the simulator's feature service: the request as
// received, the id table, the self-update rule, reference products and the
// log-collector switches.

#include <gtest/gtest.h>
#include <strings.h>

#include <memory>

#include "testing/services-sim/ScriptedService.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/DeepJson.h"
#include "testing/TempDir.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/tests/SignInSupport.h"

namespace sim = lumora::standins::sim;
using namespace webinstaller;

namespace {

// Makes text fit for use as XML element content. It goes through the input once, so the ampersand
// of an entity it has just written is not escaped again: "<a&b>" becomes "&lt;a&amp;b&gt;". Quotes
// stay as they are, so the result isn't meant for attributes.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

// One feature as the service would send it. The id and state are put into attributes unescaped and
// must not contain quotes or markup; the data is escaped and may hold JSON, XML or broken text.
struct Entry {
  std::string id;
  std::string state;
  std::string data;
};

// Builds the service's answer in the order given. An empty list still yields a well-formed
// document, a root element with nothing in it.
std::string featureDocument(const std::vector<Entry>& entries) {
  std::string xml = "<feature-response>";
  for (const Entry& e : entries)
    xml += "<feature-entry id=\"" + e.id + "\" state=\"" + e.state + "\"><data>" + escaped(e.data) +
           "</data></feature-entry>";
  return xml + "</feature-response>";
}

// Builds a self-update value with the given rule for osx10. The macarm64 rule is fixed at
// "[20.0.0-]", which none of the system versions in these tests satisfies, so an update accepted
// by mistake under that rule couldn't go unnoticed.
std::string selfUpdate(const std::string& version, const std::string& rule) {
  return R"({"version":")" + version + R"(","rules":{"osx10":")" + rule + R"(","macarm64":"[20.0.0-]"}})";
}

// Offers two ways into FeaturesData. Tests of the request script an answer and call
// fetchFeaturesData() against the TLS server; tests of the parsing use parsed(), which puts a
// document into the object directly. Both read the product code and system version set up here.
class Features : public signin_test::SignInFixture {
 protected:
  void SetUp() override {
    SignInFixture::SetUp();
    // The server has to be running before its base URL can be registered as a catalogue host and
    // used for the feature address.
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    catalogueHosts(server->baseURL());
    service = std::make_unique<sim::ScriptedService>(*server, "GET", sim::kFeatureServicePath);
    context->configXml.setValueForKey("featureServiceUrl", server->baseURL() + sim::kFeatureServicePath);
    context->configXml.setValueForKey("qrpCode", "MAIN");
    // The default system version for the tests. It lies inside rules such as "[11.0.0-)", so those
    // entries are accepted unless a test sets another version.
    box.setOSVersion("13.2.1", "22D68");
  }
  // A fresh object over `entries`, parsed without a request.
  std::unique_ptr<FeaturesData> parsed(const std::vector<Entry>& entries) {
    auto data = std::make_unique<FeaturesData>();
    data->featureResponse = featureDocument(entries);
    // A non-fatal check, because ASSERT can't be used in a function that returns a value. It also
    // means that each caller expects the document as a whole to be readable, even when one entry's
    // data is not.
    EXPECT_TRUE(data->checkFeatureList());
    return data;
  }
  lumora::testing::TempDir certDir;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  // Answers through the server it was built on, so it is declared after it and destroyed before
  // it.
  std::unique_ptr<sim::ScriptedService> service;
};

// One object fetches twice, with the token set in between, which shows that sign-in is looked at
// for each request and not once at construction.
TEST_F(Features, TheRequestCarriesItsHeadersAndTheBearerOnlyWhenSignedIn) {
  service->setAnswer(200, featureDocument({}), "application/xml");
  FeaturesData features;
  EXPECT_TRUE(features.fetchFeaturesData());
  {
    // The profile's fields are guarded by this lock. The block ends before the fetch, so the lock
    // isn't held while the request runs.
    std::lock_guard<std::recursive_mutex> hold(profile->fieldsLock);
    profile->accessToken = "tok-feature-1";
  }
  secrets = {"tok-feature-1"};
  EXPECT_TRUE(features.fetchFeaturesData());
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, sim::kFeatureServicePath);
    EXPECT_EQ(r.query, "");
    EXPECT_EQ(r.header("x-zarvo-app-id"), "LumoraInstaller");
    EXPECT_EQ(r.header("x-zarvo-app-version"), "2.10.0.18");
    EXPECT_EQ(r.header("Accept"), "application/xml");
  }
  bool present = false;
  // HTTP header names ignore case, hence strcasecmp. Searching for the name also catches an
  // Authorization header sent with an empty value.
  for (const auto& [name, value] : requests[0].headers) present |= strcasecmp(name.c_str(), "Authorization") == 0;
  EXPECT_FALSE(present) << "no Authorization before sign-in";
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-feature-1");
}

// The embedded product details may not move the feature request, and the
// token goes only to a configured host over https: the same server reached
// by another name, or a plain one, gets the request without it.
TEST_F(Features, TheTokenReachesOnlyAConfiguredHostOverHttps) {
  // A second server without TLS, so that the plain http case has somewhere to arrive and can be
  // inspected.
  sim::ServicesSimulator plain(sim::ServicesSimulator::Options{});
  ASSERT_TRUE(plain.start()) << plain.lastError();
  sim::ScriptedService plainService(plain, "GET", sim::kFeatureServicePath);
  plainService.setAnswer(200, featureDocument({}), "application/xml");
  service->setAnswer(200, featureDocument({}), "application/xml");
  std::string port = server->baseURL().substr(server->baseURL().rfind(':'));
  const std::string elsewhere = "https://localhost" + port + sim::kFeatureServicePath;
  const std::string user = "https://user@127.0.0.1" + port + sim::kFeatureServicePath;
  const struct {
    const char* name;
    std::string embedded;     // the disk image's product details
    std::string configured;   // a featureServiceUrl of the configuration
    // Selects which server's requests are inspected: the plain one if true, otherwise the TLS one.
    bool plainServer;
    bool token;
  } cases[] = {
      {"the configured host", "", "", false, true},
      {"details' context parameter", R"({"contextParams":{"featureServiceUrl":")" + elsewhere + R"("}})", "",
       false, true},
      {"details' static feature",
       R"({"features":[{"feature":"com.zarvo.qzi.fg.static.featureServiceUrl","data":")" + elsewhere + R"("}]})",
       "", false, true},
      {"another host name", "", elsewhere, false, false},
      {"a user part", "", user, false, false},
      {"plain http", "", plain.baseURL() + sim::kFeatureServicePath, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    {
      std::lock_guard<std::recursive_mutex> hold(profile->fieldsLock);
      profile->accessToken = "tok-feature-9";
    }
    secrets = {"tok-feature-9"};
    // The two sources are loaded differently and are expected to act differently. Embedded details
    // must leave the feature address alone, while a configured value moves the request but loses
    // the token unless the host qualifies.
    if (!c.embedded.empty()) {
      ASSERT_TRUE(context->configXml.initWithEmbeddedJson(c.embedded));
    }
    if (!c.configured.empty()) context->configXml.setValueForKey("featureServiceUrl", c.configured);
    server->clearRequests();
    plain.clearRequests();
    FeaturesData features;
    EXPECT_TRUE(features.fetchFeaturesData());
    const auto requests = c.plainServer ? plain.requests() : server->requests();
    // The request must still be made when the token is withheld; only the credential is left out.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, sim::kFeatureServicePath);
    if (c.token) {
      EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-feature-9");
    } else {
      // Searches the values of all headers and not just Authorization, so a token sent under
      // another name or scheme fails as well.
      for (const auto& [name, value] : requests[0].headers)
        EXPECT_EQ(value.find("tok-feature-9"), std::string::npos) << name;
    }
    if (!c.embedded.empty()) {
      // localhost leads to the same server and path, so the request count and path can't tell
      // whether the details were followed. The Host header can.
      EXPECT_EQ(requests[0].header("Host").find("localhost"), std::string::npos) << "the details moved the request";
    }
  }
}

TEST_F(Features, AnAnswerOutsideTwoHundredsChangesNothing) {
  // The same document is served with each status, so only the status can explain a difference.
  // Applied, it turns the collector on and the precheck off; ignored, the defaults stay, with the
  // collector off and the precheck on.
  const std::string document = featureDocument({{"com.zarvo.qzi.fg.feature.enableLwt", "ENABLED", "{}"},
                                                 {"com.zarvo.qzi.fg.feature.lwtPrecheckDisable", "ENABLED", ""}});
  const struct {
    int status;
    bool fetched;
  } cases[] = {{500, false}, {404, false}, {200, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service->queueAnswer(c.status, document, "application/xml");
    FeaturesData features;
    // Lines are looked for from this mark on; otherwise the 200 case would find the message left
    // by the failures before it.
    markLog();
    EXPECT_EQ(features.fetchFeaturesData(), c.fetched);
    EXPECT_EQ(features.enableLwt, c.fetched);
    EXPECT_EQ(features.precheckLwtConsent, !c.fetched);
    EXPECT_EQ(loggedLine("Could not get FeaturesData data since it is empty"), !c.fetched);
  }
  // A 200 answer isn't enough by itself: a body that doesn't parse as XML makes the fetch fail
  // too.
  FeaturesData notXml;
  service->queueAnswer(200, "<broken", "application/xml");
  EXPECT_FALSE(notXml.fetchFeaturesData());
}

TEST_F(Features, EntriesActByTheIdTable) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool enableLwt;
    bool precheck;
    bool vcRedist;
    std::string codes;
    std::string version;
  };
  // The first row gives the defaults: collector off, precheck on, redistributable switch off, no
  // codes and no version. Each later row differs from it only where its entry acts. The precheck
  // entry is inverted, since ENABLED turns the flag to false. Unknown ids, empty ids and states
  // other than the exact text "ENABLED" leave the defaults in place.
  const Case cases[] = {
      {"nothing", {}, false, true, false, "", ""},
      {"log collector on", {{"com.zarvo.qzi.fg.feature.enableLwt", "ENABLED", R"({"errorCodeList":"A|B"})"}},
       true, true, false, "A|B", ""},
      {"log collector not enabled", {{"com.zarvo.qzi.fg.feature.enableLwt", "DISABLED", R"({"errorCodeList":"A"})"}},
       false, true, false, "", ""},
      {"state compared exactly", {{"com.zarvo.qzi.fg.feature.enableLwt", "enabled", "{}"}}, false, true, false, "", ""},
      {"codes not JSON keep the switch", {{"com.zarvo.qzi.fg.feature.enableLwt", "ENABLED", "nope"}}, true, true,
       false, "", ""},
      {"precheck off", {{"com.zarvo.qzi.fg.feature.lwtPrecheckDisable", "ENABLED", ""}}, false, false, false, "", ""},
      {"redistributable switch", {{"com.zarvo.qzi.fg.feature.vcRedistHandlingDisable", "ENABLED", ""}}, false, true,
       true, "", ""},
      {"an unknown id", {{"com.zarvo.other", "ENABLED", ""}}, false, true, false, "", ""},
      {"an empty id", {{"", "ENABLED", ""}}, false, true, false, "", ""},
      // An id holding the self-update text is a self-update entry, whatever
      // else it holds: the table is tested in order.
      {"self-update before the switches",
       {{"com.zarvo.qzi.fg.feature.enableLwt.com.zarvo.qzd.update", "ENABLED", selfUpdate("7.1.0", "[11.0.0-)")}},
       false, true, false, "", "7.1.0"},
      {"self-update disabled", {{"x.com.zarvo.qzd.update", "OFF", selfUpdate("7.1.0", "[11.0.0-)")}}, false, true,
       false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto data = parsed(c.entries);
    EXPECT_EQ(data->enableLwt, c.enableLwt);
    EXPECT_EQ(data->precheckLwtConsent, c.precheck);
    EXPECT_EQ(data->vcRedistHandlingDisable, c.vcRedist);
    EXPECT_EQ(data->lwtErrorCodeList, c.codes);
    EXPECT_EQ(data->highestCompatibleSelfUpdateVersion, c.version);
  }
  // The state is DISABLED and the lists are read all the same, so this id isn't gated by its
  // state. Of the two "pre" phases the first is kept, and the empty "post" still counts, which
  // makes two phases.
  auto actions = parsed({{"com.zarvo.kiva.zqz.v1.appsActions", "DISABLED",
                          "<actionLists><actionList id=\"L1\"><actions phase=\"pre\"><a n=\"1\"/></actions>"
                          "<actions phase=\"pre\"><a n=\"2\"/></actions><actions phase=\"post\"/></actionList>"
                          "</actionLists>"}});
  ASSERT_EQ(actions->actionLists.count("L1"), 1u);
  EXPECT_EQ(actions->actionLists["L1"].size(), 2u);
  EXPECT_NE(actions->actionLists["L1"]["pre"].find("n=\"1\""), std::string::npos) << "the first phase is kept";
  FeaturesData notXml;
  notXml.featureResponse = "<open";
  EXPECT_FALSE(notXml.checkFeatureList());
}

// JSON values nested a million deep read as values that do not parse.
TEST_F(Features, DeeplyNestedValuesAreUnreadable) {
  // The same deep value goes to two entries in one document. The first failing to parse must not
  // stop the second from being handled, and the second still sets its switch while its code list
  // stays empty.
  const std::string deep = lumora::testing::deeplyNestedJson();
  markLog();
  auto data = parsed({{"com.zarvo.qzd.update", "ENABLED", deep}, {"com.zarvo.qzi.fg.feature.enableLwt", "ENABLED", deep}});
  EXPECT_EQ(data->highestCompatibleSelfUpdateVersion, "");
  EXPECT_TRUE(data->enableLwt);
  EXPECT_EQ(data->lwtErrorCodeList, "");
  EXPECT_TRUE(loggedLine("Inside checkFeatureList | Unable to parse featureJsonStr"));
  EXPECT_TRUE(loggedLine("Inside parseLwtErrorCodeList. Parsing failed"));
}

// A square bracket includes its bound, a round one excludes it, and a bound left out is open. So
// "[11.0.0-14.0.0)" takes 11.0.0 and 13.9.9 but not 14.0.0. Bounds with fewer parts compare lower:
// under "[11.0-14.0]" the version 14.0.0 is already past the end.
TEST_F(Features, TheSelfUpdateRuleIsAnInterval) {
  const struct {
    const char* rule;
    const char* running;
    bool accepted;
  } cases[] = {
      {"[11.0.0-14.0.0)", "11.0.0", true},  {"[11.0.0-14.0.0)", "13.9.9", true},
      {"[11.0.0-14.0.0)", "14.0.0", false}, {"(11.0.0-14.0.0]", "11.0.0", false},
      {"(11.0.0-14.0.0]", "14.0.0", true},  {"[11.0-14.0]", "14.0.0", false},
      {"[-12.0.0]", "10.9.0", true},        {"[-12.0.0]", "12.0.0", true},
      {"[-12.0.0]", "12.0.1", false},       {"[12.0.0-]", "15.1.0", true},
      {"[12.0.0-]", "11.7.10", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " on " + c.running);
    box.setOSVersion(c.running, "X1");
    auto data = parsed({{"com.zarvo.qzd.update", "ENABLED", selfUpdate("6.0.0", c.rule)}});
    // A rejected rule leaves the version empty, as if the entry had not been sent.
    EXPECT_EQ(data->highestCompatibleSelfUpdateVersion, c.accepted ? "6.0.0" : "");
  }
  markLog();
  // Each value fails one step later than the one before: not JSON, no version, no rules, and rules
  // without one for osx10. They match the four log lines below in the same order. parsed() still
  // expects success, so a bad value costs only its own entry.
  for (const char* bad : {"not json", R"({"rules":{}})", R"({"version":"1.0"})", R"({"version":"1.0","rules":{}})"}) {
    auto data = parsed({{"com.zarvo.qzd.update", "ENABLED", bad}});
    EXPECT_EQ(data->highestCompatibleSelfUpdateVersion, "");
  }
  EXPECT_TRUE(loggedLine("Inside checkFeatureList | Unable to parse featureJsonStr"));
  EXPECT_TRUE(loggedLine("Inside checkFeatureList | version is missing from featureValue"));
  EXPECT_TRUE(loggedLine("Inside checkFeatureList | RulesNode is missing from featureValue"));
  EXPECT_TRUE(loggedLine("Inside checkFeatureList | No rule is defined for current platform:(osx10)"));
}

TEST_F(Features, TheHighestVersionReachesTheGatewayWhateverTheOrder) {
  // As text "5.10.0" sorts before "5.3.0", so a plain string comparison would pick the wrong one.
  // Trying both orders also rules out keeping simply the first or the last entry.
  const std::vector<std::vector<std::string>> orders = {{"5.3.0", "5.10.0"}, {"5.10.0", "5.3.0"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order[0]);
    // The context outlives each round, so the version is cleared; otherwise the second round could
    // pass on the result of the first.
    context->setZqzVersion("");
    std::vector<Entry> entries;
    // The id ends in the version, so selfUpdateFeatureId shows which entry won and must agree with
    // the version chosen.
    for (const std::string& v : order)
      entries.push_back({"com.zarvo.qzd.update." + v, "ENABLED", selfUpdate(v, "[11.0.0-)")});
    service->queueAnswer(200, featureDocument(entries), "application/xml");
    FeaturesData features;
    markLog();
    ASSERT_TRUE(features.fetchFeaturesData());
    EXPECT_EQ(features.highestCompatibleSelfUpdateVersion, "5.10.0");
    EXPECT_EQ(features.selfUpdateFeatureId, "com.zarvo.qzd.update.5.10.0");
    EXPECT_EQ(context->getZqzVersion(), "5.10.0");
    EXPECT_TRUE(loggedLine("Inside checkFeatureList | SelfUpdateVersion found for user: 5.10.0 for "
                           "feature:com.zarvo.qzd.update.5.10.0"));
  }
}

// Parent lists are separated by "{|}". A product applies when its list is "*" or names the main or
// the secondary product code.
TEST_F(Features, ReferenceProductsApplyByTheirParentList) {
  context->configXml.setValueForKey("secondaryQrpCode", "SECOND");
  auto product = [](const std::string& name, const std::string& parents) {
    return "<refProduct><name>" + name + "</name><parentProductList>" + parents + "</parentProductList></refProduct>";
  };
  // Star applies through the wildcard, Own through MAIN in second place and Second through the
  // secondary code. Foreign names neither code, NoList has an empty list and Bare has no list
  // element, so these three are left out. The state "ANY" shows that this entry doesn't depend on
  // being enabled.
  const std::string data = "<refProductList>" + product("Star", "*") + product("Own", "OTHER{|}MAIN") +
                           product("Second", "SECOND") + product("Foreign", "OTHER{|}ELSE") +
                           product("NoList", "") + "<refProduct><name>Bare</name></refProduct></refProductList>";
  auto features = parsed({{"com.zarvo.qzi.additional.reference.products", "ANY", data}});
  EXPECT_EQ(features->refProductList, (std::vector<std::string>{"Star", "Own", "Second"}));
  EXPECT_TRUE(loggedLine("Inside parseReferenceProductList. 3 reference product(s) added for MAIN"));
  EXPECT_TRUE(loggedLine("Inside parseReferenceProductList. Invalid reference product"));
  // Empty or broken data leaves the list empty, while the surrounding document still counts as
  // read.
  for (const char* bad : {"", "<open"}) {
    auto none = parsed({{"com.zarvo.qzi.additional.reference.products", "ENABLED", bad}});
    EXPECT_TRUE(none->refProductList.empty());
  }
}

// The collector needs both the enabled switch and a manifest address. parsed() supplies only the
// first, so nothing is offered until the address is set, not even for a listed code.
TEST_F(Features, TheLogCollectorIsOfferedForListedCodesOnly) {
  auto features = parsed({{"com.zarvo.qzi.fg.feature.enableLwt", "ENABLED", R"({"errorCodeList":"A|B"})"}});
  EXPECT_FALSE(features->isLwtAvailable()) << "no manifest URL yet";
  EXPECT_FALSE(features->isLwtOfferedForError("B"));
  features->lwtManifestUrl = "https://lwt.example/manifest.xml";
  EXPECT_TRUE(features->isLwtAvailable());
  // A code must equal one whole item of the list, case included. "b" fails on case, "A|B" is the
  // list and not an item, and an empty code is never offered.
  const struct {
    const char* code;
    bool offered;
  } cases[] = {{"B", true}, {"A", true}, {"b", false}, {"A|B", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(features->isLwtOfferedForError(c.code), c.offered) << c.code;
}

}  // namespace
