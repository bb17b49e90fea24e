// The launcher's main road in a sandbox, run as root with "nobody" at the
// console: the helper tool blessed by root, the launcher started by the
// console user relaunches itself elevated through the tool, the elevated copy
// installs the desktop app from the simulator, and the first copy hands off
// to the desktop app and loads its launch agent; the elevated copy's events
// reach the simulator's ingest collector.
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "analytics/meridot-service/config/Settings.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "launcher/app/tests/InstallWorld.h"
#include "launcher/app/tests/MainRoadWorld.h"
#include "launcher/app/tests/RelaunchSupport.h"
#include "launcher/utilities/LauncherSettings.h"
#include "utility-services/settings/HelperHandshakeSettings.h"
#include "platform/auth/Authorization.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/semaphores/NamedSemaphore.h"
#include "platform/servicemanagement/JobBless.h"
#include "testing/services-sim/Ingest.h"
#include "testing/Files.h"
#include "testing/WaitUntil.h"
#include "testing/desktopapp/DesktopAppPeer.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

namespace fs = std::filesystem;
using install_world::InstallWorld;
using lumora::testing::DesktopAppPackages;
using relaunch::contains;
using relaunch::lines;
using relaunch::split;

namespace {

using main_road::MainRoad;
using main_road::kUserLog;
using main_road::kUtilsLauncher;
using main_road::kLaunches;
using main_road::kHelperLog;

}  // namespace

TEST(LauncherMainRoad, ASilentRunByTheConsoleUserInstallsElevatedAndHandsOff) {
  if (geteuid() != 0) GTEST_SKIP() << "the main road runs as root with nobody at the console";
  MainRoad road;
  lumora::testing::Sandbox& box = road.w.box;
  ASSERT_TRUE(road.blessAsRoot()) << road.read(install_world::kLog);
  const auto foldersBefore = road.w.runFolders();

  const relaunch::Run run =
      relaunch::runAs(box, {road.program, "--mode=silent", "-psn_0_4242"}, "nobody");
  const std::string userLog = road.read(kUserLog);
  const std::string rootLog = road.read(install_world::kLog);
  ASSERT_EQ(run.exitCode, 0) << run.output << userLog << rootLog;

  // The helper tool started the elevated copy for nobody, then the re-bless.
  const std::string helperLog = road.helperLogAfterRebless();
  EXPECT_TRUE(contains(helperLog, "createProcess from uid " + std::to_string(road.nobody) +
                                      " pid "))
      << helperLog;
  EXPECT_TRUE(contains(helperLog, road.program + " (7 arguments, 0 dependencies, waitForFinish true)"))
      << helperLog;
  EXPECT_TRUE(contains(helperLog, box.path(kUtilsLauncher) +
                                      " (1 arguments, 0 dependencies, waitForFinish false)"))
      << helperLog;

  // The elevated copy took the named list: no download state, the library
  // checked (11) before it was loaded (10).
  EXPECT_EQ(install_world::statesOf(rootLog),
            (std::vector<int>{5, 2, 4, 3, 6, 8, 9, 11, 10, 13, 14, 17}))
      << rootLog;
  EXPECT_EQ(road.w.records("Versions"), std::vector<std::string>{"5.2.0.10"});
  ASSERT_EQ(road.w.listRequests().size(), 1u);

  // What the first copy passed on: its administrator-mode list without the
  // program and the serial number, and the list it downloaded.
  std::map<std::string, std::string> options;
  std::vector<std::string> passed;
  for (const std::string& line : lines(userLog)) {
    const size_t at = line.find("argv ");
    if (at == std::string::npos) continue;
    const std::string entry = line.substr(line.find(' ', at + 5) + 1);
    passed.push_back(entry);
    if (entry.rfind("--", 0) == 0 && entry.find('=') != std::string::npos)
      options[entry.substr(2, entry.find('=') - 2)] = entry.substr(entry.find('=') + 1);
  }
  ASSERT_EQ(passed.size(), 7u) << userLog;
  EXPECT_EQ(passed[0], "--mode=silent");
  EXPECT_EQ(passed[1], "-psn_0_4242");
  EXPECT_TRUE(contains(userLog, "Inside elevateAndLaunchQBT | Launch process was successful with retCode 0"));
  EXPECT_EQ(options["shouldLaunchZQZ"], "false");
  EXPECT_EQ(options["skipBless"], "true");
  // The list the first copy downloaded, in its own temporary folder.
  const std::regex listLine("Passing the application list --applicationXmlPath=(" +
                            box.path("/tmp/") + "[-0-9A-Fa-f]{36}/applications.xml)\n");
  std::smatch list;
  EXPECT_TRUE(std::regex_search(userLog, list, listLine)) << userLog;

  // The first copy handed off to the desktop app as nobody.
  const std::vector<std::string> launches = lines(road.read(kLaunches));
  ASSERT_EQ(launches.size(), 1u) << road.read(kLaunches);
  const std::vector<std::string> handOff = split(launches[0]);
  std::vector<std::string> expected = {"Lumora", std::to_string(road.nobody), "--appletVersion=1.0",
                                       "--mode=QBT",
                                       "--helperBridgeName=" + options["zorHelperPipeName"],
                                       "--qbtWorkflowID=" + options["workflowId"]};
  for (const char* key : {"mode", "qbtInstallerWorkflowID", "shouldLaunchZQZ", "skipBless",
                          "workflowId", "zorHelperPipeName"})
    expected.push_back(std::string("--") + key + "=" + options[key]);
  EXPECT_EQ(handOff, expected);

  // The launch agent, loaded as nobody without a shell.
  const std::vector<std::string> loads =
      lines(road.read(lumora::platform::files::kLaunchctlRecordFile));
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(split(loads[0]),
            (std::vector<std::string>{
                std::to_string(road.nobody), "load", "-wF",
                box.path("/Library/Application Support/../LaunchAgents/com.zarvo.ZarvoLumora.plist")}));

  EXPECT_TRUE(box.exists(install_world::kDesktopApp));
  EXPECT_TRUE(box.exists(kUtilsLauncher));
  EXPECT_TRUE(box.exists("/Library/LaunchAgents/com.zarvo.ZarvoLumora.plist"));

  // The elevated copy's download and install milestones reached the
  // collector in batches under the launcher's key, flushed by its exit.
  const std::vector<std::string> milestones = {"download start", "download end", "install start",
                                               "install end"};
  std::vector<std::string> events;
  std::set<std::string> keys, sessions;
  auto readBatches = [&] {
    events.clear();
    keys.clear();
    sessions.clear();
    for (const auto& post : road.ingest.inflated()) {
      for (const auto& [header, value] : post.headers)
        if (strcasecmp(header.c_str(), "x-api-key") == 0) keys.insert(value);
      Json::Value batch;
      if (!Json::Reader().parse(post.body, batch)) continue;
      for (const Json::Value& event : batch["events"]) {
        events.push_back(event["data"]["event.type"].asString() + " " +
                         event["data"]["event.subtype"].asString());
        sessions.insert(event["data"]["event.session_guid"].asString());
      }
    }
    std::sort(events.begin(), events.end());
    return events.size() >= milestones.size();
  };
  std::string posts;
  EXPECT_TRUE(lumora::testing::waitUntil(readBatches, std::chrono::seconds(30)));
  for (const auto& post : road.ingest.inflated()) posts += post.body + "\n";
  std::vector<std::string> sorted = milestones;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(events, sorted) << posts;
  EXPECT_EQ(keys, std::set<std::string>{LUMORA_LAUNCHER_INGEST_API_KEY}) << posts;
  EXPECT_EQ(sessions.size(), 1u) << posts;
  EXPECT_EQ(road.w.runFolders(), foldersBefore);
  EXPECT_FALSE(KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::BOOTSTRAPPER_LOCK_ID));
  EXPECT_FALSE(KIVAUtils::NativeLock::IsLocked(KIVAUtils::QBT_LOCK_ID, 1, KIVAUtils::LOCK_TYPE_TMP,
                                               nullptr, false));

  const helperprocess::HelperHandshakeWords words = helperprocess::helperHandshakeWords();
  for (const std::string& secret :
       {launcher::packageServiceApiKey(), std::string(LUMORA_LAUNCHER_INGEST_API_KEY), words.first,
        words.second, meridot::service::config::encryptionPassphraseSetting()}) {
    SCOPED_TRACE(secret);
    EXPECT_TRUE(lumora::testing::logsHolding(box.root(), secret).empty());
  }
}

// An update run as a desktop app drives it: a waiting `--mode=zqzLauncher`
// copy, then the staged launcher with the app's pipe, both as the console
// user. The elevated copy talks with the app, installs and posts the launch
// event; the waiting copy launches the desktop app; the staged bundle, its
// library and its folder are gone afterwards.
TEST(LauncherMainRoad, AnUpdateRunReleasesTheWaitingCopyAndRemovesItsStaging) {
  if (geteuid() != 0) GTEST_SKIP() << "the main road runs as root with nobody at the console";
  MainRoad road;
  lumora::testing::Sandbox& box = road.w.box;
  ASSERT_TRUE(road.blessAsRoot()) << road.read(install_world::kLog);

  // The staged copy in a folder of the root's tmp, the library beside it.
  lumora::testing::LauncherBundle staged = road.w.bundle();
  staged.folder = "/tmp/LumoraUpdate";
  const std::string stagedProgram = road.w.layBundle(staged);
  DesktopAppPackages::libraryAtVersion(ZARVOPKR_STANDIN, "5.2.0.10",
                                       box.path("/tmp/LumoraUpdate/ZarvoPKR.dylib"));
  ASSERT_TRUE(lumora::testing::CodeSigning::sign(
      CODESIGN_STANDIN, road.w.signing->identity(DesktopAppPackages::kSigner, true),
      box.path("/tmp/LumoraUpdate/ZarvoPKR.dylib")));
  box.allowHelperToolPrograms({stagedProgram, box.path(kUtilsLauncher)});

  const std::string event = lumora::platform::semaphores::semaphoreFile("/B05A1045");
  struct Unlink {
    std::string file;
    ~Unlink() { ::unlink(file.c_str()); }
  } clean{event};
  relaunch::Started waiting(box, {road.program, "--mode=zqzLauncher"}, "nobody");
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return access(event.c_str(), F_OK) == 0; }))
      << waiting.output();

  lumora::testing::DesktopAppPeer::Options options;
  options.launcher = stagedProgram;
  options.user = "nobody";
  options.pipeName = "zqzupdate";
  options.outputFile = box.root() + "/update-output.txt";
  lumora::testing::DesktopAppPeer peer(options);
  const int firstCode = peer.exitCode(240000);
  const std::string rootLog = road.read(install_world::kLog);
  EXPECT_EQ(firstCode, 0) << lumora::testing::readWholeFile(options.outputFile) << rootLog
                          << road.read(kUserLog);
  EXPECT_TRUE(peer.connected());
  const std::vector<std::string> names = peer.names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "QBT_STARTED");
  EXPECT_EQ(names.back(), "QUIT");
  // The elevated copy installed and reached the end that posts the event.
  const std::vector<int> states = install_world::statesOf(rootLog);
  ASSERT_GE(states.size(), 3u) << rootLog;
  EXPECT_EQ(std::vector<int>(states.end() - 3, states.end()), (std::vector<int>{12, 16, 17}));

  const relaunch::Run released = waiting.wait(std::chrono::seconds(60));
  EXPECT_EQ(released.exitCode, 1) << released.output;
  EXPECT_NE(access(event.c_str(), F_OK), 0) << "the waiter removes the launch event";
  // The waiting copy's launch and the first copy's, both as nobody.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return lines(road.read(kLaunches)).size() == 2; }))
      << road.read(kLaunches);
  for (const std::string& launch : lines(road.read(kLaunches))) {
    EXPECT_EQ(split(launch)[0], "Lumora");
    EXPECT_EQ(split(launch)[1], std::to_string(road.nobody));
  }
  EXPECT_TRUE(contains(road.read(kUserLog), "Signal received from QBT in auto update mode"));

  EXPECT_TRUE(box.exists(install_world::kDesktopApp));
  EXPECT_FALSE(box.exists("/tmp/LumoraUpdate")) << "bundle, library and folder removed";
  road.helperLogAfterRebless();
}
