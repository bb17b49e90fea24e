#pragma once
// The plain types and status values of the product install database's C
// interface (PKRDBInterface.h).

#ifdef __cplusplus
#include <string>
#endif

// 0 read-only; any other value read-write, the file and schema created when missing.
typedef int DBOpenMode;
enum { kDBOpenModeReadOnly = 0, kDBOpenModeReadWrite = 1 };

// The ProcessorFamily column: "32Bit", "64Bit", "Arm64Bit"; 3 for any other text.
typedef int VXProcessorFamily;
enum { kVXProcessor32Bit = 0, kVXProcessor64Bit = 1, kVXProcessorArm64Bit = 2,
       kVXProcessorUnknown = 3 };

// The Status column as a number: 0 to 2 as the writers stored it; 3 for
// anything else, for no row and for a product without a usable install folder.
typedef int VXInstallStatus;
enum { kVXInstallStatusUnknown = 3 };

// Key numbers of pkrDbGetProductMetaInfo.
typedef int ProductMetaInfoKey;
enum {
  kMetaAppLaunch = 0,
  kMetaInstallLang = 1,
  kMetaLatestInstalledVersion = 2,
  kMetaBaseVersion = 3,
  kMetaPlatform = 4,
  kMetaConflictingProcesses = 5,
  kMetaConflictingProcessesXML = 6,
  kMetaName = 7,
  kMetaBuildVersion = 8,
};

// One product of a list handed to C callers. In a reference list `type` is
// the reference's Type; in the top-level list the product's Status text.
typedef struct VXProdRefStruct {
  char* qrpCode;
  char* productVersion;
  VXProcessorFamily processorFamily;
  char* type;
} VXProdRefStruct;

// Status values of every pkrDb function.
enum {
  kPKRDBSuccess = 0,
  kPKRDBInvalidArgument = 1,
  kPKRDBOutOfMemory = 5,
  kPKRDBIOError = 6,
  kPKRDBCorrupt = 7,
  kPKRDBConstraint = 8,
  kPKRDBNotFound = 10,
  kPKRDBAccessDenied = 11,
  kPKRDBError = 12,
  kPKRDBBusy = 14,
  kPKRDBNoSession = 20,
  kPKRDBReadOnly = 21,
  kPKRDBCannotOpen = 22,
  kPKRDBNotADatabase = 23,
  kPKRDBMismatch = 24,
  kPKRDBFormat = 25,
};

#ifdef __cplusplus
std::string toProcessorFamilyString(VXProcessorFamily family);
// Exact, case-sensitive; 3 for any other text.
VXProcessorFamily toProcessorFamilyEnum(const std::string& text);
// The number as this interface reads a Status text.
VXInstallStatus toInstallStatus(const std::string& text);
// The status value of a SQLite result code.
int mapSqliteErrorToPKRDBWrapperStatus(int sqliteCode);
#endif
