#pragma once
// The web installer's deployment settings: the property list
// kWebInstallerSettingsPlist under the system root. The hosts of the product
// catalogue service are a scheme and host without a trailing "/"; the ingest
// configuration GUIDs and API key are texts. A missing or empty key keeps
// the build's default (webinstaller/core/CMakeLists.txt). Values are read at
// each call, so tests may change the file between calls; none is ever logged.

#include <string>

namespace webinstaller {

inline constexpr const char* kWebInstallerSettingsPlist =
    "/private/var/db/lumora/WebInstallerSettings.plist";

// Catalogue service hosts: the CDN and the direct variant for each
// environment kind.
inline constexpr const char* kSettingCdnHostNonProduction = "NonProductionCDNHost";
inline constexpr const char* kSettingCdnHostQE = "QECDNHost";
inline constexpr const char* kSettingCdnHostProduction = "ProductionCDNHost";
inline constexpr const char* kSettingDirectHostNonProduction = "NonProductionDirectHost";
inline constexpr const char* kSettingDirectHostQE = "QEDirectHost";
inline constexpr const char* kSettingDirectHostProduction = "ProductionDirectHost";
// The ingest configuration.
inline constexpr const char* kSettingIngestConfigGuidProduction = "IngestConfigGuidProduction";
inline constexpr const char* kSettingIngestConfigGuidStage = "IngestConfigGuidStage";
inline constexpr const char* kSettingIngestApiKey = "IngestApiKey";

std::string webInstallerSetting(const std::string& key);

}  // namespace webinstaller
