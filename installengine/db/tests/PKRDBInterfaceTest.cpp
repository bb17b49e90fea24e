/*
 * Drives the session-based pkrDb calls against a SQLite file inside a sandbox and checks both the
 * returned status numbers and what is written to the output pointers. The fixture first has a
 * read-write session create the database, then keeps a read-only session open while rows are added
 * from outside through the SQLite shell, so lookups read data the session did not write.
 * Throughout, 0 is success, 1 a refused argument, 10 nothing found, 14 a busy database and 20 an
 * id that is no open session. Outputs are preset to a marker such as 9 or null, which shows
 * whether a failing call wrote to them.
 */
#include "installengine/db/PKRDBInterface.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/aliases/Aliases.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"

namespace lp = lumora::platform;
namespace lt = lumora::testing;

namespace {

// Path as seen inside the sandbox. Sandbox::path turns it into the real location, which the SQLite
// shell needs; exists, readFile and writeFile take it as it stands.
constexpr const char* kDbFile = "/Library/Application Support/Zarvo/vops/vxpkr.db";

// Builds a SQL text literal by doubling single quotes: Tool's Name becomes 'Tool''s Name'. Without
// it such a value would end the literal early and break the INSERT.
std::string quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A machine whose install database holds what the tests add through the shell.
class PKRDBInterfaceTest : public ::testing::Test {
 protected:
  // A read-only open fails when the file is missing, so a read-write session has to come first.
  // Its empty transaction matters: a newly created file is deleted at close unless a named
  // transaction was ended.
  void SetUp() override {
    const char* id = nullptr;
    ASSERT_EQ(pkrDbCreateSession(&id, kDBOpenModeReadWrite), 0);
    ASSERT_EQ(pkrDbBeginTransaction(id, "keep"), 0);
    ASSERT_EQ(pkrDbEndTransaction(id, "keep"), 0);
    ASSERT_EQ(pkrDbCloseSession(id), 0);
    ASSERT_EQ(pkrDbCreateSession(&session_, kDBOpenModeReadOnly), 0);
  }
  // Runs before sandbox_ is destroyed, so the session is closed while its file still exists. If
  // SetUp failed early, session_ is null and the close just answers 1.
  void TearDown() override { pkrDbCloseSession(session_); }

  // A failed ASSERT leaves this helper but not the calling test, which goes on with the failure
  // recorded.
  void sql(const std::string& statements) {
    lt::ShellResult r = lt::sqliteShell(sandbox_.path(kDbFile), statements);
    ASSERT_EQ(r.status, 0) << statements << "\n" << r.output;
  }
  // Values go in by position: code, version, family, status. The version is fixed, so lookups must
  // ask for "1.0". The status is passed as text to let tests store values such as "" or "7".
  void product(const std::string& code, const std::string& status,
               const std::string& family = "64Bit") {
    sql("INSERT INTO product_installation_info VALUES (" + quoted(code) + ", '1.0', " +
        quoted(family) + ", " + quoted(status) + ")");
  }
  // Rows are stored under '64Bit', so they are found by lookups that pass family 1.
  void meta(const std::string& code, const std::string& key, const std::string& value) {
    sql("INSERT INTO product_installation_meta_info VALUES (" + quoted(code) +
        ", '1.0', '64Bit', " + quoted(key) + ", " + quoted(value) + ")");
  }

  lt::Sandbox sandbox_;
  const char* session_ = nullptr;
};

TEST(PKRDBTypes, SqliteCodesMapToStatusValues) {
  // Several SQLite codes share one status. SQLITE_ROW and SQLITE_DONE count as success like
  // SQLITE_OK, and SQLITE_LOCKED falls together with SQLITE_ERROR as 12, while SQLITE_BUSY has 14
  // to itself.
  const std::pair<int, int> cases[] = {
      {SQLITE_OK, 0},         {SQLITE_ROW, 0},        {SQLITE_DONE, 0},       {SQLITE_NOMEM, 5},
      {SQLITE_IOERR, 6},      {SQLITE_FULL, 6},       {SQLITE_CORRUPT, 7},    {SQLITE_CONSTRAINT, 8},
      {SQLITE_NOTFOUND, 10},  {SQLITE_EMPTY, 10},     {SQLITE_PERM, 11},      {SQLITE_AUTH, 11},
      {SQLITE_ERROR, 12},     {SQLITE_LOCKED, 12},    {SQLITE_BUSY, 14},      {SQLITE_READONLY, 21},
      {SQLITE_CANTOPEN, 22},  {SQLITE_NOTADB, 23},    {SQLITE_MISMATCH, 24},  {SQLITE_FORMAT, 25},
  };
  for (auto [code, status] : cases)
    EXPECT_EQ(mapSqliteErrorToPKRDBWrapperStatus(code), status) << code;
}

TEST(PKRDBTypes, FamiliesAndStatusTexts) {
  EXPECT_EQ(toProcessorFamilyString(0), "32Bit");
  EXPECT_EQ(toProcessorFamilyString(2), "Arm64Bit");
  // Numbers outside 0 to 2 give an empty text, and in the other direction 3 stands for a text that
  // is no known family.
  EXPECT_EQ(toProcessorFamilyString(3), "");
  EXPECT_EQ(toProcessorFamilyString(-1), "");
  EXPECT_EQ(toProcessorFamilyEnum("64Bit"), 1);
  // The match is case-sensitive. The top-level product test relies on this with its "64bit" row.
  EXPECT_EQ(toProcessorFamilyEnum("64bit"), 3);
  EXPECT_EQ(toProcessorFamilyEnum(""), 3);
  // Texts other than "0", "1" and "2" become 3, including a negative number and the empty text.
  const std::pair<const char*, int> statuses[] = {
      {"0", 0}, {"1", 1}, {"2", 2}, {"7", 3}, {"-1", 3}, {"", 3}};
  for (auto [text, status] : statuses) EXPECT_EQ(toInstallStatus(text), status) << text;
}

TEST(PKRDBSessions, ReadOnlySessionWithoutFileFailsAndLeavesNoFile) {
  lt::Sandbox sandbox;
  const char* id = "untouched";
  // A failed open must not write the id, which is why the pointer starts with a recognisable text.
  EXPECT_EQ(pkrDbCreateSession(&id, kDBOpenModeReadOnly), 22);
  EXPECT_STREQ(id, "untouched");
  EXPECT_FALSE(sandbox.exists(kDbFile));
  EXPECT_TRUE(sandbox.exists("/Library/Application Support/Zarvo/vops"));
  // The same open would fail with 22 here, so the answer 1 shows that the null output pointer is
  // refused first.
  EXPECT_EQ(pkrDbCreateSession(nullptr, kDBOpenModeReadOnly), 1);
}

TEST(PKRDBSessions, ReadWriteSessionKeepsTheFileOnlyWithAnEndedTransaction) {
  lt::Sandbox sandbox;
  const char* id = nullptr;
  ASSERT_EQ(pkrDbCreateSession(&id, kDBOpenModeReadWrite), 0);
  EXPECT_TRUE(sandbox.exists(kDbFile));
  // No transaction was ended in this session, so closing it removes the file that the open had
  // just created.
  EXPECT_EQ(pkrDbCloseSession(id), 0);
  EXPECT_FALSE(sandbox.exists(kDbFile));

  ASSERT_EQ(pkrDbCreateSession(&id, 2), 0);  // any mode but 0 writes
  // The double quotes check that a name containing them works in both calls. Ending this
  // transaction is what makes the file outlast the close below.
  EXPECT_EQ(pkrDbBeginTransaction(id, "a \"quoted\" name"), 0);
  EXPECT_EQ(pkrDbEndTransaction(id, "a \"quoted\" name"), 0);
  EXPECT_EQ(pkrDbBeginTransaction(id, nullptr), 1);
  EXPECT_EQ(pkrDbCloseSession(id), 0);
  EXPECT_TRUE(sandbox.exists(kDbFile));
}

TEST(PKRDBSessions, AFileThatIsNoDatabaseIsReportedAndKept) {
  lt::Sandbox sandbox;
  const std::string text = std::string(4096, 'x');
  sandbox.writeFile(kDbFile, text);
  // Both modes must report 23 and leave the content alone. A read-write open that treated the file
  // as new could otherwise overwrite it or delete it at close.
  for (DBOpenMode mode : {kDBOpenModeReadOnly, kDBOpenModeReadWrite}) {
    const char* id = nullptr;
    EXPECT_EQ(pkrDbCreateSession(&id, mode), 23);
    EXPECT_EQ(id, nullptr);
  }
  EXPECT_EQ(sandbox.readFile(kDbFile), text);
}

TEST_F(PKRDBInterfaceTest, ClosedAndCopiedIdsAreNoSessions) {
  const char* id = nullptr;
  ASSERT_EQ(pkrDbCreateSession(&id, kDBOpenModeReadOnly), 0);
  // Taken while the session is open. The copy has the same 36 characters at another address, and
  // the 20 below shows that a session is recognised by its pointer and not by its text.
  const std::string copy = id;
  EXPECT_EQ(copy.size(), 36u);
  EXPECT_EQ(pkrDbCloseSession(copy.c_str()), 20);
  EXPECT_EQ(pkrDbCloseSession(id), 0);
  EXPECT_EQ(pkrDbCloseSession(id), 20);
  EXPECT_EQ(pkrDbCloseSession(nullptr), 1);

  // A session opened later never takes the closed id's address.
  std::set<const char*> later;
  for (int i = 0; i < 20; ++i) {
    const char* other = nullptr;
    ASSERT_EQ(pkrDbCreateSession(&other, kDBOpenModeReadOnly), 0);
    // The set compares pointers, not characters, so the count below asks whether the address of
    // the closed id was handed out again.
    later.insert(other);
    pkrDbCloseSession(other);
  }
  EXPECT_EQ(later.count(id), 0u);

  VXInstallStatus status = 9;
  char* value = nullptr;
  VXProdRefStruct** list = nullptr;
  int* count = nullptr;
  // Runs the session calls with both kinds of bad id: the pointer of a closed session and a copy
  // of its text. Each must answer 20.
  for (const char* stale : {id, copy.c_str()}) {
    EXPECT_EQ(pkrDbGetProductInstallStatus(stale, "A", "1.0", 1, &status), 20);
    EXPECT_EQ(pkrDbGetProductInstallStatusDBOnly(stale, "A", "1.0", 1, &status), 20);
    EXPECT_EQ(pkrDbGetProductMetaInfo(stale, "A", "1.0", 1, 4, &value), 20);
    EXPECT_EQ(pkrDbGetProductMetaInfoC(stale, "A", "1.0", 1, "Name", &value), 20);
    EXPECT_EQ(pkrDbGetProductInstallDir(stale, "A", "1.0", 1, &value), 20);
    EXPECT_EQ(pkrDbBeginTransaction(stale, "t"), 20);
    EXPECT_EQ(pkrDbEndTransaction(stale, "t"), 20);
    EXPECT_EQ(pkrDbGetAllTopLevelProducts(stale, &list, &count), 20);
  }
  // A stale id leaves the outputs as they were, unlike a refused family or a missing value, where
  // the meta calls write an empty string.
  EXPECT_EQ(status, 9);
  EXPECT_EQ(value, nullptr);
}

TEST_F(PKRDBInterfaceTest, SessionsOpenAndCloseFromSeveralThreads) {
  std::vector<std::thread> threads;
  // Each thread writes to its own element, so no lock is needed, and the vector is read after all
  // threads have been joined.
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 15; ++i) {
        const char* id = nullptr;
        VXInstallStatus status = 0;
        // No product was added, so 10 is the right answer for the lookup. Failures are counted
        // here and checked once on the main thread.
        if (pkrDbCreateSession(&id, kDBOpenModeReadOnly) != 0 ||
            pkrDbGetProductInstallStatusDBOnly(id, "A", "1.0", 1, &status) != 10 ||
            pkrDbCloseSession(id) != 0)
          ++failures[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(6, 0));
}

TEST_F(PKRDBInterfaceTest, InstallStatusNeedsAUsableInstallFolder) {
  sandbox_.makeDir("/Applications/Tool");
  // The trash folder really exists, so the cases that point into it fail because of where it lies
  // and not because it is missing.
  sandbox_.makeDir("/Users/" + sandbox_.consoleUser() + "/.Trash/Tool");
  const std::string trash = "/Users/" + sandbox_.consoleUser() + "/.Trash/Tool";
  // One product with its stored values, and the answers of both lookups. The DBOnly lookup reports
  // the stored status; the other one also checks the install folder.
  struct Case {
    const char* name;
    std::string status;  // the Status text; nullptr-like "-" for no row
    std::vector<std::pair<std::string, std::string>> meta;
    int result;
    // With result 10 the status is still written, as 3. A product stored with status 1 whose
    // folder is gone gives 10 and 3 here, while the DBOnly lookup gives 0 and 1.
    VXInstallStatus installStatus;
    int dbOnlyResult;
    VXInstallStatus dbOnlyStatus;
  };
  // InstallDir is stored as a plain text and so needs the real path, whereas the alias and
  // bookmark helpers are given the sandbox path.
  const std::string tool = sandbox_.path("/Applications/Tool");
  // The folder is taken from the alias, then the bookmark, then InstallDir, and the first
  // non-empty value decides. An alias that does not resolve therefore gives 10 even beside a good
  // InstallDir, while an empty alias is passed over. A non-empty launch path must resolve outside
  // the trash as well; an empty one is ignored.
  const Case cases[] = {
      {"no row", "-", {}, 10, 3, 10, 3},
      {"installed, no folder value", "1", {}, 10, 3, 0, 1},
      {"installed, InstallDir exists", "1", {{"InstallDir", tool}}, 0, 1, 0, 1},
      {"Status 7", "7", {{"InstallDir", tool}}, 0, 3, 0, 3},
      {"Status -1", "-1", {{"InstallDir", tool}}, 0, 3, 0, 3},
      {"empty Status", "", {{"InstallDir", tool}}, 0, 3, 0, 3},
      {"Status 2", "2", {{"InstallDir", tool}}, 0, 2, 0, 2},
      {"InstallDir missing", "1", {{"InstallDir", tool + "-gone"}}, 10, 3, 0, 1},
      {"alias", "1", {{"installDirAliasData", lp::makeAliasData("/Applications/Tool")}}, 0, 1,
       0, 1},
      {"alias into the trash", "1", {{"installDirAliasData", lp::makeAliasData(trash)}}, 10, 3,
       0, 1},
      {"alias that does not resolve", "1",
       {{"installDirAliasData", lp::makeAliasData("/Applications/Gone")},
        {"InstallDir", tool}}, 10, 3, 0, 1},
      {"alias that is no Base64", "1", {{"installDirAliasData", "%%%"}}, 10, 3, 0, 1},
      {"empty alias falls back to InstallDir", "1",
       {{"installDirAliasData", ""}, {"InstallDir", tool}}, 0, 1, 0, 1},
      {"bookmark", "1", {{"installDirBookmarkData", lp::makeBookmarkData("/Applications/Tool")}},
       0, 1, 0, 1},
      {"alias read first, bookmark ignored", "1",
       {{"installDirAliasData", lp::makeAliasData("/Applications/Gone")},
        {"installDirBookmarkData", lp::makeBookmarkData("/Applications/Tool")}}, 10, 3, 0, 1},
      {"launch path resolves", "1",
       {{"installDirAliasData", lp::makeAliasData("/Applications/Tool")},
        {"launchPathBookmarkData", lp::makeBookmarkData("/Applications/Tool")}}, 0, 1, 0, 1},
      {"launch path bookmark no longer resolves", "1",
       {{"installDirAliasData", lp::makeAliasData("/Applications/Tool")},
        {"launchPathBookmarkData", lp::makeBookmarkData("/Applications/Tool/Gone.app")}}, 10,
       3, 0, 1},
      {"launch path in the trash", "1",
       {{"installDirBookmarkData", lp::makeBookmarkData("/Applications/Tool")},
        {"launchPathAliasData", lp::makeAliasData(trash)}}, 10, 3, 0, 1},
      {"empty launch path", "1",
       {{"installDirBookmarkData", lp::makeBookmarkData("/Applications/Tool")},
        {"launchPathAliasData", ""}}, 0, 1, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A code of its own for each case (P0, P1 and so on) keeps the rows of earlier cases out of
    // the lookup.
    const std::string code = "P" + std::to_string(n++);
    if (c.status != "-") product(code, c.status);
    for (const auto& [key, value] : c.meta) meta(code, key, value);
    VXInstallStatus status = 9;
    EXPECT_EQ(pkrDbGetProductInstallStatus(session_, code.c_str(), "1.0", 1, &status), c.result);
    EXPECT_EQ(status, c.installStatus);
    status = 9;
    EXPECT_EQ(pkrDbGetProductInstallStatusDBOnly(session_, code.c_str(), "1.0", 1, &status),
              c.dbOnlyResult);
    EXPECT_EQ(status, c.dbOnlyStatus);
  }
  VXInstallStatus untouched = 9;
  // P1 with a valid family would give 10 and write 3. The answer 1 and the unchanged 9 show that
  // the arguments are refused before the lookup.
  EXPECT_EQ(pkrDbGetProductInstallStatus(session_, "P1", "1.0", 3, &untouched), 1);
  EXPECT_EQ(pkrDbGetProductInstallStatus(session_, "P1", "1.0", -1, &untouched), 1);
  EXPECT_EQ(pkrDbGetProductInstallStatus(session_, nullptr, "1.0", 1, &untouched), 1);
  EXPECT_EQ(untouched, 9);
  // P2 is the installed product whose InstallDir exists, so the call succeeds even with no place
  // to put the status.
  EXPECT_EQ(pkrDbGetProductInstallStatus(session_, "P2", "1.0", 1, nullptr), 0);
}

TEST_F(PKRDBInterfaceTest, InstallDirOutputs) {
  sandbox_.makeDir("/Applications/Tool");
  const std::string gone = sandbox_.path("/Applications/Gone");
  // None of the codes here has a row among the products; the install folder is read from the meta
  // values alone.
  meta("MISSING", "InstallDir", gone);
  meta("ALIAS", "installDirAliasData", lp::makeAliasData("/Applications/Tool"));
  meta("BROKEN", "installDirBookmarkData", lp::makeBookmarkData("/Applications/Gone"));

  char* dir = nullptr;
  // A stored InstallDir is handed out even when the folder is missing, so the caller gets both the
  // 10 and the path.
  EXPECT_EQ(pkrDbGetProductInstallDir(session_, "MISSING", "1.0", 1, &dir), 10);
  EXPECT_STREQ(dir, gone.c_str());
  EXPECT_EQ(pkrDbGetProductInstallDir(session_, "ALIAS", "1.0", 1, &dir), 0);
  EXPECT_STREQ(dir, sandbox_.path("/Applications/Tool").c_str());
  char* untouched = dir;
  // A bookmark that does not resolve gives no path at all, and the pointer keeps its former value.
  // With no value stored, as for NONE below, it is set to an empty string instead.
  EXPECT_EQ(pkrDbGetProductInstallDir(session_, "BROKEN", "1.0", 1, &dir), 10);
  EXPECT_EQ(dir, untouched);
  EXPECT_EQ(pkrDbGetProductInstallDir(session_, "NONE", "1.0", 1, &dir), 10);
  EXPECT_STREQ(dir, "");
  EXPECT_EQ(pkrDbGetProductInstallDir(session_, "ALIAS", "1.0", 1, nullptr), 1);
}

TEST_F(PKRDBInterfaceTest, MetaValuesByNumberAndByText) {
  meta("A", "Platform", "osx10-64");
  meta("A", "Name", "Tool's Name");
  char* value = nullptr;
  // Key number 4 reads the value stored under "Platform"; the C form below takes the key as text.
  EXPECT_EQ(pkrDbGetProductMetaInfo(session_, "A", "1.0", 1, 4, &value), 0);
  EXPECT_STREQ(value, "osx10-64");
  EXPECT_EQ(pkrDbGetProductMetaInfoC(session_, "A", "1.0", 1, "Name", &value), 0);
  EXPECT_STREQ(value, "Tool's Name");
  for (ProductMetaInfoKey key : {9, -1, 1}) {
    // Reset to null so that the empty string below is known to come from this call.
    value = nullptr;
    EXPECT_EQ(pkrDbGetProductMetaInfo(session_, "A", "1.0", 1, key, &value), 10) << key;
    EXPECT_STREQ(value, "");
  }
  value = nullptr;
  EXPECT_EQ(pkrDbGetProductMetaInfo(session_, "A", "1.0", 3, 4, &value), 1);
  EXPECT_STREQ(value, "");
  // Without a key the query would answer with any of the product's values.
  value = nullptr;
  EXPECT_EQ(pkrDbGetProductMetaInfoC(session_, "A", "1.0", 1, nullptr, &value), 1);
  EXPECT_STREQ(value, "");
  // Arguments tested before the session: 1 even for a stale id.
  EXPECT_EQ(pkrDbGetProductMetaInfo("no session", nullptr, "1.0", 1, 4, &value), 1);
  EXPECT_EQ(pkrDbGetProductMetaInfo("no session", "A", "1.0", 1, 4, nullptr), 1);
  // With usable arguments the same unknown id gets as far as the session test and gives 20.
  EXPECT_EQ(pkrDbGetProductMetaInfo("no session", "A", "1.0", 1, 4, &value), 20);
}

TEST_F(PKRDBInterfaceTest, BusyDatabaseGivesItsStatusAndEmptyValues) {
  product("A", "1");
  meta("A", "Name", "Tool");
  lt::ShellExclusiveLock lock(sandbox_.path(kDbFile), sandbox_.path("/tmp"));
  // The reads must not start before the other process holds the lock, or they would succeed.
  ASSERT_TRUE(lock.waitLocked(20000));
  VXInstallStatus status = 9;
  EXPECT_EQ(pkrDbGetProductInstallStatusDBOnly(session_, "A", "1.0", 1, &status), 14);
  // A busy database leaves the status unwritten, while the meta call below sets its value to an
  // empty string.
  EXPECT_EQ(status, 9);
  char* value = nullptr;
  EXPECT_EQ(pkrDbGetProductMetaInfoC(session_, "A", "1.0", 1, "Name", &value), 14);
  EXPECT_STREQ(value, "");
  ASSERT_TRUE(lock.release());
  // The same session answers again once the lock is gone, so a busy result does not spoil it.
  EXPECT_EQ(pkrDbGetProductMetaInfoC(session_, "A", "1.0", 1, "Name", &value), 0);
  EXPECT_STREQ(value, "Tool");
}

TEST_F(PKRDBInterfaceTest, TopLevelProductsAreThoseNobodyReferences) {
  VXProdRefStruct** list = nullptr;
  int* count = nullptr;
  EXPECT_EQ(pkrDbGetAllTopLevelProducts(session_, &list, &count), 10);
  EXPECT_EQ(pkrDbGetAllTopLevelProducts(session_, nullptr, &count), 1);

  product("A", "1");
  product("B", "2", "Arm64Bit");
  product("ODD", "1", "64bit");
  product("C", "1");
  // The first three values name the referenced product and the next three the one that refers to
  // it: B refers to A, and A refers to C. That leaves B and ODD unreferenced.
  sql("INSERT INTO product_reference_info VALUES ('A', '1.0', '64Bit', 'B', '1.0', 'Arm64Bit', "
      "'dep'); INSERT INTO product_reference_info VALUES ('C', '1.0', '64Bit', 'A', '1.0', "
      "'64Bit', 'dep')");
  ASSERT_EQ(pkrDbGetAllTopLevelProducts(session_, &list, &count), 0);
  // ODD is left out although nobody refers to it, because its family text "64bit" is not a known
  // one.
  ASSERT_EQ(*count, 1);
  EXPECT_STREQ(list[0]->qrpCode, "B");
  EXPECT_STREQ(list[0]->productVersion, "1.0");
  EXPECT_EQ(list[0]->processorFamily, 2);
  EXPECT_STREQ(list[0]->type, "2");

  // C now refers to B, which closes the ring B, A, C. No product is top-level any more, and an
  // empty result is reported as 10.
  sql("INSERT INTO product_reference_info VALUES ('B', '1.0', 'Arm64Bit', 'C', '1.0', '64Bit', "
      "'dep')");
  EXPECT_EQ(pkrDbGetAllTopLevelProducts(session_, &list, &count), 10);
}

}  // namespace
