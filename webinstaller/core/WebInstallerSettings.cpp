/*
 * Looks settings up in the installer's property list, with the build's table as the fallback for
 * texts and the caller's number as the fallback for waits.
 */
#include "webinstaller/core/WebInstallerSettings.h"

#include "utility-services/events/AnalyticsManager.h"

namespace webinstaller {
namespace {

struct Default {
  const char* key;
  const char* value;
};

// The build's values (LUMORA_WXM_* of webinstaller/core/CMakeLists.txt).
const Default kDefaults[] = {
    {kSettingCdnHostNonProduction, LUMORA_WXM_CDN_HOST_NON_PRODUCTION},
    {kSettingCdnHostQE, LUMORA_WXM_CDN_HOST_QE},
    {kSettingCdnHostProduction, LUMORA_WXM_CDN_HOST_PRODUCTION},
    {kSettingDirectHostNonProduction, LUMORA_WXM_DIRECT_HOST_NON_PRODUCTION},
    {kSettingDirectHostQE, LUMORA_WXM_DIRECT_HOST_QE},
    {kSettingDirectHostProduction, LUMORA_WXM_DIRECT_HOST_PRODUCTION},
    {kSettingIngestConfigGuidProduction, LUMORA_WXM_INGEST_GUID_PRODUCTION},
    {kSettingIngestConfigGuidStage, LUMORA_WXM_INGEST_GUID_STAGE},
    {kSettingIngestApiKey, LUMORA_WXM_INGEST_API_KEY},
};

}  // namespace

// A key that is not in the table has the empty string as its default.
std::string webInstallerSetting(const std::string& key) {
  const char* fallback = "";
  for (const Default& d : kDefaults)
    if (key == d.key) fallback = d.value;
  return AnalyticsFramework::serviceHostSetting(kWebInstallerSettingsPlist, key.c_str(), fallback);
}

int32_t webInstallerSettingMs(const std::string& key, int32_t fallback) {
  const std::string text =
      AnalyticsFramework::serviceHostSetting(kWebInstallerSettingsPlist, key.c_str(), "");
  // Nine digits at most keep the value within int32_t (999999999 fits), so std::stoi cannot throw.
  // Signs, spaces and points fail the digit test: "-5" and "1.5" both give the fallback.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  const int32_t value = std::stoi(text);
  // "0" passes the digit test and is turned away here.
  return value > 0 ? value : fallback;
}

}  // namespace webinstaller
