// The core command handler: which table each instance holds, the broadcast
// of other names to the core extensions ("ShuttingDown" with its exemption
// list) and the registration with the command centre.

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "core/RemoteHelpersLifecycleMgr.h"
#include "core/tests/CommandsFixture.h"

using coretest::Commands;
using coretest::Host;

TEST_F(Commands, TheTableDependsOnTheInstance) {
  struct Case {
    const char* name;
    const char* onService;
    const char* elsewhere;
  };
  // A command of the other kind of instance is broadcast, which answers "true".
  const Case cases[] = {
      {"OpenFile", "Undefined", "Undefined"},  // a native command, no path
      {"LoadRemoteApplet", "<error/>", "true"},  // names no applet
      {"RegisterRemoteAppletsWithPrimary", "true", "Success"},
      {"NoSuchCommand", "true", "true"},
  };
  for (bool service : {true, false}) {
    ASSERT_EQ(start(service), 1);
    CoreCommandHandler::GetInstance()->initialize();  // a second call changes nothing
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (service ? " on the service instance" : " elsewhere"));
      EXPECT_EQ(handle(core(c.name, "<d/>")), service ? c.onService : c.elsewhere);
    }
    CoreExternal::finalize();
  }
  EXPECT_TRUE(Host::get().logged(
      "30|CoreCommandHandler|HandleMessage: Message is not defined/implemented in core: NoSuchCommand. "
      "Broadcasting to core extensions"));
  EXPECT_TRUE(Host::get().logged("10|CoreCommandHandler|HandleMessage: End processing message: OpenFile"));
  // The broadcast reached the extensions as an applet message, their replies dropped.
  const auto lines = analyticsGot();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "NoSuchCommand|Player_BL|<d/>"), 2);
}

TEST_F(Commands, UnknownNameWithoutExtensionsIsTrue) {
  ASSERT_EQ(start(false), 1);
  AppletManager::Finalize();  // a registry with no extension loaded
  EXPECT_EQ(handle(core("NoSuchCommand", "")), "true");
}

TEST_F(Commands, ShuttingDownAndItsExemptionList) {
  struct Case {
    const char* name;
    const char* data;
    bool cmdCntrGetsIt;
  };
  const Case cases[] = {
      {"CmdCntrExempt",
       "<shutdown><exemptionList><coreExtension>CmdCntr_CoreExt</coreExtension><coreExtension/>"
       "</exemptionList></shutdown>",
       false},
      {"OtherExempt", "<exemptionList><coreExtension>Nobody_CoreExt</coreExtension></exemptionList>", true},
      {"Empty", "", true},
      {"Unparsable", "<exemptionList><coreExtension>CmdCntr_CoreExt", true},
  };
  // A desktop app whose core package runs the helpers' manager.
  coretest::installPackageLibrary("/Library/Application Support/Zarvo/Zarvo Desktop Common/Core");
  coretest::Inventory{"/Applications/Utilities/Zarvo Lumora"}.record("ZQZK", "5.4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host::get().reset();
    ASSERT_EQ(start(true), 1);
    RemoteHelpersLifecycleMgr* helpers = RemoteHelpersLifecycleMgr::GetInstance();
    ASSERT_TRUE(helpers->isManagerRunning());
    EXPECT_EQ(handle(core("ShuttingDown", c.data)), "true");
    EXPECT_EQ(hostGot("ShuttingDown").size(), c.cmdCntrGetsIt ? 1u : 0u);
    // The helpers go first unless the command centre stays.
    EXPECT_EQ(helpers->isManagerRunning(), !c.cmdCntrGetsIt);
    EXPECT_EQ(Host::get().logged("Inside unRegisterAllRemoteHelpers | Successfully unregistered all Remote Helpers"),
              c.cmdCntrGetsIt);
    EXPECT_EQ(Host::get().logged("Skipping ShuttingDown message for CmdCntr_CoreExt!"), !c.cmdCntrGetsIt);
    if (std::string(c.name) == "OtherExempt") {
      EXPECT_TRUE(Host::get().logged("30|CoreCommandHandler|Inside BroadcastMessageToAllCoreExtensions. Message "
                                     "ShuttingDown is exempted for Nobody_CoreExt"));
    }
    CoreExternal::finalize();
  }
  const auto lines = analyticsGot();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("ShuttingDown|", 0) == 0; }),
            4);
}

TEST_F(Commands, RegistersWithTheCommandCentreOnTheServiceInstanceOnly) {
  std::atomic<int64_t> registeredAt{0};
  for (bool service : {false, true}) {
    SCOPED_TRACE(service ? "service instance" : "other instance");
    Host::get().reset();
    Host::get().answer = [&](const MessageObject& m) -> const char* {
      if (m.message == "ZQZK.CmdCntr.registerMsg") registeredAt = coretest::steadyNow();
      return nullptr;
    };
    std::error_code ec;
    std::filesystem::remove(sandbox_.path("/private/var/db/lumora/TestApplets/events"), ec);
    const int64_t before = coretest::steadyNow();
    ASSERT_EQ(start(service), 1);
    const auto got = hostGot("ZQZK.CmdCntr.registerMsg");
    if (!service) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].xmlData,
                "<?xml version=\"1.0\"?><msgTypes><msgType>zqzk.core.remotehelper.initialized</msgType>"
                "<msgType>zqzk.core.remotehelper.pong</msgType><msgType>zqzk.core.remotehelper.isrunning</msgType>"
                "</msgTypes>");
      EXPECT_EQ(got[0].sourceID, "Core");
      EXPECT_EQ(got[0].sourceVersion, "1.0");
      // After the command centre's group, before the next one started.
      EXPECT_LT(before, registeredAt.load());
      int64_t groupOneStart = 0;
      for (const auto& e : coretest::events())
        if (e.applet == "LocManager_CoreExt" && e.event == "initialize") groupOneStart = e.start;
      ASSERT_NE(groupOneStart, 0);
      EXPECT_LT(registeredAt.load(), groupOneStart);
    }
    CoreExternal::finalize();
  }
}
