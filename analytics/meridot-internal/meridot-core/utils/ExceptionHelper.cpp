/*
 * Turns the exception being handled into one error line worded by its type, and lets nothing
 * escape.
 */
#include "analytics/meridot-internal/meridot-core/utils/ExceptionHelper.h"

#include <string>

namespace meridot::detail {

void logCaughtException() noexcept {
  Logger* logger = loggerFor(meridot_loglevel_error);
  if (!logger) return;
  try {
    try {
      // Rethrows what the caller's catch is handling, to sort it by type; with no exception in
      // flight this would end the process. system_error is caught first because it derives from
      // std::exception, whose line has no code.
      throw;
    } catch (const std::system_error& e) {
      logger->log(meridot_loglevel_error, "utils", "exceptionSafeWrapper", "exceptionhelper", 82,
                  "exception %s %s:%d", e.what(), e.code().category().name(), e.code().value());
    } catch (const std::exception& e) {
      logger->log(meridot_loglevel_error, "utils", "exceptionSafeWrapper", "exceptionhelper", 84,
                  "exception %s", e.what());
    } catch (...) {
      logger->log(meridot_loglevel_error, "utils", "exceptionSafeWrapper", "exceptionhelper", 86,
                  "unknown exception");
    }
  } catch (...) {
    // A logger that throws: the exception is dropped all the same.
  }
}

}  // namespace meridot::detail
