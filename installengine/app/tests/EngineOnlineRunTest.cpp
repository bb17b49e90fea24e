// Whole runs of installengine with the network: every service host and the
// network probe are the services simulator of the test, over https with the
// test's own CA.

#include "EngineRun.h"

#include "testing/services-sim/EventTracking.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/ProductCatalogue.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/CodeSigning.h"
#include "testing/ZipWriter.h"
#include "testing/net/TestCertificates.h"

using namespace engine_run;
namespace sim = lumora::standins::sim;

namespace {

class OnlineEngineRun : public EngineRun {
 protected:
  void SetUp() override {
    EngineRun::SetUp();
    certs_ = std::make_unique<lumora::testing::TestCertificates>(box_.makeDir("/private/var/db/lumora/test-ca"));
    certs_->trustUnderSystemRoot();
    fixtures_ = work_.path() + "/fixtures";
    fs::create_directories(fixtures_);
    sim::ServicesSimulator::Options o;
    o.fixturesDir = fixtures_;
    o.tls = true;
    o.certFile = certs_->serverCert();
    o.keyFile = certs_->serverKey();
    simulator_ = std::make_unique<sim::ServicesSimulator>(o);
    ASSERT_TRUE(simulator_->start()) << simulator_->lastError();
    events_ = std::make_unique<sim::EventTrackingService>(*simulator_);
    ingest_ = std::make_unique<sim::IngestService>(*simulator_);
    pointServicesAt("127.0.0.1:" + std::to_string(simulator_->port()));
  }
  void TearDown() override {
    EngineRun::TearDown();
    for (const char* name : {"LUMORA_VXIM_SCENARIO", "LUMORA_WEBVIEW_SCENARIO", "LUMORA_IDENTITY_SCENARIO"})
      unsetenv(name);
  }

  // The product install library's scenario (a property list of `entries`).
  void vximScenario(const std::vector<std::pair<std::string, std::string>>& entries) {
    lumora::platform::Plist scenario;
    for (const auto& [key, value] : entries) scenario.setString(key, value);
    const std::string path = work_.path() + "/vxim-scenario.plist";
    ASSERT_TRUE(scenario.save(path));
    setenv("LUMORA_VXIM_SCENARIO", path.c_str(), 1);
  }
  std::vector<sim::RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<sim::RecordedRequest> found;
    for (const sim::RecordedRequest& r : simulator_->requests())
      if (r.path == path) found.push_back(r);
    return found;
  }
  void forgetLog() {
    std::error_code ec;
    fs::remove(box_.home() + "/Library/Logs/Lumora/ZQZ/ZarvoDownload/VXInstaller.log", ec);
  }

  std::unique_ptr<lumora::testing::TestCertificates> certs_;
  std::string fixtures_;
  std::unique_ptr<sim::ServicesSimulator> simulator_;
  std::unique_ptr<sim::EventTrackingService> events_;
  std::unique_ptr<sim::IngestService> ingest_;
};

// Mode 2 after an install: the install library's scenario offers version
// 1.1. Without skipUpdateInfo the check runs in a worker of the running
// bundle and the elevated one starts only after "update now"; with it the
// run elevates first and shows the update without waiting.
struct UpdateCase {
  const char* name;
  bool skipUpdateInfo;
  std::vector<int> states;
};

class SilentUpdate : public OnlineEngineRun, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(SilentUpdate, InstallsTheOfferedUpdate) {
  const UpdateCase& c = GetParam();
  const std::string payload = box_.makeDir("/Users/Shared/Update/TESTPRODUCT");
  box_.writeFile("/Users/Shared/Update/TESTPRODUCT/Contents/app.txt", "product 1.1");
  vximScenario({{"AvailableUpdate",
                 "<DriverInfo><ProductInfo><QRPCode>TESTPRODUCT</QRPCode><Name>Test Product</Name>"
                 "<TabulaVersion>1.1</TabulaVersion><Platform>osx10-64</Platform><EsdDirectory>" +
                     payload + "</EsdDirectory><BaseVersion>1.0</BaseVersion></ProductInfo></DriverInfo>"}});
  makeMedia(uiConfig(true));
  ASSERT_EQ(run({"--silent=1"}), 0) << log();
  ASSERT_EQ(readWholeFile(box_.path("/Applications/Test Product/Contents/app.txt")), "product");
  forgetLog();

  std::vector<std::string> args{"--update=1", "--silent=1", "--qrpCode=TESTPRODUCT", "--baseVersion=1.0",
                                "--productPlatform=osx10-64"};
  if (c.skipUpdateInfo) args.push_back("--skipUpdateInfo=true");
  EXPECT_EQ(run(args), 0) << log();
  // The first process hands over to its temporary copy and ends; the copy's
  // end removes its folder.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return workflowEnds() >= 2 && tempCopies().empty(); },
                                         std::chrono::seconds(120)))
      << log();
  EXPECT_EQ(statesEntered(), c.states) << log();
  const std::string output = readWholeFile(work_.path() + "/output.txt");
  // The checking screen only when the update info is shown.
  EXPECT_EQ(output.find("Checking for update...") != std::string::npos, !c.skipUpdateInfo) << output;
  EXPECT_NE(output.find("Update is available"), std::string::npos) << output;
  EXPECT_EQ(sqliteShell(database(), "SELECT QRPCode, ProductVersion, Status FROM product_installation_info "
                                    "WHERE ProductVersion = '1.1';")
                .output,
            "TESTPRODUCT|1.1|1\n");
  EXPECT_EQ(readWholeFile(box_.path("/Applications/Test Product/Contents/app.txt")), "product 1.1");
  EXPECT_NE(log().find("Workflow end."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Online, SilentUpdate,
    ::testing::Values(
        UpdateCase{"CheckedBeforeElevating", false,
                   {LAUNCH_SELF_AS_HELPER, ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS, CHECK_NETWORK_CONDITION,
                    CHECK_USER_LOGGED_IN, SHOW_BROWSER_SIGN_IN_SCREEN, RELEASE_LOCKS,
                    STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, FETCH_FEATURES_DATA, CHECK_FOR_UPDATE,
                    SHOW_UPDATE_AVAILABLE_SCREEN, LAUNCH_AND_ELEVATE_SELF, SHOW_MAIN_SCREEN,
                    INSTALL_PRODUCT_UPDATE, LAUNCH_ZQZ_IN_SILENT_MODE, SHOW_UPDATE_FINISH_SCREEN}},
        UpdateCase{"SkipUpdateInfo", true,
                   {LAUNCH_AND_ELEVATE_SELF, ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS, CHECK_NETWORK_CONDITION,
                    CHECK_USER_LOGGED_IN, SHOW_BROWSER_SIGN_IN_SCREEN, RELEASE_LOCKS,
                    STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, FETCH_FEATURES_DATA, CHECK_FOR_UPDATE,
                    SHOW_UPDATE_AVAILABLE_SCREEN, SHOW_MAIN_SCREEN, INSTALL_PRODUCT_UPDATE,
                    LAUNCH_ZQZ_IN_SILENT_MODE, SHOW_UPDATE_FINISH_SCREEN}}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// Mode 0 online with a screen: the identity client's scenario has a user
// signed in, the headless page of a scenario file answers the notice with
// its button's label and closes the finish screen. The feature request
// reaches the simulator with its headers, and the notice's consent is stored.
TEST_F(OnlineEngineRun, AnInstallWithAScreenFetchesTheFeaturesAndStoresTheConsent) {
  const std::string identity = work_.path() + "/identity.json";
  std::ofstream(identity) << R"({"personGuid": "A1B2C3D4E5@Zarvo"})";
  setenv("LUMORA_IDENTITY_SCENARIO", identity.c_str(), 1);
  fs::create_directories(fixtures_ + "/zarvo-fqc-external/core/v3");
  std::ofstream(fixtures_ + "/zarvo-fqc-external/core/v3/features")
      << "<feature-response><feature-entry id=\"qzd.vx.rollback.v2\" state=\"ENABLED\"><data>"
         "&lt;settings&gt;&lt;platforms&gt;&lt;mac&gt;TESTPRODUCT&lt;/mac&gt;&lt;/platforms&gt;&lt;/settings&gt;"
         "</data></feature-entry></feature-response>";
  const std::string page = work_.path() + "/page.json";
  std::ofstream(page) << R"({
    "load": [{"bridge": ["messageFromHtml", "documentReady", "{}"]}],
    "calls": {"messageFromNative": {
      "showPIIScreen": [{"bridge": ["messageFromHtml", "piiContinueButtonClicked",
                                    "{\"consentButtonLabel\":\"Agree and continue\"}"]}],
      "showInstallFinishScreen": [{"bridge": ["messageFromHtml", "installFinishCloseClicked", "{}"]}]}}})";
  setenv("LUMORA_WEBVIEW_SCENARIO", page.c_str(), 1);
  unsetenv("LUMORA_UI");
  makeMedia("<Config><UIConfig><SkipLaunch>true</SkipLaunch></UIConfig></Config>\n");
  EXPECT_EQ(run({}), 0) << log();
  EXPECT_EQ(statesEntered(),
            (std::vector<int>{LAUNCH_AND_ELEVATE_SELF, ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS, CHECK_NETWORK_CONDITION,
                              CHECK_USER_LOGGED_IN, FETCH_FEATURES_DATA, CHECK_FOR_PII, SHOW_PII_SCREEN,
                              SHOW_INSTALL_OPTION_SCREEN, SHOW_MAIN_SCREEN, INSTALL_ZQZ, LAUNCH_SELF_FROM_VXBOX,
                              RELEASE_LOCKS, STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, READ_BRAKK_PREFERENCES,
                              INSTALL_PRODUCT, LAUNCH_ZQZ_IN_SILENT_MODE, SHOW_INSTALL_FINISH_SCREEN}))
      << log();

  const std::vector<sim::RecordedRequest> features = requestsTo("/zarvo-fqc-external/core/v3/features");
  ASSERT_EQ(features.size(), 1u);
  const sim::RecordedRequest& request = features[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("x-zarvo-app-id"), "zqzk-vxcore2-desktop");
  EXPECT_EQ(request.header("x-zarvo-fg-app-id"), "vxDynamic");
  EXPECT_EQ(request.header("Accept"), "application/xml");
  EXPECT_EQ(request.header("x-api-key"), FEATURE_API_KEY);
  EXPECT_EQ(request.header("Authorization"), "Bearer stand-in-access-token");
  EXPECT_NE(request.header("User-Agent"), "");
  // The three flags, the one on for the product, as parameters of the events.
  bool tracked = false, ingested = false;
  for (const std::string& body : events_->received())
    tracked = tracked || (body.find("<eventParam name=\"UseSkyrailRollback\">true</eventParam>") != std::string::npos &&
                          body.find("<eventParam name=\"UseRedfinchDownload\">false</eventParam>") != std::string::npos);
  for (const sim::IngestService::Post& post : ingest_->inflated())
    ingested = ingested || (post.body.find("\"vxbs.use_skyrail_rollback\":\"true\"") != std::string::npos &&
                            post.body.find("\"vxbs.use_redfinch_extraction\":\"false\"") != std::string::npos);
  EXPECT_TRUE(tracked);
  EXPECT_TRUE(ingested);

  const std::string consent =
      readWholeFile(box_.home() + "/Library/Application Support/Zarvo/PII/com.zarvo.pii.prefs");
  EXPECT_NE(consent.find("<property key=\"piiNoticeShown\">YES</property>"), std::string::npos) << consent;
  EXPECT_NE(consent.find("<property key=\"consentButtonLabel\">Agree and continue</property>"), std::string::npos)
      << consent;
  EXPECT_EQ(sqliteShell(database(), "SELECT QRPCode, ProductVersion, Status FROM product_installation_info;").output,
            "TESTPRODUCT|1.0|1\n");
}

// Mode 5 from a bundle that carries the product's driver: the worker gets
// the applications list from the package service on the simulator, the
// package library's package (the machine has none) and then the desktop
// app's and the runtime folder's packages; the run goes on from the runtime
// folder's copy and installs the product.
TEST_F(OnlineEngineRun, AWebInstallGetsTheDesktopAppFromThePackageService) {
  makeMedia(uiConfig(true));
  const std::string payload = box_.makeDir("/Users/Shared/Web/TESTPRODUCT");
  box_.writeFile("/Users/Shared/Web/TESTPRODUCT/Contents/app.txt", "web product");
  std::string driver = kDriver;
  driver.replace(driver.find("./TESTPRODUCT"), std::string("./TESTPRODUCT").size(), payload);
  const std::string resources = media_->bundle() + "/Contents/Resources";
  std::ofstream(resources + "/Driver.xml") << driver;
  std::ofstream(resources + "/Config.xml") << uiConfig(true);
  fs::remove_all(media_->folder() + "/products");
  ASSERT_TRUE(lumora::testing::CodeSigning::sign(CODESIGN_STANDIN, media_->identity(), media_->bundle()));

  sim::ProductCatalogueService catalogue(*simulator_);
  sim::PackageService service(*simulator_, fixtures_);
  auto addPackage = [&](const std::string& name, const std::string& zip) {
    sim::PackageFixture f;
    f.name = name;
    f.fileName = name + ".zip";
    f.content = zip;
    EXPECT_TRUE(service.addPackage(f));
    return service.manifestURL(name);
  };
  lumora::testing::ZipWriter library;
  library.addFile("lib/ZarvoPKR.dylib", readWholeFile(media_->folder() + "/resources/osx10/ZarvoPKR.dylib"),
                  lumora::testing::ZipWriter::kDeflated, 0100755);
  library.addFile("lib/QZQBT.pkrx", "marker");
  const std::string packages = media_->packagesSource() + "/packages";
  auto lumoraPackage = [&](const std::string& name, const std::string& key) {
    const std::string zip = readWholeFile(packages + "/" + name + ".zip");
    return "<package><name>" + name + "</name><version>5.9.0.1</version><assetSize>" +
           std::to_string(zip.size()) + "</assetSize><manifestUrl>" + addPackage(name, zip) +
           "</manifestUrl><installFolder>" + key + "</installFolder></package>";
  };
  fs::create_directories(fixtures_ + "/core/v1");
  std::ofstream(fixtures_ + "/core/v1/applications")
      << "<applications><cdn><secure>" + simulator_->baseURL() + "</secure></cdn>"
         "<application><name>QZQBT</name><packageSets><packageSet><packages><package><version>5.2.0.10</version>"
         "<assetSize>1</assetSize><manifestUrl>" + addPackage("qzqbt", library.bytes()) +
             "</manifestUrl></package></packages></packageSet></packageSets></application>"
             "<application><name>Lumora</name><version>5.9.0.1</version><packageSets><packageSet><packages>" +
             lumoraPackage("ZQZ", "LumoraUtilities") + lumoraPackage("DesktopCommon", "DesktopCommon") +
             "</packages></packageSet></packageSets></application></applications>";

  EXPECT_EQ(run({"--silent=1"}), 0) << log();
  EXPECT_NE(log().find("WXM Install mode set."), std::string::npos);
  EXPECT_EQ(statesEntered(),
            (std::vector<int>{LAUNCH_AND_ELEVATE_SELF, ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS, CHECK_NETWORK_CONDITION,
                              CHECK_USER_LOGGED_IN, SHOW_BROWSER_SIGN_IN_SCREEN, FETCH_FEATURES_DATA, CHECK_FOR_PII,
                              SHOW_PII_SCREEN, SHOW_INSTALL_OPTION_SCREEN, SHOW_MAIN_SCREEN, INSTALL_ZQZ,
                              LAUNCH_SELF_FROM_VXBOX, RELEASE_LOCKS, STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS,
                              READ_BRAKK_PREFERENCES, INSTALL_PRODUCT, LAUNCH_ZQZ_IN_SILENT_MODE,
                              SHOW_INSTALL_FINISH_SCREEN}))
      << log();
  EXPECT_EQ(requestsTo("/core/v1/applications").size(), 1u);
  for (const char* name : {"qzqbt", "ZQZ", "DesktopCommon"})
    EXPECT_FALSE(requestsTo("/packages/" + std::string(name) + "/manifest.xml").empty()) << name;
  EXPECT_NE(readWholeFile(box_.path("/private/var/db/lumora/ZarvoPKR/Requests"))
                .find("pkr_startWorkflowWithData|kind=0|"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(box_.path("/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora")));
  EXPECT_TRUE(fs::exists(
      box_.path("/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox/installengine.app")));
  EXPECT_EQ(sqliteShell(database(), "SELECT QRPCode, ProductVersion, Status FROM product_installation_info;").output,
            "TESTPRODUCT|1.0|1\n");
  EXPECT_EQ(readWholeFile(box_.path("/Applications/Test Product/Contents/app.txt")), "web product");
}

}  // namespace
