/*
 * Reads the product information XML into fields and fills in a default package service address. A
 * QRPCode element decides whether the product or the applet fields are read. Apart from a text
 * that does not parse, gaps are only logged and initialize still succeeds.
 */
#include "launcher/utilities/ProductInfo.h"

#include "launcher/utilities/LauncherSettings.h"
#include "utility/XMLParser2.h"

namespace {
const char* const kCaller = "ProductInfo";
}  // namespace

ProductInfo::ProductInfo()
    : logger_(std::make_unique<kiva::Logger>("QBT", "", "Download", "QBT", "ProductInfo")) {}

ProductInfo::~ProductInfo() = default;

std::string ProductInfo::defaultPackageServiceUrl() {
  return "https://" + launcher::packageServiceHost() + "/zarvo-fqc-external/core/v1/applications";
}

bool ProductInfo::initialize(const std::string& source, bool isPath) {
  KIVAUtils::XMLParser2 xml(nullptr);
  if (!(isPath ? xml.initWithXMLPath(source) : xml.initWithXMLString(source))) {
    logger_->fatal(kCaller, "Could not initialize the product information file");
    return false;
  }
  // A missing element leaves its field as it was.
  auto read = [&xml](const char* name, std::string& field) {
    std::string value;
    if (!xml.stringValueForXQuery(std::string("//product_info/") + name, value)) return false;
    field = value;
    return true;
  };

  // An empty element counts as missing here. The default also replaces an address left by an
  // earlier call.
  if (!read("packageserviceurl", packageServiceUrl_) || packageServiceUrl_.empty()) {
    logger_->warn(kCaller, "Package service url not specified in the product information file");
    packageServiceUrl_ = defaultPackageServiceUrl();
  }
  // There is no default for this one: after the warning the field keeps its earlier value, empty
  // on a first call.
  if (!read("zorurl", applicationManifestUrl_))
    logger_->warn(kCaller, "Application manifest Url not specified in the product information file");
  hasQrpCode_ = read("QRPCode", qrpCode_);
  if (!hasQrpCode_) logger_->info("Product Qrp Code not specified in the product information file");
  // Only one pair is read, so after a second initialize of the other kind the fields of the first
  // kind still hold their old values.
  if (hasQrpCode_) {
    if (!read("productVersion", productVersion_))
      logger_->info("Product version not specified in the product information file");
    if (!read("actionList", actionListId_))
      logger_->info("actionListId not specified in the product information file");
  } else {
    if (!read("appletVersion", appletVersion_))
      logger_->info("Applet Version not specified in the product information file");
    if (!read("appletID", appletId_))
      logger_->info("Applet ID not specified in the product information file");
  }
  if (!read("locale", locale_))
    logger_->info("Product locale not specified in the product information file");
  if (!read("product_name", productName_))
    logger_->info("Product name not specified in the product information file");
  return true;
}
