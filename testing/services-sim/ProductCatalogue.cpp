/*
 * Serves one catalogue document held in memory and offers a builder for such documents. The
 * builder is independent of the service: a test passes its result, or any other text, to
 * setCatalogue, and the route returns a copy of whatever is stored at that moment. The mutex in
 * the shared State keeps a replacement from overlapping a request, and the handler's own reference
 * keeps that State alive after the service object goes.
 */
#include "testing/services-sim/ProductCatalogue.h"

namespace lumora::standins::sim {

ProductCatalogueService::ProductCatalogueService(ServicesSimulator& simulator)
    : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  simulator.addRoute("GET", kProductCataloguePath,
                     [state](const RecordedRequest& request, Response& response) {
                       // Only the exact path is answered; longer paths that begin with it are
                       // declined.
                       if (request.path != kProductCataloguePath) return false;
                       std::lock_guard<std::mutex> lock(state->mutex);
                       response.status = 200;
                       response.headers = {{"Content-Type", "application/xml"}};
                       response.body = state->catalogue;
                       return true;
                     });
}

namespace {

// Each input character is looked at once, so the ampersands it inserts are not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c".
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string customData(const Fields& entries) {
  // Without entries the whole element is left out instead of being written empty. Otherwise the
  // entries keep their given order.
  if (entries.empty()) return std::string();
  std::string out = "<custom-data>";
  for (const auto& [key, value] : entries)
    out += "<custom-entry key=\"" + escaped(key) + "\"><value>" + escaped(value) + "</value></custom-entry>";
  return out + "</custom-data>";
}

}  // namespace

std::string catalogueDocument(const std::string& productCode, const std::vector<CatalogueVersion>& versions) {
  std::string xml = "<channels><channel name=\"qzm\"><products>";
  // Every version becomes its own <product> element with the same id; no versions at all leave
  // <products> empty.
  for (const CatalogueVersion& v : versions) {
    xml += "<product id=\"" + escaped(productCode) + "\" version=\"" + escaped(v.version) + "\">";
    xml += customData(v.customData);
    xml += "<platforms>";
    for (const CataloguePlatform& p : v.platforms) {
      xml += "<platform id=\"" + escaped(p.id) + "\">";
      xml += customData(p.customData);
      if (!p.osRange.empty())
        xml += "<systemCompatibility><operatingSystem><range>" + escaped(p.osRange) +
               "</range></operatingSystem></systemCompatibility>";
      // The language set is written even with no locales, in contrast to the OS range above.
      xml += "<languageSet bundleId=\"" + escaped(p.bundleId) + "\"><locales>";
      for (const std::string& locale : p.locales) xml += "<locale name=\"" + escaped(locale) + "\"/>";
      xml += "</locales></languageSet></platform>";
    }
    xml += "</platforms></product>";
  }
  return xml + "</products></channel></channels>";
}

// The text is stored unchecked, so malformed XML goes out as given.
void ProductCatalogueService::setCatalogue(const std::string& xml) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->catalogue = xml;
}

}  // namespace lumora::standins::sim
