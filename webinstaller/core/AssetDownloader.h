#pragma once
// AssetDownloader: the web installer's client of the package download
// manager. Each call blocks until its download has ended; failures are raised
// as workflow errors and the caller gets false. One object serves one
// download as its intercept, so it must outlive it.

#include <cstdint>
#include <map>
#include <string>

#include "download/packages/PDMTypes.h"

namespace webinstaller {

class AssetDownloader : public zarvo::PackageDownloadManager::IPdmIntercept {
 public:
  AssetDownloader() = default;
  virtual ~AssetDownloader() = default;

  // The package service's address of the application list.
  std::string getResolvedPackageServiceUrl();
  // Into the temporary location's "applications.xml" (outputPath).
  bool downloadApplicationXml(std::string& outputPath);
  // The package of `manifestUrl` into `destinationFolder`; callers pass
  // isRetry = false, the single retry passes true.
  bool downloadPackage(const std::string& manifestUrl, const std::string& destinationFolder,
                       bool isRetry);

  int32_t execute(zarvo::PackageDownloadManager::PDMInterceptType& type, void* data,
                  uint32_t size) override;

  // `base` followed by the pairs in the map's order: "?" first, "&" between.
  static std::string joinQuery(const std::string& base,
                               const std::multimap<std::string, std::string>& query);
};

}  // namespace webinstaller
