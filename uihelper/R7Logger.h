#pragma once
// The process logger of the UI helper's renderer.

#include <cstdarg>
#include <cstdint>

#include "utility-services/logging/Logger.h"

class R7Logger : public kiva::Logger {
 public:
  // `domain` is also the identifier of the log target it writes to; the
  // logger starts with a fresh session id.
  explicit R7Logger(const char* domain);

  // The module becomes the sub-domain, the component the component; `text4`
  // is not used.
  void logMessage(int32_t level, const char* module, const char* component, const char* text4,
                  const char* text5, const char* format, va_list args);
};
