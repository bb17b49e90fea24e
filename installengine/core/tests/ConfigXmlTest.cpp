// The settings store: defaults, typed accessors, the user-interface
// configuration, service addresses by environment and the store under two
// threads.

#include "installengine/core/ConfigXml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "EngineLogRecorder.h"
#include "ExpectedPlatform.h"
#include "installengine/core/EngineSettings.h"
#include "platform/plist/Plist.h"
#include "testing/Sandbox.h"

namespace {

// Gives every environment its own API and CDN host, so that a wrong choice shows up in the
// address. The ASSERT returns from this helper only; the calling test carries on after a failed
// save.
void writeHosts(lumora::testing::Sandbox& box) {
  lumora::platform::Plist hosts;
  hosts.setString(installengine::kHostProductionAPI, "api.prod.test");
  hosts.setString(installengine::kHostProductionCDN, "cdn.prod.test");
  hosts.setString(installengine::kHostStageAPI, "api.stage.test");
  hosts.setString(installengine::kHostStageCDN, "cdn.stage.test");
  // The port is part of the host text and must reappear in the built address.
  hosts.setString(installengine::kHostQEAPI, "api.qe.test:8443");
  hosts.setString(installengine::kHostQECDN, "cdn.qe.test");
  ASSERT_TRUE(hosts.save(box.path(installengine::kEngineHostsPlist)));
}

}  // namespace

TEST(ConfigXml, FreshStoreHasTwoDefaultsAndNothingElse) {
  ConfigXml config;
  EXPECT_EQ(config.getEnvironment(), "PROD");
  EXPECT_EQ(config.getAppLocale(), "en_US");
  EXPECT_EQ(config.getProductInstallLocation(), "");
  EXPECT_EQ(config.getPackageDownloadLocation(), "");
  EXPECT_EQ(config.getProductInstallLanguage(), "");
  EXPECT_EQ(config.getCarouselType(), "");
  EXPECT_FALSE(config.isHideVersion());
  EXPECT_FALSE(config.isSkipLaunch());
  EXPECT_FALSE(config.isSkipZqzLaunch());
  EXPECT_FALSE(config.isHidePIIScreen());
  EXPECT_FALSE(config.isShowInstallOptions());
  EXPECT_FALSE(config.isHideProductLaunch());
  EXPECT_FALSE(config.isSkipUpdateInfo());
  EXPECT_EQ(config.getCmdLineArguments().argc, 0);
  EXPECT_EQ(config.getCmdLineArguments().argv, nullptr);
  // Reading an absent key inserts nothing: it stays absent for the accessors.
  EXPECT_EQ(config.getValueForKey("isSilent"), "");
  // Values written by key are read through the typed getter, and the download location goes the
  // other way, which shows that both work on the same stored values.
  config.setValueForKey("environment", "QE");
  config.setAppLocale("fr_FR");
  config.setPackageDownloadLocation("/Users/u/Downloads");
  EXPECT_EQ(config.getEnvironment(), "QE");
  EXPECT_EQ(config.getAppLocale(), "fr_FR");
  EXPECT_EQ(config.getValueForKey("productDownloadLocation"), "/Users/u/Downloads");
}

TEST(ConfigXml, IsAccessorsCompareTheLowerCasedValueWithTrue) {
  // The rows " true", "1" and "yes" pin down that blanks are not trimmed and that no other
  // spelling counts as true.
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"yes", false},
               {"1", false},   {" true", false}, {"", false}, {"false", false}};
  for (const auto& c : cases) {
    // A new store for each row keeps a value from the previous row from hiding a key that was not
    // written.
    ConfigXml config;
    for (const char* key : {"hideVersion", "skipLaunch", "skipZqzLaunch", "hidePIIScreen",
                            "showInstallOptions", "hideProductLaunch", "skipUpdateInfo"})
      config.setValueForKey(key, c.value);
    EXPECT_EQ(config.isHideVersion(), c.expected) << c.value;
    EXPECT_EQ(config.isSkipLaunch(), c.expected) << c.value;
    EXPECT_EQ(config.isSkipZqzLaunch(), c.expected) << c.value;
    EXPECT_EQ(config.isHidePIIScreen(), c.expected) << c.value;
    EXPECT_EQ(config.isShowInstallOptions(), c.expected) << c.value;
    EXPECT_EQ(config.isHideProductLaunch(), c.expected) << c.value;
    EXPECT_EQ(config.isSkipUpdateInfo(), c.expected) << c.value;
  }
}

TEST(ConfigXml, UIConfigurationStoresEveryKeyAndAMissingElementClearsIt) {
  EngineLogRecorder log;
  ConfigXml config;
  // Mixes upper and lower case, a comment inside a value and nested markup, to show which parts of
  // the text survive being stored.
  ASSERT_TRUE(config.initWithESDConfigXML(
      "<Config><UIConfig><HideVersion>TRUE</HideVersion><SkipLaunch>false</SkipLaunch>"
      "<SkipZqzLaunch>true</SkipZqzLaunch><HidePIIScreen>true</HidePIIScreen>"
      "<ShowInstallOptions><!-- shown -->true</ShowInstallOptions>"
      "<CarouselType>video</CarouselType><HideProductLaunch>true</HideProductLaunch>"
      "<LaunchProductDetail><ProductInfo code=\"X1\"><Path>a &amp; b</Path></ProductInfo>"
      "</LaunchProductDetail></UIConfig></Config>"));
  EXPECT_TRUE(config.isHideVersion());
  EXPECT_FALSE(config.isSkipLaunch());
  EXPECT_TRUE(config.isSkipZqzLaunch());
  EXPECT_TRUE(config.isHidePIIScreen());
  EXPECT_TRUE(config.isShowInstallOptions());  // the comment is skipped
  EXPECT_EQ(config.getCarouselType(), "video");
  EXPECT_TRUE(config.isHideProductLaunch());
  // The inner markup is kept as text: the LaunchProductDetail tags themselves are gone, and
  // "&amp;" stays escaped.
  EXPECT_EQ(config.getValueForKey("launchProductDetail"),
            "<ProductInfo code=\"X1\"><Path>a &amp; b</Path></ProductInfo>");
  // The log shows "TRUE" as it was written, so lower-casing belongs to the accessor and not to the
  // stored value.
  EXPECT_TRUE(log.has(30, "ConfigXml", "UI config read: hideVersion = TRUE, skipLaunch = false"));

  // A second file without most elements empties those keys.
  ASSERT_TRUE(config.initWithESDConfigXML(
      "<Config><UIConfig><SkipLaunch>true</SkipLaunch></UIConfig></Config>"));
  EXPECT_TRUE(config.isSkipLaunch());
  EXPECT_FALSE(config.isHideProductLaunch());
  // The accessor gives false for "false" as well as for an empty value, so the text itself is
  // compared to prove that the key was emptied.
  EXPECT_EQ(config.getValueForKey("hideProductLaunch"), "");
  EXPECT_EQ(config.getCarouselType(), "");
  EXPECT_EQ(config.getValueForKey("launchProductDetail"), "");

  // Text that is not XML changes nothing.
  EXPECT_FALSE(config.initWithESDConfigXML("<Config><UIConfig>"));
  // The true value came from the second configuration, so the rejected text has neither cleared
  // nor replaced it.
  EXPECT_TRUE(config.isSkipLaunch());
}

// STG and STAGE share the stage hosts. Matching is case-sensitive, and any other text tried here,
// including "stage", "qe" and the empty string, gets the production hosts.
TEST(ConfigXml, EnvironmentChoosesHostsByExactText) {
  lumora::testing::Sandbox box;
  writeHosts(box);
  const struct {
    const char* environment;
    const char* api;
    const char* cdn;
  } cases[] = {
      {"PROD", "api.prod.test", "cdn.prod.test"},   {"STG", "api.stage.test", "cdn.stage.test"},
      {"STAGE", "api.stage.test", "cdn.stage.test"}, {"QE", "api.qe.test:8443", "cdn.qe.test"},
      {"stage", "api.prod.test", "cdn.prod.test"},   {"TEST", "api.prod.test", "cdn.prod.test"},
      {"qe", "api.prod.test", "cdn.prod.test"},      {"", "api.prod.test", "cdn.prod.test"},
  };
  for (const auto& c : cases) {
    ConfigXml config;
    config.setValueForKey("environment", c.environment);
    const std::string api = std::string("https://") + c.api;
    const std::string cdn = std::string("https://") + c.cdn;
    EXPECT_EQ(config.getFQCUrl(), api + "/zarvo-fqc-external") << c.environment;
    EXPECT_EQ(config.getFQCUrl_CDN(), cdn) << c.environment;
    EXPECT_EQ(config.getFeatureServiceUrl(), api + "/zarvo-fqc-external/core/v3/features");
    EXPECT_EQ(config.getProductServiceUrl(), cdn + "/core/v5/products/all");
    EXPECT_EQ(config.getPackageServiceUrl(), cdn + "/core/v1/applications");
  }
}

TEST(ConfigXml, HostsFallBackToTheBuildDefaultsWithoutTheSetting) {
  lumora::testing::Sandbox box;
  ConfigXml config;
  const std::string api = config.getFQCUrl();
  EXPECT_EQ(api.rfind("https://", 0), 0u) << api;
  // The compared text is the address with no host in it, so being longer means that the default
  // host is not empty, without naming it.
  EXPECT_GT(api.size(), std::string("https:///zarvo-fqc-external").size());
  // An empty value in the file keeps the default too.
  lumora::platform::Plist hosts;
  hosts.setString(installengine::kHostProductionAPI, "");
  ASSERT_TRUE(hosts.save(box.path(installengine::kEngineHostsPlist)));
  // The same object is asked again once the file exists, and must give the address it gave before.
  EXPECT_EQ(config.getFQCUrl(), api);
}

TEST(ConfigXml, ResolvedPackageAddressCarriesItsParametersInOrder) {
  // A fixed system version makes the osVersion parameter predictable; the platform depends on the
  // machine, so the expected text takes it from expectedPlatform.
  lumora::testing::Sandbox::Options options;
  options.osVersion = "12.6.1";
  lumora::testing::Sandbox box(options);
  writeHosts(box);
  EngineLogRecorder log;
  ConfigXml config;
  const std::string url = config.getResolvedPackageServiceUrl();
  // The name parameter appears twice, once for each of the two applications that
  // ZQZApplicationInfo::parse requires in the list.
  EXPECT_EQ(url, "https://cdn.prod.test/core/v1/applications"
                 "?name=Lumora&name=QZQBT&osVersion=12.6.1&platform=" +
                     expectedPlatform());
  EXPECT_TRUE(log.has(30, "ConfigXml", "The resolved URL for package service is " + url));
}

TEST(ConfigXml, TwoThreadsWriteAndReadAtOnce) {
  ConfigXml config;
  // Atomic because both threads may set it. The workers only raise this flag, and the test checks
  // it once they have finished.
  std::atomic<bool> torn{false};
  auto worker = [&](const std::string& key, const std::string& a, const std::string& b) {
    for (int i = 0; i < 20000; ++i) {
      // Odd rounds store a and even rounds store b. Each thread has its own key, so reading
      // anything but one of these two means that the threads disturbed each other.
      config.setValueForKey(key, i % 2 ? a : b);
      // The remainder gives 50 further keys, suffixes 0 to 49, so the store gains entries while
      // the other thread is using it.
      config.setValueForKey(key + std::to_string(i % 50), a);
      const std::string seen = config.getValueForKey(key);
      if (seen != a && seen != b) torn = true;
      // No thread writes the locale, so it must keep its default throughout.
      if (config.getAppLocale() != "en_US") torn = true;
    }
  };
  // A long text paired with a short one makes the stored value change length on each round, which
  // makes a mixed-up read easier to notice.
  std::thread first(worker, "productInstallLocation", std::string(200, 'x'), "/Applications");
  std::thread second(worker, "productDownloadLocation", "/Users/u/Downloads",
                     std::string(300, 'y'));
  // Both joins must come before the checks, and before config and torn, which the workers use by
  // reference, go out of scope.
  first.join();
  second.join();
  EXPECT_FALSE(torn);
  // Suffix 49 is first written in round 49 and always with a, so the 200 characters show that the
  // additional keys were kept as well.
  EXPECT_EQ(config.getValueForKey("productInstallLocation49"), std::string(200, 'x'));
}
