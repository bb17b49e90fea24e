#pragma once
// ProductsData: the catalogue entry of the product to install, fetched from
// the products service once per run (on a thread of its own or on the
// caller's) and kept as an XML document; the versions, their applicability
// on this machine, their custom data, OS range and bundle identifier.
//
// fetchThread writes the document, fetchStatus and fetchedSignedIn; every
// query joins it first, and that join is the only hand-over: all other use
// is the workflow thread's.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utility/NativeThread.h"
#include "utility/XMLParser1.h"

namespace webinstaller {

class ProductsData {
 public:
  ProductsData();
  // Joins fetchThread.
  ~ProductsData();
  ProductsData(const ProductsData&) = delete;
  ProductsData& operator=(const ProductsData&) = delete;

  std::string getProductsRequestUrl();
  // Asynchronous: true once the thread runs. Synchronous: true when a
  // document was loaded; only a 2xx answer counts.
  bool fetchProductsData(const std::string& productCode, bool asynchronous);
  static void fetchProductsDataThreadProc(void* unused);
  // True without a loaded answer; else whether it lists versions.
  bool hasProductVersions();
  // Newest first; empty version texts are left out.
  std::vector<std::string> getProductVersions();
  // "0.0" when no version applies.
  std::string getLatestVersion();
  bool isVersionApplicable(const std::string& version);
  bool isVersionDisabled(const std::string& version);
  bool isFrenchBuildAvailable(const std::string& version);
  std::string getCompatibilityCheckScript(const std::string& version);
  std::string getSystemRequirementURL();
  bool getOSRangeList(const std::string& version, std::vector<std::string>& ranges);
  bool getBundleIdOfLatestVersion(std::string& bundleId);
  bool isTranslationModeEnabled();
  // An empty `version` becomes the latest one, in the caller's text.
  bool getApplicablePlatformNode(std::string& version, KIVAUtils::ZDNode& node);
  std::string getCustomEntryValue(const std::string& key, const std::string& version, bool platformLevel);
  int32_t isPlatformsKeyNodeListType(const std::string& subPath, KIVAUtils::ZDNodeList& list,
                                     const std::string& version);
  // The first value of `query` over the platform entry's own XML text.
  std::string getValueForKeyFromPlatformNode(const std::string& query, KIVAUtils::ZDNode node);

  int32_t fetchStatus = -1;  // -1 none finished, 0 loaded, 1 the last fetch failed
  std::string qrpCode;
  std::vector<std::string> productVersions;
  std::string latestVersion = "0.0";
  std::unique_ptr<KIVAUtils::XMLParser1> productDataXMLParser;
  KIVAUtils::NativeThread fetchThread;
  // The loaded data was fetched with the signed-in user's credentials.
  bool fetchedSignedIn = false;

 private:
  void joinFetch();
  bool loaded() const;
  // The version predicate of the product queries.
  static std::string productPath(const std::string& version);
};

}  // namespace webinstaller
