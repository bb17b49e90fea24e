// The remote helpers' manager and the remote applet commands, in process:
// the host plays the message bus (through the command-centre stand-in).

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/ExternalGateway.h"
#include "core/RemoteHelpersLifecycleMgr.h"
#include "core/tests/CommandsFixture.h"
#include "testing/ChildProcess.h"
#include "utility/FileUtils.h"

using coretest::Commands;
using coretest::Host;

namespace {

// Starts core in the test process and lets the host answer for the command centre, so helper
// traffic can be read from the host's list of received messages. Launch tests use either no
// program at all or a script that exits at once; reports a real helper would send are played by
// the test through report() and handle(). SetUp does not start core, because several tests must
// first place packages, settings or processes that core looks at while starting.
class Helpers : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    // Says whether a helper's end point is on the bus. The reply follows running_, which starts as
    // false, so a helper counts as not running.
    Host::get().answer = [this](const MessageObject& m) -> const char* {
      if (m.message == "isEndPointAvailable") return running_ ? "1" : "0";
      return nullptr;
    };
  }
  static RemoteHelpersLifecycleMgr* manager() { return RemoteHelpersLifecycleMgr::GetInstance(); }
  // The desktop app's installed core package, as the package library reports it.
  static void installCorePackage(const std::string& version) {
    coretest::installPackageLibrary("/Library/Application Support/Zarvo/Zarvo Desktop Common/Core");
    coretest::Inventory{"/Applications/Utilities/Zarvo Lumora"}.record("ZQZK", version);
  }
  // Asks core's own gateway for the base folder, so the path agrees with the one launch uses.
  // Needs a started core, unlike the folder lookup in LeftoverHelperOfThisAppIsKilledAtStart.
  static std::string helperPath() {
    return ExternalGateway::GetInstance()->GetHostHandlerObject().getQZDPath() +
           "ZQZ/Lumora Helper.app/Contents/MacOS/Lumora Helper";
  }
  static void placeHelper() {
    std::filesystem::create_directories(std::filesystem::path(helperPath()).parent_path());
    // A program that starts and exits without a word: launch succeeds in starting it, but an
    // "initialized" report has to come from the test.
    std::ofstream(helperPath()) << "#!/bin/sh\nexit 0\n";
    ::chmod(helperPath().c_str(), 0755);
  }
  // Messages for a helper app that reached the bus, by name.
  static std::vector<MessageObject> toApp(const std::string& appID, const std::string& name) {
    // The outer message gives the target app and its xmlData holds the real message, so both
    // levels are checked and the inner one is returned.
    std::vector<MessageObject> out;
    for (const MessageObject& m : Host::get().got("zqzk.core.AppletMessage")) {
      MessageObject inner(m.xmlData);
      if (m.targetID == appID && inner.message == name) out.push_back(inner);
    }
    return out;
  }
  // Makes a message that claims to come from `source`. Reports are judged by that sender, so the
  // tests can play the helper itself or somebody else.
  static MessageObject report(const std::string& name, const std::string& data, const std::string& source) {
    MessageObject m = core(name, data);
    m.sourceID = source;
    m.sourceVersion = "";
    return m;
  }
  static std::string load(const std::string& attributes, const std::string& instanceID = "") {
    // An empty instance ID leaves it to core to make one up, which the reply then carries.
    return handle(core("LoadRemoteApplet", "<applet appletID=\"Player_BL\" appletVersion=\"1.0\" " + attributes + "/>",
                       instanceID));
  }
  // No state broadcast may still be queued when the module ends.
  void TearDown() override {
    EXPECT_TRUE(lumora::testing::waitUntil([&] { return stateBroadcastsDelivered(); }));
    Commands::TearDown();
  }
  std::atomic<bool> running_{false};
};

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  // Returns the text between the first `open` and the next `close`, or nothing if either is
  // missing. For "<instanceID>a1</instanceID>" and its two tags the result is "a1".
  const size_t start = text.find(open);
  if (start == std::string::npos) return "";
  const size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? "" : text.substr(start + open.size(), end - start - open.size());
}

}  // namespace

TEST_F(Helpers, PingingFollowsTheInstalledCorePackage) {
  struct Case {
    const char* version;  // null: no core package; "": no package library
    bool on;
  };
  // Pings need at least 5.4. The entry "5.10" shows that version parts are compared as numbers; as
  // plain text it would sort before "5.4".
  const Case cases[] = {{"5.3.9", false}, {"5.4", true}, {"5.4.0", true}, {"5.10", true}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "no package");
    // The case without a version records a different package. The package library itself is still
    // there from the earlier rounds, as the cleanup below removes just the package folder, so this
    // tests a missing package and not a missing library.
    if (c.version) installCorePackage(c.version);
    else coretest::Inventory{"/Applications/Utilities/Zarvo Lumora"}.record("Other", "9.0");
    ASSERT_EQ(start(true), 1);
    EXPECT_EQ(manager()->isPingingOn(), c.on);
    // The manager thread exists to ping and restart helpers, so it is tied to the same condition
    // as the pings.
    EXPECT_EQ(manager()->hasManagerThread(), c.on);
    // Core reads the package version while starting, so it must be ended and the old record
    // removed before the next version can take effect.
    CoreExternal::finalize();
    std::filesystem::remove_all(sandbox_.path("/Applications/Utilities/Zarvo Lumora"));
  }
}

TEST_F(Helpers, PingingIsOffWithoutThePackageLibrary) {
  // No package library has been installed here, so loading it fails. Core still starts; it just
  // goes without pings.
  ASSERT_EQ(start(true), 1);
  EXPECT_FALSE(manager()->isPingingOn());
  EXPECT_TRUE(Host::get().logged("Inside _setPingingStatus. Failed to load PKR library at path: "));
}

TEST_F(Helpers, LoadRemoteAppletRegistersOneHelperPerApplet) {
  ASSERT_EQ(start(true), 1);
  // The type attribute must be there, though its value may be unknown, as
  // UnknownTypeIsLaunchedOnlyByAMessage shows.
  EXPECT_EQ(load(""), "<error/>");  // no remoteAppletType
  // Player_BL gets the helper ID "QZH_Player": the part after the underscore is dropped, so one
  // helper serves the applet.
  const std::string first = load("remoteAppletType=\"onDemand\"");
  const std::string instanceID = between(first, "<instanceID>", "</instanceID>");
  ASSERT_FALSE(instanceID.empty()) << first;
  // Generated IDs often come as a GUID in braces; here the braces must have been removed, as the
  // ID goes into XML and onto a command line.
  EXPECT_EQ(instanceID.find_first_of("{}"), std::string::npos);
  auto helper = manager()->getRemoteHelper("QZH_Player");
  ASSERT_TRUE(helper);
  EXPECT_TRUE(helper->isOnDemandHelper());
  EXPECT_TRUE(applet("Player_BL")->isAppletLoaded(instanceID));
  // The same instance again registers nothing; another one joins the helper.
  EXPECT_EQ(load("remoteAppletType=\"onDemand\"", instanceID), first);
  EXPECT_EQ(helper->getRemoteApplets().size(), 1u);
  // The type differs from the first load's, yet no second helper appears: the instance joins the
  // one already registered under this ID.
  EXPECT_EQ(load("remoteAppletType=\"daemon\"", "second"), "<instanceID>second</instanceID>");
  EXPECT_EQ(helper->getRemoteApplets().size(), 2u);
  EXPECT_EQ(manager()->getRemoteHelper("QZH_Player"), helper);
  // Unloading: not loaded is "true"; a loaded one quits its helper.
  EXPECT_EQ(handle(core("UnloadRemoteApplet", "<applet appletID=\"Player_BL\" appletVersion=\"1.0\"/>", "none")), "true");
  EXPECT_TRUE(manager()->getRemoteHelper("QZH_Player"));
  EXPECT_EQ(handle(core("UnloadRemoteApplet", "<applet appletID=\"Player_BL\" appletVersion=\"1.0\"/>", instanceID)),
            "true");
  // Quitting the helper takes its whole process away, so "second" is unloaded with it although the
  // message named just the first instance.
  EXPECT_FALSE(manager()->getRemoteHelper("QZH_Player"));
  EXPECT_FALSE(applet("Player_BL")->isAppletLoaded(instanceID));
  EXPECT_FALSE(applet("Player_BL")->isAppletLoaded("second"));
  // Two instances shared the process, but it is asked to quit once.
  EXPECT_TRUE(lumora::testing::waitUntil([] { return toApp("QZH_Player", "Quit").size() == 1; }));
}

TEST_F(Helpers, UnknownTypeIsLaunchedOnlyByAMessage) {
  ASSERT_EQ(start(true), 1);
  // An unknown type text is accepted and stored as type none; it does not make the load fail.
  const std::string instanceID = between(load("remoteAppletType=\"other\""), "<instanceID>", "</instanceID>");
  auto helper = manager()->getRemoteHelper("QZH_Player");
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->getType(), kHelperTypeNone);
  // Registering such a helper starts nothing, so no launch has been used yet.
  EXPECT_EQ(helper->getResilienceParams().launchCount, 0u);
  // No helper app on disk: the message uses up a launch and fails.
  MessageObject m;
  m.targetType = "Applet";
  m.targetID = "Player_BL";
  m.targetVersion = "1.0";
  m.targetInstanceID = instanceID;
  m.message = "Hello";
  // The helper is not running, so sending tries to launch it first. With no program on disk that
  // fails, and the sender gets an error reply instead of waiting for an answer.
  EXPECT_EQ(manager()->sendMessageToRemoteHelper("QZH_Player", m),
            "<response><status>failure</status><errorCode>LaunchFailure</errorCode></response>");
  EXPECT_EQ(helper->getResilienceParams().launchCount, 1u);
  EXPECT_EQ(helper->getState(), kHelperCorrupted);
  // An unknown helper ID gives a different reply, and no launch is tried.
  EXPECT_EQ(manager()->sendMessageToRemoteHelper("QZH_None", m), "Undefined");
}

TEST_F(Helpers, HelperReportsCountOnlyFromTheHelper) {
  ASSERT_EQ(start(true), 1);
  // Registered directly with the manager, without applets or extensions, so the reports below are
  // the one thing that can complete a launch.
  manager()->registerRemoteHelper("QZH_A", kHelperTypeOnDemand, {}, {}, PingParams(), ResilienceParams());
  auto helper = manager()->getRemoteHelper("QZH_A");
  placeHelper();
  const std::string initialized = "<data><remoteHelperID>QZH_A</remoteHelperID></data>";
  struct Case {
    const char* name;
    std::string data;
    const char* source;
    const char* reply;
  };
  // A report needs the helper's ID, a sender equal to that ID, and, for "initialized", no status
  // of false. The pong for QZH_Unknown passes because sender and ID agree; that no such helper is
  // registered does no harm.
  const Case cases[] = {
      {"zqzk.core.remotehelper.initialized", "<data><remoteHelperID>QZH_A</remoteHelperID><status>false</status></data>",
       "QZH_A", "<error/>"},
      {"zqzk.core.remotehelper.initialized", initialized, "QZH_B", "<error/>"},
      {"zqzk.core.remotehelper.initialized", "<data/>", "QZH_A", "<error/>"},
      {"zqzk.core.remotehelper.initialized", "not xml", "QZH_A", "<error/>"},
      {"zqzk.core.remotehelper.pong", "<data><remoteHelperID>QZH_Unknown</remoteHelperID></data>", "QZH_Unknown",
       "<success/>"},
      {"zqzk.core.remotehelper.pong", "<data><remoteHelperID>QZH_A</remoteHelperID></data>", "Player_BL", "<error/>"},
      {"zqzk.core.remotehelper.pong", "<data/>", "QZH_A", "<error/>"},
  };
  // None of these ends a waiting launch.
  std::atomic<int> launched{-1};
  // launch blocks until a report or its timeout, so it runs on a thread of its own while this one
  // handles the reports. The start value -1 means that it has not returned yet.
  std::thread waiting([&] { launched = helper->launch(1500) ? 1 : 0; });
  for (const Case& c : cases) EXPECT_EQ(handle(report(c.name, c.data, c.source)), c.reply) << c.name << " " << c.data;
  waiting.join();
  // Zero means launch gave up after its 1500 ms; a single accepted report would have made it 1.
  EXPECT_EQ(launched, 0);
  EXPECT_TRUE(Host::get().logged("Report for QZH_A refused: it came from QZH_B"));
  // The helper's own report ends the wait at once.
  const auto begin = std::chrono::steady_clock::now();
  std::thread waitingAgain([&] { launched = helper->launch(60000) ? 1 : 0; });
  // The report is repeated because the first one may be handled before the new thread has begun to
  // wait. `launched` still holds 0 from the earlier launch, so the loop ends when the second
  // launch has stored 1.
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    return handle(report("zqzk.core.remotehelper.initialized", initialized, "QZH_A")) == "Success" && launched != 0 &&
           launched != -1;
  }, std::chrono::seconds(50)));
  waitingAgain.join();
  EXPECT_EQ(launched, 1);
  // launch was given 60 s, so returning in under 50 s shows that the report ended the wait and not
  // the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(50));
  EXPECT_EQ(helper->getState(), kHelperRunning);
}

TEST_F(Helpers, RefreshSendsOneHeartbeatPerHelperAndResetsCounts) {
  ASSERT_EQ(start(true), 1);
  for (const char* id : {"QZH_A", "QZH_B"})
    manager()->registerRemoteHelper(id, kHelperTypeOnDemand, {}, {}, PingParams(), ResilienceParams());
  auto a = manager()->getRemoteHelper("QZH_A");
  // A failed launch is wanted here: it raises the count that the refresh must clear, and leaves
  // the helper in the corrupted state that the heartbeat must mention.
  a->launch(10);  // no helper app: one launch used
  EXPECT_EQ(a->getResilienceParams().launchCount, 1u);
  // The daily refresh opens a new launch window: it sends a heartbeat per helper and sets the
  // counts back to 0.
  EXPECT_EQ(handle(core("PeriodicRefresh24Hr", "")), "true");
  EXPECT_EQ(a->getResilienceParams().launchCount, 0u);
  // Whole lines only: the last attribute closes each event.
  auto heartbeats = [&] {
    // Lines are gathered under "QZH_A" or "other", so a size of 2 means that both helpers have
    // reported. Lines with the same key are joined.
    std::map<std::string, std::string> out;
    for (const std::string& line : analyticsGot())
      if (line.rfind("zqzk.analytics.ingest.sendEvent|", 0) == 0 && line.find("qzd.launchCountIn24Hrs") != std::string::npos)
        out[line.find("QZH_A") != std::string::npos ? "QZH_A" : "other"] += line;
    return out;
  };
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return heartbeats().size() == 2; }));
  const std::string heartbeatA = heartbeats()["QZH_A"];
  // The state is the one left by the failed launch, so the refresh resets the count without making
  // the helper healthy.
  for (const char* text : {"heartbeat", "Process Container", "corrupted"})
    EXPECT_NE(heartbeatA.find(text), std::string::npos) << text << " in " << heartbeatA;
}

TEST_F(Helpers, UserContextDataUpdatesEnabledHelperParameters) {
  ASSERT_EQ(start(true), 1);
  // The ID is in capitals because the feature entry's name ends in lower-case "player" and still
  // has to find this helper.
  manager()->registerRemoteHelper("QZH_PLAYER", kHelperTypeOnDemand, {}, {}, PingParams(), ResilienceParams());
  auto helper = manager()->getRemoteHelper("QZH_PLAYER");
  auto context = [](const std::string& state) {
    // The parameters are XML held as escaped text inside the data element, so they must be
    // unescaped and then parsed a second time.
    return "<feature-response><feature-entry id=\"qzd.qzh.params.player\" state=\"" + state +
           "\"><data>&lt;remoteHelper&gt;&lt;pingParams&gt;&lt;pingInterval&gt;7&lt;/pingInterval&gt;"
           "&lt;/pingParams&gt;&lt;resilienceParams&gt;&lt;maxLaunchCountIn24Hrs&gt;3&lt;/maxLaunchCountIn24Hrs&gt;"
           "&lt;/resilienceParams&gt;&lt;/remoteHelper&gt;</data></feature-entry></feature-response>";
  };
  // A disabled entry is accepted with "true", but its values are ignored and the interval stays at
  // the default of 60.
  EXPECT_EQ(handle(core("UserContextData", context("DISABLED"))), "true");
  EXPECT_EQ(helper->getPingParams().pingInterval, 60u);
  EXPECT_EQ(handle(core("UserContextData", context("ENABLED"))), "true");
  EXPECT_EQ(helper->getPingParams().pingInterval, 7u);
  // The entry gives no threshold, so the default of 4 is kept: values that are not mentioned are
  // left as they were.
  EXPECT_EQ(helper->getPingParams().missThreshold, 4u);
  EXPECT_EQ(helper->getResilienceParams().maxLaunchCountIn24Hrs, 3u);
  EXPECT_EQ(handle(core("UserContextData", "not xml")), "false");
}

TEST_F(Helpers, FinalizeUnregistersEveryHelper) {
  installCorePackage("5.4");
  ASSERT_EQ(start(true), 1);
  // Makes sure that finalize has a running manager thread to deal with, and not just a table of
  // helpers.
  ASSERT_TRUE(manager()->hasManagerThread());
  manager()->registerRemoteHelper("QZH_A", kHelperTypeOnDemand, {}, {}, PingParams(), ResilienceParams());
  auto helper = manager()->getRemoteHelper("QZH_A");
  EXPECT_TRUE(CoreExternal::finalize());
  EXPECT_TRUE(lumora::testing::waitUntil([] { return toApp("QZH_A", "Quit").size() == 1; }));
  // The test's own pointer is the last one left. A higher count would mean that the manager or a
  // thread still holds the helper after finalize.
  EXPECT_EQ(helper.use_count(), 1);  // the table let it go
}

TEST_F(Helpers, LeftoverHelperOfThisAppIsKilledAtStart) {
  std::string folder;
  EXPECT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_LUMORA_UTILITIES_2, folder));
  // Core is not started yet, so the path comes from the folder lookup and not through the gateway
  // that helperPath uses.
  const std::string leftover = folder + "ZQZ/Lumora Helper.app/Contents/MacOS/Lumora Helper";
  const std::string elsewhere = sandbox_.path("/Elsewhere/Lumora Helper");
  for (const std::string& path : {leftover, elsewhere}) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A copied binary runs under its own path, whereas a script would show up as its shell. Both
    // copies share the file name and differ just in their folder.
    std::filesystem::copy_file("/bin/sleep", path);
  }
  // The sleep of 600 s outlasts the test, so an early end of this process means it was killed.
  lumora::testing::ChildProcess old({leftover, "600"});
  lumora::testing::ChildProcess other({elsewhere, "600"});
  ASSERT_TRUE(old.running());
  // The old process must be running before this call, because the search for leftovers is part of
  // core's start.
  ASSERT_EQ(start(true), 1);
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return !old.running(); }));
  // Another app's program of that name is not this desktop app's helper.
  EXPECT_TRUE(other.running());
}

TEST_F(Helpers, ManagerLaunchesADaemonAndRestartsItUntilTheLimit) {
  lumora::platform::Plist settings;
  // Short waits keep the test quick, and they must be saved before core starts. Nobody sends an
  // "initialized" report here, so each launch runs into the 100 ms limit.
  settings.setInt("OtherInstanceWaitMs", 300);
  settings.setInt("RemoteHelperInitWaitMs", 100);
  settings.setInt("RemoteHelperManagerWakeMs", 100);
  ASSERT_TRUE(settings.save(lumora::platform::sysPath("/private/var/db/lumora/CoreSettings.plist")));
  installCorePackage("5.4");
  ASSERT_EQ(start(true), 1);
  ASSERT_TRUE(manager()->hasManagerThread());
  // The program must be in place before the helper is registered. The manager may launch a daemon
  // right after that, and a missing program would use up one of the two launches.
  placeHelper();
  // A ping each second, one miss tolerated, two launches a window.
  manager()->registerRemoteHelper("QZH_D", kHelperTypeDaemon, {}, {}, PingParams("1", "1", ""),
                                  ResilienceParams("2", "true"));
  auto helper = manager()->getRemoteHelper("QZH_D");
  // No call in this test launches the helper; a count of 1 shows that the manager did it.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return helper->getResilienceParams().launchCount == 1; }));
  // Unanswered, it is quit and relaunched; the third launch is refused.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return helper->getState() == kHelperCorrupted; },
                                         std::chrono::seconds(60)));
  // Launches one and two started the program and were counted. The third was refused at the limit
  // of 2, so it did not raise the count.
  EXPECT_EQ(helper->getResilienceParams().launchCount, 2u);
  // Both started runs went unanswered, and each of them ended with a Quit.
  EXPECT_GE(toApp("QZH_D", "Quit").size(), 2u);
  EXPECT_FALSE(toApp("QZH_D", "Ping").empty());
  EXPECT_TRUE(lumora::platform::RunLoop::main().runUntil(
      [] {
        for (const MessageObject& m : Host::get().got("OnZQZCorruption"))
          if (m.xmlData.find("CORE_REMOTE_HELPER_LAUNCH_EXCEEDED") != std::string::npos) return true;
        return false;
      },
      std::chrono::seconds(20)));
  // Stop comes before join: the stop asks the thread to end and the join waits until it has.
  manager()->stopManagerWorkflow();
  manager()->joinManagerThread();
  EXPECT_FALSE(manager()->hasManagerThread());
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return stateBroadcastsDelivered(); }));
}

TEST_F(Helpers, DeclaredHelpersTakeTheirRegisteredCoreExtensionsOnce) {
  // Covers four outcomes: QZH_X keeps one usable extension out of three entries, QZH_Y has none
  // left, and the last helper has no ID. A bad entry must cost no more than itself.
  const std::string declared =
      "<remoteHelpers>"
      "<remoteHelper><id>QZH_X</id><type>onDemand</type><remoteCoreExts>"
      "<remoteCoreExt><id>Analytics</id><version>1.0</version></remoteCoreExt>"
      "<remoteCoreExt><id>Missing</id><version>1.0</version></remoteCoreExt>"
      "<remoteCoreExt><id>Analytics</id></remoteCoreExt></remoteCoreExts>"
      "<pingParams><pingMissThreshhold>6</pingMissThreshhold></pingParams></remoteHelper>"
      "<remoteHelper><id>QZH_Y</id><type>daemon</type><remoteCoreExts>"
      "<remoteCoreExt><id>Missing</id><version>1.0</version></remoteCoreExt></remoteCoreExts></remoteHelper>"
      "<remoteHelper><type>daemon</type></remoteHelper>"
      "</remoteHelpers>";
  init_ = Host::get().init();
  // Core is initialized directly because the declarations have to be part of the init XML, which
  // this test puts together itself.
  ASSERT_EQ(CoreExternal::initialize(coretest::registryInitXml(corePath_, {inventory_.path()}, "", declared,
                                                              "ApplicationID=\"lumora.cmd\" IsServiceInstance=\"1\"")
                                         .c_str(),
                                     &init_),
            1);
  const size_t extensions = AppletManager::GetInstance()->getCoreExtensions().size();
  auto helper = manager()->getRemoteHelper("QZH_X");
  ASSERT_TRUE(helper);
  // "Missing" is not in the registry and the second "Analytics" entry lacks a version, so one of
  // the three remains.
  ASSERT_EQ(helper->getRemoteCoreExts().size(), 1u);
  EXPECT_EQ(helper->getRemoteCoreExts()[0].appletID, "Analytics_CoreExt");
  EXPECT_EQ(helper->getRemoteCoreExts()[0].instanceID, "CoreInstance");
  // The declaration's threshold of 6 replaces the default of 4.
  EXPECT_EQ(helper->getPingParams().missThreshold, 6u);
  // A declared extension list that yields nothing usable makes the whole helper invalid, so it is
  // not registered.
  EXPECT_FALSE(manager()->getRemoteHelper("QZH_Y"));
  // Listed already: the list keeps one entry, so finalize unloads it once.
  EXPECT_EQ(AppletManager::GetInstance()->getCoreExtensions().size(), extensions);
  // These lines belong, in order, to the unregistered extension, the entry without a version, the
  // helper left without extensions and the helper without an ID.
  for (const char* line : {"Inside _loadRemoteHelpers. No CoreExt found with the id: Missing_CoreExt",
                           "Inside _loadRemoteHelpers. Invalid params for remoteCoreExt",
                           "Inside _loadRemoteHelpers. Invalid configuration for remoteCoreExts",
                           "Inside _loadRemoteHelpers. Invalid RemoteHelper params"})
    EXPECT_TRUE(Host::get().logged(line)) << line;
  // Gives up the test's hold on the helper first, so that finalize can release it completely.
  helper.reset();
  EXPECT_TRUE(CoreExternal::finalize());
}

TEST_F(Helpers, ShuttingDownQuitsEveryHelperUnlessTheCommandCentreStays) {
  for (bool exempt : {true, false}) {
    SCOPED_TRACE(exempt ? "command centre exempt" : "nobody exempt");
    ASSERT_EQ(start(true), 1);
    manager()->registerRemoteHelper("QZH_S", kHelperTypeOnDemand, {}, {}, PingParams(), ResilienceParams());
    // The first round's finalize may already have sent a Quit to the same ID, so the second round
    // compares with the count taken here.
    const size_t quits = toApp("QZH_S", "Quit").size();
    handle(core("ShuttingDown", exempt ? "<exemptionList><coreExtension>CmdCntr_CoreExt</coreExtension></exemptionList>"
                                       : ""));
    // With the command centre exempt the helper stays registered; otherwise it has left the table
    // by the time the message returns.
    EXPECT_EQ(manager()->getRemoteHelper("QZH_S") != nullptr, exempt);
    EXPECT_EQ(toApp("QZH_S", "Quit").size(), quits + (exempt ? 0 : 1));
    // Ends core so that the next round starts from an empty helper table.
    CoreExternal::finalize();
  }
}

TEST_F(Helpers, AnotherCoresRegistrationsTakeCompleteEntriesOnly) {
  ASSERT_EQ(start(true), 1);
  // Stamps the message as coming from the other core. The sender matters later, when a withdrawal
  // without a list is applied to the instances of that core.
  auto fromOther = [](const std::string& name, const std::string& data) {
    MessageObject m = core(name, data);
    m.sourceID = "KQZK";
    m.sourceVersion = "1.0";
    return handle(m);
  };
  // An empty instance leaves the element out altogether, which makes the entry incomplete.
  auto entry = [](const std::string& id, const std::string& instance) {
    return "<applet><appletID>" + id + "</appletID><appletVersion>1.0</appletVersion>" +
           (instance.empty() ? "" : "<instanceID>" + instance + "</instanceID>") + "</applet>";
  };
  // Text that cannot be parsed is refused as a whole, while an incomplete entry in a valid list is
  // merely skipped.
  EXPECT_EQ(fromOther("zqzk.core.AppletRegistration", "<applets"), "<error/>");
  EXPECT_EQ(fromOther("zqzk.core.AppletRegistration",
                      "<applets>" + entry("Player_BL", "r1") + entry("Player_BL", "") + entry("Late_BL", "r2") +
                          "</applets>"),
            "Success");
  EXPECT_TRUE(Host::get().logged("RegisterRemoteApplets: applet entry without a value skipped"));
  // Two entries named Player_BL, but the one without an instance ID was skipped, leaving r1.
  EXPECT_EQ(applet("Player_BL")->getRemoteInstanceList().size(), 1u);
  EXPECT_TRUE(applet("Player_BL")->isAppletLoaded("r1"));
  // Not registered before: registered on the fly, its instance in the other core.
  ASSERT_TRUE(applet("Late_BL"));
  EXPECT_TRUE(applet("Late_BL")->isAppletLoaded("r2"));
  // No list: every instance of that core goes.
  EXPECT_EQ(fromOther("zqzk.core.AppletUnRegistration", ""), "Success");
  EXPECT_FALSE(applet("Player_BL")->isAppletLoaded("r1"));
  EXPECT_FALSE(applet("Late_BL")->isAppletLoaded("r2"));
}
