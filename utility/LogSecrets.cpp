#include "utility/LogSecrets.h"

#include <algorithm>

namespace kiva {
namespace {

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Start of the first closing tag "</name" [blanks] ">" at or after `from`.
size_t findClosingTag(const std::string& lower, const std::string& name, size_t from) {
  const std::string open = "</" + name;
  for (size_t pos = lower.find(open, from); pos != std::string::npos;
       pos = lower.find(open, pos + 1)) {
    size_t i = pos + open.size();
    while (i < lower.size() && isBlank(lower[i])) ++i;
    if (i < lower.size() && lower[i] == '>') return pos;
  }
  return std::string::npos;
}

}  // namespace

const std::vector<std::string>& secretElementNames() {
  static const std::vector<std::string> names = {
      "proxyusername", "proxy-user",    "proxyuser", "user",     "username",
      "proxy-password", "proxypassword", "password",  "proxypass"};
  return names;
}

bool holdsAccessToken(const std::string& text) {
  const size_t start = text.find("eyJ");
  return start != std::string::npos && text.find(".eyJ", start) != std::string::npos;
}

std::string maskSecretElements(const std::string& text, const std::vector<std::string>& names) {
  std::string out = text;
  std::string lower = lowerAscii(out);
  for (const std::string& rawName : names) {
    const std::string name = lowerAscii(rawName);
    if (name.empty()) continue;
    size_t pos = 0;
    while ((pos = lower.find("<" + name, pos)) != std::string::npos) {
      const size_t after = pos + 1 + name.size();
      if (after >= lower.size()) break;
      const char next = lower[after];
      // "<user" must not match "<username".
      if (next != '>' && next != '/' && !isBlank(next)) {
        pos = after;
        continue;
      }
      const size_t close = lower.find('>', after);
      if (close == std::string::npos) break;
      size_t last = close;
      while (last > after && isBlank(lower[last - 1])) --last;
      if (last > after && lower[last - 1] == '/') {  // <password/>
        pos = close + 1;
        continue;
      }
      const size_t contentStart = close + 1;
      const size_t closing = findClosingTag(lower, name, contentStart);
      size_t contentEnd = closing == std::string::npos ? lower.size() : closing;
      if (contentEnd > contentStart) {
        out.replace(contentStart, contentEnd - contentStart, "****");
        lower.replace(contentStart, contentEnd - contentStart, "****");
        contentEnd = contentStart + 4;
      }
      pos = contentEnd;
    }
  }
  return out;
}

bool isSecretArgumentKey(const std::string& key) {
  const std::string lower = lowerAscii(key);
  for (const std::string& name : secretElementNames())
    if (lower == name) return true;
  return lower.find("password") != std::string::npos;
}

}  // namespace kiva
