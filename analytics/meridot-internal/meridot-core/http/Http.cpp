/*
 * Collects an HTTP response piece by piece and turns status codes into names and error codes. A
 * Response is filled through setStatus, addHeaders and addBodyChunk, and a status from 400 to 599
 * also becomes an error in the "http_error" category. The stream output and the category's
 * messages draw on one table of names. The two classifiers at the end compare categories by
 * address, so they rely on HttpErrorCategory returning one shared object.
 */
#include "analytics/meridot-internal/meridot-core/http/Http.h"

#include <algorithm>
#include <cctype>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/utils/Stoi.h"

namespace meridot {

// Takes both names by value so that it can lowercase them in place. "Retry-After" and
// "retry-after" then compare as neither less than the other, which a std::map treats as the same
// key.
bool ci_map_traits::comp::operator()(std::string a, std::string b) const {
  auto lower = [](std::string& s) {
    // The cast to unsigned char is needed: tolower is undefined for a negative char, which a byte
    // above 127 is where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  lower(a);
  lower(b);
  return a < b;
}

namespace http {

namespace {

struct NamedStatus {
  uint32_t code;
  const char* name;
};

// Searched from the front, so the order carries no meaning. A status added to the enum but not
// here prints as "unknown".
const NamedStatus kStatuses[] = {
    {0, "None"},
    {100, "Continue"},
    {101, "SwitchingProtocls"},
    {200, "Ok"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "NonAuthoritativeInformation"},
    {204, "NoContent"},
    {205, "ResetContent"},
    {206, "PartialContent"},
    {207, "MultiStatus"},
    {300, "MultipleChoices"},
    {301, "MovedPermanently"},
    {302, "Found"},
    {303, "SeeOther"},
    {304, "NotModified"},
    {305, "UseProxy"},
    {306, "SwitchProxy"},
    {307, "TemporaryRedirect"},
    {308, "PermanentRedirect"},
    {400, "BadRequest"},
    {401, "Unauthorized"},
    {402, "PaymentRequired"},
    {403, "Forbidden"},
    {404, "NotFound"},
    {405, "MethodNotAllowed"},
    {406, "NotAcceptable"},
    {407, "ProxyAuthenticationRequired"},
    {408, "RequestTimeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "LengthRequired"},
    {412, "PreconditionFailed"},
    {413, "PayloadTooLarge"},
    {414, "RequestURITooLong"},
    {415, "UnsupportedMediaType"},
    {416, "RequestRangeNotSatisfiable"},
    {417, "ExpectationFailed"},
    {418, "ImATeapot"},
    {428, "PreconditionRequired"},
    {429, "TooManyRequests"},
    {431, "RequestHeaderFieldsTooLarge"},
    {500, "InternalServerError"},
    {501, "NotImplemented"},
    {502, "BadGateway"},
    {503, "ServiceUnavailable"},
    {504, "GatewayTimeout"},
    {505, "HTTPVersionNotSupported"},
    {507, "InsufficientStorage"},
    {511, "NetworkAuthenticationRequired"},
    {522, "CloudFlareConnectionTimedOut"},
};

}  // namespace

const char* statusName(Status status) {
  const auto code = static_cast<uint32_t>(status);
  for (const auto& s : kStatuses)
    if (s.code == code) return s.name;
  return nullptr;
}

std::ostream& operator<<(std::ostream& out, Method method) {
  switch (method) {
    case Method::GET:
      return out << "GET";
    case Method::POST:
      return out << "POST";
  }
  // Reached only by a number cast to Method that matches neither member.
  return out;
}

std::ostream& operator<<(std::ostream& out, Status status) {
  const char* name = statusName(status);
  return out << static_cast<uint32_t>(status) << ' ' << (name ? name : "unknown");
}

std::ostream& operator<<(std::ostream& out, const Request& request) {
  return out << request.method << ' ' << request.url;
}

const char* HttpErrorCategoryImpl::name() const noexcept { return "http_error"; }

std::string HttpErrorCategoryImpl::message(int value) const {
  // Codes 1 to 399 skip the table: 404 gives "NotFound", but 200 gives "Unrecognized HTTP status
  // code 200" although it has a name.
  if (value == 0 || value >= 400) {
    if (const char* name = statusName(static_cast<Status>(value))) return name;
  }
  return "Unrecognized HTTP status code " + std::to_string(value);
}

const std::error_category& HttpErrorCategory() {
  // An error_code keeps a pointer to its category, so the object must be unique and outlive its
  // users; a local static is built once, on first use.
  static const HttpErrorCategoryImpl category;
  return category;
}

void Response::setStatus(Status s) {
  status = s;
  const auto code = static_cast<uint32_t>(s);
  if (code >= 400 && code < 600) error = {static_cast<int>(code), HttpErrorCategory()};
}

void Response::addHeaders(const HeaderMap& map) {
  // insert leaves an existing key alone: with "Retry-After: 5" stored, a later "retry-after: 9" is
  // dropped.
  for (const auto& entry : map) headers.insert(entry);
}

void Response::addBodyChunk(size_t offset, const char* data, size_t length) {
  const size_t n = body.size();
  if (offset == n) {
    body.append(data, length);
  } else if (offset < n) {
    // Later bytes move back and none are overwritten: "cd" at offset 2 of "abef" gives "abcdef".
    body.insert(offset, data, length);
  } else {
    // The bytes stay out of the log: the same responders carry tokens.
    MERIDOT_LOG(meridot_loglevel_error, "http", "addBodyChunk", __FILE__, __LINE__,
                "Missing chunk of the response body. Asked to insert %zu bytes at offset %zu, "
                "but our body only has length %zu",
                length, offset, n);
  }
}

std::string Response::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

int Response::retryAfter() const {
  auto it = headers.find("retry-after");
  if (it == headers.end()) return 0;
  return meridot::stoi(it->second);
}

}  // namespace http

bool isServiceError(std::error_code error) {
  // The category test comes first because the same number in another category, such as a system
  // error, means something else.
  return &error.category() == &http::HttpErrorCategory() && error.value() >= 500;
}

bool isInvalidApiKey(std::error_code error) {
  return &error.category() == &http::HttpErrorCategory() && error.value() == 403;
}

}  // namespace meridot
