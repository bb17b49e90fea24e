#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "installengine/core/MessageGateway.h"
#include "platform/auth/Authorization.h"
#include "platform/processes/Processes.h"
#include "platform/servicemanagement/JobBless.h"
#include "installengine/core/tests/EngineLogRecorder.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility/LogLevel.h"

namespace {

using lumora::testing::Sandbox;
constexpr const char* kTag = "MessageGatewayMac";

// Stops the helper tool a case blessed, by its recorded pid.
void stopTool(const Sandbox& sandbox) {
  std::ifstream in(sandbox.path("/private/var/run/com.zarvo.zqz.installer.v2.pid"));
  pid_t pid = 0;
  in >> pid;
  if (pid <= 1) return;
  kill(pid, SIGTERM);
  lumora::testing::waitUntil([&] { return !lumora::platform::processes::isAlive(pid); });
}

TEST(ElevatedLaunch, ResourceCopyEntryIsThePackageLibraryBesideTheInstaller) {
  EngineLogRecorder log;
  FileInfoStruct entry = createFileInfoStructForResourceCopy("/Volumes/Media/Install.app");
  EXPECT_EQ(entry.source, "/Volumes/Media/Install.app/resources/ZarvoPKR.dylib");
  EXPECT_EQ(entry.destination, "resources");
  EXPECT_TRUE(log.has(kiva::INFO, kTag, entry.source));
}

// This test program lies in no bundle, so the executable the gateway names
// does not exist: every case that reaches the fallback sees it fail, which
// shows the fallback ran (the started child is covered with the real program).
TEST(ElevatedLaunch, FailuresLogTheirTextAndFallBackWhereDue) {
  const std::string fallback = "In elevateAndLaunchProcessFallback now";
  const std::string fallbackFailed = "AuthorizationExecuteWithPrivileges failed with status: -60031";
  struct Case {
    const char* name;
    const char* authorization;
    bool helperProgram;
    const char* sourceFolder;
    int level;
    std::string text;
    bool fallsBack;
  };
  const Case cases[] = {
      {"cancelled", "cancel", true, "", kiva::ERROR, "Authorization cancelled by user", false},
      {"denied", "deny", true, "", kiva::ERROR, "Unable to create authorization (-60005)", false},
      {"bless fails", "allow", false, "", kiva::ERROR, "Failed to bless helper tool.", true},
      {"not on the allow-list", "allow", true, "/Volumes/M", kiva::ERROR,
       "Failure returned by launchElevatedProcessViaHelperTool. Status: 2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.writeFile(lumora::platform::auth::kSettingFile, std::string(c.authorization) + "\n");
    if (c.helperProgram)
      sandbox.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile,
                        HELPERTOOL_PROGRAM);
    EngineLogRecorder log;
    MessageGateway gateway;
    EXPECT_FALSE(gateway.elevateAndLaunchSelf(false, c.sourceFolder));
    stopTool(sandbox);
    EXPECT_TRUE(log.has(c.level, kTag, c.text));
    EXPECT_EQ(log.has(kiva::INFO, kTag, fallback), c.fallsBack);
    EXPECT_EQ(log.has(kiva::ERROR, kTag, fallbackFailed), c.fallsBack);
    const bool blessTried = std::string(c.authorization) == "allow";
    EXPECT_EQ(sandbox.exists("/Library/PrivilegedHelperTools/com.zarvo.zqz.installer.v2"),
              blessTried && c.helperProgram);
    if (*c.sourceFolder) {
      EXPECT_TRUE(log.has(kiva::INFO, kTag, "source /Volumes/M/resources/ZarvoPKR.dylib"));
      EXPECT_TRUE(log.has(kiva::INFO, kTag, "destination resources"));
    }
  }
}

}  // namespace
