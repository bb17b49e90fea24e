#pragma once
// The per-module logging hooks, and the one route by which every utility
// operation logs: the caller's logger, else the plain log function, else the
// logger hook, else nothing.

#include <cstdarg>
#include <cstdint>

#include "utility/AbstractLogger.h"

// level, module, component, two further texts, printf format, arguments.
typedef void (*KIVALogMessageFnPtr)(int32_t level, const char* module, const char* component,
                                    const char* text1, const char* text2, const char* format, ...);

// Exported data of every module that carries the utility library.
extern "C" {
extern __attribute__((visibility("default"))) KIVALogMessageFnPtr kivaUtilsLogMessageFnPtr;
extern __attribute__((visibility("default"))) kiva::AbstractLogger* kivaUtilsLogger;
}

namespace KIVAUtils {

// Stores both hooks (either may be null, which clears it); always true.
bool SetLogger(KIVALogMessageFnPtr logFunction, kiva::AbstractLogger* logger);

// Logs one message along the route above. `logger` is the caller's optional
// logger (a kiva::AbstractLogger*, or null).
void UtilLog(const void* logger, int32_t level, const char* component, const char* format, ...)
    KIVA_PRINTF(4, 5);
void UtilLogV(const void* logger, int32_t level, const char* component, const char* format,
              va_list args);
// The same with a sub-component: the log function's fifth argument, the
// logger's first caller text.
void UtilLogSub(const void* logger, int32_t level, const char* component,
                const char* subComponent, const char* format, ...) KIVA_PRINTF(5, 6);
void UtilLogSubV(const void* logger, int32_t level, const char* component,
                 const char* subComponent, const char* format, va_list args);

}  // namespace KIVAUtils
