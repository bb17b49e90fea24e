#pragma once
// The SQLite layer of the product install database: opens the file, keeps its
// schema current, runs statements with SQLite's busy handling and builds SQL
// text from column maps. It writes no log: the cause of a failure is the last
// SQLite result code (getLastSqliteError).
//
// The file is shared with other programs, which write its product, package,
// reference and user-action rows; this layer writes only the version records.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installengine/db/ResultSet.h"

struct sqlite3;
struct sqlite3_stmt;

// 0 read-only; any other value read-write, the file created when missing.
typedef int PKRDBOpenMode;

// Column name -> value; iterated in byte order of the names.
typedef std::map<std::string, std::string> PKRQueryMap;

// SQLite's exec row callback: context, number of columns, values, names.
typedef int (*PKRRowCallback)(void* context, int columns, char** values, char** names);

class PKRSqliteWrapper {
 public:
  PKRSqliteWrapper() = default;
  ~PKRSqliteWrapper();
  PKRSqliteWrapper(const PKRSqliteWrapper&) = delete;
  PKRSqliteWrapper& operator=(const PKRSqliteWrapper&) = delete;

  // Opens the file, sets the busy time-out and creates or upgrades the schema.
  bool initWithDBPath(const char* path, PKRDBOpenMode mode);
  bool isInitialized() const { return connection_ != nullptr; }
  // A file this wrapper created is removed again when no named transaction
  // was ended on it and, under an exclusive lock taken just before, its data
  // tables are still empty: rows another program wrote meanwhile stay.
  bool closeDB();

  // Runs the text; a busy database is tried up to six times in all.
  bool executeGeneralSQLQueryWithCallbackAndContext(const std::string& sql,
                                                    PKRRowCallback callback, void* context);
  bool beginTransction(const char* name);
  bool endTransaction(const char* name);

  bool insertOrReplaceRecordWithMapIntoTable(const PKRQueryMap& record, const char* table);
  // Fills the values of `result` whose keys are columns of the selected row.
  bool getMapValuesWithMapAndPredicatesFromTable(const PKRQueryMap& where,
                                                 const std::string& comparison,
                                                 const std::string& conjunction,
                                                 const char* table, PKRQueryMap& result);
  // `order` 2 sorts descending, any other value ascending.
  bool getResultSetFromTableWithMapAndPredicatesOrderBy(const PKRQueryMap& where,
                                                        const std::string& comparison,
                                                        const std::string& conjunction,
                                                        const char* table,
                                                        const char* orderColumn, int order,
                                                        ResultSet& resultSet);
  bool getResultSetFromTableWithMapAndPredicates(const PKRQueryMap& where,
                                                 const std::string& comparison,
                                                 const std::string& conjunction,
                                                 const char* table, ResultSet& resultSet);
  // The same query with the values bound as parameters instead of written
  // into the text. The compiled statement is kept for the next call with the
  // same columns, table and keys, so asking once per row of a long list
  // compiles it only once.
  bool getResultSetFromTableWithBoundMapAndPredicates(const PKRQueryMap& where,
                                                      const std::string& comparison,
                                                      const std::string& conjunction,
                                                      const char* table, ResultSet& resultSet);
  // Whether that query finds any row (the same kept statement, stepped once).
  bool anyRowFromTableWithBoundMapAndPredicates(const PKRQueryMap& where,
                                                const std::string& comparison,
                                                const std::string& conjunction, const char* table,
                                                const std::vector<std::string>& columns,
                                                bool& found);

  // The query getResultSetFromTableWithMapAndPredicates runs, with each row
  // handed to `row` (values in the order of `columns`) while the statement
  // is still stepping: queries `row` makes share its read transaction.
  bool forEachRowFromTableWithMapAndPredicates(
      const PKRQueryMap& where, const std::string& comparison, const std::string& conjunction,
      const char* table, const std::vector<std::string>& columns,
      const std::function<void(const std::vector<std::string>&)>& row);

  int getLastSqliteError() const { return lastResult_; }

  bool createOrUpdatePKRDbSchema();
  bool createCompletePKRDataBase();
  bool updatePKRDbSchema();
  bool updateCurrentVersion();
  bool upgradeSchemaToLatestVersion(int fromVersion, int compatibilityVersion);
  bool getPKRDbSchemaVersion(int& version, int& compatibilityVersion);

  // SQL text. Values become string literals with every single quote doubled.
  static bool constructWhereSQLQueryFromMapAndPredicates(PKRQueryMap where,
                                                         std::string comparison,
                                                         std::string conjunction,
                                                         std::string& out);
  static bool constructSelectStringFromMap(std::vector<std::string> columns, std::string& out);
  // "( a, b ) VALUES ( 'x', 'y' )"
  static bool constructInssertStringFromMap(PKRQueryMap record, std::string& out);
  static bool constructInsertORReplaceRecordSQLQueryWithMapForTable(PKRQueryMap record,
                                                                     std::string table,
                                                                     std::string& out);

 private:
  bool runStatements(const char* const* statements, int count);
  bool pkrMetaExists(bool& exists);
  // Under an exclusive lock: true when every data table is empty or absent.
  bool dataTablesEmpty();

  void dropKeptStatement();

  sqlite3* connection_ = nullptr;
  bool prepareBoundStatement(const PKRQueryMap& where, const std::string& comparison,
                             const std::string& conjunction, const char* table,
                             const std::vector<std::string>& columns);
  void bindKept(const PKRQueryMap& where);
  sqlite3_stmt* kept_ = nullptr;  // of keptSql_
  std::string keptSql_;
  std::string scratchSql_;
  std::vector<std::string> scratchColumns_;
  int32_t lastResult_ = 0;
  bool created_ = false;
  bool committed_ = false;
  std::string databasePath_;
};
