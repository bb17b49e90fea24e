/*
 * Finds the user's languages and locale, asking the global preferences plist first and the
 * environment when the plist is missing or holds no usable value. The plist and the variables are
 * read again on each call. Environment values lose their encoding and modifier in localeName, and
 * language entries then become tags in toTag.
 */
#include "platform/locale/PreferredLanguages.h"

#include <cstdlib>

#include <optional>

#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"

namespace lumora::platform {
namespace {

std::optional<Plist> globalPreferences() {
  return Plist::load(sysPath(files::kGlobalPreferencesPlist));
}

// "de_DE.UTF-8@euro" -> "de_DE"; empty for the C and POSIX locales.
std::string localeName(std::string value) {
  size_t cut = value.find_first_of(".@");
  if (cut != std::string::npos) value.resize(cut);
  if (value == "C" || value == "POSIX") return {};
  return value;
}

std::string toTag(std::string name) {
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

std::string env(const char* name) {
  // getenv returns null for an unset variable, which std::string must not be built from.
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::vector<std::string> preferredLanguages() {
  if (auto prefs = globalPreferences()) {
    auto languages = prefs->getStringArray("AppleLanguages");
    if (!languages.empty()) return languages;
  }
  std::vector<std::string> out;
  const std::string language = env("LANGUAGE");
  size_t start = 0;
  while (!language.empty() && start <= language.size()) {
    size_t colon = language.find(':', start);
    // For the last item colon is npos; the oversized length is clamped by substr to the rest of
    // the string.
    std::string item = localeName(language.substr(start, colon - start));
    if (!item.empty()) out.push_back(toTag(item));
    // Without this break, npos + 1 would wrap to 0 and the list would start over.
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (out.empty()) {
    std::string lang = localeName(env("LANG"));
    if (!lang.empty()) out.push_back(toTag(lang));
  }
  return out;
}

std::string currentLocaleIdentifier() {
  if (auto prefs = globalPreferences())
    if (auto locale = prefs->getString("AppleLocale"); locale && !locale->empty()) return *locale;
  // The identifier keeps its underscore, and LANGUAGE is not consulted.
  std::string lang = localeName(env("LANG"));
  return lang.empty() ? "en_US" : lang;
}

}  // namespace lumora::platform
