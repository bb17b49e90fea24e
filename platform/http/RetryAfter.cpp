#include "platform/http/RetryAfter.h"

#include <curl/curl.h>

#include <cctype>

namespace lumora::platform::http {

int64_t retryAfterSeconds(const std::string& value, time_t now) {
  size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return -1;
  size_t last = value.find_last_not_of(" \t");
  const std::string text = value.substr(first, last - first + 1);
  bool digits = true;
  for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits) {
    // Beyond any wait anyone honours; kept from overflowing.
    if (text.size() > 12) return INT64_C(999999999999);
    return std::stoll(text);
  }
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == static_cast<time_t>(-1)) return -1;
  return when > now ? static_cast<int64_t>(when - now) : 0;
}

}  // namespace lumora::platform::http
