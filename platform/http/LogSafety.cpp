/*
 * Decides by header name which values to mask, and shortens addresses by plain string search
 * without parsing them.
 */
#include "platform/http/LogSafety.h"

#include <algorithm>
#include <cctype>

namespace lumora::platform::http {

bool isSecretHeader(const std::string& name) {
  std::string n = name;
  std::transform(n.begin(), n.end(), n.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "set-cookie")
    return true;
  // Part of the name is enough: X-Auth-Token matches through "token".
  for (const char* word : {"api-key", "api_key", "apikey", "token", "secret", "password"})
    if (n.find(word) != std::string::npos) return true;
  return false;
}

std::string loggableHeaderValue(const std::string& name, const std::string& value) {
  return isSecretHeader(name) ? kMaskedValue : value;
}

std::string loggableURL(const std::string& url) {
  std::string out = url.substr(0, url.find_first_of("?#"));
  size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    size_t authStart = scheme + 3;
    size_t authEnd = out.find('/', authStart);
    if (authEnd == std::string::npos) authEnd = out.size();
    size_t at = out.rfind('@', authEnd);
    if (at != std::string::npos && at >= authStart) out.erase(authStart, at + 1 - authStart);
  }
  return out;
}

}  // namespace lumora::platform::http
