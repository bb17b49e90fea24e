/*
 * Splits web addresses into their parts, compares them by origin, and blanks sign-in secrets out
 * of text. The address helpers go through parseWebAddress and trust its result only when valid is
 * set, except rawQueryParameter, which scans a bare query string itself. Masking is separate: it
 * accepts arbitrary text rather than a parsed address, and sends it through four passes in turn,
 * each building a new string from the previous one's output. Nothing here keeps state between
 * calls; the only shared data is a constant table of member names.
 */
#include "utility/SignInAddress.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "utility/StringUtils.h"

namespace KIVAUtils {

// Every early return hands back a partly filled result, for example a scheme without a host, so
// callers must check valid before using any field.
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
  // A colon with "]" after it lies inside a bracketed IPv6 host and is no port mark. "[::1]"
  // therefore stays whole, while "[::1]:8080" splits at its last colon into "[::1]" and 8080.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // Five digits at most keep the number within the range of int for atoi. A colon with nothing
    // after it makes the address invalid.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return a;
    a.port = std::atoi(port.c_str());
    host = authority.substr(0, colon);
  }
  a.host = StringUtils::ToLower(host);
  if (a.host.empty()) return a;
  // Unlike host, authority keeps a port that was written out: "Host:8443" becomes "host:8443" here
  // and "host" above.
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
    // Decoding comes after the split at "&" and the first "=", so an encoded "%26" or "%3D" stays
    // part of its name or value. A pair without "=" gets an empty value.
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

// Two invalid addresses are never the same origin, even if their fields match.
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

// Finds the first member with exactly this name and returns its value still percent-encoded; value
// is untouched when there is none.
bool rawQueryParameter(const std::string& query, const std::string& name, std::string& value) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const size_t eq = query.find('=', start);
    // An "=" beyond end belongs to a later member. In "a&b=1" the first "=" is at 3 but the member
    // ends at 1, so "a" is a name with an empty value.
    const size_t nameEnd = eq == std::string::npos || eq > end ? end : eq;
    if (query.compare(start, nameEnd - start, name) == 0 && nameEnd - start == name.size()) {
      value = nameEnd == end ? std::string() : query.substr(nameEnd + 1, end - nameEnd - 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

namespace {

// Each masking pass reads the text once, left to right; a match resumes the
// scan after it, as a replace-all would.

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so word must be given in lower case. Running past the end of the text
// counts as no match, which lets callers pass positions at or beyond it.
bool startsWithNoCase(const std::string& text, size_t at, const char* word) {
  for (size_t i = 0; word[i]; ++i)
    if (at + i >= text.size() || lowered(text[at + i]) != word[i]) return false;
  return true;
}

bool equalsNoCase(const std::string& text, size_t at, size_t length, const char* word) {
  return std::char_traits<char>::length(word) == length && startsWithNoCase(text, at, word);
}

// True when text[at, at + length) holds "password" or "devicetoken" in any case.
bool namesSecret(const std::string& text, size_t at, size_t length) {
  for (size_t i = at; i < at + length; ++i)
    for (const char* word : {"password", "devicetoken"}) {
      const size_t size = std::char_traits<char>::length(word);
      // The whole word must fit inside the range; a match that runs over its end does not count.
      if (i + size <= at + length && startsWithNoCase(text, i, word)) return true;
    }
  return false;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// <name>text</name> where the name (letters, digits, "_", "." or "-") holds
// password or devicetoken, or is code; names compared in any case.
std::string maskSecretElements(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
    size_t nameEnd = at + 1;
    while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
    const size_t length = nameEnd - at - 1;
    const bool secret = nameEnd < text.size() && text[nameEnd] == '>' &&
                        (namesSecret(text, at + 1, length) || equalsNoCase(text, at + 1, length, "code"));
    // The next "<" must open the matching closing tag, so an element with other elements inside is
    // left as it is.
    const size_t close = secret ? text.find('<', nameEnd + 1) : std::string::npos;
    if (close == std::string::npos || text.compare(close, 2, "</") != 0 ||
        close + 2 + length >= text.size() || text[close + 2 + length] != '>' ||
        !std::equal(text.begin() + at + 1, text.begin() + nameEnd, text.begin() + close + 2,
                    [](char a, char b) { return lowered(a) == lowered(b); })) {
      // Moves past this "<" only. Since copied stays behind, the skipped text is carried over with
      // the next append.
      ++at;
      continue;
    }
    const std::string name = text.substr(at + 1, length);
    out.append(text, copied, at - copied).append("<" + name + ">****</" + name + ">");
    // Skips "</", the name and ">". In "<code>ab</code>" close is 8 and length 4, so the scan
    // resumes at 15, the end of the text.
    copied = at = close + 3 + length;
  }
  return out.append(text, copied, std::string::npos);
}

// "name" : "value" where the name holds password or devicetoken, or is code
// (in any case); the value may hold escapes. Written back as "name":"****".
std::string maskSecretMembers(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at)) {
    const size_t nameEnd = text.find('"', at + 1);
    if (nameEnd == std::string::npos) break;
    const size_t length = nameEnd - at - 1;
    size_t p = nameEnd + 1;
    bool found = namesSecret(text, at + 1, length) || equalsNoCase(text, at + 1, length, "code");
    if (found) {
      while (p < text.size() && isBlank(text[p])) ++p;
      found = p < text.size() && text[p] == ':';
      // Steps over the colon first, then over blanks. Only a quoted value qualifies; a number or
      // null after the colon is left alone.
      for (++p; found && p < text.size() && isBlank(text[p]);) ++p;
      found = found && p < text.size() && text[p] == '"';
    }
    // A value that finds no closing quote fails at the end or at a broken
    // escape; no later value can begin inside it (its opening quote follows
    // ":" or a blank, never a backslash), so each byte is read once.
    size_t valueEnd = std::string::npos;
    for (size_t v = p + 1; found && v < text.size(); ++v) {
      if (text[v] == '"') {
        valueEnd = v;
        break;
      }
      // A backslash takes the next character with it, so an escaped quote does not end the value.
      // An escape cut off by a line break or the end of the text leaves the member unmasked.
      if (text[v] != '\\') continue;
      if (v + 1 >= text.size() || text[v + 1] == '\n' || text[v + 1] == '\r') break;
      ++v;
    }
    if (valueEnd == std::string::npos) {
      // Advances by one character, so the quote that closed this name is tried next as an opening
      // one.
      ++at;
      continue;
    }
    out.append(text, copied, at - copied).append("\"").append(text, at + 1, length).append("\":\"****\"");
    copied = at = valueEnd + 1;
  }
  return out.append(text, copied, std::string::npos);
}

// The query members whose values are sign-in secrets.
const char* const kSecretMembers[] = {"code", "device_token", "access_token", "id_token", "token", "state"};

// Length of the secret member name (and the "=" or "%3D" after it) at `at`;
// 0 when none begins there.
size_t secretMemberAt(const std::string& text, size_t at, const char* equals) {
  for (const char* name : kSecretMembers) {
    const size_t size = std::char_traits<char>::length(name);
    // The separator must follow the name directly, so "codex=" is not "code", and the order of the
    // table does not matter.
    if (startsWithNoCase(text, at, name) && startsWithNoCase(text, at + size, equals))
      return size + std::char_traits<char>::length(equals);
  }
  return 0;
}

// A member begins after "?", "&" or "#", so that "error_code" is not "code";
// its value runs to the next "&" or "#".
std::string maskPlainMembers(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find_first_of("?&#"); at != std::string::npos; at = text.find_first_of("?&#", at)) {
    const size_t length = secretMemberAt(text, at + 1, "=");
    if (length == 0) {
      ++at;
      continue;
    }
    const size_t valueStart = at + 1 + length;
    out.append(text, copied, valueStart - copied).append("****");
    // Stops on the separator rather than after it, because it may begin the next secret. In
    // "?code=a&state=b" the first value starts at 6 and the scan resumes at the "&" at 7, giving
    // "?code=****&state=****". The min turns a missing separator into the end of the text.
    at = copied = std::min(text.find_first_of("&#", valueStart), text.size());
  }
  return out.append(text, copied, std::string::npos);
}

// "%3F" is left out because it can begin a member but does not end a value.
bool isEncodedSeparator(const std::string& text, size_t at) {
  return startsWithNoCase(text, at, "%26") || startsWithNoCase(text, at, "%23");
}

// The same members percent-encoded inside another member's value: after
// "%3F", "%26" or "%23", up to the next "%26", "%23", "&" or "#".
std::string maskEncodedMembers(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
    const size_t length = (startsWithNoCase(text, at, "%3f") || isEncodedSeparator(text, at))
                              ? secretMemberAt(text, at + 3, "%3d")
                              : 0;
    if (length == 0) {
      ++at;
      continue;
    }
    // The 3 is the length of the encoded separator. For "%26code%3Dabc%26x" length is 7, the value
    // spans 10 to 13, and the result is "%26code%3D****%26x".
    const size_t valueStart = at + 3 + length;
    size_t end = valueStart;
    while (end < text.size() && text[end] != '&' && text[end] != '#' && !isEncodedSeparator(text, end)) ++end;
    out.append(text, copied, valueStart - copied).append("****");
    at = copied = end;
  }
  return out.append(text, copied, std::string::npos);
}

}  // namespace

// The innermost call runs first: elements, quoted members, plain query members, then encoded ones.
// Text in which no pass finds a match comes back unchanged.
std::string maskSignInSecrets(const std::string& text) {
  return maskEncodedMembers(maskPlainMembers(maskSecretMembers(maskSecretElements(text))));
}

}  // namespace KIVAUtils
