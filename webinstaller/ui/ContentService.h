#pragma once
// The content service's hosts (scheme and host, no trailing "/") for the
// onboarding carousel and the survey: keys of the web installer's
// deployment settings (kWebInstallerSettingsPlist), with the build's
// values when unset.

#include <cstdint>
#include <string>

namespace webinstaller {

inline constexpr const char* kSettingContentHostProduction = "ContentServiceHostProduction";
inline constexpr const char* kSettingContentHostStage = "ContentServiceHostStage";

// The host of the run's environment: stage outside production.
std::string contentServiceHost();
// Milliseconds since the epoch, for the requests' elapsed times.
int64_t nowMs();

}  // namespace webinstaller
