// The completion record decides whether the desktop app counts as installed:
// a program laid out by an install that did not finish never does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installrecord/DesktopAppRecord.h"
#include "testing/Sandbox.h"

namespace ir = lumora::installrecord;

namespace {

// The record lies directly in the install folder, while the program lies deep inside the app
// bundle below it. The tests pass these paths through the sandbox, so the folder the code computes
// must equal box.path(kFolder).
constexpr const char* kFolder = "/Applications/Utilities/Zarvo Lumora";
constexpr const char* kProgram = "/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora";
constexpr const char* kRecord = "/Applications/Utilities/Zarvo Lumora/InstallComplete.record";

const char* kEntry =
    "<application><name>Lumora</name><version>5.9.0.374</version><packageSets><packageSet><packages>"
    "<package><name>ZQZK</name><version>5.9.0.374</version></package>"
    "<package><name>DesktopCommon</name><version>5.9.0.3</version></package>"
    "<package><name>LaunchAgent</name><version>1.0</version></package>"
    "</packages></packageSet></packageSets></application>";

// The steps build on each other's files: nothing, the program alone, program and record, the
// record withdrawn, then the record without its program. Moving a step changes what the later ones
// prove.
TEST(DesktopAppRecord, OnlyAFinishedInstallCounts) {
  lumora::testing::Sandbox box;
  const std::string folder = ir::desktopAppFolder();
  ASSERT_EQ(folder, box.path(kFolder));
  std::string why;
  EXPECT_FALSE(ir::desktopAppInstalled(why));
  EXPECT_NE(why.find("is missing"), std::string::npos) << why;

  // The program alone, as a killed install leaves it.
  box.writeFile(kProgram, "");
  EXPECT_FALSE(ir::desktopAppInstalled(why));
  EXPECT_NE(why.find("did not finish"), std::string::npos) << why;

  std::string error;
  ASSERT_TRUE(ir::recordComplete(folder, ir::recordOfEntry(kEntry), error)) << error;
  ir::Record read;
  ASSERT_TRUE(ir::isComplete(folder, why, &read)) << why;
  EXPECT_EQ(read.version, "5.9.0.374");
  ASSERT_EQ(read.packages.size(), 3u);
  EXPECT_EQ(read.packages[1].name, "DesktopCommon");
  EXPECT_EQ(read.packages[1].version, "5.9.0.3");

  // A new install takes the mark away until it finishes.
  bool was = false;
  // The flag reports whether a completion record stood there before the call. The first call finds
  // one and gives true; the repeat finds none, gives false and still succeeds.
  ASSERT_TRUE(ir::beginInstall(folder, was, error)) << error;
  EXPECT_TRUE(was);
  EXPECT_FALSE(box.exists(kRecord));
  EXPECT_FALSE(ir::desktopAppInstalled(why));
  ASSERT_TRUE(ir::beginInstall(folder, was, error)) << error;
  EXPECT_FALSE(was);

  // A record whose program went still does not count.
  ASSERT_TRUE(ir::recordComplete(folder, {}, error)) << error;
  // The record just written came from an empty Record, so a version and packages are not needed
  // for the install to count.
  EXPECT_TRUE(ir::desktopAppInstalled(why)) << why;
  std::remove(box.path(kProgram).c_str());
  EXPECT_FALSE(ir::desktopAppInstalled(why));
}

// The program exists throughout, so a refusal can only come from the record.
TEST(DesktopAppRecord, ADamagedRecordCountsAsNotInstalledAndSaysWhy) {
  lumora::testing::Sandbox box;
  box.writeFile(kProgram, "");
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  // Each reason is a phrase the explanation must contain beside "damaged". The third case
  // separates its fields with a space where the second uses tabs, which is what makes its shape
  // unknown.
  const std::vector<Case> cases = {
      {"empty", "", "first line"},
      {"cut before its end", "lumora-desktop-app-install 1\npackage\tZQZK\t1\n", "no end line"},
      {"another shape", "lumora-desktop-app-install 1\npackage ZQZK\nend\n", "does not know"},
      {"more after the end", "lumora-desktop-app-install 1\nend\nend\n", "after its end"},
      {"a later format", "lumora-desktop-app-install 2\nend\n", "first line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box.writeFile(kRecord, c.text);
    std::string why;
    EXPECT_FALSE(ir::desktopAppInstalled(why));
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  // A folder in the record's place cannot be read as one.
  std::remove(box.path(kRecord).c_str());
  box.makeDir(kRecord);
  std::string why;
  EXPECT_FALSE(ir::desktopAppInstalled(why));
  EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;
  std::string error;
  bool was = true;
  EXPECT_FALSE(ir::beginInstall(ir::desktopAppFolder(), was, error));
  EXPECT_NE(error.find(kRecord), std::string::npos) << error;
}

TEST(DesktopAppRecord, FieldsThatWouldSplitALineAreLeftOut) {
  lumora::testing::Sandbox box;
  box.writeFile(kProgram, "");
  // Tabs separate fields and newlines separate lines in the record. Written as is, "A\nend" would
  // put an end line before package B. The version is therefore read back empty, and package A is
  // dropped whole while B stays.
  ir::Record record = ir::recordOfEntry(
      "<application><version>1\t2</version><packageSets><packageSet><packages>"
      "<package><name>A\nend</name><version>1</version></package>"
      "<package><name>B</name><version>2</version></package>"
      "</packages></packageSet></packageSets></application>");
  std::string error, why;
  ASSERT_TRUE(ir::recordComplete(ir::desktopAppFolder(), record, error)) << error;
  ir::Record read;
  ASSERT_TRUE(ir::isComplete(ir::desktopAppFolder(), why, &read)) << why;
  EXPECT_EQ(read.version, "");
  ASSERT_EQ(read.packages.size(), 1u);
  EXPECT_EQ(read.packages[0].name, "B");
  EXPECT_TRUE(ir::recordOfEntry("not xml").packages.empty());
}

}  // namespace
