#pragma once
// Settings of the product metadata, kept with the engine's service hosts in
// the property list installengine::kEngineHostsPlist under the system root:
// the catalogue request's app id and API key (texts) and the two address
// allow-lists (arrays of origins, "https://host" without a path). A missing
// key, or an empty text, keeps the build's default
// (installengine/ui/CMakeLists.txt); an array that is there, even empty, is
// the list. Read afresh on every call. The API key is never logged.

#include <string>
#include <vector>

namespace installengine {

inline constexpr const char* kCatalogueAppIdKey = "CatalogueAppId";
inline constexpr const char* kCatalogueApiKeyKey = "CatalogueAPIKey";
inline constexpr const char* kPackageHostAllowListKey = "PackageHostAllowList";
inline constexpr const char* kAdminConsoleAllowListKey = "AdminConsoleAllowList";

std::string catalogueAppId();
std::string catalogueApiKey();
// The package service's storage origins that package addresses may use.
std::vector<std::string> packageHostAllowList();
// The admin console origins; the first one replaces an address off the list.
std::vector<std::string> adminConsoleAllowList();

}  // namespace installengine
