/*
 * Plays the desktop app's life from installation to unloading in one process, as steps that build
 * on one another. Messages go out in three ways: straight from the host, wrapped in one that the
 * container sends on, or from the headless page over its bridge. What came of them is read back
 * from the replies, the host's log, the applets' Received files and the page's record. State
 * carries the host, the player's instance and the running flag between steps, which are to be
 * called in the order of their definitions. Past installation, a step whose precondition is unmet
 * adds a failed check and returns early.
 */
#include "testing/desktoproad/DesktopRoad.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "moduleinterface/MessageObject.h"
#include "sdk/pkr/PKRLibraryInterface.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"
#include "platform/windows/Windows.h"
#include "standins/programs/desktopapp/DesktopAppHost.h"
#include "testing/InstallerMedia.h"
#include "testing/RemoteHelperApp.h"
#include "testing/RecordingPage.h"
#include "testing/WaitUntil.h"

namespace lumora::testing {

namespace fs = std::filesystem;
namespace headless = platform::webview::headless;
using platform::RunLoop;
using standins::DesktopAppHost;

namespace {

constexpr const char* kApp = "/Applications/Utilities/Zarvo Lumora";
constexpr const char* kCommon = "/Library/Application Support/Zarvo/Zarvo Desktop Common";
constexpr const char* kPlayer = "videoplayer_BL";
constexpr const char* kContainer = "QZDContainer_JS";
constexpr const char* kAnalyticsApplet = "R7Container_BL";
constexpr const char* kContainerInstance = "Main";
constexpr const char* kVideo =
    "<video id=\"intro\"><title>Welcome</title><url>file:///Movies/welcome.mp4</url>"
    "<track>en</track><track>de</track></video>";
// What kVideo has to become: the attribute turns into "@id" and the repeated track elements into
// one array. pageGot() compares it as text, so key order and spacing count too.
constexpr const char* kVideoJson =
    R"({"video":{"@id":"intro","title":"Welcome","url":"file:///Movies/welcome.mp4","track":["en","de"]}})";
// The daemon helper, hosting the analytics extension, pinged every second
// and given up after one unanswered ping.
constexpr const char* kHelper = "QZH_Road";
constexpr const char* kHelperDeclaration =
    "<remoteHelpers><remoteHelper><id>QZH_Road</id><type>daemon</type><remoteCoreExts><remoteCoreExt>"
    "<id>Analytics</id><version>1.0</version></remoteCoreExt></remoteCoreExts><pingParams>"
    "<pingInterval>1</pingInterval><pingMissThreshhold>1</pingMissThreshhold></pingParams>"
    "</remoteHelper></remoteHelpers>";
constexpr const char* kPlayerInfo = "<playerInfo><currentTime>42</currentTime><state>playing</state></playerInfo>";

// Threads come and go while the folder is read.
size_t threadCount() {
  size_t n = 0;
  // With an error code, a folder that cannot be opened yields no entries and an entry whose type
  // cannot be read adds 0, where the plain calls would throw.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) n += entry.is_directory(ec);
  return n;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

bool DesktopRoad::Step::ok() const {
  // True for a step without checks as well, since all_of holds for an empty range.
  return std::all_of(checks.begin(), checks.end(), [](const Check& c) { return c.ok; });
}

// What one step leaves for the next. host is null until start(); running is true only from an
// initialize that answered 1 until finalize; playerInstance stays empty until the player is loaded
// and is not cleared when it closes. box is a reference, so the sandbox must outlive this object.
struct DesktopRoad::State {
  Sandbox& box;
  std::string workDir;
  Built built;
  std::unique_ptr<InstallerMedia> media;
  std::unique_ptr<DesktopAppHost> host;
  std::shared_ptr<PageLog> pages = std::make_shared<PageLog>();
  std::string playerInstance;
  size_t threadsBefore = 0;
  std::string managerTask;
  bool running = false;

  State(Sandbox& b, std::string w, Built bt) : box(b), workDir(std::move(w)), built(std::move(bt)) {}

  // Sent from another thread, as the desktop app's pages send, while this
  // (main) thread keeps its run loop turning.
  std::string send(const MessageObject& message) {
    // The sender writes reply and done in this frame, so it is joined before the return; the join
    // also makes reply readable here without a lock. The flag is atomic because the run loop polls
    // it while the thread still works.
    std::atomic<bool> done{false};
    std::string reply;
    std::thread sender([&] {
      reply = host->processMessage(message);
      done = true;
    });
    // Work handed to the main thread can run only while this loop turns; a bare join would leave
    // such work, and a call waiting for it, stuck.
    RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::seconds(60));
    sender.join();
    return reply;
  }
  std::string toCore(const std::string& name, const std::string& data) {
    MessageObject m;
    m.targetType = "Core";
    m.message = name;
    m.xmlData = data;
    m.sourceID = kContainer;
    m.sourceVersion = "1.0";
    m.sourceInstanceID = kContainerInstance;
    return send(m);
  }
  // `inner` sent by "QZDContainer_JS" through the core module; its reply.
  std::string fromContainer(const MessageObject& inner) {
    // Two layers: the outer message goes to the container's instance, and the inner one travels as
    // XML text in its data. The container sends it on, so the receiver sees an applet's message
    // and not the host's.
    MessageObject m;
    m.targetType = "Applet";
    m.targetID = kContainer;
    m.targetVersion = "1.0";
    m.targetInstanceID = kContainerInstance;
    m.message = "SendScripted";
    m.xmlData = inner.ConvertToXMLString(true);
    return send(m);
  }
  // Core's own `name` ("LoadApplet") for the applet `appletID`, sent by the container.
  std::string containerToCore(const std::string& name, const std::string& appletID) {
    MessageObject m;
    m.targetType = "Core";
    m.message = name;
    m.xmlData = "<applet appletID=\"" + appletID + "\"/>";
    return fromContainer(m);
  }
  std::string toPlayer(const std::string& name, const std::string& data) {
    MessageObject m;
    m.targetType = "Applet";
    m.targetID = kPlayer;
    m.targetVersion = "1.0";
    // Set by openPlayer() from the reply to LoadApplet; before that it is empty and names no
    // instance.
    m.targetInstanceID = playerInstance;
    m.message = name;
    m.xmlData = data;
    return fromContainer(m);
  }
  // Bounds only a hang: a loaded machine makes every wait longer.
  bool pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return RunLoop::main().runUntil(done, limit);
  }

  std::vector<std::string> received(const std::string& applet) const {
    std::vector<std::string> lines;
    // Read anew on each call, since the applet goes on writing. A file that does not exist yet
    // gives an empty list, which lets callers poll.
    std::ifstream in(box.path("/private/var/db/lumora/" + applet + "/Received"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The first line `applet` received holding `text`, waited for.
  std::string receivedLine(const std::string& applet, const std::string& text) {
    // Searches from the top of the file each time, so an older line with the same text wins;
    // askAndClose() therefore does its own search among the newer lines. Empty when the wait runs
    // out.
    std::string found;
    pump([&] {
      for (const std::string& line : received(applet))
        if (has(line, text)) return found = line, true;
      return false;
    });
    return found;
  }
  // Index of the first log line holding `text` (lines.size() without one).
  size_t logged(const std::string& text) const {
    const auto lines = host->logLines();
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return has(l, text); }) -
           lines.begin();
  }
  bool wasLogged(const std::string& text) const { return logged(text) < host->logLines().size(); }
  bool pageGot(const std::string& name, const std::string& data) const {
    // Looks at the first view alone, which is the player's because start() resets the views. Other
    // calls may lie between; name and data must match exactly.
    if (headless::viewCount() == 0) return false;
    for (const auto& [function, args] : headless::record(0).calls)
      if (function == "messageFromNative" && args.size() == 2 && args[0] == name && args[1] == data) return true;
    return false;
  }
  void fromPage(const std::string& name, const std::string& data) {
    if (headless::Page* page = headless::viewCount() ? headless::page(0) : nullptr)
      page->callBridge("JSObject", "messageFromHtml", {name, data});
  }
  size_t hostGot(const std::string& name, const std::string& targetType) const {
    size_t n = 0;
    for (const auto& record : host->records())
      n += record.message.message == name && record.message.targetType == targetType;
    return n;
  }
};

// Construct it on the thread that will run the steps, for send() and pump() turn the main run loop
// from there.
DesktopRoad::DesktopRoad(Sandbox& box, const std::string& workDir, Built built)
    : state_(std::make_unique<State>(box, workDir, std::move(built))) {
  RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main one
}

DesktopRoad::~DesktopRoad() {
  // running is still true when a run stopped between start() and finish(). The module is finalized
  // while its host exists, and the host goes before the headless views are reset.
  if (state_->running) state_->host->finalize();
  state_->host.reset();
  headless::reset();
  // A helper a failed step left behind.
  killRemoteHelpers(kHelper);
  unsetenv(standins::remotehelper::kScenarioVariable);
}

DesktopRoad::Step DesktopRoad::install() {
  Step step("sample install");
  State& s = *state_;
  setenv("LUMORA_ROOT", s.box.root().c_str(), 1);
  InstallerMedia::Options o;
  o.engineBundle = s.built.engineBundle;
  o.codesignTool = s.built.codesign;
  o.packageLibrary = s.built.packageLibrary;
  o.desktopApp = s.built.desktopApp;
  o.coreExtensions = {s.built.commandCentre, s.built.analytics};
  o.remoteHelper = s.built.remoteHelper;
  // The first two values joined by an underscore give the applet's ID: "QZDContainer" and "JS"
  // become "QZDContainer_JS", which is also its library's name below. The player's library is
  // installed as plain videoplayer.dylib though its ID is "videoplayer_BL", and it alone brings a
  // resources folder.
  o.applets = {{"videoplayer", "BL", s.built.videoplayer, s.built.videoplayerResources},
               {"QZDContainer", "JS", s.built.qzdContainer, ""},
               {"R7Container", "BL", s.built.r7Container, ""}};
  try {
    fs::create_directories(s.workDir + "/signing");
    s.media = std::make_unique<InstallerMedia>(s.box, s.workDir + "/signing", o);
  } catch (const std::exception& e) {
    step.check(false, std::string("the installer media: ") + e.what());
    return step;
  }
  // The package library installs the media's packages as the engine has it do.
  int result = -1;
  // result stays -1 when the library or its entry point cannot be found, so the check below fails
  // without a branch of its own.
  if (void* library = dlopen(s.built.packageLibrary.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    auto start = reinterpret_cast<PKRStartWorkflowWithDataFn>(dlsym(library, "pkr_startWorkflowWithData"));
    PKRRequestInfo request{};
    request.kind = 1;
    void* out = nullptr;
    const std::string data = "<data><sourcePath>" + s.media->packagesSource() + "</sourcePath></data>";
    if (start) result = start(&request, data.c_str(), &out);
    dlclose(library);
  }
  step.fact("media", s.media->folder());
  step.fact("installed", s.box.path(kApp));
  step.check(result == 0, "the package library installed the sample's packages");
  for (const char* file : {"/ZQZ/Lumora.app/Contents/MacOS/Lumora", "/Applets/ZQZK.xml", "/videoplayer/videoplayer.dylib",
                           "/videoplayer/resources/index.html", "/QZDContainer/QZDContainer_JS.dylib",
                           "/R7Container/R7Container_BL.dylib", "/CoreExtensions/CmdCntr_CoreExt.dylib",
                           "/CoreExtensions/Analytics_CoreExt.dylib", "/ZQZ/Lumora Helper.app/Contents/MacOS/Lumora Helper"})
    step.check(s.box.exists(kApp + std::string(file)), std::string("installed: ") + file);
  // One queue thread: asynchronous messages arrive in the order they were sent.
  // The helpers' manager wakes often, and a helper's report may take long.
  platform::Plist settings;
  settings.setInt("OperationQueueMaxThreads", 1);
  settings.setInt("RemoteHelperManagerWakeMs", 100);
  settings.setInt("RemoteHelperInitWaitMs", 30000);
  step.check(settings.save(s.box.path("/private/var/db/lumora/CoreSettings.plist")), "the core's settings");
  // The helper ends by itself should a run leave it behind.
  platform::Plist helper;
  helper.setInt("LifetimeSeconds", 300);
  writeRemoteHelperScenario(helper);
  return step;
}

DesktopRoad::Step DesktopRoad::start() {
  Step step("the desktop app's host loads the core module");
  State& s = *state_;
  // Views start from nothing and page loads are recorded from before the module is loaded, so
  // index 0 means the player's view and its first load in the later steps.
  headless::reset();
  recordPageLoads(s.pages);
  unsetenv("LUMORA_APPLET_SCENARIO");
  standins::HostConfiguration config;
  const std::string app = s.box.path(kApp);
  // The XML names the core under the sandbox's common folder, while corePath below names the built
  // file. Both package paths are the installed app's folder, and the helper's declaration is part
  // of the same document.
  config.initXml = "<Application ApplicationID=\"ZDCS\" IsServiceInstance=\"1\" MessageBus=\"Ferrox\"><CorePath>" +
                   s.box.path(kCommon) + "/Core/Core.dylib</CorePath><PkrPaths><PrimaryPkrPath>" + app +
                   "</PrimaryPkrPath><PkrPath>" + app + "</PkrPath></PkrPaths>" + kHelperDeclaration + "</Application>";
  config.corePath = s.built.core;
  config.role = "desktopapp";
  // Counted before the host exists; finish() compares with it once the host is gone.
  s.threadsBefore = threadCount();
  s.host = std::make_unique<DesktopAppHost>(config);
  std::string error;
  const bool loaded = s.host->load(error);
  step.check(loaded, "the core module loaded" + (error.empty() ? "" : ": " + error));
  if (!loaded) return step;
  const int initialized = s.host->initialize();
  // Left false, it makes openPlayer(), askAndClose(), helperKeptAlive() and finish() end with one
  // failed check, and the destructor skip finalize.
  s.running = initialized == 1;
  step.fact("initialize", std::to_string(initialized));
  step.check(initialized == 1, "initialize answers 1");
  // Positions in the log stand for order. With 50 lines, command at 12 and analytics at 30 pass;
  // an extension that was not logged gets 50, the list's size, and fails the check against lines.
  const size_t command = s.logged("Loading Applet - CmdCntr_CoreExt for InstanceID - CoreInstance");
  const size_t analytics = s.logged("Loading Applet - Analytics_CoreExt for InstanceID - CoreInstance");
  const size_t lines = s.host->logLines().size();
  step.fact("core extensions", command < analytics && analytics < lines
                                   ? "CmdCntr_CoreExt (group 0), then Analytics_CoreExt (group 1000)"
                                   : "not in their groups");
  step.check(command < lines && analytics < lines, "both core extensions loaded");
  step.check(command < analytics, "the command centre's group before the analytics extension's");
  step.fact("host log", s.host->logFile());
  // The daemon helper: launched once with the hosted extension, reporting back.
  const bool launched = s.pump([] { return !remoteHelperPids(kHelper).empty(); });
  const bool reported = s.pump([&] { return s.wasLogged(std::string("RemoteHelper:") + kHelper + " initialization status: true"); });
  const auto starts = remoteHelperLines(kHelper, "start|");
  step.fact("remote helper", starts.empty() ? "not started" : starts[0]);
  step.check(launched && starts.size() == 1, "the remote helper started once");
  step.check(!starts.empty() && starts[0].find("|--remoteCoreExt=Analytics|--remoteHelper=" + std::string(kHelper)) !=
                                     std::string::npos,
             "the helper's arguments: the hosted extension, then the helper's ID");
  // Filled only when the report did not come: the helper's own record and the host's lines about
  // it go into the failed check's text.
  std::string seen;
  if (!reported) {
    for (const std::string& line : remoteHelperLines(kHelper, "")) seen += "\n  " + line;
    for (const std::string& line : s.host->logLines())
      if (has(line, kHelper) || has(line, "Dropped")) seen += "\n  " + line;
  }
  step.check(reported, "the helper reported its start" + seen);
  // Kept as the name of the thread's folder in /proc/self/task, where finish() looks for it.
  s.managerTask = helpersManagerThread();
  step.check(!s.managerTask.empty(), "the helpers' manager thread runs");
  // The desktop app loads its container applets.
  for (const char* applet : {kContainer, kAnalyticsApplet}) {
    const std::string reply = s.toCore("LoadApplet", "<applet appletID=\"" + std::string(applet) + "\"/>");
    step.check(reply == "<instanceID>" + std::string(kContainerInstance) + "</instanceID>",
               std::string("the host loaded ") + applet + " (" + reply + ")");
  }
  return step;
}

DesktopRoad::Step DesktopRoad::openPlayer() {
  Step step("QZDContainer_JS opens the player");
  State& s = *state_;
  if (!s.running) return step.check(false, "the core module runs"), step;
  const std::string reply = s.containerToCore("LoadApplet", kPlayer);
  const size_t open = reply.find("<instanceID>"), close = reply.find("</instanceID>");
  // 12 is the length of the opening tag. For "<instanceID>P1</instanceID>" close is 14, so
  // substr(12, 2) gives "P1". A reply that does not begin with the tag, or never closes it, leaves
  // the instance empty, and askAndClose() then gives up at once.
  if (open == 0 && close != std::string::npos) s.playerInstance = reply.substr(12, close - 12);
  step.fact("LoadApplet", reply);
  step.check(!s.playerInstance.empty(), "LoadApplet of the player answers an <instanceID>");

  const std::string opened = s.toPlayer("OpenPlayer", kVideo);
  // Counted when made, the view loads its page just after.
  const bool made = s.pump([] { return headless::viewCount() == 1 && !headless::record(0).loads.empty(); });
  step.check(made, "OpenPlayer made the player's view");
  std::string url;
  bool onMain = false;
  {
    std::lock_guard<std::mutex> lock(s.pages->mutex);
    if (!s.pages->loads.empty()) url = s.pages->loads[0].first, onMain = s.pages->loads[0].second;
  }
  // A file URL: the folder's blanks percent-encoded.
  std::string expected = "file://" + s.box.path(kApp) + "/videoplayer/resources/index.html?platform=macarm64";
  // Each replacement makes the text two characters longer, and the search goes on from the same
  // place; as "%20" holds no blank itself, the loop ends. "Zarvo Lumora" becomes "Zarvo%20Lumora".
  for (size_t at = expected.find(' '); at != std::string::npos; at = expected.find(' ', at)) expected.replace(at, 1, "%20");
  step.fact("page", url);
  step.check(url == expected, "the page of the applet's folder: " + expected + " (" + url + ")");
  step.check(onMain, "the window and its page made on the main thread");
  // Has to be checked before DOMReady is sent, which is what brings the window up.
  step.check(!s.wasLogged("Inside showWindow"), "not shown before the page is ready");
  s.fromPage("DOMReady", "");
  // No wait here: the window must be shown within the bridge call itself. VideoData may come
  // later, so the check after this one pumps the loop.
  step.check(s.wasLogged("WindowController|Inside showWindow"), "DOMReady shows the window");
  step.check(s.pump([&] { return s.pageGot("VideoData", kVideoJson); }), "the page received VideoData with the description's JSON");
  step.fact("VideoData", kVideoJson);
  return step;
}

DesktopRoad::Step DesktopRoad::pageMessages() {
  Step step("the page's messages");
  State& s = *state_;
  if (headless::viewCount() == 0) return step.check(false, "the player's page is open"), step;
  s.fromPage("UpdatePlayerInfo", kPlayerInfo);
  const std::string info = s.receivedLine(kContainer, "|UpdateNativeVideoInfo|");
  step.fact("UpdatePlayerInfo", info);
  // The expected line holds "other", the message, its sender, "async" and the data, parted by
  // bars. The message's name has changed on the way from the page, while the data arrives as it
  // was sent.
  step.check(info == std::string("other|UpdateNativeVideoInfo|") + kPlayer + "|async|" + kPlayerInfo,
             "UpdatePlayerInfo reached QZDContainer_JS as UpdateNativeVideoInfo");
  s.fromPage("SendAnalytics", "<data><video.id>intro</video.id><video.action>play</video.action></data>");
  const std::string analytics = s.receivedLine(kAnalyticsApplet, "video.action");
  // Adding 6 of the seven characters in "|async|" keeps the line up to "async" and leaves the long
  // envelope out of the summary. If no line came, npos + 6 wraps round to 5, and substr of an
  // empty string is still empty.
  step.fact("SendAnalytics", analytics.substr(0, analytics.find("|async|") + 6));
  step.check(analytics.rfind(std::string("other|SendAnalyticsForBrakk|") + kPlayer + "|async|", 0) == 0,
             "SendAnalytics reached R7Container_BL as SendAnalyticsForBrakk");
  // The page's event sits inside the envelope as escaped XML text, hence the entity where a tag
  // would open.
  step.check(has(analytics, "<eventMessage>zqzk.analytics.ingest.sendEvent</eventMessage>") &&
                 has(analytics, "<eventXml>&lt;") && has(analytics, "video.id"),
             "the event travels in the analytics envelope with the page's values");
  s.fromPage("OpenUrl", "<data><url>https://example.test/help</url></data>");
  const std::string url = s.receivedLine(kAnalyticsApplet, "|OpenURL|");
  step.fact("OpenUrl", url);
  step.check(url == std::string("other|OpenURL|") + kPlayer + "|async|<data><url>https://example.test/help</url></data>",
             "OpenUrl reached R7Container_BL as OpenURL");
  return step;
}

DesktopRoad::Step DesktopRoad::askAndClose() {
  Step step("QZDContainer_JS asks and closes");
  State& s = *state_;
  if (!s.running || s.playerInstance.empty()) return step.check(false, "the player runs"), step;
  // pageMessages() already left an UpdateNativeVideoInfo line, so only newer ones count: with 3
  // lines now, the search starts at index 3.
  const size_t before = s.received(kContainer).size();
  const std::string asked = s.toPlayer("GetVideoInfo", "");
  step.check(asked == "true", "GetVideoInfo answers true (" + asked + ")");
  std::string stored;
  s.pump([&] {
    const auto lines = s.received(kContainer);
    for (size_t i = before; i < lines.size(); ++i)
      if (has(lines[i], "|UpdateNativeVideoInfo|")) return stored = lines[i], true;
    return false;
  });
  step.fact("GetVideoInfo", stored);
  // This is the information the page sent in pageMessages(), so that step has to run first.
  step.check(has(stored, std::string("|async|") + kPlayerInfo), "the stored information reached QZDContainer_JS");
  const std::string closed = s.toPlayer("ClosePlayer", "");
  step.check(closed == "true", "ClosePlayer answers true (" + closed + ")");
  const bool quit = s.pump([&] { return s.hostGot("Quit", "ProcessExe") == 1; });
  step.check(quit, "the host received Quit as a ProcessExe message");
  step.check(!s.receivedLine(kContainer, "|QuitNativeVideoPlayer|").empty(), "QZDContainer_JS was told the player quits");
  step.fact("host", quit ? "Quit (ProcessExe) from " + std::string(kPlayer) : "no Quit");
  return step;
}

DesktopRoad::Step DesktopRoad::helperKeptAlive() {
  Step step("the remote helper is kept alive");
  State& s = *state_;
  if (!s.running || remoteHelperPids(kHelper).empty()) return step.check(false, "the helper runs"), step;
  const pid_t first = remoteHelperPids(kHelper).back();
  const size_t pongs = remoteHelperLines(kHelper, "pong").size();
  // Two pongs more than at the start, so that answers from before this step do not count: 5 on
  // record means waiting for 7.
  const bool answered = s.pump([&] { return remoteHelperLines(kHelper, "pong").size() >= pongs + 2; });
  step.check(answered, "the helper answered pings over the bus");
  step.check(remoteHelperPids(kHelper).back() == first && processAlive(first), "its pid stayed while it answered");
  ::kill(first, SIGKILL);
  // One unanswered ping a second is its threshold: a new helper follows soon.
  const auto killed = std::chrono::steady_clock::now();
  // If no new helper comes, both pids are equal after the wait and the check below fails with the
  // helper's record in its text.
  const bool relaunched = s.pump([&] { return remoteHelperPids(kHelper).back() != first; });
  const pid_t second = remoteHelperPids(kHelper).back();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  char after[32];
  std::snprintf(after, sizeof after, "%.1f s", seconds);
  step.fact("helper pids", std::to_string(first) + " (killed), then " + std::to_string(second) + " after " + after);
  std::string record;
  for (const std::string& line : remoteHelperLines(kHelper, "")) record += "\n  " + line;
  step.check(relaunched && second != first, "killed, it was relaunched with a new pid; the helper's record:" + record);
  step.check(s.pump([&] { return remoteHelperLines(kHelper, "initialized").size() >= 2; }), "the new helper reported");
  return step;
}

DesktopRoad::Step DesktopRoad::finish() {
  Step step("the desktop app unloads its applets and finalizes");
  State& s = *state_;
  if (!s.running) return step.check(false, "the core module runs"), step;
  // The player goes with its last instance; then the host's own applets.
  step.check(s.containerToCore("UnloadApplet", kPlayer) == "true", "QZDContainer_JS unloaded the player");
  step.check(s.wasLogged("VideoplayerMessageManager|Inside finalize"), "the player finalized");
  // viewCount() still has to be 1 once the view is gone; the deleted flag is what tells. The
  // wait's result is dropped because the next check asks again.
  s.pump([] { return headless::viewCount() == 1 && headless::record(0).deleted; });
  step.check(headless::viewCount() == 1 && headless::record(0).deleted, "the player's view is gone");
  for (const char* applet : {kAnalyticsApplet, kContainer})
    step.check(s.toCore("UnloadApplet", "<applet appletID=\"" + std::string(applet) + "\"/>") == "true",
               std::string("the host unloaded ") + applet);
  const bool finalized = s.host->finalize();
  // Cleared at once, so the destructor does not finalize again.
  s.running = false;
  step.fact("finalize", finalized ? "true" : "false");
  step.check(finalized, "finalize answers true");
  const size_t analytics = s.logged("Unloading Applet - Analytics_CoreExt");
  const size_t command = s.logged("Unloading Applet - CmdCntr_CoreExt");
  // The reverse of start(): analytics must come before the command centre. An extension that was
  // not logged gets the list's size as its position and fails.
  step.check(analytics < command && command < s.host->logLines().size(), "the extensions unloaded in reverse order");
  step.check(s.wasLogged("Inside RemoteHelpersLifecycleMgr: Finalize end"), "the remote helpers' manager ended");
  // 0 stands for no helper on record and fails the check before processAlive() is asked.
  const pid_t helper = remoteHelperPids(kHelper).empty() ? 0 : remoteHelperPids(kHelper).back();
  step.check(helper > 0 && waitUntil([&] { return !processAlive(helper); }), "no helper process left");
  step.check(!s.managerTask.empty() && !fs::exists("/proc/self/task/" + s.managerTask),
             "the helpers' manager thread ended");
  // Every thread the module started ended in finalize: its code goes now.
  s.host.reset();
  const size_t threads = threadCount();
  step.fact("threads", std::to_string(threads) + " once the host unloaded the module (" +
                           std::to_string(s.threadsBefore) + " before it was loaded)");
  // At most, not equal: threads that ran before the module was loaded may have ended since.
  step.check(threads <= s.threadsBefore, "no thread of the module outlived it");
  return step;
}

}  // namespace lumora::testing
