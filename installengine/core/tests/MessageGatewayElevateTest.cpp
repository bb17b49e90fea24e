/*
 * Runs the gateway's elevated launch inside a Sandbox and judges it by the return value, the log
 * lines and the files left behind. Files written beforehand steer each launch: one sets how
 * authorization answers, another supplies the helper program, and a third holds the reply for the
 * scripted helper. They must be in place before elevateAndLaunchSelf() is called. A helper may
 * still run afterwards, so stopTool() has to be called while the sandbox with its pid file exists.
 */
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
#include "utility/XMLParser1.h"

namespace {

using lumora::testing::Sandbox;
constexpr const char* kTag = "MessageGatewayMac";

// Stops the helper tool a case blessed, by its recorded pid.
void stopTool(const Sandbox& sandbox) {
  std::ifstream in(sandbox.path("/private/var/run/com.zarvo.zqz.installer.v2.pid"));
  pid_t pid = 0;
  in >> pid;
  // A missing or unreadable file leaves 0. kill() with 0 or a negative number would signal whole
  // process groups, this test's own among them, and 1 is the system's first process.
  if (pid <= 1) return;
  kill(pid, SIGTERM);
  // SIGTERM only asks the tool to end, so wait until it is gone before the sandbox is taken down.
  lumora::testing::waitUntil([&] { return !lumora::platform::processes::isAlive(pid); });
}

TEST(ElevatedLaunch, ResourceCopyEntryIsThePackageLibraryBesideTheInstaller) {
  EngineLogRecorder log;
  FileInfoStruct entry = createFileInfoStructForResourceCopy("/Volumes/Media/Install.app");
  // The path is simply appended to the given folder, and the destination is relative.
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
  // A refusal by the user or by authorization is final. If authorization was given and the helper
  // route failed, the fallback is tried. The launch returns false in all four rows, so the log
  // lines tell the two apart.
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
    // Without this file there is nothing to install, which makes the bless step fail.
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
    // The tool is installed only when authorization was given and its program exists. In the
    // allow-list row it therefore stays installed, although it refused the request.
    const bool blessTried = std::string(c.authorization) == "allow";
    EXPECT_EQ(sandbox.exists("/Library/PrivilegedHelperTools/com.zarvo.zqz.installer.v2"),
              blessTried && c.helperProgram);
    // The copy entry is logged only when a source folder is given.
    if (*c.sourceFolder) {
      EXPECT_TRUE(log.has(kiva::INFO, kTag, "source /Volumes/M/resources/ZarvoPKR.dylib"));
      EXPECT_TRUE(log.has(kiva::INFO, kTag, "destination resources"));
    }
  }
}

// Only a "Success" reply with a return code counts; every other reply goes to
// the fallback, which fails here (see above).
TEST(ElevatedLaunch, HelperRepliesAreJudged) {
  const std::string fallback = "In elevateAndLaunchProcessFallback now";
  struct Case {
    const char* reply;
    const char* sourceFolder;
    bool launched;
    std::string text;
  };
  // Any return code counts as launched, so 7 does as well as 0. "Success" must match in case. A
  // "Success" without a return code has its own message, while a failed result and XML that breaks
  // off both end as status 2.
  const Case cases[] = {
      {"<output><result>Success</result><retCode>0</retCode></output>", "/Volumes/M", true,
       "Launch process was successful with retCode 0"},
      {"<output><result>Success</result><retCode>7</retCode></output>", "", true,
       "Launch process was successful with retCode 7"},
      {"<output><result>Success</result></output>", "", false,
       "Invalid XML returned from QZHelperTool."},
      {"<output><result>success</result><retCode>0</retCode></output>", "", false,
       "Failure returned by launchElevatedProcessViaHelperTool. Status: 2"},
      {"<output><result>Fail</result><errCode>3</errCode></output>", "", false,
       "Failure returned by launchElevatedProcessViaHelperTool. Status: 2"},
      {"<output><result>Success", "", false,
       "Failure returned by launchElevatedProcessViaHelperTool. Status: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Sandbox sandbox;
    sandbox.writeFile(lumora::platform::auth::kSettingFile, "allow\n");
    sandbox.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile,
                      SCRIPTED_HELPERTOOL);
    sandbox.writeFile("/private/var/db/lumora/HelperToolReply", c.reply);
    EngineLogRecorder log;
    MessageGateway gateway;
    EXPECT_EQ(gateway.elevateAndLaunchSelf(true, c.sourceFolder), c.launched);
    stopTool(sandbox);
    EXPECT_TRUE(log.has(c.launched ? kiva::INFO : kiva::ERROR, kTag, c.text));
    // Here the fallback runs exactly when the reply was not accepted.
    EXPECT_EQ(log.has(kiva::INFO, kTag, fallback), !c.launched);

    // The request: the own executable, one argument, no wait, and the
    // package library only for a source folder.
    KIVAUtils::XMLParser1 request;
    // The request is read back from the sandbox, and it looks the same whatever the reply was.
    ASSERT_TRUE(request.initWithXMLPath(
        sandbox.path("/private/var/run/com.zarvo.zqz.installer.v2.request")));
    std::string value;
    std::vector<std::string> args;
    int count = 0;
    request.stringValueListForXQuery("/action/actionArgs/cmdArgs/cmdArg", args, &count);
    // Exactly one argument, and it names this gateway's own pipe, so the started process can
    // connect back to it.
    EXPECT_EQ(args, std::vector<std::string>{"--pipename=" + gateway.getPipeName()});
    request.stringValueForXQuery("/action/actionArgs/processPath", value);
    // Only the end of the path is checked, since the front depends on where the test program lies.
    EXPECT_NE(value.find("/Contents/MacOS/installengine"), std::string::npos) << value;
    request.stringValueForXQuery("/action/actionArgs/waitForFinish", value);
    EXPECT_EQ(value, "false");
    std::string source, destination;
    // The query's return value tells whether the node was found, which serves as the test for a
    // file entry.
    const bool hasFile =
        request.stringValueForXQuery("/action/actionArgs/dependencies/file/source", source);
    request.stringValueForXQuery("/action/actionArgs/dependencies/file/destination", destination);
    EXPECT_EQ(hasFile, *c.sourceFolder != '\0');
    if (hasFile) {
      EXPECT_EQ(source, "/Volumes/M/resources/ZarvoPKR.dylib");
      EXPECT_EQ(destination, "resources");
    }
    EXPECT_FALSE(request.nodeExistsXQuery("/action/actionArgs/dependencies/folder"));
  }
}

}  // namespace
