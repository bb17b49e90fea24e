/*
 * Fills one JSON object in the constructor and afterwards only serialises it, so each
 * getJsonString call returns the same line.
 */
#include "webinstaller/ui/MessagingClientConfig.h"

#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/ui/JsonText.h"
#include "webinstaller/ui/UserProfile.h"

namespace webinstaller {

MessagingClientConfig::MessagingClientConfig()
    : config_(std::make_unique<Json::Value>(Json::objectValue)) {
  ApplicationContext* context = ApplicationContext::getInstance();
  const std::string& locale = context->locale;
  std::string token;
  if (UserProfile* profile = context->userProfile.get())
    token = profile->copyOf(&UserProfile::accessToken);
  Json::Value& c = *config_;
  c["appid"] = "LumoraInstaller";
  c["appver"] = kWebInstallerVersion;
  c["language"] = locale.substr(0, 2);
  // A locale such as "en_US" gives language "en" and region "US"; "en" alone gives an empty
  // region. The length check also matters because substr(3) throws on text shorter than three
  // characters.
  c["region"] = locale.size() > 3 ? locale.substr(3, 2) : std::string();
  c["clientId"] = "LumoraInstaller_v1_0";
  // Signed out, the member stays empty instead of holding a bare "Bearer ".
  c["accessToken"] = token.empty() ? std::string() : "Bearer " + token;
  c["cookiesEnabled"] = "true";
  c["appType"] = "desktop";
  if (context->configXml.isNonProductionEnvironment()) c["env"] = "stage";
}

MessagingClientConfig::~MessagingClientConfig() = default;

std::string MessagingClientConfig::getJsonString() const { return compactJsonLine(*config_); }

}  // namespace webinstaller
