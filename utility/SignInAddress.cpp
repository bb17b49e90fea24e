#include "utility/SignInAddress.h"

#include <cstdlib>
#include <regex>
#include <vector>

#include "utility/StringUtils.h"

namespace KIVAUtils {

WebAddress parseWebAddress(const std::string& text) {
  WebAddress a;
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return a;
  a.scheme = StringUtils::ToLower(text.substr(0, schemeEnd));
  if (a.scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos) return a;
  const size_t start = schemeEnd + 3;
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string::npos) end = text.size();
  std::string authority = text.substr(start, end - start);
  // User information never names the host.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return a;
    a.port = std::atoi(port.c_str());
    host = authority.substr(0, colon);
  }
  a.host = StringUtils::ToLower(host);
  if (a.host.empty()) return a;
  a.authority = StringUtils::ToLower(authority);
  if (a.port < 0) a.port = a.scheme == "https" ? 443 : a.scheme == "http" ? 80 : 0;
  size_t pathEnd = text.find_first_of("?#", end);
  if (pathEnd == std::string::npos) pathEnd = text.size();
  a.path = text.substr(end, pathEnd - end);
  if (a.path.empty()) a.path = "/";
  if (pathEnd < text.size() && text[pathEnd] == '?') {
    size_t queryEnd = text.find('#', pathEnd);
    if (queryEnd == std::string::npos) queryEnd = text.size();
    a.query = text.substr(pathEnd + 1, queryEnd - pathEnd - 1);
    std::vector<std::string> pairs;
    StringUtils::SplitStrings(pairs, a.query, "&");
    for (const std::string& pair : pairs) {
      const size_t eq = pair.find('=');
      std::string name = pair.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      StringUtils::GetURLDecodedString(name);
      StringUtils::GetURLDecodedString(value);
      a.parameters.emplace(name, value);
    }
  }
  a.valid = true;
  return a;
}

bool sameOrigin(const WebAddress& a, const WebAddress& b) {
  return a.valid && b.valid && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string originOf(const std::string& text) {
  const WebAddress a = parseWebAddress(text);
  return a.valid ? a.scheme + "://" + a.authority : "";
}

bool underRedirectBase(const std::string& address, const std::string& base, std::string& rest) {
  const WebAddress b = parseWebAddress(base);
  const WebAddress a = parseWebAddress(address);
  if (!sameOrigin(a, b) || a.path.compare(0, b.path.size(), b.path) != 0) return false;
  rest = a.path.substr(b.path.size());
  return true;
}

bool isWebAddress(const std::string& text) {
  const WebAddress a = parseWebAddress(text);
  return a.valid && (a.scheme == "http" || a.scheme == "https");
}

bool isSecureWebAddress(const std::string& text) {
  const WebAddress a = parseWebAddress(text);
  return a.valid && a.scheme == "https";
}

bool rawQueryParameter(const std::string& query, const std::string& name, std::string& value) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const size_t eq = query.find('=', start);
    const size_t nameEnd = eq == std::string::npos || eq > end ? end : eq;
    if (query.compare(start, nameEnd - start, name) == 0 && nameEnd - start == name.size()) {
      value = nameEnd == end ? std::string() : query.substr(nameEnd + 1, end - nameEnd - 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string maskSignInSecrets(const std::string& text) {
  // The query members whose values are sign-in secrets.
  static const std::string secretMember = "(?:code|device_token|access_token|id_token|token|state)";
  static const std::regex element(R"(<([\w.-]*(?:password|devicetoken)[\w.-]*|code)>[^<]*</\1>)",
                                  std::regex::icase);
  static const std::regex member(R"re("([^"]*(?:password|devicetoken)[^"]*|code)"\s*:\s*"(?:[^"\\]|\\.)*")re",
                                 std::regex::icase);
  // A member begins after "?", "&" or "#", plain or percent-encoded, so that
  // "error_code" is not "code".
  static const std::regex plain("([?&#]" + secretMember + "=)[^&#]*", std::regex::icase);
  static const std::regex encoded("((?:%3F|%26|%23)" + secretMember + "%3D)(?:(?!%26|%23)[^&#])*",
                                  std::regex::icase);
  std::string out = std::regex_replace(text, element, "<$1>****</$1>");
  out = std::regex_replace(out, member, "\"$1\":\"****\"");
  out = std::regex_replace(out, plain, "$1****");
  return std::regex_replace(out, encoded, "$1****");
}

}  // namespace KIVAUtils
