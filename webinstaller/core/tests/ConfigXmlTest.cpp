// The configuration store: the getters' rules as one table, the presence of
// keys, the context GUID, the hosts by environment and the platform
// priority lists.

#include "webinstaller/core/ConfigXml.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/system/SystemFacts.h"
#include "testing/Sandbox.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WebInstallerSettings.h"

namespace {

using webinstaller::ApplicationContext;
using webinstaller::ConfigXml;

// Checks the rules by which the configuration store turns its text settings into codes, flags,
// sizes and service addresses. Most rules sit in one table whose rows fill a new store and call
// one getter; the other tests cover what depends on the order of calls, such as a GUID that is
// made on first use or settings replaced by a second XML text. Addresses are checked against a
// settings file with telling host names. The platform test stands outside the fixture, as it must
// choose the machine before a context exists.
std::string flag(bool value) { return value ? "true" : "false"; }

class ConfigStore : public ::testing::Test {
 protected:
  // The instance is made even for tests that use a ConfigXml of their own, since some getters
  // depend on the run: the com name, for example, differs in a stub run.
  void SetUp() override { context = ApplicationContext::getInstance(); }
  void TearDown() override { ApplicationContext::deleteInstance(); }

  // Hosts that show which setting answered.
  void writeHosts() {
    // The first part of each name tells CDN (cdn) from direct host (api), the second the
    // environment: np, qe or prod. An address built from the wrong setting is thus visible in the
    // failure text.
    lumora::platform::Plist hosts;
    hosts.setString(webinstaller::kSettingCdnHostNonProduction, "https://cdn-np.test");
    hosts.setString(webinstaller::kSettingCdnHostQE, "https://cdn-qe.test");
    hosts.setString(webinstaller::kSettingCdnHostProduction, "https://cdn-prod.test");
    hosts.setString(webinstaller::kSettingDirectHostNonProduction, "https://api-np.test");
    hosts.setString(webinstaller::kSettingDirectHostQE, "https://api-qe.test");
    hosts.setString(webinstaller::kSettingDirectHostProduction, "https://api-prod.test");
    // A fatal failure returns from this helper alone; the calling test goes on and then fails on
    // its host checks.
    ASSERT_TRUE(hosts.save(box.path(webinstaller::kWebInstallerSettingsPlist)));
  }

  lumora::testing::Sandbox box;
  ApplicationContext* context = nullptr;
};

TEST_F(ConfigStore, GettersFollowTheirRules) {
  writeHosts();
  struct Case {
    const char* what;
    // Stored into an otherwise empty store. A setting left out is absent, which some getters treat
    // differently from one that is present and empty.
    std::vector<std::pair<std::string, std::string>> settings;
    // Wraps the getter so that strings, numbers and flags can share one column of expected text.
    std::function<std::string(ConfigXml&)> get;
    std::string expected;
  };
  // Path and query that follow the host in a built product address.
  const std::string products =
      "/core/v5/products/all?channel=qzm&channel=qti&channel=services&channel=mobileApps";
  // Absent and empty differ for the addresses: an empty packageServiceUrl is returned as it is, an
  // absent one is built from the environment's host. An empty installerWaitTime, however, gives
  // the default of 300. QE has hosts of its own and still does not count as non-production. With
  // type 2 on, STAGE picks contextIDSTG and an unset environment picks contextID. The size
  // 123456789012 is larger than 32 bits can hold, so narrowing it on the way would show.
  const std::vector<Case> cases = {
      {"qrp code upper", {{"qrpCode", "kqzk"}}, [](ConfigXml& c) { return c.getQrpCode(); }, "KQZK"},
      {"secondary as stored", {{"secondaryQrpCode", "ab"}},
       [](ConfigXml& c) { return c.getSecondaryQrpCode(); }, "ab"},
      {"environment upper", {{"environment", "stg"}},
       [](ConfigXml& c) { return c.getEnvironment(); }, "STG"},
      {"stg is non-production", {{"environment", "stg"}},
       [](ConfigXml& c) { return flag(c.isNonProductionEnvironment()); }, "true"},
      {"Test is non-production", {{"environment", "Test"}},
       [](ConfigXml& c) { return flag(c.isNonProductionEnvironment()); }, "true"},
      {"QE is production kind", {{"environment", "QE"}},
       [](ConfigXml& c) { return flag(c.isNonProductionEnvironment()); }, "false"},
      {"product size", {{"productSize", "123456789012"}},
       [](ConfigXml& c) { return std::to_string(c.getProductSize()); }, "123456789012"},
      {"product size absent", {}, [](ConfigXml& c) { return std::to_string(c.getProductSize()); },
       "0"},
      {"product size not a number", {{"productSize", "big"}},
       [](ConfigXml& c) { return std::to_string(c.getProductSize()); }, "0"},
      {"context id type 2 in stage", {{"isContextIDType2", "true"}, {"environment", "STAGE"},
                                      {"contextID", "p"}, {"contextIDSTG", "s"}},
       [](ConfigXml& c) { return c.getContextId(); }, "s"},
      {"context id type 2 in production", {{"isContextIDType2", "true"}, {"contextID", "p"},
                                           {"contextIDSTG", "s"}},
       [](ConfigXml& c) { return c.getContextId(); }, "p"},
      {"flag only exactly true", {{"isContextIDType2", "TRUE"}},
       [](ConfigXml& c) { return flag(c.isContextIdType2()); }, "false"},
      {"com name with suffix", {{"contextComName", "Store"}},
       [](ConfigXml& c) { return c.getContextComName(); }, "Store:QZI"},
      {"com name empty outside a stub run", {{"contextComName", ""}},
       [](ConfigXml& c) { return c.getContextComName(); }, ""},
      {"wait time default", {{"installerWaitTime", ""}},
       [](ConfigXml& c) { return c.getInstallerWaitTime(); }, "300"},
      {"wait time set", {{"installerWaitTime", "12"}},
       [](ConfigXml& c) { return c.getInstallerWaitTime(); }, "12"},
      {"update flag empty", {{"updateQZD", ""}}, [](ConfigXml& c) { return flag(c.isUpdateQZD()); },
       "false"},
      {"in-app installer", {{"isInAppInstaller", "true"}},
       [](ConfigXml& c) { return flag(c.isInAppInstaller()); }, "true"},
      {"in-app installer ignoring the product", {{"isInAppInstaller", "true"},
                                                 {"ignoreProductInstall", "true"}},
       [](ConfigXml& c) { return flag(c.isInAppInstaller()); }, "false"},
      {"desktop-app-only by lower-case code", {{"qrpCode", "kqzk"}},
       [](ConfigXml& c) { return flag(c.isDesktopAppOnlyInstall()); }, "true"},
      {"desktop-app-only by updater code", {{"qrpCode", "KQSU"}},
       [](ConfigXml& c) { return flag(c.isDesktopAppOnlyInstall()); }, "true"},
      {"desktop-app-only ignoring the product", {{"qrpCode", "PHSP"}, {"ignoreProductInstall", "true"}},
       [](ConfigXml& c) { return flag(c.isDesktopAppOnlyInstall()); }, "true"},
      {"a product install", {{"qrpCode", "PHSP"}},
       [](ConfigXml& c) { return flag(c.isDesktopAppOnlyInstall()); }, "false"},
      {"package url present and empty", {{"packageServiceUrl", ""}},
       [](ConfigXml& c) { return c.getPackageServiceUrl(); }, ""},
      {"package url by Qe", {{"environment", "Qe"}},
       [](ConfigXml& c) { return c.getPackageServiceUrl(); }, "https://cdn-qe.test/core/v1/applications"},
      {"feature url by stage", {{"environment", "STG"}},
       [](ConfigXml& c) { return c.getFeatureServiceUrl(); },
       "https://api-np.test/zarvo-fqc-external/core/v3/features"},
      {"feature url set", {{"featureServiceUrl", "https://f.test/x"}},
       [](ConfigXml& c) { return c.getFeatureServiceUrl(); }, "https://f.test/x"},
      {"product url while nobody is signed in", {},
       [](ConfigXml& c) { return c.getProductServiceUrl(); }, "https://cdn-prod.test" + products},
      {"product url present and empty", {{"productServiceUrl", ""}},
       [](ConfigXml& c) { return c.getProductServiceUrl(); }, ""},
  };
  for (const Case& c : cases) {
    // Adds the row's label to a failure message, which would otherwise name the same source line
    // for each row.
    SCOPED_TRACE(c.what);
    // A new store for each row, so that no setting carries over to the next.
    ConfigXml config;
    for (const auto& [key, value] : c.settings) config.setValueForKey(key, value);
    EXPECT_EQ(c.get(config), c.expected);
  }
}

TEST_F(ConfigStore, PlainReadsInsertNoKey) {
  writeHosts();
  // Uses the store of the live context, with nothing configured in it, so that a key inserted by a
  // read would be the one thing to change the answers below.
  ConfigXml& config = context->configXml;
  // Plain reads of the keys that are later tested for presence.
  EXPECT_EQ(config.getManifestUrl(), "");
  // Called for its possible effect on the store; the result does not matter here.
  config.getContextParamsValue();
  // If a read left an empty packageServiceUrl behind, the key would count as present and the
  // second call would return an empty text instead of the built address.
  EXPECT_EQ(config.getPackageServiceUrl(), "https://cdn-prod.test/core/v1/applications");
  EXPECT_EQ(config.getPackageServiceUrl(), "https://cdn-prod.test/core/v1/applications");
  EXPECT_EQ(config.getFeatureServiceUrl(),
            "https://api-prod.test/zarvo-fqc-external/core/v3/features");
  // A GUID read before one is configured does not freeze an empty one.
  EXPECT_EQ(config.getContextGuidValue().size(), 36u);
}

TEST_F(ConfigStore, ContextGuidIsMadeOnceAndKeptWithItsFlag) {
  ConfigXml config;
  std::string first;
  std::string second;
  // The string passed in receives a flag: "true" for a GUID made by the store, "false" for one
  // that was configured. The second read also gives "true", so the flag tells where the GUID came
  // from, not whether this very call made it.
  const std::string guid = config.getContextGuid(first);
  EXPECT_EQ(config.getContextGuid(second), guid);
  EXPECT_EQ(first, "true");
  EXPECT_EQ(second, "true");
  // The usual text form has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(guid.size(), 36u);
  // Some GUID forms are wrapped in braces, which would make 38 characters; the bare form is
  // required.
  EXPECT_EQ(guid.find_first_of("{}"), std::string::npos);

  ConfigXml configured;
  // Stored as a plain setting, without a flag of its own, and read back as configured. It is taken
  // as it stands: C-1 is not checked for the form of a GUID.
  configured.setValueForKey("context_guid", "C-1");
  EXPECT_EQ(configured.getContextGuid(first), "C-1");
  EXPECT_EQ(first, "false");
  // Replaces both value and flag, and the flag is taken from the caller: this GUID reads as made
  // by the store although it was handed in.
  configured.setContextGuid("C-2", "true");
  EXPECT_EQ(configured.getContextGuid(first), "C-2");
  EXPECT_EQ(first, "true");
}

TEST_F(ConfigStore, XmlReplacesTheSettingsAndBadXmlEmptiesThem) {
  ConfigXml config;
  // Gives the XML something to replace: OLD must be gone after the load, with no merging of the
  // two.
  config.setValueForKey("qrpCode", "OLD");
  EXPECT_TRUE(config.initWithXml(
      "<config><qrpCode>phsp</qrpCode><productName>Lumen</productName></config>"));
  EXPECT_EQ(config.getQrpCode(), "PHSP");
  EXPECT_EQ(config.getProductName(), "Lumen");
  // The text breaks off inside an element, yet the call returns true. A caller cannot tell from
  // the result that the settings are now empty and has to look at the values.
  EXPECT_TRUE(config.initWithXml("<config><qrpCode>"));
  EXPECT_EQ(config.getQrpCode(), "");
  EXPECT_EQ(config.getProductName(), "");
}

TEST_F(ConfigStore, HostByEnvironmentAndBuildDefaults) {
  ConfigXml config;
  // Without the settings file the build's hosts answer.
  EXPECT_EQ(config.getServiceHost(true).rfind("https://", 0), 0u);
  // Written after the store has already answered once. The new hosts must show from here on, so
  // the first answer is not held in the store.
  writeHosts();
  // Case does not matter, but the whole word does: Qe is taken as QE, while QE1 is unknown and
  // falls to the production hosts, as does an empty environment.
  const std::pair<const char*, const char*> environments[] = {
      {"STG", "np"}, {"stage", "np"}, {"TEST", "np"}, {"QE", "qe"}, {"Qe", "qe"},
      {"", "prod"}, {"PROD", "prod"}, {"QE1", "prod"}};
  for (const auto& [environment, kind] : environments) {
    // The same store is used throughout, so the host has to follow each change of environment. The
    // argument of getServiceHost picks the CDN host when true and the direct host when false.
    config.setEnvironment(environment);
    EXPECT_EQ(config.getServiceHost(true), std::string("https://cdn-") + kind + ".test")
        << environment;
    EXPECT_EQ(config.getServiceHost(false), std::string("https://api-") + kind + ".test")
        << environment;
  }
}

// A plain TEST, because the fixture's SetUp would make the context before the machine name is set.
// It therefore needs its own sandbox and its own teardown steps.
TEST(ConfigStorePlatforms, PriorityListByArchitecture) {
  lumora::testing::Sandbox box;
  // The lists go from most to least preferred. arm64 adds MACARM64 in second place and keeps the
  // other names behind it, so details that have just an OSX10 entry still match there.
  const std::pair<const char*, std::vector<std::string>> machines[] = {
      {"x86_64", {"MACUNIVERSAL", "OSX10-64", "OSX10", "OSX"}},
      {"arm64", {"MACUNIVERSAL", "MACARM64", "OSX10-64", "OSX10", "OSX"}}};
  for (const auto& [machine, list] : machines) {
    lumora::platform::setMachineNameOverride(machine);
    ApplicationContext* context = ApplicationContext::getInstance();
    EXPECT_EQ(context->configXml.initPlatformPriorityList(), list) << machine;
    // Filled once: a second call gives the same list.
    EXPECT_EQ(context->configXml.initPlatformPriorityList(), list) << machine;
    // Deleted within the loop, so that the next machine starts with an unfilled list. Without
    // this, arm64 would be given the list made for x86_64.
    ApplicationContext::deleteInstance();
  }
  // The checks above do not stop the test when they fail, so this line is reached and later tests
  // do not inherit arm64.
  lumora::platform::setMachineNameOverride("");
}

}  // namespace
