// The web installer's UI mediator on the headless backend with a clock of
// the test's: the three views and their layout, the test hook, the main
// view's load errors, the page's messages and events, the install progress,
// and the sign-in view's and type-3 view's redirects and load errors.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialogs/Dialogs.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"
#include "platform/windows/Windows.h"
#include "testing/DeepJson.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "sdk/identity/IdentityServiceClient.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/SignIn.h"
#include "utility/FileUtils.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/ui/AppController.h"
#include "webinstaller/ui/LwtWorkflowHandler.h"
#include "webinstaller/ui/SignInSettings.h"
#include "webinstaller/ui/SurveyManager.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorUI.h"
#include "webinstaller/ui/tests/HeadlessPageMessages.h"
#include "webinstaller/ui/tests/MediatorFixture.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace lw = lumora::platform::windows;
namespace webview = lumora::platform::webview;
namespace ui = KIVAUtils::UIUtils;
namespace sim = lumora::standins::sim;
using lumora::platform::RunLoop;

namespace webinstaller::testing {
namespace {

// Scheme and host without a trailing slash, so tests append a path directly. It equals the main
// view's origin header.
constexpr const char* kR = "https://installer.zarvo.example";

// A mediator whose time stands still until a test moves it, and which records the page's messages
// and relayed events instead of acting on them. Because neither override calls the base, an answer
// such as "retryClicked" can be sent without the workflow reacting to it.
class ClockedMediator : public ViewMediatorUI {
 public:
  ClockedMediator() : ViewMediatorUI(0, nullptr) {
    // The clock captures this object and reads its member at each call, so the mediator must stay
    // at its address, and adding to seconds takes effect at once.
    setClock([this] { return seconds; });
  }
  ClockedMediator(int argc, char** argv) : ViewMediatorUI(argc, argv) {
    setClock([this] { return seconds; });
  }
  // Tests add to this value or set it from a start they noted; it is the differences that count.
  int64_t seconds = 1000;
  std::vector<std::string> dispatched;
  std::vector<std::string> relayed;

 protected:
  void dispatchPageMessage(const std::string& message, const std::string&) override {
    dispatched.push_back(message);
  }
  void relayPageEvent(const std::string& message, const std::string&) override { relayed.push_back(message); }
};

// The loop keeps overwriting the value, so the latest message of that name wins. If none was sent
// the result is null, whose members read as empty strings, and a comparison fails rather than
// crashes.
Json::Value lastMessage(const std::string& name, size_t view = 0) {
  Json::Value value;
  for (const auto& message : pageMessages(view))
    if (message.first == name) Json::Reader().parse(message.second, value);
  return value;
}

bool contains(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

// The fixture drives the mediator from both ends. Tests send it workflow messages, page events or
// finished page loads, then read what came out: page messages from the headless view, events from
// parts, the workflow's record and state, and the log. After SetUp two views exist, number 0 for
// the main page and number 1 for sign-in, and tests address them by these numbers.
class ViewMediatorUITest : public MediatorTestOf<ClockedMediator> {
 protected:
  void SetUp() override {
    // Every level reaches the run's log.
    box.writeFile("/Users/" + box.consoleUser() + "/Library/Logs/zsu.trace", "");
    // The program put in the place of "open" keeps external addresses away from a real browser;
    // opened() reads back what it was given.
    box.installProgram("/usr/bin/open", OPEN_STANDIN);
    MediatorTestOf::SetUp();
    context->adminMode = true;  // page events stay in this process
    controller->applicationDidFinishLaunching();
    context->configXml.setValueForKey("productName", "Sample");
  }
  // The strings go into the en_US file and are loaded through that locale whatever context->locale
  // says. A later call replaces the earlier strings, which the table-driven tests rely on.
  void translations(const std::string& json) {
    writeFile(resources + "/translations/en_US.json", json);
    std::string locale = "en_US";
    ui->getLocalizationFileContent(locale);
  }
  // This returns the whole log of the run so far. A test that cares about new lines only has to
  // note the length first and cut there.
  std::string logged() const {
    std::ifstream in(box.home() + "/Library/Logs/Lumora/ZQZ/WXM.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A file that does not exist yet gives an empty list, so callers can poll this until the address
  // arrives.
  std::vector<std::string> opened() const {
    std::vector<std::string> urls;
    std::ifstream in(box.path(lumora::platform::files::kOpenedURLsFile));
    for (std::string line; std::getline(in, line);) urls.push_back(line);
    return urls;
  }
  std::string deviceToken() const { return context->userProfile->copyOf(&UserProfile::deviceToken); }
  void clearDeviceToken() {
    // The profile's fields are guarded by their own lock, so the token is cleared under it.
    std::lock_guard<std::recursive_mutex> lock(context->userProfile->fieldsLock);
    context->userProfile->deviceToken.clear();
  }
  std::vector<std::string> serviceEventNames() {
    // The mutex is not recursive. Don't call this helper while a test holds parts.mutex itself, or
    // the thread blocks on its own lock.
    std::lock_guard<std::mutex> lock(parts.mutex);
    std::vector<std::string> names;
    for (const auto& event : parts.serviceEvents) names.push_back(event.first);
    return names;
  }
  void clearEvents() {
    std::lock_guard<std::mutex> lock(parts.mutex);
    parts.serviceEvents.clear();
    parts.events.clear();
    parts.errorEvents.clear();
  }
  // A new mediator in the context and the application delegate.
  void replaceMediator() {
    // The load error callbacks are called on the class, not on an object, so a new mediator has to
    // be put in each place that refers to the current one: ui, the controller and the context.
    ui = new ClockedMediator();
    ui->setAppController(controller.get());
    controller->viewMediator = ui;
    // The context takes ownership here, while ui and the controller hold plain pointers to the
    // same object.
    context->viewMediator = makeOwned<ViewMediatorBase>(ui);
  }
  void setLastPercentage(int32_t percent) {
    // The record is copied, changed and written back, so its other fields keep their values.
    WorkflowManager::ProgressData record = workflow->copyProgressData();
    record.progress = percent;
    workflow->setProgressData(record);
  }
};

// ---------------------------------------------------------------- views

TEST_F(ViewMediatorUITest, TheViewsAreCreatedWithTheirData) {
  // The main view carries the origin header and the script bridge and loads a local file. The
  // sign-in view starts hidden, without the header and with nothing loaded.
  ASSERT_EQ(webview::headless::viewCount(), 2u);
  const auto main = webview::headless::record(0);
  EXPECT_TRUE(main.options.visible);
  EXPECT_EQ(main.options.originHeader, "https://installer.zarvo.example");
  EXPECT_EQ(main.options.bridgeObject, "JSObject");
  ASSERT_EQ(main.loads.size(), 1u);
  EXPECT_EQ(main.loads[0].rfind("file://", 0), 0u);
  const auto orn = webview::headless::record(1);
  EXPECT_FALSE(orn.options.visible);
  EXPECT_TRUE(orn.options.originHeader.empty());
  EXPECT_TRUE(orn.loads.empty());

  // Each type-3 page gets a view of its own; the earlier one leaves the window.
  ui->createViewsForOrnType3Window("https://signin.zarvo.example/t3", "Sign in");
  ASSERT_EQ(webview::headless::viewCount(), 3u);
  EXPECT_EQ(controller->ornType3Window()->title(), "Sign in");
  EXPECT_TRUE(webview::headless::record(2).options.visible);
  EXPECT_EQ(webview::headless::record(2).loads, std::vector<std::string>{"https://signin.zarvo.example/t3"});
  ui->createViewsForOrnType3Window("https://signin.zarvo.example/again", "Sign in");
  // A deleted view keeps its record and its number, so the count grows to 4 while the window holds
  // a single subview.
  ASSERT_EQ(webview::headless::viewCount(), 4u);
  EXPECT_TRUE(webview::headless::record(2).deleted);
  EXPECT_EQ(webview::headless::record(3).loads, std::vector<std::string>{"https://signin.zarvo.example/again"});
  EXPECT_EQ(controller->ornType3MainView()->subviews().size(), 1u);

  // Proxy credentials reach all three views.
  ui->setProxyCredentials("proxy-user", "proxy-pass");
  // Number 2 is left out because that view was deleted above.
  for (size_t view : {0u, 1u, 3u}) {
    webview::headless::Page* page = webview::headless::page(view);
    ASSERT_NE(page, nullptr) << view;
    const auto answer = page->proxyChallenge();
    ASSERT_TRUE(answer.has_value()) << view;
    EXPECT_EQ(answer->first, "proxy-user");
    EXPECT_EQ(answer->second, "proxy-pass");
  }
}

TEST_F(ViewMediatorUITest, TheSignInViewTakesTheWindowBelowAStrip) {
  controller->window()->setContentSize(800, 600);
  ASSERT_EQ(ui->getWindowWidth(), 800);
  ASSERT_EQ(ui->getWindowHeight(), 600);
  // The order of the subviews is fixed: the page's view first, then the sign-in view.
  lw::View* page = controller->mainView()->subviews()[0];
  lw::View* signIn = controller->mainView()->subviews()[1];
  ui->showOrnHtmlView();
  // Frames count from the parent's bottom edge: the strip is the top 40 points.
  EXPECT_EQ(page->frame().width, 800);
  // Of the 600 points of height the page keeps 40 and starts at y = 560; the sign-in view gets the
  // remaining 560 from y = 0.
  EXPECT_EQ(page->frame().height, 40);
  EXPECT_EQ(page->frame().y, 560);
  EXPECT_EQ(signIn->frame().width, 800);
  EXPECT_EQ(signIn->frame().height, 560);
  EXPECT_EQ(signIn->frame().y, 0);
  EXPECT_FALSE(signIn->hidden());
  // The value tells what is on screen: 0 for the main page, 1 for the sign-in view, 2 for the
  // type-3 window.
  EXPECT_EQ(ui->shownSignInView(), 1);

  // The type-3 window is up; the main view brings the main window back.
  ui->handleOrnType3LoadComplete("https://signin.zarvo.example/t3");
  // The window is looked at only after a turn of the main run loop, as it is after
  // showMainHtmlView below.
  RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_EQ(ui->shownSignInView(), 2);
  EXPECT_TRUE(controller->ornType3Window()->visible());
  ui->showMainHtmlView();
  RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_EQ(ui->shownSignInView(), 0);
  EXPECT_FALSE(controller->ornType3Window()->visible());
  EXPECT_TRUE(signIn->hidden());
  EXPECT_EQ(page->frame().height, 600);
}

// The proxy error 212 needs both conditions: the host was unreachable and the address is not the
// page's own. The first two cases each miss one and leave the code at 0.
TEST_F(ViewMediatorUITest, MainViewLoadErrorsRaiseTheProxyErrorOnlyForRemoteResources) {
  const std::string own = webview::headless::record(0).loads[0];
  struct Case {
    ui::HtmlLoadErrorType kind;
    std::string url;
    int32_t errorCode;
  } cases[] = {
      {ui::kHtmlLoadErrorHostUnreachable, own, 0},
      {ui::kHtmlLoadErrorOther, "https://cdn.zarvo.example/app.js", 0},
      {ui::kHtmlLoadErrorHostUnreachable, "https://cdn.zarvo.example/app.js", 212},
  };
  for (const Case& c : cases) {
    // The error is cleared before each case, so a code found afterwards was raised by that case.
    workflow->handleWorkflowError(0, true);
    ViewMediatorUI::mainHtmlLoadErrorCallbackFnPtr(c.kind, c.url, -1004, nullptr);
    EXPECT_EQ(record().errorCode, c.errorCode) << c.url;
  }
  ViewMediatorUI::mainHtmlLoadWarningCallbackFnPtr(ui::kHtmlLoadErrorHostUnreachable, own,
                                                   "https://cdn.zarvo.example/font.woff", -1004, nullptr);
  EXPECT_EQ(record().errorCode, 212);  // unchanged: a warning is only logged
  EXPECT_NE(logged().find("Warning in Main View: Main Url: " + own +
                          " , Error in loading Url: https://cdn.zarvo.example/font.woff type: 1 code:-1004"),
            std::string::npos);
  EXPECT_NE(logged().find("Error in main html type: 1 url: https://cdn.zarvo.example/app.js code:-1004"),
            std::string::npos);
}

TEST_F(ViewMediatorUITest, TheTestHookSeesTheArgumentsAndEveryView) {
  std::string folder;
  ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_ZARVO_COMMON, folder));
  std::filesystem::create_directories(folder);
  const std::string hook = folder + "/WXMViewTester.dylib";
  std::filesystem::copy_file(VIEW_TESTER_HOOK, hook);
  // The test's own reference keeps the library loaded after the mediator ends.
  void* handle = dlopen(hook.c_str(), RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  using CallsFn = const std::vector<std::string>* (*)();
  auto calls = reinterpret_cast<CallsFn>(dlsym(handle, "testerCalls"));
  ASSERT_NE(calls, nullptr);
  {
    // The arguments are writable arrays because argv is a char**. The null entry ends the list and
    // is not part of the count of 2.
    char program[] = "Install";
    char option[] = "--test=1";
    char* argv[] = {program, option, nullptr};
    // The inner block ends the mediator before the list is compared; its destruction is what adds
    // "finalizeTester".
    ClockedMediator hooked(2, argv);
    hooked.setAppController(controller.get());
    hooked.createViewsForMainWindow(controller->mainView(), "file:///none/index.html");
    hooked.createViewsForOrnType3Window("https://signin.zarvo.example/t3", "t");
  }
  EXPECT_EQ(*calls(), (std::vector<std::string>{"initializeTester 2 Install --test=1", "registerHTMLView main view",
                                                 "registerHTMLView orn view", "registerHTMLView ornType3 view",
                                                 "finalizeTester"}));
  // The list lives inside the library, so the handle is given up only after the last read.
  dlclose(handle);
}

TEST_F(ViewMediatorUITest, WithoutTheTestHookNothingIsSaid) {
  // Only what is logged after this point counts, since SetUp has already written to the same log.
  const size_t before = logged().size();
  {
    ClockedMediator plain;
    plain.createViewsForMainWindow(controller->mainView(), "file:///none/index.html");
  }
  // Two views come from SetUp and two from the mediator made here.
  EXPECT_EQ(webview::headless::viewCount(), 4u);
  const std::string after = logged().substr(before);
  EXPECT_EQ(after.find("Tester"), std::string::npos) << after;
  EXPECT_EQ(after.find("dylib"), std::string::npos) << after;
}

// ---------------------------------------------------------------- page messages and events

TEST_F(ViewMediatorUITest, WeightagesAreKeptNotSent) {
  // A weightage may come as a string or as a number. With 30 and 20, a finished first part gives
  // 30, and half of the second adds 10, making 40.
  ui->sendMessageToView("updateInstallWeightage", R"({"zqzWeightage":"30","asyncWeightage":20})");
  ui->sendMessageToView("updateZQZProgress", "100");
  EXPECT_EQ(lastMessage("updateProgress")["progress"].asString(), "30.000000");
  ui->sendMessageToView("updateAsyncProgress", "50");
  EXPECT_EQ(lastMessage("updateProgress")["progress"].asString(), "40.000000");
  ui->sendMessageToView("updateInstallWeightage", "not json");  // kept as they were
  // This message changes one share alone. Half of 60 is 30, so the overall figure may drop below
  // the 40 shown before.
  ui->sendMessageToView("updateZQZInstallWeightage", "60");
  ui->sendMessageToView("updateZQZProgress", "50");
  EXPECT_EQ(lastMessage("updateProgress")["progress"].asString(), "30.000000");
  for (const std::string& name : pageMessageNames()) EXPECT_EQ(name.find("Weightage"), std::string::npos);
}

// A pause begins with an alert and ends with one of its own answers. The last two cases count
// nothing: a quit confirmation while the asynchronous product installs does not stop the clock,
// and "welcomeContinue" does not answer an error alert.
TEST_F(ViewMediatorUITest, AlertsPauseTheProgressClockUntilTheirAnswer) {
  struct Case {
    std::string alert;
    std::string answer;
    int32_t state;
    int64_t paused;
  } cases[] = {
      {"showErrorAlert", "retryClicked", WorkflowManager::INSTALLING_ZQZ, 50},
      {"showProxyAlert", "proxyAlertLoginButtonClicked", WorkflowManager::INSTALLING_ZQZ, 50},
      {"showCompatibilityErrorAlert", "quitConfirmationNoClicked", WorkflowManager::INSTALLING_ZQZ, 50},
      {"showQuitConfirmation", "quitConfirmationNoClicked", WorkflowManager::INSTALLING_ZQZ, 50},
      {"showQuitConfirmation", "quitConfirmationNoClicked", WorkflowManager::INSTALLING_ASYNC_PRODUCT, 0},
      {"showErrorAlert", "welcomeContinue", WorkflowManager::INSTALLING_ZQZ, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alert + " " + c.answer);
    workflow->setCurrentState(c.state);
    // The total keeps growing from case to case, so each one measures the difference.
    const int64_t before = ui->pausedSeconds();
    ui->sendMessageToView(c.alert, "{}");
    EXPECT_EQ(pageMessageNames().back(), c.alert);
    ui->seconds += 50;
    ui->handlePageEvent(c.answer, "{}");
    EXPECT_EQ(ui->pausedSeconds() - before, c.paused);
    EXPECT_EQ(ui->dispatched.back(), c.answer);
    // The last case leaves its pause open. Ending it here keeps the mediator in order should
    // another case be added after it.
    if (c.answer == "welcomeContinue") ui->handlePageEvent("retryClicked", "{}");  // ends the pause
  }
}

TEST_F(ViewMediatorUITest, TimeInAnAlertIsLeftOutOfTheEstimate) {
  // The clock starts with this first report. Of the 630 seconds that follow, 600 are spent in the
  // alert, so the estimate sees 30, which still falls in the opening phase without a minutes
  // figure.
  ui->sendMessageToView("updateZQZProgress", "10");  // the clock starts
  ui->sendMessageToView("showErrorAlert", "{}");
  ui->seconds += 600;
  ui->handlePageEvent("retryClicked", "{}");
  ui->seconds += 30;
  ui->sendMessageToView("updateZQZProgress", "100");
  const Json::Value sent = lastMessage("updateProgress");
  EXPECT_EQ(sent["progressDescription"].asString(), "qzi.installation.desc.init");  // 30 s of work, not 630
  EXPECT_EQ(sent["minutesLeftMin"].asString(), "0");
}

TEST_F(ViewMediatorUITest, PageEventsAreHandledInTheirOrder) {
  context->quitRequested = true;  // the machine's thread ends at once
  ui->handlePageEvent("documentReady", "");
  auto names = pageMessageNames();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "initialize");
  EXPECT_EQ(names[1], "showSpinnerScreen");
  EXPECT_TRUE(ui->workflowStarted());
  EXPECT_TRUE(contains(serviceEventNames(), "qbt-ui-launch"));
  {
    std::lock_guard<std::mutex> lock(parts.mutex);
    // Other events may be recorded as well, so the list is searched for one that matches in all
    // its fields.
    bool found = false;
    for (const auto& event : parts.events)
      found = found || (event.contextGuid == "qbt-ui-launch" && event.subcategory == "Boot Strap" &&
                        event.type == "success" && event.subtype == "binary" && event.value.empty());
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(controller->window()->title(), "Zarvo Lumora");
  // The state is set to something recognisable so that a second start of the workflow by
  // "documentExpired" would show. The page only gets "reinitialize".
  workflow->setCurrentState(WorkflowManager::SHOWING_WELCOME_SCREEN);
  ui->handlePageEvent("documentExpired", "");
  names = pageMessageNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "initialize"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "reinitialize"), 1);
  EXPECT_EQ(workflow->getCurrentState(), WorkflowManager::SHOWING_WELCOME_SCREEN);  // no second start

  // The page's text is data and not a format string: the percent sequences must come out in the
  // log unchanged.
  ui->handlePageEvent("logMessage", "page says %s %d %n");
  EXPECT_NE(logged().find("page says %s %d %n"), std::string::npos);
  EXPECT_NE(logged().find("MainJs"), std::string::npos);

  // An administrator state's events go to the elevated child from a
  // non-root parent and stay here as root; the window's own never leave.
  workflow->setCurrentState(WorkflowManager::INSTALLING_ZQZ);
  context->messageGateway->linkState = 2;  // the child is there
  struct Case {
    bool root;
    std::string event;
    bool relayed;
  } cases[] = {{false, "cancelButtonClicked", true},  {true, "cancelButtonClicked", false},
               {false, "topNavDragStart", false},     {false, "topNavDoubleClick", false},
               {false, "qzLogoClick", false},         {false, "openurl", false}};
  // A relayed event must not be dispatched here too, and the other way round. That pairing is
  // checked for the cancel button, the one event in the table that belongs to an administrator
  // state.
  for (const Case& c : cases) {
    context->adminMode = c.root;
    ui->relayed.clear();
    ui->dispatched.clear();
    // The "openurl" event gets empty data, so the case tests the routing without naming an address
    // to open.
    ui->handlePageEvent(c.event, c.event == "openurl" ? "" : "{}");
    EXPECT_EQ(contains(ui->relayed, c.event), c.relayed) << c.event << " root " << c.root;
    if (c.event == "cancelButtonClicked") {
      EXPECT_EQ(contains(ui->dispatched, c.event), !c.relayed);
    }
  }
  // The link state was set by hand, so it is put back before the fixture is taken down.
  context->messageGateway->linkState = 0;
  // A yes to quitting takes the window's close button away first.
  context->adminMode = true;
  ui->handlePageEvent("quitConfirmationYesClicked", "{}");
  EXPECT_FALSE(controller->window()->closeButtonEnabled());
}

// The quit's yes takes the close button away; the log collection it starts
// from the workflow's thread gives it back with its progress screen.
TEST_F(ViewMediatorUITest, LogCollectionGivesTheCloseButtonBack) {
  ui->handlePageEvent("quitConfirmationYesClicked", "{}");
  // The button has to be disabled first, or the wait below would succeed without the log
  // collection having done anything.
  ASSERT_FALSE(controller->window()->closeButtonEnabled());
  std::thread worker([&] { context->getLwtWorkflowHandler()->startLwtWorkflow("715"); });
  worker.join();
  // The button is enabled through the main run loop, so the loop must be turned inside the wait.
  // Joining the worker is not enough.
  EXPECT_TRUE(lumora::testing::waitUntil([&] {
    RunLoop::main().runOnce(std::chrono::milliseconds(10));
    return controller->window()->closeButtonEnabled();
  }));
  EXPECT_TRUE(contains(pageMessageNames(), "showLWTProgress"));
}

TEST_F(ViewMediatorUITest, TheInterfaceLayerPassesTheCloseButtonToTheMainWindow) {
  // The call goes through the interface type, the way the rest of the program sees this layer.
  InterfaceLayer& layer = parts;
  layer.updateWindowCloseButton(false);
  EXPECT_FALSE(controller->window()->closeButtonEnabled());
  layer.updateWindowCloseButton(true);
  EXPECT_TRUE(controller->window()->closeButtonEnabled());
}

// An installer inside an app reads its own title key, and if that is empty falls back to "Zarvo "
// and the product name. Outside an app, a missing key gives the fixed title "Zarvo Lumora". Each
// {appName} in a title is replaced, not just the first.
TEST_F(ViewMediatorUITest, TheInitializeDataAndTheTitle) {
  struct Case {
    bool inApp;
    std::string translations;
    std::string title;
  } cases[] = {
      {false, R"({"qzi.window.title": "Install {appName} - {appName}"})", "Install Sample - Sample"},
      {true, R"({"qzi.window.title.inAppInstaller": "Get {appName}", "qzi.window.title": "x"})", "Get Sample"},
      {true, R"({"qzi.window.title.inAppInstaller": ""})", "Zarvo Sample"},
      {false, R"({})", "Zarvo Lumora"},
  };
  // The page is told the context's locale, de_DE, although translations() loads its strings
  // through en_US; the two are independent here.
  context->locale = "de_DE";
  // The code and the environment are given in lower case and must reach the page in capitals.
  context->configXml.setValueForKey("qrpCode", "smpl");
  context->configXml.setValueForKey("environment", "stage");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    context->configXml.setValueForKey("isInAppInstaller", c.inApp ? "true" : "");
    translations(c.translations);
    std::string title;
    Json::Value data;
    // One call yields both results: the title through the reference and the page's data as the
    // returned JSON text.
    ASSERT_TRUE(Json::Reader().parse(ui->initializeUIData(title), data));
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(data["applicationName"].asString(), "Sample");
    EXPECT_EQ(data["qrpCode"].asString(), "SMPL");
    EXPECT_EQ(data["platform"].asString(), "mac");
    // The value depends on the display of the machine that runs the test, so either answer is
    // accepted.
    EXPECT_TRUE(data["isHighDpi"].asString() == "true" || data["isHighDpi"].asString() == "false");
    EXPECT_EQ(data["locale"].asString(), "de_DE");
    EXPECT_EQ(data["isTestWorkflow"].asString(), "false");
    EXPECT_EQ(data["environment"].asString(), "STAGE");
    EXPECT_EQ(data["autoDeleteAfterInstall"].asString(), "true");
    EXPECT_TRUE(data["localizationStringMap"].isObject());
    EXPECT_TRUE(data["isQZDOnly"].isBool());
    EXPECT_EQ(data["inAppInstaller"].asBool(), c.inApp);
    EXPECT_TRUE(data["surveyTestFlag"].isBool());
  }
}

// The desktop app's own installer has no product name: the title names the
// desktop app, never " Installer".
TEST_F(ViewMediatorUITest, AnInstallerWithoutAProductNamesTheDesktopApp) {
  // The default name comes from the strings if they have one, "Lumora Beta" here, and is "Lumora"
  // otherwise.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"qzi.window.title": "{appName} Installer", "qzi.product.default": "Lumora Beta"})",
       "Lumora Beta Installer"},
      {R"({"qzi.window.title": "{appName} Installer"})", "Lumora Installer"},
  };
  context->configXml.setValueForKey("productName", "");
  for (const auto& [strings, want] : cases) {
    translations(strings);
    std::string title;
    (void)ui->initializeUIData(title);
    EXPECT_EQ(title, want) << strings;
  }
}

TEST_F(ViewMediatorUITest, LocalizedUrlsTakeTheStageKeyOutsideProduction) {
  // The product code replaces each {productName} and is written in capitals, "smpl" becoming
  // "SMPL".
  translations(R"({"qzi.url.help": "https://help.zarvo.example/{productName}/{productName}",
                   "qzi.url.help.stage": "https://help-stage.zarvo.example/{productName}"})");
  context->configXml.setValueForKey("qrpCode", "smpl");
  const std::pair<const char*, const char*> cases[] = {
      {"PROD", "https://help.zarvo.example/SMPL/SMPL"},
      {"STAGE", "https://help-stage.zarvo.example/SMPL"},
      {"test", "https://help-stage.zarvo.example/SMPL"}};
  // Any environment in the table other than PROD takes the ".stage" address, so "test" shares it
  // with "STAGE". A key without an address gives an empty string.
  for (const auto& [environment, want] : cases) {
    context->configXml.setValueForKey("environment", environment);
    EXPECT_EQ(ui->getLocalizedURL("help"), want) << environment;
  }
  EXPECT_EQ(ui->getLocalizedURL("missing"), "");
}

// ---------------------------------------------------------------- progress

TEST_F(ViewMediatorUITest, ProgressEdgeCases) {
  struct Step {
    int32_t lastPercentage;  // the workflow record's before the report; -1 keeps it
    std::string message;
    std::string value;
    int64_t at;  // seconds after the first report
    std::string progress;
    std::string minutesMin, minutesMax;
    std::string description;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"ZQZ 40", {{-1, "updateZQZProgress", "40", 0, "20.000000", "0", "0", "qzi.installation.desc.init"}}},
      {"async 50", {{-1, "updateAsyncProgress", "50", 0, "75.000000", "0", "0", "qzi.installation.desc.init"}}},
      {"product 100 and 99",
       {{-1, "updateProductProgress", "100", 0, "100.000000", "0", "0", "qzi.installation.desc.init"},
        {-1, "updateProductProgress", "99", 31, "100.000000", "0", "2", "qzi.installation.desc.complete"}}},
      {"extract after 90", {{90, "updateProductExtractProgress", "", 0, "99.000000", "0", "0",
                             "qzi.installation.desc.init"}}},
      {"extract after 60",
       {{-1, "updateZQZProgress", "0", 0, "0.000000", "0", "0", "qzi.installation.desc.init"},
        {60, "updateProductExtractProgress", "", 40, "75.000000", "0", "2", "qzi.installation.desc.product"}}},
      {"the first 30 s",
       {{-1, "updateZQZProgress", "40", 0, "20.000000", "0", "0", "qzi.installation.desc.init"},
        {-1, "updateZQZProgress", "60", 30, "30.000000", "0", "0", "qzi.installation.desc.init"}}},
      {"600 s at 50, never growing",
       {{-1, "updateZQZProgress", "10", 0, "5.000000", "0", "0", "qzi.installation.desc.init"},
        {-1, "updateZQZProgress", "100", 600, "50.000000", "12", "14", "qzi.installation.desc.qzd"},
        {-1, "updateZQZProgress", "60", 1200, "30.000000", "12", "14", "qzi.installation.desc.qzd"}}},
      {"below a fifth of the desktop app's share",
       {{-1, "updateZQZProgress", "10", 0, "5.000000", "0", "0", "qzi.installation.desc.init"},
        {-1, "updateZQZProgress", "19", 100, "9.500000", "0", "0", "qzi.installation.desc.qzd"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The headless views are reset so that this case's mediator gets view number 0, the one
    // lastMessage() reads.
    webview::headless::reset();
    // A new mediator per case starts with a fresh clock and no earlier estimate.
    ClockedMediator mediator;
    mediator.createViewsForMainWindow(nullptr, "");
    // The progress record belongs to the workflow and outlives the mediator, so the percentage
    // left by the previous case is cleared.
    setLastPercentage(0);
    const int64_t start = mediator.seconds;
    for (const Step& step : c.steps) {
      // The extract message carries no value of its own. Its result follows from the percentage in
      // the record, which is why these steps set it first.
      if (step.lastPercentage >= 0) setLastPercentage(step.lastPercentage);
      // Times are measured from the case's start, not from the step before.
      mediator.seconds = start + step.at;
      mediator.sendMessageToView(step.message, step.value);
      const Json::Value sent = lastMessage("updateProgress");
      EXPECT_EQ(sent["progress"].asString(), step.progress) << step.message << " " << step.value;
      EXPECT_EQ(sent["minutesLeftMin"].asString(), step.minutesMin);
      EXPECT_EQ(sent["minutesLeftMax"].asString(), step.minutesMax);
      EXPECT_EQ(sent["progressDescription"].asString(), step.description);
      // The page gets the fraction, but the dock and the record hold whole percents cut off, not
      // rounded: 9.5 becomes 9.
      const int32_t whole = static_cast<int32_t>(std::stof(step.progress));
      EXPECT_EQ(mediator.dockProgress().model().value(), static_cast<unsigned long long>(whole));
      const WorkflowManager::ProgressData record = workflow->copyProgressData();
      EXPECT_EQ(record.progress, whole);
      EXPECT_EQ(record.minutesLeftMin, std::stoi(step.minutesMin));
      EXPECT_EQ(record.minutesLeftMax, std::stoi(step.minutesMax));
    }
    EXPECT_EQ(record().screen, WorkflowManager::MAIN_SCREEN);
  }
}

TEST_F(ViewMediatorUITest, TheInstallCompleteToastGoesOutOnceAndOnlyBelowAHundred) {
  // An answered survey does not hold the toast back, so the percentage alone decides here.
  context->surveyManager->surveyState = SURVEY_ANSWERED;
  setLastPercentage(0);
  // With equal halves, 70 of the second part makes 50 + 35 = 85, which is still too early; 80
  // makes 90, which sends the toast. The two later reports must not send it again.
  ui->sendMessageToView("updateAsyncProgress", "70");  // 85
  EXPECT_FALSE(contains(pageMessageNames(), "showInstallCompleteToast"));
  ui->sendMessageToView("updateAsyncProgress", "80");  // 90
  // The clock has not moved since the first report, so the description is still the opening one.
  EXPECT_EQ(lastMessage("updateProgress")["progressDescription"].asString(), "qzi.installation.desc.init");
  ui->sendMessageToView("updateAsyncProgress", "90");  // 95
  ui->sendMessageToView("updateProductProgress", "100");
  const auto names = pageMessageNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "showInstallCompleteToast"), 1);
  // The lock is taken after the last helper call and held to the end of the test while the events
  // are read.
  std::lock_guard<std::mutex> lock(parts.mutex);
  ASSERT_EQ(parts.events.size(), 1u);
  EXPECT_EQ(parts.events[0].subcategory, "UserSignals:QZD-Installed");
  EXPECT_EQ(parts.events[0].type, "render");
  EXPECT_EQ(parts.events[0].subtype, "toast");
  EXPECT_EQ(parts.events[0].value, "90");
}

TEST_F(ViewMediatorUITest, NoToastWhileTheSurveyIsOpenOrAtAHundred) {
  setLastPercentage(0);
  context->surveyManager->surveyState = SURVEY_LOADED;  // a questionnaire waits for answers
  ui->sendMessageToView("updateAsyncProgress", "80");  // 90
  context->surveyManager->surveyState = SURVEY_ANSWERED;
  // The survey no longer blocks the toast, but at a hundred it is not sent either. The later
  // report at 90 does send it, so the two refusals have not used it up.
  ui->sendMessageToView("updateProductProgress", "100");
  EXPECT_FALSE(contains(pageMessageNames(), "showInstallCompleteToast"));
  // One second past the opening 30 moves the description on from its first text.
  ui->seconds += 31;
  ui->sendMessageToView("updateAsyncProgress", "80");
  EXPECT_EQ(lastMessage("updateProgress")["progressDescription"].asString(), "qzi.installation.desc.complete");
  EXPECT_TRUE(contains(pageMessageNames(), "showInstallCompleteToast"));

  // Only a questionnaire on screen holds the toast back.
  const std::pair<SurveyState, bool> states[] = {{SURVEY_NOT_STARTED, true},
                                                 {SURVEY_FETCHING, true},
                                                 {SURVEY_FETCH_FAILED, true},
                                                 {SURVEY_LOADED, false},
                                                 {SURVEY_ANSWERED, true}};
  for (const auto& [state, toast] : states) {
    SCOPED_TRACE(state);
    // The toast goes out once per mediator, so each survey state gets a new one along with a fresh
    // view 0.
    webview::headless::reset();
    ClockedMediator mediator;
    mediator.createViewsForMainWindow(nullptr, "");
    context->surveyManager->surveyState = state;
    mediator.sendMessageToView("updateAsyncProgress", "80");  // 90
    EXPECT_EQ(contains(pageMessageNames(), "showInstallCompleteToast"), toast);
  }
}

// ---------------------------------------------------------------- sign-in redirects

struct Redirect {
  // One row holds a finished load and what has to follow from it. Only browserSignIn is a starting
  // condition, copied into showSSOInfo; the remaining members are expected results.
  std::string url;
  bool browserSignIn;
  // The value handleLoadComplete must return. It is true for ordinary sign-in pages as well, and
  // false for an address at R that matches no known redirect.
  bool consumed;
  int32_t state;  // STATE_NONE: unchanged
  std::string token;
  std::string serviceEvent;  // the first event-tracking event; empty for none
};

// The rows also settle which parameter wins: device_token comes before code, and code before
// error. The same kind of error reports a different event when the browser sign-in was active.
// Parameter names must match whole, so "error_code" is neither an error nor a code.
TEST_F(ViewMediatorUITest, RedirectsOfTheSignInView) {
  const std::string r = kR;
  const Redirect cases[] = {
      // The page's address is all that follows "redirect_uri=", a bare "&" too.
      {r + "/type3?redirect_uri=https%3A%2F%2Fsignin.zarvo.example%2Ft3%3Fa%3D1&b=2", false, true,
       WorkflowManager::SHOWING_TYPE3_SIGNIN_SCREEN, "", ""},
      {r + "/delegation_start?internal_url=https%3A%2F%2Fsignin.zarvo.example%2Fin&external_url="
           "https%3A%2F%2Fsocial.zarvo.example%2Fout",
       false, true, WorkflowManager::STATE_NONE, "", "qbt-pavo-social-start"},
      {r + "/delegation_end?internal_url=https%3A%2F%2Fsignin.zarvo.example%2Fback", false, true,
       WorkflowManager::STATE_NONE, "", "qbt-pavo-social-end"},
      {r + "/delegation_error", false, true, WorkflowManager::START_SIGNIN_WORKFLOW, "", "qbt-pavo-social-error"},
      {r + "/signin/web/?device_token=DT-SECRET-1&code=C-SECRET-0", false, true, WorkflowManager::SIGNIN_COMPLETE,
       "DT-SECRET-1", ""},
      {r + "/signin/web/?code=C-SECRET-2&error=denied", false, true, WorkflowManager::SIGNIN_COMPLETE,
       "C-SECRET-2", ""},
      {r + "/?code=C-SECRET-3&state=ST-SECRET&more=1", false, true, WorkflowManager::SIGNIN_COMPLETE,
       "C-SECRET-3", ""},
      {r + "/?error=access_denied&state=ST-SECRET-4", false, true, WorkflowManager::START_SIGNIN_WORKFLOW, "",
       "qbt-PAVO-error"},
      {r + "/?error=cancelled&state=ST-SECRET-5", true, true, WorkflowManager::START_SIGNIN_WORKFLOW, "",
       "qbt-webSSO-switchToPAVO"},
      {r + "/favicon.ico", false, false, WorkflowManager::STATE_NONE, "", ""},
      {r + "/favicon.ico?v=2", false, false, WorkflowManager::STATE_NONE, "", "qbt-unidentified-kiva-redirect"},
      {r + "/somewhere?x=1&token=TK-SECRET-6", false, false, WorkflowManager::STATE_NONE, "",
       "qbt-unidentified-kiva-redirect"},
      // Look-alikes of R are sign-in pages like any other.
      {"https://installer.zarvo.example.attacker.example/?code=EVIL-SECRET", false, true,
       WorkflowManager::STATE_NONE, "", "qbt-pavo-load-end"},
      {"https://installer.zarvo.example:8443/?code=EVIL-SECRET", false, true, WorkflowManager::STATE_NONE, "",
       "qbt-pavo-load-end"},
      {"http://installer.zarvo.example/?code=EVIL-SECRET", false, true, WorkflowManager::STATE_NONE, "",
       "qbt-pavo-load-end"},
      {"https://attacker.example/?next=" + r + "/?code=EVIL-SECRET", false, true, WorkflowManager::STATE_NONE, "",
       "qbt-pavo-load-end"},
      // R, but "error_code" names neither an error nor a code.
      {r + "/?error_code=EVIL-1", false, false, WorkflowManager::STATE_NONE, "",
       "qbt-unidentified-kiva-redirect"},
  };
  for (const Redirect& c : cases) {
    SCOPED_TRACE(c.url);
    // Each row starts from a neutral state, without a token, events or a social sign-in, so
    // nothing carries over from the row before. The views do carry over, and are checked after the
    // loop.
    workflow->setCurrentState(WorkflowManager::STATE_NONE);
    clearDeviceToken();
    clearEvents();
    ui->showSSOInfo = c.browserSignIn;
    ui->socialSignInStarted = false;
    EXPECT_EQ(ui->handleLoadComplete(c.url, false), c.consumed);
    EXPECT_EQ(workflow->getCurrentState(), c.state);
    EXPECT_EQ(deviceToken(), c.token);
    const auto events = serviceEventNames();
    // Just the first event is compared; a row may cause more.
    EXPECT_EQ(events.empty() ? std::string() : events[0], c.serviceEvent);
  }

  // What the cases left: the type-3 view and the delegation's pages and browser.
  ASSERT_GE(webview::headless::viewCount(), 3u);
  // The address was percent-decoded and kept its trailing "&b=2".
  EXPECT_EQ(webview::headless::record(2).loads,
            std::vector<std::string>{"https://signin.zarvo.example/t3?a=1&b=2"});
  const auto signInLoads = webview::headless::record(1).loads;
  EXPECT_TRUE(contains(signInLoads, "https://signin.zarvo.example/in"));
  EXPECT_TRUE(contains(signInLoads, "https://signin.zarvo.example/back"));
  // The external address is opened by a separate program, so its record may appear a little later.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return !opened().empty(); }));
  EXPECT_EQ(opened()[0], "https://social.zarvo.example/out");

  // No code, token or state value in a log line or a recorded analytics field.
  const std::string log = logged();
  // The confidential values in the rows contain the word SECRET, with one exception, so a single
  // search covers them. Use the word in new rows too, or a leak would go unnoticed.
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_NE(log.find("handleLoadComplete: " + r + "/?code=****&state=****&more=1"), std::string::npos);
  EXPECT_NE(log.find("got kiva redirect url: " + r + "/favicon.ico"), std::string::npos);
}

// A redirect of any length is handled and logged masked: a state of a few
// tens of kilobytes ran the masking's matcher out of stack.
TEST_F(ViewMediatorUITest, LongRedirectsAreHandledAndMasked) {
  const std::string r = kR;
  // The sizes are 64 KiB and 1 MiB.
  for (const size_t size : {size_t(64) << 10, size_t(1) << 20}) {
    SCOPED_TRACE(size);
    const std::string state = "ST-SECRET" + std::string(size, 's');
    workflow->setCurrentState(WorkflowManager::STATE_NONE);
    clearDeviceToken();
    // The "&more=1" after the long state shows in the log check below that the masking stops at
    // the end of the value and does not swallow the rest.
    EXPECT_TRUE(ui->handleLoadComplete(r + "/?code=C-SECRET-L&state=" + state + "&more=1", false));
    EXPECT_EQ(workflow->getCurrentState(), WorkflowManager::SIGNIN_COMPLETE);
    EXPECT_EQ(deviceToken(), "C-SECRET-L");
    workflow->setCurrentState(WorkflowManager::STATE_NONE);
    EXPECT_TRUE(ui->handleLoadComplete(r + "/?error=access_denied&state=" + state, false));
    EXPECT_EQ(workflow->getCurrentState(), WorkflowManager::START_SIGNIN_WORKFLOW);
  }
  const std::string log = logged();
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  EXPECT_NE(log.find("handleLoadComplete: " + r + "/?code=****&state=****&more=1"), std::string::npos);
}

// Data nested a million deep is data that does not parse.
TEST_F(ViewMediatorUITest, DeeplyNestedDataIsUnreadable) {
  const std::string deep = lumora::testing::deeplyNestedJson();
  // Nothing is asserted for this call itself; the test shows that the mediator survives it and
  // goes on to the next.
  ui->sendMessageToView("updateInstallWeightage", deep);
  ui->sendToastAnalytics(deep);
  EXPECT_NE(logged().find("Inside sendToastAnalytics, json data parsing FAILURE"), std::string::npos);
}

TEST_F(ViewMediatorUITest, RedirectAnalyticsCarryTheirFieldsMasked) {
  const std::string r = kR;
  // The error's value is everything after "error=", so the state parameter becomes part of the
  // reported text and has to be masked inside it.
  ui->handleLoadComplete(r + "/?error=access_denied&state=ST-SECRET", false);
  // With a social sign-in under way, the next redirect reports "social-pavo" instead of "pavo".
  ui->socialSignInStarted = true;
  ui->handleLoadComplete(r + "/other?code_hint=1", false);
  // With the browser sign-in active, the same kind of error is reported under "SSO", and the flag
  // is cleared to return to the sign-in view.
  ui->showSSOInfo = true;
  ui->handleLoadComplete(r + "/?error=user_cancelled#retry", false);
  EXPECT_FALSE(ui->showSSOInfo);  // back to the sign-in view
  std::lock_guard<std::mutex> lock(parts.mutex);
  ASSERT_EQ(parts.serviceEvents.size(), 3u);
  EXPECT_EQ(parts.serviceEvents[0].second.at("errorParamValue"), "access_denied&state=****");
  EXPECT_EQ(parts.serviceEvents[1].first, "qbt-unidentified-kiva-redirect");
  ASSERT_EQ(parts.errorEvents.size(), 3u);
  const auto& error = parts.errorEvents[0];
  EXPECT_EQ(error.contextGuid, "qbt-PAVO-error");
  EXPECT_EQ(error.subcategory, "PAVO");
  EXPECT_EQ(error.subtype, "signin");
  EXPECT_EQ(error.code, 704);
  EXPECT_EQ(error.type, "wxm");
  EXPECT_EQ(error.description, "access_denied&state=****");
  EXPECT_EQ(error.extra.at("event.value"), "pavo");
  EXPECT_EQ(error.extra.at("qzi.loaded_url").find("SECRET"), std::string::npos);
  const auto& unknown = parts.errorEvents[1];
  EXPECT_EQ(unknown.description.rfind("unidentified-kiva-redirect:https%3A%2F%2Finstaller.zarvo.example", 0), 0u)
      << unknown.description;
  EXPECT_EQ(unknown.extra.at("event.value"), "social-pavo");
  const auto& browser = parts.errorEvents[2];
  EXPECT_EQ(browser.contextGuid, "qbt-webSSO-switchToPAVO");
  EXPECT_EQ(browser.subcategory, "SSO");
  EXPECT_EQ(browser.description, "user_cancelled#retry");  // all that follows "error="
  EXPECT_EQ(browser.extra.count("trn.number"), 1u);
  EXPECT_EQ(browser.extra.count("trn.quantity"), 1u);
}

TEST_F(ViewMediatorUITest, ATypeThreeAddressOverHttpRaisesTheInsecureAlert) {
  workflow->setCurrentState(WorkflowManager::SHOWING_SIGNIN_SCREEN);
  EXPECT_TRUE(ui->handleLoadComplete(std::string(kR) + "/type3?redirect_uri=http%3A%2F%2Fsignin.zarvo.example%2Ft3",
                                     false));
  // The count is still the two views of SetUp, so no type-3 view was made for the http address.
  EXPECT_EQ(webview::headless::viewCount(), 2u);  // nothing loaded
  EXPECT_EQ(workflow->getCurrentState(), WorkflowManager::START_SIGNIN_WORKFLOW);
  // The message names scheme and host only; the path "/t3" is dropped.
  EXPECT_EQ(record().errorDescription, "qzi.error.orn.insecureUrl : http://signin.zarvo.example");
  EXPECT_TRUE(ui->showSSOInfo);  // the next attempt signs in through the browser
  EXPECT_TRUE(contains(pageMessageNames(), "showErrorAlert"));
}

// The type-3 window accepts a code at the root path alone. The address under "/signin/web/"
// completes the sign-in in the ordinary view but not here.
TEST_F(ViewMediatorUITest, TheTypeThreeWindowCompletesOnlyAtTheRootOfR) {
  const std::string r = kR;
  struct Case {
    std::string url;
    bool completes;
  } cases[] = {
      {r + "/?code=T3-SECRET&state=1", true},
      {r + "/signin/web/?code=T3-SECRET", false},
      {r + "/?error_code=T3-PLAIN", false},
      {"https://installer.zarvo.example.attacker.example/?code=T3-SECRET", false},
      {"https://signin.zarvo.example/t3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // State and token are set back for each case, because the first one completes the sign-in and
    // would leave both changed.
    workflow->setCurrentState(WorkflowManager::SHOWING_TYPE3_SIGNIN_SCREEN);
    clearDeviceToken();
    ui->handleOrnType3LoadComplete(c.url);
    // The windows are checked after a turn of the main run loop.
    RunLoop::main().runOnce(std::chrono::milliseconds(0));
    EXPECT_EQ(ui->shownSignInView(), c.completes ? 0 : 2);
    EXPECT_EQ(controller->ornType3Window()->visible(), !c.completes);
    EXPECT_EQ(deviceToken(), c.completes ? "T3-SECRET" : "");
    EXPECT_EQ(workflow->getCurrentState(), c.completes ? WorkflowManager::SIGNIN_COMPLETE
                                                       : WorkflowManager::SHOWING_TYPE3_SIGNIN_SCREEN);
    if (c.completes) {
      EXPECT_EQ(record().screen, WorkflowManager::SPINNER_AFTER_PAVO_TYPE3);
    }
  }
  EXPECT_EQ(logged().find("T3-SECRET"), std::string::npos);
}

// Not each failed load is an error of the view. A failure at R that carries a code, and a 401 in
// the type-3 window, leave it usable. An unreachable host raises 212 with no description. The
// codes -1201 and -1202 raise the insecure address message, naming scheme and host without path or
// query.
TEST_F(ViewMediatorUITest, LoadErrorsOfTheSignInViews) {
  const std::string page = "https://signin.zarvo.example/page";
  struct Case {
    bool type3;
    ui::HtmlLoadErrorType kind;
    std::string url;
    int code;
    bool inError;
    int32_t errorCode;        // the workflow's, 0 when none was raised; -1 not checked
    std::string description;  // the workflow's, empty when unchanged
  } cases[] = {
      {false, ui::kHtmlLoadErrorHostUnreachable, page, -1004, true, 212, ""},
      {false, ui::kHtmlLoadErrorOther, page, 500, true, -1, "ornHtmlLoadError"},
      {false, ui::kHtmlLoadErrorOther, std::string(kR) + "/?code=CE-SECRET", 404, false, 0, ""},
      {true, ui::kHtmlLoadErrorOther, page, 401, false, 0, ""},
      {true, ui::kHtmlLoadErrorOther, page + "?code=CE-SECRET", -1202, true, -1,
       "qzi.error.orn.insecureUrl : https://signin.zarvo.example"},
      {true, ui::kHtmlLoadErrorOther, "https://signin.zarvo.example?code=CE-SECRET", -1201, true, -1,
       "qzi.error.orn.insecureUrl : https://signin.zarvo.example"},
      {true, ui::kHtmlLoadErrorOther, page, 500, true, -1, "ornType3HtmlLoadError"},
      {true, ui::kHtmlLoadErrorHostUnreachable, page, -1004, true, 212, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type3) + " " + std::to_string(c.kind) + " " + std::to_string(c.code));
    // Views as new: a new mediator with its type-3 view.
    replaceMediator();
    ui->createViewsForOrnType3Window(page, "");
    {
      // The record is reset under its lock, so that the error and description found below come
      // from this case.
      std::lock_guard<std::recursive_mutex> lock(workflow->recordLock);
      workflow->workflowData.errorCode = 0;
      workflow->workflowData.errorDescription.clear();
      workflow->workflowData.screen = WorkflowManager::NO_SCREEN;
    }
    clearEvents();
    if (c.type3)
      ViewMediatorUI::ornType3HtmlLoadErrorCallbackFnPtr(c.kind, c.url, c.code, nullptr);
    else
      ViewMediatorUI::ornHtmlLoadErrorCallbackFnPtr(c.kind, c.url, c.code, nullptr);
    EXPECT_EQ(c.type3 ? ui->ornType3ViewInError() : ui->ornViewInError(), c.inError);
    // A -1 in the table means that the code is not checked; the description still is.
    if (c.errorCode >= 0) {
      EXPECT_EQ(record().errorCode, c.errorCode);
    }
    EXPECT_EQ(record().errorDescription, c.description);
    if (c.code == -1202) {
      EXPECT_TRUE(ui->showSSOInfo);
      EXPECT_EQ(std::string(record().errorText), "-1202");
    }
    if (c.description == "ornHtmlLoadError" || c.description == "ornType3HtmlLoadError") {
      std::lock_guard<std::mutex> lock(parts.mutex);
      ASSERT_FALSE(parts.errorEvents.empty());
      EXPECT_EQ(parts.errorEvents[0].description, c.description);
      EXPECT_EQ(parts.errorEvents[0].extra.at("event.value"), c.url);
    }
    if (c.inError && !c.type3) {
      // No completion is handled while the view errs.
      clearDeviceToken();
      // A redirect that arrives after the failure is not consumed and must not store its code.
      EXPECT_FALSE(ui->handleLoadComplete(std::string(kR) + "/?code=LATE-SECRET", false));
      EXPECT_EQ(deviceToken(), "");
    }
    if (c.inError && c.type3) {
      clearDeviceToken();
      // This handler's result is not looked at here, so the token alone shows that the late code
      // was ignored.
      ui->handleOrnType3LoadComplete(std::string(kR) + "/?code=LATE-SECRET");
      EXPECT_EQ(deviceToken(), "");
    }
  }
  EXPECT_EQ(logged().find("SECRET"), std::string::npos);
}

// ---------------------------------------------------------------- the sign-in page

// The sign-in page's attempt with the identity client's scenario and the
// delegation service of the simulator.
class SignInPageTest : public ViewMediatorUITest {
 protected:
  void SetUp() override {
    // The base builds the sandbox and the mediator. The simulator's address is known only after it
    // has started, so the settings are written last.
    ViewMediatorUITest::SetUp();
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    signIn = std::make_unique<sim::SignInService>(*server);
    for (const char* key : {kSignInProductionDelegationHost, kSignInStageDelegationHost})
      settings.setString(key, server->baseURL() + "/");
    for (const char* key : {kSignInInitializeProfileWaitMs, kSignInPavoURLWaitMs, kSignInORNProfileWaitMs})
      settings.setString(key, "20000");
    // The settings must be on disk before startProfile() makes the profile that is to use them.
    ASSERT_TRUE(settings.save(box.path(kWebInstallerSignInPlist)));
  }
  void TearDown() override {
    ViewMediatorUITest::TearDown();
    // The environment variable belongs to the whole process. Left set, it would pass this scenario
    // on to tests that run later.
    unsetenv(kIdentityScenarioVariable);
  }
  // A new profile whose identity client answers by `scenario`.
  void startProfile(const std::string& scenario) {
    const std::string file = box.writeFile("/tmp/identity-scenario.json", scenario);
    // The variable is set before the profile is created, and the environment is chosen before the
    // wrapper is initialized. Keep this order.
    setenv(kIdentityScenarioVariable, file.c_str(), 1);
    context->userProfile = parts.createUserProfile();
    context->userProfile->setEnvironment("PROD");
    context->userProfile->initializeVRTWrapper();
    // A failed assertion returns from this helper only. The calling test goes on and will probably
    // fail at a later check.
    ASSERT_TRUE(context->userProfile->vrtWrapper->waitForVRTReadyCB());
  }
  std::vector<std::string> signInLoads() { return webview::headless::record(1).loads; }

  // As the members are destroyed in reverse order, the sign-in service goes before its server, and
  // the server before the certificates and their folder.
  lumora::testing::TempDir certDir;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::SignInService> signIn;
  lumora::platform::Plist settings;
};

TEST_F(SignInPageTest, TheSignInPageLoadsIntoTheSignInView) {
  startProfile("{}");
  // A failed page of an earlier attempt and a social sign-in are forgotten.
  ViewMediatorUI::ornHtmlLoadErrorCallbackFnPtr(ui::kHtmlLoadErrorOther, "https://signin.zarvo.example/x", 500,
                                                nullptr);
  ui->socialSignInStarted = true;
  // The events of the forced error are dropped, so exactly one event from the load itself is
  // expected below.
  clearEvents();
  ui->loadSignInPage();
  EXPECT_FALSE(ui->ornViewInError());
  EXPECT_FALSE(ui->socialSignInStarted);
  ASSERT_EQ(signInLoads().size(), 1u);
  // Only the beginning is compared, because further parameters follow the client.
  EXPECT_EQ(signInLoads()[0].rfind("https://signin.zarvo.example/pavo?client=installer", 0), 0u) << signInLoads()[0];
  EXPECT_EQ(record().screen, WorkflowManager::SPINNER_BETWEEN_WELCOME_PAVO);
  EXPECT_EQ(serviceEventNames(), std::vector<std::string>{"qbt-pavo-load-start"});
  std::lock_guard<std::mutex> lock(parts.mutex);
  ASSERT_FALSE(parts.events.empty());
  const auto& event = parts.events.back();
  EXPECT_EQ(event.contextGuid, "qbt-pavo-load-start");
  EXPECT_EQ(event.subcategory, "PAVO");
  EXPECT_EQ(event.type, "load-start");
  EXPECT_EQ(event.subtype, "pavo-page");
  EXPECT_EQ(event.value, "pavo");
}

TEST_F(SignInPageTest, ASignedInUserSkipsToTheCompatibilityCheck) {
  // The identity client answers with a profile instead of a page to show, so the workflow skips
  // the sign-in view and nothing is loaded into it.
  startProfile(R"({"pavoWorkflow":[{"kind":"profile","status":407}]})");
  workflow->setCurrentState(WorkflowManager::START_SIGNIN_WORKFLOW);
  ui->loadSignInPage();
  EXPECT_EQ(workflow->getCurrentState(), WorkflowManager::CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH);
  EXPECT_TRUE(signInLoads().empty());
}

TEST_F(SignInPageTest, AMissingSignInPageIsANetworkError) {
  // The workflow document has no address in it, which leaves the page's address empty.
  startProfile(R"({"pavoWorkflow":[{"kind":"workflow","document":{"id":"pavo_auth_workflow",)"
               R"("type":"EMBEDDED_BROWSER_AUTH_WORKFLOW"}}]})");
  ui->loadSignInPage();  // retried twice, then the alert
  EXPECT_EQ(record().errorDescription, "getPAVOUrl-failed : url-empty");
  EXPECT_TRUE(signInLoads().empty());
}

TEST_F(SignInPageTest, TheBrowserPathOpensTheExternalPage) {
  startProfile("{}");
  // The two addresses take different ways: the internal one is loaded into the sign-in view and
  // the external one is opened in the browser.
  signIn->setBrowserUrls("https://signin.zarvo.example/internal?s=1", "https://signin.zarvo.example/external?s=2");
  ui->showSSOInfo = true;
  clearEvents();
  ui->loadSignInPage();
  EXPECT_TRUE(ui->showSSOInfo);
  ASSERT_EQ(signInLoads().size(), 1u);
  EXPECT_EQ(signInLoads()[0], "https://signin.zarvo.example/internal?s=1");
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return !opened().empty(); }));
  // The address may have parameters added to its end, so only its beginning is compared.
  EXPECT_EQ(opened()[0].rfind("https://signin.zarvo.example/external?s=2", 0), 0u) << opened()[0];
  EXPECT_EQ(record().screen, WorkflowManager::SPINNER_BEFORE_WEBSSO_POLLING_SCREEN);
  // A start time other than zero shows that the timing of the browser sign-in has begun.
  EXPECT_NE(context->userProfile->timerStart, 0);
  std::lock_guard<std::mutex> lock(parts.mutex);
  bool found = false;
  for (const auto& event : parts.events)
    found = found || (event.subcategory == "SSO" && event.type == "success" && event.subtype == "sso-urls");
  EXPECT_TRUE(found);
}

TEST_F(SignInPageTest, WithoutBrowserUrlsTheNextAttemptUsesTheView) {
  startProfile("{}");
  signIn->setBrowserUrls("", "", 500);
  signIn->setDebugId("dbg-7");
  ui->showSSOInfo = true;
  clearEvents();
  ui->loadSignInPage();  // the network error's retry loads the page into the view
  EXPECT_FALSE(ui->showSSOInfo);
  EXPECT_TRUE(contains(serviceEventNames(), "qbt-webSSO-getUrls-failed"));
  {
    // The inner block gives the lock back as soon as the events have been read.
    std::lock_guard<std::mutex> lock(parts.mutex);
    ASSERT_FALSE(parts.errorEvents.empty());
    const auto& error = parts.errorEvents[0];
    EXPECT_EQ(error.contextGuid, "qbt-webSSO-getUrls-failed");
    EXPECT_EQ(error.subcategory, "SSO");
    EXPECT_EQ(error.subtype, "sso-urls");
    EXPECT_EQ(error.code, 704);
    EXPECT_EQ(error.description, "get-urls-failed");
    // The service's debug id is reported with the failure, which means it is kept even when the
    // request ends in an HTTP error.
    EXPECT_EQ(error.extra.at("trn.number"), "dbg-7");
  }
  EXPECT_TRUE(opened().empty());
  ASSERT_FALSE(signInLoads().empty());
  EXPECT_EQ(signInLoads()[0].rfind("https://signin.zarvo.example/pavo?client=installer", 0), 0u);
}

TEST_F(SignInPageTest, ADelegationEndWithoutAPageStartsSignInAgain) {
  startProfile("{}");
  // Without an internal address there is no page to return to, so the redirect is still consumed
  // and the ordinary sign-in page is loaded instead.
  EXPECT_TRUE(ui->handleLoadComplete(std::string(kR) + "/delegation_end", false));
  ASSERT_EQ(signInLoads().size(), 1u);
  EXPECT_EQ(signInLoads()[0].rfind("https://signin.zarvo.example/pavo?client=installer", 0), 0u);
}

}  // namespace
}  // namespace webinstaller::testing
