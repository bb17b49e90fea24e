// The web installer's page drawn by WebKit in the installer's GTK window,
// each test under an X server of its own: the welcome screen, the install
// at 20 %, error 207 in German, the launching screen and the quit question,
// brought up by a UI mediator from the workflow's messages. Each screen's
// text is read back from the page, each is kept as a PNG in
// test-artefacts/, and a button pressed on the page reaches the mediator.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/windows/Windows.h"
#include "testing/XServer.h"
#include "webinstaller/ui/AppController.h"
#include "webinstaller/ui/ViewMediatorUI.h"
#include "webinstaller/ui/tests/PageScenes.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace lw = lumora::platform::windows;
using lumora::platform::RunLoop;

namespace webinstaller::testing {
namespace {

class PressRecordingUI : public ViewMediatorUI {
 public:
  PressRecordingUI() : ViewMediatorUI(0, nullptr) {}
  std::vector<std::string> dispatched;
  std::map<std::string, std::string> lastData;

 protected:
  void dispatchPageMessage(const std::string& message, const std::string& data) override {
    dispatched.push_back(message);
    lastData[message] = data;
  }
};

bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    RunLoop::main().runOnce(std::chrono::milliseconds(20));
  }
  return true;
}

class PageScreensGtk : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    if (!xserver.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver.error();
    RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main thread
    if (!lw::useGtk()) GTEST_SKIP() << "GTK cannot open display " << xserver.display();
    context->quitRequested = true;  // the test plays the workflow
    context->adminMode = true;      // the page's answers stay in this process
    context->configXml.setValueForKey("productName", scenes::kProduct);
    ui = new PressRecordingUI();
    context->viewMediator = makeOwned<ViewMediatorBase>(ui);
    ui->setResourcesFolder(WEBINSTALLER_BUNDLE_RESOURCES);
    controller = std::make_unique<AppController>();
    ui->setAppController(controller.get());
    controller->viewMediator = ui;
    controller->install();
  }
  void TearDown() override {
    context->quitRequested = true;
    controller.reset();
    lw::Application::shared().reset();
    WorkflowTest::TearDown();
  }

  // The page loads in `locale` and reports ready.
  void open(std::string locale = "en_US") {
    ui->getLocalizationFileContent(locale);
    context->locale = locale;
    controller->applicationDidFinishLaunching();
    ASSERT_TRUE(pumpUntil([&] { return ui->workflowStarted(); })) << "the page never reported";
  }
  std::string script(const std::string& code) { return ui->mainHtmlView().executeScript(code, 0); }
  // The page's visible text holds every one of `expected`, in order.
  bool shows(const std::vector<std::string>& expected) {
    return pumpUntil([&] {
      shown = script("document.body.innerText");
      size_t at = 0;
      for (const std::string& part : expected) {
        at = shown.find(part, at);
        if (at == std::string::npos) return false;
        at += part.size();
      }
      return true;
    });
  }
  // Keeps the drawn window as test-artefacts/webinstaller-page-<name>.png.
  void keep(const std::string& name) {
    std::string png;
    // The first frames after a change may still show the screen before.
    RunLoop::main().runOnce(std::chrono::milliseconds(300));
    png = ui->mainHtmlView().snapshotPng();
    ASSERT_EQ(png.compare(0, 4, "\x89PNG"), 0) << name << ": no snapshot";
    std::ofstream(std::string(LUMORA_TEST_ARTEFACTS) + "/webinstaller-page-" + name + ".png", std::ios::binary)
        << png;
  }
  // Clicks the footer's button labelled `label`.
  void press(const std::string& label) {
    EXPECT_EQ(script("var b = Array.prototype.filter.call(document.querySelectorAll('footer button'),"
                     " function (b) { return b.textContent === " + Json::valueToQuotedString(label.c_str()) +
                     "; })[0]; b ? (b.click(), 'pressed') : 'none'"),
              "pressed")
        << label;
  }
  bool dispatched(const std::string& name) {
    return pumpUntil([&] { return std::find(ui->dispatched.begin(), ui->dispatched.end(), name) != ui->dispatched.end(); });
  }

  lumora::testing::XServer xserver;
  PressRecordingUI* ui = nullptr;
  std::unique_ptr<AppController> controller;
  std::string shown;
};

TEST_F(PageScreensGtk, TheWelcomeScreenNamesTheProductAndListsNoMessages) {
  open();
  scenes::welcome(*ui);
  EXPECT_TRUE(shows({"Sample Installer"})) << shown;
  EXPECT_TRUE(shows(scenes::kWelcomeTexts)) << shown;
  for (const char* raw : {"initialize", "showSpinnerScreen", "showWelcomeScreen"})
    EXPECT_EQ(shown.find(raw), std::string::npos) << raw << " in\n" << shown;
  keep("welcome");
  press("Continue");
  EXPECT_TRUE(dispatched("welcomeContinue"));
}

TEST_F(PageScreensGtk, ProgressShowsItsPercentAndTheProduct) {
  open();
  scenes::progress(*ui);
  EXPECT_TRUE(shows({"Sample Installer"})) << shown;
  EXPECT_TRUE(shows(scenes::kProgressTexts)) << shown;
  keep("progress");
  press("Cancel");
  EXPECT_TRUE(dispatched("cancelButtonClicked"));
}

TEST_F(PageScreensGtk, TheDownloadErrorShowsItsTranslatedTextAndButtons) {
  open("de_DE");
  scenes::downloadError();
  EXPECT_TRUE(shows({"Sample-Installationsprogramm"})) << shown;
  EXPECT_TRUE(shows(scenes::kErrorTextsGerman)) << shown;
  keep("error-207");
  press("Erneut versuchen");
  EXPECT_TRUE(dispatched("retryClicked"));
}

TEST_F(PageScreensGtk, TheLaunchingScreenEndsTheInstall) {
  open();
  scenes::progress(*ui);
  scenes::launching(*ui);
  EXPECT_TRUE(shows(scenes::kLaunchingTexts)) << shown;
  EXPECT_EQ(shown.find("Cancel"), std::string::npos) << shown;
  keep("launching");
}

TEST_F(PageScreensGtk, TheQuitQuestionAsksAndGoesBackWhenDeclined) {
  open();
  scenes::progress(*ui);
  scenes::quitQuestion(*ui);
  EXPECT_TRUE(shows(scenes::kQuitTexts)) << shown;
  keep("quit-question");
  press("Continue installation");
  EXPECT_TRUE(dispatched("quitConfirmationNoClicked"));
  EXPECT_TRUE(shows({"20 %"})) << shown;
}

}  // namespace
}  // namespace webinstaller::testing

namespace webinstaller::testing {
namespace {

// An alert with fixes: the fix's link on the page reaches the installer.
TEST_F(PageScreensGtk, AFixsLinkOnTheAlertReachesTheInstaller) {
  open();
  ApplicationContext::getInstance()->workflowManager->handleWorkflowError(87, true);
  EXPECT_TRUE(shows({"Another installation is running", "What you can do:",
                     "Close the other installer in the system monitor.", "Open the system monitor",
                     "Error code: P87", "Quit installation", "Retry"}))
      << shown;
  keep("error-87");
  EXPECT_EQ(script("var l = document.querySelector('#fixes button.link'); l ? (l.click(), l.textContent) : ''"),
            "Open the system monitor");
  EXPECT_TRUE(dispatched("errorLinkClicked"));
  EXPECT_TRUE(dispatched("openTaskManager"));
}

// The proxy prompt: what is typed goes with the sign-in.
TEST_F(PageScreensGtk, TheProxyPromptSendsWhatWasTyped) {
  open();
  ui->showProxyAlert();
  EXPECT_TRUE(shows({"Sign in to your proxy server", "User name", "Password", "Remember me", "Quit", "Sign in"}))
      << shown;
  script("document.querySelector('input[name=userName]').value = 'walker';"
         "document.querySelector('input[name=password]').value = 'p4ss'; 'typed'");
  keep("proxy");
  press("Sign in");
  EXPECT_TRUE(dispatched("proxyAlertLoginButtonClicked"));
  EXPECT_EQ(ui->lastData["proxyAlertLoginButtonClicked"],
            R"({"userName":"walker","password":"p4ss","rememberMe":"false"})");
}

}  // namespace
}  // namespace webinstaller::testing
