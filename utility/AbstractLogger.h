/*
 * Lets code write log lines without knowing which logger takes them. The calls come in three
 * shapes: one method per level, the same levels with a component name in front, and log and logit,
 * which take the level as a number. The variadic methods carry a format check, so a mismatch
 * between text and arguments can show up when the caller is compiled.
 */
#pragma once
// The logger interface that utility operations receive as their optional
// trailing logger. kiva::Logger (utility-services) implements it.

#include <cstdarg>
#include <cstdint>

#include "utility/LogLevel.h"

// Positions count the implicit this as 1, so for trace the format is argument 2 and its values
// start at 3.
#define KIVA_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

namespace kiva {

class AbstractLogger {
 public:
  virtual void trace(const char* format, ...) KIVA_PRINTF(2, 3) = 0;
  virtual void debug(const char* format, ...) KIVA_PRINTF(2, 3) = 0;
  virtual void info(const char* format, ...) KIVA_PRINTF(2, 3) = 0;
  virtual void warn(const char* caller, const char* format, ...) KIVA_PRINTF(3, 4) = 0;
  virtual void error(const char* caller, const char* format, ...) KIVA_PRINTF(3, 4) = 0;
  virtual void fatal(const char* caller, const char* format, ...) KIVA_PRINTF(3, 4) = 0;
  virtual void log(int32_t level, const char* caller1, const char* caller2, const char* format,
                   ...) KIVA_PRINTF(5, 6) = 0;
  // Takes arguments already collected, so a variadic function can pass on its own.
  virtual void logit(int32_t level, const char* caller1, const char* caller2, const char* format,
                     va_list args) = 0;
  virtual void logTrace(const char* component, const char* format, ...) KIVA_PRINTF(3, 4) = 0;
  virtual void logDebug(const char* component, const char* format, ...) KIVA_PRINTF(3, 4) = 0;
  virtual void logInfo(const char* component, const char* format, ...) KIVA_PRINTF(3, 4) = 0;
  virtual void logWarn(const char* component, const char* caller, const char* format, ...)
      KIVA_PRINTF(4, 5) = 0;
  virtual void logError(const char* component, const char* caller, const char* format, ...)
      KIVA_PRINTF(4, 5) = 0;
  virtual void logFatal(const char* component, const char* caller, const char* format, ...)
      KIVA_PRINTF(4, 5) = 0;

 protected:
  // Not virtual, as in the interface's binary layout; never deleted through
  // this type.
  ~AbstractLogger() = default;
};

}  // namespace kiva
