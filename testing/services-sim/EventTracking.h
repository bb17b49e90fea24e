#pragma once
// The event-tracking service on the simulator: POST /kvmessaging/rest with an
// <eventList> body. Every body is kept; the answer is an acknowledgement
// <EventListAck><EventAck eventGuid="..."/></EventListAck> that names the
// event's own GUID (Matching), another GUID (Mismatching), or a body that is
// no acknowledgement at all (None).
//
// Answers follow the modes queued with queueAcks, one per post, then the
// default mode. In a simulator of another process the service answers
// Matching; faults on its path give the other answers there.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/services-sim/ServicesSimulator.h"

namespace lumora::standins::sim {

inline constexpr const char* kEventTrackingPath = "/kvmessaging/rest";

class EventTrackingService {
 public:
  enum class Ack { Matching, Mismatching, None };

  // Adds the route to `simulator`; the route may outlive this object.
  explicit EventTrackingService(ServicesSimulator& simulator);

  void setDefaultAck(Ack ack);
  void queueAcks(const std::vector<Ack>& acks);
  // The bodies received, oldest first.
  std::vector<std::string> received() const;
  void clear();

  struct State {
    std::mutex mutex;
    Ack fallback = Ack::Matching;
    std::deque<Ack> queued;
    std::vector<std::string> bodies;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumora::standins::sim
