// The launcher program installing the desktop app as root in a sandbox: the
// list and the packages from the https simulator, the package library
// stand-in checked, loaded and run.
#include "launcher/app/tests/InstallWorld.h"

#include "testing/SqliteShell.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

using namespace install_world;

namespace {

const std::vector<std::string> kSilent = {"--mode=silent", "--skipBless=true"};

std::string installedRows(InstallWorld& w) {
  return lumora::testing::sqliteShell(
             w.box.path("/Applications/Utilities/Zarvo Lumora/pkr.db"),
             "SELECT name, version, install_folder FROM installed_packages ORDER BY name;")
      .output;
}

}  // namespace

TEST(LauncherInstall, ASilentRootRunInstallsTheDesktopAppAndEnds) {
  InstallWorld w;
  const auto before = w.runFolders();
  const LauncherRun run = w.run(w.bundle(), kSilent);
  EXPECT_EQ(run.exitCode, 0) << run.log << run.output;
  EXPECT_EQ(statesOf(run.log), (std::vector<int>{5, 2, 4, 3, 6, 7, 8, 9, 11, 10, 13, 14, 17}))
      << run.log;

  // The list request: the query in the map's order, the key's default.
  const auto lists = w.listRequests();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query.rfind("name=Lumora&name=QZQBT&osVersion=", 0), 0u) << lists[0].query;
  EXPECT_TRUE(contains(lists[0].query, "&platform=osx10")) << lists[0].query;
  EXPECT_EQ(lists[0].header("x-api-key"), "KWTRD_M7_2");

  // The downloaded library ran the workflow with the desktop-app entry.
  EXPECT_EQ(w.records("Requests"),
            std::vector<std::string>{"pkr_startWorkflow|kind=0|properties=|flags=|sourcePath=|user=|"
                                     "passwordLength=0|application=Lumora"});
  EXPECT_EQ(w.records("Versions"), std::vector<std::string>{"5.2.0.10"});

  for (const std::string& file :
       {std::string(kDesktopApp), std::string(kInstalledLibrary),
        std::string("/Applications/Utilities/Zarvo Lumora/Utils/launcher.app/Contents/MacOS/launcher"),
        std::string("/Library/Application Support/Zarvo/Zarvo Desktop Common/ZDS/Zarvo Desktop "
                    "Service.app/Contents/MacOS/Zarvo Desktop Service"),
        std::string("/Applications/Utilities/Zarvo Application Manager/core/Zarvo Application "
                    "Manager.app/Contents/MacOS/VonApp"),
        std::string("/Library/LaunchAgents/com.zarvo.ZarvoLumora.plist")})
    EXPECT_TRUE(w.box.exists(file)) << file;
  EXPECT_EQ(installedRows(w),
            "DesktopCommon|5.9.0.374|DesktopCommon\nLaunchAgent|5.9.0.374|LaunchAgents\n"
            "ZOR|5.9.0.374|ZORUtilities\nZQZK|5.9.0.374|LumoraUtilities\n");

  for (const char* event : {"ZQZK_BOOTSTRAP_DL_START", "ZQZK_BOOTSTRAP_DL_END",
                            "ZQZK_BOOTSTRAP_INSTALL_START", "ZQZK_BOOTSTRAP_INSTALL_END"})
    EXPECT_TRUE(contains(run.log, std::string("EVQ Event not allowed ") + event)) << event;
  EXPECT_TRUE(contains(run.log, "ZQZ installation is completed successfully"));

  EXPECT_FALSE(KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::BOOTSTRAPPER_LOCK_ID));
  EXPECT_FALSE(KIVAUtils::NativeLock::IsLocked(KIVAUtils::QBT_LOCK_ID, 1, KIVAUtils::LOCK_TYPE_TMP,
                                               nullptr, false));
  EXPECT_EQ(w.runFolders(), before);
}
