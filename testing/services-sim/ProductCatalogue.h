#pragma once
// The product catalogue service on the simulator: GET
// /core/v5/products/all answers the catalogue XML set here (channels,
// products, platforms and language sets), whatever the query asks for; the
// query and headers are read from the simulator's requests(). Error
// statuses, delays and malformed bodies come from faults on the path.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/services-sim/ServicesSimulator.h"

namespace lumora::standins::sim {

inline constexpr const char* kProductCataloguePath = "/core/v5/products/all";

class ProductCatalogueService {
 public:
  // Adds the route to `simulator`; the route may outlive this object.
  explicit ProductCatalogueService(ServicesSimulator& simulator);

  void setCatalogue(const std::string& xml);

  struct State {
    std::mutex mutex;
    std::string catalogue = "<channels/>";
  };

 private:
  std::shared_ptr<State> state_;
};

// A channels document of one product, for setCatalogue: its versions with
// their custom data (the compatibility script among them) and platforms,
// each platform with its custom data, OS range and language set. Texts are
// escaped as XML needs.
struct CataloguePlatform {
  std::string id;
  Fields customData;
  std::string osRange;                // no range element when empty
  std::vector<std::string> locales;   // names of the language set's locales
  std::string bundleId;
};
struct CatalogueVersion {
  std::string version;
  Fields customData;
  std::vector<CataloguePlatform> platforms;
};
std::string catalogueDocument(const std::string& productCode, const std::vector<CatalogueVersion>& versions);

}  // namespace lumora::standins::sim
