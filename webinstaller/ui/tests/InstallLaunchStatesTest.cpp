// The install, launch and terminate states through the real machine: the
// application list, the admin steps and the child's hand-back, the parent's
// steps after the desktop app's install, the product and launch states, the
// app-store product's launch and the terminate handler.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/windows/Windows.h"
#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/CodeSigning.h"
#include "testing/RecordingLogger.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/desktopapp/DesktopAppPackages.h"
#include "testing/net/TestCertificates.h"
#include "utility-services/bridge/CommBridgeImpl.h"
#include "utility/LogHooks.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/AsyncProductInstallManager.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/SurveyManager.h"
#include "webinstaller/ui/tests/BusFixture.h"
#include "webinstaller/ui/tests/PackageServiceFixture.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {
namespace {

namespace fs = std::filesystem;
namespace sim = lumora::standins::sim;
namespace lw = lumora::platform::windows;
using W = WorkflowManager;

// Polls every 10 ms, so that states set by other threads are noticed soon; 30 s is the limit
// unless a test gives its own.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  return lumora::testing::waitUntil(done, limit, std::chrono::milliseconds(10));
}

// The page's messages and the window's two last calls, in one order; the
// hide call notes whether the run was already told to quit.
class OrderMediator : public RecordingMediator {
 public:
  // Goes through the same recorder as the page's messages, which puts both in one sequence. The
  // flag is read at the moment of the call, so a later change cannot hide a wrong order. The angle
  // brackets keep the name apart from real page messages.
  void hideMainWindow() override {
    sendMessageToView("<hideMainWindow>",
                      ApplicationContext::getInstance()->quitRequested ? "quitRequested" : "");
  }
  void quitApplication() override { sendMessageToView("<quitApplication>", ""); }
};

// Kept as text because the values go straight into XML; an empty version means the element is left
// out.
struct Package {
  std::string version, manifestUrl, assetSize;
};

// Builds one application node with a single package set. An empty version, of the application or
// of a package, drops its element, which is how the catalogue without versions is made. Nothing is
// escaped, so arguments must not contain XML's special characters.
std::string application(const std::string& name, const std::string& version,
                        const std::vector<Package>& packages) {
  std::string text = "<application><name>" + name + "</name>";
  if (!version.empty()) text += "<version>" + version + "</version>";
  text += "<platform>osx10</platform><packageSets><packageSet><packages>";
  for (const Package& p : packages) {
    text += "<package>";
    if (!p.version.empty()) text += "<version>" + p.version + "</version>";
    text += "<manifestUrl>" + p.manifestUrl + "</manifestUrl><assetSize>" + p.assetSize +
            "</assetSize></package>";
  }
  return text + "</packages></packageSet></packageSets></application>";
}

// The base address that the packages' relative manifest paths are joined to.
const std::string kCdn = "<cdn><secure>https://cdn.example.test</secure></cdn>";
const std::string kQbt = application("QZQBT", "5.2.0.10", {{"5.2.0.10", "/qzqbt/m.xml", "100"}});
const std::string kLumora = application("Lumora", "6.4.0.361", {{"6.4.0.361", "/zqz/m.xml", "3000"}});
const std::string kLwt = application("QZLWT", "1.2", {{"1.2", "/lwt/m.xml", "30"}});

// Drives single states of the real workflow machine. A test sets up the context, calls run with a
// state and then compares the state the handler left behind, the page's messages and the log.
class InstallStates : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    // The base set-up has to come first, as it provides the context. The raw pointer is kept
    // beside the context's owner for reading messages and must not be used once the context is
    // deleted.
    mediator = new OrderMediator();
    context->viewMediator = makeOwned<ViewMediatorBase>(mediator);
    KIVAUtils::SetLogger(nullptr, &log);
  }
  void TearDown() override {
    lw::Application::shared().reset();
    // The context is deleted before the logger is detached and before the log member is destroyed,
    // so late messages still have a place to go.
    ApplicationContext::deleteInstance();
    KIVAUtils::SetLogger(nullptr, nullptr);
    WorkflowTest::TearDown();
  }
  // Runs one handler and does not follow the transition, so getCurrentState afterwards tells which
  // state the handler chose.
  void run(int32_t state) {
    workflow->setCurrentState(state);
    workflow->executeCurrentState();
  }
  // The service address is set after the start because it contains the server's port. A failed
  // assertion leaves this function but not the calling test.
  void startSimulator() {
    fixtures = work.path() + "/fixtures";
    sim::ServicesSimulator::Options options;
    options.fixturesDir = fixtures;
    ASSERT_TRUE(sim::startOverTls(work.path() + "/certs", certs, server, options)) << server->lastError();
    fs::create_directories(fixtures + "/files");
    context->configXml.setValueForKey("packageServiceUrl",
                                      server->baseURL() + "/files/applications.xml");
  }
  // Replaces the list the server hands out. The old file is removed first, so a null body leaves
  // none and the download fails.
  void serveList(const char* body) {
    const std::string path = fixtures + "/files/applications.xml";
    fs::remove(path);
    if (body) std::ofstream(path) << body;
  }
  // Writes a whole plist with this one key, so a second call replaces the setting of the first.
  void setWebInstallerSetting(const std::string& key, const std::string& value) {
    box.writeFile(kWebInstallerSettingsPlist,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" +
                      key + "</key><string>" + value + "</string></dict></plist>");
  }
  std::vector<std::string> messageNames() const { return mediator->names(); }
  bool sent(const std::string& name) const {
    for (const std::string& n : messageNames())
      if (n == name) return true;
    return false;
  }

  lumora::testing::RecordingLogger log;
  lumora::testing::TempDir work;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::string fixtures;
  std::unique_ptr<sim::ServicesSimulator> server;
};

TEST_F(InstallStates, TheApplicationListsBranches) {
  startSimulator();
  context->adminMode = true;
  const std::string products = "/Volumes/Lumora Installer/products";
  box.writeFile(products + "/products.xml",
                "<Products><Product><DriverXmlPath>a/Driver.xml</DriverXmlPath></Product>"
                "<Product><DriverXmlPath>b/Driver.xml</DriverXmlPath></Product></Products>");
  const std::string two = "<applications>" + kCdn + kQbt + kLumora + "</applications>";
  const std::string one = "<applications>" + kCdn + kQbt + "</applications>";
  const std::string noVersions = "<applications>" + kCdn +
                                 application("QZQBT", "", {{"", "/qzqbt/m.xml", "100"}}) +
                                 application("Lumora", "", {{"", "/zqz/m.xml", "3000"}}) +
                                 "</applications>";
  // One row per way the list can arrive or fail. The alert is the code shown to the user, and it
  // depends on the mode: the same one-application list gives 48, or 25 when translated, and no
  // alert at all when silent.
  struct Case {
    const char* name;
    int32_t installMode;
    const char* list;  // null: the service has none
    bool silent;
    bool translated;
    int32_t state;
    const char* alert;  // the alert's code; empty: none
    const char* logged;
  } cases[] = {
      {"media: the desktop app's share", 1, nullptr, false, false, W::DOWNLOAD_AND_LOAD_PKR, "",
       "Successfully parsed products.xml"},
      {"the list read", 0, two.c_str(), false, false, W::DOWNLOAD_AND_LOAD_PKR, "",
       "Successfully downloaded application xml at path "},
      {"one application", 0, one.c_str(), false, false, W::DOWNLOAD_AND_LOAD_PKR, "48",
       "Failed to get application nodes in applicationInfo xml"},
      {"one application, translated", 0, one.c_str(), false, true, W::DOWNLOAD_AND_LOAD_PKR, "25",
       "Failed to get application nodes in applicationInfo xml"},
      {"a catalogue without versions", 0, noVersions.c_str(), false, false, W::DOWNLOAD_AND_LOAD_PKR,
       "48", "Failed in reading applicationInfo xml"},
      {"not downloaded: the download's error, the state stays", 0, nullptr, false, false,
       W::DOWNLOAD_ZQZ_APPLICATION_XML, "213", "Failed in  downloading application xml at path "},
      {"silent: the error ends the run", 0, one.c_str(), true, false, W::TERMINATE_QBT, "",
       "Failed to get application nodes in applicationInfo xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mediator->clear();
    log.clear();
    // Error, parsed application and version are cleared for each row; otherwise the version read
    // in the second row would still be there for the failing ones.
    workflow->clearError();
    workflow->zqzApplication = ZqzApplication();
    context->setZqzVersion("");
    context->installMode = c.installMode;
    context->silentMode = c.silent;
    // 2 stands for the translated run and 1 for the others; this is the sole difference between
    // the rows expecting 25 and 48.
    context->osArchitecture = c.translated ? 2 : 1;
    // A new manager per row, so products read in an earlier row are not carried over.
    context->asyncProductInstallManager = std::make_unique<AsyncProductInstallManager>();
    context->asyncProductInstallManager->setProductsFolder(box.path(products));
    serveList(c.list);
    // The server's request list grows over all rows, so the media row compares against the count
    // before it.
    const size_t requestsBefore = server->requests().size();
    ::testing::internal::CaptureStdout();
    run(W::DOWNLOAD_ZQZ_APPLICATION_XML);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(workflow->getCurrentState(), c.state);
    // When no alert was sent, the missing code reads as an empty string and equals the row's empty
    // text.
    EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorCode"].asString(), c.alert);
    EXPECT_TRUE(log.contains(c.logged));
    if (c.installMode == 1) {
      EXPECT_EQ(mediator->lastData("updateZQZInstallWeightage"), "80");
      // From media the list comes from the products folder, so the service must not be asked.
      EXPECT_EQ(server->requests().size(), requestsBefore);
    }
    if (c.state == W::DOWNLOAD_AND_LOAD_PKR && !*c.alert && c.installMode == 0) {
      EXPECT_EQ(context->getZqzVersion(), "6.4.0.361");
      EXPECT_EQ(mediator->lastData("updateZQZProgress"), "2");
    }
    // Without a page the code goes to standard output: the same 48 that the interactive row shows
    // as an alert.
    if (c.silent) {
      EXPECT_NE(out.find("Installation failed with error code: 48"), std::string::npos);
    }
  }
  context->silentMode = false;
}

TEST_F(InstallStates, TheLogCollectorsManifestReachesTheFeatureData) {
  startSimulator();
  context->adminMode = true;
  {
    // The block lets go of the lock before the state runs, so that handlers on this thread can
    // take it.
    std::lock_guard<std::mutex> lock(context->valuesLock);
    context->featuresData->enableLwt = true;
  }
  const std::string list = "<applications>" + kCdn + kQbt + kLumora + kLwt + "</applications>";
  serveList(list.c_str());
  run(W::DOWNLOAD_ZQZ_APPLICATION_XML);
  EXPECT_EQ(workflow->getCurrentState(), W::DOWNLOAD_AND_LOAD_PKR);
  std::lock_guard<std::mutex> lock(context->valuesLock);
  // The host from the list's cdn element followed by the package's relative path "/lwt/m.xml".
  EXPECT_EQ(context->featuresData->lwtManifestUrl, "https://cdn.example.test/lwt/m.xml");
  EXPECT_TRUE(context->featuresData->isLwtAvailable());
}

TEST_F(InstallStates, TheAdminStepHandsTheRunOnInAnAdministratorRun) {
  context->adminMode = true;
  const std::string products = box.makeDir("/Volumes/Lumora Installer/products");
  box.writeFile("/Volumes/Lumora Installer/products/products.xml",
                "<Products><Product><DriverXmlPath>a/Driver.xml</DriverXmlPath></Product></Products>");
  // listReadBefore tells whether the application-list state ran first, in which case the admin
  // step must not read the products a second time.
  struct Case {
    const char* name;
    bool silent;
    int32_t installMode;
    bool helperTried;
    bool listReadBefore;  // by the application-list state
  } cases[] = {
      {"interactive: the Install Helper is tried", false, 0, true, false},
      {"silent: no Install Helper", true, 0, false, false},
      {"media: the products through setup, the list read once", false, 1, true, true},
      {"silent media: the list is read here", true, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to true so the outcome can be told apart: a failed attempt turns it to 0, while a run
    // that never tries leaves 1.
    workflow->setInstallHelperLaunched(true);
    context->silentMode = c.silent;
    context->installMode = c.installMode;
    context->asyncProductInstallManager = std::make_unique<AsyncProductInstallManager>();
    context->asyncProductInstallManager->setProductsFolder(products);
    if (c.listReadBefore) run(W::DOWNLOAD_ZQZ_APPLICATION_XML);
    // Cleared after the list state, so the checks below see what the admin step logged.
    log.clear();
    run(W::POST_ZQZ_INSTALL_ADMIN);
    const W::WorkflowData data = record();
    EXPECT_EQ(data.state, W::POST_ZQZ_INSTALL_PARENT);
    EXPECT_EQ(data.zqzProgress, 100);
    EXPECT_EQ(log.contains("Inside processPostZQZAdminState. Launching Zarvo Installer"), c.helperTried);
    EXPECT_EQ(log.contains("Failed to launch Install Helper"), c.helperTried);
    EXPECT_EQ(data.installHelperLaunched, c.helperTried ? 0 : 1);
    EXPECT_EQ(log.contains("Start installing async products..."), c.installMode == 1);
    // The list holds one product. An entry 1 would mean that it had been read twice into the same
    // manager.
    EXPECT_EQ(log.contains("Driver xml path for entry 0 is "), c.installMode == 1);
    EXPECT_FALSE(log.contains("Driver xml path for entry 1 "));
  }
  context->silentMode = false;
}

// The elevated child's last record is written before the child ends, also
// when the channel is still coming up; a channel that is down is not waited
// for.
TEST_F(InstallStates, TheChildEndsOnlyAfterHandingTheRunBack) {
  // These three flags make the context that of the elevated silent child, whose admin step sends
  // its record over the channel and then ends.
  context->childProcess = true;
  context->adminMode = true;
  context->silentMode = true;
  MessageGateway* gateway = context->messageGateway.get();
  std::string name;
  KIVAUtils::StringUtils::GUIDString(name);
  // A new GUID keeps the channel's name apart from those of other tests running at the same time.
  name = "CB-" + name;
  CommBridgeImpl parent;
  int parentResult = -1;
  // The two ends are opened at the same time, one of them on a thread. parentResult is written
  // there and may be read only after the join.
  std::thread opener([&] {
    parentResult = parent.initCommBridge(CommunicationBridge::kPipeContextParent, name, true, 60000,
                                         nullptr, nullptr);
  });
  const int childResult = gateway->bridge.initCommBridge(CommunicationBridge::kPipeContextChild, name,
                                                         true, 60000, nullptr, nullptr);
  opener.join();
  ASSERT_EQ(parentResult, 0);
  ASSERT_EQ(childResult, 0);
  // The bridge was opened directly and not through the gateway, so the gateway is told by hand. In
  // this test linkState 1 means connecting, 2 up and 0 down.
  gateway->initialized = true;

  // Still connecting: the first tries fail, the channel comes up.
  gateway->linkState = 1;
  // The step keeps trying while the channel is connecting, so it runs on its own thread and the
  // test can bring the link up meanwhile.
  std::thread step([&] { run(W::POST_ZQZ_INSTALL_ADMIN); });
  // Waiting for this line proves that at least one try failed before the link comes up.
  EXPECT_TRUE(waitUntil([&] { return log.contains("Handing the run back to the parent failed (-4), trying again"); }));
  gateway->linkState = 2;
  step.join();
  EXPECT_EQ(workflow->getCurrentState(), W::TERMINATE_QBT);
  CommunicationBridge::CBPacket packet;
  EXPECT_TRUE(waitUntil([&] { return parent.CBReadPacket(packet) == 0; }));
  EXPECT_EQ(packet.packetId, MessageGateway::kPacketWorkflowData);
  W::WorkflowData sentRecord;
  {
    // The parent's reading of the record.
    W receiver;
    // A second machine decodes the packet, so the test reads the record the way the parent does
    // and not from the sender's memory.
    ASSERT_TRUE(receiver.applyWorkflowData(packet.data));
    sentRecord = receiver.copyWorkflowData();
  }
  EXPECT_EQ(sentRecord.state, W::POST_ZQZ_INSTALL_PARENT);
  EXPECT_FALSE(log.contains("Could not hand the run back to the parent"));

  // The channel is down: one try, then the child ends.
  log.clear();
  // With the link down there is no retry: the failure is logged once and the state still ends in
  // TERMINATE_QBT, so a lost parent cannot hold the child.
  gateway->linkState = 0;
  run(W::POST_ZQZ_INSTALL_ADMIN);
  EXPECT_EQ(workflow->getCurrentState(), W::TERMINATE_QBT);
  EXPECT_TRUE(log.contains("Could not hand the run back to the parent (-4)"));
  EXPECT_FALSE(log.contains("trying again"));
  // Marked unusable before the two ends are closed, so the gateway is not left pointing at a
  // closed bridge.
  gateway->initialized = false;
  parent.closeBridge();
  gateway->bridge.closeBridge();
}

TEST_F(InstallStates, TheParentsStepAfterTheDesktopAppsInstall) {
  // Silent and updater runs stop after this step with the success line. The interactive rows go on
  // to LAUNCH_ZDS whichever helper step fails, so a missing helper never ends the run.
  struct Case {
    const char* name;
    bool silent;
    bool updater;
    bool helperLaunched;
    const char* osVersion;
    int32_t state;
    bool successLine;
    const char* logged;     // empty: nothing to look for
    const char* notLogged;  // empty: nothing to miss
  } cases[] = {
      {"silent", true, false, false, "10.7.5", W::TERMINATE_QBT, true,
       "Failed to bless helper tool using QBT", "Attempting connection with Zarvo Installer"},
      {"updater: no re-install", false, true, false, "10.7.5", W::TERMINATE_QBT, true, "",
       "Failed to bless helper tool using QBT"},
      {"the launcher missing: it goes on", false, false, false, "12.6.1", W::LAUNCH_ZDS, false,
       "Inside storeDeviceTokenAndGetUserProfile", "Failed to bless helper tool using QBT"},
      {"no helper connection on the system", false, false, false, "10.7.5", W::LAUNCH_ZDS, false,
       "Failed to bless helper tool using QBT", "Failed to handshake with Install Helper"},
      {"the Install Helper does not answer", false, false, true, "12.6.1", W::LAUNCH_ZDS, false,
       "Failed to handshake with Install Helper", ""},
  };
  // Shortens the wait for the helper's connection to 200 ms, so the row without an answer does not
  // take the full time.
  setWebInstallerSetting(kSettingHelperConnectMs, "200");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    {
      std::lock_guard<std::mutex> lock(parts.mutex);
      parts.events.clear();
    }
    // The system version selects the path: under 10.7.5 the row logs the failed blessing and no
    // handshake is tried.
    box.setOSVersion(c.osVersion, "21G217");
    context->silentMode = c.silent;
    context->zsuMode = c.updater;
    workflow->setInstallHelperLaunched(c.helperLaunched);
    ::testing::internal::CaptureStdout();
    run(W::POST_ZQZ_INSTALL_PARENT);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(workflow->getCurrentState(), c.state);
    EXPECT_EQ(out.find("Installation successful.\n") != std::string::npos, c.successLine) << out;
    if (*c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
    if (*c.notLogged) {
      EXPECT_FALSE(log.contains(c.notLogged));
    }
    {
      std::lock_guard<std::mutex> lock(parts.mutex);
      ASSERT_EQ(parts.events.size(), 1u);
      const TestParts::Event& e = parts.events[0];
      // Five fields joined into one text so that one comparison covers them. The bars at both ends
      // show that the context GUID and the value are empty.
      EXPECT_EQ(e.contextGuid + "|" + e.subcategory + "|" + e.type + "|" + e.subtype + "|" + e.value,
                "|QZI Install|success|install|");
    }
    if (c.state == W::LAUNCH_ZDS) {
      // When the run goes on, the lock is still held and passes to the next state; releaseLocks
      // below frees it so the next row starts without one.
      EXPECT_EQ(workflow->lockStatus, 8);
      EXPECT_NE(workflow->zqzInstallationLock, nullptr);
    }
    workflow->releaseLocks(false);
  }
  context->silentMode = false;
  context->zsuMode = false;
}

// Each row enters one state and checks the state it chooses. The version decides two of the
// branches: 5.0.3 skips the desktop service and 5.0 takes the in-app install, where 5.9 allows
// both the service and the async install.
TEST_F(InstallStates, TheProductStatesBranches) {
  struct Case {
    const char* name;
    int32_t state;
    const char* desktopAppVersion;
    bool asyncAllowed;
    bool surveyWaiting;
    int32_t next;
    const char* logged;   // empty: nothing to look for
    const char* message;  // a page message; empty: none to look for
  } cases[] = {
      {"desktop app before 5.1: no desktop service", W::LAUNCH_ZDS, "5.0.3", true, false,
       W::POST_PRODUCT_INSTALL, "", ""},
      {"async installs not allowed", W::LAUNCH_ZDS, "5.9", false, false, W::POST_PRODUCT_INSTALL, "",
       ""},
      {"no message-bus wrapper", W::LAUNCH_ZDS, "5.9", true, false, W::POST_PRODUCT_INSTALL,
       "Failed to initialize ferroxwrapper. Launching QZD.", ""},
      {"async product", W::INSTALL_ASYNC_PRODUCT, "5.9", true, false, W::INSTALLING_ASYNC_PRODUCT, "",
       ""},
      {"no async product", W::INSTALL_ASYNC_PRODUCT, "5.0", true, false, W::INSTALL_PRODUCT, "", ""},
      {"no in-app product", W::INSTALL_PRODUCT, "5.9", true, false, W::POST_PRODUCT_INSTALL, "", ""},
      {"no survey waiting", W::POST_PRODUCT_INSTALL, "5.9", true, false, W::LAUNCH_QZD, "",
       "updateProductProgress"},
      {"a survey waiting", W::POST_PRODUCT_INSTALL, "5.9", true, true, W::WAITING_TO_LAUNCH_QZD,
       "Survey not complete, show open app count", "showInstallComplete"},
      {"the desktop app", W::LAUNCH_QZD, "5.9", true, false, W::TERMINATE_QBT, "",
       "showLaunchingScreen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    mediator->clear();
    context->setZqzVersion(c.desktopAppVersion);
    workflow->setAsyncInstallAllowed(c.asyncAllowed);
    // SURVEY_LOADED is the state that holds back the launch; SURVEY_NOT_STARTED lets the run go
    // straight to LAUNCH_QZD.
    context->surveyManager->setSurveyState(c.surveyWaiting ? SURVEY_LOADED : SURVEY_NOT_STARTED);
    // Reset for every row, so that the check at the end proves LAUNCH_QZD alone sets it.
    workflow->relaunchOnTerminate = false;
    run(c.state);
    // Compares names instead of numbers, so a failure message is readable.
    EXPECT_EQ(workflow->getStateName(workflow->getCurrentState()), workflow->getStateName(c.next));
    if (*c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
    if (*c.message) {
      EXPECT_TRUE(sent(c.message));
    }
    if (c.state == W::POST_PRODUCT_INSTALL) {
      EXPECT_EQ(mediator->lastData("updateProductProgress"), "100");
    }
    EXPECT_EQ(workflow->relaunchOnTerminate, c.state == W::LAUNCH_QZD);
  }
}

// The bus wrapper binds but the desktop service cannot start (no Install
// Helper to hand it a channel): reported, and the run goes on.
TEST_F(InstallStates, ADesktopServiceThatDoesNotStartIsReported) {
  // Puts the sandbox root into the environment for the wrapper; it is unset again at the end of
  // the test.
  exportRoot(box.root());
  installWrapper(FERROX_WRAPPER_STANDIN);
  context->setZqzVersion("5.9");
  // Taken beforehand, since the state is expected to release it when the service does not start,
  // and a lock never held would pass that check for nothing.
  ASSERT_TRUE(workflow->acquireZqzInstallationLock());
  run(W::LAUNCH_ZDS);
  EXPECT_TRUE(log.contains("Failed to launch ZDS. Launching QZD."));
  // Rules out the earlier failure: the wrapper did come up, and it was the service that did not.
  EXPECT_FALSE(log.contains("Failed to initialize ferroxwrapper."));
  EXPECT_EQ(workflow->getCurrentState(), W::POST_PRODUCT_INSTALL);
  EXPECT_EQ(workflow->zqzInstallationLock, nullptr);
  // The wrapper's helper is dropped while the root is still exported and the sandbox exists.
  context->ferroxWrapperHelper.reset();
  unsetenv("LUMORA_ROOT");
}

// No transition enters this state; its handler alone.
TEST_F(InstallStates, TheAppStoreProductLaunches) {
  box.installProgram("/usr/bin/open", OPEN_STANDIN);
  // The launched program creates this file, which is the proof that it ran. Its path stands in
  // single quotes in the script, so blanks in it do no harm.
  const std::string marker = box.path("/tmp/launched");
  const std::string program =
      box.writeFile("/Applications/Lumen.app/Contents/MacOS/Lumen", "#!/bin/sh\necho started > '" + marker + "'\n");
  ::chmod(program.c_str(), 0755);
  // The bundle's property list names the executable inside the bundle.
  box.writeFile("/Applications/Lumen.app/Contents/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>com.zarvo.lumen</string>"
                "<key>CFBundleExecutable</key><string>Lumen</string></dict></plist>");
  workflow->installedProductLaunchPath = box.path("/Applications/Lumen.app");
  ASSERT_TRUE(workflow->acquireZqzInstallationLock());
  run(W::LAUNCH_ALREADY_INSTALLED_PRODUCT);
  EXPECT_EQ(workflow->getCurrentState(), W::TERMINATE_QBT);
  EXPECT_TRUE(sent("showLaunchingScreen"));
  // The status keeps its 8 although the lock itself has been released, so the two must be checked
  // separately.
  EXPECT_EQ(workflow->lockStatus, 8);
  EXPECT_EQ(workflow->zqzInstallationLock, nullptr);
  // The program runs as a process of its own and may write its file after the handler has
  // returned.
  EXPECT_TRUE(waitUntil([&] { return box.exists("/tmp/launched"); }));
  {
    std::lock_guard<std::mutex> lock(parts.mutex);
    ASSERT_EQ(parts.serviceEvents.size(), 1u);
    EXPECT_EQ(parts.serviceEvents[0].first, "qbt-appstore-product-launch");
    ASSERT_EQ(parts.events.size(), 1u);
    const TestParts::Event& e = parts.events[0];
    EXPECT_EQ(e.contextGuid + "|" + e.subcategory + "|" + e.type + "|" + e.subtype + "|" + e.value,
              "qbt-appstore-product-launch|Boot Strap|click|launch|app-store");
  }
  // The relaunch from a temporary copy was tried (there is no disk image here).
  EXPECT_TRUE(log.contains("Could not get mount path for unmounting"));
}

TEST_F(InstallStates, TheTerminateHandlersOrder) {
  box.installProgram("/bin/launchctl", LAUNCHCTL_STANDIN);
  box.writeFile("/Library/LaunchAgents/com.zarvo.ZarvoLumora.plist",
                "<plist version=\"1.0\"><dict><key>Label</key><string>a</string></dict></plist>");
  // "ends" is false in just one row: an interactive parent stays while the log collector runs. A
  // child ends regardless of it.
  struct Case {
    const char* name;
    bool child;
    bool silent;
    bool lwtRunning;
    bool relaunch;
    bool ends;
  } cases[] = {
      {"the parent after the desktop app's launch", false, false, false, true, true},
      {"the parent while the log collector runs", false, false, true, false, false},
      {"the child does not wait for the log collector", true, false, true, false, true},
      {"a silent parent", false, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    mediator->clear();
    lw::Application::shared().reset();
    // Reset per row, as hideMainWindow records its value and a leftover true would look like the
    // right order.
    context->quitRequested = false;
    context->childProcess = c.child;
    context->silentMode = c.silent;
    context->adminMode = c.child;
    context->surveyManager->setSurveyState(SURVEY_NOT_STARTED);
    workflow->lwtRunning = c.lwtRunning;
    workflow->relaunchOnTerminate = c.relaunch;
    // Taken for each row, so that a null lock afterwards shows that this handler released it.
    ASSERT_TRUE(workflow->acquireZqzInstallationLock());
    run(W::TERMINATE_QBT);
    // Gives the main run loop one turn without waiting, so that calls posted to it are carried out
    // before the checks.
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    EXPECT_EQ(workflow->getCurrentState(), W::TERMINATE_QBT);
    EXPECT_EQ(context->quitRequested.load(), c.ends);
    const std::vector<std::string> last = {"<hideMainWindow>", "<quitApplication>"};
    // An exact comparison: nothing else may reach the page, the window is hidden before the
    // application quits, and a run that stays sends nothing.
    EXPECT_EQ(messageNames(), c.ends ? last : std::vector<std::string>{});
    if (c.ends) {
      // By the time the window is hidden, the request to quit must already be set.
      EXPECT_EQ(mediator->lastData("<hideMainWindow>"), "quitRequested");
    }
    EXPECT_EQ(workflow->zqzInstallationLock == nullptr, c.ends);
    // A silent run has no window to take away, so its activation policy stays as it was.
    const bool hidden = c.ends && !c.silent;
    EXPECT_EQ(lw::Application::shared().activationPolicy() == lw::Application::ActivationPolicy::kProhibited,
              hidden);
    EXPECT_EQ(log.contains("Running launchctl Command"), c.relaunch);
    EXPECT_EQ(log.contains("Could not get mount path for unmounting"), c.relaunch);
    // The survey is closed by an interactive parent that ends, never by the child or a silent run.
    const bool surveySent = c.ends && !c.child && !c.silent;
    EXPECT_EQ(context->surveyManager->getSurveyState() == SURVEY_ANSWERED, surveySent);
    // Needed for the row that does not end, where the handler leaves the lock held.
    workflow->releaseLocks(false);
  }
  workflow->lwtRunning = false;
  context->childProcess = false;
  context->silentMode = false;
  context->quitRequested = false;
}

// The desktop app's install through the machine: the list, the package
// library's stand-in downloaded, checked and loaded on its thread, and the
// install thread, whose status picks the end.
class DesktopAppInstallStates : public PackageServiceTest {
 protected:
  void SetUp() override {
    PackageServiceTest::SetUp();
    // A fatal failure in the base set-up returns only from that function, so it is checked here
    // before server, service and signing are dereferenced.
    if (HasFatalFailure()) return;
    KIVAUtils::SetLogger(nullptr, &log);
    lumora::testing::DesktopAppPackages::Options o;
    o.packageLibrary = ZARVOPKR_STANDIN;
    o.desktopApp = STANDIN_DESKTOPAPP;
    o.codesignTool = CODESIGN_STANDIN;
    packages = std::make_unique<lumora::testing::DesktopAppPackages>(*server, *service, *signing,
                                                                     work.path() + "/packages", o);
  }
  void TearDown() override {
    // The machine goes first, while the logger, the server and the packages it may still use
    // exist.
    ApplicationContext::deleteInstance();
    KIVAUtils::SetLogger(nullptr, nullptr);
    PackageServiceTest::TearDown();
  }
  // The text is the inside of the plist's dictionary. An empty text unsets the variable, so a row
  // without a scenario does not inherit that of the row before.
  void scenario(const std::string& plistXml) {
    if (plistXml.empty()) {
      unsetenv("LUMORA_ZARVOPKR_SCENARIO");
      return;
    }
    const std::string path = work.path() + "/scenario.plist";
    std::ofstream(path, std::ios::trunc) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                         << plistXml << "</dict></plist>";
    setenv("LUMORA_ZARVOPKR_SCENARIO", path.c_str(), 1);
  }
  void run(int32_t state) {
    workflow->setCurrentState(state);
    workflow->executeCurrentState();
  }
  bool reaches(int32_t state) {
    // Download, signature check and install run on threads of the machine, so the limit is two
    // minutes instead of the usual 30 s.
    return waitUntil([&] { return workflow->getCurrentState() == state; }, std::chrono::seconds(120));
  }

  lumora::testing::RecordingLogger log;
  std::unique_ptr<lumora::testing::DesktopAppPackages> packages;
};

TEST_F(DesktopAppInstallStates, TheListTheLibraryAndTheInstallRunThroughTheMachine) {
  // Makes the library's workflow start return 24, which must come out unchanged as the alert's
  // code or in the printed line.
  const std::string failing =
      "<key>pkr_startWorkflow</key><dict><key>Result</key><integer>24</integer></dict>";
  struct Case {
    const char* name;
    std::string scenario;
    bool silent;
    int32_t end;
    const char* alert;   // empty: none
    const char* printed; // empty: nothing to look for
  } cases[] = {
      {"installed", "", false, W::POST_ZQZ_INSTALL_ADMIN, "", ""},
      {"the package library's status", failing, false, W::FATAL_ERROR_STATE, "24", ""},
      {"the package library's status, silent", failing, true, W::TERMINATE_QBT, "",
       "Installation failed with error code: 24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A machine of its own: its threads' handles belong to one run.
    context->workflowManager = std::make_unique<WorkflowManager>();
    // The fixture's pointer has to follow, as the old machine was destroyed by the assignment
    // above.
    workflow = context->workflowManager.get();
    context->adminMode = true;
    context->silentMode = c.silent;
    mediator->clear();
    log.clear();
    scenario(c.scenario);
    run(W::DOWNLOAD_ZQZ_APPLICATION_XML);
    ASSERT_EQ(workflow->getCurrentState(), W::DOWNLOAD_AND_LOAD_PKR);
    run(W::DOWNLOAD_AND_LOAD_PKR);
    EXPECT_TRUE(log.contains("PKR downloading in new thread"));
    // The state's handler only starts the thread; the thread itself moves the machine on to
    // INSTALL_ZQZ when the library is loaded.
    ASSERT_TRUE(reaches(W::INSTALL_ZQZ)) << workflow->getStateName(workflow->getCurrentState());
    ::testing::internal::CaptureStdout();
    run(W::INSTALL_ZQZ);
    ASSERT_TRUE(reaches(c.end)) << workflow->getStateName(workflow->getCurrentState());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorCode"].asString(), c.alert);
    if (*c.printed) {
      EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
    // The rest applies to the successful row, as it needs an install thread that has run to its
    // good end.
    if (c.end != W::POST_ZQZ_INSTALL_ADMIN) continue;
    // The thread's handle is kept: a second start is refused.
    mediator->clear();
    run(W::INSTALL_ZQZ);
    const W::WorkflowData data = record();
    // The refused start leaves the machine in INSTALLING_ZQZ with an error text and the alert code
    // 1, which is the installer's own and not a status of the library.
    EXPECT_EQ(data.state, W::INSTALLING_ZQZ);
    EXPECT_STREQ(data.errorText, "InstallThreadRunning");
    EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorCode"].asString(), "1");
    EXPECT_TRUE(log.contains("StartInstallWorkflow: thread ("));
  }
  context->silentMode = false;
}

// An in-app install's product states against the desktop service stub
// playing the apps logic: registration, the install request, its status.
class InAppProductStates : public BusTest {
 protected:
  void TearDown() override {
    // The service uses the sandbox and the bus, so it is stopped before the base class takes them
    // down. It is null when start was never called.
    if (service) service->stop();
    BusTest::TearDown();
  }
  // Starts the stub under the service's name with its scenario. The copy fails when the file
  // already exists, so a test calls this once.
  void start(const lumora::platform::Plist& logic) {
    // The fixture's own endpoint leaves the bus first, so that the stub answers in its place.
    apps.leave();
    lumora::platform::Plist scenario;
    scenario.setDict("AppsLogic", logic);
    const std::string file = box.path("/tmp/desktopapp-scenario.plist");
    ASSERT_TRUE(scenario.save(file));
    const std::string program = box.path("/tmp/zds/Zarvo Desktop Service");
    fs::create_directories(fs::path(program).parent_path());
    fs::copy_file(DESKTOPAPP_STANDIN, program);
    service = std::make_unique<lumora::testing::ChildProcess>(
        std::vector<std::string>{program}, "",
        std::vector<std::string>{"LUMORA_ROOT=" + box.root(), "LUMORA_DESKTOPAPP_SCENARIO=" + file});
    // The process is up before it has joined the bus, so the test waits until its address, "ZDCS",
    // can be reached; requests sent earlier would find nobody.
    ASSERT_TRUE(waitUntil([] {
      for (const bus::Address& a : bus::reachableEndPoints())
        if (a.appId == "ZDCS") return true;
      return false;
    }));
  }
  void run(int32_t state) {
    workflow->setCurrentState(state);
    workflow->executeCurrentState();
  }
  std::unique_ptr<lumora::testing::ChildProcess> service;
};

TEST_F(InAppProductStates, TheProductInstallsThroughTheDesktopService) {
  // The one status the stub sends for the install request; its inner "Completed" is what lets the
  // machine leave INSTALLING_PRODUCT.
  const std::string completed =
      "<response><qrpCode>PHSP</qrpCode><status><command>install</command><status>Completed</status>"
      "</status></response>";
  lumora::platform::Plist logic;
  logic.setStringArray("InstallStatuses", {completed});
  start(logic);
  context->setZqzVersion("5.9");
  run(W::INSTALL_ASYNC_PRODUCT);
  EXPECT_EQ(state(), W::INSTALLING_ASYNC_PRODUCT);
  // The responses are handled on a thread of the manager, so it must be running before the install
  // is asked for.
  ASSERT_TRUE(waitUntil([&] { return manager->responseThreadRunning.load(); }));
  run(W::INSTALL_PRODUCT);
  EXPECT_EQ(state(), W::INSTALLING_PRODUCT);
  manager->productPerformAction(0);
  // The reply comes over the bus and changes the state from another thread, so it is waited for
  // and not read at once.
  ASSERT_TRUE(waitUntil([&] { return state() == W::POST_PRODUCT_INSTALL; }));
  run(W::POST_PRODUCT_INSTALL);
  EXPECT_EQ(state(), W::LAUNCH_QZD);
  EXPECT_EQ(mediator->lastData("updateProductProgress"), "100");
}

}  // namespace
}  // namespace webinstaller::testing
