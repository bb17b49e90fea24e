#pragma once
// The personal-information notice preferences file that the installers of
// the family share: where it lives, whether it says the notice was shown,
// and writing it. A folder standing at the path is removed (links inside it
// are removed, never followed) and reads as "not shown".

#include <string>
#include <utility>
#include <vector>

namespace installshared {

// Well-known folder 13 followed by "Zarvo/PII/com.zarvo.pii.prefs"; empty
// when the folder is unknown.
std::string piiNoticePrefsPath();

// True when the file's "piiNoticeShown" property is "YES" in any case; every
// problem reads as false.
bool readPIINoticeShown(const std::string& path);

// Replaces the file with a "prefs" document of the properties in their
// order. Written at once, mode 0600, without following a link at the path or
// above it; the folders made and the file go to the console user when root
// writes them. False when it could not be written.
bool writePIINoticePrefs(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& properties);

}  // namespace installshared
