/*
 * Looks up single settings in a property list under the system root and falls back to values fixed
 * at build time. Nothing is cached: each lookup loads the file, so an edit shows at the next call.
 * jsonQuoted() prepares such values for insertion into JSON text.
 */
#include "analytics/meridot-service/config/Settings.h"

#include <cstdio>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"

namespace meridot::service::config {

namespace {

std::string setting(const char* key, const char* fallback) {
  auto settings = lumora::platform::Plist::load(lumora::platform::sysPath(kMeridotSettingsPlist));
  if (settings) {
    auto value = settings->getString(key);
    // An empty text counts as absent, so the file cannot blank out a value.
    if (value && !value->empty()) return *value;
  }
  return fallback;
}

}  // namespace

// Any environment other than prod gets the stage host.
std::string identityHostSetting(meridot_environment environment) {
  return environment == meridot_environment_prod
             ? setting("IdentityHostProduction", LUMORA_MERIDOT_IDENTITY_HOST_PRODUCTION)
             : setting("IdentityHostStage", LUMORA_MERIDOT_IDENTITY_HOST_STAGE);
}

std::string permissionHostSetting(meridot_environment environment) {
  return environment == meridot_environment_prod
             ? setting("PermissionHostProduction", LUMORA_MERIDOT_PERMISSION_HOST_PRODUCTION)
             : setting("PermissionHostStage", LUMORA_MERIDOT_PERMISSION_HOST_STAGE);
}

std::string encryptionPassphraseSetting() {
  return setting("EncryptionPassphrase", LUMORA_MERIDOT_ENCRYPTION_PASSPHRASE);
}

std::string jsonQuoted(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned so that UTF-8 bytes from 0x80 up are not negative, which would send them into
  // the control character branch.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace meridot::service::config
