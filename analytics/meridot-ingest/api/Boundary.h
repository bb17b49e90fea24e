#pragma once
// The rule every exported function keeps: no exception reaches the host. The
// exception being handled becomes one error record and a meridot_error code.

#include <exception>
#include <string>
#include <system_error>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot::api {

// Only inside a catch block.
inline int exceptionToMeridotError() noexcept {
  int result = meridot_error_unknown;
  try {
    std::string line;
    try {
      throw;
    } catch (const std::system_error& e) {
      line = std::string("exception ") + e.what() + " " + e.code().category().name() + ":" +
             std::to_string(e.code().value());
      if (e.code().category() == MeridotErrorCategory()) result = e.code().value();
    } catch (const std::exception& e) {
      line = std::string("exception ") + e.what();
    } catch (...) {
      line = "unknown exception";
    }
    MERIDOT_LOG(meridot_loglevel_error, "utils", "exceptionToMeridotError", __FILE__, __LINE__,
                "%s", line.c_str());
  } catch (...) {
    // No memory for the line, or a logger that threw: the code stands.
  }
  return result;
}

// Runs `body` under the rule; 0 when it returns normally.
template <typename F>
int guarded(F&& body) noexcept {
  try {
    body();
    return meridot_error_none;
  } catch (...) {
    return exceptionToMeridotError();
  }
}

}  // namespace meridot::api
