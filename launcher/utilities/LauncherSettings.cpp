/*
 * Looks up each launcher setting in a property list and falls back to a build default or to the
 * address the caller passed.
 */
#include "launcher/utilities/LauncherSettings.h"

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/settings/SettingsFile.h"

namespace launcher {

namespace {

std::string setting(const char* key, const std::string& fallback,
                    const char* file = kLauncherHostsPlist) {
  // A file that does not load, a missing key and an empty text all end at the fallback.
  if (auto plist = KIVAUtils::SettingsFile::load(file))
    if (auto value = plist->getString(key); value && !value->empty()) return *value;
  return fallback;
}

}  // namespace

std::string packageServiceHost() {
  return setting(kPackageServiceHostKey, LUMORA_LAUNCHER_PACKAGE_SERVICE_HOST);
}

std::string packageServiceApiKey() {
  return setting(kPackageServiceApiKeyKey, LUMORA_LAUNCHER_PACKAGE_SERVICE_API_KEY);
}

std::string productPageAddress(const std::string& dictionaryAddress) {
  return setting(kProductPageAddressKey, dictionaryAddress);
}

}  // namespace launcher
