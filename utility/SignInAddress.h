#pragma once
// Addresses met during sign-in: split into the parts that say where they
// lead, compared by origin, and with their secrets masked before they are
// logged or reported. Shared by the installers' sign-in views, so that an
// address is recognised the same way everywhere.

#include <map>
#include <string>

namespace KIVAUtils {

struct WebAddress {
  bool valid = false;
  std::string scheme;     // lower case
  std::string host;       // lower case, without the port or user information
  int port = -1;          // as written, else 443 for https, 80 for http, 0 otherwise
  std::string authority;  // host, with ":port" when one was written
  std::string path;       // "/" when the address has none
  std::string query;      // as written after "?", without the fragment
  std::map<std::string, std::string> parameters;  // decoded; the first of a repeated name
};

// Null-safe: anything that is not scheme://host[...] gives valid false.
WebAddress parseWebAddress(const std::string& text);

// Scheme, host and port equal (scheme and host compared in lower case).
bool sameOrigin(const WebAddress& a, const WebAddress& b);

// scheme://authority of the address; empty when it does not parse.
std::string originOf(const std::string& text);

// True when `address` has the origin of `base` and its path begins with the
// base's path; `rest` is the path after it.
bool underRedirectBase(const std::string& address, const std::string& base, std::string& rest);

// An absolute http or https address (scheme in any case).
bool isWebAddress(const std::string& text);
// An absolute https address (scheme in any case).
bool isSecureWebAddress(const std::string& text);

// The value of query member `name` as written (not decoded), matched as a
// whole name; false when the query has no such member.
bool rawQueryParameter(const std::string& query, const std::string& name, std::string& value);

// The text with every sign-in secret replaced by "****": the values of the
// query members code, device_token, access_token, id_token, token and state
// (plain or percent-encoded, in a query or a fragment), of password,
// device-token and code elements and of such JSON members.
std::string maskSignInSecrets(const std::string& text);

}  // namespace KIVAUtils
