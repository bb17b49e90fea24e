#pragma once
// The launcher's service hosts are settings: the property list
// kLauncherHostsPlist under the system root. A missing or empty key keeps the
// build's default (launcher/utilities/CMakeLists.txt).

#include <string>

namespace launcher {

inline constexpr const char* kLauncherHostsPlist = "/private/var/db/lumora/LauncherHosts.plist";
// The production host of the product catalogue's package service
// ("host" or "host:port").
inline constexpr const char* kPackageServiceHostKey = "PackageServiceHost";

// The package service's "x-api-key" value.
inline constexpr const char* kPackageServiceApiKeyKey = "PackageServiceApiKey";

// Read afresh on every call.
std::string packageServiceHost();
std::string packageServiceApiKey();

}  // namespace launcher
