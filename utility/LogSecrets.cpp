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

bool holdsAccessToken(std::string_view text) {
  const size_t start = text.find("eyJ");
  return start != std::string_view::npos && text.find(".eyJ", start) != std::string_view::npos;
}

std::string maskSecretElements(const std::string& text, const std::vector<std::string>& names) {
  std::vector<std::string> lowerNames;
  for (const std::string& name : names)
    if (!name.empty()) lowerNames.push_back(lowerAscii(name));
  const std::string lower = lowerAscii(text);
  std::string out;
  out.reserve(text.size());
  // One pass from left to right: an element that is masked is skipped whole,
  // so secrets nested in it, or elements overlapping it, cannot undo the mask.
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = lower.find('<', pos);
    if (open == std::string::npos) break;
    const std::string* name = nullptr;
    for (const std::string& candidate : lowerNames) {
      const size_t after = open + 1 + candidate.size();
      // "<user" must not match "<username".
      if (after < lower.size() && lower.compare(open + 1, candidate.size(), candidate) == 0 &&
          (lower[after] == '>' || lower[after] == '/' || isBlank(lower[after]))) {
        name = &candidate;
        break;
      }
    }
    if (!name) {
      out.append(text, pos, open + 1 - pos);
      pos = open + 1;
      continue;
    }
    // The first ">" ends the tag, also one inside an attribute value: that
    // only masks more, and the same text always splits the same way.
    const size_t close = lower.find('>', open + 1 + name->size());
    if (close == std::string::npos) break;  // cut inside the tag: nothing follows
    size_t last = close;
    while (last > open && isBlank(lower[last - 1])) --last;
    out.append(text, pos, close + 1 - pos);
    pos = close + 1;
    if (lower[last - 1] == '/') continue;  // <password/>
    const size_t closing = findClosingTag(lower, *name, pos);
    const size_t contentEnd = closing == std::string::npos ? text.size() : closing;
    if (contentEnd > pos) out += "****";
    pos = contentEnd;
  }
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

bool isSecretArgumentKey(const std::string& key) {
  const std::string lower = lowerAscii(key);
  for (const std::string& name : secretElementNames())
    if (lower == name) return true;
  return lower.find("password") != std::string::npos;
}

}  // namespace kiva
