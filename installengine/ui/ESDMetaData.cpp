/*
 * Fills the product list, languages and requirement flags from one source (command line, driver
 * XML, suite XML or package JSON), then checks the result and answers questions about it. A reader
 * comes first, as the checks, the configuration path and the progress shares all work on what it
 * stored. The product readers add each product to the owned list before reading it, and
 * currentProduct follows the newest one, which the architecture check and the configuration path
 * use. A reader that returns false can therefore leave partly filled data behind.
 */
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/ViewMediatorBase.h"

#include <json/json.h>

#include <memory>
#include <set>
#include <stdexcept>

#include "installengine/core/ConfigXml.h"
#include "installengine/core/JSONUtils.h"
#include "installengine/core/VXBSException.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "installengine/core/VXCommonUtils.h"
#include "installengine/ui/MetadataSettings.h"
#include "installengine/ui/MetadataXml.h"
#include "utility-services/commandline/CommandLineParser.h"
#include "utility/FileUtils.h"
#include "utility/JsonReading.h"
#include "utility/LogLevel.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;
using KIVAUtils::XMLParser1;
using namespace installengine::metadata;

namespace {

constexpr const char* kNoApplicationFolder = "Failed to get current application directory path.";

// `name` in `folder`: that spelling first, then one in another case.
std::string fileInFolder(const std::string& folder, const char* name) {
  // If no spelling is found, the plain joined path is returned, so the result may name a file that
  // does not exist.
  std::string path;
  if (!findFileIgnoringCase(folder, name, path)) path = FileUtils::JoinedPath(folder, {name});
  return path;
}

// Replaces `locales` by the sorted set, unless it names every language.
void takeLocales(const std::set<std::string>& found, std::vector<std::string>& locales) {
  // With "de_DE" and "fr_FR" found, the list becomes exactly those two; with "mul" among them it
  // keeps what it had. An empty set empties the list.
  if (found.count("mul")) return;
  locales.assign(found.begin(), found.end());
}

}  // namespace

const std::vector<std::string>& defaultSupportedLocales() {
  static const std::vector<std::string> locales = {
      "cs_CZ", "da_DK", "de_DE", "en_AE", "en_GB", "en_IL", "en_US", "es_ES", "es_MX",
      "fi_FI", "fr_CA", "fr_FR", "fr_MA", "hu_HU", "it_IT", "ja_JP", "ko_KR", "nb_NO",
      "nl_NL", "pl_PL", "pt_BR", "ru_RU", "sv_SE", "tr_TR", "uk_UA", "zh_CN", "zh_TW",
      "id_ID", "vi_VN", "ms_MY", "fil_PH", "th_TH", "hi_IN", "el_GR", "ro_RO"};
  return locales;
}

ESDMetaData::ESDMetaData(ConfigXml* configXml)
    : supportedLocales(defaultSupportedLocales()), configXml(configXml) {}

// The list owns its products. currentProduct only points at one of them and must not be deleted as
// well.
ESDMetaData::~ESDMetaData() {
  for (SingleProductData* product : products) delete product;
  products.clear();
}

// The unique_ptr holds the product until the list has taken the pointer, so a push_back that
// throws does not leak it. Release comes last, when the list is the owner. Callers get a borrowed
// pointer.
SingleProductData* ESDMetaData::getNewSingleProductObject() {
  auto product = std::make_unique<SingleProductData>(configXml);
  products.push_back(product.get());
  currentProduct = product.release();
  return currentProduct;
}

// ---- Readers ----

bool ESDMetaData::initWithCommandLine(KIVAUtils::CommandLineParser& parser) {
  SingleProductData* product = getNewSingleProductObject();
  std::string nonQZ;
  // Only ever switches the flag on: a missing argument or another value leaves isNonQZ as it was.
  if (parser.getValueForArgument("isNonQZProduct", nonQZ) && nonQZ == "true") isNonQZ = true;
  if (!product->initWithCommandLine(parser)) return false;
  product->productIndex = 1;
  name = product->name;
  version = product->tabulaVersion;
  return true;
}

bool ESDMetaData::initWithDriverXML(const std::string& path) {
  SingleProductData* product = getNewSingleProductObject();
  if (!product->initWithDriverXML(path)) return false;
  product->productIndex = 1;
  name = product->name;
  version = product->tabulaVersion;
  isNonQZ = product->properties.getProperty("isNonQZProduct") == "true";
  // The defaults differ: this requirement holds unless the property is exactly "false", while the
  // flags before and after it need an exact "true".
  isZORRequired = product->properties.getProperty("isZORRequired") != "false";
  isQZDRequired = product->properties.getProperty("isQZDRequired") == "true";
  minimumSupportedRuntimeVersion = product->properties.getProperty("minimumSupportedRuntimeVersion");

  XMLParser1 doc;
  // Starts at zero so that a document that fails to open and one without Language elements take
  // the same route, the application's own JSON file.
  int count = 0;
  KIVAUtils::ZDNodeList languages = nullptr;
  const char* query = "/DriverInfo/ProductInfo/SupportedLanguages/Language";
  if (doc.initWithXMLPath(path)) languages = doc.getNodeListForXQuery(query, &count);
  if (count <= 0) {
    populateFromAppData(product);
    return true;
  }
  // The set removes duplicates and sorts; a Language element without a locale attribute is passed
  // over.
  std::set<std::string> found;
  for (int i = 0; i < count; ++i) {
    const auto attributes = doc.getAttrsMapOfNode(doc.getNodeAtIndexFromNodeList(languages, i));
    if (auto it = attributes.find("locale"); it != attributes.end()) found.insert(it->second);
  }
  takeLocales(found, supportedLocales);
  return true;
}

// Reads products/<esdDirectory>/Application.json under the application's folder, or
// products/Application.json when no product is given. An unreadable or unparsable file leaves the
// languages as they were, but a failure to find the application's folder throws, and the exception
// passes through initWithDriverXML to its caller.
void ESDMetaData::populateFromAppData(SingleProductData* product) {
  std::string folder;
  if (!getAppSelfDirectory(folder)) {
    ESDLOG(kiva::ERROR, "%s", kNoApplicationFolder);
    throw std::runtime_error(kNoApplicationFolder);
  }
  std::string path = FileUtils::JoinedPath(folder, {"products"});
  if (product) path = FileUtils::JoinedPath(path, {product->esdDirectory});
  path = FileUtils::JoinedPath(path, {"Application.json"});
  std::string text;
  if (!FileUtils::LoadContentOfFileAtPath(path, text)) {
    ESDLOG(kiva::WARN, "Failed to read application json at path %s for supported languages",
           path.c_str());
    return;
  }
  Json::Value root;
  if (!KIVAUtils::parseJsonText(text, root)) return;
  const Json::Value& languages = JSONUtils::getJsonValueFromPath(root, "SupportedLanguages.Language");
  std::set<std::string> found;
  if (languages.isArray())
    for (const Json::Value& language : languages) {
      std::string locale;
      if (JSONUtils::jsonGetValue(language, locale, "locale", false) && !locale.empty())
        found.insert(locale);
    }
  takeLocales(found, supportedLocales);
}

bool ESDMetaData::initWithSuiteInfoXML(const std::string& path) {
  XMLParser1 doc;
  if (!doc.initWithXMLPath(path)) return false;
  doc.stringValueForXQuery("/SuiteInfo/SuiteName", name);
  doc.stringValueForXQuery("/SuiteInfo/TabulaVersion", version);
  isNonQZ = stringValue(doc, "/SuiteInfo/IsNonQZSuite") == "true";
  isZORRequired = stringValue(doc, "/SuiteInfo/IsZORRequired") != "false";
  isQZDRequired = stringValue(doc, "/SuiteInfo/IsQZDRequired") == "true";
  suiteIcons.initFromIconXML(doc, doc.getNodeForXQuery("/SuiteInfo/Icons"));
  doc.stringValueForXQuery("/SuiteInfo/MinimumSupportedRuntimeVersion",
                           minimumSupportedRuntimeVersion);
  // Unlike the other readers, this one drops the default languages at once and keeps the
  // document's order and duplicates, with no special meaning for "mul".
  supportedLocales.clear();
  int count = 0;
  KIVAUtils::ZDNodeList locales =
      doc.getNodeListForXQuery("/SuiteInfo/SupportedLanguages/Locale", &count);
  for (int i = 0; i < count; ++i) {
    std::string locale;
    if (doc.getNodeXMLString(doc.getNodeAtIndexFromNodeList(locales, i), locale))
      supportedLocales.push_back(locale);
  }
  KIVAUtils::ZDNodeList items = doc.getNodeListForXQuery("/SuiteInfo/ProductInfos/ProductInfo", &count);
  for (int i = 0; i < count; ++i) {
    std::string xml;
    doc.getXMLStringOfNode(doc.getNodeAtIndexFromNodeList(items, i), xml);
    SingleProductData* product = getNewSingleProductObject();
    // One unreadable product fails the whole suite, though the products read before it, and this
    // one, stay in the list until destruction.
    if (!product->initWithSuiteProductXML(xml)) return false;
    // Indexes count from 1 in document order, so the third ProductInfo gets 3.
    product->productIndex = i + 1;
  }
  return true;
}

bool ESDMetaData::initWithEmbeddedDataJson(const std::string& json) {
  // Any earlier package is replaced before the new text is parsed, so a failure does not bring the
  // old one back. No product is created on this path, and version receives the package id.
  packageData = std::make_unique<SinglePackageData>(configXml);
  if (!packageData->initWithPackageJSON(json)) return false;
  name = packageData->packageName;
  version = packageData->packageId;
  return true;
}

// ---- Checks ----

bool ESDMetaData::checkForSanity(ApplicationMode mode) {
  // Callers have to handle two kinds of failure: bad names and addresses return false, while an
  // incompatible architecture throws a VXBSException. Package addresses matter only in
  // KelpPackageDownload mode; the other modes finish after the first two checks.
  if (!checkProductNames()) return false;
  if (!checkForArchitectureCompatibility(mode))
    throw VXBSException(1,
                        "The installation failed as architecture of your OS is not compatible with "
                        "the Application you are trying to install.");
  if (mode != ApplicationMode::KelpPackageDownload) return true;
  return checkPackageAddresses();
}

// getUIConfigPathForMode builds folder names from these same four values, so each must be a plain
// name. An empty value passes, as a source need not supply every field.
bool ESDMetaData::checkProductNames() const {
  for (const SingleProductData* product : products) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"QRPCode", &product->qrpCode},
        {"Platform", &product->platform},
        {"TabulaVersion", &product->tabulaVersion},
        {"BaseVersion", &product->baseVersion}};
    for (const auto& [field, value] : fields) {
      if (value->empty() || FileUtils::IsPathName(*value)) continue;
      ESDLOG(kiva::ERROR, "Sanity check failed as the product's %s is not a plain name", field);
      return false;
    }
  }
  return true;
}

bool ESDMetaData::checkForArchitectureCompatibility(ApplicationMode mode) {
  // With no current product there is nothing to compare, and WXMInstall skips the comparison
  // altogether.
  if (mode == ApplicationMode::WXMInstall || !currentProduct) return true;
  // Upper-casing makes "macArm64" match as well. Only the two ARM64 platforms are restricted; a
  // product for any other platform passes on every machine.
  const std::string platform = StringUtils::ToUpper(currentProduct->platform);
  if (platform != "MACARM64" && platform != "WINARM64") return true;
  // Assumes x64 until the system query says otherwise, so a query that leaves the value unwritten
  // refuses an ARM64 product instead of letting it through.
  KIVAUtils::OSUtils::OSArchitecture architecture = KIVAUtils::OSUtils::OS_ARCH_X64;
  KIVAUtils::OSUtils::GetCurrentOSArchitecture(architecture);
  if (architecture == KIVAUtils::OSUtils::OS_ARCH_ARM64) return true;
  ESDLOG(kiva::ERROR, "Unable to install %s product on intel based architecture", platform.c_str());
  return false;
}

bool ESDMetaData::checkPackageAddresses() {
  // An absent package is replaced by an empty one, so the addresses below can be read without a
  // null test.
  if (!packageData) packageData = std::make_unique<SinglePackageData>(configXml);
  std::vector<std::string> hosts = installengine::packageHostAllowList();
  if (!VXCommonUtils::IsAllowListedUrl(packageData->headUrl, hosts)) {
    ESDLOG(kiva::ERROR, "Sanity check failed as head download url is not allowlisted");
    return false;
  }
  if (!VXCommonUtils::IsAllowListedUrl(packageData->downloadUrl, hosts)) {
    ESDLOG(kiva::ERROR, "Sanity check failed as download url is not allowlisted");
    return false;
  }
  std::vector<std::string> consoles = installengine::adminConsoleAllowList();
  if (!VXCommonUtils::IsAllowListedUrl(packageData->adminConsoleUrl, consoles)) {
    ESDLOG(kiva::WARN, "Sanity check failed as admin console url is not allowlisted");
    // This check can change the data: an admin console address outside the list is swapped for the
    // list's first entry, or for an empty string if the list has none, and the check still
    // succeeds. The two download addresses have no such substitute and fail it.
    packageData->adminConsoleUrl = consoles.empty() ? std::string() : consoles.front();
  }
  return true;
}

// An empty result means that no configuration can be used, and a non-empty one is not proof that
// the file exists. WXMInstall differs from the other modes by throwing when the application's
// folder cannot be found.
std::string ESDMetaData::getUIConfigPathForMode(ApplicationMode mode) {
  std::string folder;
  switch (mode) {
    case ApplicationMode::EsdUninstall:
    case ApplicationMode::EsdUpdate: {
      if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_SHARED_ZARVO, folder)) {
        ESDLOG(kiva::WARN, "Failed to get zsf file path.");
        return std::string();
      }
      const std::string base = FileUtils::JoinedPath(folder, {"Installer", "Icons"});
      // Stands in when there is no current product, so that the reference below always has an
      // object; it has to live as long as that reference.
      SingleProductData empty(configXml);
      const SingleProductData& p = currentProduct ? *currentProduct : empty;
      const std::string q = p.qrpCode;
      // The parts are about to become a folder name, so a single one that is not a plain name ends
      // the search with an empty path.
      for (const std::string* part : {&q, &p.baseVersion, &p.tabulaVersion, &p.platform})
        if (!part->empty() && !FileUtils::IsPathName(*part)) return std::string();
      const std::string candidates[] = {q + "_" + p.baseVersion,
                                        q + "_" + p.baseVersion + "_" + p.platform,
                                        q + "_" + p.tabulaVersion + "_" + p.platform};
      // The fallback when none of the candidates exists; it is not itself tested for existence.
      // With code ABCD, base version 5.0, TabulaVersion 5.1 and platform WIN, the search tries
      // ABCD_5.0, ABCD_5.0_WIN and ABCD_5.1_WIN, takes the first that exists, and otherwise
      // settles on ABCD_5.1.
      std::string chosen = FileUtils::JoinedPath(base, {q + "_" + p.tabulaVersion});
      for (const std::string& candidate : candidates) {
        std::string path = base;
        if (FileUtils::AppendPath(path, candidate) && FileUtils::PathExists(path)) {
          chosen = path;
          break;
        }
      }
      // A configuration another user could have written is taken as missing.
      const std::string path = fileInFolder(chosen, "config.xml");
      // Only an existing file can be tested for trust; a missing one is returned as a plain path
      // for the caller to find absent.
      if (FileUtils::PathExists(path) && !ViewMediatorBase::isTrustedSharedFile(path))
        return std::string();
      return path;
    }
    case ApplicationMode::EsdProduct:
    case ApplicationMode::EsdSuite:
      if (!getAppSelfDirectory(folder)) {
        ESDLOG(kiva::WARN, "%s", kNoApplicationFolder);
        return std::string();
      }
      return fileInFolder(FileUtils::JoinedPath(folder, {"resources"}), "config.xml");
    case ApplicationMode::WXMInstall:
      if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, folder)) {
        ESDLOG(kiva::ERROR, "%s", kNoApplicationFolder);
        throw std::runtime_error(kNoApplicationFolder);
      }
      return fileInFolder(FileUtils::JoinedPath(folder, {"Contents", "Resources"}), "Config.xml");
    default:
      return std::string();
  }
}

// ---- Bookkeeping ----

int ESDMetaData::getSelectedProductCount() {
  // isSelected is text, so only the exact string "true" counts; each comparison adds 0 or 1.
  int count = 0;
  for (const SingleProductData* product : products) count += product->isSelected == "true";
  return count;
}

int ESDMetaData::getCompletedProductCount() {
  int count = 0;
  for (const SingleProductData* product : products) count += product->isCompleted;
  return count;
}

int ESDMetaData::getSkippedProductCount() {
  int count = 0;
  for (const SingleProductData* product : products) count += product->isSkipped;
  return count;
}

// The first pass needs the full total before the second can divide by it. Selected sizes of 300
// and 100 give shares of 0.75 and 0.25; four selected products whose sizes total 0 get 0.25 each.
// Products that are not selected keep their old share, and the shares go stale when the selection
// or a size changes, so this has to run again then.
void ESDMetaData::adjustProgressContributions() {
  int64_t total = 0;
  int selected = 0;
  for (const SingleProductData* product : products) {
    if (product->isSelected != "true") continue;
    total += StringUtils::NativeStringToLong(product->installSize);
    ++selected;
  }
  for (SingleProductData* product : products) {
    // A product that gets past this test was counted in the first pass, so selected is at least 1
    // and the equal share cannot divide by zero.
    if (product->isSelected != "true") continue;
    // Sizes that add up to nothing would divide by zero: equal shares then.
    product->progressContribution =
        total > 0 ? static_cast<float>(StringUtils::NativeStringToLong(product->installSize)) /
                        static_cast<float>(total)
                  : 1.0f / static_cast<float>(selected);
  }
}

// Stores the text unchanged on every product in the list, selected or not; a product added later
// does not receive it.
void ESDMetaData::setShouldHideProductLaunchForAllProducts(const std::string& value) {
  for (SingleProductData* product : products) product->hideProductLaunch = value;
}
