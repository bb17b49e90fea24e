#pragma once
// The install engine's log route: every piece of the program logs through
// the exported data symbols kLogMessageFnPtr (the application context's
// callback; a call is skipped while it is null) and kModuleName.

#include <cstdint>

#include "utility/LogHooks.h"

extern "C" {
// Set by the application context at start-up.
extern __attribute__((visibility("default"))) KIVALogMessageFnPtr kLogMessageFnPtr;
extern __attribute__((visibility("default"))) const char* kModuleName;
}

namespace installengine {

// Level, the class or source name as component, a sub text ("InitError"
// for start-up failures, else empty), a printf format and its arguments.
void engineLog(int32_t level, const char* component, const char* subText, const char* format,
               ...) KIVA_PRINTF(4, 5);

}  // namespace installengine

namespace VX {

// Level, tag, two empty texts, then the printf format and its arguments.
template <typename... Args>
void engineLog(int level, const char* tag, const char* format, Args... args) {
  if (kLogMessageFnPtr) kLogMessageFnPtr(level, kModuleName, tag, "", "", format, args...);
}

}  // namespace VX
