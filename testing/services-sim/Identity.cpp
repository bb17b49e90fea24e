/*
 * Simulates three identity services on the simulator: the profile, the tracking flag and the
 * organizations. The constructor sets default bodies and registers one GET route for each; a
 * handler records the request, checks its token, then sends a queued answer or the default.
 * Setters, queues and records share one State under its mutex, so a test can change answers while
 * requests arrive.
 */
#include "testing/services-sim/Identity.h"

namespace lumora::standins::sim {

namespace {

// Assigning the headers replaces whatever was there, so retry-after has to be added afterwards. An
// empty retryAfter sends no such header.
void answer(const IdentityServices::Answer& a, Response& response) {
  response.status = a.status;
  response.body = a.body;
  response.headers = {{"Content-Type", "application/json"}};
  if (!a.retryAfter.empty()) response.headers.emplace_back("retry-after", a.retryAfter);
}

}  // namespace

IdentityServices::IdentityServices(ServicesSimulator& simulator, const std::string& prefix)
    : state_(std::make_shared<State>()) {
  state_->fallback[kProfile].body =
      R"({"account_type":"type1","userId":"sim-user","preferred_languages":["en-US"],)"
      R"("serviceAccounts":[],"mrktPerm":"","mrktPermEmail":""})";
  state_->fallback[kTrackingFlag].body = R"({"tracking_flag":"PII"})";
  state_->fallback[kOrganizations].body =
      R"([{"orgName":"Simulated organisation","orgRef":{"ident":"SIM-ORG-1","authSrc":"SIM"}}])";
  std::string base = prefix;
  // Ensures exactly one joining slash: an empty prefix becomes "/" and "/api" becomes "/api/". The
  // + 1 below then skips the first character of each path constant.
  if (base.empty() || base.back() != '/') base += '/';
  const std::string paths[kServices] = {base + (kProfilePath + 1), base + (kTrackingFlagPath + 1),
                                        base + (kOrganizationsPath + 1)};
  for (int service = kProfile; service < kServices; ++service) {
    std::shared_ptr<State> state = state_;
    const std::string path = paths[service];
    simulator.addRoute("GET", path, [state, service, path](const RecordedRequest& request,
                                                          Response& response) {
      if (request.path != path) return false;
      std::lock_guard<std::mutex> lock(state->mutex);
      // Recorded before the token check, so received() also lists requests that are turned down.
      state->requests[service].push_back(request);
      std::string token;
      bool wellFormed = false;
      if (service != kTrackingFlag) {
        const std::string value = request.header("Authorization");
        const std::string bearer = "Bearer ";
        // The scheme is compared case-sensitively and something must follow it: "Bearer abc" gives
        // the token "abc", while "Bearer " alone counts as missing.
        wellFormed = value.compare(0, bearer.size(), bearer) == 0 && value.size() > bearer.size();
        if (wellFormed) token = value.substr(bearer.size());
      } else {
        token = request.header("Access-Token");
        wellFormed = !token.empty();
      }
      if (!wellFormed) {
        // A missing token is 400 for the tracking flag, which reads Access-Token, and 401 for the
        // two services that read Authorization.
        answer({service != kTrackingFlag ? 401 : 400, R"({"error":"missing token"})", ""}, response);
        return true;
      }
      // Until acceptToken sets a value, any token that is present will do. A rejected request
      // returns here and leaves the queued answers for later ones.
      if (!state->token.empty() && token != state->token) {
        answer({401, R"({"error":"invalid token"})", ""}, response);
        return true;
      }
      Answer a = state->fallback[service];
      if (!state->queued[service].empty()) {
        a = state->queued[service].front();
        state->queued[service].pop_front();
      }
      answer(a, response);
      return true;
    });
  }
}

// Changes only the default body; its status stays, and queued answers still go first.
void IdentityServices::setProfile(const std::string& json) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->fallback[kProfile].body = json;
}

void IdentityServices::setTrackingFlag(const std::string& json) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->fallback[kTrackingFlag].body = json;
}

void IdentityServices::setOrganizations(const std::string& json) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->fallback[kOrganizations].body = json;
}

void IdentityServices::acceptToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->token = token;
}

// Each queued answer serves one request that passes the token check, in the order added; after
// that the default returns.
void IdentityServices::queue(Service service, const Answer& answer) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queued[service].push_back(answer);
}

std::vector<RecordedRequest> IdentityServices::received(Service service) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests[service];
}

// Drops records and queued answers but keeps the default answers and the accepted token, so a test
// that needs the original ones must set them again.
void IdentityServices::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (int service = kProfile; service < kServices; ++service) {
    state_->requests[service].clear();
    state_->queued[service].clear();
  }
}

}  // namespace lumora::standins::sim
