#pragma once
// Sign-in settings: the identity and delegation service addresses of each
// environment, the browser sign-in redirect address, the client GUIDs and
// secrets, and the sign-in waits. They live in the property list
// kSignInSettingsPlist under the system root; a missing or empty key keeps
// the build's value (installengine/ui/CMakeLists.txt). Secrets are never logged.

#include <cstdint>
#include <string>

namespace installengine {

inline constexpr const char* kSignInSettingsPlist = "/private/var/db/lumora/SignInSettings.plist";

inline constexpr const char* kSignInProductionIdentityURL = "ProductionIdentityServiceURL";
inline constexpr const char* kSignInStageIdentityURL = "StageIdentityServiceURL";
inline constexpr const char* kSignInProductionDelegationURL = "ProductionDelegationServiceURL";
inline constexpr const char* kSignInStageDelegationURL = "StageDelegationServiceURL";
inline constexpr const char* kSignInRedirectURL = "RedirectURL";
inline constexpr const char* kSignInProductionClientGuid = "ProductionClientGUID";
inline constexpr const char* kSignInStageClientGuid = "StageClientGUID";
inline constexpr const char* kSignInProductionClientSecret = "ProductionClientSecret";
inline constexpr const char* kSignInStageClientSecret = "StageClientSecret";
// Waits in milliseconds (integers or decimal texts).
inline constexpr const char* kSignInInitializationWaitMs = "InitializationWaitMs";
inline constexpr const char* kSignInPageWaitMs = "SignInPageWaitMs";
inline constexpr const char* kSignInContinuationWaitMs = "ContinuationWaitMs";
inline constexpr const char* kSignInProfileWaitMs = "ProfileWaitMs";

// The text of `key`, read now; addresses lose a trailing "/".
std::string signInSetting(const std::string& key);
// The browser sign-in redirect address as it is both sent to the delegation
// service and watched for in the sign-in views: the setting, with its "/"
// at the end when it has no query.
std::string signInRedirectAddress();
// A wait of `key` in milliseconds; the default when unset or not a number.
int64_t signInWaitMs(const std::string& key);

}  // namespace installengine
