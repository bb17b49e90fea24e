#pragma once
// Runs a thread's function, or a callback handed to C code, so that no
// exception leaves it: one that is caught is told as "<name>: <what>"
// through the caller's log route, and the call ends as a failure. A thread's
// cancellation (a forced unwind) still passes through, or it would abort.
//
//   std::thread(lumora::guarded("reachability", [this] { run(); }, report));
//   if (!lumora::runGuarded("install", [&] { body(); }, report)) failed();
//   return lumora::callGuarded("write callback", size_t{0}, [&] { ... }, report);
//   G_CALLBACK(lumora::guardedCallback<&onClicked>)

#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace lumora {

// The route for code without a logger of its own: one line on stderr.
inline void reportToStderr(const std::string& line) noexcept {
  std::fprintf(stderr, "%s\n", line.c_str());
}

namespace detail {

template <class Report>
void reportCaught(const char* name, const char* what, Report& report) noexcept {
  try {
    report(std::string(name ? name : "") + ": " + (what ? what : ""));
  } catch (...) {
    // A log route that throws has nowhere left to tell it.
  }
}

// Whether the exception in flight is a thread's cancellation; called from
// inside a catch block. Its unwind carries no C++ object, so it has no
// exception_ptr; catching it by reference would bind one to null.
inline bool isCancellation() noexcept { return !std::current_exception(); }

// Tells the exception in flight; called from inside a catch block.
template <class Report>
void reportCurrent(const char* name, Report& report) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    reportCaught(name, e.what(), report);
  } catch (...) {
    reportCaught(name, "an exception that is not a std::exception", report);
  }
}

}  // namespace detail

// Calls body(); true when it returned, false when it threw.
template <class Body, class Report>
bool runGuarded(const char* name, Body&& body, Report&& report) {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    if (detail::isCancellation()) throw;
    detail::reportCurrent(name, report);
  }
  return false;
}

template <class Body>
bool runGuarded(const char* name, Body&& body) {
  return runGuarded(name, std::forward<Body>(body), reportToStderr);
}

// body()'s result, or `failure` when it threw.
template <class Result, class Body, class Report>
Result callGuarded(const char* name, Result failure, Body&& body, Report&& report) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    if (detail::isCancellation()) throw;
    detail::reportCurrent(name, report);
  }
  return failure;
}

template <class Result, class Body>
Result callGuarded(const char* name, Result failure, Body&& body) {
  return callGuarded(name, std::move(failure), std::forward<Body>(body), reportToStderr);
}

// A thread function that runs `body` guarded: the thread ends, the process
// goes on. `name` must outlive the thread (a literal).
template <class Body, class Report = void (*)(const std::string&) noexcept>
auto guarded(const char* name, Body body, Report report = &reportToStderr) {
  return [name, body = std::move(body), report = std::move(report)]() mutable {
    runGuarded(name, body, report);
  };
}

// A callback for C code that runs `Function` guarded and, on an exception,
// tells it through `Report` and returns the result type's zero (FALSE,
// nullptr, 0):
//   g_signal_connect(web, "load-changed", G_CALLBACK(lumora::guardedCallback<&loadChanged>), this);
template <auto Function, auto Report = &reportToStderr>
struct GuardedCallback;

template <class Result, class... Args, Result (*Function)(Args...), auto Report>
struct GuardedCallback<Function, Report> {
  static Result call(Args... args) {
    if constexpr (std::is_void_v<Result>)
      runGuarded("callback from C", [&] { Function(args...); }, *Report);
    else
      return callGuarded("callback from C", Result{}, [&] { return Function(args...); }, *Report);
  }
};

template <auto Function, auto Report = &reportToStderr>
constexpr auto guardedCallback = &GuardedCallback<Function, Report>::call;

}  // namespace lumora
