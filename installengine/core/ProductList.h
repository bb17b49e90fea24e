#pragma once
// What the workflow reads and marks of the run's products and package. The
// interface folder keeps them (its ESDMetaData implements the list); the
// application context hands the list to the workflow at start-up.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VXProperty;

// How a product is installed.
enum class InstallerType : int32_t {
  VX = 0,          // by the install-engine library from a driver XML
  KORB = 1,        // the older installer technology; nothing else is read
  ThirdParty = 2,  // by the product's own commands
};

namespace installengine {

// An install or launch command of a ThirdParty product.
struct ProductCommand {
  std::string path;
  std::vector<std::string> arguments;
  std::vector<std::string> successExitCodes;
};

// One product of the run.
class ProductEntry {
 public:
  virtual ~ProductEntry() = default;

  virtual const std::string& getQrpCode() const = 0;
  virtual const std::string& getTabulaVersion() const = 0;
  virtual const std::string& getPlatform() const = 0;
  virtual const std::string& getName() const = 0;
  // Selected only when exactly "true".
  virtual const std::string& getIsSelected() const = 0;
  virtual void setIsSelected(const std::string& selected) = 0;
  virtual bool getIsSkipped() const = 0;
  virtual void setIsSkipped(bool skipped) = 0;
  virtual void setIsCompleted(bool completed) = 0;
  // The product's own conflicting-process document; may be empty.
  virtual const std::string& getConflictingProcesses() const = 0;
  // Percent; the progress manager keeps it.
  virtual int getProgress() const = 0;
  virtual void setProgress(int percent) = 0;
  virtual float getProgressContribution() const = 0;
  virtual InstallerType getInstallerType() const = 0;
  virtual ProductCommand getInstallCommand() const = 0;
  virtual ProductCommand getLaunchCommand() const = 0;
  // Keys in any case: "driverXMLData", "DefaultInstallDir", ...
  virtual VXProperty& getProperties() = 0;
};

// The customised package of a package download.
class PackageEntry {
 public:
  virtual ~PackageEntry() = default;

  virtual const std::string& getPackageName() const = 0;
  virtual const std::string& getExpiryTimestamp() const = 0;
  virtual const std::string& getDownloadUrl() const = 0;
  virtual const std::string& getHeadUrl() const = 0;
  virtual const std::string& getDownloadFileSize() const = 0;
  virtual const std::string& getDownloadFileName() const = 0;
  // The name the finished file was given.
  virtual void setDownloadFileName(const std::string& name) = 0;
};

// The run's products in file order, the current one, and the facts of the
// whole run. Filled before the workflow starts; the list's length does not
// change afterwards.
class ProductList {
 public:
  virtual ~ProductList() = default;

  virtual size_t getProductCount() const = 0;
  // Null past the end.
  virtual ProductEntry* getProductAt(size_t index) const = 0;
  virtual ProductEntry* getCurrentProduct() const = 0;
  // Past the end: no current product.
  virtual void setCurrentProductAt(size_t index) = 0;
  // Null outside package-download mode.
  virtual PackageEntry* getPackageData() const = 0;

  virtual int getSelectedProductCount() = 0;
  virtual int getCompletedProductCount() = 0;
  virtual int getSkippedProductCount() = 0;
  virtual bool getIsNonQZ() const = 0;
  virtual bool getIsZORRequired() const = 0;
  virtual bool getIsQZDRequired() const = 0;
  virtual const std::string& getMinimumSupportedRuntimeVersion() const = 0;

  // Each selected product's share of the overall progress.
  virtual void adjustProgressContributions() = 0;
  // Web-install mode: the newest catalogue versions into the current
  // product's driver XML; blocks while the catalogue downloads.
  virtual void downloadProductFQCXML() = 0;
};

}  // namespace installengine
