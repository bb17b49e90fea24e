#pragma once
// The identity service ("GET <prefix>orn/profile", "GET
// <prefix>orn/organizations/v2") and the permission service ("GET
// <prefix>fetch_user_tracking_flag") of the signed-in user. A profile or
// organisations request must carry "Authorization: Bearer <token>" (else
// 401), a tracking-flag request "Access-Token: <token>" (else 400); once a
// token is set with acceptToken, any other token gets 401.
//
// Each service answers its queued answers first, one per request, then its
// default: status 200 with a fixture body (setProfile, setTrackingFlag,
// setOrganizations; the organisations default is one document whose
// "orgRef"."ident" is "SIM-ORG-1"). An
// answer may carry a "retry-after" value and any body, JSON or not. Every
// request of either service is kept with its headers.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/services-sim/ServicesSimulator.h"

namespace lumora::standins::sim {

inline constexpr const char* kProfilePath = "/orn/profile";
inline constexpr const char* kTrackingFlagPath = "/fetch_user_tracking_flag";
inline constexpr const char* kOrganizationsPath = "/orn/organizations/v2";

class IdentityServices {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string retryAfter;  // "retry-after" header when not empty
  };
  enum Service { kProfile = 0, kTrackingFlag = 1, kOrganizations = 2 };
  static constexpr int kServices = 3;

  // Adds the routes under `prefix` ("/" or "/ims/"...); the routes may
  // outlive this object.
  explicit IdentityServices(ServicesSimulator& simulator, const std::string& prefix = "/");

  void setProfile(const std::string& json);       // default profile body
  void setTrackingFlag(const std::string& json);  // default flag body
  void setOrganizations(const std::string& json); // default organisations body
  void acceptToken(const std::string& token);
  void queue(Service service, const Answer& answer);
  std::vector<RecordedRequest> received(Service service) const;
  void clear();

  struct State {
    std::mutex mutex;
    std::string token;
    Answer fallback[kServices];
    std::deque<Answer> queued[kServices];
    std::vector<RecordedRequest> requests[kServices];
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumora::standins::sim
