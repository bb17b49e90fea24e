#pragma once
// The module's exported data and its one log route: the host's log function
// (kLogMessageFnPtr) with module "Core"; nothing is logged before initialize
// stored it.

#include <cstdint>
#include <type_traits>

#include "moduleinterface/MessageStruct.h"
#include "utility/AbstractLogger.h"

namespace KIVAUtils {
class SystemLevelMutex;
}

extern "C" {
extern __attribute__((visibility("default"))) const char* kModuleName;
extern __attribute__((visibility("default"))) LogMessageFn kLogMessageFnPtr;
// The deployment lock object, null while this module holds none.
extern __attribute__((visibility("default"))) KIVAUtils::SystemLevelMutex* gDeploymentLock;
}

namespace core {

enum LogLevel : int32_t { kTrace = 10, kDebug = 20, kInfo = 30, kWarn = 40, kError = 50 };

#ifdef LUMORA_CORE_LOG_FORMAT_CHECK
// The build's format check compiles every call against this declaration.
void log(int32_t level, const char* component, const char* format, ...) KIVA_PRINTF(3, 4);
#else
// The format and its arguments go to the host's function as they are: the
// host formats only the lines its level lets through.
template <typename... Args>
inline void log(int32_t level, const char* component, const char* format, Args... args) {
  static_assert((std::is_scalar_v<Args> && ...), "core::log takes printf arguments");
  if (LogMessageFn fn = kLogMessageFnPtr) fn(level, kModuleName, component, "", "", format, args...);
}
#endif

// A number that names the calling thread in log lines.
unsigned currentThreadNumber();

}  // namespace core
