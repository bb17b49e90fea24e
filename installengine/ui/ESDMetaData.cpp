#include "installengine/ui/ESDMetaData.h"

#include <json/json.h>

#include <memory>

#include "installengine/core/ConfigXml.h"
#include "installengine/core/EngineLog.h"
#include "installengine/core/VXBSException.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "installengine/core/VXCommonUtils.h"
#include "utility-services/CommandLineParser.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

namespace {

constexpr const char* kComponent = "ESDMetaData";
const char* const kDefaultLocales[] = {"en_US"};

std::string innerXml(KIVAUtils::XMLParser1& doc, const std::string& query) {
  std::string text;
  if (KIVAUtils::ZDNode node = doc.getNodeForXQuery(query)) doc.getNodeXMLString(node, text);
  return text;
}

std::string stringValue(KIVAUtils::XMLParser1& doc, const std::string& query,
                        const std::string& fallback = "") {
  std::string text = fallback;
  doc.stringValueForXQuery(query, text);
  return text;
}

// The host of an https address; empty for anything else.
std::string httpsHost(const std::string& url) {
  const std::string scheme = "https://";
  if (KIVAUtils::StringUtils::ToLower(url.substr(0, scheme.size())) != scheme) return "";
  const std::string rest = url.substr(scheme.size());
  return KIVAUtils::StringUtils::ToLower(rest.substr(0, rest.find_first_of("/:?#")));
}

}  // namespace

ESDMetaData::ESDMetaData(ConfigXml* config) : config_(config) {
  supportedLocales_.assign(std::begin(kDefaultLocales), std::end(kDefaultLocales));
}

ESDMetaData::~ESDMetaData() {
  for (SingleProductData* product : products_) delete product;
  delete package_;
}

bool ESDMetaData::readProduct(const std::string& driverXml, const std::string& driverPath,
                              SingleProductData& product) {
  KIVAUtils::XMLParser1 doc;
  if (!doc.initWithXMLString(driverXml)) return false;
  product.qrpCode = innerXml(doc, "/DriverInfo/ProductInfo/QRPCode");
  product.name = innerXml(doc, "/DriverInfo/ProductInfo/EsdDisplayName");
  if (product.name.empty()) product.name = innerXml(doc, "/DriverInfo/ProductInfo/Name");
  product.tabulaVersion = innerXml(doc, "/DriverInfo/ProductInfo/TabulaVersion");
  product.platform = stringValue(doc, "/DriverInfo/ProductInfo/Platform");
  product.esdDirectory = stringValue(doc, "/DriverInfo/ProductInfo/EsdDirectory");
  product.baseVersion = stringValue(doc, "/DriverInfo/ProductInfo/BaseVersion");
  const std::string nonQZ = stringValue(doc, "/DriverInfo/ProductInfo/IsNonQZProduct");
  const std::string zor = stringValue(doc, "/DriverInfo/ProductInfo/IsZORRequired");
  const std::string qzd = stringValue(doc, "/DriverInfo/ProductInfo/IsQZDRequired");
  product.properties.setProperty("isNonQZProduct", nonQZ);
  product.properties.setProperty("isZORRequired", zor);
  product.properties.setProperty("isQZDRequired", qzd);
  isNonQZ_ = nonQZ == "true";
  isZORRequired_ = zor != "false";
  isQZDRequired_ = qzd == "true";
  minimumRuntime_ = stringValue(doc, "/DriverInfo/ProductInfo/MinimumSupportedRuntimeVersion");
  product.properties.setProperty("minimumSupportedRuntimeVersion", minimumRuntime_);
  std::vector<std::string> locales;
  int count = 0;
  KIVAUtils::ZDNodeList list =
      doc.getNodeListForXQuery("/DriverInfo/ProductInfo/SupportedLanguages/Language", &count);
  for (int i = 0; i < count; ++i) {
    const std::string locale = doc.getAttrsMapOfNode(doc.getNodeAtIndexFromNodeList(list, i))["locale"];
    if (!locale.empty()) locales.push_back(locale);
  }
  if (!locales.empty()) supportedLocales_ = locales;
  // Payload folders become absolute, so the worker finds them wherever it runs.
  std::string rewritten = driverXml;
  VXCommonUtils::modifyRelativePathsInDriverXML(driverPath, rewritten, false);
  product.properties.setProperty("driverXMLData", rewritten);
  return true;
}

bool ESDMetaData::initWithDriverXML(const std::string& path) {
  std::string text;
  if (!KIVAUtils::FileUtils::LoadContentOfFileAtPath(path, text)) return false;
  auto product = std::make_unique<SingleProductData>();
  if (!readProduct(text, path, *product)) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to read the driver file at %s",
                             path.c_str());
    return false;
  }
  products_.push_back(product.release());
  current_ = products_.front();
  return true;
}

bool ESDMetaData::initWithSuiteInfoXML(const std::string& path) {
  KIVAUtils::XMLParser1 doc;
  if (!doc.initWithXMLPath(path)) return false;
  isNonQZ_ = stringValue(doc, "/SuiteInfo/IsNonQZSuite") == "true";
  isZORRequired_ = stringValue(doc, "/SuiteInfo/IsZORRequired") != "false";
  isQZDRequired_ = stringValue(doc, "/SuiteInfo/IsQZDRequired") == "true";
  minimumRuntime_ = stringValue(doc, "/SuiteInfo/MinimumSupportedRuntimeVersion");
  int count = 0;
  KIVAUtils::ZDNodeList list = doc.getNodeListForXQuery("/SuiteInfo/ProductInfos/ProductInfo", &count);
  for (int i = 0; i < count; ++i) {
    std::string xml;
    doc.getXMLStringOfNode(doc.getNodeAtIndexFromNodeList(list, i), xml);
    KIVAUtils::XMLParser1 item;
    if (!item.initWithXMLString(xml)) continue;
    const std::string type = stringValue(item, "/ProductInfo/InstallerType");
    auto product = std::make_unique<SingleProductData>();
    if (type == "VX") product->installerType = 0;
    else if (type == "KORB") product->installerType = 1;
    else if (type == "ThirdParty") product->installerType = 2;
    else continue;
    product->name = stringValue(item, "/ProductInfo/Name");
    product->isSelected = stringValue(item, "/ProductInfo/IsSelected", "true");
    product->hideProductLaunch = stringValue(item, "/ProductInfo/HideProductLaunch", "false");
    product->qrpCode = stringValue(item, "/ProductInfo/InstallData/VXData/QRPCode");
    product->tabulaVersion = stringValue(item, "/ProductInfo/InstallData/VXData/TabulaVersion");
    product->platform = stringValue(item, "/ProductInfo/InstallData/VXData/Platform");
    product->esdDirectory = stringValue(item, "/ProductInfo/InstallData/VXData/EsdDirectory");
    products_.push_back(product.release());
  }
  if (!products_.empty()) current_ = products_.front();
  return true;
}

bool ESDMetaData::initWithCommandLine(const KIVAUtils::CommandLineParser& parser) {
  auto product = std::make_unique<SingleProductData>();
  parser.getValueForArgument("qrpCode", product->qrpCode);
  parser.getValueForArgument("tabulaVersion", product->tabulaVersion);
  parser.getValueForArgument("productName", product->name);
  parser.getValueForArgument("productPlatform", product->platform);
  parser.getValueForArgument("baseVersion", product->baseVersion);
  std::string nonQZ;
  parser.getValueForArgument("isNonQZProduct", nonQZ);
  if (product->qrpCode.empty() || product->platform.empty()) return false;
  isNonQZ_ = nonQZ == "true";
  product->properties.setProperty("isNonQZProduct", nonQZ);
  // The driver document the worker expects, built from the arguments.
  std::string driver;
  KIVAUtils::XMLParser1 doc;
  doc.initWithXMLString("<DriverInfo/>");
  KIVAUtils::ZDNode root = nullptr;
  doc.getRootNode(root);
  KIVAUtils::ZDNode info = nullptr;
  doc.addChildToNode("ProductInfo", "", root, info);
  doc.addChildToNode("QRPCode", product->qrpCode, info);
  doc.addChildToNode("TabulaVersion", product->tabulaVersion, info);
  doc.addChildToNode("Platform", product->platform, info);
  doc.addChildToNode("BaseVersion", product->baseVersion, info);
  doc.addChildToNode("RequestInfo", "", root);
  doc.getXMLString(driver);
  product->properties.setProperty("driverXMLData", driver);
  products_.push_back(product.release());
  current_ = products_.front();
  return true;
}

bool ESDMetaData::initWithEmbeddedDataJson(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
    return false;
  delete package_;
  package_ = new SinglePackageData;
  auto text_of = [&](const char* key) { return root.get(key, "").asString(); };
  package_->packageName = text_of("packageName");
  package_->expiryTimestamp = text_of("expiryTimestamp");
  package_->downloadUrl = text_of("downloadUrl");
  package_->headUrl = text_of("headUrl");
  package_->adminConsoleUrl = text_of("adminConsoleUrl");
  package_->downloadFileSize = text_of("downloadFileSize");
  package_->downloadFileName = text_of("downloadFileName");
  package_->architecture = text_of("architecture");
  architecture_ = package_->architecture;
  return true;
}

bool ESDMetaData::checkForSanity(ApplicationMode mode) {
  std::string machine;
  getPlatformString(machine);
  std::string wanted = architecture_;
  if (wanted.empty() && current_) wanted = current_->platform;
  // An arm64-only product or package cannot run on an Intel machine.
  if (machine != "macarm64" && (wanted == "macarm64" || wanted == "arm64"))
    throw VXBSException(1, "The installation failed as architecture of your OS is not compatible "
                           "with the Application you are trying to install.");
  if (mode != ApplicationMode::KelpPackageDownload) return true;
  if (!package_) return false;
  std::vector<std::string> allowed;
  KIVAUtils::StringUtils::SplitStrings(allowed, config_ ? config_->getValueForKey("packageDownloadAllowedHosts") : "", ",");
  for (const std::string* url : {&package_->downloadUrl, &package_->headUrl, &package_->adminConsoleUrl}) {
    const std::string host = httpsHost(*url);
    bool ok = false;
    for (const std::string& a : allowed)
      if (!a.empty() && host == KIVAUtils::StringUtils::ToLower(a)) ok = true;
    if (!ok) {
      installengine::engineLog(kiva::ERROR, kComponent, "", "Address not allowed: %s", url->c_str());
      return false;
    }
  }
  return true;
}

std::string ESDMetaData::getUIConfigPathForMode(ApplicationMode mode) const {
  std::string path;
  if (mode == ApplicationMode::EsdProduct || mode == ApplicationMode::EsdSuite) {
    if (!getAppSelfDirectory(path)) return "";
    KIVAUtils::FileUtils::AppendPath(path, "resources/Config.xml");
  } else {
    if (!getAppSelfPath(path)) return "";
    KIVAUtils::FileUtils::AppendPath(path, "Contents/Resources/Config.xml");
  }
  return path;
}

void ESDMetaData::setShouldHideProductLaunchForAllProducts(const std::string& text) {
  for (SingleProductData* product : products_) product->hideProductLaunch = text;
}

void ESDMetaData::downloadProductFQCXML() { ++fqcDownloads_; }

void ESDMetaData::adjustProgressContributions() {
  const int selected = getSelectedProductCount();
  for (SingleProductData* product : products_)
    product->progressContribution = (selected > 0 && product->isSelected == "true") ? 1.0f / selected : 0;
}

int ESDMetaData::getSelectedProductCount() const {
  int n = 0;
  for (const SingleProductData* p : products_) n += p->isSelected == "true";
  return n;
}

int ESDMetaData::getCompletedProductCount() const {
  int n = 0;
  for (const SingleProductData* p : products_) n += p->completed;
  return n;
}

int ESDMetaData::getSkippedProductCount() const {
  int n = 0;
  for (const SingleProductData* p : products_) n += p->skipped;
  return n;
}
