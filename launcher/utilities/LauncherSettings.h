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

// The address the error screen's link opens; without it the dictionary's
// "$$$/QBT/ZORLink" text.
inline constexpr const char* kProductPageAddressKey = "ProductPageAddress";

// Read afresh on every call.
std::string packageServiceHost();
std::string packageServiceApiKey();
// `dictionaryAddress` when the setting is missing or empty.
std::string productPageAddress(const std::string& dictionaryAddress);

}  // namespace launcher
