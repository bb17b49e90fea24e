/*
 * Looks up sign-in settings in the property list and falls back on the values compiled into
 * kDefaults. The public functions share that table through fallback(): signInSetting returns text,
 * signInRedirectAddress builds on that text, and signInWaitMs returns a number.
 */
#include "installengine/ui/SignInSettings.h"

#include <cstdlib>

#include "utility-services/settings/SettingsFile.h"

namespace installengine {
namespace {

// The build's values (LUMORA_SIGNIN_* of installengine/ui/CMakeLists.txt).
const KIVAUtils::SettingsFile::Default kDefaults[] = {
    {kSignInProductionIdentityURL, LUMORA_SIGNIN_PRODUCTION_IDENTITY_URL},
    {kSignInStageIdentityURL, LUMORA_SIGNIN_STAGE_IDENTITY_URL},
    {kSignInProductionDelegationURL, LUMORA_SIGNIN_PRODUCTION_DELEGATION_URL},
    {kSignInStageDelegationURL, LUMORA_SIGNIN_STAGE_DELEGATION_URL},
    {kSignInRedirectURL, LUMORA_SIGNIN_REDIRECT_URL},
    {kSignInProductionClientGuid, LUMORA_SIGNIN_PRODUCTION_CLIENT_GUID},
    {kSignInStageClientGuid, LUMORA_SIGNIN_STAGE_CLIENT_GUID},
    {kSignInProductionClientSecret, LUMORA_SIGNIN_PRODUCTION_CLIENT_SECRET},
    {kSignInStageClientSecret, LUMORA_SIGNIN_STAGE_CLIENT_SECRET},
    {kSignInInitializationWaitMs, "60000"},
    {kSignInPageWaitMs, "60000"},
    {kSignInContinuationWaitMs, "30000"},
    {kSignInProfileWaitMs, "20000"},
};

std::string fallback(const std::string& key) {
  return KIVAUtils::SettingsFile::defaultOf(kDefaults, key);
}

}  // namespace

std::string signInSetting(const std::string& key) {
  const std::string value = KIVAUtils::SettingsFile::text(kSignInSettingsPlist, key, fallback(key));
  // The length is tested first because size() - 3 would wrap around for a shorter key.
  // "RedirectURL" counts as an address, "StageClientGUID" does not.
  const bool address = key.size() > 3 && key.compare(key.size() - 3, 3, "URL") == 0;
  return address ? KIVAUtils::SettingsFile::withoutTrailingSlash(value) : value;
}

std::string signInRedirectAddress() {
  std::string address = signInSetting(kSignInRedirectURL);
  // signInSetting has dropped the closing slash, so it is put back here: "host/done" becomes
  // "host/done/", while "host/done?a=1" stays as it is. The empty test comes first because back()
  // needs a character.
  if (!address.empty() && address.find('?') == std::string::npos && address.back() != '/') address += '/';
  return address;
}

int64_t signInWaitMs(const std::string& key) {
  return KIVAUtils::SettingsFile::milliseconds(kSignInSettingsPlist, key,
                                                std::strtoll(fallback(key).c_str(), nullptr, 10));
}

}  // namespace installengine
