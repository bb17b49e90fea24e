#pragma once
// The SDK's HTTP vocabulary: methods, statuses with their printed names, the
// case-insensitive header map, requests and responses, the "http_error"
// category whose values are HTTP statuses, and the error classifications.

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <system_error>

namespace meridot {

// Header names compare ignoring the case of ASCII letters; a name keeps the
// spelling of its first insertion.
struct ci_map_traits {
  struct comp {
    bool operator()(std::string a, std::string b) const;
  };
};

namespace http {

enum class Method : int32_t { GET = 0, POST = 1 };

enum class Status : uint32_t {
  None = 0,
  Continue = 100,
  SwitchingProtocls = 101,
  Ok = 200,
  Created = 201,
  Accepted = 202,
  NonAuthoritativeInformation = 203,
  NoContent = 204,
  ResetContent = 205,
  PartialContent = 206,
  MultiStatus = 207,
  MultipleChoices = 300,
  MovedPermanently = 301,
  Found = 302,
  SeeOther = 303,
  NotModified = 304,
  UseProxy = 305,
  SwitchProxy = 306,
  TemporaryRedirect = 307,
  PermanentRedirect = 308,
  BadRequest = 400,
  Unauthorized = 401,
  PaymentRequired = 402,
  Forbidden = 403,
  NotFound = 404,
  MethodNotAllowed = 405,
  NotAcceptable = 406,
  ProxyAuthenticationRequired = 407,
  RequestTimeout = 408,
  Conflict = 409,
  Gone = 410,
  LengthRequired = 411,
  PreconditionFailed = 412,
  PayloadTooLarge = 413,
  RequestURITooLong = 414,
  UnsupportedMediaType = 415,
  RequestRangeNotSatisfiable = 416,
  ExpectationFailed = 417,
  ImATeapot = 418,
  PreconditionRequired = 428,
  TooManyRequests = 429,
  RequestHeaderFieldsTooLarge = 431,
  InternalServerError = 500,
  NotImplemented = 501,
  BadGateway = 502,
  ServiceUnavailable = 503,
  GatewayTimeout = 504,
  HTTPVersionNotSupported = 505,
  InsufficientStorage = 507,
  NetworkAuthenticationRequired = 511,
  CloudFlareConnectionTimedOut = 522,
};

// The member name of `status`, or null for a code without a member.
const char* statusName(Status status);

// "GET", "POST"; nothing for another value.
std::ostream& operator<<(std::ostream& out, Method method);
// The decimal code, a blank and the member name ("unknown" without one).
std::ostream& operator<<(std::ostream& out, Status status);

using HeaderMap = std::map<std::string, std::string, ci_map_traits::comp>;

struct Request {
  std::string url;
  Method method = Method::GET;
  HeaderMap headers;
  std::string body;  // raw bytes
};
// The method name, a blank and the URL.
std::ostream& operator<<(std::ostream& out, const Request& request);

class HttpErrorCategoryImpl : public std::error_category {
 public:
  ~HttpErrorCategoryImpl() override = default;
  const char* name() const noexcept override;
  std::string message(int value) const override;
};
const std::error_category& HttpErrorCategory();

struct Response {
  Response() = default;
  explicit Response(Status s) : status(s) {}

  // Sets the status; a status 400 to 599 also sets the error {status,
  // "http_error"}. Any other status leaves the error as it is.
  void setStatus(Status s);
  void setError(std::error_code e) { error = e; }
  // Adds the headers not present yet (ignoring case).
  void addHeaders(const HeaderMap& map);
  // Appends at the end, inserts before the end; a chunk past the end is
  // dropped with an error line.
  void addBodyChunk(size_t offset, const char* data, size_t length);
  std::string header(const std::string& name) const;
  // Seconds of "retry-after": 0 without the header, -1 when it is no number.
  int retryAfter() const;

  Status status = Status::None;
  HeaderMap headers;
  std::string body;
  std::error_code error{0, std::system_category()};
};

}  // namespace http

// "http_error" values of 500 or more.
bool isServiceError(std::error_code error);
// "http_error" 403.
bool isInvalidApiKey(std::error_code error);

}  // namespace meridot
