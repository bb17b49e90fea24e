/*
 * Formats printf-style log calls into finished text and delivers it to a single receiver. Every
 * entry point ends in UtilLogSubV, which picks the receiver and does the formatting. The two hooks
 * are plain globals without a lock, so SetLogger belongs before other threads start to log, and a
 * stored logger must outlive its use.
 */
#include "utility/LogHooks.h"

#include <string>
#include <vector>

extern "C" {
KIVALogMessageFnPtr kivaUtilsLogMessageFnPtr = nullptr;
kiva::AbstractLogger* kivaUtilsLogger = nullptr;
}

namespace KIVAUtils {

bool SetLogger(KIVALogMessageFnPtr logFunction, kiva::AbstractLogger* logger) {
  kivaUtilsLogMessageFnPtr = logFunction;
  kivaUtilsLogger = logger;
  return true;
}

void UtilLogV(const void* logger, int32_t level, const char* component, const char* format,
              va_list args) {
  UtilLogSubV(logger, level, component, "", format, args);
}

void UtilLogSubV(const void* logger, int32_t level, const char* component,
                 const char* subComponent, const char* format, va_list args) {
  if (!format) return;
  if (!subComponent) subComponent = "";
  // The cast undoes a plain conversion to void*, so callers must pass a kiva::AbstractLogger* and
  // not a pointer to some other base or derived type.
  auto* target = static_cast<kiva::AbstractLogger*>(const_cast<void*>(logger));
  if (!target && !kivaUtilsLogMessageFnPtr) target = kivaUtilsLogger;
  if (!target && !kivaUtilsLogMessageFnPtr) return;
  // Both routes are variadic: format once and hand on the finished message.
  va_list copy;
  // Measuring uses up an argument list, so it runs on a copy and `args` stays fresh for the second
  // pass.
  va_copy(copy, args);
  int size = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size < 0) return;
  std::vector<char> message(static_cast<size_t>(size) + 1);
  vsnprintf(message.data(), message.size(), format, args);
  if (target)
    target->log(level, subComponent, component, "%s", message.data());
  else
    kivaUtilsLogMessageFnPtr(level, "KIVAUtils", component, "", subComponent, "%s",
                             message.data());
}

void UtilLog(const void* logger, int32_t level, const char* component, const char* format, ...) {
  va_list args;
  va_start(args, format);
  UtilLogV(logger, level, component, format, args);
  va_end(args);
}

void UtilLogSub(const void* logger, int32_t level, const char* component,
                const char* subComponent, const char* format, ...) {
  va_list args;
  va_start(args, format);
  UtilLogSubV(logger, level, component, subComponent, format, args);
  va_end(args);
}

}  // namespace KIVAUtils
