#pragma once
// The product catalogue of the web-install mode: the request for the
// versions of a product line on the machine's platforms, and the choice of
// the newest build for the product and each of its dependencies.
//
// Catalogue values are compared in code, never pasted into an XPath query:
// the product and dependency codes come from files.

#include <string>

class ConfigXml;
class SingleProductData;

namespace installengine {

// The catalogue address for the driver XML's channel and this machine's
// platforms, with its query complete; `logged` receives the part that is
// logged (everything before the last three parameters).
std::string productCatalogueRequestUrl(const ConfigXml& config, const std::string& driverXml,
                                       std::string* logged = nullptr);

// Applies the catalogue text to `product`: its TabulaVersion, platform and
// build, then its dependencies', written into its "driverXMLData". A
// catalogue that is no XML, or names nothing of the product, changes only
// what was found.
void applyProductCatalogue(const std::string& catalogueXml, SingleProductData& product);

}  // namespace installengine
