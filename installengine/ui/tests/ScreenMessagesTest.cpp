// Sign-in screens and the two message dispatches of the UI mediator.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "installengine/core/VXPKRDBHelper.h"
#include "installengine/ui/AppController.h"
#include "installengine/ui/PageData.h"
#include "installengine/ui/tests/ScreensHarness.h"
#include "platform/root/MachineFiles.h"
#include "testing/SqliteShell.h"
#include "utility/StringUtils.h"

namespace screens {
namespace {

using installengine::xmlText;
namespace ui = KIVAUtils::UIUtils;

std::string encoded(std::string text) {
  KIVAUtils::StringUtils::GetURLEncodedString(text);
  return text;
}

class ScreenMessages : public Screens {
 public:
  ScreenMessages() { box_.installProgram("/usr/bin/open", OPEN_STANDIN); }
  // The addresses the open stand-in recorded, once `count` are there.
  std::vector<std::string> opened(size_t count) {
    // Declared outside the poll so that the last reading survives it. A timeout isn't reported
    // here: the caller gets the lines found so far and has to check the size before indexing.
    std::vector<std::string> lines;
    lumora::testing::waitUntil(
        [&] {
          // Each poll reads the file again from its start, so without the clear two polls over one
          // line would count as two addresses.
          lines.clear();
          if (box_.exists(lumora::platform::files::kOpenedURLsFile)) {
            std::istringstream in(box_.readFile(lumora::platform::files::kOpenedURLsFile));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
          }
          return lines.size() >= count;
        },
        std::chrono::seconds(count ? 20 : 0));
    return lines;
  }
};

// The trailing slash matters: tests append "?code=..." for a sign-in result or a word such as
// "delegation_start?..." for an action. kIdentity has no slash, so paths added to it start with
// one.
const std::string R = "https://installer.zarvo.example/signin/complete/";
const std::string kIdentity = "https://orn.zarvo.example";

// Feeds addresses to the load-complete callback and checks two outcomes. A result address sends
// one workflow message and leaves the main page (view 0) in front; another page sends nothing and
// brings the sign-in view (view 1) forward.
TEST_F(ScreenMessages, SignInLoadsAreClassifiedByTheirAddress) {
  struct Case {
    std::string what;
    std::string address;
    std::string message;    // to the workflow, or empty
    std::string errorType;  // or the code of signInComplete
    int view;               // in front afterwards
  };
  // The position of "code" doesn't matter, and its value is decoded: a%2Bb becomes a+b. Names must
  // match as a whole, so "error_code=5&xcode=1" holds no code and ends as networkError. The value
  // user_cancelled gives browserSignInFail, also with a second pair behind it. The host alone
  // doesn't make a result, as the last row shows with /other.
  const Case cases[] = {
      {"code first", R + "?code=abc&state=1", "signInComplete", "abc", 0},
      {"code last", R + "?state=1&code=a%2Bb", "signInComplete", "a+b", 0},
      {"user cancelled", R + "?error=user_cancelled", "browserSignInError", "browserSignInFail", 0},
      {"user cancelled and a pair", R + "?error=user_cancelled&state=2", "browserSignInError", "browserSignInFail", 0},
      {"another error", R + "?error=access_denied", "browserSignInError", "networkError", 0},
      {"neither", R + "?state=1", "browserSignInError", "networkError", 0},
      {"no code under another name", R + "?error_code=5&xcode=1", "browserSignInError", "networkError", 0},
      {"an identity page", kIdentity + "/signin?code=1", "", "", 1},
      {"R's host with another path", "https://installer.zarvo.example/other?code=1", "", "", 1},
  };
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The last two rows leave view 1 in front, so each row starts again from view 0; otherwise a
      // view left by the row before could pass for this one's result.
      view.showMainView();
      const size_t before = workflow().size();
      onMain([&] { ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr(c.address, &view); });
      const std::vector<Message> sent = workflowSince(before);
      EXPECT_EQ(view.currentView(), c.view);
      if (c.message.empty()) {
        EXPECT_TRUE(sent.empty());
        continue;
      }
      // A failing ASSERT leaves just the lambda: the remaining rows are skipped, but run() still
      // sends "quit" and the test thread gets its loop back.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].first, c.message);
      if (c.message == "signInComplete") {
        EXPECT_EQ(xmlText(sent[0].second, "/messageData/code"), c.errorType);
        EXPECT_EQ(xmlText(sent[0].second, "/messageData/isBrowserSignIn"), "false");
      } else {
        EXPECT_EQ(xmlText(sent[0].second, "/messageData/errorType"), c.errorType);
      }
    }
  });
  // Codes and states never reach the log.
  EXPECT_TRUE(logLines("abc").empty());
  EXPECT_EQ(logLines("ornHtmlLoadComplete: " + R + "?code=****&state=****").size(), 1u);
}

// A delegation address carries up to two targets: internal_url is loaded into the sign-in view
// itself, external_url goes to the open program. The start, end and error forms load their
// internal address alike.
TEST_F(ScreenMessages, DelegationLoadsTheInternalAddressAndOpensTheExternalOne) {
  const std::string internal = kIdentity + "/delegated";
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    auto load = [&](const std::string& address) {
      onMain([&] { ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr(address, &view); });
    };
    load(R + "delegation_start?internal_url=" + encoded(internal) + "&external_url=" +
         encoded("https://browser.example/go?a=1"));
    load(R + "delegation_end?internal_url=" + encoded(internal + "/end"));
    load(R + "delegation_error?internal_url=" + encoded(internal + "/error"));
    // Off the allow-list: refused, and the sign-in view is in error.
    load(R + "delegation_start?internal_url=" + encoded("https://evil.example/x") +
         "&external_url=" + encoded("javascript:alert(1)"));
    load(kIdentity + "/later");  // ignored: the view is in error
  });
  // Record 1 is the sign-in view, still readable after run() because records are reset at the next
  // run or with the fixture. The refused start and the later page add no load.
  const std::vector<std::string> loads = webview::headless::record(1).loads;
  EXPECT_EQ(loads, (std::vector<std::string>{internal, internal + "/end", internal + "/error"}));
  const std::vector<std::string> urls = opened(1);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].rfind("https://browser.example/go?a=1", 0), 0u);
  EXPECT_EQ(workflowMessages("signInError").size(), 1u);
  EXPECT_EQ(logLines("Ignoring handleLoadComplete as orn html view is in error state").size(), 1u);
}

// Follows the error state through a failure and a retry: the first error blocks the code that
// arrives after it, and a new showORNScreen ends that state, so the second failure is reported
// again. An unreachable host becomes proxyError for the workflow, the other kind networkError.
TEST_F(ScreenMessages, LoadErrorsOfTheSignInView) {
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    view.handleMessage("showORNScreen", "<messageData><loginURL>" + kIdentity + "/login</loginURL></messageData>");
    onMain([&] { ViewMediatorUI::ornHtmlLoadErrorCallbackFnPtr(ui::kHtmlLoadErrorHostUnreachable, kIdentity, -1004, &view); });
    onMain([&] { ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr(R + "?code=1", &view); });
    view.handleMessage("showORNScreen", "<messageData><loginURL>" + kIdentity + "/again</loginURL></messageData>");
    onMain([&] { ViewMediatorUI::ornHtmlLoadErrorCallbackFnPtr(ui::kHtmlLoadErrorOther, kIdentity, 500, &view); });
  });
  std::vector<std::string> types;
  for (const std::string& data : workflowMessages("signInError"))
    types.push_back(xmlText(data, "/messageData/errorType"));
  EXPECT_EQ(types, (std::vector<std::string>{"proxyError", "networkError"}));
  EXPECT_TRUE(workflowMessages("signInComplete").empty());
  EXPECT_EQ(webview::headless::record(1).loads,
            (std::vector<std::string>{kIdentity + "/login", kIdentity + "/again"}));
}

// A type3 address opens a window with its own web view, record 2 behind the main page (0) and the
// sign-in view (1). The test takes one window through load and close, then another through
// refusal, failure and close.
TEST_F(ScreenMessages, TheType3Window) {
  const std::string target = kIdentity + "/type3page";
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    onMain([&] { ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr(R + "type3?redirect_uri=" + encoded(target), &view); });
    ASSERT_EQ(webview::headless::viewCount(), 3u);
    EXPECT_EQ(webview::headless::record(2).loads, (std::vector<std::string>{target}));
    // The 401 doesn't end the window and sends no message, which the expected list shows by
    // starting with the retryClicked of the later close.
    onMain([&] { ViewMediatorUI::ornType3HtmlLoadErrorCallbackFnPtr(ui::kHtmlLoadErrorOther, target, 401, &view); });
    onMain([&] { ViewMediatorUI::ornType3HtmlLoadCompleteCallbackFnPtr(target, &view); });
    // An empty job lets the loop get through work the callback may have posted behind itself, so
    // the visibility is read in its final state.
    onMain([] {});
    onMain([&] { EXPECT_TRUE(view.appController()->ornType3Window()->visible()); });
    onMain([&] { view.handleOrnType3WindowClose(); });
    onMain([&] { ViewMediatorUI::ornType3HtmlLoadCompleteCallbackFnPtr(R + "?code=late", &view); });
    onMain([] {});
    onMain([&] { EXPECT_FALSE(view.appController()->ornType3Window()->visible()); });
    // A new window whose target is off the allow-list gets the empty address; its failure then its close.
    onMain([&] { ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr(R + "type3?redirect_uri=" + encoded("https://evil.example/"), &view); });
    onMain([&] { ViewMediatorUI::ornType3HtmlLoadErrorCallbackFnPtr(ui::kHtmlLoadErrorOther, target, 500, &view); });
    onMain([&] { view.handleOrnType3WindowClose(); });
  });
  std::vector<std::string> names;
  for (const Message& m : workflow())
    if (m.first != "UILoaded") names.push_back(m.first);
  EXPECT_EQ(names, (std::vector<std::string>{"retryClicked", "signInError", "signInError"}));
  EXPECT_EQ(logLines("Ignoring handleOrnType3LoadComplete as orn type3 html view is closed by user").size(), 1u);
  EXPECT_EQ(logLines("Ignoring error in ornType3 html type: 2").size(), 1u);
}

// The quit question is shown on the main page, so the front view goes 1, 0, 0, 1: a page that
// loads meanwhile must not cover the question, and the sign-in view comes back after the answer
// "No".
TEST_F(ScreenMessages, AnIdentityPageDuringTheQuitConfirmationWaitsForTheAnswer) {
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    onMain([&] { ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr(kIdentity + "/a", &view); });
    EXPECT_EQ(view.currentView(), 1);
    onMain([&] { view.handleMessageFromView("quitClicked", ""); });
    EXPECT_EQ(view.currentView(), 0);
    onMain([&] { ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr(kIdentity + "/b", &view); });
    EXPECT_EQ(view.currentView(), 0);
    onMain([&] { view.handleMessageFromView("quitConfirmationNoClicked", ""); });
    EXPECT_EQ(view.currentView(), 1);
  });
}

// Runs page messages through the mediator and compares what the workflow gets: some names pass
// unchanged, others are renamed (installFinishLaunchClicked becomes vxLaunchProduct), and some
// send nothing.
TEST_F(ScreenMessages, PageMessagesReachTheWorkflow) {
  struct Case {
    std::string name, data;
    std::string sent;      // workflow message, empty for none
    // With an empty query the whole data is compared with value, so a row with both empty asks for
    // a message without data.
    std::string query, value;  // a value the converted data holds
  };
  // Already XML, like the data of the download row, so it must reach the workflow letter for
  // letter, while JSON such as {"userName":"u"} is turned into /messageData/userName.
  const std::string suiteXml =
      "<messageData><installLocation>/Apps</installLocation><productDetails><PHSP-osx10-64-24.1>"
      "<isSelected>true</isSelected></PHSP-osx10-64-24.1></productDetails></messageData>";
  // Names are matched with their case: UninstallFinishCloseClicked is a cancel,
  // uninstallFinishCloseClicked sends nothing. Four different rows end as the same cancelClicked,
  // so the workflow can't tell from the name which button was pressed.
  const Case cases[] = {
      {"proxyAlertLoginButtonClicked", R"({"userName":"u","password":"secret","rememberMe":"true"})", "proxyAlertLoginButtonClicked", "/messageData/userName", "u"},
      {"piiContinueButtonClicked", R"({"consentButtonLabel":"Accept"})", "piiContinueButtonClicked", "/messageData/consentButtonLabel", "Accept"},
      {"installOptionsContinueClicked", R"({"installLocation":"/Applications","installLanguage":"de_DE"})", "installOptionsContinueClicked", "/messageData/installLanguage", "de_DE"},
      {"suiteOptionsContinueClicked", suiteXml, "suiteOptionsContinueClicked", "", suiteXml},
      {"downloadOptionsContinueClicked", "<messageData><downloadLocation>/D</downloadLocation></messageData>", "downloadOptionsContinueClicked", "", "<messageData><downloadLocation>/D</downloadLocation></messageData>"},
      {"quitConfirmationYesClicked", "", "cancelClicked", "", ""},
      {"retryClicked", "", "retryClicked", "", ""},
      {"installFinishLaunchClicked", "", "vxLaunchProduct", "", ""},
      {"suiteProductLaunchClicked", R"({"QrpCode":"PHSP","Platform":"osx10-64","TabulaVersion":"24.1"})", "suiteProductLaunchClicked", "/messageData/QrpCode", "PHSP"},
      {"installFinishCloseClicked", "", "cancelClicked", "", ""},
      {"keepUninstallPreferencesClicked", "", "keepUninstallPreferencesClicked", "", ""},
      {"removeUninstallPreferencesClicked", "", "removeUninstallPreferencesClicked", "", ""},
      {"UninstallFinishCloseClicked", "", "cancelClicked", "", ""},
      {"uninstallFinishCloseClicked", "", "", "", ""},
      {"locationRetryClicked", R"({"installLocation":"/X"})", "locationRetryClicked", "/messageData/installLocation", "/X"},
      {"updateNowClicked", "", "updateNowClicked", "", ""},
      {"noUpdateAvailableCloseClicked", "", "cancelClicked", "", ""},
      {"skipClicked", "", "skipClicked", "", ""},
      {"overrideCrossButtonState", "", "", "", ""},
      {"carouselLoadComplete", "", "", "", ""},
      {"warningCloseClicked", "", "", "", ""},
      {"noSuchMessage", R"({"password":"p2"})", "", "", ""},
  };
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const size_t before = workflow().size();
      onMain([&] { view.handleMessageFromView(c.name, c.data); });
      const std::vector<Message> sent = workflowSince(before);
      if (c.sent.empty()) {
        EXPECT_TRUE(sent.empty());
        continue;
      }
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].first, c.sent);
      if (!c.query.empty()) {
        EXPECT_EQ(xmlText(sent[0].second, c.query), c.value);
      } else {
        EXPECT_EQ(sent[0].second, c.value);
      }
    }
  });
  EXPECT_EQ(analytics_.recorded().front(), "event 13 0");
  // Two ways a password could get into the log: "secret" sits in a message that is converted and
  // sent on, "p2" in an unknown one, whose data mustn't be logged in clear either.
  EXPECT_TRUE(logLines("secret").empty());
  EXPECT_TRUE(logLines("p2").empty());
  // Five rows send nothing but two lines are expected: a known message may also have nothing for
  // the workflow.
  EXPECT_EQ(logLines("Unknown message received from view").size(), 2u);
}

// Seven requests, three opened and four refused. A file address through openurl, a bare path
// through learnMoreClicked, a folder and an executable file are refused; what passes depends on
// the message that asks.
TEST_F(ScreenMessages, AddressesThePageAsksToOpen) {
  const std::string file = box_.path("/Users/Shared/Read Me.pdf");
  const std::string program = box_.path("/Users/Shared/tool");
  std::filesystem::create_directories(box_.path("/Users/Shared/folder"));
  std::ofstream(file) << "pdf";
  std::ofstream(program) << "#!/bin/sh";
  ::chmod(program.c_str(), 0755);
  // Each slash is turned round, so the file can be opened if the separators are put right first;
  // the expected address has forward slashes again.
  std::string backslashed = file;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    onMain([&] {
      view.handleMessageFromView("openurl", "https://a.example/page?x=1");
      view.handleMessageFromView("openurl", "file:///etc/passwd");
      view.handleMessageFromView("learnMoreClicked", R"({"url":"HTTPS://l.example/more"})");
      view.handleMessageFromView("learnMoreClicked", R"({"url":"/Applications/Calculator.app"})");
      view.handleMessageFromView("openFileURL", backslashed);
      view.handleMessageFromView("openFileURL", box_.path("/Users/Shared/folder"));
      view.handleMessageFromView("openFileURL", program);
    });
  });
  const std::vector<std::string> urls = opened(3);
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0], "https://a.example/page?x=1");
  // The scheme is accepted in capitals and kept so. learnMoreClicked adds a query after the
  // address, which is why the "?" belongs to the prefix, while openurl above passes its address on
  // unchanged.
  EXPECT_EQ(urls[1].rfind("HTTPS://l.example/more?", 0), 0u) << urls[1];
  EXPECT_EQ(urls[2].rfind("file:///" + file.substr(1), 0), 0u) << urls[2];
  EXPECT_EQ(logLines("Refusing").size(), 4u);
}

// The page rows that act on their own: the package's admin console opened
// with the tracking pairs, the downloaded package revealed, and a location
// changed in the chooser shown again on the location alert.
TEST_F(ScreenMessages, AdminConsoleDownloadedPackageAndChangedLocation) {
  meta_.packageData = std::make_unique<SinglePackageData>(&config_);
  meta_.packageData->adminConsoleUrl = "https://admin.zarvo.example/console";
  meta_.packageData->downloadFileName = "Team.pkg";
  config_.setPackageDownloadLocation(box_.path("/Users/Shared/Downloads"));
  const std::string chosen = box_.path("/Users/Shared/Other Place");
  std::filesystem::create_directories(chosen);
  std::vector<Message> alerts;
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    view.showPathErrorAlert("179", "T", "X", "Quit", "Retry", "/A", "true", "", "",
                            ErrorWorkflowType::ProductInstall, true, ErrorParamType::Default);
    const size_t before = workflow().size();
    // Queued before the click, because the chooser takes its answer from here while
    // locationChangeClicked is handled.
    lumora::platform::dialogs::headless::queuePanelAnswer({true, {chosen}});
    onMain([&] {
      view.handleMessageFromView("packageExpiredOpenAdminConsoleClicked", "");
      view.handleMessageFromView("downloadFinishOpenInFinderClicked", "");
      view.handleMessageFromView("locationChangeClicked", R"({"installLocation":"/A"})");
    });
    onMain([] {});
    EXPECT_TRUE(workflowSince(before).empty());
    EXPECT_EQ(view.viewPathErrorState().installLocation, chosen);
  });
  const std::vector<std::string> urls = opened(1);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].rfind("https://admin.zarvo.example/console?", 0), 0u) << urls[0];
  std::vector<std::string> locations;
  for (const Message& m : page())
    if (m.first == "showErrorAlertForPath") locations.push_back(json(m.second)["installLocation"].asString());
  EXPECT_EQ(locations, (std::vector<std::string>{"/A", chosen}));
  const auto panels = lumora::platform::dialogs::headless::shownPanels();
  ASSERT_EQ(panels.size(), 1u);
}

// No panel answer is queued and the fixture has reset the dialogs, so the chooser counts as
// cancelled. The page still gets an answer, the path it sent, rather than waiting for one.
TEST_F(ScreenMessages, ACancelledChooserAnswersWithTheDefaultPath) {
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    onMain([&] { view.handleMessageFromView("loadFileBrowser", R"({"defaultPath":"/Applications"})"); });
  });
  // The loop would pass silently if no such message came, so the flag proves that one did.
  bool answered = false;
  for (const Message& m : page())
    if (m.first == "pathSelectedInFileBrowser") {
      EXPECT_EQ(m.second, R"({"selectedPath":"/Applications"})");
      answered = true;
    }
  EXPECT_TRUE(answered);
}

// The reverse direction: workflow messages go in, page messages come out. Rows with an empty page
// name expect the page to hear nothing.
TEST_F(ScreenMessages, WorkflowMessagesBecomeScreens) {
  struct Case {
    // An empty json stands for a null value, since json() gives null for text it can't parse. Data
    // of "{}" would fail such a row: an empty object is not equal to null.
    std::string name, data, page, json;
  };
  const Case cases[] = {
      {"showPIIScreen", "", "showPIIScreen", ""},
      {"showMainScreen", "", "showMainScreen", R"({"isCoreComponentInstalling":"true","isSuite":"false"})"},
      {"showPackageExpiredScreen", "", "showPackageExpiredScreen", ""},
      {"showDownloadOptionScreen", "", "showDownloadOptionScreen", ""},
      {"showInstallFinishScreen", "", "showInstallFinishScreen", R"({"shouldHideProductLaunch":"false"})"},
      {"showUpdateFinishScreen", "", "showUpdateFinishScreen", R"({"shouldHideProductLaunch":"false"})"},
      {"showDownloadFinishScreen", "<messageData><packageName>Team</packageName></messageData>", "showDownloadFinishScreen", R"({"packageName":"Team"})"},
      {"showLaunchingProductScreen", "", "showLaunchingProductScreen", ""},
      {"showQuittingScreen", "", "showQuittingScreen", ""},
      {"showUninstallPreferencesScreen", "", "showUninstallPreferencesScreen", ""},
      {"showCheckingUpdateScreen", "", "showCheckingUpdateScreen", ""},
      {"showNoNetworkScreen", "", "showNoNetworkScreen", ""},
      {"updateTabulaVersion", "<messageData><updatedTabulaVersion>25.0</updatedTabulaVersion></messageData>", "updateTabulaVersion", R"({"updatedTabulaVersion":"25.0"})"},
      {"showNoUpdateAvailableScreen", "", "showNoUpdateAvailableScreen", ""},
      {"showProxyAlert", "", "showProxyAlert", ""},
      {"setProxyCredentials", "<messageData><proxyUserName>u</proxyUserName><proxyPassword>pw1</proxyPassword></messageData>", "", ""},
      {"genericError", "", "showErrorAlert", ""},
      {"noSuchScreen", "", "", ""},
      // Last: it also cleans the resources up.
      {"showUninstallFinishScreen", "", "showUninstallFinishScreen", ""},
  };
  ViewMediatorUI* seen = nullptr;
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    seen = &view;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const size_t before = page().size();
      view.handleMessage(c.name, c.data);
      lumora::testing::waitUntil([&] { return page().size() > before || c.page.empty(); },
                                 std::chrono::seconds(10));
      // For a row that expects nothing the wait above ends at once; this empty job gives an
      // unwanted message the time to arrive before it is ruled out.
      onMain([] {});
      const std::vector<Message> shown = pageSince(before);
      if (c.page.empty()) {
        EXPECT_TRUE(shown.empty());
        continue;
      }
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].first, c.page);
      if (c.page != "showErrorAlert") {
        EXPECT_EQ(json(shown[0].second), json(c.json));
      }
    }
  });
  EXPECT_TRUE(logLines("pw1").empty());
  EXPECT_EQ(logLines("Unknown message received on message gateway. Message: 'noSuchScreen'").size(), 1u);
}

// Messages are accepted between UILoaded and quit. The log is kept across run(), so the counts at
// the end cover both mediators: showMainScreen is dropped once by the early one and once after the
// quit.
TEST_F(ScreenMessages, MessagesBeforeUILoadedAndAfterQuitAreDropped) {
  writeDictionary();
  ViewMediatorUI early(&gateway_, &config_, ApplicationMode::EsdProduct, &analytics_, &meta_);
  early.handleMessage("showMainScreen", "");
  EXPECT_EQ(logLines("Failed to handle message from message gateway. UI not loaded. Message: 'showMainScreen'").size(), 1u);
  // An empty body makes run() quit at once, and the second callback then sends its messages to a
  // mediator that has handled "quit".
  run(
      ApplicationMode::EsdProduct, [](ViewMediatorUI&) {},
      [](ViewMediatorUI& view) {
        view.handleMessage("showMainScreen", "");
        view.handleMessage("quit", "");
      });
  std::vector<std::string> names;
  for (const Message& m : page()) names.push_back(m.first);
  // As the last page message it proves that the later showMainScreen didn't get through; the count
  // of one below proves the same for the second quit.
  EXPECT_EQ(names.back(), "showQuittingScreen");
  EXPECT_EQ(std::count(names.begin(), names.end(), "showQuittingScreen"), 1);
  EXPECT_EQ(logLines("UI not loaded. Message: 'showMainScreen'").size(), 2u);
  EXPECT_EQ(logLines("UI not loaded. Message: 'quit'").size(), 1u);
}

// The progress is kept as text and not checked as a number: "42" and "abc" both come back from
// getCurrentProgress(), and both messages reach the page.
TEST_F(ScreenMessages, ProgressSetsTheDockTileAndPassesEveryMember) {
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    view.handleMessage("updateProgress",
                       "<messageData><progress>42</progress><productName>Photo Tool</productName>"
                       "<minutesLeftMax>3</minutesLeftMax></messageData>");
    EXPECT_EQ(view.getCurrentProgress(), "42");
    view.handleMessage("updateProgress", "<messageData><progress>abc</progress></messageData>");
    EXPECT_EQ(view.getCurrentProgress(), "abc");
  });
  std::vector<std::string> data;
  for (const Message& m : page())
    if (m.first == "updateProgress") data.push_back(m.second);
  ASSERT_EQ(data.size(), 2u);
  const Json::Value first = json(data[0]);
  EXPECT_EQ(first["progress"], "42");
  EXPECT_EQ(first["productName"], "Photo Tool");
  EXPECT_EQ(first["minutesLeftMax"], "3");
}

// The two suite screens key productDetails differently. The options screen joins code, platform
// and version, as in ILST-osx10-64-28.0, the form suiteOptionsContinueClicked sends back; the
// finish screen uses the productIndex, here "1".
TEST_F(ScreenMessages, SuiteScreensKeyProductsAsTheirMessagesDo) {
  SingleProductData* second = meta_.getNewSingleProductObject();
  second->qrpCode = "ILST";
  second->tabulaVersion = "28.0";
  second->platform = "osx10-64";
  second->name = "Draw Tool";
  second->productIndex = 2;
  // Unselected, so it is listed among the options but has no entry on the finish screen.
  second->isSelected = "false";
  // Just this size is given. The missing 2x icon must reach the page as an empty string: an absent
  // member would read as null and fail the comparison below.
  second->icons.iconPaths["Size20x19"] = "/icons/small.png";
  run(ApplicationMode::EsdSuite, [&](ViewMediatorUI& view) {
    view.handleMessage("showSuiteOptionsScreen", "");
    view.handleMessage("showSuiteInstallFinishScreen", "");
  });
  Json::Value options, result;
  for (const Message& m : page()) {
    if (m.first == "showSuiteOptionsScreen") options = json(m.second);
    if (m.first == "showSuiteInstallFinishScreen") result = json(m.second);
  }
  const Json::Value& draw = options["productDetails"]["ILST-osx10-64-28.0"];
  EXPECT_EQ(draw["productIndex"], "2");
  EXPECT_EQ(draw["isSelected"], "false");
  EXPECT_EQ(draw["iconPath"], "/icons/small.png");
  EXPECT_EQ(draw["iconPath2x"], "");
  EXPECT_TRUE(options["productDetails"].isMember("PHSP-osx10-64-24.1"));
  EXPECT_TRUE(options["installLanguages"].isString());
  EXPECT_TRUE(result["productDetails"].isMember("1"));
  // isMember() rather than [], because [] on a non-const value would add the key it looks for.
  EXPECT_FALSE(result["productDetails"].isMember("2"));
  EXPECT_EQ(result["productDetails"]["1"]["shouldHideProductLaunch"], "false");
}

TEST_F(ScreenMessages, UpdateAvailable) {
  // The middle dependency has an empty description and must drop out without leaving a separator:
  // New, Dep A and Dep B are joined to New#@##@#Dep A#@##@#Dep B.
  const std::string driver =
      "<DriverInfo><ProductInfo><TabulaVersion>25.0</TabulaVersion><Description>New</Description>"
      "<Dependencies><Dependency><Description>Dep A</Description></Dependency><Dependency>"
      "<Description></Description></Dependency><Dependency><Description>Dep B</Description>"
      "</Dependency></Dependencies></ProductInfo></DriverInfo>";
  struct Case {
    bool skipInfo;
    std::string data;
    std::vector<Message> page;
    std::string version;
  };
  // skipUpdateInfo suppresses the screen but not the version update. XML that can't be parsed
  // leaves 24.1 in place and still shows the screen, with an empty description.
  const Case cases[] = {
      {false, driver, {{"updateTabulaVersion", R"({"updatedTabulaVersion":"25.0"})"}, {"showUpdateAvailableScreen", R"({"updateDescriptionHTML":"New#@##@#Dep A#@##@#Dep B"})"}}, "25.0"},
      {true, driver, {{"updateTabulaVersion", R"({"updatedTabulaVersion":"25.0"})"}}, "25.0"},
      {false, "<DriverInfo><unclosed>", {{"updateTabulaVersion", R"({"updatedTabulaVersion":"24.1"})"}, {"showUpdateAvailableScreen", R"({"updateDescriptionHTML":""})"}}, "24.1"},
  };
  for (const Case& c : cases) {
    // The case before may have set 25.0; without the reset the broken XML would seem to give 25.0
    // instead of 24.1.
    product_->tabulaVersion = "24.1";
    config_.setValueForKey("skipUpdateInfo", c.skipInfo ? "true" : "false");
    run(ApplicationMode::EsdUpdate, [&](ViewMediatorUI& view) {
      const size_t before = page().size();
      view.handleMessage("showUpdateAvailableScreen", c.data);
      lumora::testing::waitUntil([&] { return page().size() >= before + c.page.size(); },
                                 std::chrono::seconds(10));
      EXPECT_EQ(pageSince(before), c.page);
    });
    EXPECT_EQ(product_->tabulaVersion, c.version);
  }
}

}  // namespace
}  // namespace screens

namespace screens {
namespace {

// No install database is created here. That is logged as a read failure, yet the screen is still
// sent, with the languages joined by commas and no key that locks the location.
TEST_F(ScreenMessages, InstallOptionsWithoutAReadableDatabaseOfferEveryLocation) {
  meta_.supportedLocales = {"en_US", "de_DE"};
  config_.setProductInstallLanguage("de_DE");
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    const size_t before = page().size();
    view.handleMessage("showInstallOptionScreen", "");
    lumora::testing::waitUntil([&] { return page().size() > before; }, std::chrono::seconds(10));
  });
  Json::Value options;
  for (const Message& m : page())
    if (m.first == "showInstallOptionScreen") options = json(m.second);
  EXPECT_EQ(options["installLanguages"], "en_US,de_DE");
  EXPECT_EQ(options["defaultLanguage"], "de_DE");
  EXPECT_FALSE(options.isMember("locationDropdownDisabled"));
  EXPECT_EQ(logLines("Failed to read the install database to check install status").size(), 1u);
}

// The install database as other programs leave it: which folder the screen
// is given and whether the location can still be changed.
TEST_F(ScreenMessages, InstallOptionsFollowTheInstallDatabase) {
  const std::string database = box_.path("/Library/Application Support/Zarvo/vops/vxpkr.db");
  const std::string sameFolder = box_.path("/Applications/Photo Tool");
  const std::string otherFolder = box_.path("/Volumes/Work/Photo Tool 24.0");
  struct Case {
    std::string what;
    std::string sql;       // rows added to a new database; "garbage": no database at all
    std::string selected;  // the folder sent with "pathSelectedInFileBrowser", or none
    bool disabled;
    size_t errors;  // the error line of an unreadable database
  };
  // The fixture's product is PHSP 24.1, base version 24, platform osx10-64. In the base version
  // row the lookup goes from 24 to LatestInstalledVersion 24.0 and on to the InstallDir of 24.0,
  // so otherFolder is sent. The row after it has 2 in place of 1 in the last column of the info
  // table, and the product counts as not installed. A 32Bit entry doesn't count for this product
  // either.
  const Case cases[] = {
      {"nothing installed", "", "", false, 0},
      {"another product only",
       "INSERT INTO product_installation_info VALUES ('ILST', '24.1', '64Bit', 1);"
       "INSERT INTO product_installation_meta_info VALUES ('ILST', '24.1', '64Bit', 'InstallDir', '" + sameFolder + "');",
       "", false, 0},
      {"the same version",
       "INSERT INTO product_installation_info VALUES ('PHSP', '24.1', '64Bit', 1);"
       "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24.1', '64Bit', 'InstallDir', '" + sameFolder + "');",
       sameFolder, true, 0},
      // The installed version's own folder, where the install will go.
      {"another version through the base version",
       "INSERT INTO product_installation_info VALUES ('PHSP', '24.0', '64Bit', 1);"
       "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24', '64Bit', 'LatestInstalledVersion', '24.0');"
       "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24.0', '64Bit', 'InstallDir', '" + otherFolder + "');",
       otherFolder, true, 0},
      {"the base version names a version not installed",
       "INSERT INTO product_installation_info VALUES ('PHSP', '24.0', '64Bit', 2);"
       "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24', '64Bit', 'LatestInstalledVersion', '24.0');"
       "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24.0', '64Bit', 'InstallDir', '" + otherFolder + "');",
       "", false, 0},
      // The status counts a product whose folder has gone as not installed.
      {"installed, its folder gone",
       "INSERT INTO product_installation_info VALUES ('PHSP', '24.1', '64Bit', 1);"
       "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24.1', '64Bit', 'InstallDir', '" + sameFolder + " (gone)');",
       "", false, 0},
      {"another processor family", "INSERT INTO product_installation_info VALUES ('PHSP', '24.1', '32Bit', 1);", "",
       false, 0},
      {"a file that is no database", "garbage", "", false, 1},
  };
  // Both folders must exist, since an entry whose folder is gone counts as not installed; the
  // "(gone)" path is deliberately not created.
  std::filesystem::create_directories(sameFolder);
  std::filesystem::create_directories(otherFolder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new file, or rows of the case before would stay. On the first pass
    // there is nothing to remove, which isn't an error.
    std::filesystem::remove(database);
    std::filesystem::create_directories(std::filesystem::path(database).parent_path());
    if (c.sql == "garbage") {
      std::ofstream(database) << "this is not a database, only text that fills the first page";
    } else {
      { VX::VXPKRDBHelper create(kDBOpenModeReadWrite, false); }
      // The helper above has created the tables and is closed by its own block before the shell
      // opens the same file to add rows.
      if (!c.sql.empty()) {
        const lumora::testing::ShellResult r = lumora::testing::sqliteShell(database, c.sql);
        ASSERT_EQ(r.status, 0) << r.output;
      }
    }
    {
      std::lock_guard<std::mutex> hold(capture().mutex);
      // run() doesn't clear the log, and c.errors counts the lines of one case, so it is emptied
      // here, after the database has been set up.
      capture().log.clear();
    }
    run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
      const size_t before = page().size();
      view.handleMessage("showInstallOptionScreen", "");
      // Waits for the screen by name: pathSelectedInFileBrowser can come as well, and counting
      // messages could end the wait too early.
      lumora::testing::waitUntil(
          [&] {
            for (const Message& m : pageSince(before))
              if (m.first == "showInstallOptionScreen") return true;
            return false;
          },
          std::chrono::seconds(10));
    });
    std::vector<std::string> selected;
    Json::Value options;
    for (const Message& m : page()) {
      if (m.first == "pathSelectedInFileBrowser") selected.push_back(json(m.second)["selectedPath"].asString());
      if (m.first == "showInstallOptionScreen") options = json(m.second);
    }
    // Compared as a list, so a folder sent twice, or sent when none is expected, fails too.
    EXPECT_EQ(selected, c.selected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.selected});
    EXPECT_EQ(options.isMember("locationDropdownDisabled"), c.disabled);
    if (c.disabled) {
      EXPECT_EQ(options["locationDropdownDisabled"], "true");
    }
    EXPECT_EQ(logLines("Failed to read the install database to check install status").size(), c.errors);
  }
}

}  // namespace
}  // namespace screens
