/*
 * Answers event posts on the simulator and keeps their bodies for the test to check. The
 * constructor registers one route whose handler records the body, picks an Ack mode and writes the
 * reply, while the other methods set modes or read results from the test's side. Both sides share
 * one State, and its mutex guards each access to it.
 */
#include "testing/services-sim/EventTracking.h"

namespace lumora::standins::sim {
namespace {

// The first <eventGuid> of the list; empty when there is none.
std::string firstEventGuid(const std::string& body) {
  // Plain text search, not XML parsing: "<eventGuid>abc</eventGuid>" gives "abc". A missing
  // closing tag also gives an empty string.
  const std::string open = "<eventGuid>", close = "</eventGuid>";
  size_t start = body.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  size_t end = body.find(close, start);
  return end == std::string::npos ? std::string() : body.substr(start, end - start);
}

}  // namespace

EventTrackingService::EventTrackingService(ServicesSimulator& simulator)
    : state_(std::make_shared<State>()) {
  // The handler holds its own reference to the state and not `this`, which keeps the state alive
  // for as long as the route exists.
  std::shared_ptr<State> state = state_;
  simulator.addRoute("POST", kEventTrackingPath,
                     [state](const RecordedRequest& request, Response& response) {
                       // Checked before the lock, so a request for another path is neither
                       // recorded nor uses up a queued mode.
                       if (request.path != kEventTrackingPath) return false;
                       Ack ack;
                       {
                         // Recording the body and taking its mode happen under one lock, so with
                         // concurrent posts the first queued mode still goes with the first body
                         // stored. The reply is built after the lock is released, from local data.
                         std::lock_guard<std::mutex> lock(state->mutex);
                         state->bodies.push_back(request.body);
                         ack = state->fallback;
                         if (!state->queued.empty()) {
                           ack = state->queued.front();
                           state->queued.pop_front();
                         }
                       }
                       response.status = 200;
                       response.headers = {{"Content-Type", "text/xml"}};
                       if (ack == Ack::None) {
                         response.body = "event received";
                         return true;
                       }
                       const std::string guid = ack == Ack::Matching
                                                    ? firstEventGuid(request.body)
                                                    : "00000000-0000-0000-0000-000000000000";
                       response.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<EventListAck><EventAck eventGuid=\"" + guid +
                                       "\"/></EventListAck>\n";
                       return true;
                     });
}

void EventTrackingService::setDefaultAck(Ack ack) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->fallback = ack;
}

void EventTrackingService::queueAcks(const std::vector<Ack>& acks) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queued.insert(state_->queued.end(), acks.begin(), acks.end());
}

std::vector<std::string> EventTrackingService::received() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->bodies;
}

// Leaves the default mode as it was set.
void EventTrackingService::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->bodies.clear();
  state_->queued.clear();
}

}  // namespace lumora::standins::sim
