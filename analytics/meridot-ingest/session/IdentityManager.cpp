/*
 * Fetches a user's ORN profile and then the PQIP tracking flag with the current access token,
 * keeps both, and answers from them whether the user has opted in. fetchInfo holds one lock that
 * each fetch releases during its blocking request and its callbacks, then takes again. HTTP errors
 * go through checkAndSetupRetry, which can arm a timer; doRetry later repeats just the request
 * that failed. The callbacks are stored and read without the mutex, so set them before the first
 * fetch.
 */
#include "analytics/meridot-ingest/session/IdentityManager.h"

#include <algorithm>
#include <sstream>

#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/transfer/GetEntity.h"
#include "analytics/meridot-internal/meridot-core/transfer/Transfer.h"
#include "analytics/meridot-service/orn/OrnAPI.h"

namespace meridot {

namespace {

constexpr const char* kComponent = "identitymanager";

// The category is compared too, because a transport error could carry the same number as an HTTP
// status.
bool isHttpStatus(const std::error_code& error, int status) {
  return error.category() == http::HttpErrorCategory() && error.value() == status;
}

// Runs `request` to the end on the session's engine; `entity` gets the
// parsed answer, the response is returned.
template <typename Entity, typename Parser>
http::Response run(const http::Request& request, Entity& entity) {
  // Blocks the calling thread until the answer is in, so the fetch methods release the mutex
  // before calling it.
  transfer::ExecutorImpl executor(Session::getInstance().getTransferEngine());
  auto handle = transfer::getEntity<Entity, Parser>(executor, request, entity);
  return handle->waitForResponse();
}

}  // namespace

IdentityManager::IdentityManager() { retryTimer_.start(); }

IdentityManager::~IdentityManager() {
  retryTimer_.stop();  // waits for a running doRetry
}

void IdentityManager::setCallbacks(
    std::function<void()> onStateChange,
    std::function<void(std::shared_ptr<service::orn::Profile>)> onProfile,
    std::function<void(MetaEvent)> onMetaEvent) {
  onStateChange_ = std::move(onStateChange);
  onProfile_ = std::move(onProfile);
  onMetaEvent_ = std::move(onMetaEvent);
}

void IdentityManager::setAccessToken(std::string token) {
  std::lock_guard<std::mutex> lock(mutex_);
  accessToken_ = std::move(token);
}

bool IdentityManager::hasAccessToken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !accessToken_.empty();
}

void IdentityManager::fetchInfo(bool skipPqip, meridot_environment environment) {
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "fetchInfo", __FILE__, __LINE__,
              "fetch info for environment=%s skip_pqip=%d",
              environmentToString(environment).c_str(), skipPqip ? 1 : 0);
  LockHolder lock(mutex_);
  if (accessToken_.empty()) return;
  // The first environment wins: later calls may pass another one, but the requests keep using the
  // first.
  if (!environmentSet_) {
    environment_ = environment;
    environmentSet_ = true;
  }
  // A handler exists only while a retry is pending, and that retry will repeat the request itself.
  if (profileRetry_ || trackingFlagRetry_) {
    MERIDOT_LOG(meridot_loglevel_info, kComponent, "fetchInfo", __FILE__, __LINE__,
                "retry request has been scheduled");
    return;
  }
  lastError_ = fetchOrnProfile(lock);
  // The flag is requested only once the profile is there, so a profile error is never overwritten
  // by the result of the second request.
  if (!lastError_ && !skipPqip) lastError_ = fetchPqipTrackingFlag(lock);
}

// False until both answers have arrived, since either pointer may still be null.
bool IdentityManager::optedIn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_ && profile_->accountType == service::orn::Profile::kType1 && trackingFlag_ &&
         trackingFlag_->value == service::pqip::TrackingFlag::kPII;
}

std::error_code IdentityManager::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

std::error_code IdentityManager::fetchOrnProfile(LockHolder& lock) {
  // A profile already held counts as success: no request is made and no callback runs.
  if (profile_) return {};
  const std::string base =
      Session::getInstance().getConfigProvider().getIdentityBaseUrl(environment_);
  // Built while the lock is held because it reads the token and the environment; the request then
  // stands on its own.
  const http::Request request = service::orn::OrnAPI(base).profile(accessToken_).build();
  lock.unlock();

  service::orn::Profile parsed;
  const http::Response response = run<service::orn::Profile, service::orn::ProfileParser>(
      request, parsed);
  const std::error_code error = response.error;
  std::shared_ptr<service::orn::Profile> result;
  if (!error) result = std::make_shared<service::orn::Profile>(parsed);

  lock.lock();
  // Null after a failure, so the next attempt asks the server again.
  profile_ = result;
  const bool retry = checkAndSetupRetry(response, kProfileRequest);
  lock.unlock();

  // Called without the lock, so a callback may use optedIn() or hasAccessToken(), which take the
  // same mutex. After a failure the profile passed is null.
  if (onProfile_) onProfile_(result);
  if (onMetaEvent_) onMetaEvent_(MetaEvent::createResultMetaEvent("ORN", error));
  // An error is reported only when no retry will follow, so a passing failure stays quiet. A final
  // 401 is reported as unauthorized, other errors as the general ORN error.
  if (!retry && error)
    Session::getInstance().reportError(isHttpStatus(error, 401) ? meridot_error_orn_unauthorized
                                                                : meridot_error_orn_error);
  // The caller expects to get the lock back held, as it writes lastError_ next.
  lock.lock();
  return error;
}

// Follows the same steps as fetchOrnProfile, with its own retry handler, so one request's attempts
// do not use up the other's. Here 400 is the status with an error code of its own.
std::error_code IdentityManager::fetchPqipTrackingFlag(LockHolder& lock) {
  if (trackingFlag_) return {};
  const std::string base =
      Session::getInstance().getConfigProvider().getPermissionBaseUrl(environment_);
  const http::Request request =
      service::pqip::PqipAPI(base).fetchUserTrackingFlag(accessToken_).build();
  lock.unlock();

  service::pqip::TrackingFlag parsed;
  const http::Response response =
      run<service::pqip::TrackingFlag, service::pqip::TrackingFlagParser>(request, parsed);
  const std::error_code error = response.error;
  std::shared_ptr<service::pqip::TrackingFlag> result;
  if (!error) result = std::make_shared<service::pqip::TrackingFlag>(parsed);

  lock.lock();
  trackingFlag_ = result;
  const bool retry = checkAndSetupRetry(response, kTrackingFlagRequest);
  lock.unlock();

  if (onMetaEvent_) onMetaEvent_(MetaEvent::createResultMetaEvent("PQIP", error));
  if (!retry && error)
    Session::getInstance().reportError(isHttpStatus(error, 400) ? meridot_error_pqip_bad_request
                                                                : meridot_error_pqip_error);
  lock.lock();
  return error;
}

bool IdentityManager::checkAndSetupRetry(const http::Response& response, RequestType type) {
  std::unique_ptr<http::RetryHandler>& handler =
      type == kProfileRequest ? profileRetry_ : trackingFlagRetry_;
  const auto status = static_cast<uint32_t>(response.status);
  // Statuses outside 400 to 599 are not retried. Dropping the handler also ends an earlier series,
  // for example when a retry gets 200, so fetchInfo is no longer held back.
  if (status < 400 || status > 599) {
    handler.reset();
    return false;
  }
  // The handler is kept between attempts so that its retry count carries on; a new one for each
  // failure would start from zero every time.
  if (!handler) {
    const auto maximum =
        static_cast<uint32_t>(Session::getInstance().getConfigProvider().getRetryIntervalCount());
    handler = std::make_unique<http::RetryHandler>(
        maximum, std::chrono::milliseconds(0),
        [this, type](std::chrono::milliseconds delay, uint32_t retries) {
          return waitBeforeRetry(delay, retries, type);
        });
  }
  const bool retry = handler->shouldRetry(response);
  std::ostringstream line;
  line << "will" << (retry ? "" : " not") << " retry request error=" << response.error.category().name()
       << ":" << response.error.value() << " body=" << response.body;
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "checkAndSetupRetry", __FILE__, __LINE__, "%s",
              line.str().c_str());
  // Once the attempts are used up the handler goes, and a later fetchInfo can start a new series.
  if (!retry) handler.reset();
  return retry;
}

bool IdentityManager::waitBeforeRetry(std::chrono::milliseconds delay, uint32_t retries,
                                      RequestType type) {
  const std::chrono::milliseconds interval(
      Session::getInstance().getConfigProvider().getRetryInterval(retries));
  // The longer wait wins: an interval of 1000 ms and a delay of 3000 ms give 3000 ms.
  const std::chrono::milliseconds wait = std::max(interval, delay);
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "waitBeforeRetry", __FILE__, __LINE__,
              "will retry request after %lld milliseconds", static_cast<long long>(wait.count()));
  // Only arms the timer and returns, so the caller, which holds the mutex, does not sleep through
  // the wait.
  retryTimer_.setup(wait, [this, type] { doRetry(type); });
  return true;
}

void IdentityManager::doRetry(RequestType type) {
  LockHolder lock(mutex_);
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "doRetry", __FILE__, __LINE__,
              "time to retry request");
  const std::error_code result =
      type == kTrackingFlagRequest ? fetchPqipTrackingFlag(lock) : fetchOrnProfile(lock);
  lastError_ = result;
  lock.unlock();
  // Runs after the unlock, so the listener can call back into this object, and only on success; a
  // failed retry has already armed the next one or reported its error.
  if (!result && onStateChange_) onStateChange_();
}

}  // namespace meridot
