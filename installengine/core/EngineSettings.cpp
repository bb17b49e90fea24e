/*
 * Resolves a service host by key, first from the property list and then from a table of build
 * defaults.
 */
#include "installengine/core/EngineSettings.h"

#include <cstring>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/settings/SettingsFile.h"

namespace installengine {
namespace {

struct Default {
  const char* key;
  const char* host;
};

// The build's values (LUMORA_ENGINE_HOST_* of installengine/core/CMakeLists.txt).
const Default kDefaults[] = {
    {kHostProductionAPI, LUMORA_ENGINE_HOST_PRODUCTION_API},
    {kHostProductionCDN, LUMORA_ENGINE_HOST_PRODUCTION_CDN},
    {kHostStageAPI, LUMORA_ENGINE_HOST_STAGE_API},
    {kHostStageCDN, LUMORA_ENGINE_HOST_STAGE_CDN},
    {kHostQEAPI, LUMORA_ENGINE_HOST_QE_API},
    {kHostQECDN, LUMORA_ENGINE_HOST_QE_CDN},
    {kHostConnectivityProbe, LUMORA_ENGINE_HOST_CONNECTIVITY_PROBE},
};

}  // namespace

std::string engineHost(const std::string& key) {
  auto settings = KIVAUtils::SettingsFile::load(kEngineHostsPlist);
  if (settings) {
    auto host = settings->getString(key);
    // An empty value falls through like a missing one, so it cannot blank out a default.
    if (host && !host->empty()) return *host;
  }
  for (const Default& d : kDefaults)
    if (key == d.key) return d.host;
  // A key found in neither place gives an empty string, so callers must check before building an
  // address from it.
  return std::string();
}

}  // namespace installengine
