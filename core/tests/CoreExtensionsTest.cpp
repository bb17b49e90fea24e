// Core extensions loaded by the registry: selection by the init XML, front
// places, priority groups one after the other with one thread per extension,
// the start-up callback after the command centre's group, unloading last to
// first. The extensions are copies of the test applet, which records when
// its initialize began and ended.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>

#include "core/AppletManager.h"
#include "core/CoreExternal.h"
#include "core/tests/AppletFixtures.h"
#include "core/tests/CoreTestHost.h"
#include "testing/Sandbox.h"
#include "utility/XMLParser2.h"

using coretest::Host;
using coretest::Inventory;
using coretest::registration;

namespace {

class CoreExtensions : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::get().reset();
    setenv("LUMORA_ROOT", sandbox_.root().c_str(), 1);
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    corePath_ = coretest::installPackageLibrary();
    init_ = Host::get().init();
    // The router and the host first; the registry under test comes afresh.
    ASSERT_EQ(CoreExternal::initialize(coretest::registryInitXml(corePath_, {}).c_str(), &init_), 1);
    AppletManager::Finalize();
  }
  void TearDown() override { CoreExternal::finalize(); }

  // Registers the extensions in the given order (each its own module copy,
  // "-" as a path: a module that does not exist) and initialises with `more`.
  int32_t initialize(const std::vector<std::pair<std::string, std::string>>& extensions,
                     const std::string& more) {
    std::string elements;
    lumora::platform::Plist scenario;
    for (const auto& [name, path] : extensions) {
      if (path != "-") coretest::copyModule(TEST_APPLET, inventory_.macFolder + "/" + name + ".dylib");
      elements += registration(name, "CoreExt", "1.0", name + ".dylib");
      lumora::platform::Plist settings;
      settings.setInt("InitializeMilliseconds", 300);
      scenario.setDict(name + "_CoreExt", settings);
    }
    coretest::writeScenario("/private/var/db/lumora/applets.plist", scenario, "LUMORA_TESTAPPLET_SCENARIO");
    inventory_.describe("Extensions", elements);
    KIVAUtils::XMLParser2 xml;
    EXPECT_TRUE(xml.initWithXMLString(coretest::registryInitXml(corePath_, {inventory_.path()}, "", more,
                                                                "ApplicationID=\"lumora.ext\" IsServiceInstance=\"1\"")));
    return AppletManager::GetInstance()->initialize(xml, [this] {
      ++callbacks_;
      callbackAt_ = coretest::steadyNow();
    });
  }
  std::vector<std::string> loadOrder() {
    std::vector<std::string> out;
    for (Applet* a : AppletManager::GetInstance()->getCoreExtensions()) out.push_back(a->getName());
    return out;
  }
  std::map<std::string, coretest::Event> started() {
    std::map<std::string, coretest::Event> out;
    for (const auto& e : coretest::events())
      if (e.event == "initialize") out[e.applet.substr(0, e.applet.find('_'))] = e;
    return out;
  }

  lumora::testing::Sandbox sandbox_;
  std::string corePath_;
  InitializationStructure init_{};
  const Inventory inventory_{"/Inventories/Extensions"};
  std::atomic<int> callbacks_{0};
  std::atomic<int64_t> callbackAt_{0};
};

}  // namespace

TEST_F(CoreExtensions, GroupsLoadInTurnWithTheCallbackAfterTheCommandCentre) {
  ASSERT_EQ(initialize({{"Analytics", ""}, {"X", ""}, {"CmdCntr", ""}, {"LocManager", ""}}, ""), 1);
  EXPECT_TRUE(Host::get().logged("CoreExtensions tag missing, loading all the available coreExtentions"));
  EXPECT_EQ(loadOrder(), (std::vector<std::string>{"CmdCntr", "LocManager", "Analytics", "X"}));
  auto s = started();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(callbacks_.load(), 1);
  EXPECT_LT(s["CmdCntr"].end, callbackAt_.load());
  EXPECT_LT(callbackAt_.load(), s["LocManager"].start);
  EXPECT_LT(s["LocManager"].end, s["Analytics"].start);
  EXPECT_LT(s["LocManager"].end, s["X"].start);
  // Within a group at once, each on a thread of its own.
  EXPECT_LT(s["Analytics"].start, s["X"].end);
  EXPECT_LT(s["X"].start, s["Analytics"].end);
  EXPECT_NE(s["Analytics"].thread, s["X"].thread);
  EXPECT_NE(s["Analytics"].detail.find("<CommandLineArguments ApplicationID=\"lumora.ext\" IsServiceInstance=\"1\">"),
            std::string::npos);

  EXPECT_TRUE(AppletManager::Finalize());
  EXPECT_EQ(coretest::eventTrail("finalize"),
            (std::vector<std::string>{"X_CoreExt:finalize", "Analytics_CoreExt:finalize",
                                      "LocManager_CoreExt:finalize", "CmdCntr_CoreExt:finalize"}));
}

TEST_F(CoreExtensions, SelectionByTheInitXml) {
  struct Case {
    const char* name;
    const char* more;
    std::vector<std::string> loaded;
    int callbacks;
  };
  const Case cases[] = {
      {"EmptyLoadsNone", "<coreExtensions/>", {}, 0},
      {"VersionMismatchDropsOne",
       "<coreExtensions><coreExtension><name>CmdCntr</name><version>1.0</version></coreExtension>"
       "<coreExtension><name>Analytics</name><version>2.0</version></coreExtension></coreExtensions>",
       {"CmdCntr"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    callbacks_ = 0;
    std::error_code ec;
    std::filesystem::remove(lumora::platform::sysPath("/private/var/db/lumora/TestApplets/events"), ec);
    ASSERT_EQ(initialize({{"Analytics", ""}, {"CmdCntr", ""}}, c.more), 1);
    EXPECT_EQ(loadOrder(), c.loaded);
    EXPECT_EQ(started().size(), c.loaded.size());
    EXPECT_EQ(callbacks_.load(), c.callbacks);
    EXPECT_TRUE(AppletManager::Finalize());
  }
  EXPECT_TRUE(Host::get().logged("CoreExtensions tag empty, skip the loading of all the coreExtentions"));
}

TEST_F(CoreExtensions, OneFailingExtensionGivesMinusFiveAndTheOthersLoad) {
  EXPECT_EQ(initialize({{"CmdCntr", "-"}, {"LocManager", ""}, {"X", ""}}, ""), -5);
  EXPECT_TRUE(Host::get().logged("40|AppletManager|Error occured while loading core extensions!"));
  EXPECT_EQ(callbacks_.load(), 1);  // the command centre's group ran, loaded or not
  auto s = started();
  EXPECT_EQ(s.count("LocManager"), 1u);
  EXPECT_EQ(s.count("X"), 1u);
  EXPECT_FALSE(AppletManager::Finalize());  // the one never loaded cannot unload
  EXPECT_TRUE(Host::get().logged("40|AppletManager|Error occured while unloading core extension!"));
  EXPECT_EQ(coretest::eventTrail("finalize").size(), 2u);
}
