#pragma once
// The process-wide table of registered log targets, by identifier. The core
// does not own the targets: whoever creates one registers, unregisters and
// deletes it.

#include <cstdarg>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "utility/LogTargetBase.h"

namespace kiva {

class LoggingCore {
 public:
  // Created on first use; lives until the process exits.
  static LoggingCore* getInstance();
  // The decimal process id: the session id of a program's logger, so the
  // records of two processes tell apart.
  static std::string generateSessionId();

  // Calls the target's onRegisterTarget and lists it under its identifier; a
  // target already listed is counted once.
  bool registerTarget(LogTargetBase* target);
  // Removes the target from its identifier's list; the last removal calls
  // onUnregisterTarget.
  bool unregisterTarget(LogTargetBase* target);
  // Hands one record to every target of `identifier`, in registration order;
  // each target formats from its own copy of `args` (which may be null).
  void log(const char* identifier, int32_t level, const char* sessionId, const char* domain,
           const char* subDomain, const char* component, const char* text5, const char* text6,
           const char* format, va_list* args, int64_t timeMs);

 private:
  LoggingCore() = default;
  LoggingCore(const LoggingCore&) = delete;
  LoggingCore& operator=(const LoggingCore&) = delete;

  // Records take it shared, so threads write their files side by side;
  // registration takes it alone, so no target goes away under a writer.
  std::shared_mutex mutex_;
  std::map<std::string, std::vector<LogTargetBase*>> targets_;
};

}  // namespace kiva
