#pragma once
// The named logger that programs log through: it carries the texts every
// record of its owner shares and the identifier of the targets it writes to.

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "utility/AbstractLogger.h"

namespace kiva {

class LoggingCore;

class Logger : public AbstractLogger {
 public:
  // Any text may be null, which leaves its field empty.
  Logger(const char* identifier, const char* sessionId, const char* domain, const char* subDomain,
         const char* component);
  explicit Logger(const char* identifier);
  ~Logger();

  // False for a null text, which keeps the old component.
  bool setComponent(const char* component);
  // False for a null text, which keeps the old one. The session id is the
  // first naming text of every record, the sub-domain the third.
  bool setSessionId(const char* sessionId);
  bool setSubDomain(const char* subDomain);

  void trace(const char* format, ...) override KIVA_PRINTF(2, 3);
  void debug(const char* format, ...) override KIVA_PRINTF(2, 3);
  void info(const char* format, ...) override KIVA_PRINTF(2, 3);
  void warn(const char* caller, const char* format, ...) override KIVA_PRINTF(3, 4);
  void error(const char* caller, const char* format, ...) override KIVA_PRINTF(3, 4);
  void fatal(const char* caller, const char* format, ...) override KIVA_PRINTF(3, 4);
  void log(int32_t level, const char* caller1, const char* caller2, const char* format, ...)
      override KIVA_PRINTF(5, 6);
  void logit(int32_t level, const char* caller1, const char* caller2, const char* format,
             va_list args) override;
  void logTrace(const char* component, const char* format, ...) override KIVA_PRINTF(3, 4);
  void logDebug(const char* component, const char* format, ...) override KIVA_PRINTF(3, 4);
  void logInfo(const char* component, const char* format, ...) override KIVA_PRINTF(3, 4);
  void logWarn(const char* component, const char* caller, const char* format, ...) override
      KIVA_PRINTF(4, 5);
  void logError(const char* component, const char* caller, const char* format, ...) override
      KIVA_PRINTF(4, 5);
  void logFatal(const char* component, const char* caller, const char* format, ...) override
      KIVA_PRINTF(4, 5);

  const std::string& getIdentifier() const { return identifier_; }
  const std::string& getComponent() const { return component_; }

 private:
  void _sendToRegisteredTarget(int32_t level, const char* text5, const char* text6,
                               const char* component, const char* format, va_list args);

  // The texts a line carries. Threads log through one logger while another
  // sets its texts: each line takes a copy under the lock.
  struct Texts {
    std::string sessionId, domain, subDomain, component;
  };
  Texts texts() const;

  LoggingCore* core_;
  mutable std::mutex textsMutex_;
  std::string sessionId_;
  std::string domain_;
  std::string subDomain_;
  std::string component_;
  std::string identifier_;
};

}  // namespace kiva
