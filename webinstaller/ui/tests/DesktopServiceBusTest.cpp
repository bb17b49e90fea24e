// The product install against the desktop service stub playing the apps
// logic as its scenario says: registration, the install request, status
// documents, and the stub's record of what reached it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "webinstaller/ui/tests/BusFixture.h"

namespace {

using webinstaller::testing::BusTest;
using W = webinstaller::WorkflowManager;
using lumora::testing::waitUntil;
namespace bus = lumora::standins::ferrox;

std::string status(const std::string& inner) {
  return "<response><qrpCode>PHSP</qrpCode><status><command>install</command>" + inner +
         "</status></response>";
}

class DesktopService : public BusTest {
 protected:
  // Starts the stub under the desktop service's name, serving `logic`.
  void start(const lumora::platform::Plist& logic) {
    apps.leave();
    lumora::platform::Plist scenario;
    scenario.setDict("AppsLogic", logic);
    const std::string file = box.path("/tmp/desktopapp-scenario.plist");
    ASSERT_TRUE(scenario.save(file));
    const std::string program = box.path("/tmp/ZDS/Zarvo Desktop Service");
    std::filesystem::create_directories(std::filesystem::path(program).parent_path());
    std::filesystem::copy_file(DESKTOPAPP_STANDIN, program);
    service = std::make_unique<lumora::testing::ChildProcess>(
        std::vector<std::string>{program}, "",
        std::vector<std::string>{"LUMORA_ROOT=" + box.root(), "LUMORA_DESKTOPAPP_SCENARIO=" + file});
    ASSERT_TRUE(waitUntil([] {
      for (const bus::Address& a : bus::reachableEndPoints())
        if (a.appId == "ZDCS") return true;
      return false;
    }));
  }
  std::vector<std::string> served() const {
    const std::string text = box.readFile("/private/var/db/lumora/DesktopApp/AppsLogic");
    std::vector<std::string> types;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      types.push_back(line.substr(0, line.find('|', line.find('|') + 1)));
    }
    return types;
  }
  void TearDown() override {
    if (service) service->stop();
    BusTest::TearDown();
  }
  std::unique_ptr<lumora::testing::ChildProcess> service;
};

TEST_F(DesktopService, InstallRunsFromRegistrationToCompletion) {
  lumora::platform::Plist logic;
  logic.setStringArray("InstallStatuses",
                       {status("<status>inProgress</status><totalProgressPercent>30</totalProgressPercent>"),
                        status("<status>Extracting</status>"), status("<status>Completed</status>")});
  start(logic);
  setState(W::INSTALLING_ASYNC_PRODUCT);
  manager->registerWithAppBL();
  ASSERT_TRUE(waitUntil([&] { return manager->responseThreadRunning.load(); }));
  setState(W::INSTALLING_PRODUCT);
  manager->startProductInstall();
  manager->productPerformAction(0);
  ASSERT_TRUE(waitUntil([&] { return state() == W::POST_PRODUCT_INSTALL; }));
  EXPECT_EQ(mediator->lastData("updateProductProgress"), "30");
  ASSERT_TRUE(waitUntil([&] { return served().size() == 3; }));
  EXPECT_EQ(served(), (std::vector<std::string>{
                          "ferrox.SuiteMessage.zqzk.apps.registerForStatusMessages|QZDI@1.0",
                          "ferrox.SuiteMessage.zqzk.apps.performAppAction|QZDI@1.0",
                          "ferrox.SuiteMessage.zqzk.apps.deregisterForStatusMessages|QZDI@1.0"}));
  std::vector<std::string> page;
  for (const auto& m : mediator->messages()) page.push_back(m.name);
  EXPECT_EQ(page, (std::vector<std::string>{"updateProductProgress", "updateProductExtractProgress"}));
}

TEST_F(DesktopService, SilentRegistrationEndsInTheConnectionError) {
  writeSettings({{webinstaller::kSettingAckWaitMilliseconds, "20"}, {webinstaller::kSettingAckResends, "3"}});
  lumora::platform::Plist logic;
  logic.setBool("AcknowledgeRegistration", false);
  start(logic);
  setState(W::INSTALLING_ASYNC_PRODUCT);
  manager->registerWithAppBL();
  ASSERT_TRUE(waitUntil([&] { return state() == W::PRODUCT_INSTALL_ERROR; }));
  ASSERT_TRUE(waitUntil([&] { return served().size() == 4; }));
  for (const std::string& line : served())
    EXPECT_EQ(line, "ferrox.SuiteMessage.zqzk.apps.registerForStatusMessages|QZDI@1.0");
}

}  // namespace
