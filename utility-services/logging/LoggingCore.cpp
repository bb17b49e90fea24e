/*
 * Keeps lists of targets by identifier and passes each record to the matching list. Registration
 * changes the lists under the exclusive lock, while log reads them under the shared one. Target
 * hooks and writeLog run with that lock held, so they must not call back into the core: the mutex
 * is not recursive.
 */
#include "utility-services/logging/LoggingCore.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "utility/LogHelpers.h"

namespace kiva {

LoggingCore* LoggingCore::getInstance() {
  static LoggingCore core;
  return &core;
}

std::string LoggingCore::generateSessionId() { return getStringFromInt(getpid()); }

bool LoggingCore::registerTarget(LogTargetBase* target) {
  if (!target) return false;
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // Runs before the duplicate check, so registering a listed target again calls the hook again but
  // leaves the reference count alone. A refusal changes nothing in the table.
  if (!target->onRegisterTarget()) return false;
  auto entry = targets_.find(target->getIdentifier());
  if (entry == targets_.end()) {
    target->incrementRefCount();
    targets_[target->getIdentifier()].push_back(target);
    return true;
  }
  std::vector<LogTargetBase*>& list = entry->second;
  if (std::find(list.begin(), list.end(), target) != list.end()) return true;
  target->incrementRefCount();
  list.push_back(target);
  return true;
}

bool LoggingCore::unregisterTarget(LogTargetBase* target) {
  if (!target) return false;
  std::unique_lock<std::shared_mutex> lock(mutex_);
  auto entry = targets_.find(target->getIdentifier());
  // An unknown identifier counts as already done, while a known one whose list lacks this target
  // gives false below.
  if (entry == targets_.end()) return true;
  std::vector<LogTargetBase*>& list = entry->second;
  auto it = std::find(list.begin(), list.end(), target);
  if (it == list.end()) return false;
  target->decrementRefCount();
  bool result = true;
  // A failing hook only changes the returned value; the target is still taken off the list.
  if (target->getRefCount() == 0) result = target->onUnregisterTarget();
  list.erase(it);
  // Dropping the empty list keeps every identifier in the map tied to at least one target.
  if (list.empty()) targets_.erase(entry);
  return result;
}

void LoggingCore::log(const char* identifier, int32_t level, const char* sessionId,
                      const char* domain, const char* subDomain, const char* component,
                      const char* text5, const char* text6, const char* format, va_list* args,
                      int64_t timeMs) {
  if (!identifier) return;
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto entry = targets_.find(identifier);
  if (entry == targets_.end()) return;
  for (LogTargetBase* target : entry->second) {
    if (!args) {
      target->writeLog(level, sessionId, domain, subDomain, component, text5, text6, format,
                       nullptr, timeMs, true);
      continue;
    }
    va_list copy;
    va_copy(copy, *args);
    target->writeLog(level, sessionId, domain, subDomain, component, text5, text6, format, &copy,
                     timeMs, true);
    va_end(copy);
  }
}

}  // namespace kiva
