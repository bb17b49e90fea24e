#pragma once
// The bundle's product information file ("productInfo.xml"): which product
// or applet the launcher is for, and where its services are.

#include <memory>
#include <string>

#include "utility-services/logging/Logger.h"

class ProductInfo {
 public:
  ProductInfo();
  virtual ~ProductInfo();
  ProductInfo(const ProductInfo&) = delete;
  ProductInfo& operator=(const ProductInfo&) = delete;

  // `source` is a path (isPath) or the XML text. False only when it does not
  // parse; the fields then keep their values.
  bool initialize(const std::string& source, bool isPath);

  const std::string& getPackageServiceUrl() const { return packageServiceUrl_; }
  const std::string& getApplicationManifestUrl() const { return applicationManifestUrl_; }
  const std::string& getQrpCode() const { return qrpCode_; }
  const std::string& getLocale() const { return locale_; }
  const std::string& getProductVersion() const { return productVersion_; }
  const std::string& getAppletID() const { return appletId_; }
  const std::string& getAppletVersion() const { return appletVersion_; }
  const std::string& getActionListId() const { return actionListId_; }
  const std::string& getProductName() const { return productName_; }
  bool hasQrpCode() const { return hasQrpCode_; }

  // The production package service: the settings' host and the fixed path.
  static std::string defaultPackageServiceUrl();

 private:
  bool hasQrpCode_ = false;
  std::string applicationManifestUrl_;
  std::string packageServiceUrl_;
  std::string qrpCode_;
  std::string locale_;
  std::string productName_;
  std::string productVersion_;
  std::string appletId_;
  std::string appletVersion_;
  std::string actionListId_;
  std::unique_ptr<kiva::Logger> logger_;
};
