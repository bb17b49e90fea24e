// The applet commands: loading and unloading applet instances by message
// (UI applets through their engine, the corruption events of failures),
// instances registered from elsewhere with their announcements, the hidden
// panel list and the registry texts.

#include <regex>

#include "core/tests/CommandsFixture.h"

using coretest::Commands;
using coretest::Host;
using lumora::platform::RunLoop;

namespace {

// The text in more goes straight behind the appletID attribute, so it must begin with a space.
std::string selector(const std::string& id, const std::string& more = "") {
  return "<applet appletID=\"" + id + "\"" + more + "/>";
}

}  // namespace

// The cases share one running core and depend on their order: GivenInstance loads instance A,
// which AlreadyLoaded then asks for again and gets the same reply. Reordering or removing a case
// can change what later ones see.
TEST_F(Commands, LoadApplet) {
  ASSERT_EQ(start(false), 1);
  // An empty instance asks the core to make up an ID. An empty corruption list means no event is
  // awaited, and a null engineAnswer leaves the engine's replies as they were.
  struct Case {
    const char* name;
    std::string data;
    const char* instance;
    std::string reply;  // "GUID": a fresh one
    std::vector<std::string> corruption;  // errorType, errorCode
    const char* engineAnswer = nullptr;
  };
  // For a missing module the event carries the full module path as its error code, where the other
  // failures carry the applet ID.
  const std::string ghost = inventory_.path() + "/Ghost.dylib";
  const Case cases[] = {
      {"FreshInstance", selector("Player_BL"), "", "GUID", {}},
      {"GivenInstance", selector("Player_BL", " appletVersion=\"1.0\""), "A", "<instanceID>A</instanceID>", {}},
      {"AlreadyLoaded", selector("Player_BL"), "A", "<instanceID>A</instanceID>", {}},
      {"Unregistered", selector("Nobody_BL"), "A", "<error/>", {"APPLET_PARSE_FAILED", "Nobody_BL"}},
      {"WrongVersion", selector("Player_BL", " appletVersion=\"9.0\""), "A", "<error/>",
       {"APPLET_PARSE_FAILED", "Player_BL"}},
      {"CoreExtension", selector("Analytics_CoreExt"), "X", "<error/>", {}},
      {"CoreExtensionExplicit", selector("Analytics_CoreExt", " isExplicitLoadCall=\"true\""), "X",
       "<instanceID>X</instanceID>", {}},
      {"UIWithoutEngine", selector("Lonely_UI"), "L", "<error/>", {"APPLET_LOAD_FAILED", "Lonely_UI"}},
      {"ModuleMissing", selector("Ghost_BL"), "G", "<error/>", {"APPLET_NOT_FOUND", ghost}},
      {"StartFails", selector("Broken_BL"), "B", "<error/>", {"APPLET_GENERIC_FAILURE", "Broken_BL"}},
      {"EngineRefuses", selector("Other_UI"), "O1", "<error/>", {"APPLET_GENERIC_FAILURE", "Other_UI"}, "false"},
      {"EngineAccepts", selector("Panel_UI", " instanceID=\"ignored\""), "P1", "<instanceID>P1</instanceID>", {},
       "true"},
  };
  // The number of corruption events expected so far. The host's list grows over the whole table,
  // reaching six with EngineRefuses.
  size_t corruptions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the request, because the engine's answer decides the reply that handle returns.
    if (c.engineAnswer) replies("Engine_UIX", {{"LoadUIApplet", c.engineAnswer}});
    const std::string reply = handle(core("LoadApplet", c.data, c.instance));
    if (c.reply == "GUID")
      EXPECT_TRUE(std::regex_match(reply, std::regex("<instanceID>[0-9A-Fa-f-]{36}</instanceID>"))) << reply;
    else
      EXPECT_EQ(reply, c.reply);
    if (c.corruption.empty()) continue;
    ++corruptions;
    // The event may arrive after the reply, so the main run loop is run until the list has the
    // expected length, for ten seconds at most.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return hostGot("OnZQZCorruption").size() == corruptions; },
                                         std::chrono::seconds(10)));
    // The newest entry belongs to the current case because the wait above ended at exactly this
    // count.
    EXPECT_EQ(hostGot("OnZQZCorruption").back().xmlData,
              "<?xml version=\"1.0\"?><event><errorType>" + c.corruption[0] + "</errorType><errorCode>" +
                  c.corruption[1] + "</errorCode></event>");
  }
  EXPECT_TRUE(Host::get().logged(
      "40|CoreCommandHandler|Applet cannot load core extensions or UI engines. They are loaded automatically."));
  EXPECT_TRUE(Host::get().logged("20|CoreCommandHandler|Applet is already loaded, appletID - Player_BL"));
  EXPECT_EQ(coretest::eventTrail("initialize").size(), 3u);  // LocManager, Player, Engine
  // The engine got both requests with the applet's path and instance; only
  // the accepted one is recorded.
  const auto engine = received("Engine_UIX");
  // One request from EngineRefuses and one from EngineAccepts. Lonely_UI failed without any
  // message reaching this engine.
  ASSERT_EQ(engine.size(), 2u);
  // The selector said instanceID="ignored", yet the engine sees P1: the instance of the message
  // replaces the one in the data.
  EXPECT_EQ(engine[1], "LoadUIApplet,P1,<?xml version=\"1.0\"?><applet appletID=\"Panel_UI\" instanceID=\"P1\" appletPath=\"" +
                           applet("Panel_UI")->getModulePath() + "\"/>,direct");
  EXPECT_EQ(applet("Panel_UI")->getLocalInstances(), std::vector<std::string>{"P1"});
  EXPECT_TRUE(applet("Other_UI")->getLocalInstances().empty());
  EXPECT_EQ(applet("Engine_UIX")->getHostedApplets(), std::vector<Applet*>{applet("Panel_UI")});
}

// Two instances of one UI applet share an engine, and the table unloads them one after the other
// to show when the engine itself goes. Like the loading test, it depends on the order of its
// cases.
TEST_F(Commands, UnloadApplet) {
  ASSERT_EQ(start(false), 1);
  // The engine must accept both messages, or the loads below would fail and leave nothing to
  // unload.
  replies("Engine_UIX", {{"LoadUIApplet", "true"}, {"UnloadUIApplet", "true"}});
  ASSERT_EQ(handle(core("LoadApplet", selector("Panel_UI"), "P1")), "<instanceID>P1</instanceID>");
  ASSERT_EQ(handle(core("LoadApplet", selector("Panel_UI"), "P2")), "<instanceID>P2</instanceID>");
  ASSERT_EQ(handle(core("LoadApplet", selector("Player_BL"), "A")), "<instanceID>A</instanceID>");
  // The pointer is used through the whole table, also after the engine is unloaded: the Applet
  // object stays registered and then reports isLoaded() as false.
  Applet* engine = applet("Engine_UIX");
  struct Case {
    const char* name;
    std::string id;
    const char* instance;
    const char* reply;
    bool engineLoaded;
  };
  // Unloading an instance that was not loaded counts as success, while an unregistered applet or a
  // core extension gives "false".
  const Case cases[] = {
      {"NotLoaded", "Player_BL", "Z", "true", true},
      {"Unregistered", "Nobody_BL", "A", "false", true},
      {"LoadedCoreExtension", "Analytics_CoreExt", "X", "false", true},
      {"Native", "Player_BL", "A", "true", true},
      {"FirstOfTwoInTheEngine", "Panel_UI", "P1", "true", true},
      {"SecondOfTwoInTheEngine", "Panel_UI", "P2", "true", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handle(core("UnloadApplet", selector(c.id), c.instance)), c.reply);
    // Checked after every case, since only the sequence shows the rule: the engine survives the
    // removal of P1 and goes with P2, its last hosted instance.
    EXPECT_EQ(engine->isLoaded(), c.engineLoaded);
  }
  EXPECT_FALSE(applet("Player_BL")->isLoaded());
  EXPECT_TRUE(applet("Panel_UI")->getLocalInstances().empty());
  EXPECT_TRUE(engine->getHostedApplets().empty());
}

// Each pass resets the host and starts the core anew, so neither recorded messages nor the applet
// registered by the previous pass can affect the counts.
TEST_F(Commands, RegisterAndUnregisterApplet) {
  const std::string data =
      "<applet><type>BL</type><id>Remote_BL</id><version>2.0</version><instanceID>R1</instanceID>"
      "<uiEngineAppletID>Engine_UIX</uiEngineAppletID><uiEngineAppletVersion>1.0</uiEngineAppletVersion></applet>";
  struct Case {
    const char* name;
    bool service;
    std::string data;
    bool announced;
  };
  // The second case changes only the opening of the type element, so the applet differs from the
  // first in nothing but its type.
  const Case cases[] = {
      {"Elsewhere", false, data, true},
      {"CoreExtension", false, std::regex_replace(data, std::regex("<type>BL"), "<type>CoreExt"), false},
      {"ServiceInstance", true, data, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host::get().reset();
    ASSERT_EQ(start(c.service), 1);
    EXPECT_EQ(handle(core("RegisterApplet", c.data)), "<success/>");
    Applet* remote = nullptr;
    ASSERT_TRUE(AppletManager::GetInstance()->getAppletByIDandVersion("Remote_BL", "2.0", &remote));
    EXPECT_EQ(remote->getLocalInstances(), std::vector<std::string>{"R1"});
    // The engine named by ID and version in the data is linked to the already registered applet
    // object, not to a new one.
    EXPECT_EQ(remote->getUIEngine(), applet("Engine_UIX"));
    const auto sent = hostGot("zqzk.core.AppletMessage");
    ASSERT_EQ(sent.size(), c.announced ? 1u : 0u);
    if (c.announced) {
      // The announcement travels wrapped: the data of the outer AppletMessage is itself a message,
      // parsed here to reach its fields.
      const MessageObject announcement(sent[0].xmlData);
      EXPECT_EQ(sent[0].targetID, "ZDCS");
      EXPECT_EQ(announcement.message, "zqzk.core.AppletRegistration");
      EXPECT_EQ(announcement.targetType, "Core");
      EXPECT_TRUE(announcement.isAsync);
      EXPECT_EQ(announcement.xmlData,
                "<applets><applet><appletID>Remote_BL</appletID><appletVersion>2.0</appletVersion>"
                "<instanceID>R1</instanceID></applet></applets>");
    }
    EXPECT_EQ(handle(core("UnregisterApplet", c.data)), "<success/>");
    EXPECT_TRUE(remote->getLocalInstances().empty());
    // The host's list still holds the registration's message. Elsewhere therefore has 1 + 1 = 2,
    // CoreExtension has 1 + 0 = 1 because its removal is announced though its registration was
    // not, and the service instance has none.
    EXPECT_EQ(hostGot("zqzk.core.AppletMessage").size(), c.service ? 0u : 1u + c.announced);
    // Ends this core so that the next start, in the loop or after it, begins with a new registry.
    CoreExternal::finalize();
  }
  ASSERT_EQ(start(false), 1);
  // Well-formed data naming an unknown applet gives the same reply as the malformed data below.
  EXPECT_EQ(handle(core("UnregisterApplet", "<applet><id>Nobody_BL</id><version>1.0</version></applet>")), "<error/>");
  EXPECT_EQ(handle(core("RegisterApplet", "<applet>")), "<error/>");
  EXPECT_EQ(handle(core("UnregisterApplet", "<applet>")), "<error/>");
}

// The file is rewritten between calls without a restart, and the replies follow it, so the command
// must not keep an earlier result.
TEST_F(Commands, HiddenPanelList) {
  ASSERT_EQ(start(false), 1);
  const std::string file = "/Library/Application Support/Zarvo/KIVA/Configs/ServiceConfig.xml";
  EXPECT_EQ(handle(core("GetHiddenPanelListInfo", "")), "<error/>");  // no file
  sandbox_.writeFile(file, "<config><panel>");
  EXPECT_EQ(handle(core("GetHiddenPanelListInfo", "")), "<error/>");
  // A missing file and a malformed one give the same reply; this log line shows that the malformed
  // text was what failed here.
  EXPECT_TRUE(Host::get().logged("40|CoreCommandHandler|initializeHiddenPanelList: ServiceConfig XML is not valid"));
  // Only "false", in any case of letters, hides a panel: Settings and Apps qualify, while "no" and
  // an empty element do not. The panel without a name is left out, the order of name and visible
  // does not matter, and names come back in lower case and in file order.
  sandbox_.writeFile(file,
                     "<config><panel><name>Settings</name><visible>FALSE</visible></panel>"
                     "<panel><name>Store</name><visible>no</visible></panel>"
                     "<panel><name>Home</name><visible/></panel>"
                     "<panel><name></name><visible>false</visible></panel>"
                     "<panel><visible>false</visible><name>Apps</name></panel></config>");
  EXPECT_EQ(handle(core("GetHiddenPanelListInfo", "")),
            "<?xml version=\"1.0\"?><hiddenPanels><panel>settings</panel><panel>apps</panel></hiddenPanels>");
}

TEST_F(Commands, RegistryTextsUnchanged) {
  ASSERT_EQ(start(false), 1);
  std::string registration, relationship;
  AppletManager::GetInstance()->getAppletRegistrationInfo(registration);
  AppletManager::GetInstance()->getAppletRelationshipInfo(relationship);
  // Guards the comparison below, which would also hold if both texts were empty.
  EXPECT_NE(registration.find("Player"), std::string::npos);
  EXPECT_EQ(handle(core("GetAppletRegistrationInfo", "")), registration);
  EXPECT_EQ(handle(core("GetAppletRelationshipInfo", "")), relationship);
}

// A service instance does not start the UI engine itself. The empty reply differs from the
// "<error/>" that a failed load gives in the other mode.
TEST_F(Commands, ServiceInstanceLoadsUIAppletsInTheirRemoteInstances) {
  ASSERT_EQ(start(true), 1);
  // No remote instance answers: the reply is theirs, the empty text.
  EXPECT_EQ(handle(core("LoadApplet", selector("Panel_UI"), "P1")), "");
  EXPECT_FALSE(applet("Engine_UIX")->isLoaded());
}
