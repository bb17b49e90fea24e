#pragma once
// The install engine's log route: every piece of the program logs through the
// process's log function with the module name, its tag, two empty texts, then
// the printf format and its arguments. Nothing is logged while no function is set.

#include "utility/LogHooks.h"

extern "C" {
// Set by the application context at start-up.
extern __attribute__((visibility("default"))) KIVALogMessageFnPtr kLogMessageFnPtr;
extern __attribute__((visibility("default"))) const char* kModuleName;
}

namespace VX {

template <typename... Args>
void engineLog(int level, const char* tag, const char* format, Args... args) {
  if (kLogMessageFnPtr) kLogMessageFnPtr(level, kModuleName, tag, "", "", format, args...);
}

}  // namespace VX
