/*
 * Runs the payload database interface, the SQLite status mapping, the path helpers and the data
 * store against real files in throwaway folders. In the database tests the code under test works
 * on a file while a separate SQLite shell prepares it or reads it back, so neither side is judged
 * by its own reading. Statuses are compared as plain numbers, and the same number carries the same
 * meaning across the tests, for example 8 for something not found and 10 for a bad argument. Cases
 * that depend on ownership or on refused access look at the effective user first, because root and
 * other users get different results.
 */
#include "installengine/db/PdbInterface.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "installengine/db/PdbSchema.h"
#include "installengine/db/VopsiDataStore.h"
#include "installengine/db/VopsiPath.h"
#include "testing/ForkedChild.h"
#include "testing/OtherUser.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"
#include "testing/TempDir.h"

namespace lt = lumora::testing;

namespace {

constexpr const char* kFolder = "/Library/Application Support/Zarvo/vops";
constexpr const char* kDbFile = "/Library/Application Support/Zarvo/vops/pdb.db";
constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// A failed statement is recorded as a test failure but does not stop the caller, which still gets
// the output. Every row ends in a newline, so expected texts end in one too: a count of five reads
// "5\n".
std::string shell(const std::string& file, const std::string& sql) {
  lt::ShellResult r = lt::sqliteShell(file, sql);
  EXPECT_EQ(r.status, 0) << sql << "\n" << r.output;
  return r.output;
}

// Takes two digits at a time, so "4142" becomes "AB"; an odd last digit is dropped. Texts travel
// as hex because the shell prints one row per line, and a line break inside a CREATE text would
// otherwise split it.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A line counts when its newline is found, so "a\nb" yields just "a" and an empty text yields no
// lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

struct Entry {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

// The mask 07777 removes the file type and keeps the permission bits together with setuid, setgid
// and sticky, so a shared folder can be compared with 01777. stat() follows links; if it fails,
// the zeroed struct is returned and the failure is recorded.
Entry entry(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

// A new database in the sandbox, closed again.
void createDatabase() {
  // The ASSERT macros return from this helper alone, so a test that calls it runs on after a
  // failure here.
  PdbSession* session = nullptr;
  ASSERT_EQ(pdbOpenSession(&session, kReadWriteCreate), 0);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(pdbCloseSession(session), 0);
}

TEST(PdbDatabase, ANewFileHoldsTheWholeSchemaAsTheShellReadsIt) {
  lt::Sandbox sandbox;
  createDatabase();
  const std::string file = sandbox.path(kDbFile);

  // SQLite keeps every CREATE text as it was run, without the closing ';'.
  std::vector<std::string> creates;
  // The statement list has no count; a null pointer ends it.
  for (const char* const* s = gpdbSchema_v1; *s; ++s) {
    std::string text = *s;
    // Other statements, such as the inserts of the default rows, leave no entry in sqlite_master
    // and would break the comparison below.
    if (text.compare(0, 7, "CREATE ") != 0) continue;
    if (text.back() == ';') text.pop_back();
    creates.push_back(text);
  }
  // Twelve is the seven tables and five triggers counted separately further down.
  ASSERT_EQ(creates.size(), 12u);
  std::vector<std::string> stored;
  // Indexes that SQLite makes by itself for a key have no SQL text and are left out by the NULL
  // test. Row order is creation order, so the result can be compared with the list position by
  // position.
  for (const std::string& hex :
       lines(shell(file, "SELECT hex(sql) FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid;")))
    stored.push_back(unhex(hex));
  EXPECT_EQ(stored, creates);

  EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid;"),
            "pcd_meta\npayloads\ndependencies\ndependency_type\npayload_data\nupgraded_payloads\n"
            "user_actions\n");
  EXPECT_EQ(shell(file, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger';"), "5\n");
  // The one tab, between "signature TEXT ," and "installState".
  EXPECT_EQ(shell(file,
                  "SELECT instr(sql, 'signature TEXT ,' || char(9) || 'installState') > 0, "
                  "length(sql) - length(replace(sql, char(9), '')) FROM sqlite_master "
                  "WHERE name = 'payloads';"),
            "1|1\n");
  // The inner query sorts because group_concat joins rows in the order it receives them.
  EXPECT_EQ(shell(file, "SELECT group_concat(type, ',') FROM "
                        "(SELECT type FROM dependency_type ORDER BY type);"),
            "0,1,2,3,4,5,6,7\n");
  // typeof shows that the versions are stored as text; a number written without quotes into an
  // untyped column would read "integer".
  EXPECT_EQ(shell(file, "SELECT key || '=' || value || ':' || typeof(value) FROM pcd_meta "
                        "ORDER BY key;"),
            "schema_compatibility_version=1:text\nschema_version=1:text\n");

  // A second open finds version 1 and changes nothing.
  const std::string before = shell(file, "SELECT count(*) FROM sqlite_master;");
  createDatabase();
  EXPECT_EQ(shell(file, "SELECT count(*) FROM sqlite_master;"), before);
}

// The folder and file are checked first after creation, then again after opens with two kinds of
// flags.
TEST(PdbDatabase, OwnerAndModesFollowAReadWriteOpenOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "owner and group are only set when run as root";
  lt::Sandbox sandbox;
  createDatabase();
  const std::string folder = sandbox.path(kFolder);
  const std::string file = sandbox.path(kDbFile);
  for (const std::string& path : {folder, file}) {
    const Entry e = entry(path);
    EXPECT_EQ(e.uid, 0u) << path;
    EXPECT_EQ(e.gid, 80u) << path;
  }
  EXPECT_EQ(entry(folder).mode, 0755u);
  EXPECT_EQ(entry(file).mode, 0644u);

  struct Case {
    int flags;
    bool adjusted;
  };
  for (const Case c : {Case{SQLITE_OPEN_READONLY, false}, Case{SQLITE_OPEN_READWRITE, true}}) {
    // Both rounds start from a foreign owner and wide modes, so correct values left by an earlier
    // open cannot pass for the work of this one.
    ASSERT_EQ(chown(folder.c_str(), 1234, 1234), 0);
    ASSERT_EQ(chown(file.c_str(), 1234, 1234), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    PdbSession* session = nullptr;
    ASSERT_EQ(pdbOpenSession(&session, c.flags), 0) << c.flags;
    EXPECT_EQ(pdbCloseSession(session), 0);
    // Here f is the folder and d the database file.
    const Entry f = entry(folder);
    const Entry d = entry(file);
    if (c.adjusted) {
      EXPECT_EQ(f.mode, 0755u);
      EXPECT_EQ(d.mode, 0644u);
      EXPECT_EQ(f.uid, 0u);
      EXPECT_EQ(d.gid, 80u);
    } else {
      EXPECT_EQ(f.mode, 0777u);
      EXPECT_EQ(d.mode, 0666u);
      EXPECT_EQ(f.uid, 1234u);
      EXPECT_EQ(d.gid, 1234u);
    }
  }
}

TEST(PdbDatabase, NoCreateOpenWithoutAFileCreatesNothing) {
  lt::Sandbox sandbox;
  // The pointer starts as a non-null value that is no session, which shows that the failed open
  // resets it to null. It is never used as a session.
  PdbSession* session = reinterpret_cast<PdbSession*>(&sandbox);
  EXPECT_EQ(pdbOpenSessionNoCreate(&session, kReadWriteCreate), 8);
  EXPECT_EQ(session, nullptr);
  EXPECT_FALSE(sandbox.exists("/Library/Application Support/Zarvo"));

  // A folder where the file belongs is no database either; the creating
  // open refuses it.
  sandbox.makeDir(kDbFile);
  // The non-creating open gives a folder the same answer as a missing file, 8, while the creating
  // open reports 1. Both leave the session null.
  EXPECT_EQ(pdbOpenSessionNoCreate(&session, kReadWriteCreate), 8);
  EXPECT_EQ(pdbOpenSession(&session, kReadWriteCreate), 1);
  EXPECT_EQ(session, nullptr);

  // Without a place to store the session the call is refused with 10, and closing a null session
  // gives the same status.
  EXPECT_EQ(pdbOpenSession(nullptr, kReadWriteCreate), 10);
  EXPECT_EQ(pdbOpenSessionNoCreate(nullptr, kReadWriteCreate), 10);
  EXPECT_EQ(pdbCloseSession(nullptr), 10);
}

TEST(PdbDatabase, FilesForANewerStoreAreRefusedAndOlderOnesOpenAsTheyAre) {
  struct Case {
    const char* name;
    const char* sql;
    int status;
    const char* tablesAfter;  // the tables of the file after the open
  };
  const char* meta = "CREATE TABLE pcd_meta (key TEXT NOT NULL, value TEXT NOT NULL);";
  const std::string newer = std::string(meta) +
                            "INSERT INTO pcd_meta VALUES ('schema_version', '2');"
                            "INSERT INTO pcd_meta VALUES ('schema_compatibility_version', '2');";
  // The compatibility version decides, not the schema version: 5 with compatibility 1 opens, while
  // 2 with compatibility 2 is refused.
  const std::string later = std::string(meta) +
                            "INSERT INTO pcd_meta VALUES ('schema_version', '5');"
                            "INSERT INTO pcd_meta VALUES ('schema_compatibility_version', '1');";
  const std::string noCompatibility =
      std::string(meta) + "INSERT INTO pcd_meta VALUES ('schema_version', '1');";
  // The cases hold c_str() pointers into the strings above, which must therefore outlive the array
  // and stay unchanged.
  const Case cases[] = {
      {"compatibility 2", newer.c_str(), 13, "pcd_meta\n"},
      {"version 5 compatible with 1", later.c_str(), 0, "pcd_meta\n"},
      {"version 1 without a compatibility row", noCompatibility.c_str(), 8, "pcd_meta\n"},
      // An older file without pcd_meta: step 1 fails on the existing table
      // and is rolled back, and the file still opens.
      {"payloads without pcd_meta",
       "CREATE TABLE payloads (PayloadID TEXT, installState INT);"
       "INSERT INTO payloads VALUES ('P1', 2);",
       0, "payloads\n"},
  };
  for (const Case& c : cases) {
    lt::Sandbox sandbox;
    // The folder has to exist before the shell can write the prepared file into it.
    sandbox.makeDir(kFolder);
    const std::string file = sandbox.path(kDbFile);
    shell(file, c.sql);
    PdbSession* session = nullptr;
    EXPECT_EQ(pdbOpenSession(&session, kReadWriteCreate), c.status) << c.name;
    // A session is handed out exactly when the status is 0.
    EXPECT_EQ(session != nullptr, c.status == 0) << c.name;
    if (session) {
      int state = -1;
      // The file that has a payloads table finds P1. The other one that opens holds just pcd_meta,
      // so the lookup fails as an SQL error, 12, and not as an unknown id, 8.
      EXPECT_EQ(pdbGetInstallState(session, "P1", &state),
                std::string(c.tablesAfter) == "payloads\n" ? 0 : 12)
          << c.name;
      EXPECT_EQ(pdbCloseSession(session), 0);
    }
    // The table list is compared for refused files as well, which shows that a failed open adds no
    // tables to them.
    EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE type = 'table';"), c.tablesAfter)
        << c.name;
  }
}

TEST(PdbDatabase, AnUnprivilegedUserMustNotCreateTheFolderButOpensAnExistingFile) {
  lt::Sandbox sandbox;
  // Runs the body without root rights. Under root this takes a child process, because the user
  // change cannot be undone in the test process; any other user runs the body directly.
  auto asNobody = [&](int (*body)()) {
    if (geteuid() != 0) return body();
    lt::ForkedChild child([body](lt::ForkedChild&) {
      struct passwd* nobody = getpwnam("nobody");
      // The group is changed first, since a process that has given up root may no longer change
      // its group.
      if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 101;
      return body();
    });
    return child.join();
  };
  // The other user must be able to pass through the sandbox root, or the open would fail for a
  // reason the test is not about.
  ASSERT_EQ(chmod(sandbox.root().c_str(), 0755), 0);
  sandbox.makeDir("/Library/Application Support");
  // The unary plus turns the lambda into the plain function pointer that asNobody takes. Results
  // from 100 up are the test's own marks and lie above the statuses expected in these tests, so
  // they cannot be mistaken for one.
  EXPECT_EQ(asNobody(+[]() {
              PdbSession* session = nullptr;
              const int status = pdbOpenSession(&session, kReadWriteCreate);
              return session ? 100 : status;
            }),
            11);
  EXPECT_FALSE(sandbox.exists("/Library/Application Support/Zarvo"));

  if (geteuid() != 0) return;  // the folder can only be made by root
  createDatabase();
  shell(sandbox.path(kDbFile), "INSERT INTO payloads (PayloadID, installState) VALUES ('P', 2);");
  // The expected 2 is the stored install state, passed back as the result of the body.
  EXPECT_EQ(asNobody(+[]() {
              PdbSession* session = nullptr;
              if (pdbOpenSession(&session, kReadWriteCreate) != 0) return 102;
              int state = 0;
              const int status = pdbGetInstallState(session, "P", &state);
              pdbCloseSession(session);
              return status == 0 ? state : 103;
            }),
            2);
}

TEST(PdbDatabase, InstallStateByPayloadId) {
  lt::Sandbox sandbox;
  createDatabase();
  shell(sandbox.path(kDbFile),
        "INSERT INTO payloads (PayloadID, installState) VALUES ('{A-1}', 2), ('it''s', 1), "
        "('B', 3);");
  PdbSession* session = nullptr;
  ASSERT_EQ(pdbOpenSessionNoCreate(&session, kReadWriteCreate), 0);
  struct Case {
    const char* id;
    int status;
    int state;
  };
  // Quotes in an id stay part of the value: it's finds its row, and x' OR '1'='1 is an id nobody
  // stored. The output starts at -1 and becomes 0 when nothing is found.
  const Case cases[] = {
      {"{A-1}", 0, 2}, {"it's", 0, 1},     {"B", 0, 3},          {"unknown", 8, 0},
      {"", 8, 0},      {"x' OR '1'='1", 8, 0}, {"'; DROP TABLE payloads; --", 8, 0},
  };
  for (const Case& c : cases) {
    int state = -1;
    EXPECT_EQ(pdbGetInstallState(session, c.id, &state), c.status) << c.id;
    EXPECT_EQ(state, c.state) << c.id;
  }
  // Null arguments are refused before the output is written, so the 7 survives all three calls.
  int untouched = 7;
  EXPECT_EQ(pdbGetInstallState(session, nullptr, &untouched), 10);
  EXPECT_EQ(pdbGetInstallState(session, "B", nullptr), 10);
  EXPECT_EQ(pdbGetInstallState(nullptr, "B", &untouched), 10);
  EXPECT_EQ(untouched, 7);
  EXPECT_EQ(pdbCloseSession(session), 0);
}

TEST(PdbDatabase, ABusyDatabaseAnswersBusyAfterTheTimeOut) {
  lt::Sandbox sandbox;
  createDatabase();
  PdbSession* session = nullptr;
  ASSERT_EQ(pdbOpenSessionNoCreate(&session, kReadWriteCreate), 0);
  // The lock is taken after the session is open, so it is the lookup that meets it and not the
  // open.
  lt::ShellExclusiveLock lock(sandbox.path(kDbFile), sandbox.path("/tmp"));
  ASSERT_TRUE(lock.waitLocked(20000));
  const auto start = std::chrono::steady_clock::now();
  int state = -1;
  EXPECT_EQ(pdbGetInstallState(session, "P", &state), 14);
  // The lower bound shows that the call waited for the lock before giving up, with no upper bound
  // that a slow machine could miss.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(state, 0);
  ASSERT_TRUE(lock.release());
  // The same session works again once the lock is gone; 8 is the plain answer for an empty table.
  EXPECT_EQ(pdbGetInstallState(session, "P", &state), 8);
  EXPECT_EQ(pdbCloseSession(session), 0);
}

TEST(VopsiStatus, SqliteResultCodes) {
  // Extended codes follow their primary code, which sits in the low eight bits: SQLITE_IOERR_READ
  // is 266, and 266 & 255 is 10, SQLITE_IOERR. SQLITE_LOCKED is not treated like SQLITE_BUSY: it
  // gives 12, not 14.
  const std::pair<int, int> cases[] = {
      {SQLITE_OK, 0},        {SQLITE_ROW, 0},       {SQLITE_DONE, 0},       {SQLITE_NOMEM, 3},
      {SQLITE_IOERR, 4},     {SQLITE_CORRUPT, 4},   {SQLITE_FULL, 4},       {SQLITE_NOTADB, 4},
      {SQLITE_IOERR_READ, 4}, {SQLITE_CONSTRAINT, 6}, {SQLITE_CONSTRAINT_PRIMARYKEY, 6},
      {SQLITE_NOTFOUND, 8},  {SQLITE_EMPTY, 8},     {SQLITE_PERM, 11},      {SQLITE_READONLY, 11},
      {SQLITE_CANTOPEN, 11}, {SQLITE_AUTH, 11},     {SQLITE_BUSY, 14},      {SQLITE_ERROR, 12},
      {SQLITE_LOCKED, 12},   {SQLITE_MISMATCH, 12}, {SQLITE_SCHEMA, 12},
  };
  for (auto [code, status] : cases) EXPECT_EQ(vopsiStatusOfSqlite(code), status) << code;
}

TEST(VopsiPath, HelpersAsOneTable) {
  struct Append {
    std::string base, tail;
    bool ok;
    std::string out;
  };
  const std::string k512(512, 'k');
  // The limit counts the two parts without the slash between them: 512 + 512 = 1024 passes
  // although the result has 1025 bytes, and 512 + 513 is refused. Slashes at the joint collapse
  // into one, and an empty tail adds none.
  const Append appends[] = {
      {"a", "b", true, "a/b"},
      {"a", "//b", true, "a/b"},
      {"a/", "b", true, "a/b"},
      {"a/", "/b", true, "a/b"},
      {"a", "", true, "a"},
      {"", "b", true, "/b"},
      {k512, k512, true, k512 + "/" + k512},  // 1024 bytes together
      {k512, k512 + "x", false, "untouched"},
  };
  for (const Append& a : appends) {
    // A refused append must leave the output as it was, hence the marker text.
    std::string out = "untouched";
    EXPECT_EQ(vopsiPathAppend(a.base, a.tail, out), a.ok) << a.base.size() << "+" << a.tail;
    EXPECT_EQ(out, a.out) << a.base.size() << "+" << a.tail;
  }
  // A trailing slash does not count as a level, so the parent of /a/b/ is /a. The root is its own
  // parent, and a path without a slash gives a dot.
  const std::pair<const char*, const char*> parents[] = {
      {"/a/b/c", "/a/b"}, {"/a/b/", "/a"}, {"a", "."}, {"/", "/"}, {"", "."}};
  for (auto [path, parent] : parents) {
    std::string out;
    EXPECT_TRUE(vopsiPathParent(path, out));
    EXPECT_EQ(out, parent) << path;
  }

  lt::TempDir dir;
  const std::string file = dir.file("file");
  const std::string folder = dir.file("folder");
  const std::string link = dir.file("link");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  struct Exists {
    std::string path;
    bool any, regular, directory;
  };
  const Exists exists[] = {{file, true, true, false},
                           {folder, true, false, true},
                           {link, true, false, false},  // links are not followed
                           {dir.file("none"), false, false, false}};
  for (const Exists& e : exists) {
    EXPECT_EQ(vopsiPathExists(e.path), e.any) << e.path;
    EXPECT_EQ(vopsiFileExists(e.path), e.regular) << e.path;
    EXPECT_EQ(vopsiDirectoryExists(e.path), e.directory) << e.path;
  }

  // What lies in the way of a folder, and which folders only root may make.
  const bool root = geteuid() == 0;
  struct Create {
    std::string path;
    int status;
  };
  // An existing folder succeeds for any user. A file or link at the path or above it gives 4. The
  // 300-byte name is longer than file systems commonly allow for one name; root gets 10 for it,
  // while other users get 11 as for any new folder.
  const Create creates[] = {
      {folder, 0},
      {file, 4},
      {file + "/below", 4},
      {link, 4},
      {folder + "/new/deeper", root ? 0 : 11},
      {folder + "/" + std::string(300, 'n'), root ? 10 : 11},
  };
  for (const Create& c : creates)
    EXPECT_EQ(vopsiCreatePath(c.path), c.status) << c.path.substr(dir.path().size());
  if (root) {
    EXPECT_TRUE(vopsiDirectoryExists(folder + "/new/deeper"));
    EXPECT_EQ(vopsiCreateDirectory(folder), 0);
    EXPECT_EQ(vopsiCreateDirectory(file), 4);
    // This call makes one level, so a missing parent is an error, whereas vopsiCreatePath made new
    // and deeper in one go above.
    EXPECT_EQ(vopsiCreateDirectory(dir.file("none/below")), 4);
    // Made with umask 002 and 0777, whatever the caller's mask.
    const mode_t previous = umask(077);
    EXPECT_EQ(vopsiCreateDirectory(dir.file("masked")), 0);
    // umask() returns the mask it replaces, so this line restores the old mask and also proves
    // that the call put 077 back. The mode checked next is 0777 & ~002 = 0775; the caller's mask
    // would have given 0700.
    EXPECT_EQ(umask(previous), 077u);
    EXPECT_EQ(entry(dir.file("masked")).mode, 0775u);
  }

  // Shared databases are writable by all; the folder gets the sticky bit.
  EXPECT_EQ(vopsiSetDbAccess(folder, "file-in-folder", true), 0);
  EXPECT_EQ(entry(folder).mode, 01777u);
  EXPECT_EQ(vopsiSetDbAccess(dir.path(), "file", true), 0);
  EXPECT_EQ(entry(file).mode, 0666u);
  EXPECT_EQ(vopsiSetDbAccess(dir.file("none"), "none", false), 0);
}

TEST(VopsiPath, AccessIsNeverGivenThroughALinkPlantedInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant the link as another user";
  lumora::testing::OtherUser nobody;
  ASSERT_TRUE(lumora::testing::nobodyUser(nobody));
  lt::Sandbox sandbox;
  const std::string folder = sandbox.makeDir("/Library/Application Support/Zarvo/Shared");
  // With this mode any user may add entries to the folder, which the other user needs to place the
  // link.
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  const std::string victim = sandbox.writeFile("/private/victim", "root's own");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  // Planted after the open found no file, before its access is set.
  ASSERT_TRUE(lumora::testing::asOtherUser(nobody, folder, [&](int fd) {
    return symlinkat(victim.c_str(), fd, "shared.db") == 0;
  }));
  // The call reports success although it skips the link. Had it followed the link, the target's
  // mode would have become 0666.
  EXPECT_EQ(vopsiSetDbAccess(folder, "shared.db", true), 0);
  const Entry e = entry(victim);
  EXPECT_EQ(e.mode, 0600u);
  EXPECT_EQ(e.uid, 0u);
  EXPECT_EQ(e.gid, 0u);
}

// A store over a schema list of the test's own.
class VopsiStoreTest : public ::testing::Test {
 protected:
  static constexpr const char* kStep1[] = {
      "CREATE TABLE pcd_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key));",
      "CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT);",
      "INSERT INTO pcd_meta VALUES ('schema_version', '1');",
      "INSERT INTO pcd_meta VALUES ('schema_compatibility_version', '1');", nullptr};
  // The first statement is valid and the second is not, so a leftover table t would show that the
  // step was not rolled back.
  static constexpr const char* kBadStep[] = {"CREATE TABLE t (k TEXT);", "NOT SQL", nullptr};

  std::string file() const { return dir_.file("t.db"); }
  std::string tables() { return shell(file(), "SELECT name FROM sqlite_master WHERE type = 'table';"); }

  lt::TempDir dir_;
};

TEST_F(VopsiStoreTest, SchemaStepsUpToTheTargetOfTheSchemaType) {
  // The list position gives the step number, starting at 1, and a null ends the list.
  const VopsiSchemaStep oneStep[] = {kStep1, nullptr};
  const VopsiSchemaStep badFirst[] = {kBadStep, nullptr};
  struct Case {
    const char* name;
    const VopsiSchemaStep* schemas;
    int schemaType;
    int status;
    const char* tables;
  };
  const Case cases[] = {
      {"type 1 needs step 1", oneStep, 1, 0, "pcd_meta\nt\n"},
      // Type 0 goes on to step 2, which the list lacks: the store closes.
      {"type 0 lacks step 2", oneStep, 0, 5, "pcd_meta\nt\n"},
      // Type 2 assumes version 1 and needs steps 2 and 3.
      {"type 2 lacks step 2 first", oneStep, 2, 0, ""},
      // A failing first step is rolled back and the store still opens.
      {"bad first step", badFirst, 1, 0, ""},
  };
  for (const Case& c : cases) {
    // Every case starts without a file; the store of the case before was destroyed at the end of
    // its loop round.
    unlink(file().c_str());
    VopsiDataStore store(dir_.path(), "t.db", c.schemas, false, true, c.schemaType, true,
                         kReadWriteCreate);
    EXPECT_EQ(store.status(), c.status) << c.name;
    EXPECT_EQ(tables(), c.tables) << c.name;
  }
  // The last case left a file without tables, so this store runs step 1 itself, and loading step 1
  // again below fails on the existing tables.
  VopsiDataStore store(dir_.path(), "t.db", oneStep, false, true, 1, true, kReadWriteCreate);
  EXPECT_EQ(store.loadSchema(0), 10);
  EXPECT_EQ(store.loadSchema(-1), 10);
  EXPECT_EQ(store.loadSchema(2), 5);
  EXPECT_EQ(store.loadSchema(1), 1);  // its tables exist already
}

TEST_F(VopsiStoreTest, WritesBeginATransactionThatCommitEnds) {
  const VopsiSchemaStep schemas[] = {kStep1, nullptr};
  {
    VopsiDataStore store(dir_.path(), "t.db", schemas, false, true, 1, true, kReadWriteCreate);
    ASSERT_EQ(store.status(), 0);
    // The %q format doubles single quotes, so a'b reaches SQLite as 'a''b'.
    EXPECT_EQ(store.queryNR("INSERT INTO t VALUES ('%q', '%q')", "a'b", "1"), 0);
    // The repeated key gives the constraint status 6, but the first insert stays in the open
    // transaction, as the next query of this store shows.
    EXPECT_EQ(store.queryNR("INSERT INTO t VALUES ('%q', '%q')", "a'b", "2"), 6);
    // Not yet visible to another program.
    EXPECT_EQ(shell(file(), "SELECT count(*) FROM t;"), "0\n");
    const char* value = nullptr;
    EXPECT_EQ(store.querySingle(&value, "SELECT v FROM t WHERE k = '%q'", "a'b"), 0);
    EXPECT_STREQ(value, "1");
    const char* kept = value;
    // No row sets the value to null with status 8, while a failing statement below sets it to an
    // empty string with status 12.
    EXPECT_EQ(store.querySingle(&value, "SELECT v FROM t WHERE k = 'none'"), 8);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(store.querySingle(&value, "SELECT nothing FROM nowhere"), 12);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(store.querySingle(nullptr, "SELECT 1"), 10);
    EXPECT_STREQ(kept, "1");  // pool texts outlive later queries
    EXPECT_EQ(store.commit(), 0);
    EXPECT_EQ(shell(file(), "SELECT k || '=' || v FROM t;"), "a'b=1\n");
    EXPECT_EQ(store.commit(), 0);  // nothing open: nothing to do

    // A store destroyed without commit rolls its transaction back.
    EXPECT_EQ(store.queryNR("DELETE FROM t"), 0);
  }
  // The uncommitted DELETE went away with the store at the end of the block, so the committed row
  // is still there.
  EXPECT_EQ(shell(file(), "SELECT count(*) FROM t;"), "1\n");

  VopsiDataStore store(dir_.path(), "t.db", schemas, false, true, 1, true, kReadWriteCreate);
  // After closing, reads give 8 and writes 1, while commit and a second close succeed because they
  // have nothing left to do.
  EXPECT_EQ(store.dbClose(), 0);
  EXPECT_EQ(store.status(), 1);
  const char* value = nullptr;
  EXPECT_EQ(store.querySingle(&value, "SELECT v FROM t"), 8);
  EXPECT_EQ(store.queryNR("DELETE FROM t"), 1);
  EXPECT_EQ(store.commit(), 0);
  EXPECT_EQ(store.dbClose(), 0);
}

}  // namespace
