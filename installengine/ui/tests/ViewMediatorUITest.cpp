// The UI mediator and the application shell on the headless window layer:
// a scripted page stands in for the pages' script.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "installengine/core/tests/RecordingAnalytics.h"
#include "installengine/ui/AppController.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/SingleProductData.h"
#include "installengine/ui/ViewMediatorUI.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"
#include "platform/windows/Windows.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility/FileUtils.h"
#include "utility/XMLParser1.h"

namespace fs = std::filesystem;
namespace lw = lumora::platform::windows;
namespace webview = lumora::platform::webview;
using lumora::testing::Sandbox;

namespace {

// ---------------------------------------------------------------- helpers

std::mutex stateMutex;
// Names of the messages sent to the workflow, without their data, in order of arrival. Like
// logLines it is filled from more than one thread and is read and written under stateMutex.
std::vector<std::string> toWorkflow;
std::vector<std::string> logLines;

void dispatch(MessageTarget target, const std::string& text) {
  if (target != MessageTarget::Workflow) return;
  KIVAUtils::XMLParser1 doc;
  std::string name;
  if (doc.initWithXMLString(text)) doc.stringValueForXQuery("/BootStrapMsg/MsgName", name);
  std::lock_guard<std::mutex> hold(stateMutex);
  toWorkflow.push_back(name);
}

// Stands in for the engine's log function, so its parameters follow that function's signature. A
// line is kept as level, component and formatted text, for example "50 ViewMediatorUI Failed to
// load UI". Text beyond 4095 characters is cut off by the buffer.
void captureLog(int32_t level, const char*, const char* component, const char*, const char*,
                const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(stateMutex);
  logLines.push_back(std::to_string(level) + " " + component + " " + buffer);
}

std::vector<std::string> sentToWorkflow() {
  std::lock_guard<std::mutex> hold(stateMutex);
  return toWorkflow;
}

// Finds lines by the component name with a space on both sides, which matches the layout
// captureLog writes: the level comes before the name and the text after it.
std::vector<std::string> logged(const std::string& component) {
  std::lock_guard<std::mutex> hold(stateMutex);
  std::vector<std::string> lines;
  for (const std::string& line : logLines)
    if (line.find(" " + component + " ") != std::string::npos) lines.push_back(line);
  return lines;
}

// The text as UTF-16 with its byte-order mark.
std::string utf16(const std::string& ascii, bool little) {
  std::string out = little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
  for (char c : ascii) {
    // Puts the zero high byte after the character for little endian and before it for big endian:
    // "A" becomes 41 00 or 00 41. This holds for ASCII input only, where the high byte is zero.
    if (little) {
      out += c;
      out += '\0';
    } else {
      out += '\0';
      out += c;
    }
  }
  return out;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // when the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The main page's script as far as these tests need it: "documentReady"
// once the main page loads; every call it receives is kept.
class MainPage : public webview::headless::ScriptedPage {
 public:
  void loadIssued(webview::headless::Page& page, const std::string& url) override {
    // Other addresses get no answer, so "documentReady" is sent for the main page alone.
    if (url.find("main.html") == std::string::npos) return;
    webview::headless::Page* target = &page;
    // Posted rather than called at once, so that the load returns first and the message arrives
    // from the main loop, as it would from a real page. Nothing happens until that loop runs, and
    // the page must still exist then.
    lumora::platform::RunLoop::main().post(
        [target] { target->callBridge("JSObject", "messageFromHtml", {"documentReady", "{}"}); });
  }
};

// Resets the headless web view, dialog and window layers, clears what earlier tests recorded and
// fills in one product. The mediator is left to the test, because its mode and the dictionary
// files differ from case to case.
class UI : public ::testing::Test {
 public:
  UI() : meta_(&config_) {
    webview::headless::reset();
    lumora::platform::dialogs::headless::reset();
    lw::Application::shared().reset();
    {
      std::lock_guard<std::mutex> hold(stateMutex);
      toWorkflow.clear();
      logLines.clear();
    }
    kLogMessageFnPtr = captureLog;
    gateway_.initialize("", &dispatch);
    // The space, the ampersand and the hash have a meaning in an address, so this name shows
    // whether the content address escapes its parameters.
    meta_.name = "Photo & Co #1";
    meta_.version = "24.1";
    SingleProductData* product = meta_.getNewSingleProductObject();
    product->qrpCode = "PHSP";
    product->tabulaVersion = "24.1";
    product->baseVersion = "24";
    product->platform = "osx10-64";
    product->name = "Photo Tool";
    config_.setAppLocale("de_DE");
  }
  ~UI() override {
    // The log function pointer is global. It is taken back here so that nothing is captured
    // between this test and the next fixture.
    kLogMessageFnPtr = nullptr;
    webview::headless::reset();
    lw::Application::shared().reset();
  }
  std::string temp() const { return ViewMediatorBase::getTempLocation(); }
  // Writes a translation file where the mediator looks for it, as UTF-16 with its mark, because a
  // file without the mark is read as empty. Little endian unless the test asks otherwise.
  void dictionary(const std::string& locale, const std::string& json, bool little = true) {
    writeBytes(temp() + "/Dictionary/" + locale + ".json", utf16(json, little));
  }
  // The calls the main view's page received, by function argument 0 (the message name).
  static std::vector<std::pair<std::string, std::string>> pageMessages() {
    std::vector<std::pair<std::string, std::string>> out;
    // A run that failed before creating its views has no record 0 to read, so it gives an empty
    // list.
    if (webview::headless::viewCount() == 0) return out;
    for (const auto& [function, args] : webview::headless::record(0).calls)
      if (function == "messageFromNative" && args.size() == 2) out.emplace_back(args[0], args[1]);
    return out;
  }

  Sandbox box_;
  ConfigXml config_;
  ESDMetaData meta_;
  MessageGateway gateway_;
};

// ---------------------------------------------------------------- a whole run

struct RunResult {
  // The defaults are chosen against the expectations: the window starts as hidden and the close
  // button as enabled. A run in which the window was never read then fails both the product test
  // and the uninstall test.
  std::vector<std::pair<std::string, std::string>> page;
  std::string title;
  bool mainVisible = false;
  bool mainKey = false;
  bool closeEnabled = true;
  bool closeEnabledAfterEnable = true;
};

// Runs loadUI on this thread as the main thread; a workflow thread waits for
// "UILoaded", sends `afterLoaded`, then "quit".
RunResult runUI(ViewMediatorUI& view, const std::vector<std::string>& afterLoaded) {
  // Set before loadUI creates the views, since the scripted page is what sends "documentReady".
  // Without it the run would never report UILoaded.
  webview::headless::setPageFactory([] { return std::make_shared<MainPage>(); });
  RunResult result;
  std::thread workflow([&] {
    const bool loaded = lumora::testing::waitUntil(
        [] {
          for (const std::string& name : sentToWorkflow())
            if (name == "UILoaded") return true;
          return false;
        },
        std::chrono::seconds(30));
    if (loaded) {
      for (const std::string& name : afterLoaded) view.handleMessage(name, "");
      // What the window shows, read on the main thread before the quit.
      std::promise<void> read;
      // The window is touched on the main thread only. Capturing by reference is sound because
      // this thread waits on the future below until the task has finished with the locals.
      lumora::platform::RunLoop::main().post([&] {
        lw::Window* window = view.getMainWindow();
        result.title = window->title();
        result.mainVisible = window->visible();
        result.mainKey = window->isKey();
        result.closeEnabled = window->closeButtonEnabled();
        // The button is read before and after this call, because in uninstall mode the call must
        // have no effect.
        view.enableCancelButton();
        result.closeEnabledAfterEnable = window->closeButtonEnabled();
        read.set_value();
      });
      read.get_future().wait();
      view.handleMessage("quit", "");
    } else {
      ADD_FAILURE() << "no UILoaded";
      // Without UILoaded nobody sends "quit", so the loop is stopped here. Otherwise loadUI would
      // keep the test's thread and the test would hang instead of failing.
      lumora::platform::RunLoop::main().stop();
    }
  });
  // Runs the main loop on this thread and returns after the workflow thread's quit. The page's
  // calls are collected only after the join, when both threads have finished with them.
  view.loadUI();
  workflow.join();
  result.page = UI::pageMessages();
  return result;
}

TEST_F(UI, DocumentReadyInitialisesThePageShowsTheWindowAndReportsUILoadedOnce) {
  dictionary("de_DE", R"({"WindowTitle": {"message": "{0} installieren"}, "Select": {"message": "W"}})");
  ViewMediatorUI view(&gateway_, &config_, ApplicationMode::EsdProduct, nullptr, &meta_);
  // The check that the page's first call is "initialize" shows that this message was neither
  // delivered nor kept for later.
  view.handleMessage("showInstallOptionScreen", "");  // before the page is ready: dropped
  const RunResult run = runUI(view, {"showMainScreen"});

  EXPECT_EQ(sentToWorkflow(), (std::vector<std::string>{"UILoaded"}));
  EXPECT_EQ(run.title, "Photo & Co #1 installieren");
  EXPECT_TRUE(run.mainVisible);
  EXPECT_TRUE(run.mainKey);
  EXPECT_TRUE(run.closeEnabled);
  ASSERT_GE(run.page.size(), 3u);
  EXPECT_EQ(run.page[0].first, "initialize");
  EXPECT_EQ(run.page[1].first, "showMainScreen");
  // The quit itself produces this call: the page is told about it before the application ends.
  EXPECT_EQ(run.page.back().first, "showQuittingScreen");

  Json::Value init;
  std::istringstream(run.page[0].second) >> init;
  EXPECT_EQ(run.page[0].second.find('\n'), std::string::npos);  // compact
  // Eleven is the number of members checked one by one below, so a member that is added or dropped
  // fails here.
  EXPECT_EQ(init.getMemberNames().size(), 11u);
  EXPECT_EQ(init["entityName"], "Photo & Co #1");
  EXPECT_EQ(init["platform"], "mac");
  // The flags reach the page's script as the strings "true" and "false", not as JSON booleans.
  EXPECT_EQ(init["isUninstall"], "false");
  EXPECT_EQ(init["isUpdate"], "false");
  EXPECT_EQ(init["isKelpPackageDownloading"], "false");
  EXPECT_EQ(init["applicationName"], "Photo Tool");
  EXPECT_EQ(init["isHighDpi"], "false");
  EXPECT_EQ(init["isNonQZ"], "false");
  EXPECT_EQ(init["localizationStringMap"]["Select"]["message"], "W");
  EXPECT_EQ(init["resourcePathMap"]["mainhtml"], temp() + "/main.html");
  // The name is escaped here but plain in entityName: "Photo & Co #1" becomes
  // Photo%20%26%20Co%20%231. Unescaped, the ampersand would end the parameter and the hash would
  // cut off the rest of the address.
  EXPECT_EQ(init["contentURL"],
            temp() + "/content.html?qrpCode=PHSP&locale=de_DE&isHighDpi=false&hideVersion=false"
                     "&productName=Photo%20%26%20Co%20%231&productVersion=24.1&carouselType=");
  // The views: the main one with its page, the sign-in one hidden, both in the main window.
  ASSERT_EQ(webview::headless::viewCount(), 2u);
  EXPECT_EQ(webview::headless::record(0).loads, (std::vector<std::string>{"file://" + temp() + "/main.html"}));
  EXPECT_FALSE(webview::headless::record(1).options.visible);
  // The sign-in view is created along with the main one but loads no address during a run that
  // never shows it.
  EXPECT_TRUE(webview::headless::record(1).loads.empty());
}

TEST_F(UI, UninstallKeepsTheCloseButtonDisabled) {
  // An empty object is a valid translation file, so the run starts normally. A missing file would
  // lead to the English fallback and a broken one to no window at all.
  dictionary("de_DE", "{}");
  ViewMediatorUI view(&gateway_, &config_, ApplicationMode::EsdUninstall, nullptr, &meta_);
  const RunResult run = runUI(view, {});
  EXPECT_FALSE(run.closeEnabled);
  EXPECT_FALSE(run.closeEnabledAfterEnable);
}

TEST_F(UI, AMissingDictionaryFallsBackToEnglishForTheWholeRun) {
  // Only the English file exists, and it is big endian, so this run also reads the other byte
  // order.
  dictionary("en_US", R"({"WindowTitle": {"message": "Install {0}"}})", false);
  ViewMediatorUI view(&gateway_, &config_, ApplicationMode::EsdProduct, nullptr, &meta_);
  const RunResult run = runUI(view, {});
  EXPECT_EQ(run.title, "Install Photo & Co #1");
  // The fallback is written back to the configuration. That is why the content address in the
  // page's first message names en_US and not the de_DE set by the fixture.
  EXPECT_EQ(config_.getAppLocale(), "en_US");
  EXPECT_NE(run.page.at(0).second.find("locale=en_US"), std::string::npos);
}

// No screen was seen: the reason reaches the terminal and an alert, and the
// run ends as a failure.
TEST_F(UI, ATranslationFileThatDoesNotParseShowsNoWindowAndSaysWhy) {
  // The JSON stops after the colon. The byte-order mark is right, so the file is read without
  // trouble and it is the parsing that fails.
  dictionary("de_DE", R"({"WindowTitle": )");
  ViewMediatorUI view(&gateway_, &config_, ApplicationMode::EsdProduct, nullptr, &meta_);
  const std::string console = box_.path("/console-error.txt");
  const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  setConsoleErrorDescriptor(fd);
  view.loadUI();  // returns without running the application
  // The engine lets go of the descriptor before it is closed, so no later message is written to a
  // closed or reused one.
  setConsoleErrorDescriptor(-1);
  ::close(fd);
  EXPECT_EQ(view.appController(), nullptr);
  EXPECT_EQ(webview::headless::viewCount(), 0u);
  EXPECT_TRUE(sentToWorkflow().empty());
  const std::string file = temp() + "/Dictionary/de_DE.json";
  // Two lines, in this order: the cause with the file's path at level 40, then the general failure
  // at level 50. The text shown to the user leaves the path out.
  EXPECT_EQ(logged("ViewMediatorUI"),
            (std::vector<std::string>{"40 ViewMediatorUI Failed to parse locale string file at: " + file,
                                      "50 ViewMediatorUI Failed to load UI"}));
  const std::string said = "The installer's screens could not be loaded: Failed to parse locale string file.";
  std::ifstream in(console);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(printed, said + "\n");
  const auto alerts = lumora::platform::dialogs::headless::shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, said);
  // The run ends with exit code 1 although no message from the workflow ever set an error.
  EXPECT_EQ(view.getExitCode(), 1);
}

TEST_F(UI, TranslationFilesAreReadByTheirByteOrderMark) {
  ViewMediatorUI view(&gateway_, &config_, ApplicationMode::EsdProduct, nullptr, &meta_);
  const std::string path = temp() + "/Dictionary/test.json";
  // "Ä" and a character outside the basic plane, each way round.
  const std::string le = std::string("\xFF\xFE", 2) + std::string("{\0\"\0a\0\"\0:\0{\0\"\0m\0\"\0:\0\"\0\xC4\0=\xD8\x00\xDE\"\0}\0}\0", 34);
  // Swaps the two bytes of every unit, the mark included, which turns the little-endian text into
  // the same text in big endian. The length is even, 2 + 34 bytes, so i + 1 stays in range.
  std::string be;
  for (size_t i = 0; i < le.size(); i += 2) be += std::string{le[i + 1], le[i]};
  for (const std::string& bytes : {le, be}) {
    writeBytes(path, bytes);
    // The result is UTF-8. Unit 00C4 becomes C3 84. The pair D83D DE00 is joined to 10000 + 3D *
    // 400 + 200 = 1F600 in hexadecimal, which is the four bytes F0 9F 98 80.
    EXPECT_EQ(ViewMediatorUI::getLocalizationFileContent(path), "{\"a\":{\"m\":\"\xC3\x84\xF0\x9F\x98\x80\"}}");
  }
  writeBytes(path, "{\"a\": 1}");  // no mark
  EXPECT_EQ(ViewMediatorUI::getLocalizationFileContent(path), "");
  // The length is given because the text contains a zero byte. After the mark comes the unit DC00,
  // which is valid only after a high surrogate, so the whole file is refused.
  writeBytes(path, std::string("\xFF\xFE\x00\xDC", 4));  // a lone low surrogate
  EXPECT_EQ(ViewMediatorUI::getLocalizationFileContent(path), "");
}

TEST_F(UI, TheShippedTranslationsParse) {
  for (const char* locale : {"en_US", "de_DE"}) {
    SCOPED_TRACE(locale);
    // A new mediator for each locale, so a text left over from the English table cannot hide a key
    // missing from the German one.
    ViewMediatorUI view(&gateway_, &config_, ApplicationMode::EsdProduct, nullptr, &meta_);
    view.mapLocaleResource(std::string(ENGINE_RESOURCES) + "/Dictionary/" + locale + ".json");
    for (const char* key : {"WindowTitle", "WindowTitleUpdater", "WindowTitleUninstaller",
                            "WindowTitlePackageDownloader", "Type3WindowTitle", "Select"})
      EXPECT_NE(view.getLocalizationStringForKey(key), "") << key;
  }
}

TEST_F(UI, WindowTitleByModeAndTranslation) {
  struct Case {
    ApplicationMode mode;
    std::string dictionary;
    const char* title;
  };
  // The mode picks the key, and {0} is replaced by the name. The update case also has a plain
  // WindowTitle, "x", which must not be used. A missing or empty text gives the bare name, and a
  // text without {0} is taken as it stands.
  const Case cases[] = {
      {ApplicationMode::EsdProduct, R"({"WindowTitle": {"message": "Install {0} now"}})", "Install Photo & Co #1 now"},
      {ApplicationMode::EsdProduct, R"({"WindowTitle": {"message": ""}})", "Photo & Co #1"},
      {ApplicationMode::EsdProduct, R"({"WindowTitle": {"message": "Installer"}})", "Installer"},
      {ApplicationMode::EsdProduct, "{}", "Photo & Co #1"},
      {ApplicationMode::EsdUpdate, R"({"WindowTitle": {"message": "x"}, "WindowTitleUpdater": {"message": "Update {0}"}})", "Update Photo & Co #1"},
      {ApplicationMode::EsdUninstall, R"({"WindowTitleUninstaller": {"message": "Remove {0}"}})", "Remove Photo & Co #1"},
      {ApplicationMode::KelpPackageDownload, R"({"WindowTitlePackageDownloader": {"message": "Get {0}"}})", "Get Photo & Co #1"},
  };
  for (const Case& c : cases) {
    // Written again in each round, because the mediator of the round before removed the temporary
    // folder, and this file with it, when it was destroyed.
    dictionary("de_DE", c.dictionary);
    ViewMediatorUI view(&gateway_, &config_, c.mode, nullptr, &meta_);
    view.mapLocaleResource(temp() + "/Dictionary/de_DE.json");
    EXPECT_EQ(view.getMainWindowTitle(), c.title) << c.dictionary;
  }
}

TEST_F(UI, ResourceMapFollowsTheScreenScale) {
  for (double dpi : {72.0, 144.0}) {
    // Set before the mediator is created, so the scale is already in place whenever it is read. 72
    // dpi counts as normal and 144 as high.
    lumora::platform::dialogs::headless::setScreenResolution(dpi, dpi);
    ViewMediatorUI view(&gateway_, &config_, ApplicationMode::EsdProduct, nullptr, &meta_);
    view.mapHtmlResources();
    const bool high = dpi > 72;
    EXPECT_EQ(view.isHighDpi(), high);
    EXPECT_EQ(view.getHtmlResourceforKey("appIcon"), temp() + (high ? "/images/appIcon2x.png" : "/images/appIcon.png"));
    EXPECT_EQ(view.getHtmlResourceforKey("spinner"), temp() + (high ? "/images/spinner2x.gif" : "/images/spinner.gif"));
    // This image, the folder icon and the content page have one file for both scales, so their
    // paths must not gain a "2x".
    EXPECT_EQ(view.getHtmlResourceforKey("transparent"), temp() + "/images/transparent.gif");
    EXPECT_EQ(view.getHtmlResourceforKey("folderopen"), temp() + "/images/folder-open.svg");
    EXPECT_EQ(view.getHtmlResourceforKey("contenthtml"), temp() + "/content.html");
    // An unknown key gives an empty string, not an error.
    EXPECT_EQ(view.getHtmlResourceforKey("none"), "");
  }
}

TEST_F(UI, PackageDownloadContentAddress) {
  config_.setAppLocale("fr_FR");
  // The equals sign has to be escaped as well: "Team Pack=2" becomes Team%20Pack%3D2. In this mode
  // the address carries the package name but no product code or version.
  meta_.name = "Team Pack=2";
  ViewMediatorUI view(&gateway_, &config_, ApplicationMode::KelpPackageDownload, nullptr, &meta_);
  // Called directly because loadUI does not run here. In a whole run the map is filled on the way
  // to the page's first message.
  view.mapHtmlResources();
  EXPECT_EQ(view.getContentURLWithParams(),
            temp() + "/content.html?locale=fr_FR&isHighDpi=false&packageName=Team%20Pack%3D2");
}

TEST_F(UI, CancelAsksForConfirmationUnlessOnlyAnAlertWithoutRetryIsShown) {
  struct Case {
    const char* what;
    int view;
    bool alert;
    ErrorSecondButton second;
    bool fatalReported;
    bool confirmation;
    std::vector<std::string> workflow;
    std::vector<std::string> analytics;
  };
  // The first and fifth cases have the same alert and differ only in the view in front: over the
  // sign-in view the click asks for confirmation, over the main view it cancels at once. The last
  // case also cancels at once, but records no analytics event for the click.
  const Case cases[] = {
      {"sign-in view in front", 1, true, ErrorSecondButton::LearnMore, false, true, {}, {}},
      {"no alert", 0, false, ErrorSecondButton::None, false, true, {}, {}},
      {"an alert with Retry", 0, true, ErrorSecondButton::Retry, false, true, {}, {}},
      {"an alert with Continue", 0, true, ErrorSecondButton::Continue, false, true, {}, {}},
      {"an alert with Learn more", 0, true, ErrorSecondButton::LearnMore, false, false, {"cancelClicked"}, {"event 13 0"}},
      {"after a fatal error event", 0, true, ErrorSecondButton::None, true, false, {"cancelClicked"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> hold(stateMutex);
      toWorkflow.clear();
    }
    RecordingAnalytics analytics(ApplicationMode::EsdProduct, nullptr, nullptr, nullptr);
    ViewMediatorUI view(&gateway_, &config_, ApplicationMode::EsdProduct, &analytics, &meta_);
    if (c.view == 1) view.showOrnView();
    // The alert is described by setting the state directly, so no page and no main loop are
    // needed.
    view.viewErrorState().isSet = c.alert;
    view.viewErrorState().secondButton = c.second;
    if (c.fatalReported) view.sendErrorEvent("1", "", ErrorWorkflowType::Other, false);
    if (c.fatalReported) view.sendErrorEvent("102", "", ErrorWorkflowType::ProductInstall, false);
    // The error events sent just above are recorded too. Comparing from this position on leaves
    // the records made by the click itself.
    const size_t before = analytics.recorded().size();
    view.handleCancelClick();
    // Holds for all cases: after the click the main view is in front, even when it began with the
    // sign-in view.
    EXPECT_EQ(view.currentView(), 0);
    EXPECT_EQ(view.isQuitConfirmationShown(), c.confirmation);
    EXPECT_EQ(sentToWorkflow(), c.workflow);
    const std::vector<std::string> all = analytics.recorded();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.analytics);
  }
}

TEST_F(UI, TheViewHookReceivesTheArgumentsAndEachView) {
  std::string common;
  ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_ZARVO_COMMON, common));
  fs::create_directories(common);
  // The mediator finds the hook by this name in the common folder, so the test's library is copied
  // there before the run.
  fs::copy_file(HOOK_LIBRARY, common + "/HTMLViewTester.dylib");
  const std::string record = box_.path("/tmp/hook-record.txt");
  // Tells the hook library where to write its lines. It is removed again after the run because the
  // environment belongs to the whole process.
  setenv("LUMORA_HOOK_RECORD", record.c_str(), 1);
  char arg0[] = "installengine", arg1[] = "--mode=test";
  // Laid out like the arguments of main: writable strings, a count of 2 and a null pointer at the
  // end.
  char* argv[] = {arg0, arg1, nullptr};
  config_.setCmdLineArguments(CmdLineArgs{2, argv});
  dictionary("de_DE", "{}");
  {
    ViewMediatorUI view(&gateway_, &config_, ApplicationMode::EsdProduct, nullptr, &meta_);
    runUI(view, {});
  }
  unsetenv("LUMORA_HOOK_RECORD");
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The order matters: the hook gets the arguments first, then the main view and then the sign-in
  // view.
  EXPECT_EQ(lines, (std::vector<std::string>{"initializeTester 2 installengine --mode=test",
                                             "registerHTMLView main view",
                                             "registerHTMLView orn view"}));
}

TEST_F(UI, TheTemporaryFolderGoesWithTheMediator) {
  writeBytes(temp() + "/main.html", "<main>");
  { ViewMediatorUI view(&gateway_, &config_, ApplicationMode::EsdProduct, nullptr, &meta_); }
  // The file written above shows that the folder is removed with its contents, even though loadUI
  // never ran.
  EXPECT_FALSE(fs::exists(temp()));
}

// ---------------------------------------------------------------- the shell

class Shell : public UI {
 public:
  // Joins the controller, the mediator and the application by hand, so the shell can be tested
  // without loadUI. The mediator is declared first and therefore destroyed last, which keeps the
  // controller's pointer to it valid for the controller's whole life.
  Shell() : view_(&gateway_, &config_, ApplicationMode::EsdProduct, nullptr, &meta_) {
    controller_.initViewMediator(&view_);
    lw::Application& app = lw::Application::shared();
    app.setShouldTerminate([this] { return controller_.applicationShouldTerminate(); });
    app.setWillTerminate([this] { controller_.applicationWillTerminate(); });
  }
  // The handler belongs to the class and not to this controller. It is cleared because the tests'
  // handlers refer to counters on a stack frame that is gone by now.
  ~Shell() override { AppController::setWillTerminateHandler(nullptr); }

  ViewMediatorUI view_;
  AppController controller_;
};

TEST_F(Shell, TheCloseButtonAsksTheMediatorAndTheWindowStays) {
  controller_.window().show();
  // The close request is refused and turned into the mediator's question, so the window is still
  // there to show it.
  EXPECT_FALSE(controller_.windowShouldClose());
  EXPECT_TRUE(controller_.window().visible());
  EXPECT_TRUE(view_.isQuitConfirmationShown());
}

TEST_F(Shell, QuitBeforeTheQuittingStateIsCancelledAndAsksForConfirmation) {
  int finalised = 0;
  AppController::setWillTerminateHandler([&] { ++finalised; });
  EXPECT_FALSE(lw::Application::shared().performMenuItem({"Installer", "Quit Installer"}) &&
               lw::Application::shared().terminated());
  // A refused termination must not run the final cleanup, since the installer goes on while the
  // question is open.
  EXPECT_EQ(finalised, 0);
  EXPECT_TRUE(view_.isQuitConfirmationShown());
}

TEST_F(Shell, QuitInTheQuittingStateFinalisesTheContext) {
  int finalised = 0;
  AppController::setWillTerminateHandler([&] { ++finalised; });
  // Set by hand, because no page is loaded here that could report itself ready.
  view_.setUILoaded();
  view_.handleMessage("quit", "");  // asks the application to terminate on the main loop
  EXPECT_TRUE(view_.isViewInQuittingState());
  // The quitting state is set as soon as "quit" is handled, but the termination is only posted.
  // The loop has to run for it to happen, with a limit so that a lost request fails the test
  // instead of hanging it.
  lumora::platform::RunLoop::main().runUntil([] { return lw::Application::shared().terminated(); },
                                             std::chrono::seconds(30));
  EXPECT_TRUE(lw::Application::shared().terminated());
  // Exactly once, and without a confirmation: in the quitting state the application's question
  // whether it may terminate is answered with yes.
  EXPECT_EQ(finalised, 1);
  EXPECT_FALSE(view_.isQuitConfirmationShown());
}

TEST_F(Shell, MenuTitlesAreLocalisedWithTheirSubmenus) {
  dictionary("de_DE", R"({"MenuEdit": {"message": "Bearbeiten"}, "MenuCopy": {"message": "Kopieren"},
                         "MenuPaste": {"message": ""}, "MenuCut": {"message": "Ausschneiden"},
                         "Menu": {"message": "Leer"}})");
  view_.mapLocaleResource(temp() + "/Dictionary/de_DE.json");
  std::vector<lw::MenuItem> menu(2);
  menu[0].title = "Edit";
  menu[0].submenu.resize(4);
  menu[0].submenu[0].title = "Copy";
  // A separator has an empty title, which would match the key "Menu" just like the untitled item
  // below. It must be skipped, or it would be given the text "Leer".
  menu[0].submenu[1] = lw::MenuItem::separatorItem();
  // Its translation exists but is empty, so the item keeps the title "Paste" instead of becoming
  // blank.
  menu[0].submenu[2].title = "Paste";
  menu[0].submenu[3].title = "";
  menu[1].title = "Window";  // no translation; its submenu still localised
  menu[1].submenu.resize(1);
  menu[1].submenu[0].title = "Cut";
  controller_.localizeMenu(&menu);
  EXPECT_EQ(menu[0].title, "Bearbeiten");
  EXPECT_EQ(menu[0].submenu[0].title, "Kopieren");
  EXPECT_TRUE(menu[0].submenu[1].separator);
  EXPECT_EQ(menu[0].submenu[1].title, "");
  EXPECT_EQ(menu[0].submenu[2].title, "Paste");
  EXPECT_EQ(menu[0].submenu[3].title, "Leer");
  EXPECT_EQ(menu[1].title, "Window");
  EXPECT_EQ(menu[1].submenu[0].title, "Ausschneiden");
  std::vector<lw::MenuItem> empty;
  controller_.localizeMenu(&empty);
  // A null menu is accepted and ignored, as is an empty one.
  controller_.localizeMenu(nullptr);
  EXPECT_TRUE(empty.empty());
}

// The menu the controller makes follows the run's language: each of its
// items has its text in every table of the engine, and the German one's is
// not the English one's.
TEST_F(Shell, EveryItemOfTheMenuFollowsTheRunsLanguage) {
  const std::vector<lw::MenuItem> original = lw::Application::shared().mainMenu();
  ASSERT_FALSE(original.empty());
  // Each item as "path: title" after localising the menu with the locale's table.
  auto titled = [&](const std::string& locale) {
    view_.mapLocaleResource(std::string(ENGINE_RESOURCES) + "/Dictionary/" + locale + ".json");
    // Each locale starts from a fresh copy, because the keys are made from the original titles.
    // Localising a German menu again would look for "MenuBearbeiten" and find nothing.
    std::vector<lw::MenuItem> menu = original;
    controller_.localizeMenu(&menu);
    std::vector<std::pair<std::string, std::string>> items;  // (original path, title)
    std::function<void(const std::vector<lw::MenuItem>&, const std::vector<lw::MenuItem>&, const std::string&)> walk =
        [&](const std::vector<lw::MenuItem>& from, const std::vector<lw::MenuItem>& to, const std::string& path) {
          for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
            if (from[i].separator) continue;
            const std::string here = path + "/" + from[i].title;
            items.emplace_back(here, to[i].title);
            // Checked on its own because an item without a translation silently keeps its original
            // title, which in the English pass would look like a correct result.
            EXPECT_FALSE(view_.getLocalizationStringForKey("Menu" + from[i].title).empty()) << locale << " " << here;
            walk(from[i].submenu, to[i].submenu, here);
          }
        };
    walk(original, menu, "");
    return items;
  };
  const auto english = titled("en_US");
  const auto german = titled("de_DE");
  ASSERT_EQ(english.size(), german.size());
  for (size_t i = 0; i < english.size(); ++i) {
    // The part after the last slash is the item's original title, so the English table must repeat
    // the controller's own titles. This relies on no title containing a slash.
    EXPECT_EQ(english[i].second, english[i].first.substr(english[i].first.rfind('/') + 1));
    EXPECT_NE(german[i].second, english[i].second) << german[i].first;
  }
}

TEST_F(Shell, TheTwoWindowsAreNeverShownTogether) {
  controller_.window().show();
  controller_.window().makeKey();
  controller_.showOrnType3Window();
  EXPECT_FALSE(controller_.window().visible());
  EXPECT_TRUE(controller_.ornType3Window()->visible());
  EXPECT_TRUE(controller_.ornType3Window()->isKey());
  // Hiding the second window also brings the main one back and makes it key again, so the user is
  // not left without a window.
  controller_.hideOrnType3Window();
  EXPECT_TRUE(controller_.window().visible());
  EXPECT_TRUE(controller_.window().isKey());
  EXPECT_FALSE(controller_.ornType3Window()->visible());
}

TEST_F(Shell, TheType3WindowsCloseButtonReturnsToTheMainWindow) {
  controller_.setType3WindowDelegate();
  ASSERT_NE(controller_.type3WindowDelegate(), nullptr);
  EXPECT_EQ(controller_.type3WindowDelegate()->viewMediator, &view_);
  // The answer is no, so the window is not closed and can be shown again later.
  EXPECT_FALSE(controller_.type3WindowDelegate()->windowShouldClose());
}

}  // namespace
