/*
 * Implements a C interface over a heap-allocated session that owns one data store for the payload
 * database. Both open calls null the caller's pointer, form the database folder and go through
 * openStore, which hands the session over only once the store reports success. The caller passes
 * that pointer to the query and at last to pdbCloseSession, which frees it, so it must not be used
 * afterwards.
 */
#include "installengine/db/PdbInterface.h"

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "installengine/db/PdbSchema.h"
#include "installengine/db/VopsiDataStore.h"
#include "installengine/db/VopsiPath.h"

struct PdbSession {
  std::unique_ptr<VopsiDataStore> store;
};

namespace {

constexpr const char kFolder[] = "vops";
constexpr const char kFileName[] = "pdb.db";
constexpr int kSchemaType = 1;

// The database folder; a status when it cannot be formed.
int databaseFolder(std::string& folder) {
  std::string zarvo;
  if (!vopsiDbPath(zarvo)) return kVopsiFailure;
  if (!vopsiPathAppend(zarvo, kFolder, folder)) return kVopsiBadArgument;
  return kVopsiOK;
}

int openStore(const std::string& folder, PdbSession** session, int openFlags) {
  auto opened = std::unique_ptr<PdbSession>(new (std::nothrow) PdbSession);
  if (!opened) return kVopsiNoMemory;
  // The read-only argument is taken from the flags: 1 & 1 gives true, while read-write with create
  // is 6, and 6 & 1 gives false.
  opened->store = std::make_unique<VopsiDataStore>(folder, kFileName, gPdbSchemas, false,
                                                   (openFlags & SQLITE_OPEN_READONLY) != 0,
                                                   kSchemaType, true, openFlags);
  const int status = opened->store->status();
  // The unique_ptr still owns the session here, so a failed open destroys it and the caller's
  // pointer stays null.
  if (status != kVopsiOK) return status;
  *session = opened.release();
  return kVopsiOK;
}

}  // namespace

extern "C" {

int pdbOpenSession(PdbSession** session, int openFlags) {
  if (!session) return kVopsiBadArgument;
  *session = nullptr;
  std::string folder;
  const int located = databaseFolder(folder);
  if (located != kVopsiOK) return located;
  return openStore(folder, session, openFlags);
}

int pdbOpenSessionNoCreate(PdbSession** session, int openFlags) {
  if (!session) return kVopsiBadArgument;
  *session = nullptr;
  std::string folder;
  const int located = databaseFolder(folder);
  if (located != kVopsiOK) return located;
  std::string file;
  if (!vopsiPathAppend(folder, kFileName, file)) return kVopsiBadArgument;
  if (!vopsiFileExists(file)) return kVopsiNotFound;
  return openStore(folder, session, openFlags);
}

int pdbCloseSession(PdbSession* session) {
  if (!session) return kVopsiBadArgument;
  int status = kVopsiOK;
  if (session->store) {
    session->store->commit();  // only the close is reported
    status = session->store->dbClose();
  }
  // Freed even when the close reported a failure, so the caller must not retry with the same
  // pointer.
  delete session;
  return status;
}

int pdbGetInstallState(PdbSession* session, const char* payloadId, int* installState) {
  if (!session || !payloadId || !installState) return kVopsiBadArgument;
  if (!session->store) return kVopsiFailure;
  const char* value = nullptr;
  // %q doubles single quotes, so an ID such as a'b stays inside its literal.
  const int status = session->store->querySingle(
      &value, "SELECT installState FROM payloads WHERE payloadID = '%q'", payloadId);
  *installState = value ? static_cast<int>(std::strtol(value, nullptr, 10)) : 0;
  return status;
}

}  // extern "C"
