/*
 * Looks up the content host for the run's environment in the settings on each call, and supplies
 * the clock for timing requests.
 */
#include "webinstaller/ui/ContentService.h"

#include <chrono>

#include "utility-services/settings/SettingsFile.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WebInstallerSettings.h"

namespace webinstaller {
namespace {

// Build-time fallbacks; a key used in contentServiceHost needs its entry here.
const KIVAUtils::SettingsFile::Default kDefaults[] = {
    {kSettingContentHostProduction, LUMORA_WXM_CONTENT_HOST_PRODUCTION},
    {kSettingContentHostStage, LUMORA_WXM_CONTENT_HOST_STAGE},
};

}  // namespace

std::string contentServiceHost() {
  const char* key = ApplicationContext::getInstance()->configXml.isNonProductionEnvironment()
                        ? kSettingContentHostStage
                        : kSettingContentHostProduction;
  return KIVAUtils::SettingsFile::withoutTrailingSlash(KIVAUtils::SettingsFile::text(
      kWebInstallerSettingsPlist, key, KIVAUtils::SettingsFile::defaultOf(kDefaults, key)));
}

// Wall-clock time, which can be set back, so the difference of two readings may be negative.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace webinstaller
