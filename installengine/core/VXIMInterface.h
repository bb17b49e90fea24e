#pragma once
// The binary interface of the product install library VXIM.dylib as the
// worker binds it: the 80-byte request record, the progress record and the
// entry points. 64-bit little-endian layouts, checked at compile time; the
// library's stand-in is built from this header too.

#include <cstddef>
#include <cstdint>

#include "utility/LogHooks.h"

extern "C" {

// Report types of QZIMCallBackInfo::reportType; any other value is progress.
enum : int32_t { kQZIMReportFinished = 3, kQZIMReportError = 4 };

struct QZIMCallBackInfo {
  float progressPercentage;
  int32_t reportType;
  int32_t libraryField;  // not read by the worker
  int32_t errorCode;
  bool isResumable;
  // Of an error its sub-error code, of a progress report a detail document.
  const char* detail;
  const char* moreInfoLink;
  const char* errorParameters;  // an XML document
};

typedef long (*QZIMProgressCallback)(QZIMCallBackInfo* info);

// Zeroed before use; texts may be null.
struct QZIMRequestInfo {
  QZIMProgressCallback progressCallback;
  const char* driverXML;
  uint8_t reserved[40];
  const char* installLocation;  // null when empty
  const char* operation;
  const char* installLanguage;  // null when empty
};

typedef int (*QZIMStartWorkflowFn)();
typedef int (*QZIMUserActionFn)(QZIMRequestInfo* request);
typedef int (*QZIMStartWorkflowWithModeFn)(QZIMRequestInfo* request, int32_t mode);
// The answer through `answer` (null before the call); the caller never frees it.
typedef int (*QZIMGetInformationFn)(QZIMRequestInfo* request, char** answer);
typedef int (*QZIMEndWorkflowFn)();
typedef void (*VXIMSetLoggerFn)(KIVALogMessageFnPtr log);

}  // extern "C"

static_assert(offsetof(QZIMRequestInfo, progressCallback) == 0, "QZIMRequestInfo layout");
static_assert(offsetof(QZIMRequestInfo, driverXML) == 8, "QZIMRequestInfo layout");
static_assert(offsetof(QZIMRequestInfo, installLocation) == 56, "QZIMRequestInfo layout");
static_assert(offsetof(QZIMRequestInfo, operation) == 64, "QZIMRequestInfo layout");
static_assert(offsetof(QZIMRequestInfo, installLanguage) == 72, "QZIMRequestInfo layout");
static_assert(sizeof(QZIMRequestInfo) == 80, "QZIMRequestInfo layout");
static_assert(offsetof(QZIMCallBackInfo, progressPercentage) == 0, "QZIMCallBackInfo layout");
static_assert(offsetof(QZIMCallBackInfo, reportType) == 4, "QZIMCallBackInfo layout");
static_assert(offsetof(QZIMCallBackInfo, errorCode) == 12, "QZIMCallBackInfo layout");
static_assert(offsetof(QZIMCallBackInfo, isResumable) == 16, "QZIMCallBackInfo layout");
static_assert(offsetof(QZIMCallBackInfo, detail) == 24, "QZIMCallBackInfo layout");
static_assert(offsetof(QZIMCallBackInfo, moreInfoLink) == 32, "QZIMCallBackInfo layout");
static_assert(offsetof(QZIMCallBackInfo, errorParameters) == 40, "QZIMCallBackInfo layout");
