#pragma once
// The product, suite or package metadata of a run: the products read from
// driver and suite files, the one product of an uninstall or update, or the
// customised package of a package download.

#include <string>
#include <vector>

#include "installengine/core/ApplicationMode.h"
#include "installengine/core/VXProperty.h"

class ConfigXml;
namespace KIVAUtils {
class CommandLineParser;
}

class SingleProductData {
 public:
  std::string qrpCode;
  std::string tabulaVersion;
  std::string baseVersion;
  std::string platform;
  std::string name;
  std::string esdDirectory;
  int installerType = 0;  // 0 product install library, 1 older technology, 2 ThirdParty
  std::string isSelected = "true";
  std::string hideProductLaunch = "false";
  bool completed = false;
  bool skipped = false;
  int progress = 0;
  float progressContribution = 0;
  std::string conflictingProcesses;
  std::string thirdPartyInstallerPath;
  std::vector<std::string> thirdPartyArguments;
  std::vector<std::string> thirdPartySuccessExitCodes;
  std::string thirdPartyLaunchPath;
  std::vector<std::string> thirdPartyLaunchArguments;
  VXProperty properties;  // "driverXMLData", "DefaultInstallDir", ...
};

class SinglePackageData {
 public:
  std::string packageName;
  std::string expiryTimestamp;  // milliseconds since 1970
  std::string downloadUrl;
  std::string headUrl;
  std::string adminConsoleUrl;
  std::string downloadFileSize;
  std::string downloadFileName;
  std::string architecture;
};

class ESDMetaData {
 public:
  explicit ESDMetaData(ConfigXml* config);
  ~ESDMetaData();
  ESDMetaData(const ESDMetaData&) = delete;
  ESDMetaData& operator=(const ESDMetaData&) = delete;

  bool initWithDriverXML(const std::string& path);
  bool initWithSuiteInfoXML(const std::string& path);
  bool initWithCommandLine(const KIVAUtils::CommandLineParser& parser);
  bool initWithEmbeddedDataJson(const std::string& text);
  // Throws VXBSException 1 when the machine's architecture does not suit
  // the product; in package-download mode the package's addresses must be
  // on the allow-list (the setting "packageDownloadAllowedHosts").
  bool checkForSanity(ApplicationMode mode);
  std::string getUIConfigPathForMode(ApplicationMode mode) const;
  void setShouldHideProductLaunchForAllProducts(const std::string& text);
  void downloadProductFQCXML();  // recorded only
  void adjustProgressContributions();

  std::vector<SingleProductData*>::iterator begin() { return products_.begin(); }
  std::vector<SingleProductData*>::iterator end() { return products_.end(); }
  SingleProductData* getCurrentProduct() const { return current_; }
  void setCurrentProduct(SingleProductData* product) { current_ = product; }
  SinglePackageData* getPackageData() { return package_; }

  int getSelectedProductCount() const;
  int getCompletedProductCount() const;
  int getSkippedProductCount() const;
  bool getIsNonQZ() const { return isNonQZ_; }
  bool getIsQZDRequired() const { return isQZDRequired_; }
  bool getIsZORRequired() const { return isZORRequired_; }
  const std::string& getMinimumSupportedRuntimeVersion() const { return minimumRuntime_; }
  std::vector<std::string>& getSupportedLanguages() { return supportedLocales_; }
  int getFQCDownloadCount() const { return fqcDownloads_; }

 private:
  bool readProduct(const std::string& driverXml, const std::string& driverPath,
                   SingleProductData& product);

  ConfigXml* config_;
  std::vector<SingleProductData*> products_;
  SingleProductData* current_ = nullptr;
  SinglePackageData* package_ = nullptr;
  bool isNonQZ_ = false;
  bool isQZDRequired_ = false;
  bool isZORRequired_ = true;
  std::string minimumRuntime_;
  std::vector<std::string> supportedLocales_;
  std::string architecture_;
  int fqcDownloads_ = 0;
};
