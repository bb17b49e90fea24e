// Applets loaded and unloaded for instances of the host: the test applet
// modules, copied into the sandbox, record every call they get.

#include "core/Applet.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/CoreExternal.h"
#include "core/tests/AppletFixtures.h"
#include "core/tests/CoreTestHost.h"
#include "testing/Sandbox.h"

using coretest::eventTrail;
using coretest::Host;

namespace {

// Keeps a core running so that Applet objects, built directly by the cases and not registered,
// have a host to log and send events to. The modules write down the calls they get, and the cases
// compare that record with what the Applet reports.
class Applets : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::get().reset();
    init_ = Host::get().init();
    // A fatal failure in SetUp keeps the test body from running, so no case works against a core
    // that did not start.
    ASSERT_EQ(CoreExternal::initialize(
                  coretest::withRegistry("<Application ApplicationID=\"lumora.test\"/>").c_str(), &init_),
              1);
  }
  void TearDown() override { CoreExternal::finalize(); }

 public:
  // Public because the cases are plain lambdas outside the class. It takes the host's mutex
  // itself, so a caller must not hold that mutex already.
  size_t hostMessages(const std::string& name) {
    std::lock_guard<std::mutex> lock(Host::get().mutex);
    size_t n = 0;
    for (const auto& m : Host::get().messages) n += m.message == name;
    return n;
  }

 protected:
  lumora::testing::Sandbox sandbox_;
  InitializationStructure init_{};
};

// One built module can stand in for several applets, since each call copies it under the name
// given. The result is the path to hand to an Applet.
std::string module(const std::string& built, const std::string& name) {
  return coretest::copyModule(built, "/Library/Applets/" + name + ".dylib");
}

// Gives the argument the module recorded for the first matching call. Later calls are not seen,
// and an applet without such an event gives an empty string.
std::string initXmlOf(const std::string& appletID, const std::string& event = "initialize") {
  for (const auto& e : coretest::events())
    if (e.applet == appletID && e.event == event) return e.detail;
  return "";
}

struct Case {
  const char* name;
  std::function<void(Applets&)> run;
};

const Case kCases[] = {
    {"SecondInstanceSharesTheModuleAndTheSameInstanceTwiceFails",
     [](Applets&) {
       Applet applet("Player", "BL", "1.0", module(TEST_APPLET, "Player"), "Player", false);
       EXPECT_TRUE(applet.load("A", "lumora.app", "1"));
       // The second instance joins the module that is already running. The single initialize event
       // and its XML, which names only A, show that the module is not told about B.
       EXPECT_TRUE(applet.load("B", "lumora.app", "1"));
       EXPECT_FALSE(applet.load("A", "lumora.app", "1"));
       EXPECT_TRUE(Host::get().logged("40|Applet|Applet ID - Player_BL is already loaded for instance ID - A"));
       EXPECT_EQ(applet.getLocalInstances(), (std::vector<std::string>{"A", "B"}));
       EXPECT_EQ(eventTrail("initialize"), std::vector<std::string>{"Player_BL:initialize"});
       EXPECT_EQ(initXmlOf("Player_BL"),
                 "<?xml version=\"1.0\"?><CommandLineArguments ApplicationID=\"lumora.app\" "
                 "IsServiceInstance=\"1\"><appletID>Player_BL</appletID><appletVersion>1.0</appletVersion>"
                 "<appletInstanceID>A</appletInstanceID><appletDIR>" +
                     lumora::platform::sysPath("/Library/Applets") + "</appletDIR></CommandLineArguments>");
     }},
    {"CoreExtensionAndUIEngineTakeTheirFixedInstance",
     [](Applets&) {
       // Whatever instance is asked for, these two types are recorded under one fixed name. Hence
       // they count as loaded for any instance, a second load under another name is refused, and
       // an unload under a third name still ends them.
       for (const auto& [type, fixed] : {std::pair<std::string, std::string>{"CoreExt", "CoreInstance"},
                                         {"UIX", "UIXInstance"}}) {
         Applet applet("Fixed" + type, type, "1.0", module(TEST_APPLET, "Fixed" + type), "", false);
         EXPECT_TRUE(applet.load("Window1", "lumora.app", "0"));
         EXPECT_EQ(applet.getLocalInstances(), std::vector<std::string>{fixed});
         EXPECT_TRUE(applet.isAppletLoaded("AnyOther"));
         EXPECT_FALSE(applet.load("Window2", "lumora.app", "0"));  // already loaded as the fixed one
         EXPECT_NE(initXmlOf(applet.getAppletID()).find("<appletInstanceID>" + fixed + "<"), std::string::npos);
         EXPECT_TRUE(applet.unload("Window3"));
       }
     }},
    {"BundleFolderIsReplacedByItsExecutable",
     [](Applets&) {
       // The applet is given the bundle's folder. Loading swaps it for the executable inside, and
       // the folder reported to the module follows: it is Contents/MacOS, not the bundle itself.
       const std::string bundle =
           coretest::makeBundle(TEST_APPLET, "/Library/Applets/Viewer.bundle", "Viewer");
       Applet applet("Viewer", "BL", "2.0", bundle, "", false);
       EXPECT_TRUE(applet.load("A", "lumora.app", "1"));
       EXPECT_EQ(applet.getModulePath(), bundle + "/Contents/MacOS/Viewer");
       EXPECT_NE(initXmlOf("Viewer_BL").find("<appletDIR>" + bundle + "/Contents/MacOS</appletDIR>"),
                 std::string::npos);
     }},
    {"ModuleWithoutStartEntryPointFailsWithoutCorruptionEvent",
     [](Applets& t) {
       // The module can be opened but has no function to start it. That leaves no instance behind
       // and is logged, but sends no corruption event, unlike a module that cannot be opened.
       Applet applet("Mute", "BL", "1.0", module(TEST_APPLET_NOSTART, "Mute"), "", false);
       EXPECT_FALSE(applet.load("A", "lumora.app", "1"));
       EXPECT_TRUE(Host::get().logged("40|Applet|Unable to register callback function for  Applet ID - Mute_BL"));
       EXPECT_EQ(t.hostMessages("OnZQZCorruption"), 0u);
       EXPECT_TRUE(applet.getLocalInstances().empty());
     }},
    {"UnopenableModuleSendsTheCorruptionEvent",
     [](Applets& t) {
       // Nothing was copied to this path, so opening the module is what fails.
       Applet applet("Gone", "BL", "1.0", lumora::platform::sysPath("/Library/Applets/Gone.dylib"), "", false);
       EXPECT_FALSE(applet.load("A", "lumora.app", "1"));
       EXPECT_TRUE(Host::get().logged("40|Applet|Load dylib failed : Error : "));
       EXPECT_TRUE(Host::get().logged("40|Applet|Unable to load Applet ID - Gone_BL for instance ID - A"));
       ASSERT_EQ(t.hostMessages("OnZQZCorruption"), 1u);
       // Taken only after hostMessages has returned: that method locks the same mutex, which is
       // not recursive, so locking earlier would hang the test.
       std::lock_guard<std::mutex> lock(Host::get().mutex);
       for (const auto& m : Host::get().messages) {
         if (m.message != "OnZQZCorruption") continue;
         EXPECT_EQ(m.xmlData,
                   "<event><errorType>APPLET_LOAD_FAILED</errorType><errorCode>Gone_BL</errorCode></event>");
         // The host is to get the event without the loader waiting for it, and on its main thread.
         EXPECT_TRUE(m.isAsync);
         EXPECT_TRUE(m.mainThread);
       }
     }},
    {"LastInstanceStopsAndClosesTheModuleOnce",
     [](Applets&) {
       Applet applet("Player", "BL", "1.0", module(TEST_APPLET, "Player"), "", false);
       ASSERT_TRUE(applet.load("A", "lumora.app", "1"));
       ASSERT_TRUE(applet.load("B", "lumora.app", "1"));
       // The instances go from A and B to B, back to B and A, then to A and to none. The module
       // stays open until the last step, so loading A again does not start it a second time: one
       // initialize, one finalize, one close.
       EXPECT_TRUE(applet.unload("A"));
       EXPECT_NE(applet.getAppletMethodHandle("processMessage"), nullptr);  // B still uses it
       EXPECT_TRUE(applet.load("A", "lumora.app", "1"));
       EXPECT_TRUE(applet.unload("B"));
       EXPECT_TRUE(applet.unload("A"));
       EXPECT_EQ(applet.getAppletMethodHandle("processMessage"), nullptr);
       EXPECT_FALSE(applet.unload("A"));
       EXPECT_TRUE(Host::get().logged("40|Applet|Applet ID - Player_BL is not loaded, cannot unload Applet"));
       EXPECT_EQ(eventTrail("initialize").size(), 1u);
       EXPECT_EQ(eventTrail("finalize"), std::vector<std::string>{"Player_BL:finalize"});
       size_t closes = 0;
       for (const auto& line : Host::get().logLines) closes += line == "30|Applet|Unloading applet library";
       EXPECT_EQ(closes, 1u);
     }},
    {"MessageEntryPointLastsAsLongAsItsModule",
     [](Applets&) {
       Applet applet("Player", "BL", "1.0", module(TEST_APPLET, "Player"), "", false);
       EXPECT_EQ(applet.getProcessMessageHandle(), nullptr);
       ASSERT_TRUE(applet.load("A", "lumora.app", "1"));
       void* entry = applet.getAppletMethodHandle("processMessage");
       ASSERT_NE(entry, nullptr);
       EXPECT_EQ(applet.getProcessMessageHandle(), entry);
       // A copy shares the open module with its source and gives the same address without a load
       // of its own.
       Applet twin(applet);
       EXPECT_EQ(twin.getProcessMessageHandle(), entry);
       EXPECT_TRUE(applet.unload("A"));
       // The shared module is closed: neither may hand out its old address.
       EXPECT_EQ(applet.getProcessMessageHandle(), nullptr);
       EXPECT_EQ(twin.getProcessMessageHandle(), nullptr);
       ASSERT_TRUE(applet.load("A", "lumora.app", "1"));
       EXPECT_EQ(applet.getProcessMessageHandle(), applet.getAppletMethodHandle("processMessage"));
       EXPECT_NE(applet.getProcessMessageHandle(), nullptr);
       // The new load belongs to applet alone. The copy stays tied to the module that was closed
       // and does not pick up the reopened one.
       EXPECT_EQ(twin.getProcessMessageHandle(), nullptr);
       EXPECT_TRUE(applet.unload("A"));

       // A module with the older interface must give its message entry point in the same way.
       Applet legacy("Legacy", "BL", "1.0", module(TEST_APPLET_OLDER, "Legacy"), "", false);
       ASSERT_TRUE(legacy.load("A", "lumora.app", "1"));
       EXPECT_NE(legacy.getProcessMessageHandle(), nullptr);
       EXPECT_EQ(legacy.getProcessMessageHandle(), legacy.getAppletMethodHandle("processMessage"));
       EXPECT_TRUE(legacy.unload("A"));
     }},
    {"OlderInterfaceStartsAndStopsByItsOwnNames",
     [](Applets&) {
       Applet applet("Legacy", "BL", "1.0", module(TEST_APPLET_OLDER, "Legacy"), "", false);
       EXPECT_TRUE(applet.load("A", "lumora.app", "1"));
       // Which interface a module has is known once it is loaded. The recorded names show that
       // start and stop then use the older pair of functions.
       EXPECT_TRUE(applet.isOlderInterface());
       EXPECT_TRUE(applet.unload("A"));
       EXPECT_EQ(eventTrail(), (std::vector<std::string>{"Legacy_BL:initializeApplet", "Legacy_BL:finalizeApplet"}));
     }},
    {"UnloadNamingAnotherInstanceLeavesTheModuleRunning",
     [](Applets&) {
       Applet applet("Player", "BL", "1.0", module(TEST_APPLET, "Player"), "", false);
       ASSERT_TRUE(applet.load("A", "lumora.app", "1"));
       // B was never loaded, so the call must fail without touching A: the module gets no finalize
       // and its functions can still be reached.
       EXPECT_FALSE(applet.unload("B"));
       EXPECT_TRUE(Host::get().logged(
           "40|Applet|Applet ID - Player_BL is not loaded for Instance ID - B, cannot unload Applet"));
       EXPECT_TRUE(eventTrail("finalize").empty());
       EXPECT_NE(applet.getAppletMethodHandle("processMessage"), nullptr);
       EXPECT_TRUE(applet.unload("A"));
       EXPECT_EQ(eventTrail("finalize").size(), 1u);
     }},
    {"RemoteInstancesAreFoundWhereverTheyStand",
     [](Applets&) {
       // This constructor takes no type and gets it from the ID, so "Player_BL" gives BL.
       Applet applet("Player_BL", "1.0");
       EXPECT_EQ(applet.getType(), "BL");
       EXPECT_TRUE(applet.addRemoteAppletReference("R1", "app.one", "1.0", NonManaged, ""));
       EXPECT_TRUE(applet.addRemoteAppletReference("R2", "app.two", "2.0", Managed, "helper-2"));
       EXPECT_TRUE(applet.addRemoteAppletReference("R3", "app.three", "3.0", Managed, "helper-3"));
       // The instance ID alone must be unique: R2 is refused although its application, version and
       // helper all differ.
       EXPECT_FALSE(applet.addRemoteAppletReference("R2", "app.other", "9.0", Managed, "x"));
       // Remote entries alone make an applet count as loaded; no module has been opened here.
       EXPECT_TRUE(applet.isLoaded());
       std::vector<std::string> helpers;
       // The empty first argument asks for the helpers of every application. R1 is not managed and
       // is left out, and the others come in the order they were added.
       EXPECT_TRUE(applet.getManagedRemoteInstances("", helpers));
       EXPECT_EQ(helpers, (std::vector<std::string>{"helper-2", "helper-3"}));
       // Removes the middle one of three entries, so R3 moves from index 2 to 1. The checks below
       // make sure it is still found there.
       EXPECT_TRUE(applet.removeRemoteAppletReference("R2"));
       EXPECT_FALSE(applet.removeRemoteAppletReference("R9"));
       std::pair<std::string, std::string> ferrox;
       EXPECT_TRUE(applet.isRemoteEntryExists("R3", ferrox));
       EXPECT_EQ(ferrox, (std::pair<std::string, std::string>{"app.three", "3.0"}));
       EXPECT_FALSE(applet.isRemoteEntryExists("R2"));
       EXPECT_FALSE(applet.isRemoteEntryExists(""));
       ASSERT_EQ(applet.getRemoteInstanceList().size(), 2u);
       EXPECT_EQ(applet.getRemoteInstanceList()[1].instanceID, "R3");
       // Only remote instances: unloading changes nothing and succeeds.
       EXPECT_TRUE(applet.unload("R1"));
       // Without an instance ID all remaining entries go, here R1 and R3.
       applet.removeRemoteAppletReference();
       EXPECT_FALSE(applet.isLoaded());
     }},
};

}  // namespace

// The cases share one running core. The event file is deleted and the host reset before each,
// since counts such as one initialize hold only if nothing is left over from the case before.
TEST_F(Applets, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // This overload reports through the error code instead of throwing, and a file that does not
    // exist yet is no error.
    std::filesystem::remove(lumora::platform::sysPath("/private/var/db/lumora/TestApplets/events"), ec);
    Host::get().reset();
    c.run(*this);
  }
}
