#pragma once
// The process-wide log function of the UI helper and the data it exports:
// every log call of the process (its own, the utility library's, the bus
// wrapper library's, the workers') goes through kLogMessageFnPtr.

#include <cstdint>

#include "uihelper/PlatformLock.h"
#include "uihelper/R7Logger.h"
#include "utility/AbstractLogger.h"

// level, module, component, two further texts, printf format, arguments.
typedef int32_t (*UVXLogMessageFnPtr)(int32_t level, const char* module, const char* component,
                                      const char* text4, const char* text5, const char* format,
                                      ...);

extern "C" {
extern __attribute__((visibility("default"))) const char* kModuleName;
extern __attribute__((visibility("default"))) UVXLogMessageFnPtr kLogMessageFnPtr;
extern __attribute__((visibility("default"))) R7Logger* logger;
extern __attribute__((visibility("default"))) PlatformLock loggerLock;
}

// Drops the call when no logger exists or logging was closed; always 0.
int32_t logMessage(int32_t level, const char* module, const char* component, const char* text4,
                   const char* text5, const char* format, ...) KIVA_PRINTF(6, 7);

namespace uvxlog {

// Opens logging for a new logger (the context's construction).
void open();
// From here on every log call is dropped; returns once no call is inside
// the logger any more, so the lock may then be destroyed.
void close();

}  // namespace uvxlog

// Logs through kLogMessageFnPtr with module kModuleName and two empty texts.
#define UVX_LOG(level, component, ...)                                               \
  do {                                                                               \
    if (kLogMessageFnPtr) kLogMessageFnPtr(level, kModuleName, component, "", "", __VA_ARGS__); \
  } while (0)
