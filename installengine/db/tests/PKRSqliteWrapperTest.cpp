/*
 * Tests the SQLite wrapper on real files: what an open creates or upgrades, when close deletes the
 * file again, and how queries are built and answered. Fixture files are written, and most stored
 * results checked, through the SQLite shell, so these steps do not depend on the class under test.
 * Tests that reuse the path in a loop remove the file first, since a file created by the open is
 * treated differently from one already there. Where an open must change nothing, the file's bytes
 * are compared before and after. The last tests need no file and cover the SQL text builders and
 * the bounds of ResultSet.
 */
#include "installengine/db/PKRSqliteWrapper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "installengine/db/PKRSchema.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"

namespace lt = lumora::testing;

namespace {

constexpr const char* kVops = "/Library/Application Support/Zarvo/vops";

// The layout other programs wrote before version 2: no ProcessorFamily, four indexes.
const char kVersion1Tables[] =
    "CREATE TABLE product_installation_info (QRPCode, ProductVersion, Status);"
    "CREATE TABLE package_installation_info (QRPCode, ProductVersion, PackageName, PackageVersion);"
    "CREATE TABLE product_installation_meta_info (QRPCode, ProductVersion, Key, Value);"
    "CREATE TABLE package_installation_meta_info (QRPCode, ProductVersion, PackageName,"
    " PackageVersion, Key, Value);"
    "CREATE TABLE product_reference_info (QRPCode, ProductVersion, ReferencingQRPCode,"
    " ReferencingProductVersion, Type);"
    "CREATE TABLE Package_reference_info (PackageName, PackageVersion, QRPCode, ProductVersion,"
    " Type);"
    "CREATE TABLE user_action_info (QRPCode, ProductVersion, Action, TimeOfAction);"
    "INSERT INTO product_installation_info VALUES ('PHSP', '24.0', 1), ('ILST', '27.1', 2);"
    "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24.0', 'InstallDir', '/A');"
    "INSERT INTO product_reference_info VALUES ('PHSP', '24.0', 'ILST', '27.1', 'dep');";
// Three of the four old indexes. The fourth is kept apart so that a test can leave it out and make
// the upgrade fail.
const char kVersion1Indexes[] =
    "CREATE INDEX PackageInstallationInfo_index_all ON package_installation_info (QRPCode);"
    "CREATE INDEX PackageInstallationMetaInfo_index_all ON package_installation_meta_info (Key);"
    "CREATE INDEX ProductInstallationInfo_index_all ON product_installation_info (QRPCode);";
const char kLastVersion1Index[] =
    "CREATE INDEX ProductInstallationMetaInfo_index_all ON product_installation_meta_info (Key);";
// Marks a file as version 1. The same tables without these records are taken for version 0.
const char kVersion1Meta[] =
    "CREATE TABLE pkr_meta (Key TEXT PRIMARY KEY, Value TEXT);"
    "INSERT INTO pkr_meta VALUES ('schema_version', '1'), ('schema_compatibility_version', '1');";

class PKRSqliteWrapperTest : public ::testing::Test {
 protected:
  PKRSqliteWrapperTest() : folder_(sandbox_.makeDir(kVops)), db_(folder_ + "/vxpkr.db") {}

  // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. On failure
  // the output is still returned to the caller.
  std::string shell(const std::string& sql) {
    lt::ShellResult r = lt::sqliteShell(db_, sql);
    EXPECT_EQ(r.status, 0) << sql << "\n" << r.output;
    return r.output;
  }

  // The declaration order matters: members are initialised in this order, and folder_ needs
  // sandbox_ just as db_ needs folder_.
  lt::Sandbox sandbox_;
  std::string folder_;
  std::string db_;
};

TEST_F(PKRSqliteWrapperTest, FreshFileHoldsTheEightStatementsAndTheVersionRecords) {
  PKRSqliteWrapper w;
  ASSERT_TRUE(w.initWithDBPath(db_.c_str(), 1));
  // An empty named transaction is enough to keep the new file past closeDB, so the shell can read
  // it below.
  ASSERT_TRUE(w.beginTransction("keep"));
  ASSERT_TRUE(w.endTransaction("keep"));
  ASSERT_TRUE(w.closeDB());

  std::string expected;
  for (const char* s : PKRSchema::kCreateTableStatements) expected += std::string(s) + "\n";
  // SQLite keeps the text of a CREATE TABLE statement, so this compares spelling and spacing too.
  // Sorting by rowid gives the order of creation, which has to match the array.
  EXPECT_EQ(shell("SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid"), expected);
  // Indexes that SQLite makes itself for a PRIMARY KEY or UNIQUE constraint have no sql text, so
  // the condition counts just those made by a CREATE INDEX statement.
  EXPECT_EQ(shell("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            "0\n");
  EXPECT_EQ(shell("SELECT Key || '=' || Value FROM pkr_meta ORDER BY Key"),
            "schema_compatibility_version=1\nschema_version=2\n");
  // The irregular spellings survive as the other programs wrote them.
  EXPECT_NE(expected.find("PackageName  varchar(36)"), std::string::npos);
  // The expected text above comes from the same array the wrapper uses, so a tidied statement
  // would pass there. These literal fragments catch it.
  EXPECT_NE(expected.find("Type TEXT,  constraint"), std::string::npos);
  EXPECT_NE(expected.find("ProductVersion varchar(36) , ProcessorFamily"), std::string::npos);
  // SQLite ignores case in table names, so a changed capital would break no query and shows up in
  // the text alone.
  EXPECT_NE(expected.find("CREATE TABLE Package_reference_info"), std::string::npos);
  EXPECT_NE(expected.find("PRIMARY KEY ( Key) )"), std::string::npos);
}

TEST_F(PKRSqliteWrapperTest, ReadOnlyOpenWithoutFileFailsAndCreatesNothing) {
  PKRSqliteWrapper w;
  EXPECT_FALSE(w.initWithDBPath(db_.c_str(), 0));
  // The error code must still be readable after the failed open, when the wrapper holds no usable
  // connection.
  EXPECT_EQ(w.getLastSqliteError(), SQLITE_CANTOPEN);
  EXPECT_FALSE(w.isInitialized());
  EXPECT_FALSE(sandbox_.exists(std::string(kVops) + "/vxpkr.db"));
}

TEST_F(PKRSqliteWrapperTest, CreatedFileStaysOnlyWhenSomethingWasKept) {
  // A file created by this open stays if a named transaction was ended or if another program has
  // put rows into it meanwhile. Otherwise close removes it.
  struct Case {
    const char* name;
    bool endTransaction;
    const char* outsideWrite;  // run by the shell before the close
    bool fileStays;
  };
  const Case cases[] = {
      {"closed without a named transaction", false, nullptr, false},
      {"a named transaction ended", true, nullptr, true},
      {"another program wrote a product",
       false, "INSERT INTO product_installation_info VALUES ('PHSP', '24.0', '64Bit', 1);", true},
      {"another program wrote a user action",
       false, "INSERT INTO user_action_info VALUES ('PHSP', '24.0', '64Bit', 'x', 't');", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(db_.c_str());
    PKRSqliteWrapper w;
    // The file was unlinked just before, so this open creates it and the rule for new files
    // applies.
    ASSERT_TRUE(w.initWithDBPath(db_.c_str(), 1));
    if (c.endTransaction) {
      ASSERT_TRUE(w.beginTransction("VXPKRDLL-transaction"));
      ASSERT_TRUE(w.endTransaction("VXPKRDLL-transaction"));
    }
    // Written while the wrapper still has the file open, so close has to look at the tables and
    // cannot go by its own actions.
    if (c.outsideWrite) shell(c.outsideWrite);
    EXPECT_TRUE(w.closeDB());
    EXPECT_EQ(sandbox_.exists(std::string(kVops) + "/vxpkr.db"), c.fileStays);
    if (c.outsideWrite) {
      // The two counts add up to the one row the shell wrote, which proves that the row survived
      // and not merely that some file is there.
      EXPECT_EQ(shell("SELECT (SELECT count(*) FROM product_installation_info) + "
                      "(SELECT count(*) FROM user_action_info)"),
                "1\n");
    }
  }
}

TEST_F(PKRSqliteWrapperTest, ExistingFileIsNeverDeletedAtClose) {
  {
    // This wrapper leaves behind a file with no products in it and goes out of scope without
    // closeDB.
    PKRSqliteWrapper w;
    ASSERT_TRUE(w.initWithDBPath(db_.c_str(), 1));
    ASSERT_TRUE(w.beginTransction("t"));
    ASSERT_TRUE(w.endTransaction("t"));
  }
  PKRSqliteWrapper w;
  ASSERT_TRUE(w.initWithDBPath(db_.c_str(), 1));
  // No transaction was ended and the tables hold no products, yet the file stays, because this
  // open found it and did not create it.
  EXPECT_TRUE(w.closeDB());
  EXPECT_TRUE(sandbox_.exists(std::string(kVops) + "/vxpkr.db"));
}

TEST_F(PKRSqliteWrapperTest, OlderLayoutsAreUpgraded) {
  struct Case {
    const char* name;
    std::string fixture;
  };
  // Version 0 is recognised in two ways: pkr_meta is missing, or it exists but holds no records.
  // Both must end in the same layout as an upgrade from version 1.
  const Case cases[] = {
      {"version 1", std::string(kVersion1Tables) + kVersion1Indexes + kLastVersion1Index +
                        kVersion1Meta},
      {"version 0: no pkr_meta", std::string(kVersion1Tables) + kVersion1Indexes +
                                     kLastVersion1Index},
      {"version 0: pkr_meta without records",
       std::string(kVersion1Tables) + kVersion1Indexes + kLastVersion1Index +
           "CREATE TABLE pkr_meta (Key TEXT PRIMARY KEY, Value TEXT);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(db_.c_str());
    shell(c.fixture);
    PKRSqliteWrapper w;
    ASSERT_TRUE(w.initWithDBPath(db_.c_str(), 1)) << w.getLastSqliteError();
    ASSERT_TRUE(w.closeDB());
    // The old tables have no ProcessorFamily, so the upgrade has to supply one. Existing rows get
    // '64Bit' and keep their other values: ('PHSP', '24.0', 1) becomes PHSP 24.0 64Bit 1.
    EXPECT_EQ(shell("SELECT QRPCode || ' ' || ProductVersion || ' ' || ProcessorFamily || ' ' || "
                    "Status FROM product_installation_info ORDER BY QRPCode"),
              "ILST 27.1 64Bit 2\nPHSP 24.0 64Bit 1\n");
    // A reference names two products, so both family columns have to be filled.
    EXPECT_EQ(shell("SELECT ProcessorFamily || ' ' || ReferencingProcessorFamily || ' ' || "
                    "ReferencingQRPCode FROM product_reference_info"),
              "64Bit 64Bit ILST\n");
    EXPECT_EQ(shell("SELECT Value FROM product_installation_meta_info WHERE "
                    "ProcessorFamily = '64Bit' AND Key = 'InstallDir'"),
              "/A\n");
    EXPECT_EQ(shell("SELECT Value FROM pkr_meta WHERE Key = 'schema_version'"), "2\n");
    // The four indexes of the fixture are gone after the upgrade; automatic ones are not counted.
    EXPECT_EQ(shell("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
              "0\n");
  }
}

TEST_F(PKRSqliteWrapperTest, FailedUpgradeKeepsTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string fixture;
    PKRDBOpenMode mode;
    int lastResult;
  };
  // Three things stop an upgrade: a missing old index, a read-only open and a negative stored
  // version. The read-only fixture is otherwise complete, so its failure comes from the mode
  // alone.
  const Case cases[] = {
      {"version 1 lacking an index", std::string(kVersion1Tables) + kVersion1Indexes +
                                         kVersion1Meta, 1, SQLITE_ERROR},
      // The records are written with the step, so the file is not marked version 2.
      {"version 0 lacking an index", std::string(kVersion1Tables) + kVersion1Indexes, 1,
       SQLITE_ERROR},
      {"version 1 opened read-only", std::string(kVersion1Tables) + kVersion1Indexes +
                                         kLastVersion1Index + kVersion1Meta, 0, SQLITE_READONLY},
      {"a stored version below 0", std::string(kVersion1Tables) +
           "CREATE TABLE pkr_meta (Key TEXT PRIMARY KEY, Value TEXT);"
           "INSERT INTO pkr_meta VALUES ('schema_version', '-1');", 1, SQLITE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(db_.c_str());
    shell(c.fixture);
    // Read after the shell has built the fixture, so the comparison covers what the wrapper does
    // and nothing else.
    const std::string before = lt::readWholeFile(db_);
    {
      // The scope ends the wrapper before the file is read again, so whatever it does on
      // destruction is part of the comparison.
      PKRSqliteWrapper w;
      EXPECT_FALSE(w.initWithDBPath(db_.c_str(), c.mode));
      EXPECT_EQ(w.getLastSqliteError(), c.lastResult);
    }
    // Comparing bytes also catches a half-finished upgrade, such as a version record written
    // although a later step failed.
    EXPECT_EQ(lt::readWholeFile(db_), before);
  }
}

TEST_F(PKRSqliteWrapperTest, LaterOrCurrentVersionOpensUnchanged) {
  for (const char* version : {"2", "3"}) {
    SCOPED_TRACE(version);
    ::unlink(db_.c_str());
    // The tables are the old ones, although the record says 2 or 3. The open succeeds without
    // touching them, so the stored version alone decides whether an upgrade runs.
    shell(std::string(kVersion1Tables) + "CREATE TABLE pkr_meta (Key TEXT PRIMARY KEY, Value TEXT);" +
          "INSERT INTO pkr_meta VALUES ('schema_version', '" + version + "');");
    const std::string before = lt::readWholeFile(db_);
    // Read-only works here because a file at version 2 or later needs no write, and the read-write
    // open must not make one either.
    for (PKRDBOpenMode mode : {0, 1}) {
      PKRSqliteWrapper w;
      EXPECT_TRUE(w.initWithDBPath(db_.c_str(), mode));
      EXPECT_TRUE(w.closeDB());
    }
    EXPECT_EQ(lt::readWholeFile(db_), before);
  }
}

TEST_F(PKRSqliteWrapperTest, ReadOnlyOpenOfAnEmptyFileFailsAtTheFirstCreate) {
  // SQLite accepts a file of zero bytes as an empty database. The open itself therefore works, and
  // the failure is SQLITE_READONLY at the first table, not SQLITE_CANTOPEN as for a missing file.
  sandbox_.writeFile(std::string(kVops) + "/vxpkr.db", "");
  PKRSqliteWrapper w;
  EXPECT_FALSE(w.initWithDBPath(db_.c_str(), 0));
  EXPECT_EQ(w.getLastSqliteError(), SQLITE_READONLY);
}

TEST_F(PKRSqliteWrapperTest, StatementWaitsForALockHeldByAnotherProcess) {
  PKRSqliteWrapper w;
  ASSERT_TRUE(w.initWithDBPath(db_.c_str(), 1));
  ASSERT_TRUE(w.beginTransction("keep"));
  ASSERT_TRUE(w.endTransaction("keep"));
  lt::ShellExclusiveLock lock(db_, sandbox_.path("/tmp"));
  // The clock must not start until the other process really holds the lock.
  ASSERT_TRUE(lock.waitLocked(20000));

  ResultSet rows({"Status"});
  const auto start = std::chrono::steady_clock::now();
  // The query keeps trying for a while and then gives up, so it returns false with SQLITE_BUSY and
  // does not block for as long as the lock is held.
  EXPECT_FALSE(w.getResultSetFromTableWithMapAndPredicates({}, " == ", " AND ",
                                                           "product_installation_info", rows));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(w.getLastSqliteError(), SQLITE_BUSY);
  // Six runs of up to one second each; generous bounds for a loaded machine.
  EXPECT_GE(waited, std::chrono::milliseconds(4000));
  EXPECT_LT(waited, std::chrono::seconds(60));

  ASSERT_TRUE(lock.release());
  // The same wrapper and result set are used again, so giving up on a lock leaves the connection
  // usable.
  EXPECT_TRUE(w.getResultSetFromTableWithMapAndPredicates({}, " == ", " AND ",
                                                          "product_installation_info", rows));
}

TEST_F(PKRSqliteWrapperTest, ValueWithSingleQuotesIsStoredAndFoundAgain) {
  PKRSqliteWrapper w;
  ASSERT_TRUE(w.initWithDBPath(db_.c_str(), 1));
  // Holds a lone quote, a doubled pair and a sequence that would end the literal and drop pkr_meta
  // if the quotes were not escaped.
  const std::string quoted = "O'Brien's ''folder'); DROP TABLE pkr_meta; --";
  ASSERT_TRUE(w.insertOrReplaceRecordWithMapIntoTable(
      {{"QRPCode", quoted}, {"ProductVersion", "1"}, {"ProcessorFamily", "64Bit"},
       {"Key", "InstallDir"}, {"Value", quoted}},
      "product_installation_meta_info"));
  // The map's key names the column to read, and its empty value is replaced by what the query
  // finds.
  PKRQueryMap value{{"Value", ""}};
  ASSERT_TRUE(w.getMapValuesWithMapAndPredicatesFromTable({{"QRPCode", quoted}}, " == ", " AND ",
                                                          "product_installation_meta_info",
                                                          value));
  EXPECT_EQ(value["Value"], quoted);
  ResultSet rows({"Key"});
  ASSERT_TRUE(w.getResultSetFromTableWithMapAndPredicates({}, " == ", " AND ", "pkr_meta", rows));
  // Both version records are still there, so the DROP TABLE inside the value was stored as text
  // and not run.
  EXPECT_EQ(rows.getNumberOfRows(), 2);
}

// The bound and the per-row forms answer what the text form answers, for
// values of every kind and one statement kept across different values; the
// kept statement does not keep the file from closing.
TEST_F(PKRSqliteWrapperTest, BoundAndPerRowQueriesAnswerAsTheTextForm) {
  PKRSqliteWrapper w;
  ASSERT_TRUE(w.initWithDBPath(db_.c_str(), 1));
  const std::string quoted = "O'Brien's ''x'); DROP TABLE pkr_meta; --";
  // Three codes with two versions make six rows, and a Status such as "A1" differs in each, so a
  // mixed-up row cannot go unnoticed.
  for (const std::string& code : {std::string("A"), quoted, std::string("C")})
    for (const char* version : {"1", "2"})
      ASSERT_TRUE(w.insertOrReplaceRecordWithMapIntoTable(
          {{"QRPCode", code}, {"ProductVersion", version}, {"ProcessorFamily", "64Bit"},
           {"Status", code + version}},
          "product_installation_info"));
  // Flattens a result row by row and reads exactly two columns, so it fits the result sets here
  // that ask for QRPCode and Status.
  auto cells = [](const ResultSet& rows) {
    std::vector<std::string> out;
    for (int r = 0; r < rows.getNumberOfRows(); ++r)
      for (int c = 0; c < 2; ++c) {
        std::string v;
        rows.getValueAtRowAndColumn(r, c, v);
        out.push_back(v);
      }
    return out;
  };
  // The first, third and fifth maps name the same column with different values, so a statement
  // kept from an earlier query would show a value left bound to it. "missing" matches nothing,
  // which must still count as success.
  const std::vector<PKRQueryMap> wheres = {
      {{"QRPCode", quoted}},
      {{"QRPCode", "A"}, {"ProductVersion", "2"}},
      {{"QRPCode", "missing"}},
      {{"QRPCode", quoted}, {"ProductVersion", "1"}, {"ProcessorFamily", "64Bit"}},
      {{"QRPCode", "C"}}};
  for (const auto& where : wheres) {
    ResultSet text({"QRPCode", "Status"}), bound({"QRPCode", "Status"});
    ASSERT_TRUE(w.getResultSetFromTableWithMapAndPredicates(where, " == ", " AND ",
                                                            "product_installation_info", text));
    ASSERT_TRUE(w.getResultSetFromTableWithBoundMapAndPredicates(
        where, " == ", " AND ", "product_installation_info", bound));
    // Compares the order of the rows as well as their content.
    EXPECT_EQ(cells(bound), cells(text)) << where.begin()->second;
  }
  ResultSet all({"QRPCode", "Status"});
  ASSERT_TRUE(w.getResultSetFromTableWithMapAndPredicates({}, " == ", " AND ",
                                                          "product_installation_info", all));
  std::vector<std::string> perRow;
  // The callback gets the cells in the order of the column list, so row[0] is the QRPCode and
  // row[1] the Status.
  ASSERT_TRUE(w.forEachRowFromTableWithMapAndPredicates(
      {}, " == ", " AND ", "product_installation_info", {"QRPCode", "Status"},
      [&](const std::vector<std::string>& row) {
        perRow.insert(perRow.end(), row.begin(), row.end());
        // A query of its own while the listing is on this row.
        ResultSet inner({"Status"});
        EXPECT_TRUE(w.getResultSetFromTableWithBoundMapAndPredicates(
            {{"QRPCode", row[0]}}, " == ", " AND ", "product_installation_info", inner));
        // Each code was stored with two versions. The inner query must neither fail nor disturb
        // the listing, which is compared as a whole below.
        EXPECT_EQ(inner.getNumberOfRows(), 2);
      }));
  EXPECT_EQ(perRow, cells(all));
  ResultSet none({"Key"});
  EXPECT_FALSE(w.getResultSetFromTableWithBoundMapAndPredicates({{"Key", "k"}}, " == ", " AND ",
                                                                "no_such_table", none));
  EXPECT_EQ(w.getLastSqliteError(), SQLITE_ERROR);
  // SQLite's sqlite3_close refuses with SQLITE_BUSY while a prepared statement is left, so a kept
  // one must not get in the way here.
  EXPECT_TRUE(w.closeDB());
}

TEST_F(PKRSqliteWrapperTest, OperationsWithoutConnectionOrTableFail) {
  PKRSqliteWrapper w;
  ResultSet rows({});
  PKRQueryMap result;
  EXPECT_FALSE(w.executeGeneralSQLQueryWithCallbackAndContext("SELECT 1", nullptr, nullptr));
  EXPECT_FALSE(w.initWithDBPath(nullptr, 1));
  // Closing without a connection counts as success, even after an open that failed.
  EXPECT_TRUE(w.closeDB());
  ASSERT_TRUE(w.initWithDBPath(db_.c_str(), 1));
  // An empty map names no columns to write, so the insert is refused although the table exists.
  EXPECT_FALSE(w.insertOrReplaceRecordWithMapIntoTable({}, "pkr_meta"));
  EXPECT_FALSE(w.insertOrReplaceRecordWithMapIntoTable({{"Key", "k"}}, nullptr));
  EXPECT_FALSE(w.getMapValuesWithMapAndPredicatesFromTable({}, " == ", " AND ", nullptr, result));
  EXPECT_FALSE(w.getResultSetFromTableWithMapAndPredicates({}, " == ", " AND ", "no_such_table",
                                                           rows));
  EXPECT_EQ(w.getLastSqliteError(), SQLITE_ERROR);
}

TEST(PKRSqlText, BuildersWriteTheTexts) {
  std::string out;
  // An empty map must give no WHERE at all, which makes a query cover the whole table.
  PKRSqliteWrapper::constructWhereSQLQueryFromMapAndPredicates({}, " == ", " AND ", out);
  EXPECT_EQ(out, "");
  PKRSqliteWrapper::constructWhereSQLQueryFromMapAndPredicates(
      {{"ProductVersion", "1.0"}, {"Key", "it's"}, {"QRPCode", "A"}}, " == ", " AND ", out);
  // The conditions follow the sorted column names and not the order in which the map was written:
  // Key comes first although ProductVersion was given first.
  EXPECT_EQ(out, " WHERE Key == 'it''s' AND ProductVersion == '1.0' AND QRPCode == 'A'");
  // out still holds the WHERE text from above, so this also checks that a builder replaces the
  // text and does not append to it.
  PKRSqliteWrapper::constructSelectStringFromMap({}, out);
  EXPECT_EQ(out, "");
  PKRSqliteWrapper::constructSelectStringFromMap({"Status", "QRPCode"}, out);
  // Columns stay in the order given, unlike those of a map, so that a cell's column number matches
  // the list the caller passed.
  EXPECT_EQ(out, " Status, QRPCode ");
  PKRSqliteWrapper::constructInsertORReplaceRecordSQLQueryWithMapForTable(
      {{"Value", "'"}, {"Key", "k"}}, "pkr_meta", out);
  // Columns and values are written in the same sorted order. The value is a single quote: the
  // outer two of the four quotes delimit the literal, and the inner two stand for the one
  // character.
  EXPECT_EQ(out, "INSERT OR REPLACE INTO pkr_meta( Key, Value ) VALUES ( 'k', '''' )");
}

TEST(PKRResultSet, CellsOutsideTheSetAreRefused) {
  ResultSet rows({"QRPCode", "Status"});
  int row = -1;
  // The index of the new row is returned through the argument, and counting starts at 0.
  ASSERT_TRUE(rows.addNewRecord(row));
  EXPECT_EQ(row, 0);
  std::string value = "1";
  EXPECT_TRUE(rows.setValueForKeyAtRow("Status", 0, value));
  // Column names are compared with case here, although SQLite itself would accept either spelling.
  EXPECT_FALSE(rows.setValueForKeyAtRow("status", 0, value));
  EXPECT_EQ(rows.getColumnIndex("status"), -1);
  EXPECT_EQ(rows.getColumnIndex("Status"), 1);
  std::string out = "untouched";
  // The set has one row and two columns, so (0, 0) and (0, 1) are the valid cells. Each pair here
  // lies one step outside on one side.
  for (auto [r, c] : std::vector<std::pair<int, int>>{{-1, 0}, {1, 0}, {0, -1}, {0, 2}}) {
    EXPECT_FALSE(rows.getValueAtRowAndColumn(r, c, out));
    EXPECT_FALSE(rows.setValueAtRowAndColumn(r, c, value));
  }
  EXPECT_EQ(out, "untouched");
  // Reads by number what was stored by name: "Status" is column 1.
  ASSERT_TRUE(rows.getValueAtRowAndColumn(0, 1, out));
  EXPECT_EQ(out, "1");
}

}  // namespace
