/*
 * Stores the sub-domain and component in the logger before each line is written, so concurrent
 * callers need a lock around the whole call, as the process log function holds.
 */
#include "uihelper/R7Logger.h"

#include "utility-services/logging/LoggingCore.h"

R7Logger::R7Logger(const char* domain) : kiva::Logger(domain, nullptr, domain, nullptr, nullptr) {
  setSessionId(kiva::LoggingCore::generateSessionId().c_str());
}

void R7Logger::logMessage(int32_t level, const char* module, const char* component,
                          const char* text4, const char* text5, const char* format,
                          va_list args) {
  (void)text4;
  setSubDomain(module);
  setComponent(component);
  logit(level, text5, module, format, args);
}
