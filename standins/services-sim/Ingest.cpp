/*
 * Answers simulated posts from a shared State: the route's handler logs the request, picks a
 * status and builds the reply, while the setters change the same State under its mutex. The
 * handler keeps its own pointer to State, so it does not need the service object. hold and release
 * steer waiting posts through a flag and a condition variable.
 */
#include "standins/services-sim/Ingest.h"

#include <chrono>
#include <string>

namespace lumora::standins::sim {

IngestService::IngestService(ServicesSimulator& simulator) : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  simulator.addRoute("POST", kSdkIngestPath, [state](const RecordedRequest& request,
                                                    Response& response) {
    if (request.path != kIngestPath && request.path != kSdkIngestPath) return false;
    std::unique_lock<std::mutex> lock(state->mutex);
    state->requests.push_back(request);
    // Kept in a local because other posts can raise the counter during the wait below. clear does
    // not reset the counter, so request IDs keep rising.
    const int post = ++state->posts;
    response.status = state->fallback;
    if (!state->queued.empty()) {
      response.status = state->queued.front();
      state->queued.pop_front();
    }
    // An unlisted key turns the status into 403, though a queued status has already been used up
    // by then. An empty set turns the check off.
    if (!state->apiKeys.empty() && !state->apiKeys.count(request.header("x-api-key")))
      response.status = 403;
    // Waiting gives up the mutex, so setters and further posts can proceed. The status is already
    // fixed here, but retryAfter is read afterwards.
    state->released.wait_for(lock, std::chrono::minutes(1), [&] { return !state->holding; });
    response.headers = {{"Content-Type", "application/json"},
                        {"x-request-id", "sim-" + std::to_string(post)}};
    if (response.status == 503) response.headers.emplace_back("retry-after", state->retryAfter);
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

void IngestService::setRetryAfter(const std::string& value) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->retryAfter = value;
}

void IngestService::acceptApiKeys(const std::set<std::string>& keys) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->apiKeys = keys;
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
