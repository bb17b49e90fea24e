/*
 * Serves one stored XML text over GET in the simulator. setCatalogue replaces the text and the
 * route's handler copies it into each reply, both under the mutex of a State they share by
 * pointer.
 */
#include "standins/services-sim/ProductCatalogue.h"

namespace lumora::standins::sim {

ProductCatalogueService::ProductCatalogueService(ServicesSimulator& simulator)
    : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  simulator.addRoute("GET", kProductCataloguePath,
                     [state](const RecordedRequest& request, Response& response) {
                       // Other paths are declined before the lock is taken or the response is
                       // touched.
                       if (request.path != kProductCataloguePath) return false;
                       std::lock_guard<std::mutex> lock(state->mutex);
                       response.status = 200;
                       response.headers = {{"Content-Type", "application/xml"}};
                       response.body = state->catalogue;
                       return true;
                     });
}

void ProductCatalogueService::setCatalogue(const std::string& xml) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->catalogue = xml;
}

}  // namespace lumora::standins::sim
