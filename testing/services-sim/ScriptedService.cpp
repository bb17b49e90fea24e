/*
 * Answers one route from a queue of prepared responses, falling back to a standing one. A request
 * counts itself as arrived, waits while the service is held, and only then picks its answer. The
 * handler shares the State with the service object, so it stays usable after destruction.
 */
#include "testing/services-sim/ScriptedService.h"

#include <chrono>

namespace lumora::standins::sim {
namespace {

Response answer(int status, const std::string& body, const std::string& contentType) {
  Response response;
  response.status = status;
  response.headers = {{"Content-Type", contentType}};
  response.body = body;
  return response;
}

}  // namespace

ScriptedService::ScriptedService(ServicesSimulator& simulator, const std::string& method,
                                 const std::string& pathPrefix)
    : state_(std::make_shared<State>()) {
  // Until setAnswer is called, requests get 200 with an empty body.
  state_->standing = answer(200, "", "application/json");
  std::shared_ptr<State> state = state_;
  simulator.addRoute(method, pathPrefix, [state](const RecordedRequest&, Response& response) {
    std::unique_lock<std::mutex> lock(state->mutex);
    ++state->arrived;
    state->changed.notify_all();
    // A bound, so that a forgotten release cannot hang a server thread.
    state->changed.wait_for(lock, std::chrono::seconds(120), [&] { return !state->held || state->closing; });
    // Choosing after the wait means that answers set or queued during a hold reach the requests
    // already waiting. Several released together take queued answers in the order they regain the
    // mutex, not necessarily that of arrival.
    if (!state->queued.empty()) {
      response = state->queued.front();
      state->queued.pop_front();
    } else {
      response = state->standing;
    }
    return true;
  });
}

ScriptedService::~ScriptedService() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Ends the wait even if `held` is still true, and since it is never reset, later requests on the
  // route do not wait either.
  state_->closing = true;
  state_->changed.notify_all();
}

void ScriptedService::setAnswer(int status, const std::string& body, const std::string& contentType) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->standing = answer(status, body, contentType);
}

void ScriptedService::queueAnswer(int status, const std::string& body, const std::string& contentType) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queued.push_back(answer(status, body, contentType));
}

void ScriptedService::hold() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->held = true;
}

void ScriptedService::release() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->held = false;
  state_->changed.notify_all();
}

int ScriptedService::arrived() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->arrived;
}

}  // namespace lumora::standins::sim
