#pragma once
// meridot::IdentityManager: with the signed-in user's access token, fetches
// the user's profile and tracking-permission flag once per session, retries
// failed requests on a timer, and reports each request's result as a meta
// event and a final failure as an SDK error. The token is never logged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "analytics/meridot-ingest/event/MetaEvent.h"
#include "analytics/meridot-internal/meridot-core/http/Http.h"
#include "analytics/meridot-internal/meridot-core/http/RetryHandler.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"
#include "analytics/meridot-internal/meridot-core/utils/Timer.h"
#include "analytics/meridot-service/orn/Profile.h"
#include "analytics/meridot-service/pqip/PqipAPI.h"

namespace meridot {

class IdentityManager {
 public:
  enum RequestType : int32_t { kProfileRequest = 0, kTrackingFlagRequest = 1 };
  using LockHolder = std::unique_lock<std::mutex>;

  IdentityManager();
  ~IdentityManager();
  IdentityManager(const IdentityManager&) = delete;
  IdentityManager& operator=(const IdentityManager&) = delete;

  // Set once by the owner before any fetchInfo.
  void setCallbacks(std::function<void()> onStateChange,
                    std::function<void(std::shared_ptr<service::orn::Profile>)> onProfile,
                    std::function<void(MetaEvent)> onMetaEvent);

  // Nothing in the SDK supplies a token; hosts and tests may.
  void setAccessToken(std::string token);
  bool hasAccessToken() const;
  void fetchInfo(bool skipPqip, meridot_environment environment);
  bool optedIn() const;
  std::error_code error() const;

 private:
  std::error_code fetchOrnProfile(LockHolder& lock);
  std::error_code fetchPqipTrackingFlag(LockHolder& lock);
  bool checkAndSetupRetry(const http::Response& response, RequestType type);
  bool waitBeforeRetry(std::chrono::milliseconds delay, uint32_t retries, RequestType type);
  void doRetry(RequestType type);

  mutable std::mutex mutex_;
  std::function<void()> onStateChange_;
  std::function<void(std::shared_ptr<service::orn::Profile>)> onProfile_;
  std::function<void(MetaEvent)> onMetaEvent_;
  std::string accessToken_;
  std::shared_ptr<service::orn::Profile> profile_;
  std::shared_ptr<service::pqip::TrackingFlag> trackingFlag_;
  std::error_code lastError_;
  bool environmentSet_ = false;
  meridot_environment environment_ = meridot_environment_prod;
  std::unique_ptr<http::RetryHandler> profileRetry_;
  std::unique_ptr<http::RetryHandler> trackingFlagRetry_;
  Timer retryTimer_;  // last: stopped first on destruction
};

}  // namespace meridot
