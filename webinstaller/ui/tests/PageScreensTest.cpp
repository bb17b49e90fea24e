// The web installer's page without a window: its screen model (screens.js
// of the bundle) runs in JavaScriptCore on exactly the messages a UI
// mediator on the headless backend sent to the page, with the bundle's own
// translations; the texts of each screen and what its buttons send are
// checked, and the translation files are checked against the page's keys.
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <json/json.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "webinstaller/ui/tests/HeadlessPageMessages.h"
#include "webinstaller/ui/tests/MediatorFixture.h"
#include "webinstaller/ui/tests/PageScenes.h"

namespace webinstaller::testing {
namespace {

using Message = std::pair<std::string, std::string>;

// A path that can't be opened gives an empty string, not an error. The gap shows up later: an
// empty screens.js makes the next script fail, because InstallerScreens is then undefined, and an
// empty translation file does not parse to an object.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The result of the parse is dropped, so bad text is noticed only when the caller compares the
// value or checks its type.
Json::Value json(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

// screens.js in a script context of its own; what the model sends is kept.
class PageScript {
 public:
  // Each PageScript has its own context, so the globals `sent` and `model` of one never reach
  // another, and a test gets a blank page by making a new one.
  PageScript() : context_(jsc_context_new()) {
    eval(readFile(std::string(WEBINSTALLER_BUNDLE_RESOURCES) + "/resources/screens.js"));
    // The callback looks up the global `sent` when it is called, not when it is made. That is why
    // press() can assign a new array and still find the model's next messages in it. The closing 0
    // gives eval() a plain number to turn into text.
    eval("var sent = []; var model = new InstallerScreens.Model(function (n, d) { sent.push([n, d]); }); 0");
  }
  // The destructor gives back the one reference taken in the constructor. A copy would give it
  // back twice, so copying is ruled out below.
  ~PageScript() { g_object_unref(context_); }
  PageScript(const PageScript&) = delete;
  PageScript& operator=(const PageScript&) = delete;

  // Runs code in the context and returns its value as text. Structured values therefore pass
  // through JSON.stringify in the script and json() here. A script error is reported as a test
  // failure, but the call still returns, so the caller goes on with whatever text came out.
  std::string eval(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    // The exception belongs to the context and is not released here. It has to be cleared, or the
    // next eval() would find it again and report an error of an earlier script as its own.
    if (JSCException* error = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << "script error: " << jsc_exception_get_message(error);
      jsc_context_clear_exception(context_);
    }
    // The string is a new allocation that this method frees, and g_free accepts null. The text is
    // copied into `result` first, since it is gone after that.
    char* text = value ? jsc_value_to_string(value) : nullptr;
    const std::string result = text ? text : "";
    g_free(text);
    if (value) g_object_unref(value);
    return result;
  }
  // Both parts become quoted JavaScript string literals, so quotes and backslashes in the data
  // can't end the literal early. The model gets the data as text, as in
  // model.receive("updateProgress", "{\"progress\":\"2\"}").
  void receive(const Message& m) {
    eval("model.receive(" + Json::valueToQuotedString(m.first.c_str()) + ", " +
         Json::valueToQuotedString(m.second.c_str()) + "); 0");
  }
  // What comes back is a parsed copy, so a view taken before a message stays as it was and can be
  // compared with one taken after it.
  Json::Value view() { return json(eval("JSON.stringify(model.view)")); }
  Json::Value sent() { return json(eval("JSON.stringify(sent)")); }
  // Presses the button labelled `label` with the screen's inputs (a JSON
  // object); what it sent, as [[name, data], ...] (null: no such button).
  Json::Value press(const std::string& label, const std::string& inputs = "{}") {
    // The button is found by its exact label in the view of this moment, and the first match
    // counts. A label that changes with the language must be passed in that language.
    const std::string index = eval("model.view.buttons.map(function (b) { return b.label; }).indexOf(" +
                                   Json::valueToQuotedString(label.c_str()) + ")");
    // Null tells a missing button from one that sent nothing, which gives an empty array.
    // PageAlerts relies on this to go on and look for a link.
    if (index == "-1") return Json::Value();
    // Emptying `sent` first limits the result to this one press, so several buttons can be pressed
    // in turn on the same model. The inputs go in unquoted and are read as an object literal, so
    // they must be valid JSON.
    eval("sent = []; model.press(" + index + ", " + inputs + "); 0");
    return sent();
  }

 private:
  // Holds one reference, taken in the constructor and released in the destructor.
  JSCContext* context_;
};

// The texts of a view in the order the page draws them.
std::vector<std::string> texts(const Json::Value& v) {
  std::vector<std::string> out;
  // Parts that are missing, null or empty are passed over, so a screen without them leaves no gap
  // in the list. Because `v` is const, asking for an absent member gives null and adds nothing,
  // and looping over null runs zero times.
  auto add = [&](const Json::Value& t) {
    if (t.isString() && !t.asString().empty()) out.push_back(t.asString());
  };
  add(v["title"]);
  for (const Json::Value& line : v["lines"]) add(line);
  for (const Json::Value& line : v["info"]) add(line);
  add(v["progress"]["text"]);
  add(v["progress"]["timeLeft"]);
  // The link's label follows directly after the text of its own fix, before the next fix.
  for (const Json::Value& fix : v["fixes"]) {
    add(fix["text"]);
    add(fix["link"]["label"]);
  }
  for (const Json::Value& field : v["fields"]) add(field["label"]);
  add(v["choices"]["label"]);
  for (const Json::Value& option : v["choices"]["options"]) add(option["label"]);
  add(v["consent"]["label"]);
  for (const Json::Value& link : v["links"]) add(link["label"]);
  add(v["code"]);
  // The buttons come last, after the error code. Tests count on this when they drop the last text
  // as Cancel or pick a button's label by its position.
  for (const Json::Value& b : v["buttons"]) add(b["label"]);
  return out;
}

class TestedUI : public ViewMediatorUI {
 public:
  TestedUI() : ViewMediatorUI(0, nullptr) {
    // The mediator's clock is replaced by a plain number, so estimates of the time left depend on
    // what the test sets and not on how fast it runs. The lambda holds `this`, so the object must
    // stay where it was built.
    setClock([this] { return seconds; });
  }
  // In seconds. It stands still until a test assigns a new value.
  int64_t seconds = 1000;
};

class PageScreens : public MediatorTestOf<TestedUI> {
 protected:
  void SetUp() override {
    // The base class goes first, since the lines after it already use the context, the mediator
    // and the controller.
    MediatorTestOf::SetUp();
    context->quitRequested = true;  // the test plays the workflow
    context->adminMode = true;
    context->configXml.setValueForKey("productName", scenes::kProduct);
    // This is the same folder PageScript reads screens.js from, so the mediator's translations and
    // the page's script come from one bundle.
    ui->setResourcesFolder(WEBINSTALLER_BUNDLE_RESOURCES);
    controller->applicationDidFinishLaunching();
  }
  // The page reports ready in `locale`; the mediator answers with its data.
  void ready(std::string locale = "en_US") {
    // The locale is loaded and stored in the context before documentReady, because the mediator
    // answers that event with the page's data. The German test depends on this order for its
    // texts.
    ui->getLocalizationFileContent(locale);
    context->locale = locale;
    ui->handlePageEvent("documentReady", "{}");
  }
  // The messages the page received so far, played into a fresh model.
  void play() {
    // pageMessages() holds everything since the start, so a second play() into the same model
    // would repeat the earlier messages. Call it once per test, after the last scene.
    for (const Message& m : pageMessages()) script.receive(m);
  }

  // The test framework builds a new fixture for each test, so this model starts blank each time.
  PageScript script;
};

TEST_F(PageScreens, TheWelcomeScreenNamesTheProductAndWiresItsButtons) {
  ready();
  scenes::welcome(*ui);
  play();
  const Json::Value v = script.view();
  EXPECT_EQ(v["kind"], "welcome");
  EXPECT_EQ(texts(v), scenes::kWelcomeTexts);
  // The model fills the product's name into the translated text. An installer without a name gets
  // another text here, as a later test shows.
  EXPECT_EQ(script.eval("model.t('qzi.installer.name')"), "Sample Installer");
  // The data is the two-character string "{}", not an object. Continue does not change the screen
  // by itself: the Cancel button is still found on the next line.
  EXPECT_EQ(script.press("Continue"), json(R"([["welcomeContinue", "{}"]])"));
  EXPECT_EQ(script.press("Cancel"), json(R"([["cancelButtonClicked", "{}"]])"));
}

TEST_F(PageScreens, ProgressShowsThePercentTheStepAndCancel) {
  ready();
  scenes::progress(*ui);
  play();
  const Json::Value v = script.view();
  EXPECT_EQ(v["kind"], "progress");
  EXPECT_EQ(texts(v), scenes::kProgressTexts);
  // Cancel only reports the click. The quit question is a message of its own, played by the
  // quitQuestion scene in a later test.
  EXPECT_EQ(script.press("Cancel"), json(R"([["cancelButtonClicked", "{}"]])"));
}

// Every kind of progress report, with the bar's weights the installer sets,
// reaches the page as percent, step and time left.
TEST_F(PageScreens, EveryProgressReportMovesThePercentAndTheTimeLeft) {
  ready();
  // The main screen has to be up before the reports, since the expected texts begin with its
  // title.
  ui->showMainScreen();
  struct Step {
    // The message and its value are handed to the mediator, which works out the percent that the
    // page is told.
    const char* message;
    const char* value;
    // The second row leaves the clock at its starting 1000, so no time has passed yet and the page
    // says it is still estimating.
    int64_t at;  // the clock, in seconds
    // With weights 30, 20 and 50, half of the first part gives 30 * 50 / 100 = 15 %, half of the
    // second gives 30 + 10 = 40 %, and 60 of the third gives 50 + 30 = 80 %. The async row repeats
    // the 40 % of the row before it 30 seconds later, and the estimate stays the same. An empty
    // list means the row is sent but not checked.
    std::vector<std::string> texts;
  } steps[] = {
      {"updateInstallWeightage", R"({"zqzWeightage":"30","asyncWeightage":"20","productWeightage":"50"})", 1000, {}},
      {"updateZQZProgress", "50", 1000, {"Setting up Sample", "Getting ready", "15 %", "Estimating the time left…"}},
      {"updateZQZProgress", "100", 1300, {"Setting up Sample", "Installing the desktop app", "30 %", "12 to 14 minutes left"}},
      {"updateZdsInitProgress", "", 1330, {"Setting up Sample", "Downloading packages", "40 %", "10 to 12 minutes left"}},
      {"updateAsyncProgress", "50", 1360, {"Setting up Sample", "Downloading packages", "40 %", "10 to 12 minutes left"}},
      {"updateProductProgress", "60", 1600, {"Installing Sample", "Installing the product", "80 %", "2 to 4 minutes left"}},
      {"updateProductExtractProgress", "", 1660, {"Installing Sample", "Almost done", "95 %", "Less than 2 minutes left"}},
      // A full bar has no time left to tell.
      {"updateProductProgress", "100", 1700, {"Installing Sample", "Almost done", "100 %"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.message);
    // The clock is moved before the message is sent, so that the report is timed at this row's
    // second.
    ui->seconds = step.at;
    ui->sendMessageToView(step.message, step.value);
    if (step.texts.empty()) continue;
    // The messages are replayed from the first one each time, so each check needs a blank model.
    // Reusing one would feed it the earlier reports again.
    PageScript fresh;
    for (const Message& m : pageMessages()) fresh.receive(m);
    std::vector<std::string> shown = texts(fresh.view());
    // Calling pop_back() on an empty vector is undefined, so the test stops here if the page shows
    // nothing.
    ASSERT_FALSE(shown.empty());
    shown.pop_back();  // Cancel
    // On a mismatch the data of the last message is printed, which tells a wrong percent from the
    // mediator apart from a wrong text on the page.
    EXPECT_EQ(shown, step.texts) << pageMessages().back().second;
  }
}

// Error 207 in `locale`: its texts, Retry as the alert's first answer, and
// quitting through the installer's quit question.
void expectTheDownloadError(PageScript& page, const std::vector<std::string>& expected) {
  const Json::Value v = page.view();
  EXPECT_EQ(v["kind"], "error");
  EXPECT_EQ(texts(v), expected);
  // The labels come from the expected list, so the same check works in any language. The list must
  // have at least five entries: the page draws quitting at position 3 and Retry after it at
  // position 4.
  EXPECT_EQ(page.press(expected[4]), json(R"([["retryClicked", "{}"]])"));
  // The alert stays up after Retry, otherwise this button would not be found and the result would
  // be null.
  EXPECT_EQ(page.press(expected[3]), json(R"([["cancelButtonClicked", "{}"]])"));
}

TEST_F(PageScreens, TheDownloadErrorShowsItsTextCodeAndButtons) {
  ready();
  scenes::downloadError();
  play();
  expectTheDownloadError(script, scenes::kErrorTexts);
}

TEST_F(PageScreens, TheDownloadErrorSpeaksTheTranslationsLanguage) {
  // The locale is chosen when the page reports ready, so the error that follows is already shown
  // in German.
  ready("de_DE");
  scenes::downloadError();
  play();
  expectTheDownloadError(script, scenes::kErrorTextsGerman);
}

TEST_F(PageScreens, TheLaunchingScreenSaysTheInstallIsComplete) {
  ready();
  scenes::progress(*ui);
  // The launching screen comes on top of a running progress screen, so the check also covers that
  // nothing of the progress is left in the texts.
  scenes::launching(*ui);
  play();
  const Json::Value v = script.view();
  EXPECT_EQ(v["kind"], "complete");
  EXPECT_TRUE(v["done"].asBool());
  EXPECT_EQ(texts(v), scenes::kLaunchingTexts);
}

TEST_F(PageScreens, TheQuitQuestionSendsTheChosenFeedbackAndGoesBackWhenDeclined) {
  ready();
  scenes::progress(*ui);
  scenes::quitQuestion(*ui);
  play();
  const Json::Value v = script.view();
  EXPECT_EQ(v["kind"], "question");
  EXPECT_EQ(texts(v), scenes::kQuitTexts);
  // The feedback is a JSON document kept as a string inside the JSON data, which is why its quotes
  // are escaped several times over. The consent is a plain boolean next to it.
  EXPECT_EQ(script.press("Quit", R"({"choice": "TakingTooLong", "consent": true})"),
            json(R"([["quitConfirmationYesClicked",
                      "{\"feedback\":\"{\\\"feedbackOption\\\":\\\"TakingTooLong\\\"}\",\"lwtConsentValue\":true}"]])"));
  // Without inputs the answer still has both fields: an empty feedback string, not a document with
  // an empty option, and a consent of false.
  EXPECT_EQ(script.press("Quit"),
            json(R"([["quitConfirmationYesClicked", "{\"feedback\":\"\",\"lwtConsentValue\":false}"]])"));
  // Declining sends an empty string as its data, unlike the "{}" of the cancel button.
  EXPECT_EQ(script.press("Continue installation"), json(R"([["quitConfirmationNoClicked", ""]])"));
  // No message is played in between: the model itself goes back to the screen that was up before
  // the question.
  EXPECT_EQ(script.view()["kind"], "progress");
  // Position 2 is the percent, after the title and the step, so the progress from before the
  // question has survived it.
  EXPECT_EQ(texts(script.view())[2], "20 %");
}

// Alerts as the installer writes them: their texts, the shown code with the
// letter of its source, the fixes with their links and every button's wiring.
struct AlertCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits only.
  const char* name;
  // The alert's JSON as text, written by hand. These cases run without a mediator.
  std::string data;
  // In the order in which texts() collects them, with the primary button after the secondary one.
  std::vector<std::string> texts;
  const char* press;  // a button's or link's label
  // One press may send more than one message, and their order counts: a link is reported first and
  // opened second, and the product is dropped before the retry is sent.
  const char* sends;  // what it sends, as [[name, data], ...]
};

class PageAlerts : public ::testing::TestWithParam<AlertCase> {};

TEST_P(PageAlerts, ShowTheirTextsAndWireTheirButtons) {
  PageScript script;
  // The map of translations is empty, so the expected texts are the ones the page has built in.
  script.receive({"initialize", R"({"applicationName": "Sample", "localizationStringMap": {}})"});
  script.receive({"showErrorAlert", GetParam().data});
  const Json::Value v = script.view();
  // One expected line may come from part of a field. An errorParam of "Photo Tool<br>Viewer" is
  // shown as two lines, and one with a "free" and a "needed" amount as a single sentence. On a
  // mismatch the whole view is printed.
  EXPECT_EQ(texts(v), GetParam().texts) << v.toStyledString();
  const std::string label = GetParam().press;
  Json::Value sent = script.press(label);
  if (sent.isNull()) {
    // A link of a fix or of the alert.
    script.eval("sent = []; var l = null; model.view.fixes.concat(model.view.links).forEach(function (f) {"
                " var link = f.link || f; if (link.label === " + Json::valueToQuotedString(label.c_str()) +
                ") l = link; }); model.follow(l, {}); 0");
    sent = script.sent();
  }
  EXPECT_EQ(sent, json(GetParam().sends));
}

// The members of an object without its braces, so each case places it after its own members and
// closes the object. The quit button is the secondary one and is drawn before Retry.
const std::string kRetry =
    R"("buttonsData":{"primaryButtonActionStr":"onConfirm","primaryButtonStr":"retry","secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation","showQuitConfirm":"true"})";
// The secondary button has an action but no label, and only one button is drawn. With
// showQuitConfirm at "false" the press sends the confirmed quit at once, with empty feedback, and
// asks no question.
const std::string kQuitOnly =
    R"("buttonsData":{"primaryButtonActionStr":"onQuit","primaryButtonStr":"quitInstallation","secondaryButtonActionStr":"onQuit","showQuitConfirm":"false"})";

// The letter before a code does not follow from the key's prefix alone: two keys under
// qzi.error.product show P21 and C405. An empty code leaves the line out. A fix that is a known
// key is shown as its translated text, while a plain sentence passes through as it is. The last
// case has markup in its errorType and expects it letter for letter.
INSTANTIATE_TEST_SUITE_P(
    Alerts, PageAlerts,
    ::testing::Values(
        AlertCase{"AnotherInstallerOpensTheSystemMonitor",
                  R"({"errorType":"qzi.error.init.anotherInstallerRunning","errorTitle":"qzi.error.anotherInstallerRunning.title","errorCode":"81","errorParam":"","errorFixes":["mac.openActivityMonitor","restartMachine"],)" +
                      kRetry + "}",
                  {"Another installer is running",
                   "Another installer is running. Wait until it finishes, then try again.",
                   "Close the other installer in the system monitor.", "Open the system monitor",
                   "Restart the computer, then start the installer again.", "Error code: P81",
                   "Quit installation", "Retry"},
                  "Open the system monitor",
                  R"([["errorLinkClicked", "mac.openActivityMonitor"], ["openTaskManager", "{}"]])"},
        AlertCase{"TheTemporaryFolderVariantIsTheInstallersOwn",
                  R"({"errorType":"qzi.error.install.fileExtraction","errorTitle":"qzi.error.info.generic.title","errorCode":"702","errorFixes":["runDiskUtility","restartMachine"],)" +
                      kQuitOnly + "}",
                  {"The installation could not go on", "The installation's files could not be extracted.",
                   "Check the disk with the disk utility.", "Restart the computer, then start the installer again.",
                   "Error code: K702", "Quit installation"},
                  "Quit installation", R"([["quitConfirmationYesClicked", "{\"feedback\":\"\",\"lwtConsentValue\":false}"]])"},
        AlertCase{"AProductInstallErrorShowsItsParamListAndItsOwnLetter",
                  R"({"errorType":"qzi.error.product.conflictingProcess","errorTitle":"qzi.error.product.conflictingProcess.title","errorCode":"131","errorParam":"Photo Tool<br>Viewer","appendParamsAtEnd":"true","buttonsData":{"primaryButtonActionStr":"onConfirm","primaryButtonStr":"continue","secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation","showQuitConfirm":"true"}})",
                  {"Close these applications", "Close these applications, then continue:", "Photo Tool", "Viewer",
                   "Error code: C131", "Quit installation", "Continue"},
                  "Continue", R"([["retryClicked", "{}"]])"},
        AlertCase{"ASharedKeyUnderTheProductsCodeIsTheProducts",
                  R"({"errorType":"qzi.error.generic.serverUnreachable","errorTitle":"qzi.error.generic.serverUnreachable.title","errorCode":"113",)" +
                      kRetry + "}",
                  {"Servers not reachable", "The installer cannot reach Zarvo's servers.", "Error code: C113",
                   "Quit installation", "Retry"},
                  "Retry", R"([["retryClicked", "{}"]])"},
        AlertCase{"TheSystemRequirementsOpenTheirAddress",
                  R"({"errorType":"qzi.error.product.updateRequired","errorTitle":"qzi.error.product.updateRequired.title","errorCode":"21","showIncompatibilityDetails":"true","errorFixes":["The graphics card is too old."],"buttonsData":{"confirmActionAnalyticsDesc":"systemRequirements","confirmActionUrl":"https://help.example.test/sysreq","primaryButtonActionStr":"onConfirm","primaryButtonStr":"systemReq","secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation","showQuitConfirm":"false"},"lwtData":{"enableLwt":true,"lwtConsentPrechecked":true}})",
                  {"System update required", "Update the operating system to install Sample.",
                   "The graphics card is too old.", "Send the installer's logs to Zarvo to help fix the problem",
                   "Error code: P21", "Quit installation", "System requirements"},
                  "System requirements", R"([["openurl", "https://help.example.test/sysreq"]])"},
        AlertCase{"InstallingTheDesktopAppAloneIgnoresTheProduct",
                  R"({"errorType":"qzi.error.product.platformIneligible.generic","errorTitle":"qzi.error.product.noProgress.title","errorCode":"405","additionalErrorDescription":"product.installInQZD","buttonsData":{"confirmActionAnalyticsDesc":"installLumora","primaryButtonActionStr":"onQuit","primaryButtonStr":"quitInstallation","secondaryButtonActionStr":"onConfirm","secondaryButtonStr":"installLumora","showQuitConfirm":"false"}})",
                  {"The installation cannot go on", "Sample is not available for this system.",
                   "You can install the desktop app and pick another app there.", "Error code: C405",
                   "Install the desktop app", "Quit installation"},
                  "Install the desktop app", R"([["ignoreProductInstall", "{}"], ["retryClicked", "{}"]])"},
        AlertCase{"AnInformationDialogContinuesTheInstall",
                  R"({"errorType":"qzi.error.init.compatibility.product.permissive","errorTitle":"qzi.error.init.compatibility.product.permissive.title","dialogType":"information","buttonsData":{"primaryButtonActionStr":"onConfirm","primaryButtonStr":"continueInstall","secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quit","showQuitConfirm":"false"},"lwtData":{"enableLwt":false,"lwtConsentPrechecked":false}})",
                  {"Some features may not work", "Sample runs on this system, but some features may not work.", "Quit",
                   "Continue installation"},
                  "Continue installation", R"([["retryClicked", "{}"]])"},
        AlertCase{"AMoreInfoLinkOpensAndIsCounted",
                  R"({"errorType":"qzi.error.generic","errorCode":"99","moreInfoLink":"https://help.example.test/99",)" +
                      kQuitOnly + "}",
                  {"Something went wrong", "An unexpected error stopped the installation.", "Learn more",
                   "Error code: P99", "Quit installation"},
                  "Learn more",
                  R"([["errorLinkClicked", "https://help.example.test/99"], ["openurl", "https://help.example.test/99"]])"},
        AlertCase{"AFullDiskSaysWhatIsNeededAndWhatIsFree",
                  R"({"errorType":"qzi.error.install.lowDiskSpace","errorTitle":"qzi.error.lowDiskSpace.title","errorCode":"23","errorParam":"{\"free\":\"12 KB\",\"needed\":\"40 MB\"}","errorFixes":["freeDiskSpace"],)" +
                      kQuitOnly + "}",
                  {"Not enough disk space", "There is not enough disk space for the installation.",
                   "At least 40 MB are needed; 12 KB are free.", "Free some space on the disk, then try again.",
                   "Error code: P23", "Quit installation"},
                  "Quit installation", R"([["quitConfirmationYesClicked", "{\"feedback\":\"\",\"lwtConsentValue\":false}"]])"},
        AlertCase{"AFullDiskWhoseNeedIsUnknownSaysOnlyWhatIsFree",
                  R"({"errorType":"qzi.error.download.lowDiskSpace","errorTitle":"qzi.error.lowDiskSpace.title","errorCode":"208","errorParam":"{\"free\":\"3 GB\"}","errorFixes":["freeDiskSpace"],)" +
                      kRetry + "}",
                  {"Not enough disk space", "There is not enough disk space for the download.",
                   "3 GB are free on the disk.", "Free some space on the disk, then try again.",
                   "Error code: P208", "Quit installation", "Retry"},
                  "Retry", R"([["retryClicked", "{}"]])"},
        AlertCase{"TextArrivesAsTextNeverAsMarkup",
                  R"({"errorType":"<b>bold</b>","errorParam":"","errorCode":"",)" + kQuitOnly + "}",
                  {"Something went wrong", "<b>bold</b>", "Quit installation"}, "Quit installation",
                  R"([["quitConfirmationYesClicked", "{\"feedback\":\"\",\"lwtConsentValue\":false}"]])"}),
    [](const ::testing::TestParamInfo<AlertCase>& info) { return std::string(info.param.name); });

// The page answers nothing by itself: every message it can receive, in a
// run's order, sends no answer until a person presses something.
TEST(PageScreensAlone, NoMessageIsAnsweredWithoutThePerson) {
  PageScript script;
  // The order matters, since all messages go into one model and each acts on the screen the ones
  // before it left.
  const std::vector<Message> messages = {
      {"initialize", R"({"applicationName":"Sample","localizationStringMap":{}})"},
      {"showSpinnerScreen", ""},
      {"showWelcomeScreen", R"({"showElevationInfo":true,"showSSOInfo":true,"showLoginItemInfo":false})"},
      {"showWebSSOPollingScreen", ""}, {"showPAVOScreen", ""}, {"showReconnectScreen", ""},
      {"showResumeScreen", ""}, {"showGDPRScreen", R"({"showPIINotice":true})"}, {"showMainScreen", ""},
      {"updateProgress", R"({"progress":"45.500000","minutesLeftMin":"2","minutesLeftMax":"4"})"},
      {"showProxyAlert", ""}, {"showErrorAlert", "{\"errorType\":\"qzi.error.generic\"," + kRetry + "}"},
      {"showQuitConfirmation", R"({"feedbackOptions":["ChangedMind"],"showQuitConfirmationFeedback":true})"},
      {"showLWTProgress", ""}, {"showLWTQuitConfirm", ""}, {"showLWTComplete", ""},
      {"showInstallCompleteToast", ""}, {"showSameInstallerAlreadyRunningExperience", ""},
      {"showOnboardingSpinner", ""}, {"showInstallComplete", ""}, {"showLaunchingScreen", ""},
      {"showQuittingScreen", ""}};
  for (const Message& m : messages) {
    script.receive(m);
    // `sent` is not emptied between messages, so an answer stays in it and the first name reported
    // is the message that caused it.
    EXPECT_EQ(script.sent(), Json::Value(Json::arrayValue)) << m.first;
    // Messages that only update a screen or raise a toast must leave a titled screen too.
    EXPECT_FALSE(script.view()["title"].asString().empty()) << m.first;
  }
}

// A toast never stays over an alert: the alert takes its place, whichever
// toast was up (the slow progress's, the finished install's, the other
// installer's).
TEST(PageScreensAlone, AnAlertWithdrawsEveryToast) {
  // The first two messages bring their toast at once. The progress report only allows for one,
  // which is why the loop below puts it up by hand.
  const std::vector<Message> toasts = {
      {"showInstallCompleteToast", ""},
      {"showSameInstallerAlreadyRunningExperience", ""},
      {"updateProgress", R"({"progress":"2.000000","isToastTimerNeeded":true})"},
  };
  const std::vector<Message> alerts = {
      {"showErrorAlert", "{\"errorType\":\"qzi.error.generic\"," + kRetry + "}"},
      {"showCompatibilityErrorAlert", "{\"errorType\":\"qzi.error.generic\"," + kRetry + "}"},
      {"showProxyAlert", ""},
  };
  for (const Message& toast : toasts) {
    for (const Message& alert : alerts) {
      SCOPED_TRACE(toast.first + " then " + alert.first);
      // Each of the nine pairs gets a new model, so no toast or alert of the pair before can
      // decide the result.
      PageScript script;
      script.receive({"initialize", R"({"applicationName":"Sample","localizationStringMap":{}})"});
      script.receive({"showProgressScreen", ""});
      script.receive(toast);
      // The slow toast comes when the percent stands still past its time.
      script.eval("model.toast = model.toast || { text: 'slow', dismiss: [] }; 0");
      // The line above keeps a toast that is already up and adds one only if there is none. This
      // check then makes sure the last one can't pass merely because no toast was there.
      ASSERT_EQ(script.eval("model.toast ? 'up' : 'none'"), "up");
      script.receive(alert);
      EXPECT_EQ(script.eval("model.toast ? 'up' : 'none'"), "none");
    }
  }
}

// An installer without a product name of its own installs the desktop app,
// and says so instead of leaving a blank where the name goes.
TEST(PageScreensAlone, AnInstallerWithoutAProductNameNamesTheDesktopApp) {
  PageScript script;
  script.receive({"initialize", R"({"applicationName":"","localizationStringMap":{}})"});
  script.receive({"showWelcomeScreen", R"({"showElevationInfo":false,"showSSOInfo":false,"showLoginItemInfo":false})"});
  // The extra parentheses keep the commas of the list from being read as separate arguments of the
  // macro.
  EXPECT_EQ(texts(script.view()), (std::vector<std::string>{"Welcome to the Lumora installer",
                                                            "The installer sets up Lumora, the Zarvo desktop app.",
                                                            "Cancel", "Continue"}));
  // The name is replaced in each text that uses it, not just on the welcome screen: "Sample" gives
  // "Sample Installer", an empty name gives this.
  EXPECT_EQ(script.eval("model.t('qzi.installer.name')"), "Lumora Installer");
}

// Who signed in shows in the header; the messaging client's settings are
// kept for the page's client; neither changes the screen or answers.
TEST(PageScreensAlone, TheSignedInUserShowsAndTheMessagingSettingsAreKept) {
  PageScript script;
  script.receive({"initialize", R"({"applicationName":"Sample","localizationStringMap":{}})"});
  script.receive({"showMainScreen", ""});
  // A copy from before the two messages. The comparison at the end covers the whole view, not only
  // its kind.
  const Json::Value before = script.view();
  // Nobody has signed in yet, and the header gets an empty string rather than a sentence without
  // an address.
  EXPECT_EQ(script.eval("model.account()"), "");
  script.receive({"updateUserProfile", R"({"email":"pat@example.test"})"});
  script.receive({"initMessagingClient", R"({"clientId":"sim-client","endpoint":"https://127.0.0.1:1/messages"})"});
  EXPECT_EQ(script.eval("model.account()"), "Signed in as pat@example.test");
  // Both sides are parsed before they are compared, so the order of the members does not matter.
  EXPECT_EQ(json(script.eval("JSON.stringify(model.messaging)")),
            json(R"({"clientId":"sim-client","endpoint":"https://127.0.0.1:1/messages"})"));
  EXPECT_EQ(script.view(), before);
  EXPECT_EQ(script.sent(), Json::Value(Json::arrayValue));
}

// Every key of the page's English table has its text in both translation
// files the mediator loads, and the files name nothing the page lacks.
TEST(PageTranslations, EveryPageKeyIsTranslatedInEveryLocale) {
  PageScript script;
  const Json::Value english = json(script.eval("JSON.stringify(InstallerScreens.english)"));
  // An empty table would let the loops below pass without checking a key, so the test first asks
  // for a plausible size.
  ASSERT_GT(english.size(), 100u);
  for (const char* locale : {"en_US", "de_DE"}) {
    SCOPED_TRACE(locale);
    const Json::Value table =
        json(readFile(std::string(WEBINSTALLER_BUNDLE_RESOURCES) + "/translations/" + locale + ".json"));
    // A missing or broken file ends the test here with one clear failure instead of one for each
    // key.
    ASSERT_TRUE(table.isObject());
    for (const std::string& key : english.getMemberNames()) {
      // The table is const, so a missing key reads as null and fails the check without being
      // added.
      EXPECT_TRUE(table[key].isString() && !table[key].asString().empty()) << key;
      // The page's built-in English and the English file must agree word for word, so a changed
      // text has to be changed in both. The locale is made a std::string because comparing two
      // char pointers would compare addresses.
      if (std::string(locale) == "en_US") {
        EXPECT_EQ(table[key], english[key]) << key;
      }
    }
  }
}

}  // namespace
}  // namespace webinstaller::testing
