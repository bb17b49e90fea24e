/*
 * Describes the binary interface between the tool and the install library: the records passed to
 * the progress callback and the function types of the entry points. One top record points to
 * package, baseline and module records. The assertions at the end stop the build when a field
 * moves, because both sides must agree on every offset they pin.
 */
#pragma once
// The product install library's progress records, as it lays them out in
// memory (64-bit). Shared with the library's stand-in.

#include <cstddef>
#include <cstdint>

extern "C" {

// Three 4-byte floats after 24 bytes put errorCode at 36, which leaves the message pointer aligned
// at 40 without padding.
struct VXPKRPackageProgress {
  const char* packageName;
  const char* packageSecondId;
  int64_t packageSize;
  float downloadPercentage;
  float extractPercentage;
  float installPercentage;
  uint32_t errorCode;
  const char* genericProgressMessage;
};

// Six 4-byte fields fill 24 bytes, so the pointer follows without padding.
struct VXPKRBaselineProgress {
  int32_t errorCode;
  int32_t progressType;
  float overallPercentage;
  float downloadPercentage;
  float extractPercentage;
  float installPercentage;
  const char* genericProgressMessage;
};

struct VXPKRModuleProgress {
  const char* moduleId;
  uint32_t errorCode;
  uint32_t progressType;
  float overallPercentage;
  float downloadPercentage;
  float extractPercentage;
  float installPercentage;
  const char* genericProgressMessage;
};

// Field order is part of the interface. The compiler pads after the bool at 96 to reach baseline
// at 104, and after moduleCount at 112 to reach modules at 120.
struct VXPKRProgressRecord {
  const char* sessionId;
  // Values combine as bits: the command-line tests treat 10 as 2 and 8 together.
  int32_t progressType;
  int32_t errorCode;
  float overallPercentage;
  float downloadPercentage;
  float installPercentage;
  float downloadSpeed;
  // Has to stay although it carries nothing: it fills bytes 32 to 39 and so keeps sizeDownloaded
  // at 40.
  uint64_t unused;
  int64_t sizeDownloaded;
  float timeElapsed;
  int32_t packageCount;
  VXPKRPackageProgress* packages;
  const char* genericProgressMessage;
  double totalDownloadTime;
  double totalExtractTime;
  double totalInstallTime;
  bool baselineInstalled;
  VXPKRBaselineProgress* baseline;
  int32_t moduleCount;
  VXPKRModuleProgress* modules;
};

// The library's entry points.
typedef int (*VXPKRLogCallback)(int32_t level, const char* module, const char* component,
                                const char* text1, const char* text2, const char* format, ...);
typedef int (*VXPKRProgressCallback)(VXPKRProgressRecord* record);
typedef int (*vxpkrCreateSessionFn)(const char** sessionId, VXPKRLogCallback log, int clientMode);
typedef int (*vxpkrOperationFn)(const char* sessionId, const char* driverXml,
                                VXPKRProgressCallback progress);
// A cancel appears in the tests' call record as action 2 with an empty driverXml.
typedef int (*vxpkrControlProgressFn)(const char* sessionId, int action, const char* driverXml);
typedef int (*vxpkrTerminateSessionFn)(const char* sessionId);
typedef void (*vxpkrSetLoggerFn)(void* logger);
}

// The offsets below hold only with 8-byte pointers, so a 32-bit build stops here with a readable
// reason.
static_assert(sizeof(void*) == 8, "the records are laid out for 64-bit processes");
static_assert(offsetof(VXPKRProgressRecord, progressType) == 8);
static_assert(offsetof(VXPKRProgressRecord, overallPercentage) == 16);
static_assert(offsetof(VXPKRProgressRecord, sizeDownloaded) == 40);
static_assert(offsetof(VXPKRProgressRecord, timeElapsed) == 48);
static_assert(offsetof(VXPKRProgressRecord, packageCount) == 52);
static_assert(offsetof(VXPKRProgressRecord, packages) == 56);
static_assert(offsetof(VXPKRProgressRecord, genericProgressMessage) == 64);
static_assert(offsetof(VXPKRProgressRecord, totalDownloadTime) == 72);
static_assert(offsetof(VXPKRProgressRecord, baselineInstalled) == 96);
static_assert(offsetof(VXPKRProgressRecord, baseline) == 104);
static_assert(offsetof(VXPKRProgressRecord, moduleCount) == 112);
static_assert(offsetof(VXPKRProgressRecord, modules) == 120);
static_assert(sizeof(VXPKRPackageProgress) == 48);
static_assert(offsetof(VXPKRPackageProgress, errorCode) == 36);
static_assert(offsetof(VXPKRPackageProgress, genericProgressMessage) == 40);
static_assert(offsetof(VXPKRBaselineProgress, genericProgressMessage) == 24);
static_assert(sizeof(VXPKRModuleProgress) == 40);
static_assert(offsetof(VXPKRModuleProgress, genericProgressMessage) == 32);
