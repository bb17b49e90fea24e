// Whole runs of installengine with its screens, from signed installer media
// in a sandbox, online against the services simulator over https on
// loopback: the connectivity probe, the identity and delegation services, a
// sign-in page and the redirect address, and the analytics collectors. The
// page answers as a user: on the headless backend a scenario file, under GTK
// the scripted user of testing/ on the project's own pages.

#include "EngineRun.h"

#include <json/json.h>

#include <map>
#include <sstream>

#include "platform/root/MachineFiles.h"
#include "sdk/identity/IdentityServiceClient.h"
#include "testing/services-sim/EventTracking.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/services-sim/SignIn.h"
#include "testing/ScriptedUser.h"
#include "testing/XServer.h"
#include "testing/net/TestCertificates.h"

using namespace engine_run;
namespace sim = lumora::standins::sim;

namespace {

// The notice and the install options are shown; the product is not launched.
constexpr const char* kConfig =
    "<Config><UIConfig><ShowInstallOptions>true</ShowInstallOptions><SkipLaunch>true</SkipLaunch>"
    "</UIConfig></Config>\n";

constexpr const char* kClientSecret = "sim-client-secret";
constexpr const char* kCode = "sim-code-4711";

class UIRun : public EngineRun {
 protected:
  void SetUp() override {
    EngineRun::SetUp();
    certs_ = std::make_unique<lumora::testing::TestCertificates>(certDir_.path());
    certs_->trustUnderSystemRoot();
    sim::ServicesSimulator::Options o;
    o.tls = true;
    o.certFile = certs_->serverCert();
    o.keyFile = certs_->serverKey();
    server_ = std::make_unique<sim::ServicesSimulator>(o);
    ASSERT_TRUE(server_->start()) << server_->lastError();
    signIn_ = std::make_unique<sim::SignInService>(*server_);
    tracking_ = std::make_unique<sim::EventTrackingService>(*server_);
    ingest_ = std::make_unique<sim::IngestService>(*server_);
    base_ = server_->baseURL();
    redirect_ = base_ + "/signin/complete/";
    signIn_->setExpectedClient("QZ_VX_ESD_WEB", kClientSecret);
    signIn_->setBrowserUrls(base_ + "/signin/screen?client=installer", "https://www.zarvo.example/signin?via=installer");
    // The connectivity probe, and the sign-in page that, once the user has
    // signed in in the browser, goes on to the redirect address with a code.
    const std::string next = redirect_ + "?code=" + kCode + "&state=1";
    server_->addRoute("GET", "/signin/screen", [next](const sim::RecordedRequest&, sim::Response& r) {
      r.headers = {{"Content-Type", "text/html"}};
      r.body = "<html><body>Signing in<script>location.replace(\"" + next + "\");</script></body></html>";
      return true;
    });
    server_->addRoute("GET", "/signin/complete/", [](const sim::RecordedRequest&, sim::Response& r) {
      r.headers = {{"Content-Type", "text/html"}};
      r.body = "<html><body>Signed in</body></html>";
      return true;
    });
    server_->addRoute("GET", "/", [](const sim::RecordedRequest& request, sim::Response& r) {
      if (request.path != "/") return false;
      r.body = "<html>home</html>";
      return true;
    });

    pointServicesAt("127.0.0.1:" + std::to_string(server_->port()));
    // Sign-in with the installer's client, back at the redirect address.
    saveSettings("/private/var/db/lumora/SignInSettings.plist",
                 {{"ProductionIdentityServiceURL", base_}, {"StageIdentityServiceURL", base_},
                  {"ProductionDelegationServiceURL", base_}, {"StageDelegationServiceURL", base_},
                  {"RedirectURL", redirect_}, {"ProductionClientSecret", kClientSecret},
                  {"StageClientSecret", kClientSecret}});
    // The identity client: nobody signed in, its calls recorded.
    identityRecord_ = work_.path() + "/identity.jsonl";
    std::ofstream(work_.path() + "/identity.json")
        << R"({"deviceId": "sim-device", "ornDeviceId": "sim-orn-device", "record": ")" << identityRecord_ << R"("})";
    setenv(kIdentityScenarioVariable, (work_.path() + "/identity.json").c_str(), 1);
    makeMedia(kConfig);
    // The product's payload is among the signed files.
    media_->signFileList();
  }
  void TearDown() override {
    EngineRun::TearDown();
    unsetenv(kIdentityScenarioVariable);
    unsetenv("LUMORA_WEBVIEW_SCENARIO");
    unsetenv("LUMORA_UI");
  }

  // Runs the engine with its screens; its exit code (-1 when it did not end).
  int run() { return EngineRun::run({}); }

  // The names of the page messages the view received from the page, in order.
  std::vector<std::string> pageMessages() const {
    static const std::regex handled("Handle message from view\\. Message: '([^']*)'");
    std::vector<std::string> names;
    const std::string text = log();
    for (std::sregex_iterator it(text.begin(), text.end(), handled), end; it != end; ++it)
      names.push_back((*it)[1]);
    return names;
  }
  std::vector<std::string> opened() const {
    const std::string file = box_.path(lumora::platform::files::kOpenedURLsFile);
    std::vector<std::string> lines;
    if (!fs::exists(file)) return lines;
    std::istringstream in(readWholeFile(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // What every run with its screens shows: the road through sign-in and the
  // install options to the finish screen, the product installed, the code
  // taken, and the collectors' events. `inBrowser`: the user signed in in the
  // browser; otherwise the user cancelled there and signed in in the
  // installer's own sign-in view.
  void expectTheWholeRoad(bool inBrowser = true) {
    const std::string text = log();
    std::vector<int> signIn{SHOW_BROWSER_SIGN_IN_SCREEN};
    if (!inBrowser) signIn.push_back(SHOW_SIGN_IN_SCREEN);
    std::vector<int> states{LAUNCH_AND_ELEVATE_SELF, ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS,
                            CHECK_NETWORK_CONDITION, CHECK_USER_LOGGED_IN};
    states.insert(states.end(), signIn.begin(), signIn.end());
    // Closing the finish screen asks the workflow to end: TERMINATE is
    // entered but no longer tracked.
    states.insert(states.end(),
                  {FETCH_FEATURES_DATA, CHECK_FOR_PII, SHOW_PII_SCREEN, SHOW_INSTALL_OPTION_SCREEN, SHOW_MAIN_SCREEN,
                   INSTALL_ZQZ, LAUNCH_SELF_FROM_VXBOX, RELEASE_LOCKS, STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS,
                   READ_BRAKK_PREFERENCES, INSTALL_PRODUCT, LAUNCH_ZQZ_IN_SILENT_MODE, SHOW_INSTALL_FINISH_SCREEN});
    EXPECT_EQ(statesEntered(), states) << text;
    EXPECT_EQ(pageMessages(), (std::vector<std::string>{"documentReady", "piiContinueButtonClicked",
                                                        "installOptionsContinueClicked",
                                                        "installFinishCloseClicked"}))
        << text;
    EXPECT_NE(text.find("Workflow end."), std::string::npos);
    // The browser was given the delegation's external address; the sign-in
    // code never reached the log.
    const std::vector<std::string> urls = opened();
    ASSERT_FALSE(urls.empty());
    EXPECT_EQ(urls[0], "https://www.zarvo.example/signin?via=installer");
    EXPECT_EQ(text.find(kCode), std::string::npos);
    const auto tokens = signIn_->tokenRequests();
    const std::string identity = readWholeFile(identityRecord_);
    if (inBrowser) {
      // The code was exchanged for a device token with the installer's
      // client, and the identity client finished the sign-in with the token.
      ASSERT_EQ(tokens.size(), 1u);
      std::map<std::string, std::string> form(tokens[0].form.begin(), tokens[0].form.end());
      EXPECT_EQ(form["code"], kCode);
      EXPECT_EQ(form["device_id"], "sim-orn-device");
      EXPECT_NE(text.find("Got device token response successfully"), std::string::npos);
      EXPECT_NE(identity.find(R"("type":"SYSTEM_BROWSER_WORKFLOW","url":"https://signin.zarvo.example/intercept?device_token=dt-0000")"),
                std::string::npos)
          << identity;
    } else {
      // The code went to the identity client itself.
      EXPECT_TRUE(tokens.empty());
      EXPECT_NE(identity.find(std::string(R"("type":"WEB_WORKFLOW","url":"https://signin.zarvo.example/intercept?code=)") +
                              kCode + "\""),
                std::string::npos)
          << identity;
    }
    ASSERT_EQ(signIn_->browserUrlsRequests().size(), 1u);
    EXPECT_EQ(signIn_->browserUrlsRequests()[0].redirectUri, redirect_);
    // The product is installed where the install options left it.
    EXPECT_EQ(sqliteShell(database(), "SELECT QRPCode, ProductVersion, Status FROM product_installation_info;").output,
              "TESTPRODUCT|1.0|1\n");
    EXPECT_EQ(readWholeFile(box_.path("/Applications/Test Product/Contents/app.txt")), "product");
    // The collectors received the run's events: the run's start and end and
    // the sign-in's completion among them.
    std::vector<std::string> codes;
    static const std::regex code("<eventCode>([^<]*)</eventCode>");
    for (const std::string& body : tracking_->received())
      for (std::sregex_iterator it(body.begin(), body.end(), code), end; it != end; ++it)
        codes.push_back((*it)[1]);
    EXPECT_EQ(codes, (std::vector<std::string>{
                         "VXESD_INSTALL_START", "VXESD_SIGN_IN_START", "VXESD_SIGN_IN_COMPLETE",
                         "DATA_COLLECTION_CONSENT_ACCEPTED", "VXESD_INSTALL_OPTIONS_CONTINUE_CLICKED",
                         "VXESD_INSTALL_ZQZ_INSTALL_START", "VXESD_INSTALL_ZQZ_INSTALL_END",
                         "VXESD_INSTALL_PRODUCT_INSTALL_START", "VXESD_INSTALL_PRODUCT_INSTALL_END"}));
    // The ingest collector received each of them too.
    size_t ingested = 0;
    for (const sim::RecordedRequest& post : ingest_->received()) {
      Json::Value body;
      Json::CharReaderBuilder reader;
      std::string errors;
      std::istringstream in(post.body);
      ASSERT_TRUE(Json::parseFromStream(reader, in, &body, &errors)) << post.body;
      ingested += body["events"].size();
    }
    EXPECT_EQ(ingested, codes.size());
  }

  TempDir certDir_{"lumora-ui-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs_;
  std::unique_ptr<sim::ServicesSimulator> server_;
  std::unique_ptr<sim::SignInService> signIn_;
  std::unique_ptr<sim::EventTrackingService> tracking_;
  std::unique_ptr<sim::IngestService> ingest_;
  std::string base_, redirect_, identityRecord_;
};

// The headless backend: the scenario file plays the main page, which answers
// each screen with its default, and the sign-in pages with their redirects.
struct SignInScript {
  const char* name;
  bool inBrowser;
};

class HeadlessUIRun : public UIRun, public ::testing::WithParamInterface<SignInScript> {};

TEST_P(HeadlessUIRun, FromDocumentReadyThroughSignInToQuit) {
  const bool inBrowser = GetParam().inBrowser;
  const std::string signedIn = redirect_ + "?code=" + kCode + "&state=1";
  // The sign-in view's pages: the delegation's screen page, and the identity
  // client's own sign-in page (its default entry address).
  const std::string screen = R"({"when": {"url": ")" + base_ + R"(/signin/screen*"}, )";
  const std::string login = R"({"when": {"url": "https://signin.zarvo.example/signin*"}, )";
  std::string signIn = screen + R"("finish": "$url"},)";
  if (inBrowser) {
    signIn += screen + R"("finish": ")" + signedIn + R"("})";
  } else {
    // Cancelled in the browser, then signed in within the installer.
    signIn += screen + R"("finish": ")" + redirect_ + R"(?error=user_cancelled"},)" + login +
              R"("finish": "$url"},)" + login + R"("finish": ")" + signedIn + R"("})";
  }
  const std::string scenario = work_.path() + "/page.json";
  std::ofstream(scenario) << R"({
    "load": [
      {"when": {"url": "file://*/main.html"}, "bridge": ["messageFromHtml", "documentReady", "{}"]},
      )" << signIn << R"(
    ],
    "calls": {"messageFromNative": [
      {"when": {"$0": "showPIIScreen"}, "bridge": ["messageFromHtml", "piiContinueButtonClicked", "{\"consentButtonLabel\":\"Continue\"}"]},
      {"when": {"$0": "showInstallOptionScreen"}, "bridge": ["messageFromHtml", "installOptionsContinueClicked", "{}"]},
      {"when": {"$0": "showInstallFinishScreen"}, "bridge": ["messageFromHtml", "installFinishCloseClicked", "{}"]}
    ]}
  })";
  setenv("LUMORA_WEBVIEW_SCENARIO", scenario.c_str(), 1);
  unsetenv("LUMORA_UI");
  EXPECT_EQ(run(), 0) << log();
  expectTheWholeRoad(inBrowser);
}

INSTANTIATE_TEST_SUITE_P(SignIn, HeadlessUIRun,
                         ::testing::Values(SignInScript{"InTheBrowser", true},
                                           SignInScript{"InTheInstallerAfterTheBrowserWasCancelled", false}),
                         [](const ::testing::TestParamInfo<SignInScript>& info) {
                           return std::string(info.param.name);
                         });

// The GTK backend under an X server of the test's own: the scripted user
// takes every screen's default of the project's pages, and the sign-in page
// on the simulator goes on to the redirect address by itself.
TEST_F(UIRun, GtkWithTheProjectsPagesFromDocumentReadyThroughSignInToQuit) {
  lumora::testing::XServer x;
  if (!x.running()) GTEST_SKIP() << x.error();
  setenv("LUMORA_UI", "gtk", 1);
  setenv("LUMORA_WEBVIEW_TEST_SCRIPT", lumora::testing::writeScriptedUser(work_.path()).c_str(), 1);
  const int code = run();
  unsetenv("LUMORA_WEBVIEW_TEST_SCRIPT");
  EXPECT_EQ(code, 0) << log();
  expectTheWholeRoad();
}

// The window's run ends with a code that says what happened: the error's
// code after the person quits from its alert (as the silent run ends for the
// same fault), the cancel code after a quit from the install options, and
// 0 only after the product installed (the road above).
TEST_F(UIRun, AQuitAfterAnErrorOrACancelEndsWithItsCode) {
  struct Case {
    const char* what;
    bool fault;  // the product install library fails at 50 %
    const char* quitAt;
    int code;
  };
  const Case cases[] = {
      {"an error, then Quit", true, "showErrorAlert", 175},
      {"Cancel at the install options", false, "showInstallOptionScreen", 215},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string vxim = work_.path() + "/vxim.plist";
    std::ofstream(vxim) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                        << (c.fault ? "<key>install</key><dict><key>ErrorAtPercent</key><integer>50</integer>"
                                      "<key>ErrorCode</key><integer>175</integer><key>Resumable</key><true/></dict>"
                                    : "")
                        << "</dict></plist>";
    setenv("LUMORA_VXIM_SCENARIO", vxim.c_str(), 1);
    const std::string signedIn = redirect_ + "?code=" + kCode + "&state=1";
    const std::string screen = R"({"when": {"url": ")" + base_ + R"(/signin/screen*"}, )";
    const std::string scenario = work_.path() + "/quit-page.json";
    std::string answers = R"({"when": {"$0": "showPIIScreen"}, "bridge": ["messageFromHtml", "piiContinueButtonClicked", "{\"consentButtonLabel\":\"Continue\"}"]},)";
    if (std::string(c.quitAt) != "showInstallOptionScreen")
      answers += R"({"when": {"$0": "showInstallOptionScreen"}, "bridge": ["messageFromHtml", "installOptionsContinueClicked", "{}"]},)";
    answers += R"({"when": {"$0": ")" + std::string(c.quitAt) + R"("}, "bridge": ["messageFromHtml", "quitClicked", "{}"]},)";
    answers += R"({"when": {"$0": "showQuitConfirmation"}, "bridge": ["messageFromHtml", "quitConfirmationYesClicked", "{}"]})";
    std::ofstream(scenario) << R"({
      "load": [
        {"when": {"url": "file://*/main.html"}, "bridge": ["messageFromHtml", "documentReady", "{}"]},
        )" << screen << R"("finish": "$url"},)" << screen << R"("finish": ")" << signedIn << R"("}
      ],
      "calls": {"messageFromNative": [)" << answers << R"(]}
    })";
    setenv("LUMORA_WEBVIEW_SCENARIO", scenario.c_str(), 1);
    unsetenv("LUMORA_UI");
    EXPECT_EQ(run(), c.code) << log();
    const std::vector<std::string> messages = pageMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "quitClicked"), messages.end()) << log();
    EXPECT_EQ(sqliteShell(database(), "SELECT QRPCode FROM product_installation_info;").output.find("TESTPRODUCT"),
              std::string::npos);
    unsetenv("LUMORA_VXIM_SCENARIO");
  }
}

}  // namespace
