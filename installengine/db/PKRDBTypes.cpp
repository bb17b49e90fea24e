/*
 * Translates between the texts stored in the database and the integer types of the C interface,
 * and folds SQLite result codes into the interface's own status values. The functions share
 * nothing but a constant name table. Input they do not recognise gives an empty text, an unknown
 * value or the general error.
 */
#include "installengine/db/PKRDBTypes.h"

#include <sqlite3.h>

#include <cstdlib>

namespace {

// Indexed by the family number, so the order must follow the enum: index 2 is "Arm64Bit".
const char* const kFamilies[] = {"32Bit", "64Bit", "Arm64Bit"};

}  // namespace

std::string toProcessorFamilyString(VXProcessorFamily family) {
  if (family < kVXProcessor32Bit || family > kVXProcessorArm64Bit) return "";
  return kFamilies[family];
}

VXProcessorFamily toProcessorFamilyEnum(const std::string& text) {
  for (int i = kVXProcessor32Bit; i <= kVXProcessorArm64Bit; ++i)
    if (text == kFamilies[i]) return i;
  return kVXProcessorUnknown;
}

VXInstallStatus toInstallStatus(const std::string& text) {
  // Caught first because atoi would turn an empty text into 0, a valid status.
  if (text.empty()) return kVXInstallStatusUnknown;
  const int value = std::atoi(text.c_str());
  return value >= 0 && value <= 2 ? value : kVXInstallStatusUnknown;
}

int mapSqliteErrorToPKRDBWrapperStatus(int sqliteCode) {
  switch (sqliteCode) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kPKRDBSuccess;
    case SQLITE_NOMEM:
      return kPKRDBOutOfMemory;
    case SQLITE_IOERR:
    case SQLITE_FULL:
      return kPKRDBIOError;
    case SQLITE_CORRUPT:
      return kPKRDBCorrupt;
    case SQLITE_CONSTRAINT:
      return kPKRDBConstraint;
    case SQLITE_NOTFOUND:
    case SQLITE_EMPTY:
      return kPKRDBNotFound;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kPKRDBAccessDenied;
    case SQLITE_BUSY:
      return kPKRDBBusy;
    case SQLITE_READONLY:
      return kPKRDBReadOnly;
    case SQLITE_CANTOPEN:
      return kPKRDBCannotOpen;
    case SQLITE_NOTADB:
      return kPKRDBNotADatabase;
    case SQLITE_MISMATCH:
      return kPKRDBMismatch;
    case SQLITE_FORMAT:
      return kPKRDBFormat;
    default:
      return kPKRDBError;
  }
}
