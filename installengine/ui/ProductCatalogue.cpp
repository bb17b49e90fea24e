/*
 * Asks the product catalogue for newer versions of the current product and its dependencies and
 * writes the choice into the product's driver XML. downloadProductFQCXML builds the request
 * address, downloads the answer into a temporary folder of its own, reads it into memory and
 * passes the text to applyProductCatalogue. That function parses the catalogue into plain structs,
 * picks the product's version and platform first, because the dependencies' platforms follow from
 * it, and then edits a parsed copy of the driver XML. The edited text replaces the stored property
 * in one step at the end.
 */
#include "installengine/ui/ProductCatalogue.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "download/packages/AssetDownloadHandle.h"
#include "download/packages/HTTPUserAgent.h"
#include "download/packages/PDMTypes.h"
#include "installengine/core/ConfigXml.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/MetadataSettings.h"
#include "installengine/ui/MetadataXml.h"
#include "platform/pauses/Pauses.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;
using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;
using namespace installengine::metadata;
namespace pdm = zarvo::PackageDownloadManager;

namespace installengine {
namespace {

// The catalogue as far as the choice reads it, in document order.
struct LanguageSet {
  std::string baseVersion, buildGuid, productVersion;
};
struct Platform {
  std::string id;
  std::vector<LanguageSet> languageSets;
};
struct Product {
  std::string id, version;
  // Tells a missing id attribute from an empty one: a product without the attribute matches no
  // code, not even an empty one.
  bool hasId = false;
  std::vector<Platform> platforms;
};

// A missing attribute reads as an empty text, so callers that must tell the two apart need their
// own check, as hasId does.
std::string attribute(const std::map<std::string, std::string>& attributes, const char* name) {
  auto it = attributes.find(name);
  return it == attributes.end() ? std::string() : it->second;
}

// Looks at direct children only; an element of the same name deeper down is not found.
std::vector<ZDNode> childrenNamed(XMLParser1& doc, ZDNode node, const std::string& name) {
  std::vector<ZDNode> found;
  for (ZDNode child : elementChildren(doc, node))
    if (tagOf(doc, child) == name) found.push_back(child);
  return found;
}

// False when the text is no XML.
bool readCatalogue(const std::string& text, std::vector<Product>& products) {
  XMLParser1 doc;
  if (!doc.initWithXMLString(text)) return false;
  int count = 0;
  // The path is absolute: a catalogue with another root element gives no products, yet still
  // counts as read.
  KIVAUtils::ZDNodeList list = doc.getNodeListForXQuery("/channels/channel/products/product", &count);
  for (int i = 0; i < count; ++i) {
    ZDNode node = doc.getNodeAtIndexFromNodeList(list, i);
    const auto attributes = doc.getAttrsMapOfNode(node);
    Product product;
    product.hasId = attributes.count("id") > 0;
    product.id = attribute(attributes, "id");
    product.version = attribute(attributes, "version");
    for (ZDNode platforms : childrenNamed(doc, node, "platforms"))
      for (ZDNode platformNode : childrenNamed(doc, platforms, "platform")) {
        Platform platform;
        platform.id = attribute(doc.getAttrsMapOfNode(platformNode), "id");
        for (ZDNode set : childrenNamed(doc, platformNode, "languageSet")) {
          const auto a = doc.getAttrsMapOfNode(set);
          platform.languageSets.push_back(
              {attribute(a, "baseVersion"), attribute(a, "buildGuid"), attribute(a, "productVersion")});
        }
        product.platforms.push_back(std::move(platform));
      }
    products.push_back(std::move(product));
  }
  return true;
}

bool isArmMachine() {
  // The preset value is the answer when the call below leaves its argument untouched, so such a
  // machine counts as not Arm.
  KIVAUtils::OSUtils::OSArchitecture architecture = KIVAUtils::OSUtils::OS_ARCH_X64;
  KIVAUtils::OSUtils::GetCurrentOSArchitecture(architecture);
  return architecture == KIVAUtils::OSUtils::OS_ARCH_ARM64;
}

// The language sets under platform `platform` of every product `id` at
// `version`, in document order; with `baseVersion` only those of that base.
std::vector<const LanguageSet*> languageSets(const std::vector<Product>& catalogue,
                                             const std::string& id, const std::string& version,
                                             const std::string& platform,
                                             const std::string* baseVersion) {
  // The pointers lead into `catalogue`, which must outlive the result and stay unchanged while it
  // is used.
  std::vector<const LanguageSet*> found;
  for (const Product& product : catalogue) {
    // Several entries with the same id and version are pooled, so their language sets count as if
    // they stood in one product.
    if (!product.hasId || product.id != id || product.version != version) continue;
    for (const Platform& p : product.platforms) {
      if (p.id != platform) continue;
      for (const LanguageSet& set : p.languageSets)
        if (!baseVersion || set.baseVersion == *baseVersion) found.push_back(&set);
    }
  }
  return found;
}

bool isProduct(const Product& product, const std::string& id) { return product.hasId && product.id == id; }

}  // namespace

// Builds the catalogue request from the configured service address, the driver's channel and this
// machine's platform. The parameters' order is fixed, and repeated names such as channel and
// platform are separate values of one request.
std::string productCatalogueRequestUrl(const ConfigXml& config, const std::string& driverXml,
                                       std::string* logged) {
  std::string url = config.getProductServiceUrl();
  // Each parameter below starts with "&", so the address needs its "?" first; one that already has
  // a query is simply continued.
  if (url.find('?') == std::string::npos) url += "?";
  std::string channel;
  XMLParser1 driver;
  if (driver.initWithXMLString(driverXml))
    driver.stringValueForXQuery("/DriverInfo/ProductInfo/Dependencies/FQCChannel", channel);
  // Driver text that is no XML, a missing FQCChannel and an empty one all end here with the
  // default channel.
  if (channel.empty()) channel = "qti";
  // The channel is file text: encoded, so it stays one parameter value.
  StringUtils::GetURLEncodedString(channel);
  url += "&channel=" + channel + "&channel=qzm&channel=noqz";
  url += "&platform=macuniversal";
  std::string machine;
  getPlatformString(machine);
  if (machine == "macarm64") url += "&platform=macarm64";
  url += "&platform=osx10&platform=osx10-64";
  // The logged copy is taken before the last three parameters are added, so it is shorter than the
  // address requested.
  if (logged) *logged = url;
  url += "&payload=true&productType=Desktop&_type=xml";
  return url;
}

// Applies a catalogue text to the product. Text that is no XML, on either side, returns before
// anything is changed. The product and its dependencies are handled independently: a dependency
// can be updated even when no version was chosen for the product itself.
void applyProductCatalogue(const std::string& catalogueXml, SingleProductData& product) {
  std::vector<Product> catalogue;
  if (!readCatalogue(catalogueXml, catalogue)) return;
  XMLParser1 driver;
  if (!driver.initWithXMLString(product.properties.getProperty("driverXMLData"))) return;
  bool changed = false;

  // The product: the newest version offered on a preferred platform for its base version.
  const std::string& code = product.qrpCode;
  const std::string base = product.baseVersion;
  std::string machine;
  getPlatformString(machine);
  // Order matters: for each catalogue entry the first platform here with a language set of the
  // product's base version is taken. Platform preference works only within an entry, while the
  // version decides between entries: with 1.0 on macuniversal and 2.0 only on osx10-64, the result
  // is 2.0 on osx10-64.
  std::vector<std::string> preferred = {"macuniversal"};
  if (machine == "macarm64") preferred.push_back("macarm64");
  preferred.push_back("osx10-64");
  std::string chosenPlatform, chosenVersion;
  bool chosen = false;
  // Without a base version there is nothing to match language sets against, so no version is
  // chosen.
  if (!base.empty()) {
    for (const Product& entry : catalogue) {
      // The chosen version becomes part of the product's folder names.
      if (!isProduct(entry, code) || !FileUtils::IsPathName(entry.version)) continue;
      for (const std::string& platform : preferred) {
        if (languageSets(catalogue, code, entry.version, platform, &base).empty()) continue;
        if (!chosen || StringUtils::CompareNumericalVersionStrings(entry.version, chosenVersion) > 0) {
          chosenPlatform = platform;
          chosenVersion = entry.version;
          chosen = true;
        }
        // Ends the platform search at the first match even when the entry's version is not newer
        // than the chosen one; a later platform of the same version could not win either.
        break;
      }
    }
  }
  // A driver without a TabulaVersion element keeps its product part as it is, but the chosen
  // platform still steers the dependencies below.
  if (chosen && driver.nodeExistsXQuery("/DriverInfo/ProductInfo/TabulaVersion")) {
    const auto sets = languageSets(catalogue, code, chosenVersion, chosenPlatform, &base);
    // When several language sets match, the last one in document order supplies the build's GUID
    // and version.
    const std::string buildGuid = sets.empty() ? std::string() : sets.back()->buildGuid;
    const std::string buildVersion = sets.empty() ? std::string() : sets.back()->productVersion;
    driver.setValueForXQuery("/DriverInfo/ProductInfo/TabulaVersion", chosenVersion);
    // The product's own fields change together with the XML, so that both name the same version
    // and platform.
    product.tabulaVersion = chosenVersion;
    product.platform = chosenPlatform;
    ZDNode info = driver.getNodeForXQuery("/DriverInfo/ProductInfo");
    // The old Platform element goes before the new one is added; otherwise a query for the path
    // could still meet the old value first.
    if (ZDNode old = driver.getNodeForXQuery("/DriverInfo/ProductInfo/Platform")) driver.deleteNode(old);
    driver.addChildToNode("Platform", chosenPlatform, info);
    driver.addChildToNode("BuildGuid", buildGuid, info);
    driver.addChildToNode("BuildVersion", buildVersion, info);
    changed = true;
  }

  // Each dependency: its newest version, on the platform nearest the product's.
  int count = 0;
  KIVAUtils::ZDNodeList dependencies =
      driver.getNodeListForXQuery("/DriverInfo/ProductInfo/Dependencies/Dependency", &count);
  for (int i = 0; i < count; ++i) {
    ZDNode dependency = driver.getNodeAtIndexFromNodeList(dependencies, i);
    const std::string dependencyCode = driver.getMapFromNode(dependency)["QRPCode"];
    std::string version;
    bool offered = false;
    for (const Product& entry : catalogue) {
      if (!isProduct(entry, dependencyCode)) continue;
      offered = true;
      // An empty version gives way to the next entry's, and an empty one never replaces a version
      // already found. Entries with "", "1.0" and "2.0" therefore end at "2.0".
      if (version.empty() ||
          (!entry.version.empty() && StringUtils::CompareNumericalVersionStrings(entry.version, version) > 0))
        version = entry.version;
    }
    // A dependency the catalogue does not list keeps its element unchanged.
    if (!offered) continue;
    // Gathers the platforms of every entry with the chosen version, since the catalogue may spread
    // one version over several entries.
    std::vector<std::string> platforms;
    for (const Product& entry : catalogue)
      if (isProduct(entry, dependencyCode) && entry.version == version)
        for (const Platform& p : entry.platforms) platforms.push_back(p.id);
    if (platforms.empty()) continue;
    // The product's platform stands unless the search below finds a candidate that the dependency
    // offers.
    std::string platform = chosenPlatform;
    if (chosenPlatform == "macuniversal" || chosenPlatform == "macarm64" || chosenPlatform == "osx10-64") {
      // The first candidate offered wins, and osx10 is accepted only as the last resort. A
      // dependency offering osx10 and osx10-64 gets osx10-64, whichever the catalogue lists first.
      std::vector<std::string> order = {"macuniversal"};
      if (isArmMachine()) order.push_back("macarm64");
      order.push_back("osx10-64");
      order.push_back("osx10");
      for (const std::string& candidate : order)
        if (std::find(platforms.begin(), platforms.end(), candidate) != platforms.end()) {
          platform = candidate;
          break;
        }
    }
    driver.addChildToNode("Platform", platform, dependency);
    driver.addChildToNode("TabulaVersion", version, dependency);
    for (ZDNode child : elementChildren(driver, dependency))
      if (tagOf(driver, child) == "BaseVersion") {
        // Only the first BaseVersion is removed, and the loop ends at once, so no child collected
        // before the deletion is touched after it.
        driver.deleteNode(child);
        break;
      }
    // No base version is passed, so language sets of every base count. Without a match the two
    // build elements are left out, where the product's own would be written empty.
    const auto sets = languageSets(catalogue, dependencyCode, version, platform, nullptr);
    if (!sets.empty()) {
      driver.addChildToNode("BuildGuid", sets.back()->buildGuid, dependency);
      driver.addChildToNode("BuildVersion", sets.back()->productVersion, dependency);
    }
    changed = true;
  }

  // With nothing chosen the stored driver XML keeps its exact text instead of being written out
  // again.
  if (!changed) return;
  std::string text;
  // The property is replaced only when the edited document could be turned back into text.
  if (driver.getXMLString(text)) product.properties.setProperty("driverXMLData", text);
}

}  // namespace installengine

// Runs the whole catalogue update on the calling thread. It needs a current product and a
// configuration, and returns without a result, so callers learn of an update only from the product
// itself.
void ESDMetaData::downloadProductFQCXML() {
  SingleProductData* product = currentProduct;
  if (!product || !configXml) return;
  std::string logged;
  const std::string url = installengine::productCatalogueRequestUrl(
      *configXml, product->properties.getProperty("driverXMLData"), &logged);
  ESDLOG(kiva::INFO, "Going to download the fqc from url %s", logged.c_str());

  std::string folder, guid;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, folder)) {
    ESDLOG(kiva::ERROR, "Failed to get the temporary folder; the fqc is not downloaded");
    return;
  }
  // Without its own name the download (and the delete after it) would be the temporary folder.
  if (!StringUtils::GUIDString(guid) || !FileUtils::AppendPath(folder, guid)) {
    ESDLOG(kiva::ERROR, "No folder name for the fqc download; the fqc is not downloaded");
    return;
  }
  pdm::PDMInputStruct input;
  input.assetInfo.workflowType = pdm::PDM_WORKFLOW_FILE_DOWNLOAD;
  input.assetInfo.initiatorURL = url;
  input.assetInfo.operationURL = folder;
  // The same name is used again below to read the file back; the two must stay equal.
  input.assetInfo.fileName = "fqc.xml";
  input.assetInfo.validateSignature = false;
  input.assetInfo.addUserAgent = false;
  input.preferences.proxyUserName = configXml->getValueForKey("proxyUserName");
  input.preferences.proxyPassword = configXml->getValueForKey("proxyPassword");
  input.preferences.singleStreamDownload = true;
  // The channel was escaped above; decoding it again would split its value.
  input.preferences.isURLAlreadyEscaped = true;
  // Both values are fetched from the settings for each download, so a changed property list takes
  // effect on the next call. They travel as headers and are therefore not part of the logged
  // address.
  input.preferences.customHTTPHeaders["x-zarvo-app-id"] = installengine::catalogueAppId();
  input.preferences.customHTTPHeaders["x-api-key"] = installengine::catalogueApiKey();
  input.preferences.customHTTPHeaders["User-Agent"] = zarvo::Lumora::HTTPUserAgent::getHTTPUserAgentForFQC();

  pdm::PDMErrorStruct error(pdm::PDM_ERROR_NONE, true, "");
  {
    // The handle lives only in this block, so it is destroyed before the file is read and its
    // folder deleted.
    pdm::AssetDownloadHandle handle;
    // A download that never starts would leave the status idle for ever.
    if (handle.initialize(input) != 0 || handle.startWorkflow() != 0) return;
    pdm::PDMProgressStruct progress;
    lumora::platform::pauses::Poll poll(lumora::platform::pauses::kDownloadPoll);
    for (;;) {
      // Progress is read before the error, so once an end status is seen, the error fetched after
      // it is no older than that status.
      handle.getCurrentProgress(progress);
      handle.getCurrentError(error);
      // Only these three statuses end the wait; any other one keeps the loop polling, with no time
      // limit in the loop itself.
      if (progress.status == pdm::PDM_STATUS_FINISHED ||
          progress.status == pdm::PDM_STATUS_PAUSED_BY_ERROR ||
          progress.status == pdm::PDM_STATUS_FATAL_ERROR)
        break;
      poll.wait(std::chrono::milliseconds(100));
    }
    poll.found();
  }
  // The error type, not the status that ended the loop, decides whether the file is used.
  if (error.errorType != pdm::PDM_ERROR_NONE) return;

  const std::string path = FileUtils::JoinedPath(folder, {"fqc.xml"});
  std::string catalogue;
  // An unreadable file is an empty catalogue, which applies nothing.
  if (!FileUtils::LoadContentOfFileAtPath(path, catalogue)) catalogue.clear();
  (void)FileUtils::DeleteDirectoryAtPath(folder, true);  // best effort: a temporary folder
  // The catalogue is already in memory here, so the deleted folder is no longer needed.
  installengine::applyProductCatalogue(catalogue, *product);
}
