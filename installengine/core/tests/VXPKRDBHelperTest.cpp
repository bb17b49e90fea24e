/*
 * Exercises the install-database helper against a real SQLite file inside a sandboxed machine. The
 * fixture lets a read-write helper create the file and fills it with rows through the SQLite
 * shell; a test then opens a read-only helper and asks it for product status, meta values and
 * folders. Results are checked through return values, the last status code, exceptions and the
 * recorded log. Seeding has to come before the read-only open, because without the file that open
 * throws or works on a temporary one.
 */
#include "installengine/core/VXPKRDBHelper.h"

#include <gtest/gtest.h>

#include "installengine/core/tests/EngineLogRecorder.h"
#include "installengine/core/zorLocaleUtilities.h"
#include "installengine/db/PKRDBInterface.h"
#include "platform/aliases/Aliases.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"

namespace lt = lumora::testing;

namespace {

constexpr const char* kDbFile = "/Library/Application Support/Zarvo/vops/vxpkr.db";

// GoogleTest builds a new fixture object for each test, so the database is absent until a test
// creates it.
class VXPKRDBHelperTest : public ::testing::Test {
 protected:
  // A kept database with the rows of `sql`.
  void database(const std::string& sql) {
    { VX::VXPKRDBHelper keep(kDBOpenModeReadWrite, false); }
    // The inner scope has already destroyed the helper, which ends its transaction before the
    // shell writes. The SQL holds just INSERTs, so the tables must come from that helper.
    lt::ShellResult r = lt::sqliteShell(sandbox_.path(kDbFile), sql);
    ASSERT_EQ(r.status, 0) << r.output;
  }

  lt::Sandbox sandbox_;
  EngineLogRecorder log_;
};

TEST(VXPKRDBHelperPlatform, PlatformTextsChooseTheFamily) {
  // Upper and lower case give the same family. Families 0 and 1 lead to the '32Bit' and '64Bit'
  // rows seeded in the tests below, and the empty text lands on 1.
  const std::pair<const char*, VXProcessorFamily> cases[] = {
      {"osx10", 0},    {"OSX10", 0}, {"osx", 0},         {"Win32", 0},    {"WINARM64", 2},
      {"winarm64", 2}, {"MACARM64", 1}, {"macarm64", 1}, {"osx10-64", 1}, {"", 1},
  };
  for (auto [platform, family] : cases)
    EXPECT_EQ(VX::VXPKRDBHelper::platformToProcessorFamilyEnum(platform), family) << platform;
}

TEST_F(VXPKRDBHelperTest, WithoutTheFileTheOpenFailsOrFallsBackToATemporaryOne) {
  // With the fallback off, the open error 22 travels as the message text of the exception, while
  // its code is 105, the same as for a failed query.
  try {
    VX::VXPKRDBHelper helper(kDBOpenModeReadOnly, false);
    FAIL() << "no exception";
  } catch (const VX::CException& e) {
    EXPECT_EQ(e.getCode(), 105);
    EXPECT_EQ(e.getMessage(), "22");
  }
  EXPECT_TRUE(log_.has(60, "VXPKRDBHelper", "Failed to open PKR database with error 22."));
  {
    VX::VXPKRDBHelper helper(kDBOpenModeReadOnly, true);
    EXPECT_TRUE(sandbox_.exists(kDbFile));
    // The temporary database has no product rows, so the answer is 3, not installed, rather than
    // an exception.
    EXPECT_EQ(helper.getProductInstallStatus("PHSP", "24.0", "osx10-64", false), 3);
    EXPECT_EQ(helper.getLastStatus(), 10);
  }
  // Leaving the scope destroyed the helper, and the temporary file went with it.
  EXPECT_FALSE(sandbox_.exists(kDbFile));
}

TEST_F(VXPKRDBHelperTest, WriteModeHoldsItsTransactionAndKeepsTheFile) {
  {
    VX::VXPKRDBHelper helper(kDBOpenModeReadWrite, false);
    EXPECT_EQ(helper.getLastStatus(), 0);  // the begin's status
    EXPECT_TRUE(sandbox_.exists(kDbFile));
  }
  // The ended transaction keeps the file this helper created.
  EXPECT_TRUE(sandbox_.exists(kDbFile));
}

TEST_F(VXPKRDBHelperTest, QueriesGiveDefaultsAndThrowOnlyWhenAsked) {
  sandbox_.makeDir("/Users/" + sandbox_.consoleUser() + "/.Trash/Tool");
  const std::string trashed = sandbox_.path("/Users/" + sandbox_.consoleUser() + "/.Trash/Tool");
  database("INSERT INTO product_installation_info VALUES ('PHSP', '24.0', '32Bit', 1);"
           "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24.0', '32Bit', "
           "'InstallDir', '" + trashed + "');"
           "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24.0', '32Bit', "
           "'InstallLang', 'fr_FR');"
           "INSERT INTO product_installation_meta_info VALUES ('GONE', '1', '64Bit', "
           "'InstallDir', '/nowhere');");
  VX::VXPKRDBHelper helper(kDBOpenModeReadOnly, false);
  // Trash is checked only on the alias and bookmark route; the plain folder exists.
  EXPECT_EQ(helper.getProductInstallStatus("PHSP", "24.0", "osx10", true), 1);
  EXPECT_EQ(helper.getProductInstallStatus("PHSP", "24.0", "osx10", false), 1);
  // macarm64 maps to family 1 and so to '64Bit', but PHSP is recorded under '32Bit': no row
  // matches.
  EXPECT_EQ(helper.getProductInstallStatus("PHSP", "24.0", "macarm64", true), 3);

  std::string value = "old";
  EXPECT_TRUE(helper.getProductMetaInfo("PHSP", "24.0", "OSX10", kMetaInstallLang, value, true));
  EXPECT_EQ(value, "fr_FR");
  // The old text shows that a miss clears the output instead of leaving it alone.
  value = "old";
  EXPECT_FALSE(helper.getProductMetaInfo("PHSP", "24.0", "osx10", "Name", value, false));
  EXPECT_EQ(value, "");
  EXPECT_EQ(helper.getLastStatus(), 10);
  try {
    // The last argument turns the same kind of miss into an exception that carries status 10 as
    // its message.
    helper.getProductMetaInfo("PHSP", "24.0", "osx10", kMetaName, value, true);
    FAIL() << "no exception";
  } catch (const VX::CException& e) {
    EXPECT_EQ(e.getCode(), 105);
    EXPECT_EQ(e.getMessage(), "10");
  }

  std::string dir;
  // GONE has a meta row but no product row, and its folder does not exist; the stored text is
  // still returned. The status is 10 after this success too, so 10 alone does not mean failure.
  EXPECT_TRUE(helper.getProductInstallDir("GONE", "1", "macarm64", dir));
  EXPECT_EQ(dir, "/nowhere");
  EXPECT_EQ(helper.getLastStatus(), 10);
  EXPECT_TRUE(log_.has(30, "VXPKRDBHelper",
                       "Install Directory received from the DB(DBHelper) is /nowhere"));
}

TEST_F(VXPKRDBHelperTest, ATrashedAliasMakesTheProductNotInstalled) {
  sandbox_.makeDir("/Users/" + sandbox_.consoleUser() + "/.Trash/Tool");
  database("INSERT INTO product_installation_info VALUES ('PHSP', '24.0', '64Bit', 1);"
           "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24.0', '64Bit', "
           "'installDirBookmarkData', '" +
           lumora::platform::makeBookmarkData("/Users/" + sandbox_.consoleUser() +
                                              "/.Trash/Tool") +
           "');");
  VX::VXPKRDBHelper helper(kDBOpenModeReadOnly, false);
  // With false the bookmark is followed into the Trash and the recorded 1 becomes 3; with true the
  // recorded status comes back unchanged.
  EXPECT_EQ(helper.getProductInstallStatus("PHSP", "24.0", "macarm64", false), 3);
  EXPECT_EQ(helper.getProductInstallStatus("PHSP", "24.0", "macarm64", true), 1);
}

TEST_F(VXPKRDBHelperTest, LocaleForwarderOrdersByTheUsersLanguages) {
  sandbox_.setPreferredLanguages({"de"}, "de_AT");
  const char* tags[] = {"en_US", "de_DE", "de_AT", nullptr};
  // The array is reordered in place up to its null end. The result 2 counts the German tags: de_AT
  // equals the user's locale and goes first, de_DE shares just the language.
  EXPECT_EQ(zorLocaleUtilities::utilSortLocalesPerUserPreference(tags), 2);
  EXPECT_STREQ(tags[0], "de_AT");
  EXPECT_STREQ(tags[1], "de_DE");
}

}  // namespace
