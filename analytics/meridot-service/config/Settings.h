#pragma once
// Values of the built-in configuration documents that are settings: the
// property list kMeridotSettingsPlist under the system root, else the
// build's values. Keys: "IdentityHostStage", "IdentityHostProduction",
// "PermissionHostStage", "PermissionHostProduction", "EncryptionPassphrase".

#include <string>

#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"

namespace meridot::service::config {

inline constexpr const char* kMeridotSettingsPlist = "/private/var/db/lumora/MeridotSettings.plist";

std::string identityHostSetting(meridot_environment environment);
std::string permissionHostSetting(meridot_environment environment);
std::string encryptionPassphraseSetting();

// `text` as a JSON string literal, quotes included.
std::string jsonQuoted(const std::string& text);

}  // namespace meridot::service::config
