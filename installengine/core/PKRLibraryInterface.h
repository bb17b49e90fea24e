#pragma once
// The binary interface of the package library ZarvoPKR.dylib as the worker
// binds it: the start record, the progress record and the entry points.
// 64-bit little-endian layouts, checked at compile time; the library's
// stand-in is built from this header too.

#include <cstddef>
#include <cstdint>

extern "C" {

// What the library passes to the progress callback. Only the percentage
// and the error code are read; the rest belongs to the library.
struct CallBackInfo {
  float progressPercentage;
  uint8_t libraryFields[24];
  int32_t errorCode;  // 0: no error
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

static_assert(offsetof(CallBackInfo, progressPercentage) == 0, "CallBackInfo layout");
static_assert(offsetof(CallBackInfo, errorCode) == 28, "CallBackInfo layout");
static_assert(offsetof(PKRRequestInfo, kind) == 0, "PKRRequestInfo layout");
static_assert(offsetof(PKRRequestInfo, progressCallback) == 8, "PKRRequestInfo layout");
static_assert(offsetof(PKRRequestInfo, applicationXML) == 16, "PKRRequestInfo layout");
static_assert(offsetof(PKRRequestInfo, proxyUserName) == 24, "PKRRequestInfo layout");
static_assert(offsetof(PKRRequestInfo, proxyPassword) == 32, "PKRRequestInfo layout");
static_assert(sizeof(PKRRequestInfo) == 40, "PKRRequestInfo layout");
