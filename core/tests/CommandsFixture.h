/*
 * Lays out a sandbox with applet modules, an inventory describing them and a scenario file that
 * steers their replies, then lets a test run a core on it. SetUp only prepares files and
 * environment; no core runs until the test calls start, which it may do several times with a
 * finalize between. Commands built by core go through handle straight to the command handler.
 * Their effects are read back from three places: the applets' recorded events, the messages the
 * host got and the file written by the analytics extension.
 */
#pragma once
// A core started on a registry of test applets, for the core commands'
// tests: native, UI and engine applets, a module that is missing and one
// that cannot start, the two core-extension stand-ins and, as group 1, a
// recording extension.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/AppletManager.h"
#include "core/CoreCommandHandler.h"
#include "core/CoreExternal.h"
#include "core/tests/AppletFixtures.h"
#include "core/tests/CoreTestHost.h"
#include "platform/runloop/RunLoop.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

namespace coretest {

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // One pass of the main run loop without waiting, so work left over from an earlier test can
    // run before the host's records are reset.
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    Host::get().reset();
    setenv("LUMORA_ROOT", sandbox_.root().c_str(), 1);
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    coretest::writeCoreSettings(300);
    corePath_ = installPackageLibrary();
    // Each applet gets a file of its own, because opening one path twice yields the same loaded
    // image with shared globals.
    for (const char* name : {"Player", "Panel", "Other", "Lonely", "Engine", "R7Container"})
      copyModule(TEST_APPLET, inventory_.macFolder + "/" + name + ".dylib");
    copyModule(TEST_APPLET, inventory_.macFolder + "/LocManager_CoreExt.dylib");
    copyModule(TEST_APPLET_NOSTART, inventory_.macFolder + "/Broken.dylib");
    copyModule(CMDCNTR_COREEXT, inventory_.macFolder + "/CmdCntr_CoreExt.dylib");
    copyModule(ANALYTICS_COREEXT, inventory_.macFolder + "/Analytics_CoreExt.dylib");
    // Ghost is registered but no file is copied for it, which makes it the missing module. Panel
    // and Other share Engine, Player is tied to Panel, and Lonely has no relationship.
    inventory_.describe(
        "Applets",
        registration("Player", "BL", "1.0", "Player.dylib") + registration("Panel", "UI", "1.0", "Panel.dylib") +
            registration("Other", "UI", "1.0", "Other.dylib") + registration("Lonely", "UI", "1.0", "Lonely.dylib") +
            registration("Engine", "UIX", "1.0", "Engine.dylib") + registration("Ghost", "BL", "1.0", "Ghost.dylib") +
            registration("Broken", "BL", "1.0", "Broken.dylib") +
            registration("R7Container", "BL", "1.0", "R7Container.dylib") +
            registration("CmdCntr", "CoreExt", "1.0", "CmdCntr_CoreExt.dylib") +
            registration("LocManager", "CoreExt", "1.0", "LocManager_CoreExt.dylib") +
            registration("Analytics", "CoreExt", "1.0", "Analytics_CoreExt.dylib") +
            relationship("Panel", "UI", "1.0", "UIX", "Engine", "UIX", "1.0") +
            relationship("Other", "UI", "1.0", "UIX", "Engine", "UIX", "1.0") +
            relationship("Player", "BL", "1.0", "PanelOf", "Panel", "UI", "1.0"));
    lumora::platform::Plist scenario;
    // Written even though it is empty, since replies loads this file and dereferences the result.
    writeScenario("/private/var/db/lumora/applets.plist", scenario, "LUMORA_TESTAPPLET_SCENARIO");
  }
  // Runs also after tests that finalize the core themselves, so finalize has to bear a second
  // call.
  void TearDown() override { CoreExternal::finalize(); }

  // `primary`: the inventory whose package metadata gives the app's version.
  int start(bool service, const std::string& primary = "") {
    init_ = Host::get().init();
    const std::string attributes =
        std::string("ApplicationID=\"lumora.cmd\" IsServiceInstance=\"") + (service ? "1" : "0") + "\"";
    return CoreExternal::initialize(registryInitXml(corePath_, {inventory_.path()}, primary, "", attributes).c_str(),
                                    &init_);
  }
  // Sets one applet's replies (message name -> reply) in the scenario.
  void replies(const std::string& appletID, const std::vector<std::pair<std::string, std::string>>& texts) {
    // Starts from the stored scenario so that entries of other applets survive. The settings of
    // this applet are built anew, so a second call for the same applet drops its earlier replies.
    lumora::platform::Plist scenario = *lumora::platform::Plist::load(
        lumora::platform::sysPath("/private/var/db/lumora/applets.plist"));
    lumora::platform::Plist settings, answers;
    for (const auto& [name, text] : texts) answers.setString(name, text);
    settings.setDict("Replies", answers);
    scenario.setDict(appletID, settings);
    writeScenario("/private/var/db/lumora/applets.plist", scenario, "LUMORA_TESTAPPLET_SCENARIO");
  }
  // Builds a command that appears to come from the Player applet. With core("NoSuchCommand",
  // "<d/>") the analytics extension records "NoSuchCommand|Player_BL|<d/>".
  static MessageObject core(const std::string& name, const std::string& data,
                            const std::string& sourceInstanceID = "") {
    MessageObject m;
    m.targetType = "Core";
    m.message = name;
    m.xmlData = data;
    m.sourceID = "Player_BL";
    m.sourceVersion = "1.0";
    m.sourceInstanceID = sourceInstanceID;
    return m;
  }
  static std::string handle(const MessageObject& m) { return CoreCommandHandler::GetInstance()->handleMessage(m); }
  static Applet* applet(const std::string& id) {
    // Starts as null, so a lookup that sets nothing yields null. Version 1.0 is the one SetUp
    // registers for each applet.
    Applet* a = nullptr;
    AppletManager::GetInstance()->getAppletByIDandVersion(id, "1.0", &a);
    return a;
  }
  // processMessage events of one applet: "message,instance,data,delivery".
  static std::vector<std::string> received(const std::string& appletID) { return coretest::received(appletID); }
  static std::vector<MessageObject> hostGot(const std::string& name) { return Host::get().got(name); }
  // Lines the analytics stand-in received: "message|sourceID|xmlData".
  std::vector<std::string> analyticsGot() {
    // A file that does not exist yet gives an empty list. Lines add up over several starts within
    // a test, so a command broadcast in two runs is found twice.
    std::vector<std::string> out;
    std::ifstream in(sandbox_.path("/private/var/db/lumora/Analytics_CoreExt/Received"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Every remote helper state broadcast logged so far has reached the
  // analytics extension.
  bool stateBroadcastsDelivered() {
    // Compares two counts, so it holds at once when no such change has been logged, 0 against 0.
    // Wait for the state change itself before polling this.
    size_t entered = 0, delivered = 0;
    {
      // The inner scope frees the host's lock before the file is read, so threads that log are not
      // held up meanwhile.
      std::lock_guard<std::mutex> lock(Host::get().mutex);
      // Only changes to paused or corrupted are counted; a line about another state is passed
      // over.
      for (const std::string& line : Host::get().logLines)
        if (line.find("helper state set from") != std::string::npos &&
            (line.find("to paused") != std::string::npos || line.find("to corrupted") != std::string::npos))
          ++entered;
    }
    for (const std::string& line : analyticsGot())
      if (line.rfind("RemoteHelperStateEvent|", 0) == 0) ++delivered;
    return entered == delivered;
  }

  // Declared first and therefore destroyed last, after the members that were set up on its paths.
  lumora::testing::Sandbox sandbox_;
  std::string corePath_;
  InitializationStructure init_{};
  const Inventory inventory_{"/Inventories/Commands"};
};

}  // namespace coretest
