// An applet built on the applet side, running inside the core: dispatch by
// instance and table, the empty and unknown replies, its parent found through
// the core, and an invalid record.

#include <dlfcn.h>

#include "core/ExternalGateway.h"
#include "core/tests/CommandsFixture.h"

using coretest::Commands;
using coretest::Host;

namespace {

class AppletSideInCore : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    // Player (whose panel is Panel) is the applet-side test applet.
    coretest::copyModule(APPLETSIDE_APPLET, inventory_.macFolder + "/Player.dylib");
    ASSERT_EQ(start(false), 1);
    ASSERT_TRUE(applet("Player_BL")->load("A", "", ""));
  }
  void TearDown() override {
    // The applet's finalize frees the per-instance managers it made; the
    // core's own end keeps a loaded applet's module without calling it.
    if (Applet* player = applet("Player_BL")) player->unload("A");
    Commands::TearDown();
  }
  static std::string send(const std::string& name, const std::string& data, const std::string& instance = "A") {
    MessageObject m;
    m.targetType = "Applet";
    m.targetID = "Player_BL";
    m.targetVersion = "1.0";
    m.targetInstanceID = instance;
    m.message = name;
    m.xmlData = data;
    m.sourceID = "Panel_UI";
    m.sourceVersion = "1.0";
    return ExternalGateway::GetInstance()->handleMessage(m);
  }
};

}  // namespace

TEST_F(AppletSideInCore, MessagesReachTheRightManagerAndTable) {
  // No manager of its own for A: the main manager answers.
  EXPECT_EQ(send("Echo", "<p/>"), "main:A:<p/>");
  EXPECT_EQ(send("Both", "<p/>"), "main:A:<p/>");  // the name table wins
  EXPECT_EQ(send("Whole", "<p/>"), "whole:Whole");
  EXPECT_EQ(send("Empty", "<p/>"), "");
  EXPECT_EQ(send("NoSuchMessage", "<p/>"), "");
  EXPECT_TRUE(Host::get().logged("20|AppletMessageManager|WARN: NoSuchMessage message is not defined"));
  EXPECT_TRUE(Host::get().logged("Initialize called: "));

  // A per-instance manager made for A answers A's messages from then on.
  EXPECT_EQ(send("MakeInstance", "A"), "A");
  EXPECT_EQ(send("Echo", "<q/>"), "own:A:<q/>");
}

TEST_F(AppletSideInCore, ParentIsFoundThroughTheCore) {
  // Player's "PanelOf" relative is Panel: the core routes the message there
  // (Panel has no instance loaded, so the answer itself is empty).
  EXPECT_EQ(send("AskParent", "<hello/>"), "");
  EXPECT_TRUE(Host::get().logged("HandleMessage: End processing message: GetAppletRelation"));
  EXPECT_TRUE(Host::get().logged("Sending message 'Hello' from 'Player_BL' to 'Panel_UI'"));
}

TEST(AppletSideModule, InvalidRecordsAndNullArguments) {
  void* module = dlopen(APPLETSIDE_APPLET, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Process = const char* (*)(MessageStruct*, MessageReleaseFn*);
  using Initialize = int (*)(const char*, InitializationStructure*);
  using Finalize = bool (*)(const char*);
  auto process = reinterpret_cast<Process>(dlsym(module, "processMessage"));
  auto initialize = reinterpret_cast<Initialize>(dlsym(module, "initialize"));
  auto finalize = reinterpret_cast<Finalize>(dlsym(module, "finalize"));
  ASSERT_TRUE(process && initialize && finalize);
  MessageReleaseFn release = reinterpret_cast<MessageReleaseFn>(1);
  EXPECT_STREQ(process(nullptr, &release), "InvalidArguments");
  EXPECT_EQ(release, nullptr);
  InitializationStructure init{};
  EXPECT_EQ(initialize(nullptr, &init), 0);
  EXPECT_EQ(initialize("<CommandLineArguments/>", nullptr), 0);
  EXPECT_FALSE(finalize(nullptr));
  dlclose(module);
}
