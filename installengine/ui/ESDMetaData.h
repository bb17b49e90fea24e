#pragma once
// What a run installs: the products read from a driver or suite file or the
// command line, the suite's name, version and icons, the supported locales,
// three requirement flags and, for a package download, the package record.
//
// One object per process, filled once before the workflow starts; afterwards
// the workflow and the mediators read it and write only the product fields
// they own (selection, completion, progress share, error state, driver XML).
// It holds no lock.

#include <memory>
#include <string>
#include <vector>

#include "installengine/core/ApplicationMode.h"
#include "installengine/core/ProductList.h"
#include "installengine/ui/SingleProductData.h"

class ConfigXml;
namespace KIVAUtils {
class CommandLineParser;
}

class ESDMetaData : public installengine::ProductList {
 public:
  explicit ESDMetaData(ConfigXml* configXml);
  ~ESDMetaData() override;  // deletes every product
  ESDMetaData(const ESDMetaData&) = delete;
  ESDMetaData& operator=(const ESDMetaData&) = delete;

  // A new product appended to `products`, made `currentProduct`.
  SingleProductData* getNewSingleProductObject();

  // The readers, one per mode; a reader that fails leaves its product in
  // the list with whatever was filled in.
  bool initWithCommandLine(KIVAUtils::CommandLineParser& parser);
  bool initWithDriverXML(const std::string& path);
  bool initWithSuiteInfoXML(const std::string& path);
  // The locales of the product's Application.json; throws
  // std::runtime_error when the installer's folder cannot be resolved.
  void populateFromAppData(SingleProductData* product);
  bool initWithEmbeddedDataJson(const std::string& json);

  // Throws VXBSException 1 when the current product needs an Arm machine
  // and this is none; in package mode the package's addresses decide.
  bool checkForSanity(ApplicationMode mode);
  bool checkForArchitectureCompatibility(ApplicationMode mode);
  // The UI configuration file of the mode ("config.xml", or the same name
  // in another case); empty when the mode has none. Throws
  // std::runtime_error in web-install mode when the bundle cannot be resolved.
  std::string getUIConfigPathForMode(ApplicationMode mode);

  int getSelectedProductCount() override;
  int getCompletedProductCount() override;
  int getSkippedProductCount() override;
  bool getIsNonQZ() const override { return isNonQZ; }
  bool getIsZORRequired() const override { return isZORRequired; }
  bool getIsQZDRequired() const override { return isQZDRequired; }
  const std::string& getMinimumSupportedRuntimeVersion() const override {
    return minimumSupportedRuntimeVersion;
  }

  // Each selected product's share of the overall progress: its size over
  // the selected products' total (equal shares when that total is 0).
  void adjustProgressContributions() override;

  SingleProductData** begin() { return products.data(); }
  SingleProductData** end() { return products.data() + products.size(); }

  // Web-install mode: the newest catalogue versions for the current product
  // and its dependencies, written into its driver XML. Blocks while the
  // catalogue downloads; any failure leaves the product as it was.
  void downloadProductFQCXML() override;

  void setShouldHideProductLaunchForAllProducts(const std::string& value);

  // Accessors of the earlier callers.
  SingleProductData* getCurrentProduct() const override { return currentProduct; }
  void setCurrentProduct(SingleProductData* product) { currentProduct = product; }
  SinglePackageData* getPackageData() const override { return packageData.get(); }

  // The list as the workflow walks it.
  size_t getProductCount() const override { return products.size(); }
  SingleProductData* getProductAt(size_t index) const override {
    return index < products.size() ? products[index] : nullptr;
  }
  void setCurrentProductAt(size_t index) override { currentProduct = getProductAt(index); }
  std::vector<std::string>& getSupportedLanguages() { return supportedLocales; }

  std::string name;
  std::string version;
  IconData suiteIcons;
  std::vector<std::string> supportedLocales;
  ConfigXml* configXml;  // borrowed
  std::vector<SingleProductData*> products;  // owned, in file order
  SingleProductData* currentProduct = nullptr;
  std::unique_ptr<SinglePackageData> packageData;  // package mode only
  std::string minimumSupportedRuntimeVersion;
  bool isNonQZ = false;
  bool isZORRequired = true;
  bool isQZDRequired = false;

 private:
  bool checkPackageAddresses();
  // Product codes, platforms and versions become parts of paths: each one
  // given must be a plain name (FileUtils::IsPathName).
  bool checkProductNames() const;
};

// The locales a product supports unless its files say otherwise.
const std::vector<std::string>& defaultSupportedLocales();
