// The applet side of the module interface against a scripted host: dispatch,
// replies crossing to the core, the send helpers and loading through the core.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "testing/Sandbox.h"
#include "utility/LogHooks.h"
#include "videoplayer/applet/AppletMessageManager.h"
#include "videoplayer/applet/CoreHelper.h"

namespace {

// The host's side: every message it got and a reply by message name.
struct ScriptedHost {
  std::vector<MessageObject> got;
  std::map<std::string, std::string> replies;
  std::vector<std::string> logged;
};
// Global because the two hooks below are plain function pointers with no context argument to carry
// it.
ScriptedHost host;

// Records the message before looking up its reply, so unanswered names are counted too. The
// returned pointer leads into host.replies and holds only until that entry changes or the host is
// reset; the null release function tells the receiver there is nothing to free.
const char* hostMessage(MessageStruct* record, MessageReleaseFn* release) {
  if (release) *release = nullptr;
  MessageObject message(record);
  host.got.push_back(message);
  auto it = host.replies.find(message.message);
  return it == host.replies.end() ? "" : it->second.c_str();
}

// Formats into 512 bytes, cutting longer texts, and stores level, component and text joined by
// bars, the form in which the dispatch test compares them.
void logMessage(int32_t level, const char*, const char* component, const char*, const char*, const char* format,
                ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  host.logged.push_back(std::to_string(level) + "|" + component + "|" + text);
}

// Handlers tag their replies, so a test can tell which table was used, and "named" ends with the
// instance ID of the object it ran on.
class TestManager : public AppletMessageManager {
 public:
  AppletMessageOutput named(std::string payload) { return AppletMessageOutput("named:" + payload + ":" + appletInstanceID); }
  AppletMessageOutput whole(MessageObject message) { return AppletMessageOutput("whole:" + message.message); }
  AppletMessageOutput empty(std::string) { return AppletMessageOutput(std::string()); }
  AppletMessageOutput fixed(std::string) { return AppletMessageOutput("fixed"); }
  // The base returns null here, so getInstance can make managers only because of this override.
  AppletMessageManager* createNewInstance() const override { return new TestManager; }
};

TestManager mainManager;

class AppletSide : public ::testing::Test {
 protected:
  void SetUp() override {
    host = ScriptedHost{};
    init_.hostMessageFn = &hostMessage;
    init_.logMessageFn = &logMessage;
    // Assigning a fresh manager drops what the last test left in its fields, including a parent
    // already found. It must come before initialize, which fills the fields again.
    mainManager = TestManager();
    ASSERT_EQ(mainManager.initialize(
                  "<Init><CommandLineArguments><appletID>Viewer_BL</appletID><appletVersion>2.0</appletVersion>"
                  "<appletInstanceID>I1</appletInstanceID><appletDIR>/x/Viewer</appletDIR><isHighDPI>1</isHighDPI>"
                  "</CommandLineArguments></Init>",
                  &init_),
              1);
    // The tables are static, so resetting the manager doesn't touch them. Clearing after
    // initialize also drops whatever that registered, and each test starts with empty tables.
    AppletMessageManager::mFunctionMapper.clear();
    AppletMessageManager::mFunctionMessageObjectMapper.clear();
  }
  void TearDown() override {
    // The per-instance managers sit in a static map and the log hook is set for the whole library,
    // so both would otherwise reach into the next test.
    mainManager.finalize("");
    KIVAUtils::SetLogger(nullptr, nullptr);
  }
  InitializationStructure init_{};
};

}  // namespace

// Makes mainManager the one that CoreHelper sends through and whose createNewInstance serves
// getInstance.
AppletMessageManager* GetMessageManager() { return &mainManager; }

TEST_F(AppletSide, InitializeReadsTheInitXml) {
  EXPECT_EQ(mainManager.appletID, "Viewer_BL");
  EXPECT_EQ(mainManager.appletVersion, "2.0");
  EXPECT_EQ(mainManager.appletInstanceID, "I1");
  EXPECT_EQ(mainManager.appletDIR, "/x/Viewer");
  EXPECT_TRUE(mainManager.isHighDPI);
  TestManager other;
  // XML that doesn't parse still gives 1; the fields just keep their defaults.
  EXPECT_EQ(other.initialize("<not xml", &init_), 1);
  EXPECT_TRUE(other.appletID.empty());
  EXPECT_FALSE(other.isHighDPI);
}

TEST_F(AppletSide, DispatchPrefersTheNameTable) {
  using Named = AppletMessageOutput (AppletMessageManager::*)(std::string);
  using Whole = AppletMessageOutput (AppletMessageManager::*)(MessageObject);
  TestManager bound;
  bound.appletInstanceID = "B";
  // The cast lets a TestManager method sit in a table of base-class methods. That is valid only
  // while the object it is called on really is a TestManager, as mainManager and bound are.
  AppletMessageManager::mFunctionMapper.addFunction("Both", static_cast<Named>(&TestManager::named));
  // The table keeps just the pointer, so bound must outlive every dispatch of this name.
  AppletMessageManager::mFunctionMapper.addFunction("Bound", static_cast<Named>(&TestManager::named), &bound);
  AppletMessageManager::mFunctionMessageObjectMapper.addFunction("Both", static_cast<Whole>(&TestManager::whole));
  AppletMessageManager::mFunctionMessageObjectMapper.addFunction("Whole", static_cast<Whole>(&TestManager::whole));
  struct Case {
    const char* name;
    bool handled;
    std::string output;
  };
  // "Both" is in both tables: the name table gives "named:p:I1", while the other would give
  // "whole:Both". "Bound" ends in B, not I1, because it runs on its own object although
  // mainManager dispatches it.
  for (const Case& c : {Case{"Both", true, "named:p:I1"}, Case{"Bound", true, "named:p:B"},
                        Case{"Whole", true, "whole:Whole"}, Case{"Unknown", false, ""}}) {
    SCOPED_TRACE(c.name);
    MessageObject message;
    message.message = c.name;
    AppletMessageOutput output;
    EXPECT_EQ(mainManager.processMessage(c.name, "p", output, message), c.handled);
    EXPECT_EQ(output.GetOutputStr(), c.output);
  }
  // Comparing the whole list also shows that set-up and the three handled messages logged nothing.
  EXPECT_EQ(host.logged, std::vector<std::string>{"20|AppletMessageManager|WARN: Unknown message is not defined"});
}

TEST_F(AppletSide, RepliesCrossAsStaticOrHeapTexts) {
  static const char kStatic[] = "static reply";
  // A non-null marker that is never called: finding null afterwards proves that GetOutput wrote
  // the value itself.
  MessageReleaseFn release = reinterpret_cast<MessageReleaseFn>(1);
  // Compares addresses, not characters, so a copy of the static text would fail here.
  EXPECT_EQ(AppletMessageOutput(kStatic).GetOutput(&release), kStatic);
  EXPECT_EQ(release, nullptr);

  release = reinterpret_cast<MessageReleaseFn>(1);
  // The temporary reply is gone after this statement, yet the text stays readable because an empty
  // reply is answered with a literal.
  const char* empty = AppletMessageOutput(std::string()).GetOutput(&release);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(release, nullptr);
  EXPECT_FALSE(AppletMessageOutput(std::string()).HasOutputData());
  EXPECT_FALSE(AppletMessageOutput("").HasOutputData());

  const AppletMessageOutput owned(std::string("owned"));
  const char* copy = owned.GetOutput(&release);
  EXPECT_STREQ(copy, "owned");
  EXPECT_EQ(release, &AppletMessageOutput::DeallocateMemoryFn);
  EXPECT_TRUE(owned.HasOutputData());
  // The heap copy belongs to the caller and is freed exactly once, here; copy must not be read
  // after this.
  EXPECT_TRUE(release(copy));
  EXPECT_TRUE(AppletMessageOutput::DeallocateMemoryFn(nullptr));
}

TEST_F(AppletSide, SendHelpersFillTheirFields) {
  struct Case {
    const char* name;
    std::function<void()> send;
    std::string type, targetID, targetVersion;
    bool isAsync, mainThread;
  };
  const std::vector<Case> cases = {
      {"sync core", [] { mainManager.sendSyncMessageToCore("M", "<d/>"); }, "Core", "", "", false, true},
      {"async core", [] { mainManager.sendAsyncMessageToCore("M", "<d/>"); }, "Core", "", "", true, true},
      {"sync container", [] { mainManager.sendSyncMessageToContainer("M", "<d/>"); }, "Container", "", "", false, true},
      {"async container", [] { mainManager.sendAsyncMessageToContainer("M", "<d/>"); }, "Container", "", "", true, true},
      {"sync host", [] { mainManager.sendSyncMessageToProcessExe("M", "<d/>"); }, "ProcessExe", "", "", false, true},
      {"async host", [] { mainManager.sendAsyncMessageToProcessExe("M", "<d/>", false); }, "ProcessExe", "", "", true,
       false},
      {"sync applet", [] { mainManager.sendSyncMessageToApplet("T_BL", "3.0", "M", "<d/>"); }, "Applet", "T_BL", "3.0",
       false, true},
      {"async applet", [] { mainManager.sendAsyncMessageToApplet("T_BL", "3.0", "M", "<d/>"); }, "Applet", "T_BL",
       "3.0", true, true},
  };
  // Only the async host helper takes a mainThread argument. For the others the expected value is
  // whatever a new MessageObject holds, so true in the table means "left at the default", not
  // literally true.
  const bool defaultMainThread = MessageObject().mainThread;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.got.clear();
    c.send();
    // Stops the test unless exactly one message arrived, since the next line indexes the list.
    ASSERT_EQ(host.got.size(), 1u);
    const MessageObject& m = host.got[0];
    EXPECT_EQ(m.targetType, c.type);
    EXPECT_EQ(m.targetID, c.targetID);
    EXPECT_EQ(m.targetVersion, c.targetVersion);
    EXPECT_EQ(m.message, "M");
    EXPECT_EQ(m.xmlData, "<d/>");
    EXPECT_EQ(m.isAsync, c.isAsync);
    EXPECT_EQ(m.mainThread, c.mainThread ? defaultMainThread : false);
    EXPECT_EQ(m.sourceID, "Viewer_BL");
    EXPECT_EQ(m.sourceVersion, "2.0");
    EXPECT_EQ(m.sourceInstanceID, "I1");
  }
  // Only empty source fields are filled.
  host.got.clear();
  // The source ID is set and the source version left empty, so one send shows both sides:
  // "Other_BL" is kept while "2.0" is filled in from the manager.
  MessageObject own;
  own.targetType = "Core";
  own.sourceID = "Other_BL";
  host.replies["Ask"] = "answer";
  own.message = "Ask";
  EXPECT_EQ(mainManager.sendMessage(own), "answer");
  EXPECT_EQ(host.got.at(0).sourceID, "Other_BL");
  EXPECT_EQ(host.got.at(0).sourceVersion, "2.0");
}

TEST_F(AppletSide, ParentFoundOnceThroughTheRelation) {
  host.replies["GetAppletRelation"] =
      "<appletInfo><relative_name>Panel_UI</relative_name><relative_version>1.5</relative_version></appletInfo>";
  host.replies["Hello"] = "hi";
  EXPECT_EQ(mainManager.sendMessageToParent("Hello", "<x/>", true), "hi");
  EXPECT_EQ(mainManager.sendMessageToParent("Hello", "<x/>", false), "hi");
  // Two sends make three messages: one relation query, then "Hello" twice. A parent that wasn't
  // remembered would make four.
  ASSERT_EQ(host.got.size(), 3u);
  EXPECT_EQ(host.got[0].message, "GetAppletRelation");
  EXPECT_EQ(host.got[0].targetType, "Core");
  EXPECT_FALSE(host.got[0].isAsync);
  // Index 0 is the query to the core; the two after it must carry the name and version read from
  // its reply.
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(host.got[i].targetType, "Applet");
    EXPECT_EQ(host.got[i].targetID, "Panel_UI");
    EXPECT_EQ(host.got[i].targetVersion, "1.5");
  }
  EXPECT_TRUE(host.got[1].isAsync);

  // A reply that is not XML leaves the parent unknown: the next send asks again.
  TestManager orphan;
  orphan.initialize("<i/>", &init_);
  host.got.clear();
  host.replies["GetAppletRelation"] = "not xml";
  orphan.sendMessageToParent("Hello", "", true);
  orphan.sendMessageToParent("Hello", "", true);
  // Two queries and two further messages: with no parent to remember, neither send saves the other
  // a query.
  EXPECT_EQ(host.got.size(), 4u);
}

TEST_F(AppletSide, LoadAndUnloadThroughTheCore) {
  struct Case {
    const char* reply;
    bool loaded;
    std::string instance;
  };
  // Only a reply with an instanceID element counts as loaded. A bare "N7" is not XML and fails,
  // and each failure leaves the caller's "mine" as it was.
  for (const Case& c : {Case{"<applet><instanceID>N7</instanceID></applet>", true, "N7"},
                        Case{"<applet/>", false, "mine"}, Case{"N7", false, "mine"}, Case{"", false, "mine"}}) {
    SCOPED_TRACE(c.reply);
    host.got.clear();
    host.replies["LoadApplet"] = c.reply;
    // Set anew in each round, because a successful load overwrites it and the expected payload
    // below carries "mine".
    std::string instance = "mine";
    EXPECT_EQ(mainManager.LoadApplet("Sub_BL", "1.0", instance), c.loaded);
    EXPECT_EQ(instance, c.instance);
    ASSERT_EQ(host.got.size(), 1u);
    EXPECT_EQ(host.got[0].targetType, "Core");
    EXPECT_EQ(host.got[0].xmlData,
              "<?xml version=\"1.0\"?><applet appletID=\"Sub_BL\" appletVersion=\"1.0\" instanceID=\"mine\"/>");
  }
  // The match is exact and case-sensitive: "True" and "1" both count as not unloaded.
  for (const auto& [reply, unloaded] : std::vector<std::pair<std::string, bool>>{
           {"true", true}, {"True", false}, {"1", false}, {"", false}}) {
    host.replies["UnloadApplet"] = reply;
    EXPECT_EQ(mainManager.UnloadApplet("Sub_BL", "1.0", "N7"), unloaded) << reply;
  }
  host.got.clear();
  // Plain text rather than XML, to show that CoreHelper passes the reply through unparsed, where
  // LoadApplet would report failure. Its payload also has no instanceID attribute.
  host.replies["LoadApplet"] = "loaded";
  EXPECT_EQ(CoreHelper().loadNativeApplet("Sub_BL", "1.0"), "loaded");
  EXPECT_EQ(host.got.at(0).xmlData, "<?xml version=\"1.0\"?><applet appletID=\"Sub_BL\" appletVersion=\"1.0\"/>");
}

TEST_F(AppletSide, PerInstanceManagersAndResourceFolder) {
  EXPECT_EQ(AppletMessageManager::getInstance("A", false), nullptr);
  AppletMessageManager* a = AppletMessageManager::getInstance("A", true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->appletInstanceID, "A");
  EXPECT_EQ(AppletMessageManager::getInstance("A", false), a);
  // An empty ID doesn't leave the manager nameless: it gets a non-empty one of its own.
  AppletMessageManager* unnamed = AppletMessageManager::getInstance("", true);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_FALSE(unnamed->appletInstanceID.empty());
  EXPECT_TRUE(AppletMessageManager::removeInstance(a));
  // Removal by pointer already took the entry out, so the same ID is no longer found; a null
  // manager is refused as well.
  EXPECT_FALSE(AppletMessageManager::removeInstance("A"));
  EXPECT_FALSE(AppletMessageManager::removeInstance(static_cast<AppletMessageManager*>(nullptr)));
  // Just the unnamed manager is left, which gives finalize something to delete.
  EXPECT_EQ(AppletMessageManager::mInstances.size(), 1u);
  // False is the normal result here, not a failure: the map is empty afterwards. TearDown calls
  // finalize again, so it must also cope with an empty map.
  EXPECT_FALSE(mainManager.finalize(""));
  EXPECT_TRUE(AppletMessageManager::mInstances.empty());

  lumora::testing::Sandbox box;
  TestManager m;
  m.appletDIR = box.path("/Applets/Foo");
  // Asked before and after the bundle folder is made, on the same manager, so the answer has to
  // come from the disk at each call. The bundle's name is built from the last part of appletDIR:
  // Foo gives FooUI.bundle.
  EXPECT_EQ(m.getResourceDir(), box.path("/Applets/Foo/resource"));
  std::filesystem::create_directories(box.path("/Applets/Foo/FooUI.bundle/Contents/Resources"));
  EXPECT_EQ(m.getResourceDir(), box.path("/Applets/Foo/FooUI.bundle/Contents/Resources"));
}
