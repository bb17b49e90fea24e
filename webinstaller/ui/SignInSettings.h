#pragma once
// The web installer's sign-in settings: the identity and delegation hosts of
// each environment (scheme and host, no trailing "/"), the browser sign-in
// redirect address (its origin is where sign-in steps end), the health-check
// host, the six client secrets, the sign-in adapter's waits, the installer
// page's web origin and the file name of the views' test hook. They live in the property list
// kWebInstallerSignInPlist under the system root; a missing or empty key
// keeps the build's value (webinstaller/ui/CMakeLists.txt). Values are read
// at each call; secrets are never logged.

#include <cstdint>
#include <string>

namespace webinstaller {

inline constexpr const char* kWebInstallerSignInPlist =
    "/private/var/db/lumora/WebInstallerSignIn.plist";

inline constexpr const char* kSignInProductionIdentityHost = "ProductionIdentityHost";
inline constexpr const char* kSignInStageIdentityHost = "StageIdentityHost";
inline constexpr const char* kSignInProductionDelegationHost = "ProductionDelegationHost";
inline constexpr const char* kSignInStageDelegationHost = "StageDelegationHost";
inline constexpr const char* kSignInHealthCheckHost = "HealthCheckHost";
inline constexpr const char* kSignInRedirectURL = "RedirectURL";
inline constexpr const char* kSignInProductionClientSecret = "ProductionClientSecret";
inline constexpr const char* kSignInStageClientSecret = "StageClientSecret";
inline constexpr const char* kSignInTestClientSecret = "TestClientSecret";
inline constexpr const char* kSignInProductionWebClientSecret = "ProductionWebClientSecret";
inline constexpr const char* kSignInStageWebClientSecret = "StageWebClientSecret";
inline constexpr const char* kSignInTestWebClientSecret = "TestWebClientSecret";
// The installer's own web origin, sent as the main view's Origin.
inline constexpr const char* kSignInInstallerWebOrigin = "InstallerWebOrigin";
// The file name of the views' optional test hook library in Zarvo's common folder.
inline constexpr const char* kViewTestHookLibrary = "ViewTestHookLibrary";
// The adapter's waits in milliseconds (integers or decimal texts).
inline constexpr const char* kSignInInitializeProfileWaitMs = "InitializeProfileWaitMs";
inline constexpr const char* kSignInPavoURLWaitMs = "PavoURLWaitMs";
inline constexpr const char* kSignInORNProfileWaitMs = "ORNProfileWaitMs";
inline constexpr const char* kSignInStoreDeviceTokenWaitMs = "StoreDeviceTokenWaitMs";

// The text of `key`; hosts lose a trailing "/".
std::string signInSetting(const std::string& key);
// A wait of `key`; the default when unset, negative or not a number.
int64_t signInWaitMs(const std::string& key);

}  // namespace webinstaller
