/*
 * Drives HtmlView through the headless web backend, so each test can play both the native side and
 * the page. The fixture gives every view a parent, a scripted page, a log recorder and callbacks
 * that append to one Received, and pages and records are indexed by the order of creation. The
 * test thread acts as the main thread: work queued by a view runs when the test pumps the main run
 * loop. Calls that must come from elsewhere go through offMain, which pumps while another thread
 * works.
 */
#include "htmlview/HtmlView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/root/MachineFiles.h"
#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"

using namespace KIVAUtils::UIUtils;
namespace lp = lumora::platform;
namespace win = lumora::platform::windows;
namespace headless = lumora::platform::webview::headless;
using lumora::testing::Sandbox;

namespace {

// A page whose answers the test sets; it records what reaches it.
class TestPage : public headless::ScriptedPage {
 public:
  // Both hooks may stay unset: a load then has no effect here, and evaluate answers with an empty
  // string.
  std::function<void(headless::Page&, const std::string&)> onLoad;
  std::function<std::string(const std::string&, int)> onEvaluate;

  void loadIssued(headless::Page& page, const std::string& url) override {
    if (onLoad) onLoad(page, url);
  }
  void functionCalled(headless::Page&, const std::string& name,
                      const std::vector<std::string>& args) override {
    // The lock pairs with the one in callCount, so a count can be polled while calls are still
    // being recorded.
    std::lock_guard<std::mutex> lock(mutex);
    calls.emplace_back(name, args);
  }
  std::string evaluate(headless::Page&, const std::string& script, int index) override {
    return onEvaluate ? onEvaluate(script, index) : "";
  }
  size_t callCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }

  // Guards `calls`. Tests that read the vector directly do so on the thread that pumps the loop,
  // after callCount has reached the number they wait for.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
};

// What the view's callbacks received, in order.
struct Received {
  std::vector<std::vector<std::string>> messages;  // name, data
  std::vector<std::string> completed;
  struct Load {
    std::string what;  // "error" or "warning"
    int kind;
    // mainUrl stays empty for an error, because the error callback is given the failing URL alone.
    std::string mainUrl, errorUrl;
    int code;
    // Lets EXPECT_EQ compare whole vectors of loads, so an extra, lost or reordered report fails a
    // test as surely as a wrong field.
    bool operator==(const Load& o) const {
      return what == o.what && kind == o.kind && mainUrl == o.mainUrl && errorUrl == o.errorUrl &&
             code == o.code;
    }
  };
  std::vector<Load> loads;
};

// The context is the Received that initData stored as callbackContext; each of these callbacks
// casts it back and appends to it.
void onMessage(const std::string& name, const std::string& data, void* context) {
  static_cast<Received*>(context)->messages.push_back({name, data});
}
void onComplete(const std::string& url, void* context) {
  static_cast<Received*>(context)->completed.push_back(url);
}
// The type is kept as a plain number in `kind`, which is why the expected tables spell it 1 or 2.
void onError(HtmlLoadErrorType type, const std::string& url, int code, void* context) {
  static_cast<Received*>(context)->loads.push_back({"error", type, "", url, code});
}
void onWarning(HtmlLoadErrorType type, const std::string& mainUrl, const std::string& errorUrl,
               int code, void* context) {
  static_cast<Received*>(context)->loads.push_back({"warning", type, mainUrl, errorUrl, code});
}

class HtmlViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests address views and pages by number from 0, so the backend has to start from nothing
    // before each one.
    headless::reset();
    // Each created view gets its own TestPage, and pages[n] belongs to the n-th one. The vector
    // shares ownership, so a page's recorded calls can still be read after its view is deleted.
    headless::setPageFactory([this] {
      pages.push_back(std::make_shared<TestPage>());
      return pages.back();
    });
    // This thread is the main thread: it pumps the main run loop.
    lp::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    KIVAUtils::SetLogger(nullptr, &log);
  }
  void TearDown() override {
    // The recorder is a member of the fixture and dies with it, so the library must let go of it
    // first.
    KIVAUtils::SetLogger(nullptr, nullptr);
    headless::reset();
  }

  // Complete settings for a view in the fixture's parent, with all four callbacks wired to
  // `received`. An empty URL creates the view without loading a page; tests change single fields
  // of the returned copy.
  HtmlViewInitData initData(const std::string& url = "") {
    HtmlViewInitData data;
    data.parentView = &parent;
    data.url = url;
    data.callbackContext = &received;
    data.messageCallback = onMessage;
    data.loadCompleteCallback = onComplete;
    data.loadErrorCallback = onError;
    data.loadWarningCallback = onWarning;
    return data;
  }

  // Runs `work` on another thread while this one pumps the main loop.
  void offMain(const std::function<void()>& work) {
    // Written by the worker and read by the pumping thread, hence atomic. The work may itself wait
    // for the main loop, so joining the thread without pumping would block both sides.
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
    });
    // An EXPECT and not an ASSERT: after a timeout the function must still reach join, since
    // destroying a joinable std::thread terminates the process.
    EXPECT_TRUE(lp::RunLoop::main().runUntil([&] { return done.load(); },
                                             std::chrono::seconds(20)));
    t.join();
  }

  Sandbox box;
  // The 800 by 600 size is the base of the frame numbers checked in the creation test.
  win::View parent{win::Rect{0, 0, 800, 600}};
  Received received;
  lumora::testing::RecordingLogger log;
  std::vector<std::shared_ptr<TestPage>> pages;
};

}  // namespace

// Pins the defaults a caller gets by leaving fields alone, and shows that a view which was never
// created refuses work with false or an empty string.
TEST(HtmlViewInit, DefaultsAndOperationsWithoutAView) {
  HtmlViewInitData data;
  EXPECT_EQ(data.parentView, nullptr);
  EXPECT_EQ(data.url, "");
  EXPECT_TRUE(data.isVisible);
  EXPECT_TRUE(data.privateBrowsing);
  EXPECT_TRUE(data.useUIDelegate);
  EXPECT_EQ(data.callbackContext, nullptr);
  EXPECT_EQ(data.messageCallback, nullptr);
  EXPECT_EQ(data.jsObjectName, "JSObject");
  EXPECT_EQ(data.jsToNativeMethod, "messageFromHtml");
  EXPECT_EQ(data.nativeToJsFunction, "messageFromNative");
  EXPECT_EQ(data.proxyUserName, "");
  EXPECT_EQ(data.proxyPassword, "");
  EXPECT_EQ(data.originHeader, "");
  EXPECT_EQ(data.loadingTitleFormat, "Connecting to {0}");
  EXPECT_EQ(data.windowTitle, "Zarvo Installer");

  HtmlView view;
  EXPECT_FALSE(view.setUrl("https://example.test/"));
  EXPECT_FALSE(view.sendMessageToView("a", "b"));
  EXPECT_EQ(view.executeScript("1", 0), "");
  EXPECT_FALSE(view.showView());
  EXPECT_FALSE(view.hideView());
  // These two return nothing, so all the test asks is that they can be called with no view behind
  // them. Deleting is different from the refusals above: with nothing to delete it still reports
  // true.
  view.ResizeView(1, 2, 3, 4);
  view.setAuthProxy("user", "pw");
  EXPECT_TRUE(view.deleteHtmlView());
}

// Follows one view from creation to deletion and checks the order of parent, frame and visibility
// changes on the way, with a second view to show that they don't affect each other.
TEST_F(HtmlViewTest, CreationPlacesTheViewAndLoadsOnlyAGivenUrl) {
  HtmlViewInitData data = initData();
  data.isVisible = false;
  data.privateBrowsing = false;
  HtmlView view;
  ASSERT_TRUE(view.createHtmlView(data));
  ASSERT_EQ(headless::viewCount(), 1u);
  EXPECT_TRUE(headless::record(0).loads.empty());
  EXPECT_FALSE(headless::record(0).options.privateBrowsing);
  EXPECT_FALSE(headless::record(0).options.defaultContextMenu);
  ASSERT_EQ(parent.subviews().size(), 1u);
  win::View* web = parent.subviews()[0];
  EXPECT_TRUE(web->hidden());
  // With no size in the settings, the new view fills its parent.
  EXPECT_EQ(web->frame().width, 800);
  EXPECT_EQ(web->frame().height, 600);

  // From another thread: each call has done its work when it returns.
  offMain([&] {
    EXPECT_TRUE(view.setUrl("file:///res/index.html"));
    EXPECT_EQ(headless::record(0).loads, std::vector<std::string>{"file:///res/index.html"});
    // The result is true although no load follows; the count of one load after offMain shows that
    // the text was dropped.
    EXPECT_TRUE(view.setUrl("not a url"));  // loads nothing, reports nothing
    EXPECT_TRUE(view.showView());
    EXPECT_FALSE(web->hidden());
    EXPECT_TRUE(view.hideView());
    EXPECT_TRUE(web->hidden());
    // The arguments are width, height, left and top. The frame counts y from the bottom edge, so
    // the top offset has to be turned round, as the check below works out.
    view.ResizeView(200, 100, 10, 20);
  });
  EXPECT_EQ(headless::record(0).loads.size(), 1u);
  EXPECT_EQ(web->frame().x, 10);
  EXPECT_EQ(web->frame().y, 480);  // 600 - 100 - 20: top-left coordinates
  EXPECT_EQ(web->frame().width, 200);
  EXPECT_EQ(web->frame().height, 100);

  // This second view gets record 1 and stays in the parent when the first is deleted.
  HtmlView loaded;
  loaded.createHtmlView(initData("https://example.test/start"));
  EXPECT_EQ(headless::record(1).loads, std::vector<std::string>{"https://example.test/start"});

  EXPECT_TRUE(view.deleteHtmlView());
  EXPECT_TRUE(headless::record(0).deleted);
  // After deletion the object behaves like one that was never created.
  EXPECT_FALSE(view.setUrl("file:///again"));
  ASSERT_EQ(parent.subviews().size(), 1u);  // only the second view is left
}

// Three views differ in one condition each: no debug file, no UI delegate, and the debug file
// present. All are checked at the end, when the file exists, so the first view also shows that the
// choice is made at creation and kept.
TEST_F(HtmlViewTest, DebugFileOffersTheDefaultContextMenu) {
  std::string common;
  ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_ZARVO_COMMON,
                                                     common));
  HtmlView plain;
  plain.createHtmlView(initData());
  HtmlViewInitData noUi = initData();
  noUi.useUIDelegate = false;  // the platform's own menu
  HtmlView withoutDelegate;
  withoutDelegate.createHtmlView(noUi);
  const std::string file = box.writeFile("/Library/Application Support/Zarvo/webview.debug", "");
  // Ties the sandbox path to the folder the library resolves; if the two differed, the last
  // expectation would fail for a reason that has nothing to do with the view.
  ASSERT_EQ(file, common + "/webview.debug");
  HtmlView debug;
  debug.createHtmlView(initData());
  EXPECT_FALSE(headless::record(0).options.defaultContextMenu);
  EXPECT_TRUE(headless::record(1).options.defaultContextMenu);
  EXPECT_TRUE(headless::record(2).options.defaultContextMenu);
}

TEST_F(HtmlViewTest, ProgressBarHidesAtZeroAndFillsByFloor) {
  // The total is 100, so a value of 50 should fill half the tile width and 100 all of it.
  OSBarProgressControl bar(100);
  EXPECT_FALSE(bar.model().visible());
  // The cases share one bar and run in this order. Zero comes last, so it has to hide and empty a
  // bar that is visible and full.
  struct Case {
    unsigned long long value;
    bool visible;
    double filled;
  } cases[] = {{50, true, lp::windows::kDockTileWidth / 2}, {100, true, lp::windows::kDockTileWidth},
               {0, false, 0}};
  for (const Case& c : cases) {
    offMain([&] { bar.setProgress(c.value, 0); });  // done when it returns
    EXPECT_EQ(bar.model().visible(), c.visible) << c.value;
    EXPECT_EQ(bar.model().filledWidth(), c.filled) << c.value;
  }
}

// Four threads send at once while nothing is pumped, then the loop runs and the page's record is
// checked. Messages of different senders may mix freely; those of one sender may not change
// places.
TEST_F(HtmlViewTest, MessagesToThePageKeepEachSendersOrderWithoutBlocking) {
  HtmlView view;
  view.createHtmlView(initData("file:///res/index.html"));
  constexpr int kSenders = 4, kEach = 200;
  // Nobody pumps the main loop while the senders run: they must not wait.
  std::vector<std::thread> senders;
  // The sender number is captured by value, since the loop variable changes while the threads run.
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&view, s] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(view.sendMessageToView("sender" + std::to_string(s), std::to_string(i)));
    });
  for (auto& t : senders) t.join();
  // Nothing has arrived although every send returned true, so a true result means the message was
  // queued and not that the page has it.
  EXPECT_EQ(pages[0]->callCount(), 0u);

  // 4 senders with 200 messages each make 800 calls.
  ASSERT_TRUE(lp::RunLoop::main().runUntil(
      [&] { return pages[0]->callCount() == kSenders * kEach; }, std::chrono::seconds(20)));
  // Holds the next number expected from each sender, starting at 0 by the map's default. If
  // sender2 has been seen twice, its next call must carry "2"; a lost, doubled or overtaking
  // message breaks the match.
  std::map<std::string, int> next;
  for (const auto& call : pages[0]->calls) {
    EXPECT_EQ(call.first, "messageFromNative");
    ASSERT_EQ(call.second.size(), 2u);
    EXPECT_EQ(call.second[1], std::to_string(next[call.second[0]]++));
  }
  EXPECT_EQ(next.size(), static_cast<size_t>(kSenders));

  // Texts reach the page function as they are, under the configured name.
  HtmlViewInitData data = initData("file:///res/other.html");
  data.nativeToJsFunction = "fromNative";
  HtmlView other;
  other.createHtmlView(data);
  // Holds double and single quotes, a backslash, a line break and a closing script tag, each of
  // which would change the meaning of script source if the text were pasted into it unescaped.
  const std::string tricky = "{\"a\":\"q'uote\\\\\n</script>\"}";
  other.sendMessageToView("showScreen", tricky);
  ASSERT_TRUE(lp::RunLoop::main().runUntil([&] { return pages[1]->callCount() == 1; },
                                           std::chrono::seconds(20)));
  EXPECT_EQ(pages[1]->calls[0].first, "fromNative");
  EXPECT_EQ(pages[1]->calls[0].second, (std::vector<std::string>{"showScreen", tricky}));

  // A message posted just before deletion finds no view and does nothing.
  other.sendMessageToView("late", "{}");
  // The order matters: the message is queued, the view goes, and only then is the loop pumped, so
  // the queued work runs after its target has gone.
  other.deleteHtmlView();
  lp::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_EQ(pages[1]->callCount(), 1u);
}

// Index 0 stands for the main frame and another number for the first child. The page's answer
// names the frame it was asked for, so the returned text shows both the choice and the way back to
// the caller.
TEST_F(HtmlViewTest, ScriptsRunInTheMainOrTheFirstChildFrame) {
  HtmlView view;
  view.createHtmlView(initData("file:///res/index.html"));
  pages[0]->onEvaluate = [](const std::string& script, int index) {
    // The script was requested on a worker thread, yet must be evaluated on the main one.
    EXPECT_TRUE(lp::RunLoop::main().isCurrent());
    return (index == 0 ? "main:" : "child:") + script;
  };
  offMain([&] {
    EXPECT_EQ(view.executeScript("document.title", 0), "main:document.title");
    EXPECT_EQ(view.executeScript("document.title", 1), "child:document.title");
    // An index well beyond the first child is answered by a child frame too, not refused.
    EXPECT_EQ(view.executeScript("x", 7), "child:x");
  });
  const auto evaluations = headless::record(0).evaluations;
  ASSERT_EQ(evaluations.size(), 3u);
  EXPECT_EQ(evaluations[1], std::make_pair(std::string("document.title"), 1));
}

// Sends bridge calls under right and wrong names and checks where each one ends: in the message
// callback, in the log or nowhere. Exactly three messages and six log records may come out of it.
TEST_F(HtmlViewTest, PageCallsReachTheCallbackOrTheLogUnparsed) {
  HtmlView early;
  HtmlViewInitData data = initData();
  data.jsObjectName = "Bridge";
  early.createHtmlView(data);
  // Before a page is loaded the bridge is not there: the call is lost.
  headless::page(0)->callBridge("Bridge", "messageFromHtml", {"lost", "{}"});
  EXPECT_TRUE(received.messages.empty());

  // With a page loaded the bridge exists, under the configured name "Bridge" and not the default
  // one.
  early.setUrl("file:///res/index.html");
  headless::Page& page = *headless::page(0);
  page.callBridge("JSObject", "messageFromHtml", {"wrongObject", "{}"});
  // The two spaces after the comma are deliberate: parsing the JSON and writing it out again would
  // lose them.
  page.callBridge("Bridge", "messageFromHtml", {"pageReady", "{\"a\":\"1\",  \"b\":[2]}"});
  // Missing arguments arrive as empty strings, so a page may call with a name alone or with
  // nothing.
  page.callBridge("Bridge", "messageFromHtml", {"onlyName"});
  page.callBridge("Bridge", "messageFromHtml", {});
  // Neither an unknown method nor a log method in the wrong case leaves a trace, which is why
  // neither shows up in the messages or the records below.
  page.callBridge("Bridge", "otherMethod", {"x", "y"});
  page.callBridge("Bridge", "logerror", {"case matters"});
  // The messages contain percent signs and conversion letters. Used as a printf format they would
  // ask for arguments that don't exist, so page text has to be logged as data.
  struct LogCase {
    const char* method;
    int level;
  } logs[] = {{"logError", 50}, {"logWarn", 40}, {"logInfo", 30}, {"logDebug", 20},
              {"logTrace", 10}};
  for (const LogCase& c : logs)
    page.callBridge("Bridge", c.method, {std::string(c.method) + " 100% %s %d"});
  page.callBridge("Bridge", "logInfo", {});

  EXPECT_EQ(received.messages, (std::vector<std::vector<std::string>>{
                                   {"pageReady", "{\"a\":\"1\",  \"b\":[2]}"},
                                   {"onlyName", ""},
                                   {"", ""}}));
  const auto records = log.records();
  // Five levels and one logInfo without arguments, which logs an empty message.
  ASSERT_EQ(records.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(records[i].level, logs[i].level);
    EXPECT_EQ(records[i].caller2, "JS");
    EXPECT_EQ(records[i].message, std::string(logs[i].method) + " 100% %s %d");
  }
  EXPECT_EQ(records[5].message, "");

  // Deleting the view removes the bridge first.
  early.deleteHtmlView();
  // The page is gone but its record stays readable, so the state of the bridge can be checked
  // after deletion.
  EXPECT_EQ(headless::page(0), nullptr);
  EXPECT_FALSE(headless::record(0).bridgeDefined);
}

// Each request goes through a view with a configured origin and through one without. The first may
// have its Origin replaced, the second must return the headers exactly as they were.
TEST_F(HtmlViewTest, OriginIsSetWhenMissingOrALocalFile) {
  HtmlViewInitData data = initData("file:///res/index.html");
  data.originHeader = "https://installer.zarvo.test";
  HtmlView view;
  view.createHtmlView(data);
  HtmlView plain;  // no origin configured: requests leave untouched
  plain.createHtmlView(initData("file:///res/index.html"));

  struct Case {
    std::map<std::string, std::string> headers;
    std::string origin;  // empty: no Origin header afterwards
  } cases[] = {
      {{}, "https://installer.zarvo.test"},
      {{{"Origin", "file://"}}, "https://installer.zarvo.test"},
      {{{"origin", "null file:///x"}}, "https://installer.zarvo.test"},
      {{{"Origin", "https://page.test"}}, "https://page.test"},
      {{{"Origin", "null"}}, "null"},
  };
  for (const Case& c : cases) {
    lumora::platform::webview::Request request{"https://api.test/x", c.headers};
    // An unrelated header shows that the rewriting leaves the rest alone.
    request.headers["Accept"] = "*/*";
    const auto sent = headless::page(0)->sendRequest(request);
    // Both spellings are gathered, so a view that added "Origin" and left the old "origin" in
    // place would give two entries and fail the comparison with one.
    std::vector<std::string> origins;
    for (const auto& h : sent.headers)
      if (h.first == "Origin" || h.first == "origin") origins.push_back(h.second);
    EXPECT_EQ(origins, std::vector<std::string>{c.origin});
    EXPECT_EQ(sent.headers.at("Accept"), "*/*");
    EXPECT_EQ(sent.headers.count("Proxy-Authorization"), 0u);
    EXPECT_EQ(headless::page(1)->sendRequest(request).headers, request.headers);
  }
}

// The credentials belong to the process, not to a view: whichever view sets them last decides what
// every page answers to a proxy challenge.
TEST_F(HtmlViewTest, ProxyCredentialsAreProcessWideAndLastWriterWins) {
  using Creds = std::optional<std::pair<std::string, std::string>>;
  HtmlViewInitData data = initData("https://example.test/");
  data.proxyUserName = "proxyuser";
  // Contains "@" and ":", which would be split in the wrong place if user and password were ever
  // joined into one text and taken apart again.
  data.proxyPassword = "p@ss:word";
  auto first = std::make_unique<HtmlView>();
  first->createHtmlView(data);
  const Creds expected = std::make_pair(std::string("proxyuser"), std::string("p@ss:word"));
  EXPECT_EQ(headless::page(0)->proxyChallenge(), expected);
  // Requests never carry the credentials: only proxy challenges get them.
  EXPECT_EQ(headless::page(0)->sendRequest({"https://example.test/a", {}}).headers.count(
                "Proxy-Authorization"),
            0u);

  auto second = std::make_unique<HtmlView>();
  second->createHtmlView(initData());  // empty fields clear them
  EXPECT_EQ(headless::page(0)->proxyChallenge(), Creds());
  EXPECT_EQ(headless::page(1)->proxyChallenge(), Creds());
  // Set through the second view, but the first one's page must answer with them too.
  second->setAuthProxy("proxyuser", "p@ss:word");
  EXPECT_EQ(headless::page(0)->proxyChallenge(), expected);
  EXPECT_EQ(headless::page(1)->proxyChallenge(), expected);

  first.reset();  // one view left: still intercepted
  EXPECT_EQ(headless::page(1)->proxyChallenge(), expected);
  // The password must not have been logged on any of the paths taken so far.
  EXPECT_FALSE(log.contains("p@ss:word"));
  second.reset();

  // After the last view nothing is intercepted; the credentials are gone.
  HtmlView third;
  HtmlViewInitData empty = initData();
  third.createHtmlView(empty);
  EXPECT_EQ(headless::page(2)->proxyChallenge(), Creds());
  third.setAuthProxy("again", "pw");
  EXPECT_EQ(headless::page(2)->proxyChallenge(), Creds(std::make_pair(std::string("again"),
                                                                      std::string("pw"))));
}

// Interception starts with the first view and lasts until none is left, whatever order they go in.
TEST_F(HtmlViewTest, InterceptionEndsWithTheLastView) {
  EXPECT_FALSE(headless::interceptionActive());
  auto first = std::make_unique<HtmlView>();
  auto second = std::make_unique<HtmlView>();
  HtmlViewInitData data = initData();
  data.proxyUserName = "user";
  first->createHtmlView(data);
  EXPECT_TRUE(headless::interceptionActive());
  // The first view is now registered twice. If that counted as two entries, one would be left over
  // after both views are gone and the check for no interception below would fail.
  first->setAuthProxy("user", "pw");  // registering again keeps one entry
  second->createHtmlView(data);
  first.reset();
  EXPECT_TRUE(headless::interceptionActive());
  second.reset();
  EXPECT_FALSE(headless::interceptionActive());

  HtmlView again;
  again.createHtmlView(initData());
  EXPECT_TRUE(headless::interceptionActive());
  EXPECT_FALSE(headless::page(2)->proxyChallenge().has_value());  // no user: the client answers
}

// Each case fires one event at the page and lists the callback it should cause. Kind 1 belongs to
// code -1004 and kind 2 to the other reported codes. Trouble with the page's own URL is an error,
// with another URL a warning, and a cancelled page (-999) is just a warning.
TEST_F(HtmlViewTest, LoadResultsAreClassifiedByUrlCodeAndStatus) {
  const std::string page = "https://site.test/index.html";
  HtmlView view;
  view.createHtmlView(initData(page));
  headless::Page& p = *headless::page(0);
  using Load = Received::Load;
  // An empty expected list means no callback at all: status 400 is still accepted while 401 is
  // not, and an event without a URL cannot be assigned to anything.
  struct Case {
    const char* name;
    std::function<void()> fire;
    std::vector<Load> expected;
  } cases[] = {
      {"a 404 subresource", [&] { p.respond("https://site.test/logo.png", 404); },
       {{"warning", 2, page, "https://site.test/logo.png", 404}}},
      {"a 401 page", [&] { p.respond(page, 401); }, {{"error", 2, "", page, 401}}},
      {"a 400", [&] { p.respond(page, 400); }, {}},
      {"a 400 subresource", [&] { p.respond("https://site.test/x", 400); }, {}},
      {"a status without its URL", [&] { p.respond("", 500); }, {}},
      {"the page cancelled", [&] { p.failResource(page, -999); },
       {{"warning", 2, page, page, -999}}},
      {"the page failed", [&] { p.failResource(page, -1001); }, {{"error", 2, "", page, -1001}}},
      {"an unreachable host", [&] { p.failResource(page, -1004); },
       {{"error", 1, "", page, -1004}}},
      {"an unreachable resource host", [&] { p.failResource("https://cdn.test/a.js", -1004); },
       {{"warning", 1, page, "https://cdn.test/a.js", -1004}}},
      {"a failure without its URL", [&] { p.failResource("", -1004); }, {}},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a report is counted against the event that caused it.
    received.loads.clear();
    c.fire();
    EXPECT_EQ(received.loads, c.expected) << c.name;
  }
  // Completion is reported for each finished frame with its own URL, not once for the page.
  p.finishFrame(page);
  p.finishFrame("https://site.test/frame.html");
  EXPECT_EQ(received.completed, (std::vector<std::string>{page, "https://site.test/frame.html"}));

  // Before any load the page URL is missing: a failure is the page's error.
  HtmlView blank;
  // This view has no page URL to compare with. The same -999 that was a warning above is therefore
  // an error here, with an empty main URL.
  blank.createHtmlView(initData());
  received.loads.clear();
  headless::page(1)->failResource("https://other.test/", -999);
  headless::page(1)->respond("https://other.test/", 403);
  EXPECT_EQ(received.loads, (std::vector<Load>{{"error", 2, "", "https://other.test/", -999},
                                               {"error", 2, "", "https://other.test/", 403}}));
}

// Only http and https addresses with a host may leave for the system's opener, and none may open
// in the view itself. The test counts warnings for the refusals and reads back the addresses that
// were opened.
TEST_F(HtmlViewTest, NewWindowsOpenOnlyWebAddressesOutsideTheView) {
  box.installProgram("/usr/bin/open", OPEN_STANDIN);
  HtmlView view;
  view.createHtmlView(initData("file:///res/index.html"));
  headless::Page& p = *headless::page(0);
  // Covers other schemes, an upper-case FILE, a bare path, an http address without a host and an
  // empty text: eight refusals, matched by eight warnings at the end.
  for (const char* refused : {"file:///etc/passwd", "FILE:///Applications/Calculator.app",
                              "javascript:alert(1)", "http://", "ftp://host/x", "/usr/bin/open",
                              "mailto:a@b.test", ""})
    p.openNewWindow(refused);
  p.openNewWindow("https://zarvo.test/plans?x=1");
  // The scheme is compared without regard to case, and the address is passed on as it was written.
  p.openNewWindow("HTTP://zarvo.test/help");

  std::vector<std::string> opened;
  // The opener is a program of its own, so its output file may be absent or half written at first.
  // Each poll reads it afresh and takes just the lines that end in a newline, leaving an
  // unfinished one for the next poll.
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    if (!box.exists(lp::files::kOpenedURLsFile)) return false;
    opened.clear();
    const std::string text = box.readFile(lp::files::kOpenedURLsFile);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      opened.push_back(text.substr(start, end - start));
    return opened.size() >= 2;
  }));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://zarvo.test/plans?x=1",
                                              "HTTP://zarvo.test/help"}));
  size_t warnings = 0;
  for (const auto& r : log.records())
    if (r.level == 40 && r.caller2 == "HtmlView") ++warnings;
  EXPECT_EQ(warnings, 8u);
  EXPECT_EQ(headless::record(0).loads.size(), 1u);  // nothing opened inside the view
}

// The cookie setting must be off beforehand, otherwise the second check would prove nothing about
// EnableCookies.
TEST_F(HtmlViewTest, CookiesAndTheCloseButton) {
  EXPECT_FALSE(headless::cookiesAccepted());
  EnableCookies();
  EXPECT_TRUE(headless::cookiesAccepted());
  win::Window window("Installer", 600, 400);
  UpdateWindowCloseButton(&window, false);
  EXPECT_FALSE(window.closeButtonEnabled());
  UpdateWindowCloseButton(&window, true);
  EXPECT_TRUE(window.closeButtonEnabled());
  // A null window has to be accepted; there is nothing to check but the return.
  UpdateWindowCloseButton(nullptr, false);
}
