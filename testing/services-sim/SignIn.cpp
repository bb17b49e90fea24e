/*
 * Adds the token exchange, the browser address lookup and the health check to a simulator as three
 * routes, and supplies the percent and form decoding that they and the fixture server use. The
 * route handlers run on the simulator's connection threads, while tests set answers and read
 * records through SignInService. Both sides share one State under its mutex. The handlers own that
 * State jointly with the service, so they keep working after the service object is gone.
 */
#include "testing/services-sim/SignIn.h"

#include <strings.h>

#include <Poco/JSON/Object.h>

#include <sstream>

namespace lumora::standins::sim {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Negative because 0 is a valid digit; percentDecode uses the sign to spot a bad escape.
  return -1;
}

// The first field of that exact name counts. A missing field and an empty one look the same, so
// the token check refuses both.
std::string field(const Fields& fields, const std::string& name) {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return "";
}

// Building through Poco escapes quotes and the like in values that tests supply.
std::string json(const std::vector<std::pair<std::string, std::string>>& members) {
  Poco::JSON::Object object;
  for (const auto& [k, v] : members) object.set(k, v);
  std::ostringstream out;
  object.stringify(out);
  return out.str();
}

}  // namespace

std::string percentDecode(const std::string& text, bool plusAsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An incomplete or non-hex escape, such as "%4" at the end or "%zz", is kept as it stands.
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The result isn't scanned again, so "%2541"
      // becomes "%41".
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Fields decodeForm(const std::string& text) {
  Fields out;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    // Split before decoding, so an escaped "&" or "=" stays part of its name or value.
    const std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      // Only the first "=" separates: "a=b=c" gives "a" and "b=c", and a name without one gets an
      // empty value.
      out.emplace_back(percentDecode(pair.substr(0, eq), true),
                       eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1), true));
    }
    start = end + 1;
  }
  return out;
}

SignInService::SignInService(ServicesSimulator& simulator) : state_(std::make_shared<State>()) {
  // The lambdas capture this pointer by value instead of the service object, whose lifetime they
  // don't depend on.
  std::shared_ptr<State> state = state_;
  simulator.addRoute("POST", kTokenPath, [state](const RecordedRequest& request, Response& response) {
    // Routes match by prefix, so longer paths arrive here too and are handed on.
    if (request.path != kTokenPath) return false;
    std::lock_guard<std::mutex> hold(state->mutex);
    TokenRequest recorded{request, decodeForm(request.body)};
    // Stored before the checks, so tests also see requests that get refused.
    state->tokens.push_back(recorded);
    const Fields& form = recorded.form;
    const bool wellFormed =
        request.header("X-ORN-ClientId") == state->clientId &&
        strcasecmp(request.header("Content-Type").c_str(), "application/x-www-form-urlencoded") == 0 &&
        field(form, "grant_type") == "bearer_authorization_code_device" &&
        !field(form, "device_id").empty() && !field(form, "code").empty() &&
        field(form, "client_id") == state->clientId &&
        field(form, "client_secret") == state->clientSecret;
    response.headers = {{"Content-Type", "application/json"}};
    // The order decides: ServerError answers even a malformed request, while a malformed one gets
    // its 400 ahead of Empty and Raw.
    if (state->tokenAnswer == TokenAnswer::ServerError) {
      response.status = 500;
      response.body = json({{"error", "server_error"}});
    } else if (!wellFormed || state->tokenAnswer == TokenAnswer::BadRequest) {
      response.status = 400;
      response.body = json({{"error", "invalid_request"}});
    } else if (state->tokenAnswer == TokenAnswer::Empty) {
      response.body = "{}";
    } else if (state->tokenAnswer == TokenAnswer::Raw) {
      response.body = state->deviceToken;
    } else {
      response.body = json({{"device_token", state->deviceToken}, {"token_type", "device"}});
    }
    return true;
  });
  simulator.addRoute("GET", kBrowserUrlsPath,
                     [state](const RecordedRequest& request, Response& response) {
    if (request.path != kBrowserUrlsPath) return false;
    std::lock_guard<std::mutex> hold(state->mutex);
    const Fields query = decodeForm(request.query);
    state->lookups.push_back({request, field(query, "client_id"), field(query, "redirect_uri"),
                              field(query, "scope"), field(query, "locale")});
    response.status = state->urlsStatus;
    response.headers = {{"Content-Type", "application/json"}};
    // Added whatever the status, so error answers carry it as well.
    if (!state->debugId.empty()) response.headers.emplace_back("X-DEBUG-ID", state->debugId);
    response.body = json({{"internal_url", state->internalUrl}, {"external_url", state->externalUrl}});
    return true;
  });
  // No body is set, so the answer announces length 0.
  simulator.addRoute("HEAD", kHealthCheckPath,
                     [state](const RecordedRequest& request, Response& response) {
    if (request.path != kHealthCheckPath) return false;
    std::lock_guard<std::mutex> hold(state->mutex);
    response.status = state->healthStatus;
    return true;
  });
}

void SignInService::setDebugId(const std::string& id) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->debugId = id;
}

void SignInService::setHealthCheckStatus(int status) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->healthStatus = status;
}

void SignInService::setExpectedClient(const std::string& clientId, const std::string& clientSecret) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->clientId = clientId;
  state_->clientSecret = clientSecret;
}

// Sets both values at once; leaving out the token puts the default back instead of keeping an
// earlier one.
void SignInService::setTokenAnswer(TokenAnswer answer, const std::string& deviceToken) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->tokenAnswer = answer;
  state_->deviceToken = deviceToken;
}

void SignInService::setBrowserUrls(const std::string& internalUrl, const std::string& externalUrl,
                                   int status) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->internalUrl = internalUrl;
  state_->externalUrl = externalUrl;
  // Leaving out the status likewise returns it to 200.
  state_->urlsStatus = status;
}

std::vector<SignInService::TokenRequest> SignInService::tokenRequests() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  // A copy made under the lock, so the caller reads it while handlers go on recording.
  return state_->tokens;
}

std::vector<SignInService::BrowserUrlsRequest> SignInService::browserUrlsRequests() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->lookups;
}

}  // namespace lumora::standins::sim
