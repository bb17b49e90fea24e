#pragma once
// The web installer's deployment settings: the property list
// kWebInstallerSettingsPlist under the system root. The hosts of the product
// catalogue service are a scheme and host without a trailing "/"; the ingest
// configuration GUIDs and API key are texts. A missing or empty key keeps
// the build's default (webinstaller/core/CMakeLists.txt). Values are read at
// each call, so tests may change the file between calls; none is ever logged.

#include <cstdint>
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

// The waits of the hand-offs after the desktop app's install, in
// milliseconds (decimal text): the Install Helper's channel, its SYNC and
// AUTH_RESP packets, the desktop service's watchdog and the desktop app's
// apps-loaded message.
inline constexpr const char* kSettingHelperConnectMs = "InstallHelperConnectMilliseconds";
inline constexpr const char* kSettingHelperSyncMs = "InstallHelperSyncMilliseconds";
inline constexpr const char* kSettingHelperAuthRespMs = "InstallHelperAuthRespMilliseconds";
inline constexpr const char* kSettingZdsWatchdogMs = "DesktopServiceWatchdogMilliseconds";
inline constexpr const char* kSettingAppsLoadedMs = "AppsLoadedWaitMilliseconds";

std::string webInstallerSetting(const std::string& key);
// A wait setting; `fallback` when missing or not a positive number.
int32_t webInstallerSettingMs(const std::string& key, int32_t fallback);

}  // namespace webinstaller
