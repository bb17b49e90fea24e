/*
 * Turns logging calls into records for the shared logging core. The variadic methods pack their
 * arguments and pass them to logit, which uses the logger's own component, or to
 * _sendToRegisteredTarget, which takes the component from the call. Both copy the naming texts
 * under textsMutex_ and release it before they enter the core, so a slow target does not hold up
 * the setters.
 */
#include "utility-services/logging/Logger.h"

#include "utility-services/logging/LoggingCore.h"

namespace kiva {
namespace {

// Building a std::string from a null pointer is undefined, so null becomes an empty text here.
std::string text(const char* value) { return value ? value : ""; }

}  // namespace

Logger::Logger(const char* identifier, const char* sessionId, const char* domain,
               const char* subDomain, const char* component)
    : core_(LoggingCore::getInstance()),
      sessionId_(text(sessionId)),
      domain_(text(domain)),
      subDomain_(text(subDomain)),
      component_(text(component)),
      identifier_(text(identifier)) {}

Logger::Logger(const char* identifier) : Logger(identifier, nullptr, nullptr, nullptr, nullptr) {}

Logger::~Logger() = default;

// Null is refused before the assignment, which could not take it. A record already being sent
// keeps its own copy of the old text; the next one picks up the new.
bool Logger::setComponent(const char* component) {
  if (!component) return false;
  std::lock_guard<std::mutex> hold(textsMutex_);
  component_ = component;
  return true;
}

bool Logger::setSessionId(const char* sessionId) {
  if (!sessionId) return false;
  std::lock_guard<std::mutex> hold(textsMutex_);
  sessionId_ = sessionId;
  return true;
}

bool Logger::setSubDomain(const char* subDomain) {
  if (!subDomain) return false;
  std::lock_guard<std::mutex> hold(textsMutex_);
  subDomain_ = subDomain;
  return true;
}

// The printf forms hand their arguments on as an argument list.
#define KIVA_FORWARD(call)  \
  va_list args;             \
  va_start(args, format);   \
  call;                     \
  va_end(args)

void Logger::trace(const char* format, ...) {
  // The macro expands to several statements and cannot be the body of an unbraced if, so the guard
  // returns early instead.
  if (!format) return;
  KIVA_FORWARD(logit(TRACE, "", "", format, args));
}

void Logger::debug(const char* format, ...) {
  if (!format) return;
  KIVA_FORWARD(logit(DEBUG, "", "", format, args));
}

void Logger::info(const char* format, ...) {
  if (!format) return;
  KIVA_FORWARD(logit(INFO, "", "", format, args));
}

void Logger::warn(const char* caller, const char* format, ...) {
  if (!format) return;
  // The temporary string behind c_str() lives until the end of the full expression, so the pointer
  // stays valid for the whole logit call.
  KIVA_FORWARD(logit(WARN, text(caller).c_str(), "", format, args));
}

void Logger::error(const char* caller, const char* format, ...) {
  if (!format) return;
  KIVA_FORWARD(logit(ERROR, text(caller).c_str(), "", format, args));
}

void Logger::fatal(const char* caller, const char* format, ...) {
  if (!format) return;
  KIVA_FORWARD(logit(FATAL, text(caller).c_str(), "", format, args));
}

void Logger::log(int32_t level, const char* caller1, const char* caller2, const char* format,
                 ...) {
  if (!format) return;
  // The callers go on unchecked because logit itself turns null into an empty text.
  KIVA_FORWARD(logit(level, caller1, caller2, format, args));
}

void Logger::logit(int32_t level, const char* caller1, const char* caller2, const char* format,
                   va_list args) {
  // This local copy owns the characters that the c_str() pointers below refer to, so it has to
  // live until the core returns.
  const Texts line = texts();
  va_list copy;
  // Where va_list is an array type, the parameter has decayed to a pointer and &args would have
  // the wrong type. A local copy gives a true va_list to point at.
  va_copy(copy, args);
  core_->log(identifier_.c_str(), level, line.sessionId.c_str(), line.domain.c_str(),
             line.subDomain.c_str(), line.component.c_str(), text(caller1).c_str(),
             text(caller2).c_str(), format, &copy, 0);
  va_end(copy);
}

void Logger::logTrace(const char* component, const char* format, ...) {
  if (!component || !format) return;
  KIVA_FORWARD(_sendToRegisteredTarget(TRACE, "", "", component, format, args));
}

void Logger::logDebug(const char* component, const char* format, ...) {
  if (!component || !format) return;
  KIVA_FORWARD(_sendToRegisteredTarget(DEBUG, "", "", component, format, args));
}

void Logger::logInfo(const char* component, const char* format, ...) {
  if (!component || !format) return;
  KIVA_FORWARD(_sendToRegisteredTarget(INFO, "", "", component, format, args));
}

void Logger::logWarn(const char* component, const char* caller, const char* format, ...) {
  // Unlike warn, which writes an empty caller for null, this form drops the record.
  if (!component || !caller || !format) return;
  KIVA_FORWARD(_sendToRegisteredTarget(WARN, caller, "", component, format, args));
}

void Logger::logError(const char* component, const char* caller, const char* format, ...) {
  if (!component || !caller || !format) return;
  KIVA_FORWARD(_sendToRegisteredTarget(ERROR, caller, "", component, format, args));
}

void Logger::logFatal(const char* component, const char* caller, const char* format, ...) {
  if (!component || !caller || !format) return;
  KIVA_FORWARD(_sendToRegisteredTarget(FATAL, caller, "", component, format, args));
}

#undef KIVA_FORWARD

// The given component replaces the stored one for this record only: logInfo("other", "li") on a
// logger named "comp" writes "other" and leaves "comp" in place. The texts are passed on
// unconverted, so callers check them for null first.
void Logger::_sendToRegisteredTarget(int32_t level, const char* text5, const char* text6,
                                     const char* component, const char* format, va_list args) {
  const Texts line = texts();
  va_list copy;
  va_copy(copy, args);
  core_->log(identifier_.c_str(), level, line.sessionId.c_str(), line.domain.c_str(),
             line.subDomain.c_str(), component, text5, text6, format, &copy, 0);
  va_end(copy);
}

Logger::Texts Logger::texts() const {
  // The result is built before the lock is released, so the four texts belong to one moment. That
  // moment may still fall between two setter calls.
  std::lock_guard<std::mutex> hold(textsMutex_);
  return {sessionId_, domain_, subDomain_, component_};
}

}  // namespace kiva
