#pragma once
// The installed desktop app's packages, as an installed copy of the package
// library lists them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "utility-services/logging/Logger.h"

// One installed_package_element of the library's list.
class ZORPackage {
 public:
  ZORPackage();
  virtual ~ZORPackage();
  ZORPackage(const ZORPackage&) = delete;
  ZORPackage& operator=(const ZORPackage&) = delete;

  // Reads packageid, name, target_location and version from the element's
  // XML text; false when it does not parse or one of them is missing.
  bool initialize(const std::string& elementXml);
  const std::string& getName() const { return name_; }
  const std::string& getVersionString() const { return versionString_; }
  const std::string& getPackageId() const { return packageId_; }
  const std::string& getTargetLocation() const { return targetLocation_; }
  const int32_t* getVersionNumbers() const { return version_; }

  // The first four dotted numbers ("5.9" gives 5, 9, 0, 0); always true.
  bool extractVersionFromString(const std::string& text);
  // The number from `position` to the next "." (or the end), `position` moved
  // past that point; 0 with `position` kept at or after the end.
  static int32_t getNextInt(const std::string& text, size_t& position);

 private:
  int32_t version_[4] = {0, 0, 0, 0};
  std::string versionString_;
  std::string packageId_;
  std::string name_;
  std::string targetLocation_;
  std::unique_ptr<kiva::Logger> logger_;
};

typedef std::map<std::string, ZORPackage*> ZORPackageMap;

class ZORVersionComparator {
 public:
  ZORVersionComparator();
  virtual ~ZORVersionComparator();
  ZORVersionComparator(const ZORVersionComparator&) = delete;
  ZORVersionComparator& operator=(const ZORVersionComparator&) = delete;

  // The installed-package XML of the library in libraryFolder/Core (the app
  // folder when libraryFolder is empty), asked about appFolder. The library
  // is opened only as a private copy whose signature names the maker.
  bool obtainInstalledPackagesVersionZqzk(const std::string& appFolder, std::string& output,
                                          const std::string& libraryFolder);
  // The direct installed_package_element children of package_installation_info
  // into `packages` (owned by the caller; a later name replaces an earlier one,
  // whose package is deleted).
  bool extractPackageInformationIntoMap(const std::string& source, bool isPath,
                                        ZORPackageMap& packages);
  // The same, then the elements of its ZQZK_Package_Installation_Info block.
  bool extractPackageInformationIntoMapZQZK(const std::string& source, bool isPath,
                                            ZORPackageMap& packages);
  void deletePackageInfo();

  // Deletes the packages of a caller's map and empties it.
  static void deletePackages(ZORPackageMap& packages);

 private:
  bool extractNodes(const std::string& source, bool isPath, const char* query,
                    ZORPackageMap& packages, bool noNodeFails);

  ZORPackageMap packages_;
  ZORPackageMap zqzkPackages_;
  std::unique_ptr<kiva::Logger> logger_;
};
