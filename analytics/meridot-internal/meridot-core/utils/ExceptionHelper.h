#pragma once
// exceptionSafeWrapper: runs a function and keeps whatever it throws from
// going further (every queued task and timer handler runs inside it); the
// exception is logged at error level and dropped.

#include <exception>
#include <system_error>
#include <utility>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot {

namespace detail {
// Inside a catch: writes the line about the exception being handled.
void logCaughtException() noexcept;
}  // namespace detail

template <typename F>
void exceptionSafeWrapper(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
    detail::logCaughtException();
  }
}

// f's result, or `fallback` when f threw.
template <typename R, typename F>
R exceptionSafeWrapper(F&& f, R fallback) noexcept {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    detail::logCaughtException();
  }
  return fallback;
}

}  // namespace meridot
