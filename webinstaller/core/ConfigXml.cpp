/*
 * Keeps the installer's settings as text behind one mutex and derives flags, service addresses and
 * identifiers from them. Values arrive from the parsed XML, from the setters and from the embedded
 * details; getters lock, read through the Locked helpers and return copies. The mutex is not
 * recursive, so code that holds it may call only the Locked helpers, and the address getters
 * release it before calling getServiceHost, which takes it again. Run modes and the interface
 * layer are asked while the mutex is free.
 */
#include "webinstaller/core/ConfigXml.h"

#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WebInstallerSettings.h"

namespace webinstaller {

using KIVAUtils::StringUtils;

namespace {

constexpr const char* kComponent = "ConfigXml";

std::string withoutBraces(std::string text) {
  StringUtils::Replace(text, "{", "");
  StringUtils::Replace(text, "}", "");
  return text;
}

}  // namespace

// Parsing is done before the lock is taken, so other threads wait only for the move. Only
// `settings` is replaced; the context parameter maps and the GUID flag keep their contents.
bool ConfigXml::initWithXml(const std::string& xml) {
  Map parsed;
  KIVAUtils::XMLParser1 parser(nullptr);
  KIVAUtils::ZDNode root = nullptr;
  if (parser.initWithXMLString(xml) && parser.getRootNode(root)) parsed = parser.getMapFromNode(root);
  std::lock_guard<std::mutex> lock(mutex_);
  settings = std::move(parsed);
  return true;
}

void ConfigXml::setValueForKey(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings[key] = value;
}

std::string ConfigXml::valueForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return valueLocked(key);
}

std::string ConfigXml::valueLocked(const std::string& key) const {
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

bool ConfigXml::flagLocked(const std::string& key) const { return valueLocked(key) == "true"; }

// Upper-casing here lets the comparisons use one spelling: a stored "stage" matches "STAGE".
std::string ConfigXml::environmentLocked() const {
  return StringUtils::ToUpper(valueLocked("environment"));
}

bool ConfigXml::isNonProductionLocked() const {
  const std::string environment = environmentLocked();
  return environment == "STG" || environment == "STAGE" || environment == "TEST";
}

bool ConfigXml::isIgnoreProductInstallLocked() const { return flagLocked("ignoreProductInstall"); }

// Each use defines a getter that locks and reads one fixed key. Getters that compute or combine
// values are written out below the list.
#define WXM_PLAIN_GETTER(name, key)               \
  std::string ConfigXml::name() {                 \
    std::lock_guard<std::mutex> lock(mutex_);     \
    return valueLocked(key);                      \
  }
#define WXM_FLAG_GETTER(name, key)                \
  bool ConfigXml::name() {                        \
    std::lock_guard<std::mutex> lock(mutex_);     \
    return flagLocked(key);                       \
  }

WXM_PLAIN_GETTER(getSecondaryQrpCode, "secondaryQrpCode")
WXM_PLAIN_GETTER(getVersion, "version")
WXM_PLAIN_GETTER(getProductName, "productName")
WXM_PLAIN_GETTER(getLocale, "locale")
WXM_PLAIN_GETTER(getCampaignId, "campaign_id")
WXM_PLAIN_GETTER(getVariationId, "variation_id")
WXM_PLAIN_GETTER(getManifestUrl, "manifestUrl")
WXM_PLAIN_GETTER(getActionList, "actionList")
WXM_PLAIN_GETTER(getComponent, "component")
WXM_PLAIN_GETTER(getVisitorGuid, "visitor_guid")
WXM_PLAIN_GETTER(getContextParams, "contextParams")
WXM_PLAIN_GETTER(getContextParamsValue, "context_params")
WXM_PLAIN_GETTER(getUserGuid, "userGuid")
WXM_PLAIN_GETTER(getBrowser, "browser")
WXM_PLAIN_GETTER(getContextSvcName, "contextSvcName")
WXM_PLAIN_GETTER(getContextOrigin, "contextOrigin")
WXM_FLAG_GETTER(isContextIdType2, "isContextIDType2")
WXM_FLAG_GETTER(isUpdateQZD, "updateQZD")
WXM_FLAG_GETTER(isLegacySunpathAvailable, "legacySunpathAvailable")
#undef WXM_PLAIN_GETTER
#undef WXM_FLAG_GETTER

std::string ConfigXml::getQrpCode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return StringUtils::ToUpper(valueLocked("qrpCode"));
}

std::string ConfigXml::getEnvironment() {
  std::lock_guard<std::mutex> lock(mutex_);
  return environmentLocked();
}

void ConfigXml::setEnvironment(const std::string& environment) {
  setValueForKey("environment", environment);
}

bool ConfigXml::isNonProductionEnvironment() {
  std::lock_guard<std::mutex> lock(mutex_);
  return isNonProductionLocked();
}

int64_t ConfigXml::getProductSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return StringUtils::NativeStringToLong(valueLocked("productSize"));
}

std::string ConfigXml::getContextId() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both conditions are needed for the staging key. QE is not in the non-production list, so it
  // reads contextID even with the flag set.
  return valueLocked(flagLocked("isContextIDType2") && isNonProductionLocked() ? "contextIDSTG"
                                                                                : "contextID");
}

ConfigXml::Map ConfigXml::getContextParamsMap() {
  std::lock_guard<std::mutex> lock(mutex_);
  return contextParams;
}

ConfigXml::Map ConfigXml::getDeepLinkParams() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nestedParams.find("deepLinkParams");
  return it == nestedParams.end() ? Map() : it->second;
}

std::string ConfigXml::getContextComName() {
  std::string name;
  {
    // The lock ends with this block, before the run mode is asked.
    std::lock_guard<std::mutex> lock(mutex_);
    name = valueLocked("contextComName");
  }
  // A configured name gets the suffix, so "abc" becomes "abc:QZI"; the stub's fallback is already
  // complete.
  if (!name.empty()) return name + ":QZI";
  return run::stubMode() ? "AppStore-Mac:QZD" : std::string();
}

bool ConfigXml::isIgnoreProductInstall() {
  std::lock_guard<std::mutex> lock(mutex_);
  return isIgnoreProductInstallLocked();
}

void ConfigXml::setIgnoreProductInstall() { setValueForKey("ignoreProductInstall", "true"); }

std::string ConfigXml::getInstallerWaitTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string value = valueLocked("installerWaitTime");
  // An absent and an empty setting both give the default.
  return value.empty() ? "300" : value;
}

// Silent and stub runs answer false whatever is stored, and ignoreProductInstall overrides the
// stored flag as well.
bool ConfigXml::isInAppInstaller() {
  if (run::silentMode() || run::stubMode()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (valueLocked("isInAppInstaller").empty() || isIgnoreProductInstallLocked()) return false;
  return flagLocked("isInAppInstaller");
}

// Either of the two codes, in any letter case, or ignoreProductInstall is enough.
bool ConfigXml::isDesktopAppOnlyInstall() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string code = StringUtils::ToUpper(valueLocked("qrpCode"));
  return code == "KQZK" || code == "KQSU" || isIgnoreProductInstallLocked();
}

// Lookup and creation share the caller's lock, so two threads asking at once get the same GUID.
// The creating call and later ones report "true"; a GUID from the configuration reports "false"
// while the flag is unset. Presence decides, so an empty stored value is returned as it is and no
// GUID is made.
std::string ConfigXml::getContextGuidLocked(std::string& generated) {
  generated = contextGuidGenerated ? "true" : "false";
  auto it = settings.find("context_guid");
  if (it != settings.end()) return it->second;
  contextGuidGenerated = true;
  generated = "true";
  std::string guid;
  StringUtils::GUIDString(guid);
  guid = withoutBraces(guid);
  settings["context_guid"] = guid;
  return guid;
}

std::string ConfigXml::getContextGuid(std::string& generated) {
  std::lock_guard<std::mutex> lock(mutex_);
  return getContextGuidLocked(generated);
}

std::string ConfigXml::getContextGuidValue() {
  std::string generated;
  return getContextGuid(generated);
}

void ConfigXml::setContextGuid(const std::string& guid, const std::string& generated) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings["context_guid"] = guid;
  // Any text other than "true" leaves the flag as it was; it does not clear it.
  if (generated == "true") contextGuidGenerated = true;
}

std::string ConfigXml::getServiceHost(bool cdn) {
  std::string environment;
  bool nonProduction = false;
  {
    // Both values come from one locked read, so they describe the same environment even if another
    // thread changes it meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    environment = environmentLocked();
    nonProduction = isNonProductionLocked();
  }
  if (nonProduction)
    return webInstallerSetting(cdn ? kSettingCdnHostNonProduction : kSettingDirectHostNonProduction);
  if (environment == "QE") return webInstallerSetting(cdn ? kSettingCdnHostQE : kSettingDirectHostQE);
  // Every other environment ends here, an unset one included.
  return webInstallerSetting(cdn ? kSettingCdnHostProduction : kSettingDirectHostProduction);
}

std::string ConfigXml::getPackageServiceUrl() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = settings.find("packageServiceUrl");
    // A stored address wins over the derived one, even when it is empty, because only presence is
    // tested.
    if (it != settings.end()) return it->second;
  }
  return getServiceHost(true) + "/core/v1/applications";
}

std::string ConfigXml::getFeatureServiceUrl() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = settings.find("featureServiceUrl");
    if (it != settings.end()) return it->second;
  }
  return getServiceHost(false) + "/zarvo-fqc-external/core/v3/features";
}

std::string ConfigXml::getProductServiceUrl() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = settings.find("productServiceUrl");
    if (it != settings.end()) return it->second;
  }
  // Asked outside the store's lock: the sign-in check may read the store.
  bool signedIn = false;
  UserProfile* profile = run::userProfile();
  if (InterfaceLayer* layer = interfaceLayer(); layer && profile)
    signedIn = layer->checkIfUserLoggedIn(*profile);
  // A signed-in user gets the direct host, others the CDN host. Without an interface layer or a
  // profile the user counts as not signed in.
  return getServiceHost(!signedIn) +
         "/core/v5/products/all?channel=qzm&channel=qti&channel=services&channel=mobileApps";
}

// Built on the first call and only copied after that. The order is the preference, and
// readProductSize stops at the first platform with details. Architecture 2 gives MACUNIVERSAL,
// MACARM64, OSX10-64, OSX10, OSX; architecture 1 leaves out MACARM64; any other value leaves out
// OSX10-64 too.
std::vector<std::string> ConfigXml::initPlatformPriorityList() {
  wxmLog(kiva::INFO, kComponent, "", "Inside initPlatformPriorityList ");
  const int32_t architecture = run::osArchitecture();
  std::lock_guard<std::mutex> lock(mutex_);
  if (platformPriorityList.empty()) {
    platformPriorityList.push_back("MACUNIVERSAL");
    if (architecture == 2) {
      platformPriorityList.push_back("MACARM64");
      platformPriorityList.push_back("OSX10-64");
    } else if (architecture == 1) {
      platformPriorityList.push_back("OSX10-64");
    }
    platformPriorityList.push_back("OSX10");
    platformPriorityList.push_back("OSX");
  }
  return platformPriorityList;
}

}  // namespace webinstaller
