/*
 * Gives the SDK's numeric error codes their text and turns a caught exception into such a code.
 * Four std::error_category singletons share one lookup, fromTable, which uses the code as an
 * index, so each table must keep the order of its codes in the header.
 * logExceptionAndReturnErrorCode rethrows the exception being handled to learn its type, logs one
 * line and returns a code.
 */
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

#include <exception>
#include <iterator>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot {

namespace {

// The position is the code: entry 7 is "http_callback_not_set", as
// meridot_error_http_callback_not_set is 7. A new code needs its text at the matching index, or
// later messages shift.
const char* const kMeridotErrors[] = {
    "none",
    "unknown",
    "invalid_json",
    "invalid_event_format",
    "invalid_argument",
    "orn_unauthorized",
    "disk_full",
    "http_callback_not_set",
    "http_session_creation_failed",
    "http_session_request_failed",
    "iaas_file_not_found_or_not_readable",
    "iaas_file_empty",
    "iaas_file_invalid_format",
    "iaas_no_rule_matched",
    "ingest_instance_not_found",
    "event_too_big",
    "cache_lock_error",
    "timeout",
    "precondition_failed",
    "orn_error",
    "pqip_bad_request",
    "pqip_error",
};
const char* const kHttpErrors[] = {
    "none",      "unknown",   "invalid_input", "cancel_ignored",
    "cancelled", "retriable", "non_retriable", "offline",
};
const char* const kFqErrors[] = {"none", "file_open_failed", "file_limit_exceeded",
                                 "file_corrupt"};
// Entries 0 to 17 are parse results; the last, at index 18, belongs to
// json_error::exception_thrown.
const char* const kJsonErrors[] = {
    "Success",
    "The document is empty.",
    "The document root must not follow by other values.",
    "Invalid value.",
    "Missing a name for object member.",
    "Missing a colon after a name of object member.",
    "Missing a comma or '}' after an object member.",
    "Missing a comma or ']' after an array element.",
    "Incorrect hex digit after \\u escape in string.",
    "The surrogate pair in string is invalid.",
    "Invalid escape character in string.",
    "Missing a closing quotation mark in string.",
    "Invalid encoding in string.",
    "Number too big to be stored in double.",
    "Miss fraction part in number.",
    "Miss exponent in number.",
    "Parsing was terminated.",
    "Unspecific syntax error.",
    "ExceptionThrown",
};

// N is deduced from the array, so the bound follows the table when it grows. With the 22 entries
// of kMeridotErrors, 21 gives "pqip_error" and 22 gives "Unrecognized error code: 22"; negative
// values take the same fallback.
template <size_t N>
std::string fromTable(const char* const (&table)[N], int value, const char* unknown) {
  if (value >= 0 && static_cast<size_t>(value) < N) return table[value];
  return unknown + std::to_string(value);
}

const char kUnrecognized[] = "Unrecognized error code: ";

// "a/b/c.cpp" gives "c.cpp"; a path without '/' comes back whole.
std::string afterLastSlash(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* MeridotErrorCategoryImpl::name() const noexcept { return "meridot_error"; }
std::string MeridotErrorCategoryImpl::message(int value) const {
  return fromTable(kMeridotErrors, value, kUnrecognized);
}
const char* MeridotHttpErrorCategoryImpl::name() const noexcept { return "meridot_http_error"; }
std::string MeridotHttpErrorCategoryImpl::message(int value) const {
  return fromTable(kHttpErrors, value, kUnrecognized);
}
const char* FQErrorCategoryImpl::name() const noexcept { return "fq_error"; }
std::string FQErrorCategoryImpl::message(int value) const {
  return fromTable(kFqErrors, value, kUnrecognized);
}
const char* JsonErrorCategoryImpl::name() const noexcept { return "json_error"; }
std::string JsonErrorCategoryImpl::message(int value) const {
  return fromTable(kJsonErrors, value, "Unrecognized JSON error code ");
}

// error_code compares categories by address, so each accessor must return the same object every
// time. A function-local static ensures this, is initialized thread-safely and is ready even when
// first used during static initialization.
const std::error_category& MeridotErrorCategory() {
  static const MeridotErrorCategoryImpl category;
  return category;
}
const std::error_category& MeridotHttpErrorCategory() {
  static const MeridotHttpErrorCategoryImpl category;
  return category;
}
const std::error_category& FQErrorCategory() {
  static const FQErrorCategoryImpl category;
  return category;
}
const std::error_category& JsonErrorCategory() {
  static const JsonErrorCategoryImpl category;
  return category;
}

std::system_error make_system_error(meridot_error code) {
  return std::system_error(std::error_code(code, MeridotErrorCategory()));
}

std::error_code logExceptionAndReturnErrorCode(const std::string& category,
                                               const CallContext& context) noexcept {
  // The answer for exceptions that carry no code of their own.
  std::error_code result(meridot_error_unknown, MeridotErrorCategory());
  std::string line;
  try {
    try {
      // Rethrows the current exception so the handlers below can sort it by type. With no
      // exception being handled, `throw;` calls std::terminate, which the outer catch cannot stop.
      throw;
    } catch (const std::system_error& e) {
      line = std::string("exception ") + e.what() + " " + e.code().category().name() + ":" +
             std::to_string(e.code().value()) + " " + context.operation;
      result = e.code();
    } catch (const std::exception& e) {
      line = std::string("exception ") + e.what() + " " + context.operation;
    } catch (...) {
      line = "unknown exception " + context.operation;
    }
    // Without a logger for this level the line is dropped, but the code is still returned.
    if (Logger* logger = loggerFor(meridot_loglevel_error)) {
      std::string file = afterLastSlash(context.file);
      // The line goes in as an argument to "%s", so a percent sign in an exception's text is not
      // read as a format.
      logger->log(meridot_loglevel_error, category.c_str(), context.function.c_str(),
                  file.c_str(), context.line, "%s", line.c_str());
    }
  } catch (...) {
    // Out of memory while building the line, or a logger that threw: the code stands.
  }
  return result;
}

}  // namespace meridot
