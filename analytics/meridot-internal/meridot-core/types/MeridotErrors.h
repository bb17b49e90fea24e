#pragma once
// The SDK's error codes as std::error_code categories, and the catch-site
// helper that turns the exception being handled into one of them.

#include <string>
#include <system_error>

// The SDK's error code, returned by every exported function.
enum meridot_error {
  meridot_error_none = 0,
  meridot_error_unknown = 1,
  meridot_error_invalid_json = 2,
  meridot_error_invalid_event_format = 3,
  meridot_error_invalid_argument = 4,
  meridot_error_orn_unauthorized = 5,
  meridot_error_disk_full = 6,
  meridot_error_http_callback_not_set = 7,
  meridot_error_http_session_creation_failed = 8,
  meridot_error_http_session_request_failed = 9,
  meridot_error_iaas_file_not_found_or_not_readable = 10,
  meridot_error_iaas_file_empty = 11,
  meridot_error_iaas_file_invalid_format = 12,
  meridot_error_iaas_no_rule_matched = 13,
  meridot_error_ingest_instance_not_found = 14,
  meridot_error_event_too_big = 15,
  meridot_error_cache_lock_error = 16,
  meridot_error_timeout = 17,
  meridot_error_precondition_failed = 18,
  meridot_error_orn_error = 19,
  meridot_error_pqip_bad_request = 20,
  meridot_error_pqip_error = 21,
};

// The outcome of one transfer as the host's HTTP bridge reports it.
enum meridot_http_error {
  meridot_http_error_none = 0,
  meridot_http_error_unknown = 1,
  meridot_http_error_invalid_input = 2,
  meridot_http_error_cancel_ignored = 3,
  meridot_http_error_cancelled = 4,
  meridot_http_error_retriable = 5,
  meridot_http_error_non_retriable = 6,
  meridot_http_error_offline = 7,
};

namespace meridot {

// Errors of the disk queue file.
enum class fq_error {
  none = 0,
  file_open_failed = 1,
  file_limit_exceeded = 2,
  file_corrupt = 3,
};

// Results of the JSON stream parser: 0 to 17 are the JSON reader's parse
// error codes in their order; 18 is a handler's exception.
enum class json_error {
  success = 0,
  exception_thrown = 18,
};

class MeridotErrorCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
};
class MeridotHttpErrorCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
};
class FQErrorCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
};
class JsonErrorCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
};

const std::error_category& MeridotErrorCategory();
const std::error_category& MeridotHttpErrorCategory();
const std::error_category& FQErrorCategory();
const std::error_category& JsonErrorCategory();

inline std::error_code make_error_code(fq_error e) {
  return {static_cast<int>(e), FQErrorCategory()};
}
inline std::error_code make_error_code(json_error e) {
  return {static_cast<int>(e), JsonErrorCategory()};
}

// A std::system_error of `code` in "meridot_error"; what() is the code's message.
std::system_error make_system_error(meridot_error code);

// Where a failure was caught.
struct CallContext {
  CallContext(std::string operation, std::string file, std::string function, int line)
      : operation(std::move(operation)),
        file(std::move(file)),
        function(std::move(function)),
        line(line) {}
  std::string operation;  // the SDK operation the code ran for, or "unknown"
  std::string file;       // source path of the catch site
  std::string function;
  int line;
};

// Only inside an exception handler: writes one error line about the exception
// being handled and returns its code (a system error's own, else unknown).
std::error_code logExceptionAndReturnErrorCode(const std::string& category,
                                               const CallContext& context) noexcept;

}  // namespace meridot

inline std::error_code make_error_code(meridot_error e) {
  return {static_cast<int>(e), meridot::MeridotErrorCategory()};
}
inline std::error_code make_error_code(meridot_http_error e) {
  return {static_cast<int>(e), meridot::MeridotHttpErrorCategory()};
}

namespace std {
template <>
struct is_error_code_enum<meridot_error> : true_type {};
template <>
struct is_error_code_enum<meridot_http_error> : true_type {};
template <>
struct is_error_code_enum<meridot::fq_error> : true_type {};
template <>
struct is_error_code_enum<meridot::json_error> : true_type {};
}  // namespace std
