// Whole runs of installengine with its screens (UIRun.h): on the headless
// backend a scenario file answers for the page, under GTK the scripted user
// of testing/ on the project's own pages.

#include "UIRun.h"

#include "testing/ScriptedUser.h"
#include "testing/XServer.h"

using namespace ui_run;

namespace {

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
