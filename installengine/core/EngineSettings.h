#pragma once
// The install engine's service hosts are settings: the property list
// kEngineHostsPlist under the system root. Each value is a plain host name
// (optionally with ":port"); addresses are "https://" and the host. A missing
// or empty key keeps the build's default (installengine/core/CMakeLists.txt).

#include <string>

namespace installengine {

inline constexpr const char* kEngineHostsPlist =
    "/private/var/db/lumora/InstallEngineHosts.plist";

// Keys of the catalogue service hosts, per environment and kind, and of the
// connectivity probe (the maker's public home page).
inline constexpr const char* kHostProductionAPI = "ProductionAPIHost";
inline constexpr const char* kHostProductionCDN = "ProductionCDNHost";
inline constexpr const char* kHostStageAPI = "StageAPIHost";
inline constexpr const char* kHostStageCDN = "StageCDNHost";
inline constexpr const char* kHostQEAPI = "QEAPIHost";
inline constexpr const char* kHostQECDN = "QECDNHost";
inline constexpr const char* kHostConnectivityProbe = "ConnectivityProbeHost";

// The host of `key`, read now (tests change the file between calls).
std::string engineHost(const std::string& key);

}  // namespace installengine
