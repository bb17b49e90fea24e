/*
 * Runs SystemCheck against made-up system versions and made-up requirement files. The helpers put
 * the XML together from an os_version block (the minimum), an os_version_msg block (the version
 * shown to the user) and an os_version_zqzk block. Each case sets the running version in a Sandbox
 * first, then initializes the check and asks for its verdict. The return value of initialize and
 * the verdict are separate: a file that cannot be used may still leave the check passing.
 */
#include "launcher/utilities/SystemCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/LogCapture.h"
#include "testing/Sandbox.h"

using lumora::testing::LogCapture;
using lumora::testing::Sandbox;

namespace {

// Passing an empty string for a block leaves its element out, which is how the cases make
// incomplete files.
std::string file(const std::string& osVersion, const std::string& msg, const std::string& zqzk) {
  return "<root><SystemCheck><checks>" + osVersion + msg + zqzk + "</checks></SystemCheck></root>";
}
const std::string kMin10126 =
    "<os_version><major>10</major><minor>12</minor><service_pack>6</service_pack></os_version>";
// The leading zeros are deliberate: 012 and 06 must be read as numbers and shown as "10.12.6".
const std::string kMsg10126 =
    "<os_version_msg><major>10</major><minor>012</minor><service_pack>06</service_pack>"
    "</os_version_msg>";
// Asks for 10.13.0, above the 10.12.6 of the main block, so a case can tell which of the two
// decides the verdict.
const std::string kZqzk =
    "<os_version_zqzk><majorzqzk>10</majorzqzk><minorzqzk>13</minorzqzk>"
    "<service_pack_zqzk>0</service_pack_zqzk></os_version_zqzk>";

}  // namespace

TEST(SystemCheck, RequirementsFromTheFileOrTheDefault) {
  struct Case {
    const char* name;
    std::string source;
    bool useDefault;
    bool zqzk;  // initializeZQZK instead of initialize
    const char* running;
    bool init;
    bool pass;
    const char* shown;
    const char* logged;
  };
  // Versions compare as numbers, not text: 10.9.5 is below 10.10.0 although "9" sorts after "1".
  // Without os_version there is no minimum and the check passes, yet initialize reports failure;
  // without a usable message the minimum still counts and 10.12.5 fails. The zqzk block does not
  // affect systemCheckPass: 10.12.6 passes beside a zqzk minimum of 10.13.0, and a file with only
  // that block lets 10.5.0 through.
  const Case cases[] = {
      {"default", "not read", true, false, "10.8.5", true, false, "10.9.0", nullptr},
      {"default passes", "", true, true, "10.9.0", true, true, "10.9.0", nullptr},
      {"older", file(kMin10126, kMsg10126, ""), false, false, "10.12.5", true, false, "10.12.6",
       nullptr},
      {"same", file(kMin10126, kMsg10126, ""), false, false, "10.12.6", true, true, "10.12.6",
       nullptr},
      {"newer major", file(kMin10126, kMsg10126, ""), false, false, "11.0", true, true, "10.12.6",
       nullptr},
      {"minor of ten",
       file("<os_version><major>10</major><minor>10</minor><service_pack>0</service_pack>"
            "</os_version>",
            kMsg10126, ""),
       false, false, "10.9.5", true, false, "10.12.6", nullptr},
      {"minor of ten met",
       file("<os_version><major>10</major><minor>10</minor><service_pack>0</service_pack>"
            "</os_version>",
            kMsg10126, ""),
       false, false, "10.10.0", true, true, "10.12.6", nullptr},
      {"no message", file(kMin10126, "", ""), false, false, "10.12.5", false, false, "",
       "//SystemCheck/checks/os_version_msg tag not specified in the system check information file"},
      {"message without minor",
       file(kMin10126, "<os_version_msg><major>10</major><service_pack>6</service_pack></os_version_msg>",
            ""),
       false, false, "10.12.5", false, false, "",
       "Minor Version not specified in os_version_msg tag"},
      {"no os_version", file("", kMsg10126, ""), false, false, "10.12.5", false, true, "",
       "//SystemCheck/checks/os_version tag not specified in the system check information file"},
      {"not xml", "<SystemCheck>", false, false, "10.12.5", false, true, "",
       "Could not initialize the system check information file"},
      {"zqzk complete", file(kMin10126, kMsg10126, kZqzk), false, true, "10.12.6", true, true,
       "10.12.6", nullptr},
      {"zqzk missing", file(kMin10126, kMsg10126, ""), false, true, "10.12.6", false, true,
       "10.12.6",
       "//SystemCheck/checks/os_version_zqzk tag not specified in the system check information file"},
      {"zqzk without os_version", file("", "", kZqzk), false, true, "10.5.0", true, true, "",
       "//SystemCheck/checks/os_version tag not specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // Set before the SystemCheck is made, so the check can only meet the row's version.
    box.setOSVersion(c.running, "00A000");
    LogCapture log;
    SystemCheck check;
    const bool init = c.zqzk ? check.initializeZQZK(c.source, false, c.useDefault)
                             : check.initialize(c.source, false, c.useDefault);
    EXPECT_EQ(init, c.init);
    EXPECT_EQ(check.systemCheckPass(), c.pass);
    // The shown version comes from the message block, not from the minimum: the rows with a
    // minimum of 10.10.0 still show 10.12.6. It is empty where no usable message was read.
    EXPECT_EQ(check.getOSName(), c.shown);
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
      EXPECT_EQ(log.levelOf(c.logged), 40);
    }
    EXPECT_TRUE(log.contains("System OS Version - major = "));
  }
}

TEST(SystemCheck, FileReadFromAPathAndTheComparisonLogged) {
  Sandbox box;
  box.setOSVersion("10.12.5", "00A000");
  const std::string path = box.writeFile("/Users/Shared/systemCheck.xml", file(kMin10126, kMsg10126, ""));
  LogCapture log;
  SystemCheck check;
  ASSERT_TRUE(check.initialize(path, true, false));
  // The version is packed into one number, two digits each for minor and bug fix: 10 * 10000 + 12
  // * 100 + 6 = 101206. The running 10.12.5 gives 101205 and so falls one short.
  EXPECT_EQ(check.requiredVersion(), 101206);
  EXPECT_FALSE(check.systemCheckPass());
  EXPECT_TRUE(log.contains("System OS Version - major = 10, minor = 12, bugFix = 5"));
  EXPECT_TRUE(log.contains("Comparing system version = 101205 with required version = 101206 "));
  EXPECT_FALSE(SystemCheck().initialize(path + ".missing", true, false));
}

TEST(SystemCheck, DesktopAppNeedsTenSeven) {
  const struct {
    const char* version;
    // The limit is 10.7.0 itself, which passes. 9.9 fails although its minor number is higher, as
    // the major number counts first.
    bool supported;
  } cases[] = {{"10.6.8", false}, {"10.7.0", true}, {"10.15", true}, {"11.0", true}, {"9.9", false}};
  for (const auto& c : cases) {
    Sandbox box;
    box.setOSVersion(c.version, "00A000");
    LogCapture log;
    SystemCheck check;
    // Called without any initialize, so the answer rests on the running version and not on a
    // requirement file.
    EXPECT_EQ(check.isZqzkSupported(), c.supported) << c.version;
    EXPECT_TRUE(log.contains("System OS Version inside isZqzkSupported- major = "));
  }
  // Starts as true so that the check for false proves the call wrote its answer; the return value
  // only says that the question could be answered.
  bool windows = true;
  EXPECT_TRUE(SystemCheck::utilIsCurrentOSWindows(windows));
  EXPECT_FALSE(windows);
}
