#pragma once
// The web installer's configuration store: a text-to-text map of settings
// with typed getters, the embedded context parameters, the platform
// priority list and the product catalogue service's endpoints. A flag is
// true only when its text is exactly "true".
//
// The workflow, main and reader threads use the store at once: one mutex
// guards every access and getters hand out copies. Reads never insert a key,
// so a key tested for presence stays absent until someone stores it.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace webinstaller {

class ConfigXml {
 public:
  using Map = std::map<std::string, std::string>;

  ConfigXml() = default;
  ConfigXml(const ConfigXml&) = delete;
  ConfigXml& operator=(const ConfigXml&) = delete;

  // The children of the root element of config.xml replace every setting;
  // text that does not parse leaves the store empty. Always true.
  bool initWithXml(const std::string& xml);
  void setValueForKey(const std::string& key, const std::string& value);
  // Any setting as stored; empty when absent.
  std::string valueForKey(const std::string& key);

  // The product details embedded in the disk image (a JSON object) over
  // the settings; false only when the text is not JSON. A package-service
  // address is taken only on a configured service host.
  bool initWithEmbeddedJson(const std::string& json);
  // The member's text (null empty, numbers and booleans as text, arrays and
  // objects empty) under `key` when not empty; `member` defaults to `key`.
  bool copyJsonValue(const Json::Value& object, const std::string& key,
                     const std::string& member = std::string());
  void readContextParams(const Json::Value& root);
  void readValuesFromFGFeaturesList(const Json::Value& root);
  void readProductSize(const Json::Value& root);
  // "%" and two hexadecimal digits become that byte; anything else stays.
  static std::string percentDecode(const std::string& text);

  std::string getQrpCode();  // upper-cased
  std::string getSecondaryQrpCode();
  std::string getVersion();
  std::string getProductName();
  std::string getLocale();
  std::string getEnvironment();  // upper-cased
  void setEnvironment(const std::string& environment);
  // "STG", "STAGE" or "TEST".
  bool isNonProductionEnvironment();
  int64_t getProductSize();
  std::string getCampaignId();
  std::string getVariationId();
  std::string getManifestUrl();
  std::string getContextId();
  bool isContextIdType2();
  std::string getActionList();
  std::string getComponent();
  std::string getVisitorGuid();
  std::string getContextParams();
  std::string getContextParamsValue();
  Map getContextParamsMap();
  Map getDeepLinkParams();
  std::string getUserGuid();
  std::string getBrowser();
  std::string getContextComName();
  std::string getContextSvcName();
  std::string getContextOrigin();
  bool isIgnoreProductInstall();
  void setIgnoreProductInstall();
  std::string getInstallerWaitTime();
  bool isUpdateQZD();
  bool isLegacySunpathAvailable();
  bool isInAppInstaller();
  bool isDesktopAppOnlyInstall();

  // The configured context GUID, or one made (without braces) and stored on
  // first use; `generated` is "true" when this process made it.
  std::string getContextGuid(std::string& generated);
  std::string getContextGuidValue();
  void setContextGuid(const std::string& guid, const std::string& generated);

  std::string getPackageServiceUrl();
  std::string getFeatureServiceUrl();
  std::string getProductServiceUrl();
  // The catalogue host of the environment: CDN or direct variant.
  std::string getServiceHost(bool cdn);

  std::vector<std::string> initPlatformPriorityList();

  // The product request file for the desktop app at `path` (its folder is
  // made private to the console user when missing and refused when it is
  // not); true when the file was written.
  bool createProductXml(const std::string& path, bool addActionList, bool addQrpCode);

 private:
  // Callers hold mutex_.
  std::string valueLocked(const std::string& key) const;
  bool flagLocked(const std::string& key) const;
  std::string environmentLocked() const;
  bool isNonProductionLocked() const;
  bool isIgnoreProductInstallLocked() const;
  std::string getContextGuidLocked(std::string& generated);

  mutable std::mutex mutex_;
  Map settings;
  Map contextParams;
  std::map<std::string, Map> nestedParams;
  std::vector<std::string> platformPriorityList;
  bool contextGuidGenerated = false;
};

}  // namespace webinstaller
