// The router delivering to applets of a registry read from a stand-in
// inventory: instances, UI engines, roles, broadcasts, the older interface,
// the command centre stand-in playing the other instances, and the
// corruption dialog.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "core/AppletManager.h"
#include "core/CoreExternal.h"
#include "core/ExternalGateway.h"
#include "core/tests/AppletFixtures.h"
#include "core/tests/CoreTestHost.h"
#include "platform/runloop/RunLoop.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

using coretest::Host;
using coretest::Inventory;
using coretest::registration;
using coretest::send;
using lumora::platform::RunLoop;

namespace {

// Two roles of different kinds. Viewer names an applet, version and instance, so a message to it
// can be delivered with nothing else filled in. Shell names ProcessExe with neither version nor
// instance, which makes the host itself the receiver.
constexpr const char* kRoles =
    "<AppletRoles><AppletRole><Role>Viewer</Role><AppletID>Player_BL</AppletID>"
    "<AppletVersion>1.0</AppletVersion><AppletInstanceID>A</AppletInstanceID></AppletRole>"
    "<AppletRole><Role>Shell</Role><AppletID>ProcessExe</AppletID></AppletRole></AppletRoles>";

// SetUp prepares the files but does not start core. Each test calls start() itself, so that it can
// first change the settings or install the host's answer.
class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main thread
    Host::get().reset();
    setenv("LUMORA_ROOT", sandbox_.root().c_str(), 1);
    // The environment belongs to the whole process, so a scenario left by the shell or by an
    // earlier test would otherwise still be in force here.
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    unsetenv("LUMORA_TESTAPPLET_SCENARIO");
    // The number is how long core waits for another instance's answer, in milliseconds. The test
    // of the command centre overwrites it before starting core.
    coretest::writeCoreSettings(300);
    corePath_ = coretest::installPackageLibrary();
    std::string elements;
    // One test applet under four file names, so the differences between these applets come from
    // their registrations below.
    for (const char* name : {"Player", "Panel", "Engine", "R7Container"})
      coretest::copyModule(TEST_APPLET, inventory_.macFolder + "/" + name + ".dylib");
    coretest::copyModule(TEST_APPLET_OLDER, inventory_.macFolder + "/Legacy.dylib");
    coretest::copyModule(CMDCNTR_COREEXT, inventory_.macFolder + "/CmdCntr_CoreExt.dylib");
    coretest::copyModule(ANALYTICS_COREEXT, inventory_.macFolder + "/Analytics_CoreExt.dylib");
    // An applet's ID is its name and type joined by an underscore: "Player" and "BL" are looked up
    // as Player_BL. The relationship at the end makes Engine_UIX the UI engine of Panel_UI.
    inventory_.describe("Applets", registration("Player", "BL", "1.0", "Player.dylib") +
                                       registration("Panel", "UI", "1.0", "Panel.dylib") +
                                       registration("Engine", "UIX", "1.0", "Engine.dylib") +
                                       registration("R7Container", "BL", "1.0", "R7Container.dylib") +
                                       registration("Legacy", "BL", "1.0", "Legacy.dylib") +
                                       registration("CmdCntr", "CoreExt", "1.0", "CmdCntr_CoreExt.dylib") +
                                       registration("Analytics", "CoreExt", "1.0", "Analytics_CoreExt.dylib") +
                                       coretest::relationship("Panel", "UI", "1.0", "UIX", "Engine", "UIX", "1.0"));
  }
  // Runs even when an ASSERT has ended the body early. The fixture's members are destroyed only
  // afterwards, so the sandbox still exists while core finalizes.
  void TearDown() override { CoreExternal::finalize(); }
  // Returns core's own result, 1 for success. The tests that exchange messages with other
  // instances pass false; those that load applets here pass true. Being a member, init_ stays at a
  // valid address until after TearDown.
  int start(bool service) {
    init_ = Host::get().init();
    const std::string attributes =
        std::string("ApplicationID=\"lumora.route\" IsServiceInstance=\"") + (service ? "1" : "0") + "\"";
    return CoreExternal::initialize(
        coretest::registryInitXml(corePath_, {inventory_.path()}, "", kRoles, attributes).c_str(), &init_);
  }
  // The version is fixed because all registrations above use 1.0. The result stays null if the
  // lookup sets nothing, and the tests use it without checking, so the ID must be registered.
  Applet* applet(const std::string& id) {
    Applet* a = nullptr;
    AppletManager::GetInstance()->getAppletByIDandVersion(id, "1.0", &a);
    return a;
  }
  // processMessage events of one applet: "message,instance,data,delivery".
  static std::vector<std::string> received(const std::string& appletID) { return coretest::received(appletID); }
  static std::vector<MessageObject> hostGot(const std::string& name) { return Host::get().got(name); }
  lumora::testing::Sandbox sandbox_;
  std::string corePath_;
  InitializationStructure init_{};
  const Inventory inventory_{"/Inventories/Routing"};
};

// An empty instance means every loaded instance of the applet. Tests that address a role or
// everyone start from this message and replace targetType.
MessageObject toApplet(const std::string& id, const std::string& instance, const std::string& name) {
  MessageObject m;
  m.targetType = "Applet";
  m.targetID = id;
  m.targetVersion = "1.0";
  m.targetInstanceID = instance;
  m.message = name;
  m.xmlData = "<data/>";
  return m;
}

}  // namespace

TEST_F(Routing, OneInstanceAllInstancesAndABroadcast) {
  ASSERT_EQ(start(true), 1);
  ASSERT_TRUE(applet("Player_BL")->load("A", "lumora.route", "1"));
  ASSERT_TRUE(applet("Player_BL")->load("B", "lumora.route", "1"));
  bool released = false;
  EXPECT_EQ(send(toApplet("Player_BL", "A", "Play"), &released), "reply:Play@A");
  EXPECT_TRUE(released);  // the applet's own text, handed through with its release function
  EXPECT_EQ(coretest::eventTrail("release").size(), 1u);
  EXPECT_EQ(received("Player_BL"), std::vector<std::string>{"Play,A,<data/>,direct"});

  // Without an instance the message goes to A and then B, in the order they were loaded, and the
  // caller gets the last reply, Pause@B rather than Pause@A.
  EXPECT_EQ(send(toApplet("Player_BL", "", "Pause")), "reply:Pause@B");
  MessageObject everyone = toApplet("*", "", "Hello");
  everyone.targetType = "*";
  // A broadcast has no single applet's text to return, so the reply is a plain "true".
  EXPECT_EQ(send(everyone), "true");
  // The record grows over the whole test: one Play for A, then Pause and Hello for both instances,
  // five entries in all.
  EXPECT_EQ(received("Player_BL"),
            (std::vector<std::string>{"Play,A,<data/>,direct", "Pause,A,<data/>,direct", "Pause,B,<data/>,direct",
                                      "Hello,A,<data/>,direct", "Hello,B,<data/>,direct"}));
  // Core extensions are loaded: the analytics stand-in recorded the broadcast.
  EXPECT_NE(sandbox_.readFile("/private/var/db/lumora/Analytics_CoreExt/Received").find("Hello||<data/>"),
            std::string::npos);
}

TEST_F(Routing, UIEngineReceivesItsAppletsMessages) {
  ASSERT_EQ(start(true), 1);
  ASSERT_EQ(applet("Panel_UI")->getUIEngine(), applet("Engine_UIX"));
  // The engine's own instance is "any". The A in the events expected below therefore comes from
  // the message's target, not from the engine that received it.
  ASSERT_TRUE(applet("Engine_UIX")->load("any", "lumora.route", "1"));
  ASSERT_TRUE(applet("Panel_UI")->load("A", "lumora.route", "1"));
  EXPECT_EQ(send(toApplet("Panel_UI", "A", "Draw")), "reply:Draw@A");  // a pass-through caller
  // The same delivery entered through the gateway directly: it must take the same way to the
  // engine and return the same kind of reply.
  EXPECT_EQ(ExternalGateway::GetInstance()->sendMessageToApplet(toApplet("Panel_UI", "A", "Redraw")),
            "reply:Redraw@A");
  // Panel_UI is loaded and was the target, yet it sees neither message; its engine takes its
  // place.
  EXPECT_TRUE(received("Panel_UI").empty());
  EXPECT_EQ(received("Engine_UIX"),
            (std::vector<std::string>{"Draw,A,<data/>,intercore", "Redraw,A,<data/>,intercore"}));
}

TEST_F(Routing, RolesResolveToAnAppletOrToTheHost) {
  ASSERT_EQ(start(true), 1);
  ASSERT_TRUE(applet("Player_BL")->load("A", "lumora.route", "1"));
  // The role's name stands in targetType and the ID and instance stay empty. Core fills them from
  // the roles: Viewer becomes Player_BL, instance A, hence the reply Show@A.
  MessageObject byRole = toApplet("", "", "Show");
  byRole.targetType = "Viewer";
  EXPECT_EQ(send(byRole), "reply:Show@A");
  EXPECT_EQ(received("Player_BL"), std::vector<std::string>{"Show,A,<data/>,direct"});
  MessageObject toShell = toApplet("", "", "Open");
  toShell.targetType = "Shell";
  // The pointer is used after the lambda returns, so it has to point to something lasting, here a
  // string literal.
  Host::get().answer = [](const MessageObject& m) -> const char* { return m.message == "Open" ? "opened" : nullptr; };
  EXPECT_EQ(send(toShell), "opened");
  const auto got = hostGot("Open");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].targetType, "Shell");  // unchanged
  EXPECT_EQ(got[0].targetID, "");
}

TEST_F(Routing, OlderInterfaceAcceptsOnlyAsynchronousCallbacks) {
  ASSERT_EQ(start(true), 1);
  ASSERT_TRUE(applet("Legacy_BL")->load("A", "lumora.route", "1"));
  // The message the applet is to send back. It travels as XML inside the data of CallBack, and the
  // applet's result for it comes back as the reply to send().
  MessageObject back;
  back.targetType = "ProcessExe";
  back.message = "FromLegacy";
  // The synchronous call is refused and gives "false"; the asynchronous one gives "true". Only the
  // second may reach the host, so one FromLegacy is awaited below.
  for (bool isAsync : {false, true}) {
    back.isAsync = isAsync;
    MessageObject m = toApplet("Legacy_BL", "A", "CallBack");
    m.xmlData = back.ConvertToXMLString(true);
    EXPECT_EQ(send(m), isAsync ? "true" : "false");
  }
  EXPECT_TRUE(Host::get().logged("Native Applet is making Sync call, this is not allowed."));
  // An accepted callback is delivered later, so the main run loop has to turn while the test
  // waits.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return hostGot("FromLegacy").size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(coretest::eventTrail("freeMemory").size(), 2u);  // each reply handed back to the applet
}

TEST_F(Routing, OtherInstancesAnswerThroughTheCommandCentre) {
  // Wide margins on both sides of the wait: a busy machine may take long to
  // run the prompt answer's thread.
  coretest::writeCoreSettings(1500);
  // The host plays the other instances: it answers each request after the
  // delay its message name asks for, with the request's ID.
  // Shared with the host's answer, which core's threads may still call while
  // it finalizes, after this body has ended. Set before core starts, so no
  // thread of core reads it while it changes; nothing is answered until the
  // cases begin.
  struct Answers {
    std::vector<std::thread> threads;
    std::mutex mutex;
    // Negative means that requests get no answer. It is atomic because the test changes it while
    // core's threads may be reading it.
    std::atomic<int> delayMs{-1};
  };
  const auto answers = std::make_shared<Answers>();
  std::atomic<int>& delayMs = answers->delayMs;
  Host::get().answer = [answers](const MessageObject& m) -> const char* {
    if (m.message != "zqzk.core.AppletMessage" || answers->delayMs < 0) return nullptr;
    // The request proper is the XML inside the forwarded message. Its ID is what lets core match
    // an answer to the waiting sender.
    const std::string requestID = MessageObject(m.xmlData).requestID;
    std::lock_guard<std::mutex> lock(answers->mutex);
    // Answering from a thread lets this call return at once, while the sender is still waiting.
    // The delay is copied now, so the next case's value does not alter an answer already under
    // way.
    answers->threads.emplace_back([requestID, delay = answers->delayMs.load()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      // Two layers: the inner message holds the reply text, the outer one the request's ID. Core
      // takes both off, and the sender receives just "<answer/>".
      MessageObject response;
      response.targetType = "Applet";
      response.message = "zqzk.core.AppletMessage";
      response.xmlData = "<answer/>";
      MessageObject answer;
      answer.targetType = "Applet";
      answer.requestID = requestID;
      answer.message = "zqzk.core.AppletMessage";
      answer.xmlData = response.ConvertToXMLString(true);
      send(answer);
    });
    return nullptr;
  };
  ASSERT_EQ(start(false), 1);
  struct Case {
    int delayMs;  // -1: never answered
    const char* reply;
  };
  // With a wait of 1500 ms, an answer after 20 ms arrives in time. One after 4000 ms is too late,
  // and with -1 none comes; both give an empty reply.
  for (const Case& c : {Case{20, "<answer/>"}, Case{4000, ""}, Case{-1, ""}}) {
    SCOPED_TRACE(c.delayMs);
    delayMs = c.delayMs;
    EXPECT_EQ(send(toApplet("Elsewhere_BL", "Z", "Ask")), c.reply);
  }
  {
    // The late answer is due about 4000 ms after the second case began, while the last two cases
    // take about 3000 ms together, so joining waits for it before the log is checked. The last
    // case left the delay at -1, so a request arriving meanwhile returns before it needs this
    // mutex. Joining is also required because destroying a joinable std::thread ends the process.
    std::lock_guard<std::mutex> lock(answers->mutex);
    for (std::thread& t : answers->threads) t.join();
  }
  EXPECT_TRUE(Host::get().logged("Message 'Ask': Waiting for response from other instance timed out."));
  EXPECT_TRUE(Host::get().logged("There is no entry found for the request Id - "));  // the late one
  // The late answer, queued as a request of its own, may come back too.
  std::vector<MessageObject> forwarded;
  for (const auto& m : hostGot("zqzk.core.AppletMessage"))
    if (MessageObject(m.xmlData).message == "Ask") forwarded.push_back(m);
  // One for each case: requests that time out have been forwarded too.
  ASSERT_EQ(forwarded.size(), 3u);
  EXPECT_EQ(forwarded[0].targetID, "ZDCS");
  EXPECT_EQ(forwarded[0].targetType, "ProcessExe");
}

TEST_F(Routing, RequestFromAnotherInstanceIsAnsweredWithSourceAndTargetSwapped) {
  ASSERT_EQ(start(false), 1);
  MessageObject request;
  request.targetType = "Core";
  request.targetID = "Core_Target";
  request.targetInstanceID = "T1";
  request.sourceID = "Remote_BL";
  request.sourceVersion = "2.0";
  request.sourceInstanceID = "R1";
  request.requestID = "req-1";
  request.message = "NoSuchCommand";
  // The reply only says that the request was taken. The real answer reaches the host later as a
  // message of its own.
  EXPECT_EQ(send(request), "Undefined");  // queued
  MessageObject answer;
  ASSERT_TRUE(lumora::testing::waitUntil(
      [&] {
        for (const auto& m : hostGot("zqzk.core.AppletMessage")) {
          MessageObject inner(m.xmlData);
          // Other traffic may use the same message name, so the request's ID picks out the answer.
          if (inner.requestID == "req-1") {
            answer = inner;
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(10)));
  // The source Remote_BL, 2.0, R1 has become the target, and the old target Core_Target, T1 the
  // source. A command core does not know is answered in the same way.
  EXPECT_EQ(answer.targetID, "Remote_BL");
  EXPECT_EQ(answer.targetVersion, "2.0");
  EXPECT_EQ(answer.targetInstanceID, "R1");
  EXPECT_EQ(answer.sourceID, "Core_Target");
  EXPECT_EQ(answer.sourceInstanceID, "T1");
  EXPECT_TRUE(answer.isAsync);
}

TEST_F(Routing, CorruptionErrorShowsTheDialogFirst) {
  ASSERT_EQ(start(true), 1);
  ASSERT_TRUE(applet("R7Container_BL")->load("Main", "lumora.route", "1"));
  std::atomic<bool> dialogFirst{false};
  Host::get().answer = [&](const MessageObject& m) -> const char* {
    // Looks at the container's record at the moment the host is told. Checking both records at the
    // end would show that both messages arrived, but not which came first.
    if (m.message == "OnZQZCorruption") dialogFirst = !received("R7Container_BL").empty();
    return nullptr;
  };
  ExternalGateway::GetInstance()->showCorruptionError("APPLET_LOAD_FAILED", "Player_BL");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return hostGot("OnZQZCorruption").size() == 1; },
                                       std::chrono::seconds(10)));
  EXPECT_TRUE(dialogFirst.load());
  // The third field is empty because this message carries no data.
  EXPECT_EQ(received("R7Container_BL"), std::vector<std::string>{"ShowingCorruptionDialog,Main,,direct"});
  EXPECT_EQ(hostGot("OnZQZCorruption")[0].xmlData,
            "<?xml version=\"1.0\"?><event><errorType>APPLET_LOAD_FAILED</errorType><errorCode>Player_BL</errorCode></event>");
}
