/*
 * Looks up sign-in settings by combining a property list on disk with a table of built-in values.
 * Both public functions take the table's value through fallback() and pass it to the SettingsFile
 * reader as the default, so the list overrides the build one key at a time. Waits share the table
 * with the texts, so their defaults are stored as decimal text and turned into numbers on the way
 * out.
 */
#include "webinstaller/ui/SignInSettings.h"

#include <cstdlib>

#include "utility-services/settings/SettingsFile.h"

namespace webinstaller {
namespace {

// The build's values (LUMORA_WXM_SIGNIN_* of webinstaller/ui/CMakeLists.txt).
const KIVAUtils::SettingsFile::Default kDefaults[] = {
    {kSignInProductionIdentityHost, LUMORA_WXM_SIGNIN_PRODUCTION_IDENTITY_HOST},
    {kSignInStageIdentityHost, LUMORA_WXM_SIGNIN_STAGE_IDENTITY_HOST},
    {kSignInProductionDelegationHost, LUMORA_WXM_SIGNIN_PRODUCTION_DELEGATION_HOST},
    {kSignInStageDelegationHost, LUMORA_WXM_SIGNIN_STAGE_DELEGATION_HOST},
    {kSignInHealthCheckHost, LUMORA_WXM_SIGNIN_HEALTH_CHECK_HOST},
    {kSignInRedirectURL, LUMORA_WXM_SIGNIN_REDIRECT_URL},
    {kSignInProductionClientSecret, LUMORA_WXM_SIGNIN_PRODUCTION_CLIENT_SECRET},
    {kSignInStageClientSecret, LUMORA_WXM_SIGNIN_STAGE_CLIENT_SECRET},
    {kSignInTestClientSecret, LUMORA_WXM_SIGNIN_TEST_CLIENT_SECRET},
    {kSignInProductionWebClientSecret, LUMORA_WXM_SIGNIN_PRODUCTION_WEB_CLIENT_SECRET},
    {kSignInStageWebClientSecret, LUMORA_WXM_SIGNIN_STAGE_WEB_CLIENT_SECRET},
    {kSignInTestWebClientSecret, LUMORA_WXM_SIGNIN_TEST_WEB_CLIENT_SECRET},
    {kSignInInstallerWebOrigin, LUMORA_WXM_INSTALLER_WEB_ORIGIN},
#ifdef LUMORA_TEST_BUILD
    {kViewTestHookLibrary, LUMORA_WXM_VIEW_TEST_HOOK},
#endif
    {kSignInInitializeProfileWaitMs, "60000"},
    {kSignInPavoURLWaitMs, "60000"},
    {kSignInORNProfileWaitMs, "200000"},
    {kSignInStoreDeviceTokenWaitMs, "200000"},
};

// The row for kViewTestHookLibrary is in the table only when LUMORA_TEST_BUILD is defined.
std::string fallback(const std::string& key) {
  return KIVAUtils::SettingsFile::defaultOf(kDefaults, key);
}

}  // namespace

std::string signInSetting(const std::string& key) {
  const std::string value = KIVAUtils::SettingsFile::text(kWebInstallerSignInPlist, key, fallback(key));
  // A key counts as a host by its last four letters: "StageIdentityHost" loses a trailing "/",
  // "RedirectURL" does not.
  const bool address = key.size() > 4 && key.compare(key.size() - 4, 4, "Host") == 0;
  return address ? KIVAUtils::SettingsFile::withoutTrailingSlash(value) : value;
}

int64_t signInWaitMs(const std::string& key) {
  // "60000" becomes 60000; strtoll gives 0 for text that does not start with a number.
  return KIVAUtils::SettingsFile::milliseconds(kWebInstallerSignInPlist, key,
                                                std::strtoll(fallback(key).c_str(), nullptr, 10));
}

}  // namespace webinstaller
