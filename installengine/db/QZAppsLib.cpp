/*
 * Decides whether an uninstallation may go ahead by looking for products that are still installed.
 * A ProductInstallationInfo opens the legacy payload database and the install database, and
 * remembers the first failure to read one that exists. The check first looks up each stand-alone
 * product named by the cached XML catalogue, then walks the top-level products of the install
 * database and exempts some by their metadata. One remaining product, an unreadable database or an
 * exception refuses the uninstallation. Since a failed lookup also reads as "not installed", the
 * remembered status has to be tested after the lookups.
 */
#include "installengine/db/QZAppsLib.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdarg>
#include <exception>

#include "installengine/db/DatabaseHealth.h"
#include "installengine/db/VXPKRInterfaceHelper.h"
#include "installengine/db/NativeProductInfo.h"
#include "installengine/db/PKRDBCommunicator.h"
#include "installengine/db/PKRDBInterface.h"
#include "installengine/db/PdbInterface.h"
#include "installengine/db/VopsiDataStore.h"
#include "installengine/db/VopsiPath.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

namespace QZAppsLib {
namespace {

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;

constexpr const char kComponent[] = "QZAppsLib";

// Texts other programs and the catalogue define, and the check's log texts.
constexpr const char kMetaIsUWPProduct[] = "isUWPProduct";
constexpr const char kTrue[] = "true";
constexpr const char kCatalogueFile[] = "fqc";
constexpr const char kPdbNotFound[] = "Product_PDB_NOT_FOUND";
constexpr const char kPdbOpenFailed[] = "Product_OPEN_PDB_FAILED";
// Texts with percent conversions are passed as the format itself, so their conversions must match
// the arguments at the log call in number, order and type.
constexpr const char kPkrSessionFailed[] = "pkrDbCreateSession returned error = %d";
constexpr const char kPdbCloseFailed[] = "Failed to close the pdb session.";
constexpr const char kPkrCloseFailed[] = "Failed to close the pkrdb session.";
constexpr const char kCatalogueUnreadable[] = "unable to read fqc xml from the shared location";
constexpr const char kCatalogueMissing[] = "cached fqcXml doest not exists";
constexpr const char kWin32[] = "WIN32";
constexpr const char k32[] = "32";
constexpr const char kWinArm64[] = "WINARM64";
constexpr const char kPlatformArm64[] = "macarm64";
constexpr const char kPlatformOSX10[] = "osx10";
constexpr const char kPlatformOSX10_64[] = "osx10-64";
constexpr const char kCatalogueNotXml[] = "failed to initialize xmlparser using the fqc xml";
constexpr const char kUninstallExclusion[] = "UninstallExclusion";
constexpr const char kChannelPath[] = "/channels/channel";
constexpr const char kSkipQtiPredicate[] = "[@name!='qti']";
constexpr const char kProductPath[] = "/products/product";
// Takes a product whose autoInstall entry has the value 'true', or which has an installCondition
// entry, whatever that entry's value.
constexpr const char kAutoInstallPredicate[] = "[custom-data/custom-entry[@key='autoInstall']/value='true' or custom-data/custom-entry[@key='installCondition']]";
// Takes a product only when it has no installCondition entry and its autoInstall entry is absent
// or has a value other than 'true'. With autoInstall 'false' and no condition it is chosen; adding
// an installCondition entry rules it out.
constexpr const char kStandAlonePredicate[] = "[(not(custom-data/custom-entry[@key='autoInstall']) or custom-data/custom-entry[@key='autoInstall'][value!='true']) and (not(custom-data/custom-entry[@key='installCondition']))]";
constexpr const char kPlatformPath[] = "/platforms/platform";
constexpr const char kAttrId[] = "id";
constexpr const char kAttrProductCode[] = "productCode";
constexpr const char kNonKorbCode[] = "zarvoCode_NonKorb";
constexpr const char kAttrPackageType[] = "packageType";
constexpr const char kVXPackage[] = "vxPackage";
constexpr const char kAttrPackageCode[] = "packageCode";
constexpr const char kPackageCodeSeparator[] = "-";
constexpr const char kAttrBundleID[] = "bundleID";
constexpr const char kAttrBundleVersion[] = "bundleVersion";
constexpr const char kInstallStatusFailed[] = "pkrDbGetProductInstallStatus returned error = %d";
constexpr const char kLogUWPInstalled[] = "Inside isProductInstalled | UWP product is installed on machine. Qrp Code %s | Prod Version %s | Platform %s";
constexpr const char kLogReturningInstalled[] = "Inside isProductInstalled | Returning Status as installed for product with Qrp Code: %s | Prod Version: %s | Platform: %s. Error occurred %d or Value of isUWPProductStr: %s ";
constexpr const char kLogNonKorbInstalled[] = "Inside isProductInstalled | NONKORB product is installed on machine. bundleID %s | bundle Version %s";
constexpr const char kLogInside[] = "Inside CanUninstallBrakk";
constexpr const char kLogNoFQCProducts[] = "Inside CanUninstallBrakk |No FQC products installed.";
constexpr const char kLogProductCount[] = "Inside CanUninstallBrakk | No. of Product(s) found:: %d";
constexpr const char kMetaIsNonQZProduct[] = "isNonQZProduct";
constexpr const char kLogTopUWPInstalled[] = "Inside CanUninstallBrakk | UWP product is installed on machine. Qrp Code %s | Prod Version %s | Platform %s";
constexpr const char kMetaAutoInstall[] = "autoInstall";
constexpr const char kLogTopAutoInstall[] = "Inside CanUninstallBrakk | AutoInstall product is installed on machine. Qrp Code %s | Prod Version %s | Platform %s";
constexpr const char kMetaIsSelfReference[] = "isSelfReference";
constexpr const char kLogTopSelfReference[] = "Inside CanUninstallBrakk | SelfReference product is installed on machine. Qrp Code %s | Prod Version %s | Platform %s";
constexpr const char kLogCannotProceed[] = "Inside CanUninstallBrakk | Cannot proceed with uninstallation. Error occurred %d or Value of isUWPProductStr: %s ";
constexpr const char kLogCanProceed[] = "Inside CanUninstallBrakk | Uninstallation can proceed.";

// Refusals where a database exists but cannot be read (not in the catalogue's
// or the databases' own words).
constexpr const char kLogUnreadable[] =
    "Inside CanUninstallBrakk | Cannot proceed with uninstallation. An install database exists "
    "but could not be read, error = %d";
constexpr const char kInstallStateFailed[] = "pdbGetInstallState returned error = %d";
constexpr const char kTopLevelFailed[] = "pkrDbGetAllTopLevelProducts returned error = %d";

// The create flag makes no new file here: pdbOpenSessionNoCreate returns for a missing file before
// it uses the flags.
constexpr int kLegacyOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// lstat does not follow a symbolic link, so a link whose target is gone still counts as an entry.
// Such a database is then treated as present but unreadable instead of absent.
bool entryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// Must name the same folder and file as the constants in PdbInterface.cpp; otherwise a failed open
// would be judged by the presence of a different file.
bool legacyDatabasePath(std::string& file) {
  std::string zarvo, folder;
  return vopsiDbPath(zarvo) && vopsiPathAppend(zarvo, "vops", folder) &&
         vopsiPathAppend(folder, "pdb.db", file);
}

bool legacyDatabaseExists() {
  std::string file;
  return legacyDatabasePath(file) && entryExists(file);
}

bool installDatabaseExists() {
  std::string file;
  return PKRWrapper::PKRDBCommunicator::buildDatabasePath(file) && entryExists(file);
}

// The meta value (empty when the read fails or finds none) and the status.
int readMeta(const char* session, const std::string& code, const std::string& version,
             VXProcessorFamily family, const char* key, std::string& value) {
  char* text = nullptr;
  const int status =
      pkrDbGetProductMetaInfoC(session, code.c_str(), version.c_str(), family, key, &text);
  // Assigned on every path, so a caller can reuse one string for several keys without seeing the
  // previous answer.
  value = status == kPKRDBSuccess && text ? text : "";
  return status;
}

std::string text(const char* value) { return value ? value : ""; }

}  // namespace

// The platform takes no part in the order: two IDs with equal code and version are equivalent even
// when their platforms differ, and a map ordered this way holds one entry for both.
bool ProductID::operator<(const ProductID& other) const {
  if (productCode != other.productCode) return productCode < other.productCode;
  return version < other.version;
}

// Puts the query together from left to right, each filter directly behind the step it restricts.
// With the channel filter on, a type other than the two tested here and no exclusions, the result
// is /channels/channel[@name!='qti']/products/product/platforms/platform.
std::string buildProductQuery(bool skipQtiChannel, int type,
                              const std::vector<std::string>& exclusions) {
  std::string query = kChannelPath;
  // In XPath a comparison with a missing attribute is false, so this filter also drops channels
  // that have no name.
  if (skipQtiChannel) query += kSkipQtiPredicate;
  query += kProductPath;
  if (type == kProductTypeAutoInstall) query += kAutoInstallPredicate;
  else if (type == kProductTypeStandAlone) query += kStandAlonePredicate;
  if (!exclusions.empty()) {
    query += "[";
    for (size_t i = 0; i < exclusions.size(); ++i) {
      // Joined by "and" because a product must differ from every excluded ID. With "or", two
      // different exclusions would let every product that has an ID through.
      if (i) query += " and ";
      query += "(@id!=" + xpathStringLiteral(exclusions[i]) + ")";
    }
    query += "]";
  }
  return query + kPlatformPath;
}

// Adds to `products` without clearing it, and returns false only when the catalogue cannot be
// parsed, in which case the outputs stay untouched. The last two pointers are optional and receive
// the exclusions and the final query.
bool readProductCodes(const std::string& catalogue, bool skipQtiChannel, int type,
                      ProductMap& products, const void* logger,
                      std::vector<std::string>* exclusionsOut, std::string* queryOut) {
  KIVAUtils::XMLParser1 parser;
  if (!parser.initWithXMLString(catalogue)) {
    KIVAUtils::UtilLogSub(logger, 50, kComponent, "getProductCodes", kCatalogueNotXml);
    return false;
  }
  std::vector<std::string> exclusions;
  int count = 0;
  // Exclusions are collected from all channels, even when the product query itself skips one, and
  // they must be read before that query is built.
  parser.stringValueListForXQuery(std::string(kChannelPath) + "/custom-data/custom-entry[@key='" +
                                      kUninstallExclusion + "']/value",
                                  exclusions, &count);
  const std::string query = buildProductQuery(skipQtiChannel, type, exclusions);
  if (exclusionsOut) *exclusionsOut = exclusions;
  if (queryOut) *queryOut = query;

  int platforms = 0;
  KIVAUtils::ZDNodeList list = parser.getNodeListForXQuery(query, &platforms);
  for (int i = 0; i < platforms; ++i) {
    KIVAUtils::ZDNode platform = parser.getNodeAtIndexFromNodeList(list, i);
    const std::string platformId = parser.getAttrsMapOfNode(platform)[kAttrId];
    int children = 0;
    KIVAUtils::ZDNodeList entries = parser.getChildrenNodeList(platform, &children);
    for (int j = 0; j < children; ++j) {
      auto attrs = parser.getAttrsMapOfNode(parser.getNodeAtIndexFromNodeList(entries, j));
      const std::string code = attrs[kAttrProductCode];
      // Children without a product code are passed over; the map's operator[] yields an empty text
      // for a missing attribute.
      if (code.empty()) continue;
      if (code != kNonKorbCode) {
        // The payload lookup goes by code alone, so version and platform stay empty and the same
        // payload listed under several platforms becomes one entry.
        products[ProductID{code, "", ""}] = kPackageTypePayload;
      } else if (attrs[kAttrPackageType] == kVXPackage) {
        const std::string packageCode = attrs[kAttrPackageCode];
        if (packageCode.empty()) continue;
        // "{code-version[-platform]}" without its braces.
        const std::string inner =
            packageCode.size() > 2 ? packageCode.substr(1, packageCode.size() - 2) : "";
        std::vector<std::string> parts;
        StringUtils::SplitStrings(parts, inner, kPackageCodeSeparator);
        if (parts.size() <= 2) continue;
        products[ProductID{parts[0], parts[1], parts.size() == 4 ? parts[2] : platformId}] =
            kPackageTypeVX;
      } else {
        // The bundle ID travels in productCode and the bundle version in version;
        // isProductInstalled hands them to the native lookup in that same arrangement.
        products[ProductID{attrs[kAttrBundleID], attrs[kAttrBundleVersion], ""}] =
            kPackageTypeNative;
      }
    }
  }
  return true;
}

// ---- ProductInstallationInfo ----

ProductInstallationInfo::ProductInstallationInfo() {
  // Neither open failure is thrown. The session pointer stays null, the failure is logged, and it
  // is remembered as unreadable only when the database file is there.
  const int pdb = pdbOpenSessionNoCreate(&pdbSession_, kLegacyOpenFlags);
  if (pdb != kVopsiOK) {
    pdbSession_ = nullptr;
    log(50, "ProductInstallationInfo", "%s", pdb == kVopsiNotFound ? kPdbNotFound : kPdbOpenFailed);
    // Only a missing file means that nothing is recorded there.
    if (legacyDatabaseExists()) unreadable(pdb);
  }
  // A database that is there but damaged is named with what SQLite finds;
  // both hold install records nothing can rebuild, so both are kept.
  auto nameIfDamaged = [this](bool found, const std::string& path) {
    std::string problem;
    // The soundness check runs only for a path that was found, and its result goes to the log
    // alone. It does not set the unreadable status; that comes from failed opens and lookups.
    if (found && !PKRWrapper::databaseIsSound(path, problem))
      log(50, "ProductInstallationInfo",
          "The install database %s is damaged (%s); it is kept as it is. Restore it from a backup.",
          path.c_str(), problem.c_str());
  };
  std::string legacyPath;
  // The first argument fills legacyPath and the second is bound by reference, so the lambda sees
  // the finished path whichever argument is evaluated first.
  nameIfDamaged(legacyDatabasePath(legacyPath) && entryExists(legacyPath), legacyPath);
  const char* session = nullptr;
  // This class only asks questions of the install database, so read-only mode is enough.
  const int pkr = pkrDbCreateSession(&session, kDBOpenModeReadOnly);
  if (pkr == kPKRDBSuccess) {
    pkrSession_ = session;
  } else {
    log(50, "ProductInstallationInfo", kPkrSessionFailed, pkr);
    if (installDatabaseExists()) unreadable(pkr);
  }
  std::string installPath;
  nameIfDamaged(PKRWrapper::PKRDBCommunicator::buildDatabasePath(installPath) && entryExists(installPath),
                installPath);
}

ProductInstallationInfo::~ProductInstallationInfo() {
  if (pdbSession_) {
    // A destructor has no result to return, so a failed close is only logged. The pointer is
    // dropped either way because pdbCloseSession has freed the session.
    if (pdbCloseSession(pdbSession_) != kVopsiOK)
      log(50, "~ProductInstallationInfo", "%s", kPdbCloseFailed);
    pdbSession_ = nullptr;
  }
  if (pkrSession_ && pkrDbCloseSession(pkrSession_) != kPKRDBSuccess)
    log(50, "~ProductInstallationInfo", "%s", kPkrCloseFailed);
}

void ProductInstallationInfo::log(int level, const char* subComponent, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KIVAUtils::UtilLogSubV(logger_, level, kComponent, subComponent, format, args);
  va_end(args);
}

void ProductInstallationInfo::unreadable(int status) {
  // The first failure wins: after 5, a later 7 leaves 5. Zero means "no failure" to the callers,
  // so a status of 0 is replaced by kVopsiFailure. Statuses of both databases share this field,
  // and the number alone does not tell which one failed.
  if (!unreadableStatus_) unreadableStatus_ = status ? status : kVopsiFailure;
}

std::string ProductInstallationInfo::getCachedFQCXml() {
  // An empty text means "not loaded yet": a successful load is kept for the life of the object,
  // while after a failure the next call tries again.
  if (!cachedFQC_.empty()) return cachedFQC_;
  try {
    std::string path;
    if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_SHARED_KIVA, path) &&
        FileUtils::AppendPath(path, kCatalogueFile) && FileUtils::PathExists(path)) {
      if (FileUtils::LoadContentOfFileAtPath(path, cachedFQC_)) return cachedFQC_;
      // A failed load may have left part of the text behind, which the next call would return as
      // the cached catalogue.
      cachedFQC_.clear();
      log(50, "getCachedFQCXml", "%s", kCatalogueUnreadable);
      return std::string();
    }
    log(50, "getCachedFQCXml", "%s", kCatalogueMissing);
  } catch (const std::exception& e) {
    cachedFQC_.clear();
    log(50, "getCachedFQCXml", "%s", e.what());
  }
  return std::string();
}

ProductMap ProductInstallationInfo::getProductCodes(bool skipQtiChannel, int type) {
  ProductMap products;
  // A catalogue that cannot be parsed gives an empty map, just like one without matching products.
  readProductCodes(getCachedFQCXml(), skipQtiChannel, type, products, logger_);
  return products;
}

VXProcessorFamily ProductInstallationInfo::platformToProcessorFamilyEnum(
    const std::string& platform) {
  // Upper case makes the comparison ignore case: "win32" gives the 32-bit family. "macarm64"
  // matches none of the texts and gives the 64-bit family, so this is not the inverse of
  // getPlatformForProduct.
  const std::string upper = StringUtils::ToUpper(platform);
  if (upper == kWin32 || upper == k32) return kVXProcessor32Bit;
  if (upper == kWinArm64) return kVXProcessorArm64Bit;
  return kVXProcessor64Bit;  // every macOS platform text, "OSX10" included
}

// Returns 0 for not installed; the package and native branches return 2 for installed, and the
// payload branch returns the stored state as it is. A failed database lookup also gives 0, so a
// caller must test unreadableStatus() before it trusts a 0.
int ProductInstallationInfo::isProductInstalled(const ProductID& id, int packageType) {
  if (packageType == kPackageTypeVX) {
    // A null session needs no mark here, since the constructor has already recorded a database
    // that exists but did not open.
    if (!pkrSession_) return 0;
    const VXProcessorFamily family = platformToProcessorFamilyEnum(id.platform);
    VXInstallStatus status = kVXInstallStatusUnknown;
    const int result = pkrDbGetProductInstallStatus(pkrSession_, id.productCode.c_str(),
                                                    id.version.c_str(), family, &status);
    // An unknown product is an ordinary answer; other failures are recorded so that the resulting
    // 0 is not taken for "not installed".
    if (result == kPKRDBNotFound) return 0;
    if (result != kPKRDBSuccess) {
      log(50, "isProductInstalled", kInstallStatusFailed, result);
      unreadable(result);
      return 0;
    }
    if (status != 1 && status != 2) return 0;
    std::string uwp;
    const int metaStatus =
        readMeta(pkrSession_, id.productCode, id.version, family, kMetaIsUWPProduct, uwp);
    // A product flagged this way counts only if the helper also finds it for all users, so a
    // record left behind alone gives 0. If the flag cannot be read, uwp is empty, the second test
    // is skipped and the product counts as installed.
    if (uwp == kTrue) {
      if (!zarvo::VXPKRInterfaceHelper::getInstance("")->isProductInstalledInLanguage(
              id.productCode, id.version, id.platform, "", zarvo::VXPKRInterfaceHelper::eAllUsers))
        return 0;
      log(20, "", kLogUWPInstalled, id.productCode.c_str(), id.version.c_str(),
          id.platform.c_str());
    }
    log(20, "", kLogReturningInstalled, id.productCode.c_str(), id.version.c_str(),
        id.platform.c_str(), metaStatus, uwp.c_str());
    return 2;
  }
  if (packageType == kPackageTypePayload) {
    if (!pdbSession_) return 0;
    int state = 0;
    const int result = pdbGetInstallState(pdbSession_, id.productCode.c_str(), &state);
    if (result == kVopsiOK) return state;
    if (result != kVopsiNotFound) {
      log(50, "isProductInstalled", kInstallStateFailed, result);
      unreadable(result);
    }
    return 0;
  }
  if (packageType == kPackageTypeNative) {
    NativeProductInfo info{};
    // The struct borrows the strings of `id`, which outlive it because it is used only within this
    // block.
    info.bundleId = id.productCode.c_str();
    info.version = id.version.c_str();
    if (nrGetNative_InstallState(&info) == 0 && info.isInstalled) {
      log(20, "", kLogNonKorbInstalled, id.productCode.c_str(), id.version.c_str());
      return 2;
    }
    return 0;
  }
  return 0;
}

// Prefers the platform stored in the product's metadata. When that is missing, empty or
// unreadable, the processor family decides: the 32-bit family gives "osx10", and a family not
// listed gives "osx10-64". A null product gives an empty text.
std::string getPlatformForProduct(const char* sessionId, VXProdRefStruct* product) {
  if (!product) return std::string();
  char* value = nullptr;
  // The temporary strings behind c_str() live until the whole condition has been evaluated, so
  // they remain valid during the call.
  if (pkrDbGetProductMetaInfo(sessionId, text(product->qrpCode).c_str(),
                              text(product->productVersion).c_str(), product->processorFamily,
                              kMetaPlatform, &value) == kPKRDBSuccess &&
      value && *value)
    return StringUtils::UTF8ToNative(value);
  switch (product->processorFamily) {
    case kVXProcessorArm64Bit: return kPlatformArm64;
    case kVXProcessor32Bit: return kPlatformOSX10;
    default: return kPlatformOSX10_64;
  }
}

namespace {

bool canUninstall(const void* logger) {
  auto say = [logger](int level, const char* sub, const char* format, auto... args) {
    KIVAUtils::UtilLogSub(logger, level, kComponent, sub, format, args...);
  };
  say(20, "", "%s", kLogInside);
  ProductInstallationInfo info;
  // Tested before any lookup, because with a null session each lookup in that database would
  // answer 0 and the products would seem to be gone.
  if (info.unreadableStatus()) {
    say(50, "CanUninstallBrakk", kLogUnreadable, info.unreadableStatus());
    return false;
  }

  // Covers all channels but only stand-alone products, so products the catalogue installs
  // automatically do not block at this stage. The returned map stays alive for the whole loop.
  for (const auto& [id, type] : info.getProductCodes(false, kProductTypeStandAlone)) {
    const int state = info.isProductInstalled(id, type);
    if (state == 1 || state == 2) return false;
    // Tested after each lookup: the 0 just received may stand for a read that failed.
    if (info.unreadableStatus()) {
      say(50, "CanUninstallBrakk", kLogUnreadable, info.unreadableStatus());
      return false;
    }
  }
  say(20, "", "%s", kLogNoFQCProducts);

  // A null session here means that no database entry was found; one that exists but did not open
  // has already led to a refusal above.
  if (const char* session = info.installDatabaseSession()) {
    VXProdRefStruct** products = nullptr;
    int* count = nullptr;
    const int listed = pkrDbGetAllTopLevelProducts(session, &products, &count);
    // "Not found" means an empty list and lets the check go on; any other failure leaves the
    // products unknown and therefore refuses.
    if (listed != kPKRDBSuccess && listed != kPKRDBNotFound) {
      say(50, "CanUninstallBrakk", kTopLevelFailed, listed);
      say(50, "CanUninstallBrakk", kLogUnreadable, listed);
      return false;
    }
    const int n = listed == kPKRDBSuccess && products && count ? *count : 0;
    say(20, "", kLogProductCount, n);
    for (int i = 0; i < n; ++i) {
      VXProdRefStruct* product = products[i];
      if (!product) continue;
      const std::string code = text(product->qrpCode);
      const std::string version = text(product->productVersion);
      const VXProcessorFamily family = product->processorFamily;
      std::string flag;
      readMeta(session, code, version, family, kMetaIsNonQZProduct, flag);
      // The exemptions are tried one after another, and a product must miss all of them to block.
      // A metadata read that fails leaves the flag empty, so it never exempts a product.
      if (flag == kTrue) continue;
      const std::string platform = getPlatformForProduct(session, product);
      std::string uwp;
      readMeta(session, code, version, family, kMetaIsUWPProduct, uwp);
      // The flag alone exempts nothing: a product the helper does not find is skipped, while one
      // it finds still goes through the remaining exemptions.
      if (uwp == kTrue) {
        if (!zarvo::VXPKRInterfaceHelper::getInstance("")->isProductInstalledInLanguage(
                code, version, platform, "", zarvo::VXPKRInterfaceHelper::eAllUsers))
          continue;
        say(20, "", kLogTopUWPInstalled, code.c_str(), version.c_str(), platform.c_str());
      }
      readMeta(session, code, version, family, kMetaAutoInstall, flag);
      if (flag == kTrue) {
        say(20, "", kLogTopAutoInstall, code.c_str(), version.c_str(), platform.c_str());
        continue;
      }
      // The status is kept only for the message below; the decision rests on the flag.
      const int selfStatus = readMeta(session, code, version, family, kMetaIsSelfReference, flag);
      if (flag == kTrue) {
        say(20, "", kLogTopSelfReference, code.c_str(), version.c_str(), platform.c_str());
        continue;
      }
      say(20, "", kLogCannotProceed, selfStatus, uwp.c_str());
      // The first product without an exemption settles the answer, and the rest of the list is not
      // examined. A product with none of the four flags set, for example, ends here.
      return false;
    }
  }
  say(20, "", "%s", kLogCanProceed);
  return true;
}

}  // namespace

// Keeps standard exceptions from reaching the caller and turns them into a refusal, so true is
// returned only after both stages have run to their end.
bool CanUninstallBrakk(void* logger) {
  try {
    return canUninstall(logger);
  } catch (const std::exception& e) {
    // Nothing may be concluded from a check that did not finish.
    KIVAUtils::UtilLogSub(logger, 50, kComponent, "CanUninstallBrakk", "%s", e.what());
    return false;
  }
}

}  // namespace QZAppsLib
