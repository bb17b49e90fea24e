// Whole runs of installengine from signed installer media in a sandbox; the
// services are at a closed loopback port, so the runs are offline.

#include "EngineRun.h"

#include "moduleinterface/MessageObject.h"
#include "standins/programs/desktopapp/DesktopAppHost.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

using namespace engine_run;

namespace {

struct SilentCase {
  const char* name;
  bool skipLaunch;
  std::vector<int> states;
  bool launched;
};

class SilentInstall : public EngineRun, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentInstall, RunsTheTableInOrderAndRecordsTheProduct) {
  const SilentCase& c = GetParam();
  makeMedia(uiConfig(c.skipLaunch));
  EXPECT_EQ(run({"--silent=1"}), 0) << log();
  EXPECT_EQ(statesEntered(), c.states);
  EXPECT_EQ(sqliteShell(database(), "SELECT QRPCode, ProductVersion, ProcessorFamily, Status FROM product_installation_info;").output,
            "TESTPRODUCT|1.0|64Bit|1\n");
  EXPECT_EQ(readWholeFile(box_.path("/Applications/Test Product/Contents/app.txt")), "product");
  // The desktop app's stub started silently; the product only without skipLaunch.
  EXPECT_NE(readWholeFile(box_.path("/private/var/db/lumora/Launches")).find("Lumora|"), std::string::npos);
  EXPECT_EQ(fs::exists(box_.path("/private/var/db/lumora/VXIM/Launches")), c.launched);
  EXPECT_NE(log().find("Workflow end."), std::string::npos);
}

const std::vector<int> kOfflineStart{LAUNCH_AND_ELEVATE_SELF, ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS,
                                     CHECK_NETWORK_CONDITION, SHOW_INSTALL_OPTION_SCREEN, SHOW_MAIN_SCREEN,
                                     INSTALL_ZQZ, LAUNCH_SELF_FROM_VXBOX, RELEASE_LOCKS,
                                     STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, READ_BRAKK_PREFERENCES,
                                     INSTALL_PRODUCT, LAUNCH_ZQZ_IN_SILENT_MODE};

std::vector<int> then(std::vector<int> states, std::initializer_list<int> more) {
  states.insert(states.end(), more);
  return states;
}

INSTANTIATE_TEST_SUITE_P(
    Offline, SilentInstall,
    ::testing::Values(SilentCase{"Launching", false, then(kOfflineStart, {LAUNCH_PRODUCT, TERMINATE}), true},
                      // The silent view closes the finish screen, which ends the run.
                      SilentCase{"SkipLaunch", true, then(kOfflineStart, {SHOW_INSTALL_FINISH_SCREEN}), false}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// Hostile driver files: a code, platform or version that is no plain name, a
// payload folder outside the media, a message too large for the bridge and a
// file over the document limit. Each run ends with an error and installs
// nothing.
struct HostileCase {
  const char* name;
  std::string driver;
  const char* logged;
};

std::string hostileDriver(const std::string& element, const std::string& value) {
  std::string driver = kDriver;
  const std::string open = "<" + element + ">";
  const size_t at = driver.find(open);
  if (at == std::string::npos) {
    driver.insert(driver.find("</ProductInfo>"), open + value + "</" + element + ">");
  } else {
    const size_t end = driver.find("</" + element + ">", at);
    driver.replace(at + open.size(), end - at - open.size(), value);
  }
  return driver;
}

// Engines (parent, child, runtime-folder copy) whose program lies under `folder`.
size_t enginesRunningFrom(const std::string& folder) {
  size_t found = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.filename() == "installengine" &&
        exe.string().compare(0, folder.size() + 1, folder + "/") == 0)
      ++found;
  }
  return found;
}

class HostileDriver : public EngineRun, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileDriver, EndsTheRunWithAnErrorAndInstallsNothing) {
  const HostileCase& c = GetParam();
  makeMedia(uiConfig(true), "", c.driver);
  const int code = run({"--silent=1"});
  EXPECT_NE(code, 0) << log();
  EXPECT_NE(code, -1) << "the run did not end\n" << log();
  EXPECT_NE(log().find(c.logged), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(box_.path("/Applications/Test Product")));
  if (fs::exists(database())) {
    EXPECT_EQ(sqliteShell(database(), "SELECT COUNT(*) FROM product_installation_info;").output, "0\n");
  }
  // No engine of this run (parent, child or runtime copy) is left waiting
  // for the other.
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return enginesRunningFrom(box_.root()) == 0; },
                                         std::chrono::seconds(60)))
      << log();
}

const char* const kNotAName = "Sanity check failed as the product's";
const char* const kOutsideMedia = "lies outside the installer media.";

INSTANTIATE_TEST_SUITE_P(
    Offline, HostileDriver,
    ::testing::Values(
        HostileCase{"CodeUpTwoFolders", hostileDriver("QRPCode", "../../x"), kNotAName},
        HostileCase{"CodeDotDot", hostileDriver("QRPCode", ".."), kNotAName},
        HostileCase{"CodeWithSlash", hostileDriver("QRPCode", "TEST/PRODUCT"), kNotAName},
        HostileCase{"CodeTooLong", hostileDriver("QRPCode", std::string(129, 'P')), kNotAName},
        HostileCase{"CodeOfOneMebibyte", hostileDriver("QRPCode", std::string(1 << 20, 'Q')), kNotAName},
        HostileCase{"VersionUpAFolder", hostileDriver("TabulaVersion", "../1.0"), kNotAName},
        HostileCase{"BaseVersionAbsolute", hostileDriver("BaseVersion", "/tmp"), kNotAName},
        HostileCase{"PlatformWithSlash", hostileDriver("Platform", "osx10-64/../.."), kNotAName},
        HostileCase{"PayloadAbsoluteOutside", hostileDriver("EsdDirectory", "/etc"), kOutsideMedia},
        HostileCase{"PayloadUpOutOfTheMedia", hostileDriver("EsdDirectory", "../../../.."), kOutsideMedia},
        // Passes every check but is too large for one packet of the bridge.
        HostileCase{"MessageTooLargeForTheBridge", hostileDriver("Name", std::string(1 << 20, 'N')),
                    "Failed to send message"},
        HostileCase{"DriverOverTheLimit",
                    hostileDriver("Padding", std::string((16 << 20) + 1, ' ')),
                    "larger than 16777216 bytes"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Another process holds one of the probed locks: the run ends with 81 or 82
// and gives both of its own locks back.
TEST_F(EngineRun, AnotherInstallerHoldingALockEndsTheRunWithItsCode) {
  makeMedia(uiConfig(true));
  struct Case {
    const char* what;
    int32_t id;
    bool nativeLock;
    int code;
    const char* text;
  } cases[] = {
      {"desktop-app install", KIVAUtils::ZQZ_INSTALL_LOCK_ID, false, 81, "ZQZ installation is going on"},
      {"deployment", KIVAUtils::DEPLOYMENT_LOCK_ID, false, 81, "KORB workflow is going on"},
      {"product install library", KIVAUtils::VX_WORKFLOW_LOCK_ID, false, 81, "VX workflow is going on"},
      {"older application manager", KIVAUtils::ZOR_WORKFLOW_LOCK_ID, true, 82, "ZOR workflow is going on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string logPath = box_.home() + "/Library/Logs/Lumora/ZQZ/ZarvoDownload/VXInstaller.log";
    std::error_code ec;
    fs::remove(logPath, ec);
    {
      // Held by a child process, as another installer would.
      const std::string holder = work_.path() + "/holding";
      fs::remove(holder, ec);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        bool held = false;
        if (c.nativeLock) {
          static KIVAUtils::NativeLock lock(c.id, 255, KIVAUtils::LOCK_TYPE_TMP, nullptr, false);
          held = lock.acquireLock();
        } else {
          static KIVAUtils::SystemLevelMutex lock(c.id);
          held = lock.acquireLock();
        }
        std::ofstream(holder) << (held ? "held" : "failed");
        pause();
        _exit(0);
      }
      ASSERT_TRUE(lumora::testing::waitUntil([&] { return fs::exists(holder) && fs::file_size(holder) > 0; }));
      ASSERT_EQ(readWholeFile(holder), "held");
      EXPECT_EQ(run({"--silent=1"}), c.code) << log();
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    EXPECT_NE(log().find(c.text), std::string::npos);
    const std::vector<int> states = statesEntered();
    EXPECT_NE(std::find(states.begin(), states.end(), SHOW_ANOTHER_INSTALLER_RUNNING_ALERT), states.end());
    KIVAUtils::SystemLevelMutex bootstrapper(KIVAUtils::BOOTSTRAPPER_LOCK_ID);
    KIVAUtils::NativeLock qbt(KIVAUtils::QBT_LOCK_ID, 1, KIVAUtils::LOCK_TYPE_TMP, nullptr, false);
    EXPECT_TRUE(bootstrapper.acquireLock());
    EXPECT_TRUE(qbt.acquireLock());
    bootstrapper.releaseLock();
    qbt.releaseLock();
  }
  EXPECT_FALSE(fs::exists(box_.path("/private/var/db/lumora/VXIM/Launches")));
}

}  // namespace

namespace {

// Mode 1 through the temporary copy after an install: the product's rows go,
// the copy's folder goes, and the desktop app's uninstall is allowed or
// refused by the check.
struct UninstallCase {
  const char* name;
  bool removeDesktopApp;   // the desktop app's bundle gone before the uninstall
  bool otherProduct;       // another product of the family stays installed
  const char* logText;     // "": the desktop app is uninstalled
};

class SilentUninstall : public EngineRun, public ::testing::WithParamInterface<UninstallCase> {};

TEST_P(SilentUninstall, RemovesTheProductThroughTheTemporaryCopy) {
  const UninstallCase& c = GetParam();
  makeMedia(uiConfig(true));
  ASSERT_EQ(run({"--silent=1"}), 0) << log();
  const std::string desktopApp = box_.path("/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app");
  ASSERT_TRUE(fs::exists(desktopApp));
  if (c.removeDesktopApp) fs::remove_all(desktopApp);
  if (c.otherProduct) {
    ASSERT_EQ(sqliteShell(database(), "INSERT INTO product_installation_info VALUES ('OTHER', '2.0', '64Bit', 1);").status, 0);
  }
  const std::string runtime = box_.path("/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox");
  const size_t endsBefore = workflowEnds();

  EXPECT_EQ(run({"--uninstall=1", "--silent=1", "--qrpCode=TESTPRODUCT", "--baseVersion=1.0",
                 "--productPlatform=osx10-64"}),
            0)
      << log();
  // The first process hands over to its copy and ends; the copy's parent, its
  // child and the copy's own end follow.
  ASSERT_TRUE(lumora::testing::waitUntil(
      [&] { return workflowEnds() >= endsBefore + 3 && tempCopies().empty(); }, std::chrono::seconds(120)))
      << log();
  EXPECT_EQ(sqliteShell(database(), "SELECT count(*) FROM product_installation_info WHERE QRPCode = 'TESTPRODUCT';").output,
            "0\n")
      << log();
  EXPECT_EQ(sqliteShell(database(), "SELECT count(*) FROM product_installation_meta_info WHERE QRPCode = 'TESTPRODUCT';").output,
            "0\n");
  EXPECT_FALSE(fs::exists(box_.path("/Applications/Test Product")));
  if (*c.logText) {
    EXPECT_NE(log().find(c.logText), std::string::npos);
    EXPECT_TRUE(fs::exists(runtime));
  } else {
    EXPECT_FALSE(fs::exists(runtime)) << log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    DesktopApp, SilentUninstall,
    ::testing::Values(UninstallCase{"StillPresent", false, false, "hence we cannot uninstall ZIM"},
                      UninstallCase{"OtherProductInstalled", true, true, "Cannot uninstall ZIM/QZD"},
                      UninstallCase{"Allowed", true, false, ""}),
    [](const ::testing::TestParamInfo<UninstallCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Mode 4 from a suite medium: the suite walk installs the selected product
// of the product install library and passes over the other one, which is not
// selected or of the older installer technology (marked skipped, so the walk
// ends); then the desktop app's stub and the suite's finish screen.
struct SuiteCase {
  const char* name;
  std::string second;   // the second product's <ProductInfo> content
  const char* logText;  // "": nothing logged for it
  bool secondWalked;    // the walk stopped at it (INSTALL_PRODUCT ran for it)
};

// The offline start up to the suite walk.
const std::vector<int> kSuiteStart{
    LAUNCH_AND_ELEVATE_SELF, ACQUIRE_LOCKS, READ_PROXY_CREDENTIALS, CHECK_NETWORK_CONDITION,
    SHOW_INSTALL_OPTION_SCREEN, SHOW_MAIN_SCREEN, INSTALL_ZQZ, LAUNCH_SELF_FROM_VXBOX, RELEASE_LOCKS,
    STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS, READ_BRAKK_PREFERENCES, CHECK_CONFLICTING_PROCESS};

class SuiteInstall : public EngineRun, public ::testing::WithParamInterface<SuiteCase> {};

std::string vxProduct(const std::string& name, const std::string& code, bool selected) {
  return "<Name>" + name + "</Name><IsSelected>" + (selected ? "true" : "false") +
         "</IsSelected><InstallerType>VX</InstallerType><InstallData><VXData><QRPCode>" + code +
         "</QRPCode><TabulaVersion>2.0</TabulaVersion><Platform>osx10-64</Platform><EsdDirectory>./products/" + code +
         "</EsdDirectory><InstallSize>10</InstallSize></VXData></InstallData>";
}

TEST_P(SuiteInstall, InstallsTheSelectedProductAndPassesOverTheOther) {
  const SuiteCase& c = GetParam();
  const std::string suite =
      "<SuiteInfo><SuiteName>Suite</SuiteName><TabulaVersion>2.0</TabulaVersion>"
      "<MinimumSupportedRuntimeVersion>10.0.0.0</MinimumSupportedRuntimeVersion><ProductInfos>"
      "<ProductInfo>" + vxProduct("Photo Tool", "PHSP", true) + "</ProductInfo>"
      "<ProductInfo>" + c.second + "</ProductInfo></ProductInfos></SuiteInfo>\n";
  makeMedia(uiConfig(false), suite);
  box_.writeFile("/Users/Shared/Media/products/PHSP/Contents/photo.txt", "photo");
  box_.writeFile("/Users/Shared/Media/products/OTHER/Contents/other.txt", "other");
  media_->signFileList();
  EXPECT_EQ(run({"--silent=1"}), 0) << log();
  std::vector<int> states = kSuiteStart;
  states.insert(states.end(), {INSTALL_PRODUCTS, INSTALL_PRODUCT, INSTALL_PRODUCTS});
  if (c.secondWalked) states.insert(states.end(), {INSTALL_PRODUCT, INSTALL_PRODUCTS});
  states.insert(states.end(), {LAUNCH_ZQZ_IN_SILENT_MODE, SHOW_INSTALL_FINISH_SCREEN});
  EXPECT_EQ(statesEntered(), states);
  EXPECT_EQ(sqliteShell(database(), "SELECT QRPCode, ProductVersion, Status FROM product_installation_info;").output,
            "PHSP|2.0|1\n")
      << log();
  // A suite product's driver carries no name: the stand-in installs into the folder it is given.
  const std::string installDir =
      sqliteShell(database(), "SELECT value FROM product_installation_meta_info WHERE QRPCode = 'PHSP' AND "
                              "key = 'InstallDir';")
          .output;
  ASSERT_FALSE(installDir.empty());
  EXPECT_EQ(readWholeFile(installDir.substr(0, installDir.size() - 1) + "/Contents/photo.txt"), "photo") << installDir;
  EXPECT_FALSE(fs::exists(installDir.substr(0, installDir.size() - 1) + "/Contents/other.txt"));
  if (*c.logText) {
    EXPECT_NE(log().find(c.logText), std::string::npos);
  }
  EXPECT_NE(readWholeFile(box_.path("/private/var/db/lumora/Launches")).find("Lumora|"), std::string::npos);
  EXPECT_NE(log().find("Workflow end."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    TwoProducts, SuiteInstall,
    ::testing::Values(SuiteCase{"NotSelected", vxProduct("Other Tool", "OTHER", false), "", false},
                      SuiteCase{"OlderInstaller",
                                "<Name>Old Tool</Name><IsSelected>true</IsSelected><InstallerType>KORB</InstallerType>",
                                "No install for installer type 1", true}),
    [](const ::testing::TestParamInfo<SuiteCase>& info) { return std::string(info.param.name); });

}  // namespace

// Without the engine's own log folder the log goes to the user's Lumora log
// folder instead of nowhere.
TEST_F(EngineRun, ALogFolderThatCannotBeMadeLeavesTheLogBesideIt) {
  makeMedia(uiConfig(true));
  const std::string logs = box_.home() + "/Library/Logs/Lumora/ZQZ";
  fs::create_directories(logs);
  std::ofstream(logs + "/ZarvoDownload") << "a file where the folder belongs";
  run({"--silent=1"});
  const std::string beside = logs + "/VXInstaller.log";
  ASSERT_TRUE(fs::exists(beside));
  EXPECT_NE(readWholeFile(beside).find("Workflow start."), std::string::npos);
}

// The desktop app's packages lay out its applet inventory: the installed
// desktop app hosts the core module, whose registry finds both core
// extensions there and loads them.
TEST_F(EngineRun, InstalledDesktopAppHostsCoreWithItsInventory) {
  makeMedia(uiConfig(true));
  ASSERT_EQ(run({"--silent=1"}), 0) << log();
  setenv("LUMORA_ROOT", box_.root().c_str(), 1);
  const std::string app = box_.path("/Applications/Utilities/Zarvo Lumora");
  const std::string common = box_.path("/Library/Application Support/Zarvo/Zarvo Desktop Common");
  ASSERT_TRUE(fs::exists(app + "/Applets/ZQZK.xml"));
  lumora::standins::HostConfiguration config;
  config.corePath = CORE_MODULE;
  config.initXml = "<Application ApplicationID=\"lumora.installed\" IsServiceInstance=\"1\"><CorePath>" + common +
                   "/Core/Core.dylib</CorePath><PkrPaths><PrimaryPkrPath>" + app + "</PrimaryPkrPath><PkrPath>" +
                   app + "</PkrPath></PkrPaths></Application>";
  lumora::standins::DesktopAppHost host(config);
  std::string error;
  ASSERT_TRUE(host.load(error)) << error;
  ASSERT_EQ(host.initialize(), 1);
  MessageObject broadcast;
  broadcast.targetType = "CoreExt";
  broadcast.targetID = "*";
  broadcast.message = "Hello";
  EXPECT_EQ(host.processMessage(broadcast), "true");
  EXPECT_NE(readWholeFile(box_.path("/private/var/db/lumora/Analytics_CoreExt/Received")).find("Hello|"),
            std::string::npos);
  EXPECT_TRUE(host.finalize());
  std::string logged;
  for (const auto& line : host.logLines()) logged += line + "\n";
  EXPECT_NE(logged.find("Loading Applet - CmdCntr_CoreExt for InstanceID - CoreInstance"), std::string::npos) << logged;
}
