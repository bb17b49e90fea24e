// Product catalogues and package JSON of any content. The first byte picks
// the reader: even, the rest is a catalogue applied to a driver document
// with one dependency (the result must stay a driver document whose
// product code is unchanged); odd, the rest is package JSON.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "installengine/core/ConfigXml.h"
#include "installengine/ui/ProductCatalogue.h"
#include "installengine/ui/SingleProductData.h"
#include "utility/XMLParser1.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr const char* kDriver =
    "<DriverInfo><ProductInfo><QRPCode>PHSP</QRPCode><TabulaVersion>24.0</TabulaVersion>"
    "<Platform>osx10-64</Platform><BaseVersion>24.0</BaseVersion><Dependencies>"
    "<Dependency><QRPCode>DEP</QRPCode><BaseVersion>1.0</BaseVersion></Dependency>"
    "</Dependencies></ProductInfo></DriverInfo>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (lumora::fuzz::silenceXmlErrors(), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ConfigXml config;
  if (data[0] % 2 == 0) {
    SingleProductData product(&config);
    product.qrpCode = "PHSP";
    product.baseVersion = "24.0";
    product.properties.setProperty("driverXMLData", kDriver);
    installengine::applyProductCatalogue(text, product);
    KIVAUtils::XMLParser1 doc;
    check(doc.initWithXMLString(product.properties.getProperty("driverXMLData")));
    std::string code;
    check(doc.stringValueForXQuery("/DriverInfo/ProductInfo/QRPCode", code) && code == "PHSP");
    int dependencies = 0;
    doc.getNodeListForXQuery("/DriverInfo/ProductInfo/Dependencies/Dependency", &dependencies);
    check(dependencies == 1);
  } else {
    SinglePackageData package(&config);
    package.initWithPackageJSON(text);
  }
  return 0;
}
