/*
 * Looks up deployment settings in property lists. milliseconds() builds on text(), and text() on
 * load(), which reports a damaged file and leaves the caller with its fallback. The only state
 * kept between calls is the set of faults already reported.
 */
#include "utility-services/settings/SettingsFile.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "utility/LogHooks.h"
#include "utility/LogLevel.h"

namespace KIVAUtils {

namespace {

// Named once per process and fault: settings are read at each call.
void reportDamaged(const std::string& path, const std::string& problem) {
  static std::mutex mutex;
  static std::set<std::string> told;
  {
    // The lock covers only the set. The log call runs outside it, so a log hook that reads
    // settings itself does not deadlock here.
    std::lock_guard<std::mutex> lock(mutex);
    if (!told.insert(path + '\n' + problem).second) return;
  }
  UtilLog(nullptr, kiva::WARN, "SettingsFile",
          "The settings file %s is damaged (%s); its settings are not used and the built-in "
          "values apply. Correct the file or remove it.",
          path.c_str(), problem.c_str());
}

}  // namespace

std::optional<lumora::platform::Plist> SettingsFile::load(const char* plist) {
  const std::string path = lumora::platform::sysPath(plist);
  std::string problem;
  auto settings = lumora::platform::Plist::load(path, problem);
  if (!problem.empty()) reportDamaged(path, problem);
  return settings;
}

std::string SettingsFile::text(const char* plist, const std::string& key,
                               const std::string& fallback) {
  std::string value;
  auto settings = load(plist);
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
  // The empty fallback marks an unset key. "1500" passes, while "12ms" stops at the m and gives
  // the fallback.
  const std::string value = text(plist, key, "");
  char* end = nullptr;
  // strtoll sets errno only on failure, so a value left by an earlier call would otherwise read as
  // out of range.
  errno = 0;
  const long long ms = std::strtoll(value.c_str(), &end, 10);
  // Out of range is no number: a clamped maximum would overflow the
  // deadlines computed from it.
  if (value.empty() || *end != '\0' || ms < 0 || errno == ERANGE) return fallback;
  return ms;
}

}  // namespace KIVAUtils
