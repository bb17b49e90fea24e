#pragma once
// The binary interface of the package library ZarvoPKR.dylib as the worker
// binds it: the start record, the progress record and the entry points.
// 64-bit little-endian layouts, checked at compile time; the library's
// stand-in is built from this header too.

#include <cstddef>
#include <cstdint>

extern "C" {

// What the library passes to the progress callback. The worker reads only
// the percentage and the error code; the launcher also the event, the
// recoverable flag, the failed address and the sub-status, and writes the
// proxy credentials when it answers a proxy-authentication error.
struct CallBackInfo {
  float progressPercentage;
  int32_t eventType;
  uint8_t libraryFields[20];
  int32_t errorCode;  // 0: no error
  uint8_t recoverable;
  uint8_t libraryFlags[7];
  const char* proxyUserName;
  const char* proxyPassword;
  uint8_t libraryFields2[8];
  const char* failedURL;
  int32_t subStatus;
  int32_t libraryFields3;
};

typedef int (*PKRProgressCallback)(CallBackInfo* info);

// The record handed to the start entry points; fields a kind does not use
// are zero.
struct PKRRequestInfo {
  int32_t kind;  // 1: install from local folders, 0: download and install
  int32_t padding;
  PKRProgressCallback progressCallback;
  const char* applicationXML;  // download and install only
  const char* proxyUserName;   // download and install only
  const char* proxyPassword;   // download and install only
};

// Every start call also gets the address of a pointer-sized out value, zero
// before the call, which the worker never reads.
typedef int (*PKRStartWorkflowWithDataFn)(PKRRequestInfo* request, const char* data, void** out);
typedef int (*PKRStartWorkflowWithPropertyFlagsFn)(PKRRequestInfo* request, const char* flags,
                                                   void** out);
typedef int (*PKRStartWorkflowFn)(PKRRequestInfo* request, void** out);
// 0 or 1: done.
typedef int (*PKRCleanerFn)(int32_t* out);

}  // extern "C"

// The package library's status for a package-download error type; 201 for
// a type outside the table. The worker and the launcher share it.
inline int32_t pkrStatusForDownloadError(int32_t errorType) {
  switch (errorType) {
    case 0: return 0;
    case -230: return 46;
    case -220: return 203;
    case -190: return 204;
    case -60: return 205;
    case -50: return 206;
    case -45: return 207;
    case -30: return 208;
    case -20: return 209;
    case -15: return 210;
    case -10: return 211;
    case -8: return 212;
    case -4: return 213;
    case -3: return 214;
    default: return 201;
  }
}

static_assert(offsetof(CallBackInfo, progressPercentage) == 0, "CallBackInfo layout");
static_assert(offsetof(CallBackInfo, eventType) == 4, "CallBackInfo layout");
static_assert(offsetof(CallBackInfo, errorCode) == 28, "CallBackInfo layout");
static_assert(offsetof(CallBackInfo, recoverable) == 32, "CallBackInfo layout");
static_assert(offsetof(CallBackInfo, proxyUserName) == 40, "CallBackInfo layout");
static_assert(offsetof(CallBackInfo, proxyPassword) == 48, "CallBackInfo layout");
static_assert(offsetof(CallBackInfo, failedURL) == 64, "CallBackInfo layout");
static_assert(offsetof(CallBackInfo, subStatus) == 72, "CallBackInfo layout");
static_assert(offsetof(PKRRequestInfo, kind) == 0, "PKRRequestInfo layout");
static_assert(offsetof(PKRRequestInfo, progressCallback) == 8, "PKRRequestInfo layout");
static_assert(offsetof(PKRRequestInfo, applicationXML) == 16, "PKRRequestInfo layout");
static_assert(offsetof(PKRRequestInfo, proxyUserName) == 24, "PKRRequestInfo layout");
static_assert(offsetof(PKRRequestInfo, proxyPassword) == 32, "PKRRequestInfo layout");
static_assert(sizeof(PKRRequestInfo) == 40, "PKRRequestInfo layout");
