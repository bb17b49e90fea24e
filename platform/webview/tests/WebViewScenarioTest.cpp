// The headless page read from the scenario file of LUMORA_WEBVIEW_SCENARIO.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/webview/WebView.h"
#include "platform/windows/Windows.h"
#include "testing/TempDir.h"

namespace win = lumora::platform::windows;
namespace webview = lumora::platform::webview;

namespace {

// One list for all kinds of event, so a test checks their order across callbacks and not just that
// each came.
struct Seen {
  std::vector<std::string> events;
};

// The callbacks keep a reference to seen, so it must outlive the view they are given to. Here it
// is a fixture member while the views are locals of the tests.
webview::Events recordingEvents(Seen& seen) {
  webview::Events events;
  events.bridgeCall = [&](const std::string& method, const std::vector<std::string>& args) {
    std::string text = "bridge " + method;
    // The brackets keep an empty argument visible: a call with one empty argument after "seen"
    // reads "[seen] []".
    for (const auto& arg : args) text += " [" + arg + "]";
    seen.events.push_back(text);
  };
  events.frameLoaded = [&](const std::string& url) { seen.events.push_back("finished " + url); };
  events.resourceFailed = [&](const std::string& url, int code) {
    seen.events.push_back("failed " + url + " " + std::to_string(code));
  };
  events.httpResponse = [&](const std::string& url, int status) {
    seen.events.push_back("status " + url + " " + std::to_string(status));
  };
  events.newWindowRequested = [&](const std::string& url) { seen.events.push_back("window " + url); };
  return events;
}

// Resets the headless record around each test, so that record(0) is the test's own first view, and
// clears the variable so that no scenario leaks into the next test.
class WebViewScenario : public ::testing::Test {
 protected:
  void SetUp() override { webview::headless::reset(); }
  void TearDown() override {
    unsetenv("LUMORA_WEBVIEW_SCENARIO");
    webview::headless::reset();
  }
  // Writes the scenario and points the environment at it. The unnamed stream closes at the end of
  // its statement, so the file is complete before a view reads it. Call this before
  // webview::create, as the tests here do.
  void useScenario(const std::string& json) {
    std::ofstream(dir.file("scenario.json")) << json;
    setenv("LUMORA_WEBVIEW_SCENARIO", dir.file("scenario.json").c_str(), 1);
  }

  lumora::testing::TempDir dir;
  win::View parent{win::Rect{0, 0, 800, 600}};
  Seen seen;
};

}  // namespace

// Goes through the three top-level members of a scenario in one page: actions after a load,
// actions for a called function, and answers to evaluated scripts.
TEST_F(WebViewScenario, LoadsCallsAndEvaluationsFollowTheFile) {
  useScenario(R"({
    "load": [{"bridge": ["messageFromHtml", "pageReady", "{\"a\":1}"]},
             {"status": {"url": "$url", "status": 200}},
             {"status": {"url": "https://cdn.test/x.png", "status": 404}},
             {"finish": "$url"}],
    "calls": {"messageFromNative": [{"bridge": ["messageFromHtml", "echo", "$1"]},
                                    {"fail": {"url": "https://cdn.test/y.js", "code": -1004}},
                                    {"newWindow": "https://help.test/"}]},
    "evaluate": [{"script": "where", "frame": 0, "result": "main"},
                 {"script": "where", "frame": 1, "result": "frame"}]
  })");
  webview::Options options;
  auto view = webview::create(parent, options, recordingEvents(seen));
  view->load("https://site.test/index.html");
  // In the scenario "$1" is the second argument, counted from zero, so the echo carries the quoted
  // text and not "name".
  view->callFunction("messageFromNative", {"name", "data \"quoted\""});
  // The scenario has no entry for this function, so the call leaves no trace in the events below.
  view->callFunction("unknownFunction", {"x"});
  EXPECT_EQ(seen.events, (std::vector<std::string>{
                             "bridge messageFromHtml [pageReady] [{\"a\":1}]",
                             "status https://site.test/index.html 200",
                             "status https://cdn.test/x.png 404",
                             "finished https://site.test/index.html",
                             "bridge messageFromHtml [echo] [data \"quoted\"]",
                             "failed https://cdn.test/y.js -1004",
                             "window https://help.test/",
                         }));
  EXPECT_EQ(view->evaluate("where", 0), "main");
  // Frame indexes other than 0 are treated as 1, so index 3 finds the answer written for frame 1.
  EXPECT_EQ(view->evaluate("where", 3), "frame");
  // A script without an answer evaluates to an empty text, not to an error.
  EXPECT_EQ(view->evaluate("other", 0), "");
}

// The hook is asked about the program's loads and the page's own navigations alike, and a refusal
// stops either kind.
TEST_F(WebViewScenario, PageNavigationsPassTheHook) {
  useScenario(R"({"calls": {"go": [{"navigate": "https://away.test/"}, {"navigate": "https://site.test/next"}]}})");
  webview::Events events = recordingEvents(seen);
  events.navigationAllowed = [&](const std::string& url) {
    seen.events.push_back("asked " + url);
    return url.compare(0, 18, "https://site.test/") == 0;
  };
  auto view = webview::create(parent, webview::Options{}, std::move(events));
  view->load("https://site.test/");
  view->load("https://other.test/");  // the view's own loads ask too
  view->callFunction("go", {});
  // The scenario has no load actions, so the list holds nothing but the hook's questions, in the
  // order they were asked.
  EXPECT_EQ(seen.events, (std::vector<std::string>{"asked https://site.test/", "asked https://other.test/",
                                                   "asked https://away.test/", "asked https://site.test/next"}));
  const auto record = webview::headless::record(0);
  // Refused addresses are kept in a list of their own and never appear among the loads. The main
  // URL is the last address that was allowed.
  EXPECT_EQ(record.loads, (std::vector<std::string>{"https://site.test/", "https://site.test/next"}));
  EXPECT_EQ(record.refused, (std::vector<std::string>{"https://other.test/", "https://away.test/"}));
  EXPECT_EQ(view->mainUrl(), "https://site.test/next");
}

// Calls of one function answered by their first argument, "*" for the rest.
TEST_F(WebViewScenario, CallsMayBeAnsweredByTheirFirstArgument) {
  // The function's entry is an object here and not a list, which makes the page choose the actions
  // by the first argument.
  useScenario(R"({"calls": {"messageFromNative": {
    "showPIIScreen": [{"bridge": ["messageFromHtml", "piiContinueButtonClicked", "$1"]}],
    "*": [{"bridge": ["messageFromHtml", "seen", "$0"]}]}}})");
  auto view = webview::create(parent, webview::Options{}, recordingEvents(seen));
  view->load("https://site.test/");
  view->callFunction("messageFromNative", {"showPIIScreen", "{}"});
  // No member has this name, so the "*" actions run and "$0" gives the argument back.
  view->callFunction("messageFromNative", {"showMainScreen", ""});
  // Without arguments the first one counts as an empty text. That has no entry either, so "*"
  // runs, and "$0" expands to nothing.
  view->callFunction("messageFromNative", {});
  EXPECT_EQ(seen.events, (std::vector<std::string>{
                             "bridge messageFromHtml [piiContinueButtonClicked] [{}]",
                             "bridge messageFromHtml [seen] [showMainScreen]",
                             "bridge messageFromHtml [seen] []",
                         }));
}

// Actions are independent of each other: each condition is tested on its own, and several may hold
// for one load or call.
TEST_F(WebViewScenario, ActionsWithConditionsRunOnlyWhereTheyHold) {
  // The finishes named "never" must not run. They cover an unknown condition, a condition that is
  // not an object, and "$5", which lies past the arguments given.
  useScenario(R"({
    "load": [{"when": {"url": "file://*/main.html"}, "bridge": ["messageFromHtml", "documentReady"]},
             {"when": {"url": "https://id.test/*"}, "finish": "$url"},
             {"when": {"url": "https://id.test/*"}, "finish": "https://done.test/?code=1"},
             {"when": {"colour": "red"}, "finish": "never"},
             {"when": "not an object", "finish": "never"}],
    "calls": {"messageFromNative": [
             {"when": {"$0": "showPIIScreen"}, "bridge": ["messageFromHtml", "piiContinueButtonClicked", "{}"]},
             {"when": {"$0": "showFinishScreen", "$1": "{}"}, "bridge": ["messageFromHtml", "closeClicked", "{}"]},
             {"when": {"$5": "x"}, "finish": "never"}]}
  })");
  auto view = webview::create(parent, webview::Options{}, recordingEvents(seen));
  view->load("file:///tmp/pages/main.html");
  // A pattern must match to the end of the address, so the trailing "?x" makes it fail.
  view->load("file:///tmp/pages/main.html?x");
  // Both actions with the id.test pattern run. The first finish does not change the address that
  // the second one's condition is tested on.
  view->load("https://id.test/login?step=1");
  // The host's name occurs in the path, but a pattern is also tied to the start of the address.
  view->load("https://other.test/id.test/");
  view->callFunction("messageFromNative", {"showPIIScreen", ""});
  // Arguments are compared whole, so a longer text with the same beginning does not match.
  view->callFunction("messageFromNative", {"showPIIScreenAgain", ""});
  view->callFunction("messageFromNative", {"showFinishScreen", "{}"});
  // All members of a condition must hold: "$0" fits but "$1" is not exactly "{}".
  view->callFunction("messageFromNative", {"showFinishScreen", "{\"a\":1}"});
  EXPECT_EQ(seen.events, (std::vector<std::string>{
                             "bridge messageFromHtml [documentReady]",
                             "finished https://id.test/login?step=1",
                             "finished https://done.test/?code=1",
                             "bridge messageFromHtml [piiContinueButtonClicked] [{}]",
                             "bridge messageFromHtml [closeClicked] [{}]",
                         }));
}

TEST_F(WebViewScenario, AFileThatIsNoJsonObjectGivesAPageThatDoesNothing) {
  // A syntax error, valid JSON of the wrong kind, and an empty file. Each round creates a new
  // view, so each text is read afresh.
  for (const char* text : {"not json", "[1, 2]", ""}) {
    useScenario(text);
    auto view = webview::create(parent, webview::Options{}, recordingEvents(seen));
    view->load("https://site.test/");
    EXPECT_TRUE(seen.events.empty()) << text;
    EXPECT_EQ(view->evaluate("x", 0), "") << text;
  }
  // Set directly because useScenario would create the file.
  setenv("LUMORA_WEBVIEW_SCENARIO", dir.file("missing.json").c_str(), 1);
  auto view = webview::create(parent, webview::Options{}, recordingEvents(seen));
  view->load("https://site.test/");
  EXPECT_TRUE(seen.events.empty());
}

// The web installer's headless run shows its pages here: WebKit, which only
// the GTK backend needs, must not be loaded into its start.
TEST_F(WebViewScenario, AHeadlessViewLeavesWebKitUnloaded) {
  // The check below means something only without GTK, whose backend does need WebKit.
  ASSERT_EQ(win::backend(), win::Backend::kHeadless);
  auto view = webview::create(parent, webview::Options{}, recordingEvents(seen));
  ASSERT_NE(view, nullptr);
  // Called because it too must do its work here without pulling the library in.
  webview::acceptAllCookies();
  // RTLD_NOLOAD finds a library only if the process already holds it, so the check cannot load
  // WebKit itself.
  EXPECT_EQ(dlopen(LUMORA_WEBKIT_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << LUMORA_WEBKIT_LIBRARY << " is loaded";
}
