// The embedded product details over the configuration store: the text
// members, the context parameters, the feature list, the product size by
// platform priority, percent decoding and the package-service allow-list.

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/system/SystemFacts.h"
#include "testing/DeepJson.h"
#include "testing/Sandbox.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/WebInstallerSettings.h"

namespace {

using webinstaller::ApplicationContext;
using webinstaller::ConfigXml;

// Feeds embedded JSON details into a configuration filled from XML and checks which members win,
// which are dropped and which keep the earlier value. The fixture writes a settings file with two
// hosts, makes the context and loads a base configuration, so each of its tests starts from code
// KQZK, version 1.0 and size 7. config() goes through the context pointer, which a test must renew
// when it replaces the instance. The percent decoding table calls a static function and needs none
// of this.
class EmbeddedDetails : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names one CDN host and one direct host, of different environments. The host test below
    // relies on both being accepted and on no other host being listed.
    lumora::platform::Plist hosts;
    hosts.setString(webinstaller::kSettingCdnHostProduction, "https://cdn-prod.test");
    hosts.setString(webinstaller::kSettingDirectHostNonProduction, "https://api-np.test");
    ASSERT_TRUE(hosts.save(box.path(webinstaller::kWebInstallerSettingsPlist)));
    context = ApplicationContext::getInstance();
    config().initWithXml(
        "<config><qrpCode>KQZK</qrpCode><version>1.0</version><productSize>7</productSize>"
        "<packageServiceUrl>https://cdn-prod.test/core/v1/applications</packageServiceUrl></config>");
  }
  void TearDown() override {
    ApplicationContext::deleteInstance();
    lumora::platform::setMachineNameOverride("");
  }
  ConfigXml& config() { return context->configXml; }

  lumora::testing::Sandbox box;
  ApplicationContext* context = nullptr;
};

TEST_F(EmbeddedDetails, TextMembersOverConfigXml) {
  // The member is spelled qrpcode while the XML element is qrpCode, yet both end in the same
  // setting. The getter gives it in upper case, so kqsu reads as KQSU.
  ASSERT_TRUE(config().initWithEmbeddedJson(
      R"({"qrpcode":"kqsu","version":7,"wxmFeature":true,"environment":"",)"
      R"("win32Version":[1],"extra":"x"})"));
  EXPECT_EQ(config().getQrpCode(), "KQSU");
  EXPECT_EQ(config().getVersion(), "7");             // a number as its text
  EXPECT_EQ(config().valueForKey("wxmFeature"), "true");  // a boolean as its text
  EXPECT_EQ(config().valueForKey("win32Version"), "");    // an array counts as empty
  EXPECT_EQ(config().valueForKey("extra"), "");           // other members are ignored
  // With a value in place, a null member must not wipe it.
  config().setEnvironment("qe");
  ASSERT_TRUE(config().initWithEmbeddedJson(R"({"environment":null})"));
  EXPECT_EQ(config().getEnvironment(), "QE");  // an empty member keeps the value
}

TEST_F(EmbeddedDetails, NotJsonLeavesTheStore) {
  for (const std::string& text : {std::string("{not json"), lumora::testing::deeplyNestedJson()}) {
    // A refused text must leave no part behind: code and version are still those that SetUp
    // loaded.
    EXPECT_FALSE(config().initWithEmbeddedJson(text));
    EXPECT_EQ(config().getQrpCode(), "KQZK");
    EXPECT_EQ(config().getVersion(), "1.0");
  }
  // JSON that is no object copies nothing and is no failure.
  EXPECT_TRUE(config().initWithEmbeddedJson("[1,2]"));
  EXPECT_EQ(config().getVersion(), "1.0");
}

TEST_F(EmbeddedDetails, ContextParams) {
  // The outer level and the nested object have different rules. Outside, the number 5 is kept as
  // text, while the boolean and the empty string are dropped. Inside deepLinkParams just the
  // string "home" survives; the number 3 and the null are left out.
  ASSERT_TRUE(config().initWithEmbeddedJson(
      R"({"contextParams":{"campaign_id":"c%41mp","count":5,"flag":true,"empty":"",)"
      R"("deepLinkParams":{"page":"home","n":3,"none":null}}})"));
  const ConfigXml::Map params = config().getContextParamsMap();
  EXPECT_EQ(params.at("count"), "5");
  EXPECT_EQ(params.count("flag"), 0u);
  EXPECT_EQ(params.count("empty"), 0u);
  EXPECT_EQ(params.count("deepLinkParams"), 0u);  // an object fills the nested map only
  EXPECT_EQ(config().getCampaignId(), "c%41mp");  // members are stored as given
  EXPECT_EQ(config().getDeepLinkParams(), (ConfigXml::Map{{"page", "home"}}));
  // %41 is the letter A, so c%41mp shows as cAmp here, though the single member above keeps its
  // raw form. The text must also be a single line.
  const std::string whole = config().getContextParams();
  EXPECT_NE(whole.find("cAmp"), std::string::npos) << whole;  // the whole text is decoded
  EXPECT_EQ(whole.find('\n'), std::string::npos);
  EXPECT_EQ(whole.find('\r'), std::string::npos);
}

TEST_F(EmbeddedDetails, FeatureList) {
  // Set beforehand, so that the feature of this name with empty data can be seen to leave the
  // value alone.
  config().setValueForKey("noData", "kept");
  // A static feature is stored under what follows the prefix, so the first entry gives the key
  // showSurvey. The last three are a name shorter than the prefix, an entry without a name and a
  // bare number; they must be passed over without failing the call.
  ASSERT_TRUE(config().initWithEmbeddedJson(
      R"({"features":[{"feature":"com.zarvo.qzi.fg.static.showSurvey","data":"yes"},)"
      R"({"feature":"com.zarvo.qzi.fg.static.","data":"bare"},)"
      R"({"feature":"com.zarvo.qzi.fg.static.noData","data":""},)"
      R"({"feature":"com.zarvo.qzi.fg.dynamic.other","data":"no"},)"
      R"({"feature":"com.zarvo","data":"short"},{"data":"nameless"},7]})"));
  EXPECT_EQ(config().valueForKey("showSurvey"), "yes");
  EXPECT_EQ(config().valueForKey(""), "bare");  // exactly the prefix: the empty key
  EXPECT_EQ(config().valueForKey("noData"), "kept");
  // A dynamic feature is stored neither under its full name nor under its last part.
  EXPECT_EQ(config().valueForKey("com.zarvo.qzi.fg.dynamic.other"), "");
  EXPECT_EQ(config().valueForKey("other"), "");
  EXPECT_EQ(config().valueForKey("com.zarvo"), "");
  // A missing or empty list is no failure.
  EXPECT_TRUE(config().initWithEmbeddedJson(R"({"features":{}})"));
}

TEST_F(EmbeddedDetails, ProductSizeByPlatformPriority) {
  struct Case {
    const char* machine;
    // Raw JSON that becomes the value of the architectures member, so a row can also give
    // something other than an object.
    const char* architectures;
    int64_t size;
  };
  // The first platform of the priority list that has an entry decides. On arm64, macarm64 comes
  // before osx10 and gives 200; x86_64 passes over macarm64 and takes 400 from osx10-64. In the
  // fourth row macuniversal comes first with 0, and the search does not go on to the 300 of osx10:
  // the configured 7 stays. An unknown name or a value that is no object leaves 7 too.
  const std::vector<Case> cases = {
      {"arm64", R"({"osx10":{"productSize":"300"}})", 300},
      {"arm64", R"({"macarm64":{"productSize":"200"},"osx10":{"productSize":"300"}})", 200},
      {"x86_64", R"({"macarm64":{"productSize":"200"},"osx10-64":{"productSize":"400"}})", 400},
      {"x86_64", R"({"macuniversal":{"productSize":"0"},"osx10":{"productSize":"300"}})", 7},
      {"x86_64", R"({"other":{"productSize":"900"}})", 7},
      {"x86_64", R"("not an object")", 7},
  };
  for (const Case& c : cases) {
    // The priority list is filled once per context, so each row needs a new instance made after
    // the override. The base size is then loaded again, because the old store went with the old
    // instance.
    ApplicationContext::deleteInstance();
    lumora::platform::setMachineNameOverride(c.machine);
    context = ApplicationContext::getInstance();
    config().initWithXml("<config><productSize>7</productSize></config>");
    ASSERT_TRUE(config().initWithEmbeddedJson(std::string(R"({"architectures":)") +
                                              c.architectures + "}"));
    EXPECT_EQ(config().getProductSize(), c.size) << c.machine << " " << c.architectures;
  }
}

TEST(PercentDecode, Table) {
  // A percent sign is decoded when two hexadecimal digits follow, in upper or lower case;
  // otherwise it is copied and reading goes on with the next character. In %%41 the first sign is
  // followed by "%4" and stays, then %41 gives A, so the result is %A.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%41", "A"},      {"a%41b", "aAb"}, {"x%4", "x%4"},   {"%zz1", "%zz1"},
      {"%2f%2F", "//"},  {"", ""},         {"%", "%"},       {"100%", "100%"},
      {"%%41", "%A"},    {"%4g", "%4g"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ConfigXml::percentDecode(in), out) << in;
}

TEST_F(EmbeddedDetails, PackageServiceUrlOnlyOnConfiguredHosts) {
  const std::string configured = "https://cdn-prod.test/core/v1/applications";
  struct Case {
    std::string url;
    std::string expected;
  };
  // The first host is listed as a direct host, not as a CDN host, and is accepted all the same.
  // The last two begin with the text of a listed host, so comparing prefixes would let them
  // through; the host must match to its end.
  const std::vector<Case> cases = {
      {"https://api-np.test/core/v1/applications", "https://api-np.test/core/v1/applications"},
      {"https://evil.example/core/v1/applications", configured},
      {"https://cdn-prod.test.evil.example/x", configured},
      {"https://cdn-prod.testx/x", configured},
  };
  for (const Case& c : cases) {
    // Put back for each row, since the first row replaces the address.
    config().setValueForKey("packageServiceUrl", configured);
    ASSERT_TRUE(config().initWithEmbeddedJson(R"({"packageServiceUrl":")" + c.url + R"("})"));
    EXPECT_EQ(config().getPackageServiceUrl(), c.expected) << c.url;
  }
}

// The service addresses come from the configuration alone: a context
// parameter or a static feature of that name changes none of them, even on a
// configured host (the package service's own member is the one way in).
TEST_F(EmbeddedDetails, ServiceAddressesStayWithTheConfiguration) {
  // Both are read before any details are loaded, as the values to hold on to. The first was set by
  // the XML; no featureServiceUrl was, so the second is a built address.
  const std::string configured = config().getPackageServiceUrl();
  const std::string feature = config().getFeatureServiceUrl();
  // On a listed host, so a refusal cannot come from the host check but must come from the way the
  // value arrived.
  const std::string elsewhere = "https://cdn-prod.test/moved";
  for (const char* key : {"packageServiceUrl", "featureServiceUrl", "productServiceUrl"}) {
    SCOPED_TRACE(key);
    // Each round offers the address in two ways at once: as a context parameter and as a static
    // feature named after the key.
    ASSERT_TRUE(config().initWithEmbeddedJson(std::string(R"({"contextParams":{")") + key + R"(":")" +
                                              elsewhere + R"(","lumora-referrer":"ref"},"features":[)" +
                                              R"({"feature":"com.zarvo.qzi.fg.static.)" + key + R"(","data":")" +
                                              elsewhere + R"("}]})"));
    EXPECT_EQ(config().getPackageServiceUrl(), configured);
    EXPECT_EQ(config().getFeatureServiceUrl(), feature);
    // Read as the raw setting, because getProductServiceUrl gives a built address when none is
    // stored.
    EXPECT_EQ(config().valueForKey("productServiceUrl"), "");
    // The parameters themselves are kept as the details gave them.
    EXPECT_EQ(config().getContextParamsMap()[key], elsewhere);
    // An ordinary parameter still reaches the settings, so it is the service names that are held
    // back, not parameters as such.
    EXPECT_EQ(config().valueForKey("lumora-referrer"), "ref");
  }
}

}  // namespace
