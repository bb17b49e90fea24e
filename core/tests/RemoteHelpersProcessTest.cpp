// Remote helpers across real processes in one sandbox: the desktop app's
// host stand-in runs the core module with the command centre in bus mode,
// core launches the remote helper app's stand-in, and a second core runs in
// another host process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "moduleinterface/MessageObject.h"
#include "core/tests/AppletFixtures.h"
#include "core/tests/CoreTestHost.h"
#include "platform/plist/Plist.h"
#include "standins/programs/desktopapp/DesktopAppHost.h"
#include "testing/BusPeer.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/RemoteHelperApp.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility/FileUtils.h"

namespace fs = std::filesystem;
namespace lp = lumora::platform;
using lumora::testing::BusPeer;
using lumora::testing::ChildProcess;
using lumora::testing::helpersManagerThread;
using lumora::testing::killRemoteHelpers;
using lumora::testing::processAlive;
using lumora::testing::remoteHelperLines;
using lumora::testing::remoteHelperPids;
using lumora::testing::waitUntil;

namespace {

// Folder in which the host processes leave their log and record files; hostFile reads them from
// here.
constexpr const char* kHostFolder = "/private/var/db/lumora/DesktopAppHost/";
constexpr const char* kTransport = "zqzk.core.AppletMessage";

// Builds a message for core as serialized text, ready for a host's message list or for the bus.
// The source is "Lumora" whoever sends it; `instance` names the applet instance the message comes
// from.
std::string coreMessage(const std::string& name, const std::string& data, const std::string& instance = "",
                        bool async = false) {
  MessageObject m;
  m.targetType = "Core";
  m.message = name;
  m.xmlData = data;
  m.sourceID = "Lumora";
  m.sourceInstanceID = instance;
  m.isAsync = async;
  return m.ConvertToXMLString(true);
}

// Addresses one applet instance. The target version is fixed at 1.0, the version under which SetUp
// registers the applets.
MessageObject appletMessage(const std::string& appletID, const std::string& instance, const std::string& name) {
  MessageObject m;
  m.targetType = "Applet";
  m.targetID = appletID;
  m.targetVersion = "1.0";
  m.targetInstanceID = instance;
  m.sourceID = "Lumora";
  m.message = name;
  m.xmlData = "<hello/>";
  return m;
}

std::string loadRemote(const std::string& applet, const std::string& type, const std::string& instance) {
  // The instance travels as the message's source instance, not in the applet element, which holds
  // just the ID, version and helper type.
  return coreMessage("LoadRemoteApplet",
                     "<applet appletID=\"" + applet + "\" appletVersion=\"1.0\" remoteAppletType=\"" + type + "\"/>",
                     instance);
}

// Declares one daemon with Analytics as its core extension. `more` is placed inside the
// remoteHelper element after the extension list, which is where ping and resilience parameters
// belong.
std::string daemonDeclaration(const std::string& id, const std::string& more = "") {
  return "<remoteHelpers><remoteHelper><id>" + id + "</id><type>daemon</type><remoteCoreExts>"
         "<remoteCoreExt><id>Analytics</id><version>1.0</version></remoteCoreExt></remoteCoreExts>" +
         more + "</remoteHelper></remoteHelpers>";
}

class HelperProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the first sysPath call and before a host is started, as child processes normally
    // take over this environment.
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    lp::Plist settings;
    // The two waits are long on purpose: a result that shows up well before 20 s must come from a
    // real report and not from a timeout. The manager wakes every 100 ms to keep the ping tests
    // short.
    settings.setInt("OtherInstanceWaitMs", 20000);
    settings.setInt("RemoteHelperInitWaitMs", 20000);
    settings.setInt("RemoteHelperManagerWakeMs", 100);
    fs::create_directories(lp::sysPath("/private/var/db/lumora"));
    ASSERT_TRUE(settings.save(lp::sysPath("/private/var/db/lumora/CoreSettings.plist")));
    corePath_ = coretest::installPackageLibrary();
    // One test applet module is copied under four file names, so the registry can list four
    // separate applets without four builds.
    for (const char* name : {"Player", "Lonely", "LonelyBL", "Engine"})
      coretest::copyModule(TEST_APPLET, inventory_.macFolder + "/" + name + ".dylib");
    coretest::copyModule(CMDCNTR_COREEXT, inventory_.macFolder + "/CmdCntr_CoreExt.dylib");
    coretest::copyModule(ANALYTICS_COREEXT, inventory_.macFolder + "/Analytics_CoreExt.dylib");
    // Lonely has both a UI and a BL part, and its UI part is tied to Engine as its UIX.
    // TwoCoresShareTheirAppletsOverTheBus needs this set: it loads Lonely_UI in one core and
    // Lonely_BL in the other.
    inventory_.describe("Applets", coretest::registration("Player", "BL", "1.0", "Player.dylib") +
                                       coretest::registration("Lonely", "UI", "1.0", "Lonely.dylib") +
                                       coretest::registration("Lonely", "BL", "1.0", "LonelyBL.dylib") +
                                       coretest::registration("Engine", "UIX", "1.0", "Engine.dylib") +
                                       coretest::relationship("Lonely", "UI", "1.0", "UIX", "Engine", "UIX", "1.0") +
                                       coretest::registration("CmdCntr", "CoreExt", "1.0", "CmdCntr_CoreExt.dylib") +
                                       coretest::registration("Analytics", "CoreExt", "1.0", "Analytics_CoreExt.dylib"));
    lp::Plist replies, player, engineReplies, engine, applets;
    replies.setString("Hello", "<fromPlayer/>");
    player.setDict("Replies", replies);
    applets.setDict("Player_BL", player);
    // Lonely_UI is loaded through its engine, so Engine_UIX has to answer LoadUIApplet with
    // "true".
    engineReplies.setString("LoadUIApplet", "true");
    engine.setDict("Replies", engineReplies);
    applets.setDict("Engine_UIX", engine);
    coretest::writeScenario("/private/var/db/lumora/applets.plist", applets, "LUMORA_TESTAPPLET_SCENARIO");
    // Starts with an empty helper scenario; a test that needs special helper behaviour writes its
    // own over it before starting a host.
    scenario(lp::Plist());
  }
  void TearDown() override {
    hosts_.clear();  // SIGTERM: each host finalizes its core
    // Comes after the hosts are gone. While a core still runs, its manager could start a killed
    // daemon again.
    for (const std::string& id : helperIDs_) killRemoteHelpers(id);
    unsetenv(lumora::standins::remotehelper::kScenarioVariable);
  }

  static void scenario(const lp::Plist& plist) { lumora::testing::writeRemoteHelperScenario(plist); }
  // Places the package library and records the core package's version. Helper pings depend on it:
  // RemoteHelpersTest finds them on from version 5.4.
  static void installCorePackage(const std::string& version) {
    coretest::installPackageLibrary("/Library/Application Support/Zarvo/Zarvo Desktop Common/Core");
    coretest::Inventory{"/Applications/Utilities/Zarvo Lumora"}.record("ZQZK", version);
  }
  std::string installHelperApp() { return lumora::testing::installRemoteHelperApp(box_, REMOTEHELPER_STANDIN); }

  // The application ID is also the host's name on the bus: peers reach the service instance as
  // "ZDCS", and the desktop app's other instance goes by "KQZK".
  std::string initXml(const std::string& appID, bool service, const std::string& declarations = "") {
    return coretest::registryInitXml(corePath_, {inventory_.path()}, "", declarations,
                                     "ApplicationID=\"" + appID + "\" IsServiceInstance=\"" +
                                         (service ? "1" : "0") + "\" MessageBus=\"Ferrox\"");
  }
  // A host process running core; its files are named by `role`.
  ChildProcess& startHost(const std::string& role, const std::string& xml, const std::vector<std::string>& messages = {}) {
    // The whole setup goes to the host through this plist, so it must be saved before the process
    // starts. Roles must differ between hosts of one test, or they would share the config and
    // output files.
    lp::Plist config;
    config.setString("InitXml", xml);
    config.setString("Role", role);
    config.setString("CorePath", CORE_MODULE);
    config.setStringArray("Messages", messages);
    const std::string path = lp::sysPath("/private/var/db/lumora/" + role + ".plist");
    EXPECT_TRUE(config.save(path));
    // hosts_ owns the process. The reference returned below stays good until hosts_ is cleared,
    // even when more hosts are added, because the vector holds pointers.
    hosts_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{DESKTOPAPP_STANDIN, "--hostConfig=" + path}, lp::sysPath("/tmp/" + role + ".out")));
    return *hosts_.back();
  }
  static std::string hostFile(const std::string& role, const std::string& suffix) {
    const std::string path = lp::sysPath(std::string(kHostFolder) + role + suffix);
    // A missing file reads as empty text, so a test may start polling before the host has written
    // anything.
    return fs::exists(path) ? lumora::testing::readWholeFile(path) : "";
  }
  static bool logged(const std::string& role, const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // Searches the whole log from its start, so a line written before the call counts too. The
    // limit says how long to poll before giving up.
    return waitUntil([&] { return hostFile(role, ".log").find(text) != std::string::npos; }, limit);
  }
  // Notes an ID for the cleanup in TearDown. Tests call it before starting the host, so a failed
  // assertion later on still leaves no helper running.
  void helper(const std::string& id) { helperIDs_.push_back(id); }

  // Declared first and therefore destroyed last: members go in reverse order, so the host
  // processes in hosts_ are gone before the sandbox they use.
  lumora::testing::Sandbox box_;
  coretest::Inventory inventory_{"/Library/Lumora/Applets"};
  std::string corePath_;
  std::vector<std::unique_ptr<ChildProcess>> hosts_;
  std::vector<std::string> helperIDs_;
};

}  // namespace

TEST_F(HelperProcesses, HelperAppLiesWhereCoreLaunchesIt) {
  std::string folder;
  EXPECT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_LUMORA_UTILITIES_2, folder));
  EXPECT_EQ(installHelperApp(), folder + "ZQZ/Lumora Helper.app/Contents/MacOS/Lumora Helper");
}

TEST_F(HelperProcesses, DaemonIsKeptAliveRelaunchedAndRefusedAtItsLimit) {
  installCorePackage("5.4");
  installHelperApp();
  helper("QZH_D");
  lp::Plist own, plist;
  // The helper answers two pings and then falls silent, so one run shows both a daemon kept alive
  // by its pongs and one given up.
  own.setInt("AnswerPings", 2);
  plist.setDict("QZH_D", own);
  scenario(plist);
  // A ping each second with one miss tolerated makes the silence show within seconds. Two launches
  // are allowed, so the first start and one restart use up the limit and the next attempt is
  // refused.
  startHost("service", initXml("ZDCS", true,
                               daemonDeclaration("QZH_D",
                                                 "<pingParams><pingInterval>1</pingInterval><pingMissThreshhold>1"
                                                 "</pingMissThreshhold></pingParams><resilienceParams>"
                                                 "<maxLaunchCountIn24Hrs>2</maxLaunchCountIn24Hrs>"
                                                 "<showCorruptionIfNotAvailable>TRUE</showCorruptionIfNotAvailable>"
                                                 "</resilienceParams>")));
  ASSERT_TRUE(waitUntil([] { return !remoteHelperPids("QZH_D").empty(); }, std::chrono::seconds(30)))
      << hostFile("service", ".log");
  // The process IDs come from the helper's start records, oldest first, and they stay listed after
  // a process has died. That is why the size can serve as a count of starts.
  const pid_t first = remoteHelperPids("QZH_D")[0];
  // The start record holds the process ID followed by the command-line arguments, here in sorted
  // order.
  EXPECT_EQ(remoteHelperLines("QZH_D", "start|")[0],
            "start|" + std::to_string(first) + "|--remoteCoreExt=Analytics|--remoteHelper=QZH_D");
  // Its report ends the 20 s wait: nothing else could.
  EXPECT_TRUE(logged("service", "RemoteHelper:QZH_D initialization status: true", std::chrono::seconds(15)));
  // Unanswered, it is quit and started again.
  ASSERT_TRUE(waitUntil([] { return remoteHelperPids("QZH_D").size() >= 2; }));
  // Answered pings kept it: both pongs came before the second start.
  size_t pongs = 0;
  // The record is read from its start up to the second process's start line, so pongs the
  // restarted helper sends do not count. The comparison adds 1 for a "pong" line and 0 otherwise.
  for (const std::string& line : lumora::standins::remotehelper::recordOf("QZH_D")) {
    if (line.rfind("start|" + std::to_string(remoteHelperPids("QZH_D")[1]) + "|", 0) == 0) break;
    pongs += line == "pong";
  }
  EXPECT_EQ(pongs, 2u);
  EXPECT_NE(remoteHelperPids("QZH_D")[1], first);
  EXPECT_TRUE(waitUntil([&] { return !processAlive(first); }));
  // An exit by "quit" shows that the first process was asked to leave over the bus and did so by
  // itself.
  EXPECT_FALSE(remoteHelperLines("QZH_D", "exit|quit").empty());
  // The third launch is refused, and the host hears of it.
  EXPECT_TRUE(logged("service",
                     "Inside launch. Ignoring helper launch as the launchCount(2) reached or exceeded the limit(2)"));
  EXPECT_TRUE(waitUntil([] {
    return hostFile("service", ".records").find("CORE_REMOTE_HELPER_LAUNCH_EXCEEDED") != std::string::npos;
  }));
  // Still two starts, although the first process is dead by now: the refused launch created no
  // process.
  EXPECT_EQ(remoteHelperPids("QZH_D").size(), 2u);
}

TEST_F(HelperProcesses, OnDemandHelperIsLaunchedByItsFirstMessageAndAnswers) {
  const std::string program = installHelperApp();
  helper("QZH_Player");
  helper("QZH_Old");
  // A helper of an earlier run still holds its end point.
  ChildProcess leftover({program, "--remoteHelper=QZH_Old"});
  // The old helper must have reported itself ready before core starts, otherwise its disappearance
  // would prove nothing.
  ASSERT_TRUE(waitUntil([] { return !remoteHelperLines("QZH_Old", "initialized").empty(); }));
  MessageObject hello = appletMessage("Player_BL", "i1", "Hello");
  MessageObject again = appletMessage("Player_BL", "i1", "Again");
  // The host works through the list in order: the load registers the helper for i1, "Hello" causes
  // the launch, and "Again" finds it running.
  startHost("service", initXml("ZDCS", true),
            {loadRemote("Player_BL", "onDemand", "i1"), hello.ConvertToXMLString(true),
             again.ConvertToXMLString(true)});
  // The test started this process itself, outside core, so its end shows that core's start cleared
  // away a helper of an earlier run.
  EXPECT_TRUE(waitUntil([&] { return !leftover.running(); }));
  EXPECT_TRUE(logged("service", "host: reply: <instanceID>i1</instanceID>"));
  EXPECT_TRUE(logged("service",
                     "host: reply: <helperReply><remoteHelperID>QZH_Player</remoteHelperID><message>Hello</message>"
                     "</helperReply>"))
      << hostFile("service", ".log");
  // Running now, it is sent the next message without another launch.
  EXPECT_TRUE(logged("service",
                     "host: reply: <helperReply><remoteHelperID>QZH_Player</remoteHelperID><message>Again</message>"));
  const std::vector<std::string> starts = remoteHelperLines("QZH_Player", "start|");
  // One start record for two messages: the second went to the process that was already there.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].find("|--remoteApplet=Player_BL|--remoteAppletInstanceID=i1|--remoteHelper=QZH_Player"),
            std::string::npos)
      << starts[0];
}

TEST_F(HelperProcesses, UnlaunchableHelperGivesLaunchFailure) {
  MessageObject hello = appletMessage("Player_BL", "i1", "Hello");
  // The helper app is deliberately not installed. Loading still succeeds, as an on-demand helper
  // is not launched until its first message, and it is that message which gets the failure as its
  // reply.
  startHost("service", initXml("ZDCS", true),
            {loadRemote("Player_BL", "onDemand", "i1"), hello.ConvertToXMLString(true)});
  EXPECT_TRUE(logged("service",
                     "host: reply: <response><status>failure</status><errorCode>LaunchFailure</errorCode></response>"))
      << hostFile("service", ".log");
  EXPECT_TRUE(logged("service", "Inside launch. Unable to find helper at "));
}

TEST_F(HelperProcesses, ShuttingDownQuitsEveryHelperUnlessTheCommandCentreStays) {
  installCorePackage("5.4");
  installHelperApp();
  helper("QZH_S");
  for (bool exempt : {true, false}) {
    SCOPED_TRACE(exempt ? "command centre exempt" : "nobody exempt");
    const std::string role = exempt ? "exempt" : "plain";
    // Both rounds share a sandbox and the records grow across them, so counts are compared with
    // their values at this point.
    const size_t before = remoteHelperPids("QZH_S").size();
    ChildProcess& host = startHost(role, initXml("ZDCS", true, daemonDeclaration("QZH_S")));
    // Waits for one more "initialized" than before. A mere non-empty check would be met at once in
    // the second round by the first round's line.
    ASSERT_TRUE(waitUntil([&] { return remoteHelperLines("QZH_S", "initialized").size() > before; }));
    // The newest start belongs to this round; earlier entries are processes that have already
    // ended.
    const pid_t pid = remoteHelperPids("QZH_S").back();
    const size_t quits = remoteHelperLines("QZH_S", "message|Quit").size();
    // The desktop app's other instance asks the service instance to shut down.
    BusPeer other("KQZK");
    ASSERT_TRUE(other.live());
    const std::string exemption =
        exempt ? "<exemptionList><coreExtension>CmdCntr_CoreExt</coreExtension></exemptionList>" : "";
    // Sent asynchronously, so no reply tells when it has been handled. The test has to look for
    // its effects instead: a log line in one case, a process that ends in the other.
    ASSERT_TRUE(other.send(kTransport, coreMessage("ShuttingDown", exemption, "", true), {"ZDCS", "1.0"}));
    if (exempt) {
      // Waiting for this line first gives the two checks below their meaning: the message has been
      // handled, and still no Quit was sent.
      EXPECT_TRUE(logged(role, "Skipping ShuttingDown message for CmdCntr_CoreExt!"));
      EXPECT_EQ(remoteHelperLines("QZH_S", "message|Quit").size(), quits);
      EXPECT_TRUE(processAlive(pid));
    } else {
      EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }));
    }
    // The end of core leaves no helper behind.
    const int status = host.stop(SIGTERM, 30000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(hostFile(role, ".log").find("host: finalize: true"), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }));
    // Exactly one Quit in either round: finalize sends it if ShuttingDown did not, and does not
    // repeat it if ShuttingDown did.
    EXPECT_EQ(remoteHelperLines("QZH_S", "message|Quit").size(), quits + 1);
    // Ends this round's host before the next one takes the same bus name "ZDCS". The reference
    // `host` must not be used after this.
    hosts_.clear();
  }
}

TEST_F(HelperProcesses, OnlyPeersAndTheHelperItselfAreHeard) {
  startHost("service", initXml("ZDCS", true));
  // The host has to be on the bus before a peer can send to it, hence the wait for its initialize
  // line.
  ASSERT_TRUE(logged("service", "host: initialize: 1"));
  BusPeer stranger("Stranger");
  ASSERT_TRUE(stranger.send(kTransport, coreMessage("PeriodicRefresh24Hr", "", "", true), {"ZDCS", "1.0"}));
  EXPECT_TRUE(logged("service", "Dropped zqzk.core.AppletMessage from Stranger@1.0: not a peer of this core"));
  // A peer of the desktop app is heard, but cannot speak for a helper.
  BusPeer other("KQZK");
  // A report counts only if its sender is the helper it names. KQZK may talk to this core, but it
  // is not QZH_X, so the pong is refused by a different check from the one that dropped the
  // stranger's message.
  ASSERT_TRUE(other.send("zqzk.core.remotehelper.pong", "<data><remoteHelperID>QZH_X</remoteHelperID></data>",
                         {"ZDCS", "1.0"}));
  EXPECT_TRUE(logged("service", "Report for QZH_X refused: it came from KQZK"));
}

// The service instance in this process, the desktop app's other instance in
// a host process.
TEST_F(HelperProcesses, TwoCoresShareTheirAppletsOverTheBus) {
  using lumora::standins::DesktopAppHost;
  lumora::standins::HostConfiguration config;
  // The service instance runs inside the test process, so the test can call processMessage
  // directly and read the replies, while the second core is reachable over the bus alone.
  config.initXml = initXml("ZDCS", true);
  config.corePath = CORE_MODULE;
  config.role = "service";
  DesktopAppHost service(config);
  std::string error;
  ASSERT_TRUE(service.load(error)) << error;
  ASSERT_EQ(service.initialize(), 1);
  // Loads an applet into the core that receives the message, unlike loadRemote, which places it in
  // a helper.
  auto load = [](const std::string& applet, const std::string& instance) {
    return coreMessage("LoadApplet", "<applet appletID=\"" + applet + "\" appletVersion=\"1.0\"/>", instance);
  };
  // Binds one instance to the "volume" property; without such a binding the instance does not hear
  // the changes sent later.
  auto bind = [](const std::string& applet, const std::string& instance) {
    return coreMessage("RegisterProperties", "<propertyBindings targetID=\"" + applet +
                                                 "\" targetVersion=\"1.0\" targetInstanceID=\"" + instance +
                                                 "\"><propertyID>volume</propertyID></propertyBindings>");
  };
  auto change = [](const std::string& level) {
    MessageObject m(coreMessage("PropertyChange", "<propertyChange><propertyID>volume</propertyID><data><level>" +
                                                      level + "</level></data></propertyChange>"));
    return m.ConvertToXMLString(true);
  };
  // Property changes each instance hears: "<applet>:<level>".
  auto heard = [](const std::string& applet) {
    std::vector<std::string> out;
    for (const std::string& line : coretest::received(applet))
      if (line.rfind("propertyChange,", 0) == 0) {
        // The 7 is the length of "<level>", so a line holding "<level>1</level>" yields "1".
        // Levels come out in the order they were heard.
        const size_t at = line.find("<level>");
        out.push_back(line.substr(at + 7, line.find("</level>") - at - 7));
      }
    return out;
  };
  EXPECT_NE(service.processMessage(MessageObject(load("Lonely_BL", "a1"))).find("a1"), std::string::npos);
  // The binding names instance a1, so the applet must have been loaded under that ID first.
  EXPECT_EQ(service.processMessage(MessageObject(bind("Lonely_BL", "a1"))), "true");
  // Registration with the service instance comes last, so that it covers the instances loaded
  // before it and its "Success" marks the end of the whole list.
  startHost("other", initXml("KQZK", false),
            {load("Player_BL", "b1"), load("Lonely_UI", "u1"), bind("Player_BL", "b1"),
             coreMessage("RegisterRemoteAppletsWithPrimary", "")});
  ASSERT_TRUE(logged("other", "host: reply: Success")) << hostFile("other", ".log");
  // No waiting is needed here: u1 was loaded before the registration whose reply has just been
  // seen.
  ASSERT_NE(hostFile("other", ".log").find("host: reply: <instanceID>u1</instanceID>"), std::string::npos)
      << hostFile("other", ".log");
  // A synchronous message to the other core's instance crosses the bus and is answered.
  const MessageObject hello = appletMessage("Player_BL", "b1", "Hello");
  std::string reply;
  // Polls with the message itself, as the other host's reply may be logged before this core can
  // route to b1. The last reply is kept so that a failure can show it.
  EXPECT_TRUE(waitUntil([&] { return (reply = service.processMessage(hello)) == "<fromPlayer/>"; }))
      << reply << "\n" << hostFile("service", ".log");
  bool crossed = false;
  // The applet's own record confirms that "Hello" arrived at instance b1 in the other process,
  // whatever the reply looked like.
  for (const std::string& line : coretest::received("Player_BL")) crossed |= line.rfind("Hello,b1,", 0) == 0;
  EXPECT_TRUE(crossed);
  // Its applets were registered, its core extensions not.
  const std::string log = hostFile("service", ".log");
  EXPECT_NE(log.find("InstanceID(u1), FerroxID(KQZK), FerroxVersion(1.0), InstanceType(0)"), std::string::npos);
  // The core extensions live under the instance ID "CoreInstance" in both cores, so registering
  // them as remote would make that ID ambiguous.
  EXPECT_EQ(log.find("InstanceID(CoreInstance), FerroxID(KQZK)"), std::string::npos);
  // A change here reaches the other core, which is now an external one.
  EXPECT_EQ(service.processMessage(MessageObject(change("1"))), "true");
  // Player_BL was bound in the other process, so its hearing the level means the change crossed
  // the bus.
  EXPECT_TRUE(waitUntil([&] { return heard("Player_BL").size() == 1; }));
  // The other core, started again, changes the property and withdraws all of its instances.
  hosts_.clear();
  // A new process under the same bus name. It binds nothing itself, which is why Player_BL's list
  // must still be just "1" at the end.
  startHost("again", initXml("KQZK", false),
            {change("2"), coreMessage("UnregisterRemoteAppletsWithPrimary", "")});
  ASSERT_TRUE(logged("again", "host: reply: Success"));
  // The UI instance's business logic hears that its UI went.
  EXPECT_TRUE(waitUntil([] {
    for (const std::string& line : coretest::received("Lonely_BL"))
      if (line.rfind("OnUIQuit,a1,u1", 0) == 0) return true;
    return false;
  })) << hostFile("service", ".log");
  // With b1 withdrawn, the same message must stop reaching the player, so its distinct reply no
  // longer comes back.
  EXPECT_TRUE(waitUntil([&] { return service.processMessage(hello) != "<fromPlayer/>"; }));
  // Each change reached the other instance once and never came back.
  EXPECT_TRUE(waitUntil([&] { return heard("Lonely_BL").size() >= 2; }));
  // The other host is stopped and this core finalized before the lists are compared, so an echo
  // still on its way would have shown up as an extra entry.
  hosts_.clear();
  EXPECT_TRUE(service.finalize());
  EXPECT_EQ(heard("Lonely_BL"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(heard("Player_BL"), (std::vector<std::string>{"1"}));
}

TEST_F(HelperProcesses, FinalizeLeavesNoHelperAndNoManagerThread) {
  installCorePackage("5.4");
  installHelperApp();
  helper("QZH_F");
  lumora::standins::HostConfiguration config;
  // Declared as a daemon, so the manager launches the helper by itself and no message is needed.
  config.initXml = initXml("ZDCS", true, daemonDeclaration("QZH_F"));
  config.corePath = CORE_MODULE;
  config.role = "service";
  lumora::standins::DesktopAppHost service(config);
  std::string error;
  ASSERT_TRUE(service.load(error)) << error;
  ASSERT_EQ(service.initialize(), 1);
  ASSERT_TRUE(waitUntil([] { return !remoteHelperLines("QZH_F", "initialized").empty(); }));
  const pid_t pid = remoteHelperPids("QZH_F")[0];
  // The thread's ID has to be taken while it runs; after finalize there would be nothing left to
  // look up.
  const std::string manager = helpersManagerThread();
  ASSERT_FALSE(manager.empty());
  // No "ShuttingDown" first: finalize itself quits the helper and joins the manager.
  EXPECT_TRUE(service.finalize());
  // Linux keeps one folder per live thread here, so a missing folder means the manager thread has
  // really ended and was not just told to stop.
  EXPECT_FALSE(fs::exists("/proc/self/task/" + manager));
  EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }));
  // One Quit in total: the steps of finalize must not ask the same helper twice.
  EXPECT_EQ(remoteHelperLines("QZH_F", "message|Quit").size(), 1u);
}
