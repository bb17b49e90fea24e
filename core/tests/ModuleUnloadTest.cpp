// The core module's end as the desktop app does it: finalize while messages
// still arrive from another thread of the host and over the bus, then
// unload. No thread of the module may outlive finalize, and none may start
// after it: its code goes with the module.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "moduleinterface/MessageObject.h"
#include "core/tests/AppletFixtures.h"
#include "platform/plist/Plist.h"
#include "standins/libraries/ferrox/FerroxBus.h"
#include "standins/programs/desktopapp/DesktopAppHost.h"
#include "testing/BusPeer.h"
#include "testing/RemoteHelperApp.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

namespace fs = std::filesystem;
using lumora::standins::DesktopAppHost;
using lumora::standins::HostConfiguration;
using lumora::testing::BusPeer;
using lumora::testing::waitUntil;

namespace {

constexpr const char* kTransport = "zqzk.core.AppletMessage";
constexpr const char* kHelper = "QZH_D";

size_t threadCount() {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) n += entry.is_directory();
  return n;
}

bool mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(path) != std::string::npos) return true;
  return false;
}

// An asynchronous message for the host: it goes through the operation queue.
MessageObject forHost(const std::string& name) {
  MessageObject m;
  m.targetType = "ProcessExe";
  m.message = name;
  m.xmlData = "<data/>";
  m.isAsync = true;
  return m;
}

bool reachable(const std::string& appId) {
  for (const auto& address : lumora::standins::ferrox::reachableEndPoints())
    if (address.appId == appId) return true;
  return false;
}

// Sends from a thread of its own until told to stop; counts what it sent.
class Sender {
 public:
  explicit Sender(std::function<void()> send)
      : thread_([this, send = std::move(send)] {
          while (!stop_) {
            send();
            ++sent_;
          }
        }) {}
  ~Sender() { join(); }
  size_t sent() const { return sent_; }
  void join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// What the module runs besides its operation queue, each with threads of
// its own: the command centre's end point on the bus (always), the
// notification listener of a single instance, a daemon helper's watcher.
struct Case {
  const char* name;
  const char* attributes;
  bool daemonHelper;
};

class ModuleUnload : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    lumora::platform::Plist settings;
    settings.setInt("RemoteHelperInitWaitMs", 20000);
    settings.setInt("RemoteHelperManagerWakeMs", 100);
    fs::create_directories(lumora::platform::sysPath("/private/var/db/lumora"));
    ASSERT_TRUE(settings.save(lumora::platform::sysPath("/private/var/db/lumora/CoreSettings.plist")));
  }
  void TearDown() override {
    lumora::testing::killRemoteHelpers(kHelper);
    unsetenv(lumora::standins::remotehelper::kScenarioVariable);
    unsetenv("LUMORA_ROOT");
  }

  lumora::testing::Sandbox box_;
};

std::string daemonDeclaration() {
  return std::string("<remoteHelpers><remoteHelper><id>") + kHelper +
         "</id><type>daemon</type><remoteCoreExts><remoteCoreExt><id>Analytics</id><version>1.0</version>"
         "</remoteCoreExt></remoteCoreExts><pingParams><pingInterval>1</pingInterval></pingParams>"
         "</remoteHelper></remoteHelpers>";
}

}  // namespace

TEST_P(ModuleUnload, FinalizeEndsTheModulesThreadsWhileMessagesArriveAndTheModuleUnloads) {
  const Case& c = GetParam();
  // The package library beside core, where the helpers' manager looks too.
  const std::string corePath =
      coretest::installPackageLibrary("/Library/Application Support/Zarvo/Zarvo Desktop Common/Core");
  const coretest::Inventory inventory{"/Library/Lumora/Applets"};
  coretest::copyModule(CMDCNTR_COREEXT, inventory.macFolder + "/CmdCntr_CoreExt.dylib");
  coretest::copyModule(ANALYTICS_COREEXT, inventory.macFolder + "/Analytics_CoreExt.dylib");
  inventory.describe("Applets", coretest::registration("CmdCntr", "CoreExt", "1.0", "CmdCntr_CoreExt.dylib") +
                                    coretest::registration("Analytics", "CoreExt", "1.0", "Analytics_CoreExt.dylib"));
  if (c.daemonHelper) {
    // A desktop app recent enough for the helpers to be pinged.
    coretest::Inventory{"/Applications/Utilities/Zarvo Lumora"}.record("ZQZK", "5.4");
    lumora::testing::installRemoteHelperApp(box_, REMOTEHELPER_STANDIN);
    lumora::testing::writeRemoteHelperScenario(lumora::platform::Plist());
  }
  // A peer of the service instance on the bus (one of the default peers).
  BusPeer peer("KQZK");
  ASSERT_TRUE(peer.live());
  const size_t threadsBefore = threadCount();

  HostConfiguration config;
  config.initXml = coretest::registryInitXml(corePath, {inventory.path()}, "",
                                             c.daemonHelper ? daemonDeclaration() : "", c.attributes);
  config.corePath = CORE_MODULE;
  DesktopAppHost host(config);
  std::string error;
  ASSERT_TRUE(host.load(error)) << error;
  ASSERT_EQ(host.initialize(), 1);
  ASSERT_TRUE(waitUntil([] { return reachable("ZDCS"); }));
  if (c.daemonHelper) {
    ASSERT_TRUE(waitUntil([] { return !lumora::testing::remoteHelperLines(kHelper, "initialized").empty(); }))
        << [&host] {
             std::string all;
             for (const std::string& line : host.logLines()) all += line + "\n";
             return all;
           }();
  }

  auto got = [&host](const std::string& name) {
    size_t n = 0;
    for (const auto& record : host.records()) n += record.message.message == name;
    return n;
  };
  {
    Sender fromHost([&host] { host.processMessage(forHost("FromHost")); });
    Sender fromBus([&peer] {
      MessageObject transport = forHost("FromBus");
      peer.send(kTransport, transport.ConvertToXMLString(true), {"ZDCS", "1.0"});
    });
    // Both routes run through the operation queue when finalize starts.
    ASSERT_TRUE(waitUntil([&] { return got("FromHost") > 0 && got("FromBus") > 0; }));
    EXPECT_TRUE(host.finalize());
    EXPECT_EQ(threadCount(), threadsBefore + 2) << "only the two senders are left";
    // What arrives after the end starts nothing.
    const size_t fromHostThen = fromHost.sent(), fromBusThen = fromBus.sent();
    EXPECT_TRUE(waitUntil([&] { return fromHost.sent() > fromHostThen + 20 && fromBus.sent() > fromBusThen + 20; }));
    const size_t recordedThen = got("FromHost") + got("FromBus");
    EXPECT_EQ(threadCount(), threadsBefore + 2);
    fromHost.join();
    fromBus.join();
    EXPECT_EQ(got("FromHost") + got("FromBus"), recordedThen) << "nothing was delivered after finalize";
  }
  EXPECT_FALSE(reachable("ZDCS")) << "the command centre gave its end point back";
  if (c.daemonHelper) {
    for (pid_t pid : lumora::testing::remoteHelperPids(kHelper))
      EXPECT_FALSE(lumora::testing::processAlive(pid)) << "the helper was quit and reaped";
  }
  EXPECT_TRUE(host.unload());
  EXPECT_FALSE(mapped(fs::canonical(CORE_MODULE).string()));
  EXPECT_EQ(threadCount(), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModuleUnload,
    ::testing::Values(Case{"ServiceInstance", "ApplicationID=\"ZDCS\" IsServiceInstance=\"1\" MessageBus=\"Ferrox\"", false},
                      Case{"SingleInstance",
                           "ApplicationID=\"ZDCS\" IsServiceInstance=\"1\" MessageBus=\"Ferrox\" "
                           "AllowMultipleInstances=\"0\"",
                           false},
                      Case{"DaemonHelper", "ApplicationID=\"ZDCS\" IsServiceInstance=\"1\" MessageBus=\"Ferrox\"", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
