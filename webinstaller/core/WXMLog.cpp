/*
 * Formats a log message once and passes the finished text to the installed log function, or to the
 * logger hook when there is no function.
 */
#include "webinstaller/core/WXMLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "utility/LogHooks.h"

namespace webinstaller {

void wxmLog(int32_t level, const char* component, const char* subComponent, const char* format,
            ...) {
  KIVALogMessageFnPtr function = kivaUtilsLogMessageFnPtr;
  kiva::AbstractLogger* hook = kivaUtilsLogger;
  if ((!function && !hook) || !format) return;
  // The hook is variadic: format once and hand on the finished message.
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up an argument list, so the first pass reads a copy and the second still has
  // `args`.
  va_copy(copy, args);
  const int size = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size < 0) {
    va_end(args);
    return;
  }
  std::vector<char> message(static_cast<size_t>(size) + 1);
  vsnprintf(message.data(), message.size(), format, args);
  va_end(args);
  // The text travels as the argument of "%s", so a percent sign in it is not read as a format
  // again.
  if (function)
    function(level, kLogModule, component ? component : "", "",
             subComponent ? subComponent : "", "%s", message.data());
  else
    hook->log(level, subComponent ? subComponent : "", component ? component : "", "%s",
              message.data());
}

}  // namespace webinstaller
