// The interactive parent's shell and UI mediator on the headless backend:
// the application delegate's decisions, the windows, the menu, the
// translations, the frame argument, the page events' routing, the sign-in
// view's outcome and the progress report.
#include <gtest/gtest.h>
#include <json/json.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/auth/Authorization.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"
#include "platform/windows/Controls.h"
#include "platform/windows/Windows.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/ui/AppController.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorUI.h"
#include "webinstaller/ui/tests/HeadlessPageMessages.h"
#include "webinstaller/ui/tests/MediatorFixture.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace lw = lumora::platform::windows;
namespace webview = lumora::platform::webview;
using lumora::platform::RunLoop;

namespace webinstaller::testing {
namespace {

// The UI mediator, with where each page event ended recorded.
class RoutedMediator : public ViewMediatorUI {
 public:
  // Needs no arguments, so a test can also build a mediator of its own, as the translation and
  // frame tests do beside the fixture's `ui`.
  RoutedMediator() : ViewMediatorUI(0, nullptr) {}
  // Names in order of arrival, without their data. Nothing here empties the lists, so a test that
  // loops over cases clears them before each one.
  std::vector<std::string> dispatched;
  std::vector<std::string> relayed;
  // Whether dispatched events go on to the real dispatcher.
  bool passOn = true;

 protected:
  // Records before it looks at `passOn`, so the name is kept whether or not the real dispatcher
  // runs.
  void dispatchPageMessage(const std::string& message, const std::string& data) override {
    dispatched.push_back(message);
    if (passOn) ViewMediatorUI::dispatchPageMessage(message, data);
  }
  // Stops here without calling the base class, so a relayed event is only noted and nothing is
  // sent to a child process.
  void relayPageEvent(const std::string& message, const std::string&) override { relayed.push_back(message); }
};

using InteractiveParentTest = MediatorTestOf<RoutedMediator>;

// A quit request has two exclusive outcomes: the application ends at once and the page hears
// nothing, or it stays and the page gets a cancelButtonClicked event. The loop checks both sides
// for each row.
TEST_F(InteractiveParentTest, QuittingEndsOnlyInTheEndingStates) {
  struct Case {
    int32_t state;
    bool ended;  // the workflow's terminate handler has run
    bool terminates;
  } cases[] = {{WorkflowManager::TERMINATE_QBT, false, true},
               {WorkflowManager::FATAL_ERROR_STATE, false, true},
               {WorkflowManager::SHOW_MAIN_SCREEN, false, false},
               {WorkflowManager::INSTALLING_ZQZ, false, false},
               // The other process's record came after the end: nobody is left to ask.
               {WorkflowManager::INSTALL_ZQZ, true, true}};
  context->adminMode = true;  // every state's events stay here
  for (const Case& c : cases) {
    ui->dispatched.clear();
    workflow->setCurrentState(c.state);
    context->quitRequested = c.ended;
    // This call both answers and dispatches, so it has to run before the check of `dispatched`
    // below.
    EXPECT_EQ(controller->applicationShouldTerminate() == lw::Application::kTerminateNow, c.terminates)
        << std::hex << c.state;
    EXPECT_EQ(ui->dispatched, c.terminates ? std::vector<std::string>{}
                                           : std::vector<std::string>{"cancelButtonClicked"});
  }
  // The last row left this true, which lets a quit through without asking. The close button below
  // is to be tested with the workflow still running.
  context->quitRequested = false;
  EXPECT_TRUE(controller->applicationShouldTerminateAfterLastWindowClosed());

  // The main window's close button asks the page's cancel flow and stays.
  ui->dispatched.clear();
  controller->window()->show();
  // False means the window refused the close. It stays on screen while the page asks the user.
  EXPECT_FALSE(controller->window()->performClose());
  EXPECT_TRUE(controller->window()->visible());
  EXPECT_EQ(ui->dispatched, std::vector<std::string>{"cancelButtonClicked"});
}

// Follows one path: launch loads the page, the type 3 window takes the place of the main one, and
// closing it brings the main window back and restarts sign-in.
TEST_F(InteractiveParentTest, LaunchLoadsThePageAndClosingTheType3WindowSignsInAgain) {
  controller->applicationDidFinishLaunching();
  ASSERT_EQ(webview::headless::viewCount(), 2u);  // the main view and the sign-in view
  // A copy of what the first view was asked to do. Views are numbered in the order they were made,
  // so 0 is the main view and 1 the sign-in view.
  const auto main = webview::headless::record(0);
  ASSERT_EQ(main.loads.size(), 1u);
  EXPECT_EQ(main.loads[0], "file://" + resources + "/resources/index.html");
  EXPECT_TRUE(webview::headless::cookiesAccepted());
  EXPECT_FALSE(controller->window()->fullScreenAllowed());
  // With full screen not allowed, the toggle has to be without effect.
  controller->window()->toggleFullScreen();
  EXPECT_FALSE(controller->window()->fullScreen());
  EXPECT_TRUE(controller->window()->borderless());

  controller->showOrnType3Window();
  EXPECT_FALSE(controller->window()->visible());
  EXPECT_TRUE(controller->ornType3Window()->isKey());
  EXPECT_FALSE(controller->ornType3Window()->performClose());  // hidden, not closed
  EXPECT_FALSE(controller->ornType3Window()->visible());
  EXPECT_TRUE(controller->window()->isKey());
  // Closing the window is what moves the workflow: it goes back to the start of sign-in, and the
  // spinner is the only message the page has received so far.
  EXPECT_EQ(workflow->getCurrentState(), WorkflowManager::START_SIGNIN_WORKFLOW);
  EXPECT_EQ(pageMessageNames(), std::vector<std::string>{"showSpinnerScreen"});
}

// The buttons are children of the content view, so their position has to be worked out again
// whenever its height changes.
TEST_F(InteractiveParentTest, TheButtonsFollowTheTopOfTheContentAfterAResize) {
  lw::Window& window = *controller->window();
  controller->adjustTrafficLights();
  // No second call to adjustTrafficLights follows, so the positions checked below can only be
  // right if the resize itself triggers the placing.
  window.setContentSize(1000, 700);  // the resize hook places them again
  const lw::WindowButton buttons[] = {lw::WindowButton::kClose, lw::WindowButton::kMiniaturize,
                                      lw::WindowButton::kZoom};
  // Left edges, 20 points apart, in the order of `buttons`.
  const double xs[] = {15, 35, 55};
  for (int i = 0; i < 3; ++i) {
    lw::Button& button = window.standardButton(buttons[i]);
    EXPECT_EQ(button.parent(), &window.contentView());
    EXPECT_EQ(button.frame().x, xs[i]);
    // y counts from the bottom: in content 700 high, 672 puts the button's lower edge 28 points
    // below the top.
    EXPECT_EQ(button.frame().y, 672);
    EXPECT_EQ(button.frame().width, lw::kWindowButtonWidth);
  }
  // The launch step was not run, so there are no web views here and the three buttons are the only
  // subviews.
  EXPECT_EQ(window.contentView().subviews().size(), 3u);  // placed again, never added twice
}

// The rows cover a locale with its own file, one without that falls back to en_US, and no files at
// all. In the last the locale still becomes en_US, and lookups give an empty string.
TEST_F(InteractiveParentTest, TranslationsFallBackToEnglishOrStayEmpty) {
  struct Case {
    std::vector<std::string> files;
    std::string locale;
    std::string wantLocale;
    std::string wantText;
  } cases[] = {
      {{"en_US", "de_DE"}, "de_DE", "de_DE", "de_DE text"},
      {{"en_US"}, "fr_FR", "en_US", "en_US text"},
      {{}, "fr_FR", "en_US", ""},
  };
  for (const Case& c : cases) {
    // A new folder for each row, so a file written for an earlier row cannot serve a later one.
    lumora::testing::TempDir root;
    for (const std::string& file : c.files)
      writeFile(root.path() + "/translations/" + file + ".json", "{\"qzi.sample\": \"" + file + " text\"}");
    // A new mediator as well, so strings loaded for the previous row are not still there to be
    // found.
    RoutedMediator mediator;
    mediator.setResourcesFolder(root.path());
    context->locale = c.locale;
    mediator.getLocalizationFileContent(context->locale);  // the context's own locale changes
    EXPECT_EQ(context->locale, c.wantLocale) << c.locale;
    EXPECT_EQ(mediator.getLocalizedString("qzi.sample"), c.wantText) << c.locale;
    // An unknown key gives an empty string, even when a file was loaded.
    EXPECT_EQ(mediator.getLocalizedString("qzi.missing"), "");
  }
}

// Both the translations and the product name have to be loaded before localizeMainMenu runs, since
// it combines them: every {0} in a text is replaced, so "Quit {0} {0}" names the product twice.
TEST_F(InteractiveParentTest, TheMenuTakesItsTranslationsWithTheProductName) {
  writeFile(resources + "/translations/en_US.json",
            R"({"qzi.menu.Installer": "{0} Setup", "qzi.menu.Quit": "Quit {0} {0}",
                "qzi.menu.Zoom": "Zoom"})");
  // A named variable because the call may change the locale it is given, as the fallback to en_US
  // does.
  std::string locale = "en_US";
  ui->getLocalizationFileContent(locale);
  context->configXml.initWithXml("<config><productName>Sample App</productName></config>");
  // Read back from the configuration, so the titles are compared with the name the menu code
  // itself gets.
  const std::string product = context->configXml.getProductName();
  controller->localizeMainMenu();
  const auto& menu = lw::Application::shared().mainMenu();
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].title, product + " Setup");
  EXPECT_EQ(menu[0].submenu.back().title, "Quit " + product + " " + product);  // in a submenu
  EXPECT_EQ(menu[0].submenu[0].title, "About");                              // no translation
  EXPECT_EQ(menu[1].title, "Edit");
  EXPECT_EQ(menu[2].submenu[1].title, "Zoom");
  // The items keep their actions.
  EXPECT_TRUE(lw::Application::shared().performMenuItem({product + " Setup", "Quit " + product + " " + product}));
}

TEST_F(InteractiveParentTest, TheDimensionsArgumentTruncatesTheFrame) {
  lumora::platform::dialogs::headless::setVisibleFrame({0, 25, 1440, 875});
  lw::Window& window = *controller->window();
  // Zooming fills the visible frame set above, which is why the argument repeats its four numbers
  // and ends in 1. The second zoom undoes it, so the rows below end in 0.
  window.zoom();
  EXPECT_EQ(ui->getWindowDimensionsArgument(), "--dims=0:25:1440:875:1");
  window.zoom();
  struct Case {
    lw::Rect frame;
    std::string want;
  } cases[] = {{{412.9, 230.5, 880.99, 620.2}, "--dims=412:230:880:620:0"},
               {{-10.7, 3.2, 800, 600}, "--dims=-10:3:800:600:0"}};
  for (const Case& c : cases) {
    window.setFrame(c.frame);
    EXPECT_EQ(ui->getWindowDimensionsArgument(), c.want);
  }
  // The single getters cut off in the same way. They still see the frame of the last row.
  EXPECT_EQ(ui->getWindowX(), -10);
  EXPECT_EQ(ui->getWindowHeight(), 600);
  // The desktop app's launch asks the interface layer, which answers with
  // the main window's frame.
  InterfaceLayer& layer = parts;
  EXPECT_EQ(layer.getWindowDimensionsArgument(), "--dims=-10:3:800:600:0");

  // A mediator built on its own has no window to measure, and answers with zeros instead of
  // failing.
  RoutedMediator alone;
  EXPECT_EQ(alone.getWindowDimensionsArgument(), "--dims=0:0:0:0:0");
  EXPECT_EQ(alone.getWindowWidth(), 0);
}

// The mediator handles the title bar's events itself, before the routing, so the dispatcher sees
// none of them. A double click toggles: the first zooms, the second restores.
TEST_F(InteractiveParentTest, ThePagesTitleBarDragsAndZoomsTheWindow) {
  lw::Window& window = *controller->window();
  ui->handlePageEvent("topNavDragStart", "");
  ui->handlePageEvent("topNavDoubleClick", "");
  EXPECT_EQ(window.moveDrags(), 1);
  EXPECT_TRUE(window.zoomed());
  ui->handlePageEvent("topNavDoubleClick", "");
  EXPECT_FALSE(window.zoomed());
  EXPECT_TRUE(ui->dispatched.empty());
}

TEST_F(InteractiveParentTest, DocumentReadyStartsTheWorkflowOnce) {
  controller->applicationDidFinishLaunching();
  context->quitRequested = true;  // the machine's thread ends at once
  // The first report from the page starts the workflow, which shows as the move to ACQUIRE_LOCKS.
  ui->handlePageEvent("documentReady", "");
  EXPECT_TRUE(ui->workflowStarted());
  EXPECT_EQ(workflow->getCurrentState(), WorkflowManager::ACQUIRE_LOCKS);
  // Moves on to a later state, so that a second start would be noticed: it would set the state
  // back to ACQUIRE_LOCKS.
  workflow->setCurrentState(WorkflowManager::SHOWING_WELCOME_SCREEN);
  // A reloaded page reports ready again, an expired one asks again: the
  // data goes out each time, the workflow starts once.
  ui->handlePageEvent("documentReady", "");
  ui->handlePageEvent("documentExpired", "");
  EXPECT_EQ(workflow->getCurrentState(), WorkflowManager::SHOWING_WELCOME_SCREEN);
  const auto names = pageMessageNames();
  // Two ready reports give two "initialize" messages, and the one expired report gives
  // "reinitialize" instead.
  EXPECT_EQ(std::count(names.begin(), names.end(), "initialize"), 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "reinitialize"), 1);
  EXPECT_TRUE(controller->window()->isKey());
}

// An event is relayed only when three things hold together: the state belongs to the child, this
// process is not in admin mode itself, and the link is up. Each of the last three rows breaks one
// of them, and the events then stay here.
TEST_F(InteractiveParentTest, PageEventsOfAdminStatesGoToTheChildExceptThoseHandledHere) {
  // Dispatched in this process in every row, even while the child is at work.
  const std::vector<std::string> here = {"openurl", "surveyRendered", "surveyAction",
                                         "surveyAllQuestionsAnswered", "summaryContinueClicked"};
  // Used up by the mediator before any routing, so these names must turn up in neither list.
  const std::vector<std::string> own = {"topNavDragStart", "topNavDoubleClick", "qzLogoClick", "logMessage",
                                        "sendToastAnalytics"};
  // What opens or starts something for the user: the child refuses it.
  const std::vector<std::string> parentOnly = {"openFileURL", "openTaskManager", "editLocationClicked",
                                               "openQZD"};
  // The only group whose destination changes from row to row.
  const std::vector<std::string> other = {"cancelButtonClicked", "retryClicked", "welcomeContinue"};
  struct Case {
    int32_t state;
    bool admin;
    int32_t link;  // the gateway's link to the elevated child: 0 gone, 2 up
    bool relayOthers;
  } cases[] = {{WorkflowManager::DOWNLOAD_AND_LOAD_PKR, false, 2, true},
               {WorkflowManager::INSTALLING_ZQZ, false, 2, true},
               {WorkflowManager::DOWNLOAD_AND_LOAD_PKR, true, 2, false},
               {WorkflowManager::SHOW_MAIN_SCREEN, false, 2, false},
               // The child was killed: a Quit must not go to nobody.
               {WorkflowManager::DOWNLOAD_ZQZ_APPLICATION_XML, false, 0, false}};
  ui->passOn = false;  // where each event ends is the point, not what it does there
  for (const Case& c : cases) {
    context->adminMode = c.admin;
    context->messageGateway->linkState = c.link;
    ui->dispatched.clear();
    ui->relayed.clear();
    for (const auto* group : {&here, &own, &parentOnly, &other})
      for (const std::string& name : *group) {
        // State and UI action are set again for every event, so that nothing an event changes can
        // affect the routing of the next.
        workflow->setCurrentState(c.state);
        workflow->setCurrentUIAction(WorkflowManager::UI_ACTION_NONE);
        ui->handlePageEvent(name, name == "openurl" ? "" : "{}");
      }
    // Built in the order in which the groups are sent, since the vectors are compared element by
    // element. The first row expects 5 + 4 = 9 names dispatched and 3 relayed, the admin row all
    // 12 dispatched and none relayed.
    std::vector<std::string> wantDispatched = here;
    wantDispatched.insert(wantDispatched.end(), parentOnly.begin(), parentOnly.end());
    if (!c.relayOthers) wantDispatched.insert(wantDispatched.end(), other.begin(), other.end());
    EXPECT_EQ(ui->dispatched, wantDispatched) << std::hex << c.state << " admin " << c.admin;
    EXPECT_EQ(ui->relayed, c.relayOthers ? other : std::vector<std::string>{}) << std::hex << c.state;
  }
  // The last row already leaves 0. Setting it here keeps that true if rows are added or reordered.
  context->messageGateway->linkState = 0;
}

// The fix the page offers for another installer at work (error 87) opens
// the activity viewer while the child installs the desktop app.
TEST_F(InteractiveParentTest, TheActivityViewerOpensDuringTheChildsInstall) {
  box.installProgram("/usr/bin/open", OPEN_STANDIN);
  const std::string marker = box.path("/tmp/activity-viewer-started");
  const std::string viewer = box.writeFile(
      "/Applications/Utilities/Activity Monitor.app/Contents/MacOS/Activity Monitor",
      "#!/bin/sh\n: > '" + marker + "'\n");
  // The viewer is a script and can only be started with its execute bit set.
  std::filesystem::permissions(viewer, std::filesystem::perms(0755));
  context->adminMode = false;
  workflow->setCurrentState(WorkflowManager::INSTALLING_ZQZ);
  ui->handlePageEvent("openTaskManager", "");
  EXPECT_TRUE(ui->relayed.empty());
  // The viewer runs as a process of its own and may finish after handlePageEvent has returned, so
  // the test waits for the file.
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return std::filesystem::exists(marker); }));
}

// The system's prompt for the elevated child comes over the installer, even
// when the user then cancels it.
TEST_F(InteractiveParentTest, TheElevationPromptComesOverTheInstaller) {
  // Makes the headless authorization answer as a user who cancels, so the launch below fails.
  box.writeFile(lumora::platform::auth::kSettingFile, "cancel\n");
  // The application object is shared and its counter may not start at zero, so only the difference
  // counts.
  const int before = lw::Application::shared().activations();
  EXPECT_FALSE(MessageGatewayMac::launchElevatedChild(*context->messageGateway));
  EXPECT_EQ(lw::Application::shared().activations(), before + 1);
  EXPECT_TRUE(controller->window()->isKey());
}

TEST_F(InteractiveParentTest, TheSignInViewLiesBelowAStripOfTheMainView) {
  controller->applicationDidFinishLaunching();
  lw::View* mainView = controller->mainView();
  // Asserted because the next lines index into the list. The main view's page comes first and the
  // sign-in view second.
  ASSERT_EQ(mainView->subviews().size(), 5u);  // two web views and the three buttons
  lw::View* page = mainView->subviews()[0];
  lw::View* signIn = mainView->subviews()[1];
  ui->showOrnView();
  // Frames count from the bottom: the strip is the top 40 points.
  EXPECT_EQ(page->frame().height, 40);
  // The content is 620 high, so the page's strip starts at 580 and the sign-in view fills the 580
  // points below it without overlap.
  EXPECT_EQ(page->frame().y, 620 - 40);
  EXPECT_EQ(signIn->frame().y, 0);
  EXPECT_EQ(signIn->frame().height, 620 - 40);
  EXPECT_EQ(signIn->frame().width, 880);
  EXPECT_FALSE(signIn->hidden());
  EXPECT_EQ(ui->shownSignInView(), 1);
  EXPECT_EQ(pageMessageNames(), std::vector<std::string>{"showPAVOScreen"});
  // The flag only changes which screen the page is told to show above the sign-in view.
  ui->showSSOInfo = true;
  ui->showOrnView();
  EXPECT_EQ(pageMessageNames().back(), "showWebSSOPollingScreen");

  // Undoes the split: the page gets the full height back and the sign-in view is hidden.
  ui->showMainView();
  EXPECT_EQ(page->frame().height, 620);
  EXPECT_TRUE(signIn->hidden());
  EXPECT_EQ(ui->shownSignInView(), 0);
}

// Scheme, host and port have to match as a whole. Letter case, an explicit default port 443 and
// the order of the parameters make no difference, while a longer host, port 8443, plain http, a
// parameter merely ending in "code", or the address inside another site's query do not count.
TEST_F(InteractiveParentTest, OnlyALoadAtTheRedirectOriginCompletesSignIn) {
  controller->applicationDidFinishLaunching();
  const std::string r = "https://installer.zarvo.example/signin/web/";
  struct Case {
    std::string url;
    bool completes;
  } cases[] = {
      {r + "?code=Ab-12_x&state=7", true},
      {"HTTPS://Installer.Zarvo.Example:443/signin/web/?state=7&code=Ab-12_x", true},
      {"https://installer.zarvo.example.net/signin/web/?code=Ab-12_x", false},
      {"https://installer.zarvo.example:8443/signin/web/?code=Ab-12_x", false},
      {"http://installer.zarvo.example/signin/web/?code=Ab-12_x", false},
      {r + "?error_code=Ab-12_x", false},
      {"https://evil.example/?next=" + r + "?code=Ab-12_x", false},
  };
  for (const Case& c : cases) {
    // A completed row leaves the workflow in SIGNIN_COMPLETE, so each row starts again from the
    // sign-in screen.
    workflow->setCurrentState(WorkflowManager::SHOWING_SIGNIN_SCREEN);
    {
      // The profile's fields are guarded by this lock. The token is emptied so that one from an
      // earlier row cannot make a later row pass, and the block ends the lock before the load is
      // handled.
      std::lock_guard<std::recursive_mutex> lock(context->userProfile->fieldsLock);
      context->userProfile->deviceToken.clear();
    }
    ui->handleLoadComplete(c.url, false);
    EXPECT_EQ(workflow->getCurrentState() == WorkflowManager::SIGNIN_COMPLETE, c.completes) << c.url;
    EXPECT_EQ(context->userProfile->copyOf(&UserProfile::deviceToken), c.completes ? "Ab-12_x" : "") << c.url;
  }
}

// A refusal does four things: it records an error naming the address, returns the workflow to the
// start of sign-in, leaves the sign-in view without a load and has the page show an alert.
TEST_F(InteractiveParentTest, APlainHttpSignInPageIsRefused) {
  controller->applicationDidFinishLaunching();
  workflow->setCurrentState(WorkflowManager::SHOWING_SIGNIN_SCREEN);
  EXPECT_FALSE(ui->loadSignInUrl("http://orn.zarvo.example/signin"));
  EXPECT_EQ(record().errorDescription, "qzi.error.orn.insecureUrl : http://orn.zarvo.example/signin");
  EXPECT_EQ(workflow->getCurrentState(), WorkflowManager::START_SIGNIN_WORKFLOW);
  EXPECT_TRUE(webview::headless::record(1).loads.empty());
  const auto names = pageMessageNames();
  // Looks for the alert anywhere in the list, because other messages may be sent along with it.
  EXPECT_NE(std::find(names.begin(), names.end(), "showErrorAlert"), names.end());

  // The refusal does not last: an https address given afterwards is loaded by the same view.
  EXPECT_TRUE(ui->loadSignInUrl("https://orn.zarvo.example/signin"));
  EXPECT_EQ(webview::headless::record(1).loads, std::vector<std::string>{"https://orn.zarvo.example/signin"});
}

TEST_F(InteractiveParentTest, TheMainViewNavigatesOnlyInsideTheBundlesResources) {
  // The space in the name appears as %20 in the address, so the address has to be decoded before
  // it is compared with files.
  writeFile(resources + "/resources/next page.html", "<html></html>");
  // The file outside really exists, so its refusal comes from where it lies and not from its being
  // absent.
  writeFile(resourcesRoot.path() + "/outside.html", "<html></html>");
  // The link lies inside the folder but leads out of it, so comparing the path's text is not
  // enough: links have to be resolved. The row ending in "x/resources/index.html" likewise shares
  // only the beginning of the folder's name.
  ASSERT_EQ(::symlink((resourcesRoot.path() + "/outside.html").c_str(), (resources + "/link.html").c_str()), 0);
  controller->applicationDidFinishLaunching();
  ASSERT_EQ(webview::headless::viewCount(), 2u);
  webview::headless::Page* main = webview::headless::page(0);
  ASSERT_NE(main, nullptr);
  const std::string inside = "file://" + resources + "/resources/next%20page.html?mode=test";
  struct Case {
    std::string url;
    bool loads;
  } cases[] = {
      {inside, true},
      {"https://evil.example/", false},
      {"file://" + resources + "/../outside.html", false},
      {"file://" + resources + "/link.html", false},
      {"file://" + resources + "x/resources/index.html", false},
      {"data:text/html,<p>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(main->navigate(c.url), c.loads) << c.url;
  const auto record = webview::headless::record(0);
  EXPECT_EQ(record.loads.back(), inside);
  // One for each row of the table that must not load.
  EXPECT_EQ(record.refused.size(), 5u);
  // The log is written below the test's own home folder, so it holds what this test caused.
  std::ifstream in(box.home() + "/Library/Logs/Lumora/ZQZ/WXM.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Refusing navigation of the main view to https://evil.example/"), std::string::npos);

  // The sign-in view has no such rule.
  webview::headless::Page* signIn = webview::headless::page(1);
  ASSERT_NE(signIn, nullptr);
  EXPECT_TRUE(signIn->navigate("https://orn.zarvo.example/next"));
  EXPECT_TRUE(webview::headless::record(1).refused.empty());
}

// One report from the install step is turned into the overall progress, sent to the page as JSON
// and kept in both the record and the workflow's progress data.
TEST_F(InteractiveParentTest, AProgressReportReachesThePageAndTheRecord) {
  controller->applicationDidFinishLaunching();
  ui->sendMessageToView("updateZQZProgress", "40");
  const auto messages = pageMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, "updateProgress");
  Json::Value data;
  ASSERT_TRUE(Json::Reader().parse(messages[0].second, data));
  // The reported 40 counts for half, which gives 20 overall. The page receives it as text with six
  // decimals, while the workflow keeps the number.
  EXPECT_EQ(data["progress"].asString(), "20.000000");
  EXPECT_EQ(data["minutesLeftMin"].asString(), "0");  // the first half minute gives no estimate
  EXPECT_EQ(data["minutesLeftMax"].asString(), "0");
  EXPECT_EQ(data["progressDescription"].asString(), "qzi.installation.desc.init");
  EXPECT_EQ(record().screen, WorkflowManager::MAIN_SCREEN);
  EXPECT_EQ(workflow->copyProgressData().progress, 20);
}

}  // namespace
}  // namespace webinstaller::testing
