/*
 * Keeps the engine's settings as text in one locked map, fills part of it from the user-interface
 * XML and builds service addresses from it. The named getters and setters go through
 * getValueForKey and setValueForKey, which take the lock, so none of them may be called while
 * mutex_ is already held. The addresses are built in layers: the environment setting picks a host
 * key, engineHost turns it into a host, and the service methods append their paths.
 */
#include "installengine/core/ConfigXml.h"

#include <utility>

#include "installengine/log/EngineLog.h"
#include "installengine/core/EngineSettings.h"
#include "installengine/core/VXBSUtils.h"
#include "utility-services/http/HTTPConnector.h"
#include "utility/LogLevel.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

namespace {

constexpr const char* kComponent = "ConfigXml";

enum class Environment { Production, Stage, QE };

// Matching is exact, so "stg" or an empty value yields Production, just as "PROD" does.
Environment environmentOf(const std::string& text) {
  if (text == "STG" || text == "STAGE") return Environment::Stage;
  if (text == "QE") return Environment::QE;
  return Environment::Production;
}

// The setting that names the environment's catalogue host of one kind.
const char* hostKey(const std::string& environment, bool cdn) {
  using namespace installengine;
  switch (environmentOf(environment)) {
    case Environment::Stage: return cdn ? kHostStageCDN : kHostStageAPI;
    case Environment::QE: return cdn ? kHostQECDN : kHostQEAPI;
    case Environment::Production: break;
  }
  return cdn ? kHostProductionCDN : kHostProductionAPI;
}

// Ties an element's query to the settings key its text is stored under. The key must be spelled as
// the getters spell it; with a mismatch an is... getter would find nothing and answer false.
struct UIElement {
  const char* query;
  const char* key;
};

const UIElement kUIElements[] = {
    {"/Config/UIConfig/HideVersion", "hideVersion"},
    {"/Config/UIConfig/SkipLaunch", "skipLaunch"},
    {"/Config/UIConfig/SkipZqzLaunch", "skipZqzLaunch"},
    {"/Config/UIConfig/HidePIIScreen", "hidePIIScreen"},
    {"/Config/UIConfig/ShowInstallOptions", "showInstallOptions"},
    {"/Config/UIConfig/CarouselType", "carouselType"},
    {"/Config/UIConfig/HideProductLaunch", "hideProductLaunch"},
};
constexpr const char* kLaunchProductDetail = "/Config/UIConfig/LaunchProductDetail/ProductInfo";

}  // namespace

// These defaults hold until setValueForKey replaces them; initWithESDConfigXML writes neither key.
ConfigXml::ConfigXml() : settings_{{"environment", "PROD"}, {"appLocale", "en_US"}} {}

ConfigXml::~ConfigXml() = default;

std::string ConfigXml::getValueForKey(const std::string& key) const {
  std::lock_guard<std::mutex> guard(mutex_);
  // A lookup with operator[] would insert and cannot compile in a const method. Callers cannot
  // tell an absent key from one stored empty.
  auto it = settings_.find(key);
  return it == settings_.end() ? std::string() : it->second;
}

void ConfigXml::setValueForKey(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(mutex_);
  settings_[key] = value;
}

// "TRUE" and "True" count as true; "1", "yes" and an absent key are false.
bool ConfigXml::isTrue(const char* key) const {
  return KIVAUtils::StringUtils::ToLower(getValueForKey(key)) == "true";
}

std::string ConfigXml::getEnvironment() const { return getValueForKey("environment"); }
std::string ConfigXml::getAppLocale() const { return getValueForKey("appLocale"); }
void ConfigXml::setAppLocale(const std::string& locale) { setValueForKey("appLocale", locale); }
void ConfigXml::setProductInstallLocation(const std::string& path) {
  setValueForKey("productInstallLocation", path);
}
std::string ConfigXml::getProductInstallLocation() const {
  return getValueForKey("productInstallLocation");
}
// The key says product, not package; code using getValueForKey directly needs
// "productDownloadLocation".
void ConfigXml::setPackageDownloadLocation(const std::string& path) {
  setValueForKey("productDownloadLocation", path);
}
std::string ConfigXml::getPackageDownloadLocation() const {
  return getValueForKey("productDownloadLocation");
}
void ConfigXml::setProductInstallLanguage(const std::string& language) {
  setValueForKey("productInstallLanguage", language);
}
std::string ConfigXml::getProductInstallLanguage() const {
  return getValueForKey("productInstallLanguage");
}
std::string ConfigXml::getCarouselType() const { return getValueForKey("carouselType"); }

// The table of UI elements has no such key, so this stays false until setValueForKey stores one.
bool ConfigXml::isSkipUpdateInfo() const { return isTrue("skipUpdateInfo"); }
bool ConfigXml::isHideVersion() const { return isTrue("hideVersion"); }
bool ConfigXml::isSkipLaunch() const { return isTrue("skipLaunch"); }
bool ConfigXml::isSkipZqzLaunch() const { return isTrue("skipZqzLaunch"); }
bool ConfigXml::isHidePIIScreen() const { return isTrue("hidePIIScreen"); }
bool ConfigXml::isShowInstallOptions() const { return isTrue("showInstallOptions"); }
bool ConfigXml::isHideProductLaunch() const { return isTrue("hideProductLaunch"); }

bool ConfigXml::initWithESDConfigXML(const std::string& text) {
  KIVAUtils::XMLParser1 doc;
  if (!doc.initWithXMLString(text)) return false;
  // Values are gathered here first, so the lock is not held during parsing.
  std::map<std::string, std::string> read;
  for (const UIElement& e : kUIElements) {
    // Starts empty for each element, so a missing one clears an older value: "true" stored for
    // hideVersion becomes "" and isHideVersion turns false.
    std::string value;
    KIVAUtils::ZDNode node = doc.getNodeForXQuery(e.query);
    if (node) doc.getNodeXMLString(node, value);
    read[e.key] = value;
  }
  std::string detail;
  if (KIVAUtils::ZDNode node = doc.getNodeForXQuery(kLaunchProductDetail))
    doc.getXMLStringOfNode(node, detail);
  read["launchProductDetail"] = detail;
  {
    // One hold covers all keys, so no reader sees half an update. It writes to settings_ directly
    // because setValueForKey would lock the non-recursive mutex again.
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& [key, value] : read) settings_[key] = value;
  }
  installengine::engineLog(kiva::INFO, kComponent, "",
                           "UI config read: hideVersion = %s, skipLaunch = %s",
                           read["hideVersion"].c_str(), read["skipLaunch"].c_str());
  return true;
}

void ConfigXml::setCmdLineArguments(CmdLineArgs args) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Copies only the count and the pointer; the argument strings must outlive every user of them.
  cmdLineArgs_ = args;
}

CmdLineArgs ConfigXml::getCmdLineArguments() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return cmdLineArgs_;
}

// The environment is read on each call, so a changed setting affects later addresses. "QE" selects
// kHostQEAPI here and kHostQECDN in the CDN variant.
std::string ConfigXml::getFQCUrl() const {
  return "https://" + installengine::engineHost(hostKey(getEnvironment(), false)) +
         "/zarvo-fqc-external";
}

std::string ConfigXml::getFQCUrl_CDN() const {
  return "https://" + installengine::engineHost(hostKey(getEnvironment(), true));
}

std::string ConfigXml::getFeatureServiceUrl() const { return getFQCUrl() + "/core/v3/features"; }

std::string ConfigXml::getProductServiceUrl() const {
  return getFQCUrl_CDN() + "/core/v5/products/all";
}

std::string ConfigXml::getPackageServiceUrl() const {
  return getFQCUrl_CDN() + "/core/v1/applications";
}

std::string ConfigXml::getResolvedPackageServiceUrl() const {
  // A multimap because "name" occurs twice; a map would keep only the first.
  std::multimap<std::string, std::string> params;
  params.emplace("name", "Lumora");
  params.emplace("name", "QZQBT");
  std::string platform;
  getPlatformString(platform);
  // For any other platform text the parameter is left out altogether.
  if (platform == "macarm64" || platform == "osx10") params.emplace("platform", platform);
  KIVAUtils::OSUtils::OSVersion version;
  KIVAUtils::OSUtils::GetCurrentOSVersion(version);
  std::string versionText;
  KIVAUtils::OSUtils::GetOSVersionStringFromOSVersion(version, versionText);
  params.emplace("osVersion", versionText);
  const std::string url = KIVAUtils::URLUtils::addQueryParamsToUrl(getPackageServiceUrl(), params);
  installengine::engineLog(kiva::INFO, kComponent, "",
                           "The resolved URL for package service is %s", url.c_str());
  return url;
}
