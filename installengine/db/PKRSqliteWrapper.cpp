/*
 * Manages one SQLite connection to the install database, from opening and creating or upgrading
 * the schema to closing the file. Statements take one of two routes: complete SQL text run through
 * sqlite3_exec with a row callback, or a single kept prepared statement whose values are bound
 * anew for each lookup. Both run again while the database is busy and leave their outcome in
 * lastResult_, which is why failure paths save that code before rolling back. initWithDBPath must
 * succeed before queries are made. At close, created_ and committed_ decide whether a file that
 * this object created and never filled is removed.
 */
#include "installengine/db/PKRSqliteWrapper.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "installengine/db/PKRSchema.h"
#include "platform/guard/Guarded.h"
#include "utility/FileUtils.h"

namespace {

// SQLite itself waits up to this long for a lock on each run, so with six runs a blocked statement
// can take about 6 x 1000 ms before busy is reported.
constexpr int kBusyTimeoutMs = 1000;
constexpr int kStatementRuns = 6;
// Six tries have five pauses between them, so a busy close gives up after about 2.5 seconds.
constexpr int kCloseTries = 6;
constexpr auto kCloseRetryPause = std::chrono::milliseconds(500);

// The blanks belong to the operators: the SQL builders join column, operator and value without
// adding any.
const char kComparison[] = " == ";
const char kConjunction[] = " AND ";

// Reads a one-column result such as count(*). Without a row the target keeps its old value, so
// callers preset it to what "no answer" should mean.
int countCallback(void* context, int columns, char** values, char**) {
  if (columns == 1 && context) *static_cast<int*>(context) = std::atoi(values[0] ? values[0] : "");
  return 0;
}

// The row callbacks run inside SQLite: one that throws (out of memory)
// answers 1, which ends the statement with SQLITE_ABORT.
int mapCallback(void* context, int columns, char** values, char** names) {
  return lumora::callGuarded("query row", 1, [&] {
    auto* result = static_cast<PKRQueryMap*>(context);
    for (int i = 0; i < columns; ++i) {
      // Only keys already in the map are filled, so the caller picks columns by presetting their
      // keys. NULL becomes an empty text, and when several rows match, the last one wins.
      auto it = result->find(names[i]);
      if (it != result->end()) it->second = values[i] ? values[i] : "";
    }
    return 0;
  });
}

int resultSetCallback(void* context, int columns, char** values, char** names) {
  return lumora::callGuarded("query row", 1, [&] {
    auto* set = static_cast<ResultSet*>(context);
    int row = 0;
    set->addNewRecord(row);
    for (int i = 0; i < columns; ++i) {
      // SQLite's value pointers last only for the duration of the callback, so the text is copied.
      std::string value = values[i] ? values[i] : "";
      set->setValueForKeyAtRow(names[i], row, value);
    }
    return 0;
  });
}

// For statements whose rows do not matter. The 0 tells sqlite3_exec to go on; any other value
// would abort the statement.
int emptyCallback(void*, int, char**, char**) { return 0; }

int tableNameCallback(void* context, int columns, char** values, char**) {
  return lumora::callGuarded("query row", 1, [&] {
    if (columns == 1 && values[0]) static_cast<std::set<std::string>*>(context)->insert(values[0]);
    return 0;
  });
}

// Doubles each single quote so that the value cannot end the literal early: it's becomes 'it''s'.
std::string sqlLiteral(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// The verb brings its own trailing blank, and quotes inside the name are doubled: the name a"b
// gives BEGIN TRANSACTION "a""b".
std::string transactionStatement(const char* verb, const char* name) {
  std::string out = verb;
  out += '"';
  for (const char* p = name; *p; ++p) {
    if (*p == '"') out += '"';
    out += *p;
  }
  out += '"';
  return out;
}

}  // namespace

PKRSqliteWrapper::~PKRSqliteWrapper() { closeDB(); }

// Succeeds only when the schema is usable too. In read-only mode a missing file fails to open, and
// a file that still needs its tables or the upgrade fails at the first write. After a schema
// failure the connection stays open until closeDB or the destructor.
bool PKRSqliteWrapper::initWithDBPath(const char* path, PKRDBOpenMode mode) {
  if (!path) return false;
  databasePath_ = path;
  // Must be asked before the open call, which may itself create the file; closeDB relies on the
  // answer.
  created_ = !KIVAUtils::FileUtils::PathExists(databasePath_);
  const int flags = mode == 0 ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* connection = nullptr;
  lastResult_ = sqlite3_open_v2(path, &connection, flags, nullptr);
  if (lastResult_ != SQLITE_OK) {
    sqlite3_close(connection);  // the handle of a failed open still needs closing
    return false;
  }
  connection_ = connection;
  // Set before the schema work, which can already meet another program's lock.
  sqlite3_busy_timeout(connection_, kBusyTimeoutMs);
  return createOrUpdatePKRDbSchema();
}

bool PKRSqliteWrapper::executeGeneralSQLQueryWithCallbackAndContext(const std::string& sql,
                                                                    PKRRowCallback callback,
                                                                    void* context) {
  if (!connection_) return false;
  int rc = SQLITE_OK;
  for (int run = 0; run < kStatementRuns; ++run) {
    char* message = nullptr;
    rc = sqlite3_exec(connection_, sql.c_str(), callback, context, &message);
    // The message is allocated by SQLite and must be released here; sqlite3_free accepts null.
    // Callers learn of a failure through the code in lastResult_.
    sqlite3_free(message);
    // Busy is the one result that another run may cure. Success and all other errors end the loop
    // at once.
    if (rc != SQLITE_BUSY) break;
  }
  lastResult_ = rc;
  return rc == SQLITE_OK;
}

bool PKRSqliteWrapper::beginTransction(const char* name) {
  if (!name) return false;
  return executeGeneralSQLQueryWithCallbackAndContext(
      transactionStatement("BEGIN TRANSACTION ", name), emptyCallback, nullptr);
}

bool PKRSqliteWrapper::endTransaction(const char* name) {
  if (!name) return false;
  if (!executeGeneralSQLQueryWithCallbackAndContext(
          transactionStatement("END TRANSACTION ", name), emptyCallback, nullptr))
    return false;
  // Set only after the commit succeeded; from then on closeDB keeps the file even when its tables
  // are empty. Schema creation commits without this method, so it does not count.
  committed_ = true;
  return true;
}

bool PKRSqliteWrapper::insertOrReplaceRecordWithMapIntoTable(const PKRQueryMap& record,
                                                             const char* table) {
  // An empty record would produce empty column and value lists, which is not valid SQL.
  if (!table || record.empty()) return false;
  std::string sql;
  constructInsertORReplaceRecordSQLQueryWithMapForTable(record, table, sql);
  return executeGeneralSQLQueryWithCallbackAndContext(sql, emptyCallback, nullptr);
}

// Finding no row still returns true and leaves the preset values in result untouched, so the
// return value says whether the query ran, not whether anything matched.
bool PKRSqliteWrapper::getMapValuesWithMapAndPredicatesFromTable(const PKRQueryMap& where,
                                                                 const std::string& comparison,
                                                                 const std::string& conjunction,
                                                                 const char* table,
                                                                 PKRQueryMap& result) {
  if (!table) return false;
  std::string clause;
  constructWhereSQLQueryFromMapAndPredicates(where, comparison, conjunction, clause);
  const std::string sql = std::string("SELECT * FROM ") + table + clause;
  return executeGeneralSQLQueryWithCallbackAndContext(sql, mapCallback, &result);
}

bool PKRSqliteWrapper::getResultSetFromTableWithMapAndPredicatesOrderBy(
    const PKRQueryMap& where, const std::string& comparison, const std::string& conjunction,
    const char* table, const char* orderColumn, int order, ResultSet& resultSet) {
  if (!table) return false;
  std::vector<std::string> columns;
  resultSet.getColumnNames(columns);
  std::string columnList;
  constructSelectStringFromMap(columns, columnList);
  // A result set that names no columns gets all of them.
  if (columnList.empty()) columnList = " * ";
  std::string clause;
  constructWhereSQLQueryFromMapAndPredicates(where, comparison, conjunction, clause);
  std::string sql = "SELECT " + columnList + " FROM " + table + clause;
  if (orderColumn) {
    sql += " ORDER BY ";
    sql += orderColumn;
    // 2 sorts descending; any other order value sorts ascending.
    sql += order == 2 ? " DESC " : " ASC ";
  }
  return executeGeneralSQLQueryWithCallbackAndContext(sql, resultSetCallback, &resultSet);
}

bool PKRSqliteWrapper::getResultSetFromTableWithMapAndPredicates(const PKRQueryMap& where,
                                                                 const std::string& comparison,
                                                                 const std::string& conjunction,
                                                                 const char* table,
                                                                 ResultSet& resultSet) {
  // The null column leaves out ORDER BY, so the order value 0 has no effect.
  return getResultSetFromTableWithMapAndPredicatesOrderBy(where, comparison, conjunction, table,
                                                          nullptr, 0, resultSet);
}

// Hands over each row as it arrives instead of collecting a list. Values come in the order of
// columns, and the vector is reused for the next row, so the receiver must copy whatever it wants
// to keep.
bool PKRSqliteWrapper::forEachRowFromTableWithMapAndPredicates(
    const PKRQueryMap& where, const std::string& comparison, const std::string& conjunction,
    const char* table, const std::vector<std::string>& columns,
    const std::function<void(const std::vector<std::string>&)>& row) {
  if (!table) return false;
  std::string columnList;
  constructSelectStringFromMap(columns, columnList);
  if (columnList.empty()) columnList = " * ";
  std::string clause;
  constructWhereSQLQueryFromMapAndPredicates(where, comparison, conjunction, clause);
  struct Context {
    const std::vector<std::string>& columns;
    const std::function<void(const std::vector<std::string>&)>& row;
    std::vector<std::string> values;
  } context{columns, row, {}};
  auto callback = [](void* c, int count, char** values, char** names) {
    auto* ctx = static_cast<Context*>(c);
    // Cleared for each row so that nothing of the previous one shows through where a column is
    // NULL or its name does not match.
    ctx->values.assign(ctx->columns.size(), std::string());
    for (int i = 0; i < count; ++i)
      for (size_t k = 0; k < ctx->columns.size(); ++k)
        if (ctx->columns[k] == names[i]) ctx->values[k] = values[i] ? values[i] : "";
    ctx->row(ctx->values);
    return 0;
  };
  return executeGeneralSQLQueryWithCallbackAndContext(
      "SELECT " + columnList + " FROM " + table + clause, callback, &context);
}

// Makes kept_ the statement for this query shape. Values are not part of the text, only numbered
// parameters, so lookups that differ just in their values reuse the compiled statement. A single
// entry for Key with the usual operators gives WHERE Key == ?1. Parameters are numbered in the
// map's iteration order, which bindKept must follow. The caller checks connection_ and table
// beforehand.
bool PKRSqliteWrapper::prepareBoundStatement(const PKRQueryMap& where,
                                             const std::string& comparison,
                                             const std::string& conjunction, const char* table,
                                             const std::vector<std::string>& columns) {
  // Built in a buffer kept between calls: this runs once per row of a list.
  std::string& sql = scratchSql_;
  sql = "SELECT ";
  if (columns.empty()) sql += " * ";
  for (size_t i = 0; i < columns.size(); ++i) {
    sql += i ? ", " : " ";
    sql += columns[i];
  }
  sql += " FROM ";
  sql += table;
  int parameter = 0;
  for (const auto& entry : where) {
    sql += parameter ? conjunction.c_str() : " WHERE ";
    sql += entry.first;
    sql += comparison;
    sql += '?';
    sql += std::to_string(++parameter);
  }
  if (sql != keptSql_) {
    dropKeptStatement();
    lastResult_ = sqlite3_prepare_v2(connection_, sql.c_str(), -1, &kept_, nullptr);
    if (lastResult_ != SQLITE_OK) {
      dropKeptStatement();
      return false;
    }
    // Recorded only after a successful prepare, so a non-empty keptSql_ always describes a usable
    // kept_.
    keptSql_ = sql;
  }
  return true;
}

void PKRSqliteWrapper::bindKept(const PKRQueryMap& where) {
  // SQLite refuses to bind to a statement that has been stepped and not reset. SQLITE_STATIC means
  // it does not copy the texts either, so the map must stay alive and unchanged until the bindings
  // are cleared.
  sqlite3_reset(kept_);
  int index = 0;
  for (const auto& entry : where)
    sqlite3_bind_text(kept_, ++index, entry.second.data(), static_cast<int>(entry.second.size()),
                      SQLITE_STATIC);
}

bool PKRSqliteWrapper::getResultSetFromTableWithBoundMapAndPredicates(
    const PKRQueryMap& where, const std::string& comparison, const std::string& conjunction,
    const char* table, ResultSet& resultSet) {
  if (!table || !connection_) return false;
  std::vector<std::string>& columns = scratchColumns_;
  resultSet.getColumnNames(columns);
  if (!prepareBoundStatement(where, comparison, conjunction, table, columns)) return false;
  int rc = SQLITE_OK;
  for (int run = 0; run < kStatementRuns; ++run) {
    bindKept(where);
    // Rows are gathered per run and passed on only after SQLITE_DONE. A run that ends busy halfway
    // is thrown away, so resultSet gets neither partial nor repeated rows.
    std::vector<std::vector<std::string>> rows;
    while ((rc = sqlite3_step(kept_)) == SQLITE_ROW) {
      rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(kept_); ++i) {
        // The pointer is valid only until the next step, and it is null for a NULL column.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(kept_, i));
        rows.back().emplace_back(text ? text : "");
      }
    }
    if (rc == SQLITE_DONE) {
      const int count = sqlite3_column_count(kept_);
      for (auto& values : rows) {
        int row = 0;
        resultSet.addNewRecord(row);
        for (int i = 0; i < count; ++i)
          resultSet.setValueForKeyAtRow(sqlite3_column_name(kept_, i), row, values[i]);
      }
      rc = SQLITE_OK;
      break;
    }
    if (rc != SQLITE_BUSY) break;
  }
  sqlite3_reset(kept_);
  sqlite3_clear_bindings(kept_);  // the bound texts belong to the caller
  lastResult_ = rc;
  return rc == SQLITE_OK;
}

// Tells only whether something matches: found carries the answer, while the return value says
// whether the query ran. A single step is enough, since the first result is either a row or the
// end.
bool PKRSqliteWrapper::anyRowFromTableWithBoundMapAndPredicates(
    const PKRQueryMap& where, const std::string& comparison, const std::string& conjunction,
    const char* table, const std::vector<std::string>& columns, bool& found) {
  found = false;
  if (!table || !connection_) return false;
  if (!prepareBoundStatement(where, comparison, conjunction, table, columns)) return false;
  int rc = SQLITE_OK;
  for (int run = 0; run < kStatementRuns; ++run) {
    bindKept(where);
    rc = sqlite3_step(kept_);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
      found = rc == SQLITE_ROW;
      rc = SQLITE_OK;
      break;
    }
    if (rc != SQLITE_BUSY) break;
  }
  // The search stops at the first row with the statement still active; the reset ends the read and
  // lets go of its lock.
  sqlite3_reset(kept_);
  sqlite3_clear_bindings(kept_);
  lastResult_ = rc;
  return rc == SQLITE_OK;
}

void PKRSqliteWrapper::dropKeptStatement() {
  // Finalizing null does nothing, so this may be called at any time. Clearing the text as well
  // forces the next lookup to prepare again.
  sqlite3_finalize(kept_);
  kept_ = nullptr;
  keptSql_.clear();
}

// ---- Schema ----

bool PKRSqliteWrapper::createOrUpdatePKRDbSchema() {
  // An empty catalogue means a new or zero-length file, which gets the full schema. If it holds
  // any object at all, the file takes the upgrade path.
  int count = 0;
  if (!executeGeneralSQLQueryWithCallbackAndContext("select count(*) from sqlite_master",
                                                    countCallback, &count))
    return false;
  return count == 0 ? createCompletePKRDataBase() : updatePKRDbSchema();
}

// Stops at the first failure with its code in lastResult_. Undoing the earlier statements is left
// to the caller, who must have opened a transaction.
bool PKRSqliteWrapper::runStatements(const char* const* statements, int count) {
  for (int i = 0; i < count; ++i)
    if (!executeGeneralSQLQueryWithCallbackAndContext(statements[i], emptyCallback, nullptr))
      return false;
  return true;
}

// Tables and version records are written in one transaction, so a failure on the way leaves no
// half-built schema behind.
bool PKRSqliteWrapper::createCompletePKRDataBase() {
  if (!executeGeneralSQLQueryWithCallbackAndContext(PKRSchema::kBeginCreateTransaction,
                                                    emptyCallback, nullptr))
    return false;
  if (runStatements(PKRSchema::kCreateTableStatements, PKRSchema::kCreateTableStatementCount) &&
      updateCurrentVersion()) {
    // A failing commit does not change the result.
    executeGeneralSQLQueryWithCallbackAndContext(PKRSchema::kEndCreateTransaction, emptyCallback,
                                                 nullptr);
    return true;
  }
  // The rollback overwrites lastResult_, and the caller needs the code of the statement that
  // failed.
  const int32_t failed = lastResult_;
  executeGeneralSQLQueryWithCallbackAndContext(PKRSchema::kRollbackCreateTransaction,
                                               emptyCallback, nullptr);
  lastResult_ = failed;
  return false;
}

// Key is the primary key of pkr_meta, so existing records are replaced rather than doubled. It is
// called inside the creation or upgrade transaction, so the version changes together with the
// layout.
bool PKRSqliteWrapper::updateCurrentVersion() {
  const PKRQueryMap version{{"Key", "schema_version"},
                            {"Value", std::to_string(PKRSchema::kSchemaVersion)}};
  if (!insertOrReplaceRecordWithMapIntoTable(version, "pkr_meta")) return false;
  const PKRQueryMap compatibility{
      {"Key", "schema_compatibility_version"},
      {"Value", std::to_string(PKRSchema::kSchemaCompatibilityVersion)}};
  return insertOrReplaceRecordWithMapIntoTable(compatibility, "pkr_meta");
}

bool PKRSqliteWrapper::getPKRDbSchemaVersion(int& version, int& compatibilityVersion) {
  int count = 0;
  if (!executeGeneralSQLQueryWithCallbackAndContext("select count(*) from pkr_meta",
                                                    countCallback, &count)) {
    // A failing count, as when pkr_meta does not exist, is reported as version 0 and not as an
    // error. An existing but empty pkr_meta ends up at 0 too, because atoi reads the empty text as
    // 0.
    version = 0;
    compatibilityVersion = 0;
    return true;
  }
  PKRQueryMap value{{"Value", ""}};
  if (!getMapValuesWithMapAndPredicatesFromTable({{"Key", "schema_version"}}, kComparison,
                                                 kConjunction, "pkr_meta", value))
    return false;
  version = std::atoi(value["Value"].c_str());
  // Without this, a missing compatibility record would leave the schema version in the map, and it
  // would be read as the compatibility version.
  value["Value"].clear();
  if (!getMapValuesWithMapAndPredicatesFromTable({{"Key", "schema_compatibility_version"}},
                                                 kComparison, kConjunction, "pkr_meta", value))
    return false;
  compatibilityVersion = std::atoi(value["Value"].c_str());
  return true;
}

bool PKRSqliteWrapper::updatePKRDbSchema() {
  int version = 0;
  int compatibility = 0;
  if (!getPKRDbSchemaVersion(version, compatibility)) return false;
  // A later layout written by a newer program is left as it is; no step leads
  // down from it.
  if (version >= PKRSchema::kSchemaVersion) return true;
  // No upgrade step starts from a negative number, so such a record is rejected as a format error.
  if (version < 0) {
    lastResult_ = SQLITE_FORMAT;
    return false;
  }
  if (!executeGeneralSQLQueryWithCallbackAndContext(PKRSchema::kBeginCreateTransaction,
                                                    emptyCallback, nullptr))
    return false;
  // A file without version records gets them in the upgrade step's own
  // transaction, so a failed step never leaves it marked as the new layout.
  executeGeneralSQLQueryWithCallbackAndContext(PKRSchema::kEndCreateTransaction, emptyCallback,
                                               nullptr);
  return upgradeSchemaToLatestVersion(version, compatibility);
}

bool PKRSqliteWrapper::pkrMetaExists(bool& exists) {
  int count = 0;
  if (!executeGeneralSQLQueryWithCallbackAndContext(
          "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'pkr_meta'",
          countCallback, &count))
    return false;
  exists = count > 0;
  return true;
}

bool PKRSqliteWrapper::upgradeSchemaToLatestVersion(int fromVersion, int) {
  const bool withoutRecords = fromVersion == 0;
  // A file without version records is taken to have the version 1 layout. The loop then runs once,
  // from 1 to 2.
  int version = fromVersion == 0 ? 1 : fromVersion;
  while (version < PKRSchema::kSchemaVersion) {
    if (!executeGeneralSQLQueryWithCallbackAndContext("BEGIN TRANSACTION ", emptyCallback,
                                                      nullptr))
      return false;
    bool ok = true;
    // Version 0 covers both a missing and an empty pkr_meta. Only the missing one may be created,
    // since CREATE TABLE fails on an existing table; either way updateCurrentVersion needs the
    // table afterwards.
    if (withoutRecords && version == 1) {
      bool exists = false;
      ok = pkrMetaExists(exists) &&
           (exists || executeGeneralSQLQueryWithCallbackAndContext(
                          PKRSchema::kCreateTableStatements[PKRSchema::kPkrMetaStatement],
                          emptyCallback, nullptr));
    }
    ok = ok && runStatements(PKRSchema::kUpgradeStep1Statements,
                             PKRSchema::kUpgradeStep1StatementCount) &&
         updateCurrentVersion();
    if (!ok) {
      // Kept across the rollback, as in createCompletePKRDataBase.
      const int32_t failed = lastResult_;
      executeGeneralSQLQueryWithCallbackAndContext("ROLLBACK TRANSACTION ", emptyCallback,
                                                   nullptr);
      lastResult_ = failed;
      return false;
    }
    executeGeneralSQLQueryWithCallbackAndContext("END TRANSACTION ", emptyCallback, nullptr);
    ++version;
  }
  return true;
}

// ---- Close ----

bool PKRSqliteWrapper::dataTablesEmpty() {
  // The names come from the catalogue first, so a table the file does not have is skipped instead
  // of failing its count.
  std::set<std::string> tables;
  if (!executeGeneralSQLQueryWithCallbackAndContext(
          "SELECT name FROM sqlite_master WHERE type = 'table'", tableNameCallback, &tables))
    return false;
  for (const char* table : PKRSchema::kDataTables) {
    if (!tables.count(table)) continue;
    // Starts at -1 so that a missing answer is not mistaken for an empty table. A failed query
    // also returns false, which keeps the file.
    int rows = -1;
    if (!executeGeneralSQLQueryWithCallbackAndContext(
            std::string("SELECT count(*) FROM ") + table, countCallback, &rows) ||
        rows != 0)
      return false;
  }
  return true;
}

bool PKRSqliteWrapper::closeDB() {
  if (!connection_) return true;
  dropKeptStatement();  // an unfinalised statement keeps the connection busy
  // Only a file that did not exist before the open and saw no successful endTransaction can be
  // removed. Rows written outside a named transaction are still noticed by dataTablesEmpty.
  if (created_ && !committed_) {
    // Another program may have written rows into the file since we created
    // it. One try for the lock: when it is held the file simply stays.
    char* message = nullptr;
    // Calls SQLite directly to avoid the repeated runs of the general method; the busy timeout
    // still applies to this one attempt.
    const int rc = sqlite3_exec(connection_, "BEGIN EXCLUSIVE TRANSACTION", emptyCallback,
                                nullptr, &message);
    sqlite3_free(message);
    if (rc == SQLITE_OK) {
      // Removed while the lock is held: a writer that opened the file before
      // gets an error from SQLite for a moved file instead of losing rows.
      // An empty file that cannot be removed stays, as when the lock is held.
      if (dataTablesEmpty()) (void)KIVAUtils::FileUtils::DeleteFileAtPath(databasePath_);
      sqlite3_exec(connection_, "ROLLBACK TRANSACTION", emptyCallback, nullptr, nullptr);
    }
  }
  int rc = sqlite3_close(connection_);
  // The first close counts as a try, hence the start at 1. Only busy is worth waiting for.
  for (int tries = 1; rc == SQLITE_BUSY && tries < kCloseTries; ++tries) {
    std::this_thread::sleep_for(kCloseRetryPause);
    rc = sqlite3_close(connection_);
  }
  lastResult_ = rc;
  // connection_ is kept on failure, so a later closeDB can try again; after a success further
  // calls return at once.
  if (rc != SQLITE_OK) return false;
  connection_ = nullptr;
  return true;
}

// ---- SQL text ----

bool PKRSqliteWrapper::constructWhereSQLQueryFromMapAndPredicates(PKRQueryMap where,
                                                                  std::string comparison,
                                                                  std::string conjunction,
                                                                  std::string& out) {
  out.clear();
  // No conditions means no WHERE at all, so the query covers the whole table.
  if (where.empty()) return true;
  std::string predicates;
  for (const auto& [column, value] : where) {
    if (!predicates.empty()) predicates += conjunction;
    // The value is written as text even for the INT column Status. SQLite applies the column's
    // numeric affinity when comparing, so '2' matches a stored 2.
    predicates += column + comparison + sqlLiteral(value);
  }
  out = " WHERE " + predicates;
  return true;
}

// Columns A and B give " A, B ". An empty list gives an empty text, which the callers replace with
// the star.
bool PKRSqliteWrapper::constructSelectStringFromMap(std::vector<std::string> columns,
                                                    std::string& out) {
  out.clear();
  if (columns.empty()) return true;
  out = " ";
  for (size_t i = 0; i < columns.size(); ++i) out += (i ? ", " : "") + columns[i];
  out += " ";
  return true;
}

// Names and values grow in the same pass, so their positions always agree. A record with Key set
// to it's gives ( Key ) VALUES ( 'it''s' ).
bool PKRSqliteWrapper::constructInssertStringFromMap(PKRQueryMap record, std::string& out) {
  std::string names;
  std::string values;
  for (const auto& [column, value] : record) {
    if (!names.empty()) {
      names += ", ";
      values += ", ";
    }
    names += column;
    values += sqlLiteral(value);
  }
  out = "( " + names + " ) VALUES ( " + values + " )";
  return true;
}

bool PKRSqliteWrapper::constructInsertORReplaceRecordSQLQueryWithMapForTable(PKRQueryMap record,
                                                                             std::string table,
                                                                             std::string& out) {
  std::string columnsAndValues;
  constructInssertStringFromMap(std::move(record), columnsAndValues);
  // The second part opens with its own parenthesis, so no blank is needed after the table name.
  // The name goes in as it is, without quoting.
  out = "INSERT OR REPLACE INTO " + table + columnsAndValues;
  return true;
}
