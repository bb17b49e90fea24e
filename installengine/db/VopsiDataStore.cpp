/*
 * Wraps one SQLite connection, which the constructor opens and, for a versioned store, brings up
 * to its target schema step by step. Statements pass through one formatting and preparing routine,
 * which also begins a transaction before a write. That transaction stays open over later calls
 * until a commit ends it. The status field decides whether the store counts as open, and SQLite
 * results are translated into the store's own codes.
 */
#include "installengine/db/VopsiDataStore.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "installengine/db/VopsiPath.h"

namespace {

constexpr int kBusyTimeoutMs = 2000;

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int vopsiStatusOfSqlite(int sqliteCode) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff
  // is 10, SQLITE_IOERR.
  switch (sqliteCode & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return kVopsiOK;
    case SQLITE_NOMEM: return kVopsiNoMemory;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_NOTADB: return kVopsiIOError;
    case SQLITE_CONSTRAINT: return kVopsiConstraint;
    case SQLITE_NOTFOUND:
    case SQLITE_EMPTY: return kVopsiNotFound;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH: return kVopsiAccessDenied;
    case SQLITE_BUSY: return kVopsiBusy;
    default: return kVopsiSqliteError;
  }
}

VopsiPool::~VopsiPool() {
  for (void* block : blocks_) std::free(block);
}

void* VopsiPool::malloc(size_t size) {
  void* block = std::malloc(size);
  if (block) blocks_.push_back(block);
  return block;
}

void VopsiDataStore::schemaVersions(int schemaType, int& target, int& assumed) {
  switch (schemaType) {
    case 0: target = 2; assumed = 0; break;
    case 1: target = 1; assumed = 0; break;
    // A file of this type without a recorded version counts as version 1, so its upgrade runs
    // steps 2 and 3 and skips step 1.
    case 2: target = 3; assumed = 1; break;
    default: target = 2; assumed = 0; break;
  }
}

VopsiDataStore::VopsiDataStore(const std::string& folder, const std::string& fileName,
                               const VopsiSchemaStep* schemas, bool shared, bool readOnly,
                               int schemaType, bool versioned, int openFlags)
    : folder_(folder),
      fileName_(fileName),
      schemas_(schemas),
      versioned_(versioned),
      schemaType_(schemaType),
      shared_(shared),
      readOnly_(readOnly) {
  status_ = dbOpen(openFlags);
  if (status_ == kVopsiOK && !readOnly_) vopsiSetDbAccess(folder_, fileName_, shared_);
}

VopsiDataStore::~VopsiDataStore() { dbClose(); }

std::string VopsiDataStore::path() const {
  std::string file;
  vopsiPathAppend(folder_, fileName_, file);
  return file;
}

int VopsiDataStore::dbOpen(int openFlags) {
  std::string file;
  if (!vopsiPathAppend(folder_, fileName_, file)) return kVopsiBadArgument;
  if (!vopsiFileExists(file)) {
    // The name is taken by something other than a regular file, such as a folder or a symbolic
    // link. Folders are created only when nothing is there.
    if (vopsiPathExists(file)) return kVopsiFailure;
    const int created = vopsiCreatePath(folder_);
    if (created != kVopsiOK) return created;
  }
  // A link put at the name since the check above is not opened either.
  const int opened = sqlite3_open_v2(file.c_str(), &db_, openFlags | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (opened != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db_);
    db_ = nullptr;
    return vopsiStatusOfSqlite(opened);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // The version queries and schema steps below are refused unless the store counts as open, so the
  // status is set before they run.
  status_ = kVopsiOK;
  if (!versioned_) return kVopsiOK;

  int target = 0;
  int assumed = 0;
  schemaVersions(schemaType_, target, assumed);
  int version = assumed;
  int compatibility = assumed;
  const char* value = nullptr;
  int last = querySingle(&value, "SELECT value FROM pcd_meta WHERE key = 'schema_version'");
  if (last == kVopsiOK) {
    version = std::atoi(value ? value : "");
    last = querySingle(&value,
                       "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'");
    if (last == kVopsiOK) compatibility = std::atoi(value ? value : "");
  }
  // The compatibility version decides, not the schema version: with target 2, a file at version 3
  // and compatibility 2 opens, while compatibility 3 is refused.
  if (target < compatibility) {
    dbClose();
    return kVopsiTooNew;
  }
  if (version < target) {
    // A file at version 0 with target 2 runs steps 1 and 2; one at version 1 runs only step 2.
    for (int step = version + 1; step <= target; ++step) {
      const int loaded = loadSchema(step);
      if (loaded == kVopsiOK) continue;
      // Older files that never had pcd_meta fail here and are still opened:
      // their own queries report what is missing.
      if (step == version + 1) return kVopsiOK;
      // Reached only after an earlier step of this run has already been committed.
      dbClose();
      return loaded;
    }
    return kVopsiOK;
  }
  // Each assumed version lies below its target, so a failed version read ends in the upgrade
  // branch. Only a failed compatibility read gets here.
  if (last != kVopsiOK) {
    dbClose();
    return last;
  }
  return kVopsiOK;
}

int VopsiDataStore::dbClose() {
  if (!isOpen()) return kVopsiOK;
  const int closed = sqlite3_close(db_);
  db_ = nullptr;
  status_ = kVopsiFailure;
  return vopsiStatusOfSqlite(closed);
}

int VopsiDataStore::prepare(sqlite3_stmt** statement, const char* format, va_list args) {
  if (!statement || !format) return kVopsiBadArgument;
  *statement = nullptr;
  char* text = sqlite3_vmprintf(format, args);
  if (!text) return kVopsiNoMemory;
  if (!isOpen()) {
    // A SELECT on a closed store looks like a query without rows, so readers can treat a missing
    // database as an empty one; other statements get the stored status.
    const int status = startsWith(text, "SELECT") ? kVopsiNotFound : status_;
    sqlite3_free(text);
    return status;
  }
  int begun = kVopsiOK;
  // The match is case-sensitive and needs the trailing space. A first INSERT begins the
  // transaction; a second finds autocommit off and joins it. BEGIN itself matches no prefix, so
  // the nested call goes no deeper.
  if (sqlite3_get_autocommit(db_) &&
      (startsWith(text, "INSERT ") || startsWith(text, "UPDATE ") || startsWith(text, "DELETE ")))
    begun = queryNR("BEGIN");
  const int prepared = sqlite3_prepare_v2(db_, text, -1, statement, nullptr);
  sqlite3_free(text);
  const int status = prepared != SQLITE_OK ? vopsiStatusOfSqlite(prepared) : begun;
  if (status != kVopsiOK) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  return status;
}

int VopsiDataStore::finish(sqlite3_stmt* statement, int status) {
  // Finalizing reports the error of the last step again, and that error wins over the status
  // passed in.
  const int finalized = vopsiStatusOfSqlite(sqlite3_finalize(statement));
  return finalized != kVopsiOK ? finalized : status;
}

int VopsiDataStore::querySingle(const char** value, const char* format, ...) {
  if (!value) return kVopsiBadArgument;
  *value = "";
  sqlite3_stmt* statement = nullptr;
  va_list args;
  va_start(args, format);
  const int prepared = prepare(&statement, format, args);
  va_end(args);
  if (prepared != kVopsiOK) return prepared;
  *value = nullptr;
  int status;
  const int stepped = sqlite3_step(statement);
  if (stepped == SQLITE_ROW) {
    // A NULL column reads as an empty text.
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    // SQLite's text dies with the statement, which is finalized before returning, so the caller
    // gets a copy from the pool.
    const size_t size = text ? std::strlen(text) + 1 : 1;
    char* copy = static_cast<char*>(pool_.malloc(size));
    if (copy) {
      std::memcpy(copy, text ? text : "", size);
      *value = copy;
      status = kVopsiOK;
    } else {
      status = kVopsiNoMemory;
    }
  } else if (stepped == SQLITE_DONE) {
    status = kVopsiNotFound;
  } else {
    status = vopsiStatusOfSqlite(stepped);
  }
  return finish(statement, status);
}

int VopsiDataStore::queryNR(const char* format, ...) {
  sqlite3_stmt* statement = nullptr;
  va_list args;
  va_start(args, format);
  const int prepared = prepare(&statement, format, args);
  va_end(args);
  if (prepared != kVopsiOK) return prepared;
  int stepped;
  do {
    stepped = sqlite3_step(statement);
  } while (stepped == SQLITE_ROW);
  return finish(statement, vopsiStatusOfSqlite(stepped));
}

int VopsiDataStore::loadSchema(int step) {
  if (!db_) return kVopsiFailure;
  if (step < 1) return kVopsiBadArgument;
  // Checking the entries in order stops at the list's terminator: step 3 of a two-step list fails
  // here, before a transaction begins.
  for (int i = 0; i < step; ++i)
    if (!schemas_ || !schemas_[i]) return kVopsiMissingSchema;
  // With autocommit off, writes within the step begin no transaction of their own, so the step is
  // applied whole or rolled back.
  const int begun = queryNR("BEGIN");
  if (begun != kVopsiOK) return kVopsiFailure;
  for (VopsiSchemaStep statement = schemas_[step - 1]; *statement; ++statement) {
    // A statement is text, never a format.
    if (queryNR("%s", *statement) != kVopsiOK) {
      queryNR("ROLLBACK");
      return kVopsiFailure;
    }
  }
  return queryNR("COMMIT");
}

int VopsiDataStore::commit() {
  if (!isOpen()) return kVopsiOK;
  // SQLite rejects a COMMIT without an open transaction, so a store with nothing pending skips it
  // and still returns success.
  if (!sqlite3_get_autocommit(db_)) {
    const int committed = queryNR("COMMIT");
    if (committed != kVopsiOK) return committed;
  }
  vopsiFlushFileBuffers(path());
  return kVopsiOK;
}
