// The project's pages without a window: the screen model of screens.js runs
// in JavaScriptCore on exactly the page messages a UI mediator on the
// headless backend sent, and the texts and buttons of its screens are checked.

#include <jsc/jsc.h>

#include "PagesScript.h"
#include "ScreensHarness.h"
#include "testing/Files.h"

namespace {

using screens::Message;

// screens.js in a script context of its own, its model receiving the
// messages and recording what its buttons send.
class PageScript {
 public:
  // The script file has to run first, because it defines LumoraScreens. The model's callback
  // appends [name, data] to sent, where press looks for it. The closing 0 makes the script's value
  // a plain number, as nothing uses the result.
  PageScript() : context_(jsc_context_new()) {
    eval(lumora::testing::readWholeFile(std::string(ENGINE_RESOURCES) + "/screens.js"));
    eval("var sent = []; var model = new LumoraScreens.Model(function (n, d) { sent.push([n, d]); }); 0");
  }
  // Releases the reference the constructor got from jsc_context_new. An object must not be copied,
  // since both copies would release the same context.
  ~PageScript() { g_object_unref(context_); }

  // Returns the script's value converted to text, as JavaScript's own string conversion gives it.
  // Callers that need structure therefore pass the value through JSON.stringify and parse the
  // text.
  std::string eval(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    // A script error fails the test but does not stop it. It is cleared because the context keeps
    // its exception, and the next eval would report the same one again. The context owns the
    // exception object, so it is not released here.
    if (JSCException* error = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << "script error: " << jsc_exception_get_message(error);
      jsc_context_clear_exception(context_);
    }
    char* text = value ? jsc_value_to_string(value) : nullptr;
    // A std::string cannot be built from a null pointer, so a missing text becomes an empty one.
    // g_free accepts null, but g_object_unref does not, hence the check below.
    const std::string result = text ? text : "";
    g_free(text);
    if (value) g_object_unref(value);
    return result;
  }
  Json::Value view() { return screens::Screens::json(eval("JSON.stringify(model.view)")); }
  // Quoting turns both parts into string literals, so quotation marks, backslashes and line breaks
  // in the data arrive unchanged. The model gets the data as text, as the mediator wrote it, and
  // not as an object.
  void receive(const Message& m) {
    eval("model.receive(" + Json::valueToQuotedString(m.first.c_str()) + ", " +
         Json::valueToQuotedString(m.second.c_str()) + "); 0");
  }
  // Presses the button labelled `label`; the message it sent, as [name, data].
  Json::Value press(const std::string& label) {
    // Looks the button up by its visible label, since model.press takes an index. With the buttons
    // Quit and Retry, "Retry" gives 1. A label that is not there gives -1 and a null result, which
    // fails the caller's comparison.
    const std::string index = eval("model.view.buttons.map(function (b) { return b.label; }).indexOf(" +
                                   Json::valueToQuotedString(label.c_str()) + ")");
    if (index == "-1") return Json::Value();
    // sent is emptied first, so that sent[0] is the message of this press and not of an earlier
    // one.
    eval("sent = []; model.press(" + index + ", {}); 0");
    // A button that sends nothing leaves sent[0] undefined, which JSON.stringify does not turn
    // into JSON. The null keeps the text parseable.
    return screens::Screens::json(eval("JSON.stringify(sent[0] || null)"));
  }

 private:
  JSCContext* context_;
};

// The texts of a view in the order the page draws them.
std::vector<std::string> texts(const Json::Value& v) {
  std::vector<std::string> out;
  // A member that a view lacks reads as a null value and is passed over, as is an empty text. One
  // function can thus serve the progress, error and finish views, and the expected lists name only
  // what is drawn.
  auto add = [&](const Json::Value& t) {
    if (t.isString() && !t.asString().empty()) out.push_back(t.asString());
  };
  add(v["title"]);
  add(v["step"]);
  add(v["progress"]["text"]);
  add(v["progress"]["timeLeft"]);
  for (const Json::Value& line : v["lines"]) add(line);
  add(v["code"]);
  add(v["status"]);
  for (const Json::Value& b : v["buttons"]) add(b["label"]);
  return out;
}

// Joins the two halves: run collects the page messages a mediator sends, and viewAfter feeds them
// to the script model. The model lives as long as the test, so it carries its state from one
// viewAfter call to the next.
class Pages : public screens::Screens {
 protected:
  // The page messages of one run through the script, with the product name first.
  std::vector<Message> played(const std::function<void(ViewMediatorUI&)>& body) {
    // The messages are read after run has ended, so they include those of the shutdown, such as
    // showQuittingScreen.
    run(ApplicationMode::EsdProduct, body);
    return page();
  }
  // The view after the last message named `name` of `messages`.
  Json::Value viewAfter(const std::vector<Message>& messages, const std::string& name) {
    // The size stands for "not found", as no index can equal it. If the name occurs more than
    // once, the last occurrence counts.
    size_t last = messages.size();
    for (size_t i = 0; i < messages.size(); ++i)
      if (messages[i].first == name) last = i;
    EXPECT_LT(last, messages.size()) << "no " << name;
    // Replays from the first message up to and including the one found: with the name at index 3,
    // messages 0 to 3. The second bound matters when the name was not found, where last equals the
    // size and would be read past the end.
    for (size_t i = 0; i <= last && i < messages.size(); ++i) script.receive(messages[i]);
    return script.view();
  }
  PageScript script;
};

TEST_F(Pages, ProgressShowsThePercentTheMinutesLeftAndCancel) {
  const auto messages = played(pages::showProgress);
  const Json::Value v = viewAfter(messages, "updateProgress");
  std::vector<std::string> expected = pages::kProgressTexts;
  // kProgressTexts begins with the header's "Photo Tool", which the windowed page shows but the
  // model's view does not list, so the rest of the list can be shared.
  expected.erase(expected.begin());  // the product's name is the page's header
  EXPECT_EQ(texts(v), expected);
  EXPECT_EQ(v["progress"]["percent"].asInt(), 15);
  EXPECT_EQ(script.press("Cancel"), screens::Screens::json(R"(["quitClicked", {}])"));
  // The header shows the product and its icon from the resource map.
  const Json::Value init = json(messages.front().second);
  EXPECT_EQ(init["applicationName"], "Photo Tool");
  EXPECT_EQ(script.eval("model.product()"), "Photo Tool");
}

TEST_F(Pages, TheDownloadErrorShowsItsTextsCodeAndButtons) {
  const auto messages = played(pages::showDownloadError);
  const Json::Value v = viewAfter(messages, "showErrorAlert");
  EXPECT_EQ(v["kind"], "error");
  EXPECT_EQ(texts(v), pages::kErrorTexts);
  EXPECT_EQ(script.press("Retry"), json(R"(["retryClicked", {}])"));
  // Pressing Retry does not change the view by itself: Quit can still be pressed after it.
  EXPECT_EQ(script.press("Quit"), json(R"(["quitClicked", {}])"));
}

// The frame below the bar holds the product's carousel; without one the
// progress screen has none.
TEST(PageContent, TheFrameBelowTheBarShowsOnlyWithACarousel) {
  // Both cases give a contentURL, so what decides is carouselHtml in the resource map.
  for (const auto& [map, shown] : {std::pair<const char*, bool>{"{}", false},
                                   {R"({"carouselHtml": "/tmp/carousel/index.html"})", true}}) {
    PageScript script;
    // The map goes in as a JSON object, not as a string, and the added brace closes the outer
    // object.
    script.receive({"initialize", std::string(R"({"applicationName": "Photo Tool", "contentURL": "/tmp/content.html?x=1",)"
                                              R"( "resourcePathMap": )") + map + "}"});
    script.receive({"showMainScreen", "{}"});
    EXPECT_EQ(script.view()["content"].asBool(), shown) << map;
  }
}

TEST_F(Pages, TheFinishScreenOffersLaunchAndCloseThenTheQuittingScreen) {
  const auto messages = played(pages::showFinish);
  const Json::Value v = viewAfter(messages, "showInstallFinishScreen");
  EXPECT_EQ(v["kind"], "finish");
  EXPECT_EQ(texts(v), pages::kFinishTexts);
  EXPECT_EQ(script.press("Launch"), json(R"(["installFinishLaunchClicked", {}])"));
  EXPECT_EQ(script.press("Close"), json(R"(["installFinishCloseClicked", {}])"));
  // After "quit" the page says it is quitting and offers nothing.
  const Json::Value quitting = viewAfter(messages, "showQuittingScreen");
  EXPECT_EQ(texts(quitting), (std::vector<std::string>{"Quitting…"}));
}

// Pages built from messages as the mediator writes them, case by case.
struct Case {
  // Becomes part of the test's name, so it must be unique and consist of letters, digits and
  // underscores.
  const char* name;
  std::vector<Message> messages;
  // The complete list in the order of the texts function: a text too many fails the case too.
  std::vector<std::string> texts;
  // Null when the case checks no button; sends is then unused and null as well.
  const char* press;     // a button's label
  const char* sends;     // what it sends, as [name, data]
};

class PageCases : public ::testing::TestWithParam<Case> {};

TEST_P(PageCases, ShowTheirTextsAndWireTheirButtons) {
  PageScript script;
  // Gives each case a product name and an empty translation map. A case can send an initialize of
  // its own afterwards, as the update and the translation cases do.
  script.receive({"initialize", R"({"applicationName": "Photo Tool", "localizationStringMap": {}})"});
  for (const Message& m : GetParam().messages) script.receive(m);
  const Json::Value v = script.view();
  EXPECT_EQ(texts(v), GetParam().texts) << v.toStyledString();
  if (GetParam().press) {
    EXPECT_EQ(script.press(GetParam().press), screens::Screens::json(GetParam().sends));
  }
}

// The four marks between percent signs are filled in by progress; the other values are the same
// for each case that uses it.
const std::string kProgress =
    R"({"progress": "40", "minutesLeftMin": "%MIN%", "minutesLeftMax": "%MAX%", "productName": "Photo Tool",
        "isSuite": "%SUITE%", "totalProducts": "3", "currProdInProgress": "2", "isCoreComponentInstalling": "%CORE%"})";
// progress("2", "4", "true") gives a suite with 2 to 4 minutes left, at its second product of
// three. The arguments are strings because the message carries its numbers and flags as strings.
std::string progress(const char* low, const char* high, const char* suite = "false", const char* core = "false") {
  std::string text = kProgress;
  // Replaces the first occurrence of each mark. A mark missing from kProgress would make find
  // return npos and replace throw, so the marks and this list have to be changed together.
  for (auto [key, value] : {std::pair<const char*, const char*>{"%MIN%", low}, {"%MAX%", high}, {"%SUITE%", suite},
                            {"%CORE%", core}})
    text.replace(text.find(key), std::string(key).size(), value);
  return text;
}

// The time left has three forms: 0 and 0 is still being estimated, 0 and 2 gives "Less than 2
// minutes left", and 4 and 6 gives the range. The order of a case's messages counts too: an
// updateProgress after showQuitConfirmation must leave the question on screen. The function at the
// end names each test after its case, so a failure shows the name and not a number.
INSTANTIATE_TEST_SUITE_P(
    Screens, PageCases,
    ::testing::Values(
        Case{"TimeLeftIsEstimatedFirst",
             {{"showMainScreen", "{}"}, {"updateProgress", progress("0", "0")}},
             {"Installing Photo Tool", "Copying the files of Photo Tool", "40 %", "Estimating the time left…",
              "Cancel"},
             nullptr, nullptr},
        Case{"LessThanTheUpperBound",
             {{"showMainScreen", "{}"}, {"updateProgress", progress("0", "2")}},
             {"Installing Photo Tool", "Copying the files of Photo Tool", "40 %", "Less than 2 minutes left",
              "Cancel"},
             nullptr, nullptr},
        Case{"TheDesktopAppStep",
             {{"showMainScreen", "{}"}, {"updateProgress", progress("4", "6", "false", "true")}},
             {"Installing Photo Tool", "Setting up the Lumora desktop app", "40 %", "4 to 6 minutes left", "Cancel"},
             nullptr, nullptr},
        Case{"ASuiteCountsItsProducts",
             {{"showMainScreen", "{}"}, {"updateProgress", progress("2", "4", "true")}},
             {"Installing Photo Tool", "Product 2 of 3: Photo Tool", "40 %", "2 to 4 minutes left", "Cancel"},
             nullptr, nullptr},
        Case{"TheQuitQuestionKeepsTheProgressBelowIt",
             {{"showMainScreen", "{}"},
              {"showQuitConfirmation", ""},
              {"updateProgress", progress("2", "4")}},
             {"Do you want to quit?", "The installation is not finished.", "Continue", "Quit"},
             "Quit", R"(["quitConfirmationYesClicked", {}])"},
        Case{"TheWelcomeScreenWaitsBesideItsSpinner",
             {},
             {"Welcome", "Please wait…"},
             nullptr, nullptr},
        Case{"DecliningTheQuitQuestionGoesOnWithTheInstallation",
             {{"showMainScreen", "{}"}, {"updateProgress", progress("2", "4")}, {"showQuitConfirmation", ""}},
             {"Do you want to quit?", "The installation is not finished.", "Continue", "Quit"},
             "Continue", R"(["quitConfirmationNoClicked", {}])"},
        Case{"TheLaunchingScreenSaysTheInstallationIsCompleteAtAFullBar",
             {{"showMainScreen", "{}"}, {"updateProgress", progress("2", "4")}, {"showLaunchingProductScreen", ""}},
             {"Installation complete", "Photo Tool is installed.", "100 %", "Launching Photo Tool…"},
             nullptr, nullptr},
        Case{"AnUpdateLaunchesAfterItsOwnCompletion",
             {{"initialize", R"({"applicationName":"Photo Tool","isUpdate":"true"})"},
              {"showLaunchingProductScreen", ""}},
             {"Update complete", "Photo Tool is up to date.", "100 %", "Launching Photo Tool…"},
             nullptr, nullptr},
        Case{"AnErrorWithoutRetryOffersQuitAndLearnMore",
             {{"showErrorAlert",
               R"({"errorType":"ProductInstallationFileCopyError","showRetry":"false","showContinue":"false",)"
               R"("showLearnMoreButton":"true","errorCode":"147","errorParam":"","errorTitle":"InstallationFailedTitle",)"
               R"("moreInfoLink":"https://more.example/147","appendParamsAtEnd":""})"}},
             {"Installation failed", "A file could not be copied.", "Error code: 147", "Quit", "Learn more"},
             "Learn more", R"(["learnMoreClicked", {"url": "https://more.example/147"}])"},
        Case{"TheConflictListFollowsItsText",
             {{"showErrorAlert",
               R"({"errorType":"ProductInstallationconflictingProcessErr","showRetry":"false","showContinue":"true",)"
               R"("showLearnMoreButton":"false","errorCode":"131","errorParam":"<br>- Photo Tool<br>- Viewer<br>",)"
               R"("errorTitle":"ProductInstallationTitleConflict","moreInfoLink":"","appendParamsAtEnd":"true"})"}},
             {"Close these applications", "Close these applications and continue:", "- Photo Tool", "- Viewer",
              "Error code: 131", "Quit", "Continue"},
             "Continue", R"(["retryClicked", {}])"},
        Case{"AnUnknownErrorTypeSaysSoWithItsCode",
             {{"showErrorAlert",
               R"({"errorType":"SomethingNew","showRetry":"false","errorCode":"999","errorTitle":""})"}},
             {"Something went wrong", "The installation could not go on.", "Error code: 999", "Quit"},
             nullptr, nullptr},
        Case{"TheLocationAlertRetriesWhereTheUserChose",
             {{"showErrorAlertForPath",
               R"({"errorCode":"179","alertTitle":"ProductInstallationTitleInvalidPath",)"
               R"("alertText":"ProductInstallationNotFullPathError","leftBtnText":"Quit","rightBtnText":"Retry",)"
               R"("installLocation":"/Applications/Tools","showAlertIcon":"true","errorParam":"","moreInfoLink":"",)"
               R"("errorParamType":"0"})"}},
             {"Invalid location", "Choose a complete folder path.", "Location: /Applications/Tools",
              "Error code: 179", "Quit", "Change…", "Retry"},
             "Retry", R"(["locationRetryClicked", {"installLocation": "/Applications/Tools"}])"},
        Case{"TheInstallOptionsSendTheChosenFolder",
             {{"showInstallOptionScreen", R"({"defaultLanguage":"en_US","installLanguages":"en_US,de_DE"})"},
              {"pathSelectedInFileBrowser", R"({"selectedPath":"/Applications/Tools"})"}},
             {"Installation options", "Installing Photo Tool", "Location: /Applications/Tools", "Language: en_US",
              "Change…", "Continue"},
             "Continue",
             R"(["installOptionsContinueClicked", {"installLocation": "/Applications/Tools", "installLanguage": "en_US"}])"},
        Case{"ATranslationReplacesTheEnglishText",
             {{"initialize", R"({"applicationName":"Photo Tool","localizationStringMap":)"
                             R"({"InstallComplete":{"message":"Fertig"},"Close":{"message":"Schließen"}}})"},
              {"showInstallFinishScreen", R"({"shouldHideProductLaunch":"true"})"}},
             {"Fertig", "Photo Tool is installed.", "100 %", "Schließen"},
             "Schließen", R"(["installFinishCloseClicked", {}])"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
