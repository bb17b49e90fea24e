/*
 * Chooses the identity and delegation services for an environment and sends them two requests: a
 * GET for the browser sign-in addresses and a POST that trades an authorization code for a device
 * token. setEnvironment has to run first, because both requests read the addresses, web client id,
 * scopes or secret it stores. Proxy credentials are picked up from the profile when a request is
 * made, so they must be set before it. Both requests log a failure and return false rather than
 * throw one of their own. A small process-wide helper opens an address in the browser.
 */
#include "installengine/ui/BaseUserProfile.h"

#include <json/json.h>

#include <map>
#include <sstream>

#include "installengine/log/EngineLog.h"
#include "installengine/core/JSONUtils.h"
#include "installengine/ui/SignInSettings.h"
#include "utility-services/http/HTTPConnector.h"
#include "utility/JsonReading.h"
#include "utility/LogLevel.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"

namespace {

constexpr const char* kComponent = "BaseUserProfile";

bool isProduction(const std::string& environment) {
  return environment == "PROD" || environment == "PRODUCTION";
}

bool parseJson(const std::string& text, Json::Value& value) { return KIVAUtils::parseJsonText(text, value); }

// The text starts empty, so a field the reader leaves unwritten comes back as an empty string,
// which the callers treat as missing.
std::string member(const Json::Value& object, const char* name) {
  std::string text;
  JSONUtils::jsonGetValue(object, text, name, false);
  return text;
}

// Every value of a query or form body goes in percent-encoded.
constexpr auto encoded = &KIVAUtils::StringUtils::URLEncoded;

// Meaningful only after sendHTTPRequest on the same connector. 204 passes, while 302 and 404 do
// not.
bool answered2xx(KIVAUtils::HTTPConnector& connector) {
  const long status = connector.getHTTPResponseCode();
  return status >= 200 && status < 300;
}

}  // namespace

BaseUserProfile::~BaseUserProfile() = default;

// Replaces the client identity, scopes and service addresses, and drops loginUrl so that no
// address from an earlier environment remains. The user's fields, tokens, device ids and proxy
// credentials are left as they are.
void BaseUserProfile::setEnvironment(const std::string& environmentText) {
  appId = "VXESD1";
  appVersion = "5.9.0.373";
  clientId = "QZ_VX_ESD_5_2";
  environment = environmentText;
  webClientId = "QZ_VX_ESD_WEB";
  scopes =
      "openid,ZarvoID,lumora,velkit_sdk,read_organizations,vzo.qce_private,"
      "additional_info.account_type";
  // Built from scopes, so it must follow that assignment: the browser flow asks for everything in
  // scopes plus one more entry.
  webScopes = "allow_ac_dt_exchange," + scopes;
  loginUrl.clear();
  installengine::engineLog(kiva::INFO, kComponent, "", "Environment = %s", environmentText.c_str());
  using namespace installengine;
  // One flag picks both addresses, the GUID and the secret, which keeps them from the same
  // environment; mixing them would pair a service with another environment's credentials.
  const bool production = isProduction(environmentText);
  ornServiceUrl = signInSetting(production ? kSignInProductionIdentityURL : kSignInStageIdentityURL);
  delegationServiceUrl =
      signInSetting(production ? kSignInProductionDelegationURL : kSignInStageDelegationURL);
  clientGuid = signInSetting(production ? kSignInProductionClientGuid : kSignInStageClientGuid);
  clientSecret =
      signInSetting(production ? kSignInProductionClientSecret : kSignInStageClientSecret);
}

// The last argument is ignored here: the credentials are only held in this object, and an empty
// user name means that requests go out without them.
void BaseUserProfile::setProxyDetails(const std::string& user, const std::string& password, bool) {
  installengine::engineLog(kiva::DEBUG, kComponent, "", "Setting Proxy in Base User Profile");
  proxyUser = user;
  proxyPassword = password;
}

// The outputs stay untouched when the request fails or the answer cannot be parsed. Once parsed,
// both are overwritten even if one is empty, so a caller must go by the return value and not by
// one filled address.
bool BaseUserProfile::getWebSSOUrls(const std::string& locale, std::string& internalUrl,
                                    std::string& externalUrl) {
  const std::string redirect = encoded(installengine::signInRedirectAddress());
  KIVAUtils::HTTPRequest request;
  request.url = delegationServiceUrl;
  request.path = "/varq/delegation/browser/v1/urls?client_id=" + encoded(webClientId) +
                 "&redirect_uri=" + redirect + "&scope=" + encoded(webScopes) +
                 "&locale=" + encoded(locale);
  request.method = "GET";
  request.timeout = 60;
  KIVAUtils::HTTPConnector connector;
  if (!proxyUser.empty()) connector.setProxyCredentials(proxyUser, proxyPassword);
  std::map<std::string, std::string> headers;
  std::string body;
  const int result = connector.sendHTTPRequest(request, headers, body);
  // The connector's own success does not imply a 2xx status, so both are checked before the body
  // is read as an answer.
  if (result != KIVAUtils::HTTP_CONNECTOR_SUCCESS || !answered2xx(connector)) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to get webSSO urls");
    return false;
  }
  installengine::engineLog(kiva::INFO, kComponent, "", "Got webSSO url response successfully");
  Json::Value answer;
  if (!parseJson(body, answer)) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "Unable to parse webSSO url response");
    return false;
  }
  internalUrl = member(answer, "internal_url");
  externalUrl = member(answer, "external_url");
  installengine::engineLog(kiva::INFO, kComponent, "", "internal_url is %s and external_url is %s",
                           internalUrl.c_str(), externalUrl.c_str());
  if (!internalUrl.empty() && !externalUrl.empty()) return true;
  installengine::engineLog(kiva::ERROR, kComponent, "", "webSSO urls empty");
  return false;
}

// Needs ornDeviceId to be set already, as setEnvironment does not fill it. deviceToken is assigned
// only at the very end, so any failure keeps the token held before.
bool BaseUserProfile::fetchAndSetDeviceTokenFromCode(const std::string& code) {
  KIVAUtils::HTTPRequest request;
  request.url = ornServiceUrl;
  request.path = "/orn/token/v4";
  request.method = "POST";
  request.timeout = 20;
  request.headers["X-ORN-ClientId"] = webClientId;
  request.headers["Content-Type"] = "application/x-www-form-urlencoded";
  // Encoding keeps a value from splitting the form: a code "a&b" travels as "a%26b" and stays one
  // field. The client id is the web one, the same that getWebSSOUrls sends.
  request.body = "grant_type=bearer_authorization_code_device&device_id=" + encoded(ornDeviceId) +
                 "&code=" + encoded(code) + "&client_id=" + encoded(webClientId) +
                 "&client_secret=" + encoded(clientSecret);
  KIVAUtils::HTTPConnector connector;
  if (!proxyUser.empty()) connector.setProxyCredentials(proxyUser, proxyPassword);
  std::map<std::string, std::string> headers;
  std::string body;
  int result = connector.sendHTTPRequest(request, headers, body);
  // Folds a bad status into the result so that one check covers both kinds of failure: a 401
  // answer is logged as 401, a connection failure with the connector's own code.
  if (result == KIVAUtils::HTTP_CONNECTOR_SUCCESS && !answered2xx(connector))
    result = static_cast<int>(connector.getHTTPResponseCode());
  if (result != KIVAUtils::HTTP_CONNECTOR_SUCCESS) {
    installengine::engineLog(kiva::ERROR, kComponent, "",
                             "Failed to get device token from authentication code with error code %d",
                             result);
    return false;
  }
  installengine::engineLog(kiva::DEBUG, kComponent, "", "Got device token response successfully");
  Json::Value answer;
  if (!parseJson(body, answer)) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to parse response to get device token");
    return false;
  }
  const std::string token = member(answer, "device_token");
  if (token.empty()) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "No device token in the token response");
    return false;
  }
  deviceToken = token;
  return true;
}

// Created on the first call and never deleted, so the pointer stays valid until the process ends.
WebSSOUtils* WebSSOUtils::getInstance() {
  static WebSSOUtils* instance = new WebSSOUtils();
  return instance;
}

bool WebSSOUtils::openWebSSOUrlInBrowser(const std::string& url) {
  if (KIVAUtils::ProcessUtils::OpenURL(url, false)) return true;
  installengine::engineLog(kiva::ERROR, "WebSSOUtils", "",
                           "Failed to open external url %s in the default browser", url.c_str());
  return false;
}
