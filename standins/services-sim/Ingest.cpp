#include "standins/services-sim/Ingest.h"

#include <chrono>

namespace lumora::standins::sim {

IngestService::IngestService(ServicesSimulator& simulator) : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  simulator.addRoute("POST", kIngestPath, [state](const RecordedRequest& request, Response& response) {
    if (request.path != kIngestPath) return false;
    std::unique_lock<std::mutex> lock(state->mutex);
    state->requests.push_back(request);
    response.status = state->fallback;
    if (!state->queued.empty()) {
      response.status = state->queued.front();
      state->queued.pop_front();
    }
    state->released.wait_for(lock, std::chrono::minutes(1), [&] { return !state->holding; });
    response.headers = {{"Content-Type", "application/json"}};
    response.body = response.status < 300 ? "{\"status\":\"ok\"}" : "{\"status\":\"error\"}";
    return true;
  });
}

IngestService::~IngestService() { release(); }

void IngestService::setDefaultStatus(int status) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->fallback = status;
}

void IngestService::queueStatuses(const std::vector<int>& statuses) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queued.insert(state_->queued.end(), statuses.begin(), statuses.end());
}

void IngestService::hold() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->holding = true;
}

void IngestService::release() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->holding = false;
  }
  state_->released.notify_all();
}

std::vector<RecordedRequest> IngestService::received() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests;
}

void IngestService::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->requests.clear();
  state_->queued.clear();
}

}  // namespace lumora::standins::sim
