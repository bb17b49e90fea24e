#pragma once
// What may appear in a log: header values that carry secrets are masked and
// the query of an address is cut, since both often hold tokens and keys.

#include <string>

namespace lumora::platform::http {

inline constexpr const char* kMaskedValue = "********";

// True for Authorization, Proxy-Authorization, Cookie, Set-Cookie, API-key
// headers and every name that holds "token", "secret" or "password"
// (compared without regard to case).
bool isSecretHeader(const std::string& name);

// The value itself, or kMaskedValue for a secret header.
std::string loggableHeaderValue(const std::string& name, const std::string& value);

// The address without its query (and fragment) and without user information.
std::string loggableURL(const std::string& url);

}  // namespace lumora::platform::http
