// The video player as the desktop app runs it: the real core module hosted
// in this process by the desktop app's host, headless, with the two
// container applets' stand-ins and a scripted page.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "moduleinterface/MessageObject.h"
#include "core/tests/AppletFixtures.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"
#include "platform/windows/Windows.h"
#include "standins/programs/desktopapp/DesktopAppHost.h"
#include "testing/Sandbox.h"
#include "testing/RecordingPage.h"
#include "testing/WaitUntil.h"

namespace fs = std::filesystem;
namespace headless = lumora::platform::webview::headless;
using lumora::platform::RunLoop;
using lumora::standins::DesktopAppHost;
using lumora::standins::HostConfiguration;

namespace {

// Drives the player from two sides, with applet messages through the host and bridge calls from
// the page, then reads the results from the host's log and message records, the files the
// containers write and the calls made into the page. SetUp prepares the sandbox, settings and
// applet inventory before the host loads the core, so that they are on disk by then. Work the
// player re-posts to the main thread waits until a test pumps the run loop, so checks on the view
// use pump, while deliveries to the containers and the host are polled with waitUntil.
constexpr const char* kPlayer = "videoplayer_BL";
constexpr const char* kVideo =
    "<video id=\"v1\"><title>Intro</title><url>file:///intro.mp4</url><track>en</track><track>de</track></video>";
// What the page must be given for kVideo. pageGot compares whole strings, so member order counts:
// the id attribute comes first as "@id", and the two track elements fold into one array.
constexpr const char* kVideoJson = R"({"video":{"@id":"v1","title":"Intro","url":"file:///intro.mp4","track":["en","de"]}})";

// Each test starts with a new host and three applets loaded under instance "P", but with no player
// window. Tests that need the page call open first, because fromPage fails without a view.
class PlayerInCore : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main one
    // The root is set in the environment and in this process before the first sysPath call below,
    // so the settings file goes under the sandbox.
    setenv("LUMORA_ROOT", sandbox_.root().c_str(), 1);
    lumora::platform::setSystemRoot(sandbox_.root());
    // One queue thread: asynchronous messages arrive in the order they were sent.
    lumora::platform::Plist settings;
    // Saved before the core is loaded. Tests that pick received lines by position, such as the
    // second and third in the video info test, depend on the order this setting gives.
    settings.setInt("OperationQueueMaxThreads", 1);
    ASSERT_TRUE(settings.save(lumora::platform::sysPath("/private/var/db/lumora/CoreSettings.plist")));
    const std::string corePath = coretest::installPackageLibrary();
    const coretest::Inventory inventory =
        coretest::installPlayerInventory({VIDEOPLAYER_MODULE, VIDEOPLAYER_RESOURCES, QZD_APPLET, R7_APPLET});
    // Kept because the address of the player's page is built from this folder, which the first
    // test checks.
    appletFolder_ = inventory.path() + "/videoplayer";
    // A scenario left in the environment by the shell or another test must not reach the applets
    // loaded below.
    unsetenv("LUMORA_APPLET_SCENARIO");

    pages_ = std::make_shared<lumora::testing::PageLog>();
    headless::reset();
    // The page log is hooked in after the reset and before any message can open a view, so the
    // first page load is recorded.
    lumora::testing::recordPageLoads(pages_);

    HostConfiguration config;
    config.initXml = coretest::registryInitXml(corePath, {inventory.path()}, "", "",
                                               "ApplicationID=\"lumora.player\" IsServiceInstance=\"0\"");
    config.corePath = CORE_MODULE;
    config.role = "player";
    host_ = std::make_unique<DesktopAppHost>(config);
    std::string error;
    ASSERT_TRUE(host_->load(error)) << error;
    ASSERT_EQ(host_->initialize(), 1);
    // The containers are loaded before the player that sends to them. Each request carries "P" as
    // its source instance and gets "P" back as the applet's instance ID, which is the one toPlayer
    // addresses.
    for (const char* id : {"QZDContainer_JS", "R7Container_BL", kPlayer})
      ASSERT_EQ(toCore("LoadApplet", "<applet appletID=\"" + std::string(id) + "\"/>", "P"),
                "<instanceID>P</instanceID>")
          << id;
  }
  void TearDown() override {
    // The host is null when SetUp stopped before creating it. Otherwise it is finalized while it
    // still exists, and the headless views are cleared only after it is gone.
    if (host_) host_->finalize();
    host_.reset();
    headless::reset();
  }

  // Runs on the calling thread and returns the core's reply directly, unlike toPlayer.
  std::string toCore(const std::string& name, const std::string& data, const std::string& instance) {
    MessageObject m;
    m.targetType = "Core";
    m.message = name;
    m.xmlData = data;
    m.sourceID = "QZDContainer_JS";
    m.sourceVersion = "1.0";
    m.sourceInstanceID = instance;
    return host_->processMessage(m);
  }
  // A message to the player from a thread other than the main one, as the
  // desktop app's pages send it.
  std::string toPlayer(const std::string& name, const std::string& data) {
    MessageObject m;
    m.targetType = "Applet";
    m.targetID = kPlayer;
    m.targetVersion = "1.0";
    m.targetInstanceID = "P";
    m.message = name;
    m.xmlData = data;
    m.sourceID = "QZDContainer_JS";
    m.sourceVersion = "1.0";
    std::string reply;
    // The join makes the call synchronous, so capturing the reply and the message by reference is
    // sound. The main thread is blocked until then, so anything the player re-posts to it stays
    // queued until the test pumps.
    std::thread sender([&] { reply = host_->processMessage(m); });
    sender.join();
    return reply;
  }
  // Gives false when the condition still does not hold after thirty seconds, so callers must check
  // the result.
  bool pump(const std::function<bool()>& done) { return RunLoop::main().runUntil(done, std::chrono::seconds(30)); }

  // Lines a container applet received: "thread|message|sourceID|sync or async|data".
  std::vector<std::string> received(const std::string& applet) {
    std::vector<std::string> lines;
    // The file is read afresh on each call, and one that does not exist yet gives an empty list.
    // Tests can therefore poll before a container has received anything.
    std::ifstream in(lumora::platform::sysPath("/private/var/db/lumora/" + applet + "/Received"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool receivedLine(const std::string& applet, const std::string& text) {
    const auto lines = received(applet);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // Looks for a part of a line, so callers may leave out the level and source fields that lead
  // each entry.
  bool logged(const std::string& text) {
    const auto lines = host_->logLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // Counts instead of answering yes or no, so that a test can demand exactly one "Quit".
  size_t hostGot(const std::string& name) {
    size_t n = 0;
    for (const auto& record : host_->records()) n += record.message.message == name;
    return n;
  }
  // Native-to-page calls of the one view.
  std::vector<std::vector<std::string>> pageCalls() {
    std::vector<std::vector<std::string>> calls;
    // Record 0 exists only once a view has been made, so without one there are no calls to list.
    if (headless::viewCount() == 0) return calls;
    for (const auto& [name, args] : headless::record(0).calls)
      if (name == "messageFromNative") calls.push_back(args);
    return calls;
  }
  bool pageGot(const std::string& name, const std::string& data) {
    // Both the name and the data must match in full, where logged and receivedLine accept a part.
    for (const auto& args : pageCalls())
      if (args.size() == 2 && args[0] == name && args[1] == data) return true;
    return false;
  }
  void fromPage(const std::string& name, const std::string& data) {
    headless::Page* page = headless::page(0);
    // A fatal assertion in a helper returns from the helper only; the test itself goes on.
    ASSERT_NE(page, nullptr);
    // The bridge call runs on the test's thread, and the tests look for the handler's log lines
    // right after it without waiting.
    page->callBridge("JSObject", "messageFromHtml", {name, data});
  }
  // Opens the player and waits for its page: the view is counted when made,
  // before its page loads and takes the page's messages.
  void open() {
    toPlayer("OpenPlayer", kVideo);
    // The count is tested first, so record 0 is not touched before the view exists.
    ASSERT_TRUE(pump([] { return headless::viewCount() == 1 && !headless::record(0).loads.empty(); }));
  }

  lumora::testing::Sandbox sandbox_;
  std::string appletFolder_;
  std::shared_ptr<lumora::testing::PageLog> pages_;
  std::unique_ptr<DesktopAppHost> host_;
};

}  // namespace

TEST_F(PlayerInCore, OpenPlayerIsRepostedToTheMainThreadThenShowsOnDomReady) {
  // Off the main thread: the reply of the re-post, nothing made yet.
  EXPECT_EQ(toPlayer("OpenPlayer", kVideo), "Undefined");
  // The loop has not been pumped since the message was sent, so the opening is still queued and
  // these two checks do not depend on timing.
  EXPECT_EQ(headless::viewCount(), 0u);
  EXPECT_FALSE(logged("Inside OpenPlayer"));

  ASSERT_TRUE(pump([] { return headless::viewCount() == 1; }));
  {
    std::lock_guard<std::mutex> lock(pages_->mutex);
    ASSERT_EQ(pages_->loads.size(), 1u);
    EXPECT_EQ(pages_->loads[0].first, "file://" + appletFolder_ + "/resources/index.html?platform=macarm64");
    EXPECT_TRUE(pages_->loads[0].second);
  }
  EXPECT_TRUE(logged("30|KIVAUtils|ViewMediator|Final html path = file://"));
  EXPECT_TRUE(logged("30|KIVAUtils|WindowController|HTML view created successfully"));
  EXPECT_EQ(lumora::platform::windows::Application::shared().activationPolicy(),
            lumora::platform::windows::Application::ActivationPolicy::kAccessory);
  // Shown, with the description, only when the page is ready.
  EXPECT_FALSE(logged("Inside showWindow"));
  // The description arrived with OpenPlayer but is held back until the page reports "DOMReady".
  EXPECT_TRUE(pageCalls().empty());
  fromPage("DOMReady", "");
  EXPECT_TRUE(logged("30|KIVAUtils|WindowController|Inside showWindow"));
  EXPECT_TRUE(pump([this] { return pageGot("VideoData", kVideoJson); }));

  // A second description goes to the open page at once; no second window.
  const std::string next = "<video id=\"v2\"><title>Next</title></video>";
  // The reply is "Undefined" again because this message, too, comes from another thread and is
  // re-posted.
  EXPECT_EQ(toPlayer("OpenPlayer", next), "Undefined");
  EXPECT_TRUE(pump([&] { return pageGot("VideoData", R"({"video":{"@id":"v2","title":"Next"}})"); }));
  EXPECT_EQ(headless::viewCount(), 1u);
}

TEST_F(PlayerInCore, VideoInfoIsEmptyBeforeThePageReportsAndTheStoredOneAfter) {
  // Answered without a re-post. The reply is only "true"; the information itself travels to the
  // container as a separate message.
  EXPECT_EQ(toPlayer("GetVideoInfo", "<ignored/>"), "true");
  EXPECT_TRUE(lumora::testing::waitUntil(
      [this] { return receivedLine("QZDContainer_JS", "|UpdateNativeVideoInfo|videoplayer_BL|async|"); }));
  // The last field is empty because the page has not reported anything yet.
  EXPECT_EQ(received("QZDContainer_JS").back(), "other|UpdateNativeVideoInfo|videoplayer_BL|async|");

  open();
  fromPage("UpdatePlayerInfo", "<playerInfo><currentTime>12</currentTime></playerInfo>");
  // The empty answer was line one and the page's report, passed on at once, is line two. Waiting
  // for it here means that line three can only be the answer to the next GetVideoInfo.
  EXPECT_TRUE(lumora::testing::waitUntil([this] { return received("QZDContainer_JS").size() == 2; }));
  EXPECT_EQ(toPlayer("GetVideoInfo", ""), "true");
  EXPECT_TRUE(lumora::testing::waitUntil([this] { return received("QZDContainer_JS").size() == 3; }));
  // The forwarded report and the later answer must be identical, which shows that the player
  // stored the report unchanged.
  for (size_t i : {1, 2})
    EXPECT_EQ(received("QZDContainer_JS")[i],
              "other|UpdateNativeVideoInfo|videoplayer_BL|async|<playerInfo><currentTime>12</currentTime></playerInfo>");
}

TEST_F(PlayerInCore, ClosePlayerTellsTheContainerSendsTheEventThenQuits) {
  // No window was opened in this test, so closing has to work without a view.
  EXPECT_EQ(toPlayer("ClosePlayer", ""), "true");
  // "Quit" to the host and the applets' messages travel apart, and the start's
  // own debug event may still be on its way: look for the closing event.
  ASSERT_TRUE(lumora::testing::waitUntil([this] { return hostGot("Quit") == 1; }));
  const std::string closing = "qzd.event_type\"&gt;finalize";
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return receivedLine("R7Container_BL", closing); }))
      << ::testing::PrintToString(received("R7Container_BL"));
  EXPECT_TRUE(lumora::testing::waitUntil([this] { return !received("QZDContainer_JS").empty(); }));
  const auto js = received("QZDContainer_JS");
  ASSERT_EQ(js.size(), 1u);
  EXPECT_EQ(js[0], "other|QuitNativeVideoPlayer|videoplayer_BL|async|");
  const auto bl = received("R7Container_BL");
  // The assertion above has already found such a line, so the result is used without comparing it
  // to the end.
  const auto event = std::find_if(bl.begin(), bl.end(), [&](const std::string& l) { return l.find(closing) != std::string::npos; });
  // Searching backwards from position 0 can match only at the start, so this tests the line's
  // leading fields.
  EXPECT_EQ(event->rfind("other|SendAnalyticsForBrakk|videoplayer_BL|async|", 0), 0u);
  // Copied once, because the positions compared below must point into the same list; a smaller one
  // means an earlier line.
  const auto lines = host_->logLines();
  auto at = [&](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_LT(at("Inside ClosePlayer"), at("Inside handleQuit"));
  for (const auto& record : host_->records())
    if (record.message.message == "Quit") {
      EXPECT_EQ(record.message.targetType, "ProcessExe");
      EXPECT_EQ(record.message.sourceID, kPlayer);
      EXPECT_EQ(record.message.xmlData, "");
    }
}

TEST_F(PlayerInCore, PageLoadErrorQuits) {
  open();
  // Fails the very address the page was loaded from. The second failure below uses the same code,
  // so only the address decides between an error that quits and a warning.
  headless::page(0)->failResource(pages_->loads.at(0).first, -1100);
  EXPECT_TRUE(logged("50|KIVAUtils|ViewMediator|Inside loadErrorCallbackFn. Error in loading HTML. errorUrl=file://"));
  EXPECT_TRUE(lumora::testing::waitUntil([this] { return hostGot("Quit") == 1; }));
  // A failed resource of the page is only a warning.
  headless::page(0)->failResource("file:///elsewhere/poster.png", -1100);
  EXPECT_TRUE(logged("40|KIVAUtils|ViewMediator|Inside loadWarningCallbackFn. Warning in loading HTML. mainUrl="));
}

TEST_F(PlayerInCore, PageMessagesAndLogLevels) {
  open();
  // An empty string or a null pointer means that the row does not check that output.
  struct Case {
    const char* name;
    std::string data;
    std::string hostLog;        // a line of the host's log
    std::string appletLine;     // "applet|text" a container received
    const char* hostMessage;    // a "ProcessExe" message
  };
  const auto log = [](const char* level, const char* text) {
    return "<data><logLevel>" + std::string(level) + "</logLevel><message>" + text + "</message></data>";
  };
  // Level and message names are case-sensitive: "info" and "domready" fall through to the invalid
  // branches, logged at 40. The row with "QuitPlayer" comes last because it ends the player.
  // "DragStart" lists no output and only has to be accepted.
  const Case cases[] = {
      {"LogMessage", log("DEBUG", "d1"), "20|KIVAUtils|VIDEOPLAYER_JS|d1", "", nullptr},
      {"LogMessage", log("INFO", "i1"), "30|KIVAUtils|VIDEOPLAYER_JS|i1", "", nullptr},
      {"LogMessage", log("LOG", "l1"), "30|KIVAUtils|VIDEOPLAYER_JS|l1", "", nullptr},
      {"LogMessage", log("WARN", "w1"), "40|KIVAUtils|VIDEOPLAYER_JS|w1", "", nullptr},
      {"LogMessage", log("ERROR", "e1"), "50|KIVAUtils|VIDEOPLAYER_JS|e1", "", nullptr},
      {"LogMessage", log("info", "u1"), "40|KIVAUtils|VIDEOPLAYER_JS|Invalid log level, message = u1", "", nullptr},
      {"domready", "", "40|KIVAUtils|VIDEOPLAYER_JS|Invalid message from view, message = domready", "", nullptr},
      {"OpenUrl", "<data><url>https://example.test/</url></data>", "Inside handleOpenUrl",
       "R7Container_BL|other|OpenURL|videoplayer_BL|async|<data><url>https://example.test/</url></data>", nullptr},
      {"UpdatePlayerInfo", "<p>7</p>", "Inside handlePlayerInfo",
       "QZDContainer_JS|other|UpdateNativeVideoInfo|videoplayer_BL|async|<p>7</p>", nullptr},
      {"SendAnalytics", "<data><b.two>2</b.two><a.one>1</a.one></data>", "Inside handleSendAnalytics",
       "R7Container_BL|zqzk.analytics.ingest.sendEvent", nullptr},
      {"DragStart", "", "", "", nullptr},
      {"QuitPlayer", "", "Inside handleQuit", "QZDContainer_JS|other|QuitNativeVideoPlayer|", "Quit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.data);
    fromPage(c.name, c.data);
    if (!c.hostLog.empty()) {
      EXPECT_TRUE(logged(c.hostLog));
    }
    if (!c.appletLine.empty()) {
      // Only the first bar separates the applet from the text. "R7Container_BL|other|OpenURL|..."
      // gives "R7Container_BL" and "other|OpenURL|...", bars included.
      const size_t bar = c.appletLine.find('|');
      const std::string applet = c.appletLine.substr(0, bar), text = c.appletLine.substr(bar + 1);
      EXPECT_TRUE(lumora::testing::waitUntil([&] { return receivedLine(applet, text); }));
    }
    if (c.hostMessage) {
      EXPECT_TRUE(lumora::testing::waitUntil([&] { return hostGot(c.hostMessage) == 1; }));
    }
  }
  // The analytics event lists the page's values by name, after the envelope's message.
  // It reaches the applet through the core's queue: wait for it.
  const auto isEvent = [](const std::string& l) { return l.find("a.one") != std::string::npos; };
  auto bl = received("R7Container_BL");
  EXPECT_TRUE(lumora::testing::waitUntil([&] {
    bl = received("R7Container_BL");
    return std::any_of(bl.begin(), bl.end(), isEvent);
  }));
  const auto event = std::find_if(bl.begin(), bl.end(), isEvent);
  ASSERT_NE(event, bl.end());
  // The page sent b.two before a.one, so this order holds only if the values were sorted by name.
  EXPECT_LT(event->find("a.one"), event->find("b.two"));
}
