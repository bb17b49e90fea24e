#pragma once
// The identity service ("GET <prefix>orn/profile") and the permission service
// ("GET <prefix>fetch_user_tracking_flag") of the analytics SDK's signed-in
// user. A profile request must carry "Authorization: Bearer <token>" (else
// 401), a tracking-flag request "Access-Token: <token>" (else 400); once a
// token is set with acceptToken, any other token gets 401.
//
// Each service answers its queued answers first, one per request, then its
// default: status 200 with a fixture body (setProfile, setTrackingFlag). An
// answer may carry a "retry-after" value and any body, JSON or not. Every
// request of either service is kept with its headers.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standins/services-sim/ServicesSimulator.h"

namespace lumora::standins::sim {

inline constexpr const char* kProfilePath = "/orn/profile";
inline constexpr const char* kTrackingFlagPath = "/fetch_user_tracking_flag";

class IdentityServices {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string retryAfter;  // "retry-after" header when not empty
  };
  enum Service { kProfile = 0, kTrackingFlag = 1 };

  // Adds both routes under `prefix` ("/" or "/ims/"...); the routes may
  // outlive this object.
  explicit IdentityServices(ServicesSimulator& simulator, const std::string& prefix = "/");

  void setProfile(const std::string& json);       // default profile body
  void setTrackingFlag(const std::string& json);  // default flag body
  void acceptToken(const std::string& token);
  void queue(Service service, const Answer& answer);
  std::vector<RecordedRequest> received(Service service) const;
  void clear();

  struct State {
    std::mutex mutex;
    std::string token;
    Answer fallback[2];
    std::deque<Answer> queued[2];
    std::vector<RecordedRequest> requests[2];
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumora::standins::sim
