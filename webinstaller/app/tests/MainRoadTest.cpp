// The web installer's main road in a sandbox of its own, run as root with
// "nobody" at the console: the image attached under the root's Volumes, the
// simulator on loopback over https, root blessing the helper tool, then
// Install.app started from the volume by the console user, with the scripted
// headless page or, under an X server of the run's own, GTK with the
// project's page and the scripted user of testing/. Then the silent run of
// ESD media as root.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "installrecord/DesktopAppRecord.h"
#include "testing/Files.h"
#include "testing/SmallVolume.h"
#include "testing/SqliteShell.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/net/TestServers.h"
#include "testing/x11/FakeUser.h"
#include "testing/webinstaller/WebInstallerWorld.h"
#include "webinstaller/app/tests/BuiltPieces.h"
#include "platform/plist/Plist.h"
#include "webinstaller/core/WebInstallerSettings.h"

namespace fs = std::filesystem;
using lumora::testing::WebInstallerWorld;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = line.find('|', from)) != std::string::npos; from = at + 1)
    out.push_back(line.substr(from, at - from));
  out.push_back(line.substr(from));
  return out;
}

// The states a log shows run, each once in a row.
std::vector<std::string> statesRun(const std::string& log) {
  static const std::regex performing("Performing operations for state: ([A-Z0-9_]+)");
  std::vector<std::string> states;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), performing); it != std::sregex_iterator(); ++it)
    if (states.empty() || states.back() != (*it)[1]) states.push_back((*it)[1]);
  return states;
}

constexpr const char* kStuck = "the run never left its first state";

class WebInstallerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the main road runs as root with nobody at the console (CI runs as root)";
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    work = std::make_unique<lumora::testing::TempDir>("wxm-road");
  }
  // A new world; the earlier one of a table's case ends first, nothing of it left.
  void makeWorld(bool esd = false, const std::string& productFolder = "") {
    if (world) {
      EXPECT_TRUE(world->stopEverything()) << "a program of the earlier case was left";
      world.reset();
    }
    WebInstallerWorld::Options options;
    options.productFolder = productFolder;
    options.built = builtPieces();
    options.workDir = work->path() + "/world";
    options.esd = esd;
    options.keepRoot = std::getenv("WXM_ROAD_KEEP") != nullptr;
    if (esd) options.esdProducts = {"LMPA", "LMPB"};
    world = std::make_unique<WebInstallerWorld>(options);
  }
  // The scripted page answers its first error alert with `answer` instead of
  // Cancel; false when the script has no such alert.
  bool answerTheAlertWith(const std::string& answer) {
    std::string page = lumora::testing::readWholeFile(world->webviewScenario);
    const size_t alert = page.find("\"showErrorAlert\"");
    const size_t cancel = alert == std::string::npos ? alert : page.find("cancelButtonClicked", alert);
    if (cancel == std::string::npos) return false;
    page.replace(cancel, std::strlen("cancelButtonClicked"), answer);
    std::ofstream(world->webviewScenario) << page;
    return true;
  }
  void TearDown() override {
    if (world) {
      EXPECT_TRUE(world->stopEverything()) << "a program of the run was left";
    }
  }

  // Runs the installer; false when it stayed in its first state, which
  // ends the run early.
  bool runRoad(WebInstallerWorld::RunOptions options, WebInstallerWorld::Run& run) {
    const std::string logPath = world->userLogPath();
    bool stubs = false;
    const std::function<void()> afterEach = options.afterEach;
    const std::function<bool()> poll = options.poll;
    options.poll = [&] {
      if (afterEach) afterEach();
      stubs = WebInstallerWorld::stuckInItsFirstState(lumora::testing::readWholeFile(logPath));
      return !stubs && (!poll || poll());
    };
    run = world->run(options);
    return !stubs;
  }

  std::string userLog() const { return lumora::testing::readWholeFile(world->userLogPath()); }

  // The checks of the road after an interactive run, in the road's order.
  // `dims` is the installer window's frame as the desktop app gets it.
  void expectTheWholeRoad(const WebInstallerWorld::Run& run, const std::string& dims) {
    namespace sim = lumora::standins::sim;
    const std::string log = userLog();
    const std::string code = world->productCode();
    const std::string nobody = std::to_string(world->consoleUid());
    // The image's details read: the product code in the products request.
    bool productsAsked = false;
    for (const sim::RecordedRequest& r : world->server->requests())
      if (r.path == sim::kProductCataloguePath && contains(r.query, "qrpCode=" + code)) productsAsked = true;
    EXPECT_TRUE(productsAsked) << log;

    // The welcome screen answered.
    const std::vector<std::string> states = statesRun(log);
    auto index = [&](const std::string& state) {
      return static_cast<long>(std::find(states.begin(), states.end(), state) - states.begin());
    };
    EXPECT_LT(index("SHOW_WELCOME_SCREEN"), index("START_SIGNIN_WORKFLOW")) << log;
    EXPECT_TRUE(contains(log, "welcomeContinue")) << log;

    // The child started as root through the helper tool with its three arguments.
    const std::string helperLog = world->read(WebInstallerWorld::kHelperLog);
    EXPECT_TRUE(contains(helperLog, "createProcess from uid " + nobody + " pid ")) << helperLog;
    EXPECT_TRUE(contains(helperLog, world->program() + " (3 arguments")) << helperLog;

    // Sign-in against the simulator, the redirect's code reaching SIGNIN_COMPLETE.
    EXPECT_FALSE(world->identity->received(sim::IdentityServices::kOrganizations).empty());
    // The identity client exchanged the redirect's code for the device token.
    bool exchanged = false;
    for (const std::string& call : lines(lumora::testing::readWholeFile(world->identityRecord)))
      exchanged = exchanged || (contains(call, "\"call\":\"processAuthorizationResult") &&
                                contains(call, WebInstallerWorld::kSignInCode));
    EXPECT_TRUE(exchanged) << lumora::testing::readWholeFile(world->identityRecord);
    EXPECT_LT(index("SIGNIN_COMPLETE"), index("SHOW_MAIN_SCREEN")) << log;

    // The application list, the library's package and the desktop app's packages.
    std::set<std::string> fetched;
    for (const sim::RecordedRequest& r : world->server->requests()) fetched.insert(r.path);
    EXPECT_TRUE(fetched.count("/applications")) << log;

    // The desktop app installed, the helper tool re-installed through its launcher.
    EXPECT_TRUE(world->box->exists(std::string(WebInstallerWorld::kDesktopAppFolder) +
                                   "/ZQZ/Lumora.app/Contents/MacOS/Lumora"));
    std::string why;
    EXPECT_TRUE(lumora::installrecord::isComplete(world->box->path(WebInstallerWorld::kDesktopAppFolder), why))
        << why;
    EXPECT_TRUE(contains(helperLog, world->box->path(WebInstallerWorld::kUtilsLauncher) + " (1 arguments"))
        << helperLog;

    // The desktop service with the helper's bridge, the product through setup.
    const std::vector<std::string> launches = lines(world->read(WebInstallerWorld::kLaunches));
    bool service = false;
    std::vector<std::vector<std::string>> apps;
    for (const std::string& line : launches) {
      const std::vector<std::string> fields = split(line);
      if (fields[0] == "Zarvo Desktop Service")
        for (const std::string& f : fields) service = service || f.rfind("--helperBridgeName=", 0) == 0;
      if (fields[0] == "Lumora") apps.push_back(fields);
    }
    EXPECT_TRUE(service) << world->read(WebInstallerWorld::kLaunches);
    const auto rows = lumora::testing::sqliteShell(world->box->path(WebInstallerWorld::kProductDatabase),
                                                   "SELECT QRPCode, Status FROM product_installation_info;");
    EXPECT_EQ(rows.output, code + "|1\n") << rows.output;

    // The desktop app as the console user, whole command lines: hidden with
    // the request, then visible where the installer's window stands.
    ASSERT_GE(apps.size(), 2u) << world->read(WebInstallerWorld::kLaunches);
    auto valueOf = [](const std::vector<std::string>& fields, const std::string& key) {
      for (const std::string& f : fields)
        if (f.rfind(key, 0) == 0) return f.substr(key.size());
      return std::string();
    };
    const std::string bootstrap = valueOf(apps.front(), "--qbtWorkflowID=");
    const std::string installer = valueOf(apps.front(), "--qbtInstallerWorkflowID=");
    const std::string request = valueOf(apps.front(), "--inputXmlPath=");
    EXPECT_FALSE(bootstrap.empty() || installer.empty() || request.empty()) << world->read(WebInstallerWorld::kLaunches);
    const std::vector<std::string> common = {"Lumora", nobody, "--mode=QZDI", "--qbtWorkflowID=" + bootstrap,
                                             "--qbtInstallerWorkflowID=" + installer, "--skipQZDUpdate=true"};
    auto line = [&](std::vector<std::string> tail) {
      std::vector<std::string> all = common;
      all.insert(all.end(), tail.begin(), tail.end());
      return all;
    };
    EXPECT_EQ(apps.front(), line({"--showwindow=false", "--appletID=AppsPanel_BL", "--appletVersion=1.0",
                                  "--inputXmlPath=" + request, "--zdsPrelaunched=true"}))
        << world->read(WebInstallerWorld::kLaunches);
    EXPECT_EQ(apps.back(), line({dims, "--zdsPrelaunched=true"})) << world->read(WebInstallerWorld::kLaunches);
    EXPECT_TRUE(contains(world->read(WebInstallerWorld::kProductRequest), world->productCode()))
        << world->read(WebInstallerWorld::kProductRequest);

    // The launch agent as the console user.
    EXPECT_EQ(world->read("/private/var/db/lumora/LaunchctlRecord").rfind(nobody + "|load|", 0), 0u);

    // The clean-up copy asks for the detach, deletes the image and removes
    // its own folder (the volume itself is root's in this machine).
    EXPECT_TRUE(lumora::testing::waitUntil(
        [&] { return contains(userLog(), "Successfully deleted installer dmg file"); }, std::chrono::seconds(60)))
        << userLog();
    EXPECT_TRUE(contains(userLog(), world->box->path("/usr/bin/hdiutil")));
    EXPECT_FALSE(fs::exists(world->image->imagePath()));
    EXPECT_TRUE(lumora::testing::waitUntil(
        [&] {
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(world->box->path("/tmp"), ec))
            if (fs::exists(entry.path() / "Install.app")) return false;
          return true;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(run.exitCode, 0) << run.output << log;
    EXPECT_TRUE(lumora::testing::waitUntil([&] { return world->leftovers().empty(); }, std::chrono::seconds(30)));
    for (const std::string& secret : {std::string(WebInstallerWorld::kSignInCode), std::string("dt-0000"),
                                      std::string("stand-in-token")}) {
      SCOPED_TRACE(secret);
      EXPECT_TRUE(lumora::testing::logsHolding(world->box->root(), secret).empty());
    }
  }

  std::unique_ptr<lumora::testing::TempDir> work;
  std::unique_ptr<WebInstallerWorld> world;
};

TEST_F(WebInstallerRoad, TheConsoleUsersHeadlessRunInstallsAndHandsOff) {
  makeWorld();
  std::string error;
  ASSERT_TRUE(world->blessHelperAsRoot(error)) << error;
  WebInstallerWorld::Run run;
  ASSERT_TRUE(runRoad({}, run)) << kStuck << "\n" << userLog();
  // The headless main window: 880 x 620, centred on the 1440 x 900 screen.
  expectTheWholeRoad(run, "--dims=280:126:880:620:0");
}

TEST_F(WebInstallerRoad, TheSameRoadOnGtkKeepsASnapshotOfTheWelcomeScreen) {
  lumora::testing::XServer x;
  if (!x.running()) GTEST_SKIP() << x.error();
  makeWorld();
  std::string error;
  ASSERT_TRUE(world->blessHelperAsRoot(error)) << error;
  const std::string snapshot = std::string(LUMORA_TEST_ARTEFACTS) + "/webinstaller-road-welcome.png";
  fs::create_directories(LUMORA_TEST_ARTEFACTS);
  fs::remove(snapshot);
  WebInstallerWorld::RunOptions options;
  options.display = x.display();
  // The scripted user stays a moment on each screen that waits for an
  // answer, so that the welcome screen can be kept.
  options.screenPauseMs = 2000;
  bool kept = false, answered = false;
  options.afterEach = [&] {
    if (answered) return;
    const std::string log = userLog();
    if (!contains(log, "Sending message to UI: showWelcomeScreen")) return;
    answered = contains(log, "Processing message from view: welcomeContinue");
    if (answered) return;
    // Taken again until the page answers, so the last one is of the welcome
    // screen drawn, not of the screen before it.
    kept = saveScreen(x.display(), snapshot) && lumora::testing::pngHoldsColour(snapshot, lumora::testing::kPageBarColour);
  };
  WebInstallerWorld::Run run;
  ASSERT_TRUE(runRoad(options, run)) << kStuck << "\n" << userLog();
  // The GTK window on the 1280 x 800 screen: centred at x 200, its content
  // below the window's own menu bar, 79 from the screen's bottom.
  expectTheWholeRoad(run, "--dims=200:79:880:620:0");
  EXPECT_TRUE(kept) << "the screen never showed the drawn page to keep at " << snapshot;
}

TEST_F(WebInstallerRoad, ASilentRunFromEsdMediaInstallsBothProductsAsRoot) {
  makeWorld(true);
  WebInstallerWorld::RunOptions options;
  options.asConsoleUser = false;
  options.args = {"--mode=silent"};
  WebInstallerWorld::Run run;
  ASSERT_TRUE(runRoad(options, run)) << kStuck << "\n" << userLog();
  const std::string log = userLog();
  ASSERT_EQ(run.exitCode, 0) << run.output << log;
  const std::vector<std::string> out = lines(run.output);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), "Starting installer...");
  EXPECT_EQ(out.back(), "Installation successful.");
  EXPECT_EQ(statesRun(log),
            (std::vector<std::string>{"ACQUIRE_LOCKS", "CHECK_GENERAL_SYSTEM_REQUIREMENTS", "CHECK_FOR_PROXY",
                                      "DOWNLOAD_AND_LOAD_PKR", "INSTALL_ZQZ", "POST_ZQZ_INSTALL_ADMIN",
                                      "POST_ZQZ_INSTALL_PARENT", "TERMINATE_QBT"}))
      << log;
  EXPECT_FALSE(contains(log, "--pipename=")) << "no child";
  const auto rows = lumora::testing::sqliteShell(world->box->path(WebInstallerWorld::kProductDatabase),
                                                 "SELECT QRPCode FROM product_installation_info ORDER BY QRPCode;");
  EXPECT_EQ(rows.output, "LMPA\nLMPB\n") << rows.output;
  EXPECT_TRUE(lumora::testing::waitUntil(
      [&] {
        for (const auto& post : world->ingest->inflated())
          if (contains(post.body, "\"ui.view_type\":\"cli\"")) return true;
        return false;
      },
      std::chrono::seconds(30)));

  // The package library reports status 24: the run says so and ends with it.
  world.reset();
  makeWorld(true);
  const std::string scenario = work->path() + "/pkr-24.plist";
  std::ofstream(scenario) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
  for (const char* entry : {"pkr_startWorkflow", "pkr_startWorkflowWithData"})
    std::ofstream(scenario, std::ios::app)
        << "<key>" << entry << "</key><dict><key>Callbacks</key><array><dict><key>Event</key><integer>7</integer>"
        << "<key>Status</key><integer>24</integer><key>Recoverable</key><false/></dict></array></dict>";
  std::ofstream(scenario, std::ios::app) << "</dict></plist>";
  options.environment = {"LUMORA_ZARVOPKR_SCENARIO=" + scenario};
  WebInstallerWorld::Run failed;
  ASSERT_TRUE(runRoad(options, failed));
  EXPECT_EQ(failed.exitCode, 24) << failed.output;
  EXPECT_TRUE(contains(failed.output, "Installation failed with error code: 24")) << failed.output;
}

// A nearly full disk where the desktop app's packages go: the silent run
// names the full disk with the package library's disk-space code instead of
// a failed extraction, and once there is room the rerun installs both
// products.
TEST_F(WebInstallerRoad, ANearlyFullDiskIsNamedAndARerunWithRoomInstalls) {
  std::string why;
  if (!lumora::testing::privateMounts(why)) GTEST_SKIP() << why;
  makeWorld(true);
  lumora::testing::SmallVolume volume(world->box->path(WebInstallerWorld::kDesktopAppFolder), 16 << 10);
  ASSERT_TRUE(volume.ok()) << volume.error();
  WebInstallerWorld::RunOptions options;
  options.asConsoleUser = false;
  options.args = {"--mode=silent"};
  WebInstallerWorld::Run full;
  ASSERT_TRUE(runRoad(options, full)) << kStuck << "\n" << userLog();
  EXPECT_EQ(full.exitCode, 23) << full.output << userLog();
  EXPECT_TRUE(contains(full.output, "Installation failed with error code: 23")) << full.output;
  EXPECT_FALSE(world->box->exists(std::string(WebInstallerWorld::kDesktopAppFolder) +
                                  "/ZQZ/Lumora.app/Contents/MacOS/Lumora"));

  ASSERT_TRUE(volume.resize(64 << 20));
  WebInstallerWorld::Run roomy;
  ASSERT_TRUE(runRoad(options, roomy)) << kStuck << "\n" << userLog();
  EXPECT_EQ(roomy.exitCode, 0) << roomy.output << userLog();
  EXPECT_EQ(lines(roomy.output).back(), "Installation successful.") << roomy.output;
  const auto rows = lumora::testing::sqliteShell(world->box->path(WebInstallerWorld::kProductDatabase),
                                                 "SELECT QRPCode FROM product_installation_info ORDER BY QRPCode;");
  EXPECT_EQ(rows.output, "LMPA\nLMPB\n") << rows.output;
}

// The same full disk in the window's run: the elevated child meets it and
// raises the alert, the person quits from it, and the window's process ends
// with the alert's code as the silent run does, not as a person's cancel.
// The alert's own Quit button reaches the window's process first; a Cancel
// goes on to the child.
TEST_F(WebInstallerRoad, AWindowRunOnAFullDiskQuitsAtTheAlertWithItsCode) {
  std::string why;
  if (!lumora::testing::privateMounts(why)) GTEST_SKIP() << why;
  for (const char* answer : {"quitConfirmationYesClicked", "cancelButtonClicked"}) {
    SCOPED_TRACE(answer);
    makeWorld();
    lumora::testing::SmallVolume volume(world->box->path(WebInstallerWorld::kDesktopAppFolder), 16 << 10);
    ASSERT_TRUE(volume.ok()) << volume.error();
    ASSERT_TRUE(answerTheAlertWith(answer));
    std::string error;
    ASSERT_TRUE(world->blessHelperAsRoot(error)) << error;
    WebInstallerWorld::Run run;
    ASSERT_TRUE(runRoad({}, run)) << kStuck << "\n" << userLog();
    const std::string log = userLog();
    EXPECT_TRUE(contains(log, "Showing errorAlert for 23")) << log;
    EXPECT_EQ(run.exitCode, 23) << run.output << log;
    EXPECT_FALSE(world->box->exists(std::string(WebInstallerWorld::kDesktopAppFolder) +
                                    "/ZQZ/Lumora.app/Contents/MacOS/Lumora"));
  }
}

// The product that installs after the desktop app fails, or its service
// never answers: the product's alert, the desktop app kept, no completion,
// and the run ends with the alert's code.
TEST_F(WebInstallerRoad, AProductThatDoesNotInstallAfterTheDesktopAppFailsTheRun) {
  struct Case {
    const char* name;
    bool broken;         // the product's driver cannot install
    bool serviceSilent;  // the desktop service never reports
    int code;
    const char* alert;
  };
  const Case cases[] = {
      {"the desktop service reports Error", true, false, 216, "qzi.error.product.generic"},
      {"the desktop service stays silent", false, true, 217, "qzi.error.product.noProgress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string product;
    if (c.broken) {
      // A product name the install library refuses: the setup tool fails.
      product = work->path() + "/broken-product";
      fs::create_directories(product + "/payload");
      std::ofstream(product + "/payload/file.txt") << "x\n";
      std::ofstream(product + "/Driver.xml")
          << "<DriverInfo><ProductInfo><QRPCode>LMPH</QRPCode><TabulaVersion>25.4</TabulaVersion>"
             "<Platform>osx10-64</Platform><Name>Broken/Product</Name><EsdDirectory>x</EsdDirectory>"
             "</ProductInfo></DriverInfo>";
    }
    makeWorld(false, product);
    if (c.serviceSilent) {
      auto desktop = lumora::platform::Plist::load(world->desktopAppScenario);
      ASSERT_TRUE(desktop);
      auto logic = desktop->getDict("AppsLogic");
      ASSERT_TRUE(logic);
      logic->setInt("AsyncProductAfterMilliseconds", 600000);
      logic->setInt("ServeMilliseconds", 600000);
      desktop->setDict("AppsLogic", *logic);
      ASSERT_TRUE(desktop->save(world->desktopAppScenario));
      const std::string settingsPath = world->box->path(webinstaller::kWebInstallerSettingsPlist);
      auto settings = lumora::platform::Plist::load(settingsPath);
      ASSERT_TRUE(settings);
      settings->setString(webinstaller::kSettingZdsWatchdogMs, "3000");
      ASSERT_TRUE(settings->save(settingsPath));
    }
    std::string error;
    ASSERT_TRUE(world->blessHelperAsRoot(error)) << error;
    WebInstallerWorld::Run run;
    ASSERT_TRUE(runRoad({}, run)) << kStuck << "\n" << userLog();
    const std::string log = userLog();
    EXPECT_EQ(run.exitCode, c.code) << run.output << log;
    EXPECT_TRUE(contains(log, "Showing errorAlert for " + std::to_string(c.code))) << log;
    EXPECT_TRUE(contains(log, c.alert)) << log;
    const std::vector<std::string> states = statesRun(log);
    for (const char* never : {"POST_PRODUCT_INSTALL", "LAUNCH_QZD"}) {
      EXPECT_EQ(std::find(states.begin(), states.end(), never), states.end()) << never << "\n" << log;
    }
    // The desktop app stays; the product is not recorded as installed.
    EXPECT_TRUE(world->box->exists(std::string(WebInstallerWorld::kDesktopAppFolder) +
                                   "/ZQZ/Lumora.app/Contents/MacOS/Lumora"));
    const auto rows = lumora::testing::sqliteShell(world->box->path(WebInstallerWorld::kProductDatabase),
                                                   "SELECT QRPCode, Status FROM product_installation_info;");
    EXPECT_FALSE(contains(rows.output, world->productCode() + "|")) << rows.output;
  }
}

// The identity service refuses the sign-in: a sign-in error of its own,
// never the network's, whose retry signs in again (and goes on to the end
// once the service accepts), and whose quit ends the run with its code.
TEST_F(WebInstallerRoad, ARefusedSignInIsASignInErrorWhoseRetrySignsInAgain) {
  struct Case {
    const char* what;
    int refusals;  // -1: every sign-in is refused
    bool retry;    // the page answers the alert with Retry, else it quits
    int code;
  };
  const Case cases[] = {
      {"refused once, then Retry", 1, true, 0},
      {"refused every time, then Quit", -1, false, 218},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeWorld();
    // The identity client's scenario: the authorisation refused.
    std::string identity = lumora::testing::readWholeFile(world->identityScenario);
    const size_t open = identity.find('{');
    ASSERT_NE(open, std::string::npos);
    std::string members = "\"authorizationStatus\": 401, ";
    if (c.refusals >= 0) members += "\"authorizationRefusals\": " + std::to_string(c.refusals) + ", ";
    identity.insert(open + 1, members);
    std::ofstream(world->identityScenario) << identity;
    if (c.retry) {
      ASSERT_TRUE(answerTheAlertWith("retryClicked"));
    }
    std::string error;
    ASSERT_TRUE(world->blessHelperAsRoot(error)) << error;
    WebInstallerWorld::Run run;
    ASSERT_TRUE(runRoad({}, run)) << kStuck << "\n" << userLog();
    const std::string log = userLog();
    EXPECT_EQ(run.exitCode, c.code) << run.output << log;
    EXPECT_TRUE(contains(log, "The identity service refused the sign-in")) << log;
    EXPECT_TRUE(contains(log, "Showing errorAlert for 218")) << log;
    EXPECT_FALSE(contains(log, "Showing errorAlert for 206")) << log;
    const auto rows = lumora::testing::sqliteShell(world->box->path(WebInstallerWorld::kProductDatabase),
                                                   "SELECT QRPCode, Status FROM product_installation_info;");
    // Signed in again after the retry, the run installs to its end.
    EXPECT_EQ(contains(rows.output, world->productCode() + "|1"), c.retry) << rows.output << log;
  }
}

// The services go away while the desktop app downloads, closed (every
// connection refused), frozen (every request taken and never answered) or
// dying (every connection ended inside its TLS handshake): the lost
// connection's error with its advice and Retry (not the package library's
// bare "failed"), and the quit from it ends the run with its code within
// seconds, the desktop app not installed; the analytics posts that get no
// answer are cut, not waited for.
TEST_F(WebInstallerRoad, ServicesLostMidDownloadAreALostConnectionWithRetry) {
  enum class Loss { kStop, kFreeze, kCutHandshakes };
  struct Case {
    const char* what;
    Loss loss;
  };
  const Case cases[] = {{"the services stop", Loss::kStop},
                        {"the services freeze", Loss::kFreeze},
                        {"the services end every connection in its handshake", Loss::kCutHandshakes}};
  // From the alert, which the scripted page quits at once, to the end.
  constexpr auto kQuitBound = std::chrono::seconds(15);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeWorld();
    std::string error;
    ASSERT_TRUE(world->blessHelperAsRoot(error)) << error;
    WebInstallerWorld::RunOptions options;
    bool stopped = false;
    std::unique_ptr<lumora::testing::HandshakeCutter> cutter;
    std::optional<std::chrono::steady_clock::time_point> alerted;
    options.afterEach = [&] {
      if (stopped) {
        if (!alerted && contains(userLog(), "Showing errorAlert for")) alerted = std::chrono::steady_clock::now();
        return;
      }
      // The desktop app's packages are being fetched: the services go.
      if (!contains(userLog(), "Performing operations for state: INSTALL_ZQZ")) return;
      for (const auto& r : world->server->requests())
        if (r.path.find("/manifest.xml") != std::string::npos && r.path.find("ZarvoPKR") == std::string::npos) {
          if (c.loss == Loss::kFreeze) {
            lumora::standins::sim::Fault never;
            never.path = "*";
            never.delayMs = 600000;  // until the world stops the simulator
            world->server->addFault(never);
          } else {
            const int port = world->server->port();
            world->server->stop();
            if (c.loss == Loss::kCutHandshakes)
              cutter = std::make_unique<lumora::testing::HandshakeCutter>(
                  lumora::testing::HandshakeCutter::Cut::kClose, port);
          }
          stopped = true;
          return;
        }
    };
    options.poll = [&] { return !alerted || std::chrono::steady_clock::now() - *alerted < kQuitBound; };
    WebInstallerWorld::Run run;
    ASSERT_TRUE(runRoad(options, run)) << kStuck << "\n" << userLog();
    const std::string log = userLog();
    ASSERT_TRUE(stopped) << log;
    ASSERT_TRUE(alerted) << log;
    if (cutter) {
      EXPECT_GT(cutter->connections(), 0);
    }
    // The download engine gives up on the dead connections (its no-progress
    // rule): the server stopped answering, its own text and advice, with
    // Retry. A run killed at the bound ends with -1.
    EXPECT_EQ(run.exitCode, 207) << "still running " << kQuitBound.count() << " s after the quit\n"
                                 << run.output << log;
    EXPECT_TRUE(contains(log, "Showing errorAlert for 207")) << log;
    EXPECT_TRUE(contains(log, "\"primaryButtonStr\":\"retry\"")) << log;
    EXPECT_TRUE(contains(log, "qzi.error.download.serverUnresponsive")) << log;
    EXPECT_TRUE(contains(world->read("/private/var/db/lumora/ZarvoPKR/Callbacks"), "status=207")) << log;
    EXPECT_FALSE(world->box->exists(std::string(WebInstallerWorld::kDesktopAppFolder) +
                                    "/ZQZ/Lumora.app/Contents/MacOS/Lumora"));
  }
}

// A product of the media that does not install fails the silent run: the
// failure and the setup tool's code are said, never "successful".
TEST_F(WebInstallerRoad, ASilentRunWhoseMediaProductFailsEndsWithTheSetupToolsCode) {
  makeWorld(true);
  const std::string scenario = work->path() + "/vxpkr-fails.plist";
  std::ofstream(scenario) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                             "<key>vxpkrInstallProduct</key><dict><key>Result</key><integer>2</integer></dict>"
                             "</dict></plist>";
  WebInstallerWorld::RunOptions options;
  options.asConsoleUser = false;
  options.args = {"--mode=silent"};
  options.environment = {"LUMORA_VXPKR_SCENARIO=" + scenario};
  WebInstallerWorld::Run run;
  ASSERT_TRUE(runRoad(options, run)) << kStuck << "\n" << userLog();
  const std::string log = userLog();
  EXPECT_NE(run.exitCode, 0) << run.output << log;
  EXPECT_FALSE(contains(run.output, "Installation successful.")) << run.output;
  EXPECT_TRUE(contains(run.output, "Installation failed with error code: " + std::to_string(run.exitCode)))
      << run.output;
  EXPECT_TRUE(contains(log, "setup-failed")) << log;
  // The setup tool's own progress and exit line are its log's, not the person's.
  EXPECT_FALSE(contains(run.output, "Exit Code:")) << run.output;
}

}  // namespace
