#pragma once
// The identity service's token exchange and the delegation service's
// browser sign-in lookup on the simulator.
//
// POST /orn/token/v4 answers a device token when the header "X-ORN-ClientId"
// is the expected client id, "Content-Type" is
// "application/x-www-form-urlencoded" and the form body holds
// grant_type=bearer_authorization_code_device, a device_id, a code, the
// client_id of the header and the expected client_secret; anything else is a
// 400. setTokenAnswer makes it answer "{}", 400, 500 or a body of the test's
// own (Raw: the second argument is the whole body) instead.
//
// GET /varq/delegation/browser/v1/urls records its client id, redirect
// address, scope and locale (decoded) and answers both addresses as
// {"internal_url": ..., "external_url": ...} with the status set (200), and
// the header "X-DEBUG-ID" when one is set, whatever the status.
//
// HEAD /ZarvoESD/QZD/healthcheck answers 200, or the status set with
// setHealthCheckStatus; a fault on the path answers in its place.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/services-sim/ServicesSimulator.h"

namespace lumora::standins::sim {

inline constexpr const char* kTokenPath = "/orn/token/v4";
inline constexpr const char* kBrowserUrlsPath = "/varq/delegation/browser/v1/urls";
inline constexpr const char* kHealthCheckPath = "/ZarvoESD/QZD/healthcheck";

// Decodes %XX escapes and, when plusAsSpace, "+" as a blank.
std::string percentDecode(const std::string& text, bool plusAsSpace);
// The pairs of a query or form body, decoded, in their order.
Fields decodeForm(const std::string& text);

class SignInService {
 public:
  enum class TokenAnswer { Token, Empty, BadRequest, ServerError, Raw };

  // Adds both routes to `simulator`; the routes may outlive this object.
  explicit SignInService(ServicesSimulator& simulator);

  void setExpectedClient(const std::string& clientId, const std::string& clientSecret);
  void setTokenAnswer(TokenAnswer answer, const std::string& deviceToken = "dt-0000");
  void setBrowserUrls(const std::string& internalUrl, const std::string& externalUrl,
                      int status = 200);
  void setDebugId(const std::string& id);
  void setHealthCheckStatus(int status);

  struct TokenRequest {
    RecordedRequest request;
    Fields form;  // the decoded body
  };
  struct BrowserUrlsRequest {
    RecordedRequest request;
    std::string clientId, redirectUri, scope, locale;
  };
  std::vector<TokenRequest> tokenRequests() const;
  std::vector<BrowserUrlsRequest> browserUrlsRequests() const;

  struct State {
    mutable std::mutex mutex;
    std::string clientId, clientSecret;
    TokenAnswer tokenAnswer = TokenAnswer::Token;
    std::string deviceToken = "dt-0000";
    std::string internalUrl, externalUrl;
    int urlsStatus = 200;
    std::string debugId;
    int healthStatus = 200;
    std::vector<TokenRequest> tokens;
    std::vector<BrowserUrlsRequest> lookups;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumora::standins::sim
