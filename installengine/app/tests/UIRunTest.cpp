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

}  // namespace
