// The product install against the desktop service stub playing the apps
// logic as its scenario says: registration, the install request, status
// documents, and the stub's record of what reached it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/SqliteShell.h"
#include "webinstaller/core/QZDManager.h"
#include "webinstaller/ui/tests/BusFixture.h"

namespace {

using webinstaller::testing::BusTest;
using W = webinstaller::WorkflowManager;
using lumora::testing::waitUntil;
namespace bus = lumora::standins::ferrox;

// Wraps a fragment in an install response with a fixed product code. The fragment goes inside the
// outer status element next to the command, so "<status>Completed</status>" becomes a status
// nested in a status. Callers may add siblings such as totalProgressPercent to the same fragment.
std::string status(const std::string& inner) {
  return "<response><qrpCode>PHSP</qrpCode><status><command>install</command>" + inner +
         "</status></response>";
}

// Runs the stub as a separate process whose LUMORA_ROOT is the test's sandbox, so the record it
// writes is the file served() reads back. A test builds a scenario, launches the stub through
// run() or start(), drives the installer's managers, then compares the workflow state, the page
// messages, the log and that record. Since another process is involved, results are polled for
// with waitUntil before they are compared.
class DesktopService : public BusTest {
 protected:
  // The stub under `name`, in a folder of its own.
  std::string stub(const std::string& name) {
    const std::string program = box.path("/tmp/" + name + "/" + name);
    std::filesystem::create_directories(std::filesystem::path(program).parent_path());
    // A test may launch the same name twice. Without skip_existing the second copy_file would
    // throw because the program is already there.
    std::filesystem::copy_file(DESKTOPAPP_STANDIN, program, std::filesystem::copy_options::skip_existing);
    return program;
  }
  void run(const std::string& name, const lumora::platform::Plist& scenario) {
    // Each call saves to this one path, so a later scenario replaces the earlier one. The file has
    // to be on disk before the child starts, since the child gets only its path. The function
    // returns void because the ASSERT macros can't be used in a function that returns a value.
    const std::string file = box.path("/tmp/desktopapp-scenario.plist");
    ASSERT_TRUE(scenario.save(file));
    service = std::make_unique<lumora::testing::ChildProcess>(
        std::vector<std::string>{stub(name)}, "",
        std::vector<std::string>{"LUMORA_ROOT=" + box.root(), "LUMORA_DESKTOPAPP_SCENARIO=" + file});
  }
  // Starts the stub under the desktop service's name, serving `logic`.
  void start(const lumora::platform::Plist& logic) {
    apps.leave();
    lumora::platform::Plist scenario;
    scenario.setDict("AppsLogic", logic);
    run("Zarvo Desktop Service", scenario);
    // Launching a process doesn't mean it has joined the bus. Polling until its address is listed
    // lets the caller send as soon as start() returns, without losing a first message to a stub
    // that is still starting up.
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
    // Only lines ended by a newline count, so a last line the stub is still writing is left out
    // until a later poll. An empty text gives an empty list.
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      // The inner find locates the first bar and the outer one the second. With fewer than two
      // bars the result is npos, and substr then keeps the whole line.
      types.push_back(line.substr(0, line.find('|', line.find('|') + 1)));
    }
    return types;
  }
  // The child works inside the sandbox, so it is stopped before the base fixture is taken down.
  // The pointer is still null when a test failed before launching anything.
  void TearDown() override {
    if (service) service->stop();
    BusTest::TearDown();
  }
  std::unique_ptr<lumora::testing::ChildProcess> service;
};

// Walks one install through three scripted statuses. The first must reach the page as progress 30,
// "Extracting" as an extract message, and "Completed" must move the workflow to
// POST_PRODUCT_INSTALL.
TEST_F(DesktopService, InstallRunsFromRegistrationToCompletion) {
  lumora::platform::Plist logic;
  logic.setStringArray("InstallStatuses",
                       {status("<status>inProgress</status><totalProgressPercent>30</totalProgressPercent>"),
                        status("<status>Extracting</status>"), status("<status>Completed</status>")});
  start(logic);
  setState(W::INSTALLING_ASYNC_PRODUCT);
  manager->registerWithAppBL();
  // The install request is held back until the response thread is up, because the scripted
  // statuses come in answer to it.
  ASSERT_TRUE(waitUntil([&] { return manager->responseThreadRunning.load(); }));
  setState(W::INSTALLING_PRODUCT);
  manager->startProductInstall();
  manager->productPerformAction(0);
  ASSERT_TRUE(waitUntil([&] { return state() == W::POST_PRODUCT_INSTALL; }));
  EXPECT_EQ(mediator->lastData("updateProductProgress"), "30");
  // The state can change before the other process has recorded the deregistration, so the record
  // is polled until it has three lines and only then compared in order.
  ASSERT_TRUE(waitUntil([&] { return served().size() == 3; }));
  EXPECT_EQ(served(), (std::vector<std::string>{
                          "ferrox.SuiteMessage.zqzk.apps.registerForStatusMessages|QZDI@1.0",
                          "ferrox.SuiteMessage.zqzk.apps.performAppAction|QZDI@1.0",
                          "ferrox.SuiteMessage.zqzk.apps.deregisterForStatusMessages|QZDI@1.0"}));
  // The whole list of names is compared, so an extra page message fails the test too. "Completed"
  // must add none.
  std::vector<std::string> page;
  for (const auto& m : mediator->messages()) page.push_back(m.name);
  EXPECT_EQ(page, (std::vector<std::string>{"updateProductProgress", "updateProductExtractProgress"}));
}

TEST_F(DesktopService, SilentRegistrationEndsInTheConnectionError) {
  // One registration plus three resends, each given 20 ms for an acknowledgement, makes the four
  // recorded lines expected below. The settings are written before anything registers.
  writeSettings({{webinstaller::kSettingAckWaitMilliseconds, "20"}, {webinstaller::kSettingAckResends, "3"}});
  lumora::platform::Plist logic;
  logic.setBool("AcknowledgeRegistration", false);
  start(logic);
  setState(W::INSTALLING_ASYNC_PRODUCT);
  manager->registerWithAppBL();
  ASSERT_TRUE(waitUntil([&] { return state() == W::PRODUCT_INSTALL_ERROR; }));
  ASSERT_TRUE(waitUntil([&] { return served().size() == 4; }));
  // No other message type may appear: a registration that was never acknowledged must not be
  // followed by an action or a deregistration.
  for (const std::string& line : served())
    EXPECT_EQ(line, "ferrox.SuiteMessage.zqzk.apps.registerForStatusMessages|QZDI@1.0");
}

// What the relays carry, as far as the installer's side is built: the
// stubs' announcements reach the wrapper's receive function by name.
TEST_F(DesktopService, AnnouncementsReachTheInstaller) {
  lumora::platform::Plist app;
  app.setInt("AppsUILoadedAfterMilliseconds", 50);
  // Uses run() and not start(), because start() waits for the ZDCS address and this stub plays the
  // app. It is expected to exit by itself with code 0 within 20 seconds.
  run("Lumora", app);
  ASSERT_EQ(service->wait(20000), 0);
  ASSERT_TRUE(waitUntil([&] { return log.contains("Msg received: ferrox.SuiteMessage.any.zqzk.app.AppsUILoaded  !"); }));

  // The async product: the deployment events around the setup run (a
  // program that succeeds or fails, standing in for the setup tool).
  struct Case {
    const char* setup;
    // The text that must follow "<eventType>" in the closing event: End with progress 100 when the
    // setup succeeds, Error with progress 0 when it fails.
    const char* last;
  };
  const Case cases[] = {{"/bin/true", "End</eventType><progress>100"}, {"/bin/false", "Error</eventType><progress>0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    lumora::platform::Plist asyncProduct;
    asyncProduct.setString("Setup", c.setup);
    asyncProduct.setString("DriverXML", box.path("/tmp/driver.xml"));
    lumora::platform::Plist logic;
    logic.setDict("AsyncProduct", asyncProduct);
    // The log keeps growing over both passes, so the wait below is measured from this count. Each
    // pass adds four events: Start, Progress 25, Progress 50 and the closing one.
    const size_t before = log.count("<eventType>");
    // Assigning a new child in run() would construct it before destroying the old one. Resetting
    // first keeps the two from overlapping.
    service.reset();
    start(logic);
    ASSERT_TRUE(waitUntil([&] { return log.count("<eventType>") >= before + 4; }));
    // The difference of the addresses is the index of the case, so the shared events are expected
    // once after the first pass and twice after the second. The closing event differs per case and
    // is therefore expected exactly once.
    EXPECT_EQ(log.count("Msg data: <message><productCode>ASYNC</productCode><eventType>Start</eventType><progress>0"), &c - cases + 1u);
    EXPECT_EQ(log.count("<eventType>Progress</eventType><progress>25"), &c - cases + 1u);
    EXPECT_EQ(log.count("<eventType>Progress</eventType><progress>50"), &c - cases + 1u);
    EXPECT_EQ(log.count(std::string("<eventType>") + c.last), 1u);
  }
  const std::string record = box.readFile("/private/var/db/lumora/DesktopApp/AppsLogic");
  const std::string driver = box.path("/tmp/driver.xml");
  // The last field is the setup's exit code, 0 for /bin/true and 1 for /bin/false. Finding both
  // shows that the second stub run added to the record without replacing it.
  EXPECT_NE(record.find("setup|" + driver + "|0\n"), std::string::npos) << record;
  EXPECT_NE(record.find("setup|" + driver + "|1\n"), std::string::npos) << record;
}

// The relays end to end: what the stubs post on the bus reaches the
// installer's managers through the wrapper's receive function.
TEST_F(DesktopService, AppsLoadedFromTheDesktopAppEndsTheLaunchWait) {
  box.installProgram("/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora",
                     DESKTOPAPP_STANDIN);
  // A wait that would outlast the test: only the message can end it.
  writeSettings({{webinstaller::kSettingAppsLoadedMs, "600000"}});
  lumora::platform::Plist app;
  app.setInt("AppsUILoadedAfterMilliseconds", 300);
  const std::string file = box.path("/tmp/desktopapp-scenario.plist");
  ASSERT_TRUE(app.save(file));
  // The launcher starts this stub, not the test, so the scenario path is handed over through the
  // test's own environment and must be set before the launch.
  setenv("LUMORA_DESKTOPAPP_SCENARIO", file.c_str(), 1);
  setState(W::LAUNCH_QZD);
  std::atomic<bool> returned{false};
  // launchZQZ blocks until the message or the timeout, so it runs on its own thread and reports
  // its return through the atomic flag.
  std::thread launcher([&] {
    context->qzdManager->launchZQZ(true, false, false, false);
    returned = true;
  });
  // Once the stub is on the bus it has read its scenario: the visible launch
  // that follows the wait starts a stub that stays off the bus.
  const bool joined = waitUntil([] {
    for (const bus::Address& a : bus::reachableEndPoints())
      if (a.appId == "KQZK") return true;
    return false;
  });
  std::filesystem::remove(file);
  unsetenv("LUMORA_DESKTOPAPP_SCENARIO");
  const bool ended = waitUntil([&] { return returned.load(); }, std::chrono::seconds(60));
  if (!ended) context->qzdManager->onAppsLoaded();  // frees the launcher so the test can end
  // The assertions come after the join on purpose. A failed ASSERT returns at once, and destroying
  // a std::thread that is still joinable ends the whole process.
  launcher.join();
  ASSERT_TRUE(joined);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(log.contains("Msg received: ferrox.SuiteMessage.any.zqzk.app.AppsUILoaded  !"));
  EXPECT_TRUE(log.contains("Apps loaded message recieved."));
  EXPECT_TRUE(log.contains("Launch Lumora in visible mode"));
  // Together with the received message, the absence of the timeout line shows which of the two
  // ended the wait.
  EXPECT_FALSE(log.contains("Timeout while waiting for Apps loaded message."));
  EXPECT_EQ(state(), W::LAUNCH_QZD);
}

// Here the scenario names no Setup program. The setup tool and its library are put in the
// sandbox's VXBox folder, and the test follows the product from the driver file to the installed
// file and the database row.
TEST_F(DesktopService, DeploymentEventsOfTheAsyncSetupReachTheAsyncManager) {
  const std::string vxbox = "/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox";
  box.installProgram(vxbox + "/Setup", SETUP_PROGRAM);
  box.installProgram(vxbox + "/VXPKR.dylib", VXPKR_STANDIN);
  const std::string products = "/Volumes/Lumora Installer/products";
  const std::string payload = box.makeDir(products + "/payload");
  box.writeFile(products + "/payload/ASYN.txt", "ASYN");
  box.writeFile(products + "/Driver.xml",
                "<DriverInfo><ProductInfo><QRPCode>ASYN</QRPCode><TabulaVersion>1.0</TabulaVersion>"
                "<Platform>osx10-64</Platform><Name>Product ASYN</Name><EsdDirectory>" +
                    payload + "</EsdDirectory></ProductInfo></DriverInfo>");
  lumora::platform::Plist asyncProduct;
  asyncProduct.setString("DriverXML", box.path(products + "/Driver.xml"));
  lumora::platform::Plist logic;
  logic.setDict("AsyncProduct", asyncProduct);
  // The state is set before the stub starts, since its deployment events may arrive as soon as it
  // is on the bus.
  setState(W::INSTALLING_ASYNC_PRODUCT);
  start(logic);
  // "End" moves the workflow on; "Progress" 50 reached the page scaled.
  ASSERT_TRUE(waitUntil([&] { return state() == W::INSTALL_PRODUCT; }));
  // The last value sent is still the one for 50, so "End" changed the state without sending
  // another progress value.
  EXPECT_EQ(mediator->lastData("updateAsyncProgress"), "55");
  EXPECT_TRUE(log.contains("Async Progress 50"));
  EXPECT_EQ(box.readFile("/Applications/Product ASYN/ASYN.txt"), "ASYN");
  const auto rows = lumora::testing::sqliteShell(
      box.path("/Library/Application Support/Zarvo/vops/vxpkr.db"),
      "SELECT QRPCode, ProductVersion, Status FROM product_installation_info;");
  EXPECT_EQ(rows.status, 0) << rows.output;
  // The shell separates columns with a bar. The code and version are those of the driver file, and
  // the newline shows that there is exactly one row.
  EXPECT_EQ(rows.output, "ASYN|1.0|1\n");
}

}  // namespace
