#include "utility-services/settings/SettingsFile.h"

#include <cerrno>
#include <cstdlib>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"

namespace KIVAUtils {

std::string SettingsFile::text(const char* plist, const std::string& key,
                               const std::string& fallback) {
  std::string value;
  auto settings = lumora::platform::Plist::load(lumora::platform::sysPath(plist));
  if (settings) {
    if (auto text = settings->getString(key)) value = *text;
    else if (auto number = settings->getInt(key)) value = std::to_string(*number);
  }
  return value.empty() ? fallback : value;
}

std::string SettingsFile::withoutTrailingSlash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

int64_t SettingsFile::milliseconds(const char* plist, const std::string& key, int64_t fallback) {
  const std::string value = text(plist, key, "");
  char* end = nullptr;
  errno = 0;
  const long long ms = std::strtoll(value.c_str(), &end, 10);
  // Out of range is no number: a clamped maximum would overflow the
  // deadlines computed from it.
  if (value.empty() || *end != '\0' || ms < 0 || errno == ERANGE) return fallback;
  return ms;
}

}  // namespace KIVAUtils
