#pragma once
// The install engine's one settings store: a text-to-text map filled from
// defaults, the command line, the user-interface configuration and the
// desktop app's container configuration, read and partly updated during the
// run; the process's argc/argv for the user interface; and the addresses of
// the catalogue, feature and package services of the `environment` setting.
//
// The workflow thread and the main thread use the store at the same time:
// every operation holds the store's lock and hands out copies.

#include <map>
#include <mutex>
#include <string>

struct CmdLineArgs {
  int argc = 0;
  char** argv = nullptr;
};

class ConfigXml {
 public:
  // "environment" = "PROD", "appLocale" = "en_US".
  ConfigXml();
  ~ConfigXml();
  ConfigXml(const ConfigXml&) = delete;
  ConfigXml& operator=(const ConfigXml&) = delete;

  // Empty when absent; nothing is inserted.
  std::string getValueForKey(const std::string& key) const;
  void setValueForKey(const std::string& key, const std::string& value);

  std::string getEnvironment() const;
  std::string getAppLocale() const;
  void setAppLocale(const std::string& locale);
  void setProductInstallLocation(const std::string& path);
  std::string getProductInstallLocation() const;
  void setPackageDownloadLocation(const std::string& path);
  std::string getPackageDownloadLocation() const;
  void setProductInstallLanguage(const std::string& language);
  std::string getProductInstallLanguage() const;
  std::string getCarouselType() const;

  // True only when the lower-cased value is "true".
  bool isSkipUpdateInfo() const;
  bool isHideVersion() const;
  bool isSkipLaunch() const;
  bool isSkipZqzLaunch() const;
  bool isHidePIIScreen() const;
  bool isShowInstallOptions() const;
  bool isHideProductLaunch() const;

  // The user-interface configuration ("Config.xml") as text. False, changing
  // nothing, when it is not XML; else every key it governs is stored, a
  // missing element as an empty value.
  bool initWithESDConfigXML(const std::string& text);

  void setCmdLineArguments(CmdLineArgs args);
  CmdLineArgs getCmdLineArguments() const;

  // Service addresses of the environment: "STG" or "STAGE" stage, "QE"
  // quality engineering (exact, case-sensitive), anything else production.
  std::string getFQCUrl() const;
  std::string getFQCUrl_CDN() const;
  std::string getFeatureServiceUrl() const;
  std::string getProductServiceUrl() const;
  std::string getPackageServiceUrl() const;
  // The package service with name=Lumora, name=QZQBT, osVersion and platform.
  std::string getResolvedPackageServiceUrl() const;

 private:
  bool isTrue(const char* key) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> settings_;
  CmdLineArgs cmdLineArgs_;
};
