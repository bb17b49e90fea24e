// The embedded product details copied into the configuration store.
#include <json/json.h>

#include <memory>
#include <sstream>

#include "utility-services/installshared/VXSharedUtils.h"
#include "platform/url/PercentEncoding.h"
#include "utility/JsonReading.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WebInstallerSettings.h"

namespace webinstaller {

using KIVAUtils::StringUtils;

namespace {

constexpr const char* kComponent = "ConfigXml";
constexpr const char* kFeaturePrefix = "com.zarvo.qzi.fg.static.";
// The length of kFeaturePrefix without its terminator. The two must change together, since names
// are both compared and cut by this count.
constexpr size_t kFeaturePrefixLength = 24;

// A member of an object; null for anything else, so no access throws.
const Json::Value& memberOf(const Json::Value& object, const std::string& name) {
  // One shared null serves every miss, so the returned reference outlives the call; a found
  // member's reference lasts as long as `object` does.
  static const Json::Value null;
  if (!object.isObject()) return null;
  const Json::Value* found = object.find(name.data(), name.data() + name.size());
  return found ? *found : null;
}

std::string textOf(const Json::Value& value) {
  // asString throws for arrays and objects, so they are turned away first.
  if (value.isArray() || value.isObject()) return std::string();
  return value.asString();
}

// The package-service addresses the embedded details may name: the
// configured catalogue hosts of every environment.
std::vector<std::string> packageServiceHosts() {
  std::vector<std::string> hosts;
  for (const char* key : {kSettingCdnHostNonProduction, kSettingCdnHostQE, kSettingCdnHostProduction,
                          kSettingDirectHostNonProduction, kSettingDirectHostQE,
                          kSettingDirectHostProduction})
    hosts.push_back(webInstallerSetting(key));
  return hosts;
}

// The settings that name a service the installer sends requests (and the
// user's token) to. The details lie outside the program's signature: of
// these, they may set only the allow-listed package-service address, and only
// through its own member.
bool isServiceAddressKey(const std::string& key) {
  return key == "packageServiceUrl" || key == "featureServiceUrl" || key == "productServiceUrl";
}

}  // namespace

// Later steps overwrite earlier ones: a contextParams member replaces a root member stored under
// the same key, and a feature replaces both. Empty or missing members leave the stored values in
// place. True means that the text parsed, not that anything was stored.
bool ConfigXml::initWithEmbeddedJson(const std::string& json) {
  Json::Value root;
  if (!KIVAUtils::parseJsonText(json, root)) return false;

  copyJsonValue(root, "qrpCode", "qrpcode");
  copyJsonValue(root, "version");
  copyJsonValue(root, "wxmFeature");
  copyJsonValue(root, "environment");
  // The root child downloads from this address, and the details lie outside
  // the program's signature: only a configured service host is taken.
  const std::string packageServiceUrl = textOf(memberOf(root, "packageServiceUrl"));
  if (!packageServiceUrl.empty()) {
    if (isAllowListedUrl(packageServiceUrl, packageServiceHosts()))
      setValueForKey("packageServiceUrl", packageServiceUrl);
    else
      wxmLog(kiva::WARN, kComponent, "",
             "Embedded packageServiceUrl %s is not a configured service host; ignored.",
             packageServiceUrl.c_str());
  }
  copyJsonValue(root, "win32Version");

  readContextParams(root);
  readValuesFromFGFeaturesList(root);
  readProductSize(root);
  return true;
}

// Locks through setValueForKey, so the caller must not hold the mutex. Empty text returns false
// and keeps the earlier value.
bool ConfigXml::copyJsonValue(const Json::Value& object, const std::string& key,
                              const std::string& member) {
  const std::string text = textOf(memberOf(object, member.empty() ? key : member));
  if (text.empty()) return false;
  setValueForKey(key, text);
  return true;
}

// Keeps the details in three shapes: the whole as one text, flat members as single settings and in
// the contextParams map, and object members in nestedParams. Booleans, fractions and arrays appear
// only in the text.
void ConfigXml::readContextParams(const Json::Value& root) {
  const Json::Value& params = memberOf(root, "contextParams");
  // Absent details leave the configured text as it was.
  if (params.isNull()) return;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "   ";
  std::string text = percentDecode(Json::writeString(writer, params));
  if (!text.empty()) {
    // Decoding ran first, so a line break written as %0A goes too. The writer's three-space
    // indentation stays in the text.
    StringUtils::Replace(text, "\n", "");
    StringUtils::Replace(text, "\r", "");
    setValueForKey("contextParams", text);
  }
  if (!params.isObject()) return;
  std::vector<std::string> ignored;
  // Held for the whole loop, so readers see all members or none. That is why `settings` is written
  // directly: setValueForKey would lock the same mutex again.
  std::unique_lock<std::mutex> lock(mutex_);
  for (const std::string& name : params.getMemberNames()) {
    const Json::Value& value = params[name];
    if (value.isString() || (value.isIntegral() && !value.isBool())) {
      const std::string text = value.asString();
      if (text.empty()) continue;
      // A service address is still recorded in this map; only the entry in `settings`, which the
      // address getters read, is withheld.
      contextParams[name] = text;
      if (isServiceAddressKey(name)) {
        ignored.push_back(name);
        continue;
      }
      settings[name] = text;
    } else if (value.isObject()) {
      for (const std::string& inner : value.getMemberNames()) {
        const Json::Value& item = value[inner];
        if (!item.isString() || item.asString().empty()) continue;
        // With a member deepLinkParams holding "a": "b", this stores "b" under deepLinkParams and
        // then "a", where getDeepLinkParams finds it. Numbers inside are skipped.
        nestedParams[name][inner] = item.asString();
      }
    }
  }
  // Released first, so that no thread waits for the logging.
  lock.unlock();
  for (const std::string& name : ignored)
    wxmLog(kiva::WARN, kComponent, "", "Embedded contextParams member %s names a service address; ignored.",
           name.c_str());
}

// A bad entry is skipped and the rest are still read. The feature
// com.zarvo.qzi.fg.static.updateQZD with data true, as text or boolean, stores "true" under
// updateQZD, and isUpdateQZD then answers true. If a name occurs twice, the later usable entry
// wins.
void ConfigXml::readValuesFromFGFeaturesList(const Json::Value& root) {
  const Json::Value& features = memberOf(root, "features");
  if (!features.isArray() || features.empty()) {
    wxmLog(kiva::WARN, kComponent, "", "Inside readValuesFromFGFeaturesList. featureList is empty");
    return;
  }
  for (const Json::Value& feature : features) {
    const std::string name = textOf(memberOf(feature, "feature"));
    if (name.empty()) {
      wxmLog(kiva::WARN, kComponent, "", "Inside readValuesFromFGFeaturesList. featureKey is empty");
      continue;
    }
    // A name shorter than the prefix also compares as different, so the substr below cannot start
    // beyond the end.
    if (name.compare(0, kFeaturePrefixLength, kFeaturePrefix) != 0) {
      wxmLog(kiva::WARN, kComponent, "",
             "Inside readValuesFromFGFeaturesList. featureKeyPrefix mismatch for key:%s",
             name.c_str());
      continue;
    }
    const std::string value = textOf(memberOf(feature, "data"));
    if (value.empty()) {
      wxmLog(kiva::WARN, kComponent, "",
             "Inside readValuesFromFGFeaturesList. featureValue is empty for key %s", name.c_str());
      continue;
    }
    const std::string key = name.substr(kFeaturePrefixLength);
    if (isServiceAddressKey(key)) {
      wxmLog(kiva::WARN, kComponent, "", "Embedded feature %s names a service address; ignored.", name.c_str());
      continue;
    }
    setValueForKey(key, value);
    wxmLog(kiva::INFO, kComponent, "", "Inside readValuesFromFGFeaturesList. Adding param:: %s : %s",
           key.c_str(), value.c_str());
  }
}

void ConfigXml::readProductSize(const Json::Value& root) {
  const Json::Value& architectures = memberOf(root, "architectures");
  const Json::Value* entry = nullptr;
  for (const std::string& platform : initPlatformPriorityList()) {
    // Platform names are upper case and the members are looked up in lower case, MACUNIVERSAL as
    // macuniversal. The pointer refers into `root` or to the shared null, so it stays valid after
    // the loop.
    entry = &memberOf(architectures, StringUtils::ToLower(platform));
    // The first entry with content ends the search, and only its productSize is read.
    if (!entry->empty()) break;
  }
  if (!entry) return;
  const std::string size = textOf(memberOf(*entry, "productSize"));
  // A size that converts to 0 is not stored, so an earlier productSize setting survives.
  if (StringUtils::NativeStringToLong(size) != 0) setValueForKey("productSize", size);
}

std::string ConfigXml::percentDecode(const std::string& text) {
  return lumora::platform::url::decodeLenient(text);
}

}  // namespace webinstaller
