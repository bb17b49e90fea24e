#pragma once
// One product of a run (from a driver file, a suite file or the command
// line), its icons, commands and last error, and the package record of a
// package download.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "installengine/core/ProductList.h"
#include "utility-services/installshared/VXProperty.h"

class ConfigXml;
namespace KIVAUtils {
class CommandLineParser;
class XMLParser1;
}  // namespace KIVAUtils

// The second button of an error alert.
enum class ErrorSecondButton : int32_t { None = 0, Retry = 1, Continue = 2, LearnMore = 3 };

// A product's last error (and the alert on screen, for the UI mediator).
struct ViewErrorState {
  bool isSet = false;
  bool isResumable = false;
  bool canSkip = false;  // one product of a suite; the suite may go on without it
  std::string errorCode;
  std::string errorTitle;
  std::string errorType;
  std::string errorParam;
  std::string appendParamsAtEnd;
  std::string moreInfoLink;
  ErrorSecondButton secondButton = ErrorSecondButton::None;
};

// Icon file paths by size name ("Size20x19", "Size44x42", ...).
class IconData {
 public:
  // Every element child of `node` is one icon: its name is the size name,
  // the text of its `path` child the file. A later size replaces an earlier
  // one. A null node adds nothing. Always true.
  bool initFromIconXML(KIVAUtils::XMLParser1& parser, void* const& node);

  std::map<std::string, std::string> iconPaths;
};

// An install or launch command of a ThirdParty product.
class CommandData {
 public:
  // `xml` is one command element (any name). False when it has no `Path`
  // text; the lists are then not read.
  bool initFromCommandItemXML(const std::string& xml);

  std::string path;
  std::vector<std::string> arguments;
  std::vector<std::string> successExitCodes;
};

class SingleProductData : public installengine::ProductEntry {
 public:
  explicit SingleProductData(ConfigXml* configXml);
  ~SingleProductData() override;
  SingleProductData(const SingleProductData&) = delete;
  SingleProductData& operator=(const SingleProductData&) = delete;

  // Update and uninstall modes: the product named by the arguments, with a
  // driver XML built from them.
  bool initWithCommandLine(KIVAUtils::CommandLineParser& parser);
  // A driver file; false only when it cannot be loaded or parsed.
  bool initWithDriverXML(const std::string& path);
  // The element XML of one suite file ProductInfo.
  bool initWithSuiteProductXML(const std::string& xml);

  // What the workflow reads and marks.
  const std::string& getQrpCode() const override { return qrpCode; }
  const std::string& getTabulaVersion() const override { return tabulaVersion; }
  const std::string& getPlatform() const override { return platform; }
  const std::string& getName() const override { return name; }
  const std::string& getIsSelected() const override { return isSelected; }
  void setIsSelected(const std::string& selected) override { isSelected = selected; }
  bool getIsSkipped() const override { return isSkipped; }
  void setIsSkipped(bool skipped) override { isSkipped = skipped; }
  void setIsCompleted(bool completed) override { isCompleted = completed; }
  const std::string& getConflictingProcesses() const override { return conflictingProcesses; }
  int getProgress() const override { return progress; }
  void setProgress(int percent) override { progress = percent; }
  float getProgressContribution() const override { return progressContribution; }
  InstallerType getInstallerType() const override { return installerType; }
  installengine::ProductCommand getInstallCommand() const override {
    return {installCommand.path, installCommand.arguments, installCommand.successExitCodes};
  }
  installengine::ProductCommand getLaunchCommand() const override {
    return {launchCommand.path, launchCommand.arguments, launchCommand.successExitCodes};
  }
  VXProperty& getProperties() override { return properties; }

  int32_t productIndex = -1;  // 1-based position in its source
  bool isCompleted = false;
  bool isSkipped = false;
  std::string qrpCode;
  std::string tabulaVersion;
  std::string baseVersion;
  std::string platform;
  std::string name;
  std::string esdDirectory;
  std::string installSize;  // decimal; suite products: with their dependencies
  std::string moreInfoUrl;  // ThirdParty: the address for the run's environment
  std::string isSelected = "true";  // selected only when exactly "true"
  std::string hideProductLaunch = "false";
  std::string conflictingProcesses;
  float progressContribution = 1.0f;
  int progress = 0;  // percent, kept by the progress manager
  InstallerType installerType = InstallerType::VX;
  IconData icons;
  CommandData installCommand;
  CommandData launchCommand;
  ViewErrorState errorState;
  ConfigXml* configXml;  // borrowed
  VXProperty properties;  // keys in any case: "driverXMLData", "DefaultInstallDir", ...
};

// The customised package of a package download (the embedded package JSON).
class SinglePackageData : public installengine::PackageEntry {
 public:
  explicit SinglePackageData(ConfigXml* configXml) : configXml(configXml) {}

  // Each of the ten members as text; false when the text is no JSON.
  bool initWithPackageJSON(const std::string& json);

  // What the package download reads and renames.
  const std::string& getPackageName() const override { return packageName; }
  const std::string& getExpiryTimestamp() const override { return expiryTimestamp; }
  const std::string& getDownloadUrl() const override { return downloadUrl; }
  const std::string& getHeadUrl() const override { return headUrl; }
  const std::string& getDownloadFileSize() const override { return downloadFileSize; }
  const std::string& getDownloadFileName() const override { return downloadFileName; }
  void setDownloadFileName(const std::string& fileName) override { downloadFileName = fileName; }

  std::string packageName;
  std::string packageId;
  std::string orgName;
  std::string orgId;
  std::string expiryTimestamp;
  std::string downloadUrl;
  std::string headUrl;
  std::string downloadFileSize;
  std::string downloadFileName;
  std::string adminConsoleUrl;
  ConfigXml* configXml;  // borrowed
};
