// The user profile's direct service requests: the browser sign-in addresses,
// the exchange of an authorisation code for a device token and the network
// check.

#include <strings.h>

#include "utility-services/http/HTTPConnector.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/ui/JsonText.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/SignInSettings.h"
#include "webinstaller/ui/UserProfile.h"

namespace webinstaller {
namespace {

constexpr const char* kComponent = "UserProfile";
constexpr const char* kHealthCheckPath = "/ZarvoESD/QZD/healthcheck";

// Query and form values go in percent-encoded, so no value adds a field.
constexpr auto encoded = &KIVAUtils::StringUtils::URLEncoded;

// Addresses in log lines lose their query, which may carry codes.
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

// Header names are compared without regard to case, which a lookup in the map would not do:
// X-Debug-Id matches X-DEBUG-ID. An absent header gives an empty string.
std::string headerOf(const std::map<std::string, std::string>& headers, const char* name) {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name) == 0) return value;
  return std::string();
}

// Takes the request by value so that it can set the size limit without touching the caller's
// object. The proxy credentials are given to the connector only when there is a user name.
int send(KIVAUtils::HTTPRequest request, std::map<std::string, std::string>& headers,
         std::string& body) {
  KIVAUtils::HTTPConnector connector;
  std::string user, password;
  ApplicationContext::getInstance()->getProxyCredentials(user, password);
  if (!user.empty()) connector.setProxyCredentials(user, password);
  request.maxResponseBytes = kIdentityAnswerLimit;
  return connector.sendHTTPRequest(request, headers, body);
}

}  // namespace

bool UserProfile::getWebSSOUrls(std::string& internalUrl, std::string& externalUrl) {
  std::string redirect = signInSetting(kSignInRedirectURL);
  // A redirect that ends in callback is sent as callback/, while one that is empty, already ends
  // in a slash or has a query is left alone.
  if (!redirect.empty() && redirect.back() != '/' && redirect.find('?') == std::string::npos)
    redirect += '/';
  KIVAUtils::HTTPRequest request;
  request.url = copyOf(&UserProfile::delegationHost) + "/varq/delegation/browser/v1/urls" +
                "?client_id=" + encoded(copyOf(&UserProfile::webClientId)) +
                "&redirect_uri=" + encoded(redirect) + "&scope=" +
                encoded(copyOf(&UserProfile::webScope)) +
                "&locale=" + encoded(ApplicationContext::getInstance()->locale);
  request.method = "GET";
  request.timeout = 60;
  std::map<std::string, std::string> headers;
  std::string body;
  const int result = send(request, headers, body);
  // Stored before the result is looked at, so a failed request also updates the debug id; it
  // becomes empty when the answer had no such header.
  setField(&UserProfile::delegationDebugId, headerOf(headers, "X-DEBUG-ID"));
  if (result != KIVAUtils::HTTP_CONNECTOR_SUCCESS) {
    wxmLog(kiva::ERROR, kComponent, "", "Failed to get webSSO urls");
    return false;
  }
  wxmLog(kiva::INFO, kComponent, "", "Got webSSO url response successfully");
  Json::Value answer;
  if (!parseJson(body, answer)) {
    wxmLog(kiva::ERROR, kComponent, "", "Unable to parse webSSO url response");
    return false;
  }
  internalUrl = jsonText(answer, "internal_url");
  externalUrl = jsonText(answer, "external_url");
  wxmLog(kiva::INFO, kComponent, "", "internal_url is %s and external_url is %s",
         withoutQuery(internalUrl).c_str(), withoutQuery(externalUrl).c_str());
  // Both addresses are required. The caller's strings have already been written at this point, so
  // they are usable only when the method returns true.
  if (internalUrl.empty() || externalUrl.empty()) {
    wxmLog(kiva::ERROR, kComponent, "", "webSSO urls empty");
    return false;
  }
  // Only the external address gets the context id. It is added with &, so that address must
  // already have a query.
  ConfigXml& config = ApplicationContext::getInstance()->configXml;
  const std::string contextId = config.getContextId();
  if (!contextId.empty())
    externalUrl += (config.isContextIdType2() ? "&dctx_id=" : "&ctx_id=") + contextId;
  return true;
}

// Trades the code for a device token and keeps it in deviceToken, where
// storeDeviceTokenAndGetUserProfile picks it up. An answer that parses returns true whatever
// device_token holds; an empty token is reported later by that method as deviceToken-empty.
bool UserProfile::getDeviceTokenFromCode(const std::string& code) {
  const std::string client = copyOf(&UserProfile::webClientId);
  KIVAUtils::HTTPRequest request;
  request.url = copyOf(&UserProfile::identityHost) + "/orn/token/v4";
  request.method = "POST";
  request.timeout = 20;
  request.headers["X-ORN-ClientId"] = client;
  request.headers["Content-Type"] = "application/x-www-form-urlencoded";
  // The code and the secret travel in the form body and not in the address. The client id was
  // copied once above, so the header and the form name the same client.
  request.body = "grant_type=bearer_authorization_code_device&device_id=" + encoded(getDeviceID()) +
                 "&code=" + encoded(code) + "&client_id=" + encoded(client) +
                 "&client_secret=" + encoded(copyOf(&UserProfile::webClientSecret));
  std::map<std::string, std::string> headers;
  std::string body;
  const int result = send(request, headers, body);
  if (result != KIVAUtils::HTTP_CONNECTOR_SUCCESS) {
    wxmLog(kiva::ERROR, kComponent, "",
           "Failed to get device token from authentication code with error code %d", result);
    return false;
  }
  wxmLog(kiva::DEBUG, kComponent, "", "Got device token response successfully");
  Json::Value answer;
  if (!parseJson(body, answer)) {
    wxmLog(kiva::ERROR, kComponent, "", "Failed to parse response to get device token");
    return false;
  }
  setField(&UserProfile::deviceToken, jsonText(answer, "device_token"));
  return true;
}

// A known state is returned as it was stored; only an unknown one is taken from the adapter, which
// turns unknown into online. With healthCheck the outcome of the request overrides both, and
// whatever was decided is stored for the next call.
SignInNetworkState UserProfile::getNetworkState(bool healthCheck) {
  wxmLog(kiva::INFO, kComponent, "", "Inside getNetworkState");
  SignInNetworkState state;
  {
    std::lock_guard<std::recursive_mutex> hold(fieldsLock);
    state = networkState;
  }
  if (state == NETWORK_STATE_UNKNOWN) state = vrtWrapper->getNetworkState();
  if (healthCheck) {
    std::string code, description;
    state = static_cast<SignInNetworkState>(serverCallForNetworkCheck(
        signInSetting(kSignInHealthCheckHost) + kHealthCheckPath, "HEAD", code, description));
    {
      // Stored before the event is sent, because sendNetworkCheckEvent reads networkState to
      // choose between success and error.
      std::lock_guard<std::recursive_mutex> hold(fieldsLock);
      networkState = state;
    }
    sendNetworkCheckEvent(code, description);
  }
  {
    std::lock_guard<std::recursive_mutex> hold(fieldsLock);
    networkState = state;
  }
  wxmLog(kiva::INFO, kComponent, "", "NetworkState %d ", state);
  return state;
}

// Any result but success counts as offline. The two error strings are written only then, so the
// caller must pass them in empty for a success to report no error.
int UserProfile::serverCallForNetworkCheck(const std::string& url, const std::string& method,
                                           std::string& errorCode, std::string& errorDescription) {
  KIVAUtils::HTTPRequest request;
  request.url = url;
  request.method = method;
  request.headers["User-Agent"] = KIVAUtils::HTTPConnector::getUserAgent("LumoraInstaller");
  request.timeout = 10;
  std::map<std::string, std::string> headers;
  std::string body;
  const int result = send(request, headers, body);
  if (result == KIVAUtils::HTTP_CONNECTOR_SUCCESS) return NETWORK_STATE_ONLINE;
  wxmLog(kiva::ERROR, kComponent, "", "serverCallForNetworkCheck request type Failed with errorCode %d",
         result);
  errorCode = std::to_string(result);
  errorDescription = body;
  return NETWORK_STATE_OFFLINE;
}

// Reports the stored state and takes none as a parameter, so networkState must be current. Empty
// error texts leave their fields out of the event altogether.
void UserProfile::sendNetworkCheckEvent(const std::string& errorCode,
                                        const std::string& errorDescription) {
  SignInNetworkState state;
  {
    std::lock_guard<std::recursive_mutex> hold(fieldsLock);
    state = networkState;
  }
  QBTIngestWrapper::Map extra = {
      {"event.workflow", "Debug"},
      {"qzi.event_code", "QZI_NETWORK_CHECK"},
      {"qzi.event_type", state == NETWORK_STATE_ONLINE ? "CDN_SERVER_SUCCESS" : "CDN_SERVER_ERROR"},
  };
  if (!errorCode.empty()) extra["event.error_code"] = errorCode;
  if (!errorDescription.empty()) extra["event.error_desc"] = errorDescription;
  QBTIngestWrapper::getInstance()->sendEvent("", "Network Error", "debug", "log", "error", extra);
}

}  // namespace webinstaller
