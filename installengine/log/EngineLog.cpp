/*
 * Formats a printf-style log call into one finished string and passes it to the callback that
 * kLogMessageFnPtr holds at that moment.
 */
#include "installengine/log/EngineLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
KIVALogMessageFnPtr kLogMessageFnPtr = nullptr;
const char* kModuleName = "";
}

namespace installengine {

void engineLog(int32_t level, const char* component, const char* subText, const char* format,
               ...) {
  KIVALogMessageFnPtr log = kLogMessageFnPtr;
  if (!log || !format) return;
  // Formatted here, so the callback never sees a caller's text as a format.
  va_list args;
  va_start(args, format);
  // Measuring the length uses up a va_list, so that pass runs on a copy and args stays intact for
  // the writing pass.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  va_end(args);
  log(level, kModuleName, component, "", subText ? subText : "", "%s", message.c_str());
}

}  // namespace installengine
