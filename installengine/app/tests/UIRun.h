#pragma once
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

namespace ui_run {

using namespace engine_run;
namespace sim = lumora::standins::sim;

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
    makeMedia(config());
    // The product's payload is among the signed files.
    media_->signFileList();
  }
  void TearDown() override {
    EngineRun::TearDown();
    unsetenv(kIdentityScenarioVariable);
    unsetenv("LUMORA_WEBVIEW_SCENARIO");
    unsetenv("LUMORA_UI");
  }

  // The media's user-interface settings.
  virtual std::string config() const { return kConfig; }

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

}  // namespace ui_run
