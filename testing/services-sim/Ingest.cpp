/*
 * Records analytics posts and answers them with scripted statuses. The route handler and the
 * setters share one State under its mutex, and the handler owns that state jointly with the
 * service object, so a request still running after the object is gone finds it valid. A post is
 * recorded and given its status first, then waits if posts are held, and is answered last.
 */
#include "testing/services-sim/Ingest.h"

#include <cctype>
#include <chrono>
#include <string>

#include "testing/Gzip.h"

namespace lumora::standins::sim {

namespace {

bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

IngestService::IngestService(ServicesSimulator& simulator) : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  simulator.addRoute("POST", kSdkIngestPath, [state](const RecordedRequest& request,
                                                    Response& response) {
    // The route is registered on the shorter spelling, so a longer path such as "/ingest/x" must
    // be turned down here.
    if (request.path != kIngestPath && request.path != kSdkIngestPath) return false;
    std::unique_lock<std::mutex> lock(state->mutex);
    state->requests.push_back(request);
    Post seen{request.headers, request.body, false};
    for (const auto& header : request.headers) {
      if (!iequals(header.first, "content-encoding") || !iequals(header.second, "gzip")) continue;
      // When inflating fails, the copy keeps the body as sent and its flag stays false.
      if (auto plain = lumora::testing::gunzip(request.body)) {
        seen.body = std::move(*plain);
        seen.inflated = true;
      }
    }
    state->inflatedPosts.push_back(std::move(seen));
    const int post = ++state->posts;
    // The status is settled before the wait below, so changing the default or the queue during a
    // hold affects later posts only.
    response.status = state->fallback;
    if (!state->queued.empty()) {
      response.status = state->queued.front();
      state->queued.pop_front();
    }
    // An unknown key overrides the status, but the queued entry is already used up. An empty key
    // set turns the check off.
    if (!state->apiKeys.empty() && !state->apiKeys.count(request.header("x-api-key")))
      response.status = 403;
    // The wait gives up the mutex while it sleeps; otherwise release() could not take it and
    // further posts could not be recorded.
    state->released.wait_for(lock, std::chrono::minutes(1), [&] { return !state->holding; });
    response.headers = {{"Content-Type", "application/json"},
                        {"x-request-id", "sim-" + std::to_string(post)}};
    if (response.status == 503 || response.status == 429)
      response.headers.emplace_back("retry-after", state->retryAfter);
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

std::vector<IngestService::Post> IngestService::inflated() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->inflatedPosts;
}

// The post counter survives, so after three posts and a clear() the next id is "sim-4".
void IngestService::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->requests.clear();
  state_->inflatedPosts.clear();
  state_->queued.clear();
}

}  // namespace lumora::standins::sim
