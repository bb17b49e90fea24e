#pragma once
// The user's language settings, as macOS keeps them in the global preferences
// (AppleLanguages, AppleLocale under the system root), else from the
// environment (LANGUAGE, then LANG).

#include <string>
#include <vector>

namespace lumora::platform {

// In the user's order, as language tags ("de-DE", "en"). Empty when nothing
// is set (or only the "C"/"POSIX" locale).
std::vector<std::string> preferredLanguages();

// The current locale's identifier ("ar_MA", "en_US"); "en_US" when unknown.
std::string currentLocaleIdentifier();

}  // namespace lumora::platform
