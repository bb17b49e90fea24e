#pragma once
// Where the facts Linux cannot answer are kept, as macOS locations (resolve
// them with sysPath). Each reader documents its default for a missing file.

namespace lumora::platform::files {

// ProductName, ProductVersion, ProductBuildVersion.
inline constexpr const char* kSystemVersionPlist = "/System/Library/CoreServices/SystemVersion.plist";
// AppleLanguages (array), AppleLocale (text).
inline constexpr const char* kGlobalPreferencesPlist = "/Library/Preferences/.GlobalPreferences.plist";
// One line: the short name of the user at the console.
inline constexpr const char* kConsoleUserFile = "/private/var/db/lumora/ConsoleUser";
// Facts ext4 cannot give, keyed by volume mount point (case sensitivity,
// volume name, solid state).
inline constexpr const char* kVolumeFactsPlist = "/private/var/db/lumora/Volumes.plist";
// PEM certificates that code signatures must chain to ("anchor trusted").
inline constexpr const char* kCodeSigningAnchors = "/private/var/db/lumora/CodeSigningAnchors";
// The addresses the `open` stand-in was asked to open, one a line, oldest first.
inline constexpr const char* kOpenedURLsFile = "/private/var/db/lumora/OpenedURLs";
// The documents the `open` stand-in opened, one path a line, oldest first.
inline constexpr const char* kOpenedFilesFile = "/private/var/db/lumora/OpenedFiles";
// What the `launchctl` stand-in was asked to load, one call a line, oldest
// first: "<uid>|<verb>|<arguments>...", "|" between.
inline constexpr const char* kLaunchctlRecordFile = "/private/var/db/lumora/LaunchctlRecord";
// HTTP/HTTPS proxy settings of the machine.
inline constexpr const char* kProxySettingsPlist = "/private/var/db/lumora/Proxies.plist";

}  // namespace lumora::platform::files
