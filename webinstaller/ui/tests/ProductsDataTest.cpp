// The product data against the simulator's products service: the request,
// the fetch and its replacement, the version order and each version's
// applicability, custom data and OS range.

#include <gtest/gtest.h>

#include <memory>

#include "platform/system/SystemFacts.h"
#include "testing/services-sim/ProductCatalogue.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/TempDir.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/ui/ProductsData.h"
#include "webinstaller/ui/tests/SignInSupport.h"

namespace sim = lumora::standins::sim;
using namespace webinstaller;

namespace {

// The bundle id is built from the platform id, "osx10" giving "com.zarvo.main.osx10", so a test
// can tell from the bundle alone which platform entry was chosen. The defaults make an entry with
// no custom data, no OS range and en_US only.
sim::CataloguePlatform platform(const std::string& id, sim::Fields customData = {}, std::string range = "",
                                std::vector<std::string> locales = {"en_US"}) {
  return {id, std::move(customData), std::move(range), std::move(locales), "com.zarvo.main." + id};
}

// Adds an https simulator with a catalogue service to the sign-in fixture. A test puts a catalogue
// on the server with serve(), fetches it through data(), and then checks both the parsed answer
// and the requests the server recorded. The server and its catalogue belong to the fixture, so
// they outlive a restart() in the middle of a test.
class Products : public signin_test::SignInFixture {
 protected:
  void SetUp() override {
    SignInFixture::SetUp();
    // The server has to be up before its base URL is used below. A failed assertion leaves SetUp()
    // here, and gtest then skips the test body but still runs TearDown().
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    catalogueHosts(server->baseURL());
    catalogue = std::make_unique<sim::ProductCatalogueService>(*server);
    configure();
  }
  void TearDown() override {
    // The override is set through a free function and not on the fixture, so it is cleared here to
    // keep one test's machine name out of the next.
    lumora::platform::setMachineNameOverride("");
    SignInFixture::TearDown();
  }
  // Writes to the context that is current now, so a test that calls restart() calls this again
  // before it fetches. The URL already carries a query, which means the request's own keys have to
  // be joined on with "&".
  void configure() {
    context->configXml.setValueForKey("productServiceUrl",
                                      server->baseURL() + sim::kProductCataloguePath + "?channel=qzm");
    context->configXml.setValueForKey("qrpCode", "MAIN");
  }
  // The document is for the code "MAIN", whatever code the test then asks for.
  void serve(const std::vector<sim::CatalogueVersion>& versions) {
    catalogue->setCatalogue(sim::catalogueDocument("MAIN", versions));
  }
  // Sets the profile fields directly under their lock, without running a sign-in. The client id
  // and the token are the values later expected in the x-api-key and Authorization headers.
  void signIn() {
    std::lock_guard<std::recursive_mutex> hold(profile->fieldsLock);
    profile->profileLoaded = 1;
    profile->clientId = "LumoraInstaller1";
    profile->accessToken = "tok-products-7";
    secrets = {"tok-products-7"};
  }
  // Looked up on each call and not kept, so that after restart() the tests reach the object of the
  // current context.
  ProductsData& data() { return *context->productsData; }

  // Members are destroyed in reverse order: the catalogue service goes before the server it was
  // built on, and the certificates and their directory go last.
  lumora::testing::TempDir certDir;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::ProductCatalogueService> catalogue;
};

TEST_F(Products, TheRequestNamesThisMachinesPlatforms) {
  const struct {
    const char* machine;
    const char* filter;
  } cases[] = {{"x86_64", "&platform=macuniversal,osx10-64,osx10"},
               {"arm64", "&platform=macarm64,macuniversal,osx10-64,osx10&filterTranslatedApps=true"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    // Set before restart(), so the new context finds the machine name in place whenever it reads
    // it.
    lumora::platform::setMachineNameOverride(c.machine);
    restart();
    configure();
    // Drops the previous case's request, so the count of one below speaks for this fetch alone.
    server->clearRequests();
    serve({{"1.0", {}, {platform("osx10")}}});
    // A code from outside never adds query keys of its own.
    ASSERT_TRUE(data().fetchProductsData("MA IN&x=1", false));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The configured query comes first, then the platform filter, then the fixed keys. The code
    // passed in is used, not the configured "MAIN", and is percent-encoded: the space becomes %20,
    // "&" becomes %26 and "=" becomes %3D, so "x=1" stays part of the value.
    EXPECT_EQ(requests[0].query, std::string("channel=qzm") + c.filter +
                                     "&_type=xml&productType=Desktop&payload=true&qrpCode=MA%20IN%26x%3D1");
    EXPECT_EQ(requests[0].header("x-zarvo-app-id"), "LumoraInstaller");
    EXPECT_EQ(requests[0].header("Accept"), "application/xml");
    // Nobody is signed in, so there is no client id to send.
    EXPECT_EQ(requests[0].header("x-api-key"), "");
    EXPECT_FALSE(data().fetchedSignedIn);
  }
}

TEST_F(Products, AnAnswerBeforeSignInIsReplacedAfterIt) {
  serve({{"1.0", {}, {platform("osx10")}}});
  // With true as the second argument the fetch runs on a thread, and the result only says that it
  // started. The getter on the next line has to wait for the answer.
  ASSERT_TRUE(data().fetchProductsData("MAIN", true)) << "the thread started";
  EXPECT_EQ(data().getProductVersions(), std::vector<std::string>{"1.0"}) << "the query waits for the fetch";
  EXPECT_EQ(data().getLatestVersion(), "1.0");

  signIn();
  // The catalogue is swapped before the second fetch, so seeing "2.0" proves that the earlier
  // answer was replaced and not kept.
  serve({{"2.0", {}, {platform("osx10")}}, {"1.0", {}, {platform("osx10")}}});
  ASSERT_TRUE(data().fetchProductsData("", false));
  EXPECT_TRUE(data().fetchedSignedIn);
  EXPECT_EQ(data().getProductVersions(), (std::vector<std::string>{"2.0", "1.0"}));
  EXPECT_EQ(data().getLatestVersion(), "2.0");
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  // Index 1 is the fetch after sign-in; index 0 is the anonymous one.
  EXPECT_EQ(requests[1].header("x-api-key"), "LumoraInstaller1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-products-7");
  EXPECT_EQ(requests[1].header("x-context-guid"), context->configXml.getContextGuidValue());
  EXPECT_FALSE(requests[1].header("x-context-guid").empty());

  // Signed-in data is final.
  EXPECT_TRUE(data().fetchProductsData("", false));
  // Still two requests: the third call reports success without going to the server.
  EXPECT_EQ(server->requests().size(), 2u);
}

// Each case ends in a failed fetch with an empty version list, yet hasProductVersions() stays
// true. A failure must not look like a product that has no versions; only a loaded answer can say
// that.
TEST_F(Products, FailedAnswersLeaveNoVersionsAndNoMissingProduct) {
  const struct {
    const char* what;
    int status;
    std::string body;
    const char* line;
  } cases[] = {
      {"empty", 0, "", "Could not get ProductSpecific data since it is empty"},
      {"server error page", 500, "<channels><channel><products><product version=\"9.0\"/></products></channel></channels>",
       "Getting Products Data failed with HTTP status 500"},
      {"redirect not followed", 302, "<channels><channel><products><product version=\"9.0\"/></products></channel></channels>",
       "Getting Products Data failed with HTTP status 302"},
      {"not XML", 0, "<channels", "failed in to init products data with XML Parser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    configure();
    // Signed in on purpose: fetchedSignedIn can then be false only because the fetch failed.
    signIn();
    // Faults stay on the server across restart(). Without this the "not XML" case would still get
    // the 302 of the case before it.
    server->clearFaults();
    // A status of 0 means the body is served as an ordinary catalogue answer; other values go out
    // as a fault on the catalogue path.
    if (c.status) {
      sim::Fault fault;
      fault.path = sim::kProductCataloguePath;
      fault.status = c.status;
      // The 500 and 302 bodies are well-formed and name version 9.0, so a body parsed in spite of
      // its status would show up in the version list.
      fault.body = c.body;
      server->addFault(fault);
    } else {
      catalogue->setCatalogue(c.body);
    }
    markLog();
    EXPECT_FALSE(data().fetchProductsData("MAIN", false));
    EXPECT_EQ(data().fetchStatus, 1);
    EXPECT_FALSE(data().fetchedSignedIn);
    EXPECT_TRUE(data().hasProductVersions());
    EXPECT_TRUE(data().getProductVersions().empty());
    EXPECT_TRUE(loggedLine(c.line));
    if (c.status) {
      EXPECT_FALSE(loggedLine("since it is empty")) << "a failed request is no empty catalogue";
    }
  }
  server->clearFaults();
}

// Versions compare part by part as numbers: 10.0 comes before 9.10, and 9.10 before 9.1. Plain
// text order would put 10.0 last. Four entries are served and three come back, because the one
// with an empty version is dropped.
TEST_F(Products, VersionsSortNewestFirstAndEmptyOnesAreLeftOut) {
  serve({{"9.1", {}, {platform("osx10")}}, {"", {}, {platform("osx10")}}, {"10.0", {}, {platform("osx10")}},
         {"9.10", {}, {platform("osx10")}}});
  ASSERT_TRUE(data().fetchProductsData("MAIN", false));
  EXPECT_EQ(data().getProductVersions(), (std::vector<std::string>{"10.0", "9.10", "9.1"}));
  EXPECT_TRUE(data().hasProductVersions());
  serve({});
  // The first fetch was made without sign-in, so its data is not final and this call asks the
  // server again.
  ASSERT_TRUE(data().fetchProductsData("MAIN", false));
  EXPECT_FALSE(data().hasProductVersions()) << "a loaded answer without versions";
}

TEST_F(Products, ApplicabilityFollowsMarksLocalesAndPlatforms) {
  // An empty platformChosen skips the check of the chosen entry, and is also used in rows that do
  // apply but are about something else.
  struct Case {
    const char* what;
    sim::CatalogueVersion version;
    const char* locale;
    bool applicable;
    const char* platformChosen;  // the bundle of the entry that applies
  };
  // The rows show that the disabled mark counts in any letter case and on either level, that fr_FR
  // needs an entry with fr_FR or mul while fr_CA accepts en_US, and that macuniversal wins over
  // osx10 wherever it stands in the list.
  const Case cases[] = {
      {"plain", {"1.0", {}, {platform("osx10")}}, "en_US", true, "com.zarvo.main.osx10"},
      {"disabled in any case", {"1.0", {{"isVersionDisabled", "True"}}, {platform("osx10")}}, "en_US", false, ""},
      {"disabled in capitals", {"1.0", {{"isVersionDisabled", "TRUE"}}, {platform("osx10")}}, "en_US", false, ""},
      {"not disabled", {"1.0", {{"isVersionDisabled", "no"}}, {platform("osx10")}}, "en_US", true, ""},
      {"disabled on the platform", {"1.0", {}, {platform("osx10", {{"isVersionDisabled", "true"}})}}, "en_US", false,
       ""},
      {"fr_FR without French", {"1.0", {}, {platform("osx10")}}, "fr_FR", false, ""},
      {"fr_CA needs no French", {"1.0", {}, {platform("osx10")}}, "fr_CA", true, ""},
      {"fr_FR with fr_FR", {"1.0", {}, {platform("osx10", {}, "", {"fr_FR"})}}, "fr_FR", true, ""},
      {"fr_FR with mul", {"1.0", {}, {platform("osx10", {}, "", {"mul"})}}, "fr_FR", true, ""},
      {"macuniversal first", {"1.0", {}, {platform("macuniversal"), platform("osx10")}}, "en_US", true,
       "com.zarvo.main.macuniversal"},
      {"macuniversal second", {"1.0", {}, {platform("osx10"), platform("macuniversal")}}, "en_US", true,
       "com.zarvo.main.macuniversal"},
      {"a lower-case id", {"1.0", {}, {platform("osx10-64")}}, "en_US", true, "com.zarvo.main.osx10-64"},
      {"no supported platform", {"1.0", {}, {platform("win64")}}, "en_US", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    configure();
    context->locale = c.locale;
    serve({c.version});
    ASSERT_TRUE(data().fetchProductsData("MAIN", false));
    // Marked after the fetch, and the log is checked before getLatestVersion() is called, so the
    // lines looked at come from isVersionApplicable().
    markLog();
    EXPECT_EQ(data().isVersionApplicable("1.0"), c.applicable);
    if (std::string(c.what) == "disabled on the platform") {
      EXPECT_TRUE(loggedLine("Product Version 1.0 Disabled. So skipping this version."));
    }
    // A starts-with test: it picks "disabled in any case" and "disabled in capitals" but not
    // "disabled on the platform", which does log a line.
    if (std::string(c.what).rfind("disabled in", 0) == 0) {
      EXPECT_FALSE(loggedLine("Disabled. So skipping")) << "the product-level mark has no line";
    }
    // With a single version in the catalogue, "0.0" is the answer when none applies.
    EXPECT_EQ(data().getLatestVersion(), c.applicable ? "1.0" : "0.0");
    if (*c.platformChosen) {
      KIVAUtils::ZDNode node = nullptr;
      std::string version;
      // The version goes in empty and is filled in by the call.
      ASSERT_TRUE(data().getApplicablePlatformNode(version, node));
      EXPECT_EQ(version, "1.0") << "an empty version is the latest";
      std::string bundle;
      EXPECT_TRUE(data().getBundleIdOfLatestVersion(bundle));
      std::string xml;
      data().productDataXMLParser->getXMLStringOfNode(node, xml);
      // The returned node is turned back into XML, and the bundle id in it shows which platform
      // entry was picked.
      EXPECT_NE(xml.find(c.platformChosen), std::string::npos) << xml;
    }
  }
}

TEST_F(Products, CustomDataAndRangesComeFromTheirLevels) {
  // The script and the requirement URL sit on the version, the translation mark and the range on
  // its platform. The script holds "<" and "&&", which must survive the trip through XML.
  serve({{"3.0",
          {{"compatibilityCheckScript", "function checkCompatibility(){return '{}';} // a < b && c"},
           {"systemRequirementURL", "https://req.example/3"}},
          {platform("osx10", {{"translationModeEnabled", "true"}}, "12.0-14.9")}},
         {"2.0", {}, {platform("osx10")}}});
  ASSERT_TRUE(data().fetchProductsData("MAIN", false));
  EXPECT_EQ(data().getCompatibilityCheckScript("3.0"),
            "function checkCompatibility(){return '{}';} // a < b && c");
  EXPECT_EQ(data().getCompatibilityCheckScript("2.0"), "");
  // Takes no version; the value is that of 3.0, the newest one.
  EXPECT_EQ(data().getSystemRequirementURL(), "https://req.example/3");
  std::vector<std::string> ranges;
  EXPECT_TRUE(data().getOSRangeList("3.0", ranges));
  EXPECT_FALSE(data().getOSRangeList("2.0", ranges)) << "no range";
  // The same vector went through both calls, so this also shows that the failed lookup for 2.0
  // left it unchanged.
  EXPECT_EQ(ranges, std::vector<std::string>{"12.0-14.9"});
  EXPECT_FALSE(data().isTranslationModeEnabled()) << "not on Intel";
  std::string bundle;
  EXPECT_TRUE(data().getBundleIdOfLatestVersion(bundle));
  EXPECT_EQ(bundle, "com.zarvo.main.osx10");

  lumora::platform::setMachineNameOverride("arm64");
  restart();
  configure();
  // The server still holds the catalogue from above. Only the machine name differs, and that alone
  // turns the translation mode on.
  ASSERT_TRUE(data().fetchProductsData("MAIN", false));
  EXPECT_TRUE(data().isTranslationModeEnabled());
}

TEST_F(Products, AVersionHoldingQuotesStaysAValue) {
  // Holds both kinds of quote and a piece of XPath. Put unescaped into a quoted path expression,
  // it would end the string and change the query.
  const std::string odd = "1.0\"'] | //product[@version='x";
  serve({{odd, {{"compatibilityCheckScript", "odd-script"}}, {platform("osx10", {}, "10.0-")}},
         {"0.9", {{"compatibilityCheckScript", "other-script"}}, {platform("osx10")}}});
  ASSERT_TRUE(data().fetchProductsData("MAIN", false));
  EXPECT_TRUE(data().isVersionApplicable(odd));
  EXPECT_EQ(data().getCompatibilityCheckScript(odd), "odd-script");
  std::vector<std::string> ranges;
  EXPECT_TRUE(data().getOSRangeList(odd, ranges));
  EXPECT_EQ(ranges, std::vector<std::string>{"10.0-"});
}

}  // namespace
