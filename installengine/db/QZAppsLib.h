#pragma once
// The desktop-app uninstall check: the desktop app may only go when no
// product that needs it is still installed. It consults the cached product
// catalogue ("fqc" in the shared KIVA folder), the product install database,
// the legacy payload database, the native application probe and, for
// products marked "isUWPProduct", the runtime folder's install library.

#include <map>
#include <string>
#include <vector>

#include "utility-services/installshared/XPathLiteral.h"
#include "installengine/db/PKRDBTypes.h"

struct PdbSession;

namespace QZAppsLib {

// Product code (or bundle identifier), version (or bundle version) and
// platform. Ordered by code, then version, byte-wise; the platform takes no
// part, so entries that differ only in platform are one key.
struct ProductID {
  std::string productCode;
  std::string version;
  std::string platform;
  bool operator<(const ProductID& other) const;
};

enum ProductPackageType {
  kPackageTypeNative = 0,   // a plain application bundle: the native probe
  kPackageTypePayload = 1,  // the legacy payload database, by product code
  kPackageTypeVX = 2,       // the product install database
};

// Which catalogue products getProductCodes selects; any other value: all.
enum ProductType {
  kProductTypeStandAlone = 1,   // neither autoInstall true nor an installCondition
  kProductTypeAutoInstall = 2,  // autoInstall true or an installCondition
};

typedef std::map<ProductID, ProductPackageType> ProductMap;


// The platform query over the catalogue's products.
std::string buildProductQuery(bool skipQtiChannel, int type,
                              const std::vector<std::string>& exclusions);

// The product map of a catalogue text; false when it does not parse.
// `exclusions` and `query`, when given, receive the "UninstallExclusion"
// values and the query that was run.
bool readProductCodes(const std::string& catalogue, bool skipQtiChannel, int type,
                      ProductMap& products, const void* logger,
                      std::vector<std::string>* exclusions = nullptr,
                      std::string* query = nullptr);

// The sessions and the cached catalogue of one check.
class ProductInstallationInfo {
 public:
  // Opens both sessions; never fails (a missing database only narrows the check).
  ProductInstallationInfo();
  // Closes both sessions; failures are logged.
  ~ProductInstallationInfo();
  ProductInstallationInfo(const ProductInstallationInfo&) = delete;
  ProductInstallationInfo& operator=(const ProductInstallationInfo&) = delete;

  ProductMap getProductCodes(bool skipQtiChannel, int type);
  // 0 not installed; 2 installed (types 0 and 2); for type 1 the stored
  // install state.
  int isProductInstalled(const ProductID& id, int packageType);
  // Read on first use; empty when unavailable.
  std::string getCachedFQCXml();
  static VXProcessorFamily platformToProcessorFamilyEnum(const std::string& platform);

  const char* installDatabaseSession() const { return pkrSession_; }
  // Non-zero (the status) once a database that exists could not be opened or
  // answer a query: the check can then no longer rule out installed products.
  int unreadableStatus() const { return unreadableStatus_; }

 private:
  void log(int level, const char* subComponent, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void unreadable(int status);

  const void* logger_ = nullptr;  // never set: the utility library's hooks log
  PdbSession* pdbSession_ = nullptr;
  const char* pkrSession_ = nullptr;
  std::string cachedFQC_;
  int unreadableStatus_ = 0;
};

// The product's stored Platform, else the platform text of its family.
std::string getPlatformForProduct(const char* sessionId, VXProdRefStruct* product);

// True when the desktop app may be uninstalled. `logger` is a
// kiva::AbstractLogger* for the check's own messages, or null.
bool CanUninstallBrakk(void* logger);

}  // namespace QZAppsLib
