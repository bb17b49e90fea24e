#pragma once
// The machine of the launcher's main road, for its tests: the simulator's
// world, "nobody" at the console, the authorisation granted, the tools under
// the root, the launcher on the installer volume and the helper tool
// blessed by root.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "launcher/app/tests/InstallWorld.h"
#include "launcher/app/tests/RelaunchSupport.h"
#include "platform/auth/Authorization.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/servicemanagement/JobBless.h"
#include "testing/services-sim/Ingest.h"
#include "testing/WaitUntil.h"

namespace main_road {

using install_world::InstallWorld;
using relaunch::contains;

constexpr const char* kInstaller = "/Volumes/Zarvo Lumora Installer";
constexpr const char* kUtilsLauncher =
    "/Applications/Utilities/Zarvo Lumora/Utils/launcher.app/Contents/MacOS/launcher";
constexpr const char* kLaunches = "/private/var/db/lumora/Launches";
constexpr const char* kHelperLog = "/Library/Logs/com.zarvo.zqz.installer.v2.log";
constexpr const char* kUserLog = "/Users/nobody/Library/Logs/Lumora/ZQZ/ZQZ.log";

// A file the console user's programs append to.
inline void openForAppend(lumora::testing::Sandbox& box, const std::string& macPath) {
  box.writeFile(macPath, "");
  chmod(box.path(macPath).c_str(), 0666);
}

// The machine of the main road: the simulator's world, the console user,
// the authorisation granted, the tools under the root, the launcher on the
// installer volume and the helper tool blessed by root.
struct MainRoad {
  InstallWorld w{{}, true};
  lumora::standins::sim::IngestService ingest{*w.server};
  std::string program;
  uid_t nobody = 0;

  MainRoad() {
    lumora::testing::Sandbox& box = w.box;
    // The world keeps the ingest hosts on a closed port; here both reach the
    // simulator's collector.
    lumora::platform::Plist hosts;
    hosts.setString("Stage", "127.0.0.1:" + std::to_string(w.server->port()));
    hosts.setString("Production", "127.0.0.1:" + std::to_string(w.server->port()));
    EXPECT_TRUE(hosts.save(box.path(meridot::service::ingest::kIngestHostsPlist)));
    box.setOSVersion("12.6.1", "21G217");
    box.setConsoleUser("nobody");
    chmod(box.root().c_str(), 0755);
    relaunch::handTo(box.path("/Users/nobody"), "nobody");
    nobody = getpwnam("nobody")->pw_uid;
    box.writeFile(lumora::platform::auth::kSettingFile, "allow\n");
    box.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, HELPERTOOL_PROGRAM);
    box.installProgram("/bin/launchctl", LAUNCHCTL_STANDIN);
    openForAppend(box, lumora::platform::files::kLaunchctlRecordFile);
    openForAppend(box, kLaunches);
    openForAppend(box, "/private/var/db/lumora/LaunchFolders");
    lumora::testing::LauncherBundle layout = w.bundle();
    layout.folder = kInstaller;
    program = w.layBundle(layout);
    box.allowHelperToolPrograms({program, box.path(kUtilsLauncher)});
  }
  ~MainRoad() { relaunch::stopTool(w.box); }

  // `environment`: more variables for the tool, which hands its stand-ins'
  // scenarios on to the programs it starts.
  bool blessAsRoot(const std::vector<std::string>& environment = {}) {
    relaunch::Started started(w.box, {program, "--mode=blessHelper"}, "", "", environment);
    return started.wait().exitCode == 0;
  }
  std::string read(const std::string& macPath) const {
    return w.box.exists(macPath) ? w.box.readFile(macPath) : "";
  }
  // The helper tool's log once the re-bless that the first copy asked for
  // has ended (it runs after the first copy returned).
  std::string helperLogAfterRebless() const {
    const std::string ended = w.box.path(kUtilsLauncher) + " (pid ";
    lumora::testing::waitUntil(
        [&] {
          const std::string log = read(kHelperLog);
          const size_t at = log.find("started " + w.box.path(kUtilsLauncher));
          return at != std::string::npos && contains(log.substr(at), "serving ");
        },
        std::chrono::seconds(30));
    return read(kHelperLog);
  }
};

}  // namespace main_road
