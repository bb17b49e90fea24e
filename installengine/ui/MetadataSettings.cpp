/*
 * Looks up the metadata settings in the engine's property list and falls back to values compiled
 * in as macros. The four public functions only pair a key with its macro; the text and list
 * helpers do the lookup, loading the property list anew each time, so no state is kept between
 * calls.
 */
#include "installengine/ui/MetadataSettings.h"

#include <optional>

#include "installengine/core/EngineSettings.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/settings/SettingsFile.h"
#include "utility/StringUtils.h"

namespace installengine {
namespace {

std::optional<lumora::platform::Plist> settings() {
  return KIVAUtils::SettingsFile::load(kEngineHostsPlist);
}

std::string text(const char* key, const char* fallback) {
  // A property list that does not load, a missing key and an empty text all end at the fallback.
  if (auto plist = settings()) {
    auto value = plist->getString(key);
    if (value && !value->empty()) return *value;
  }
  return fallback;
}

std::vector<std::string> list(const char* key, const char* fallback) {
  if (auto plist = settings(); plist && plist->has(key)) return plist->getStringArray(key);
  std::vector<std::string> entries;
  // The built-in default is one comma-separated text, so "a,b" becomes the two entries "a" and
  // "b".
  KIVAUtils::StringUtils::SplitStrings(entries, fallback, ",");
  return entries;
}

}  // namespace

std::string catalogueAppId() { return text(kCatalogueAppIdKey, LUMORA_ENGINE_CATALOGUE_APP_ID); }
std::string catalogueApiKey() { return text(kCatalogueApiKeyKey, LUMORA_ENGINE_CATALOGUE_API_KEY); }

std::vector<std::string> packageHostAllowList() {
  return list(kPackageHostAllowListKey, LUMORA_ENGINE_PACKAGE_HOST_ALLOW_LIST);
}

std::vector<std::string> adminConsoleAllowList() {
  return list(kAdminConsoleAllowListKey, LUMORA_ENGINE_ADMIN_CONSOLE_ALLOW_LIST);
}

}  // namespace installengine
