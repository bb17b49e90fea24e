#pragma once
// A small SQLite store with printf-style statements ("%q" quotes a text for
// SQLite), an implicit write transaction and schema versioning through a
// pcd_meta table. Every operation returns one of the status values below.
// The store writes no log: callers log what a status means to them.

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

enum {
  kVopsiOK = 0,
  kVopsiFailure = 1,         // no handle, a failed schema step, no regular file, no folder
  kVopsiNoMemory = 3,
  kVopsiIOError = 4,         // I/O, corrupt, full, not a database, a folder that cannot be made
  kVopsiMissingSchema = 5,   // a schema step missing from the list
  kVopsiConstraint = 6,
  kVopsiNotFound = 8,        // no row, no file, a SELECT on a closed store
  kVopsiBadArgument = 10,
  kVopsiAccessDenied = 11,
  kVopsiSqliteError = 12,    // any other SQLite failure
  kVopsiTooNew = 13,         // the file wants a newer store
  kVopsiBusy = 14,
};

// The status of a SQLite result code (extended codes by their primary code).
int vopsiStatusOfSqlite(int sqliteCode);

// One schema step: its statements, NULL-terminated. A schema list is a
// NULL-terminated list of steps; step n is entry n-1.
typedef const char* const* VopsiSchemaStep;

// Blocks handed out by the store, freed together with the pool.
class VopsiPool {
 public:
  VopsiPool() = default;
  ~VopsiPool();
  VopsiPool(const VopsiPool&) = delete;
  VopsiPool& operator=(const VopsiPool&) = delete;

  // Null, recording nothing, when the allocation fails.
  void* malloc(size_t size);

 private:
  std::vector<void*> blocks_;
};

class VopsiDataStore {
 public:
  // Opens at once (see status()); a read-write store that opened gets the
  // folder's and file's owner and modes (vopsiSetDbAccess).
  VopsiDataStore(const std::string& folder, const std::string& fileName,
                 const VopsiSchemaStep* schemas, bool shared, bool readOnly, int schemaType,
                 bool versioned, int openFlags);
  // Closes without committing: an open transaction is rolled back.
  ~VopsiDataStore();
  VopsiDataStore(const VopsiDataStore&) = delete;
  VopsiDataStore& operator=(const VopsiDataStore&) = delete;

  // 0 while open, the failing status after a failed open, 1 after a close.
  int status() const { return status_; }

  int dbOpen(int openFlags);
  int dbClose();
  // Formats and prepares; an INSERT, UPDATE or DELETE on an autocommit
  // connection first begins the transaction that commit() ends.
  int prepare(sqlite3_stmt** statement, const char* format, va_list args);
  // Formats are SQLite's (%q and %Q quote texts for SQL), so no printf check.
  // `*value` is the first column of the first row, kept until the store is
  // destroyed; null with status 8 when there is no row.
  int querySingle(const char** value, const char* format, ...);
  // A statement whose rows, if any, are ignored.
  int queryNR(const char* format, ...);
  int loadSchema(int step);
  int commit();

  // (target version, version assumed for a file that records none).
  static void schemaVersions(int schemaType, int& target, int& assumed);

 private:
  bool isOpen() const { return status_ == kVopsiOK && db_ != nullptr; }
  int finish(sqlite3_stmt* statement, int status);
  std::string path() const;

  int status_ = kVopsiFailure;
  sqlite3* db_ = nullptr;
  VopsiPool pool_;
  std::string folder_;
  std::string fileName_;
  const VopsiSchemaStep* schemas_ = nullptr;
  bool versioned_ = false;
  int schemaType_ = 0;
  bool shared_ = false;
  bool readOnly_ = false;
};
