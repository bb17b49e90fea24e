#pragma once
// The signed-in user's profile: its fields, the environment's service
// addresses and client identities, and the profile's own two requests (an
// authorization code exchanged for a device token, the browser sign-in
// addresses). VRTUserProfile is its one concrete kind.

#include <string>

class BaseUserProfile {
 public:
  BaseUserProfile() = default;
  virtual ~BaseUserProfile();
  BaseUserProfile(const BaseUserProfile&) = delete;
  BaseUserProfile& operator=(const BaseUserProfile&) = delete;

  // "PROD" or "PRODUCTION" (exactly) select production, any other text stage.
  virtual void setEnvironment(const std::string& environment);
  virtual void setProxyDetails(const std::string& user, const std::string& password, bool remember);
  // Both outputs are written whenever an answer was read; true only when
  // both addresses are non-empty.
  virtual bool getWebSSOUrls(const std::string& locale, std::string& internalUrl,
                             std::string& externalUrl);
  // True when the service answered 2xx with a non-empty "device_token".
  virtual bool fetchAndSetDeviceTokenFromCode(const std::string& code);
  virtual bool storeDeviceTokenOrCodeAndGetUserProfile(const std::string& code,
                                                       bool isBrowserSignIn) = 0;
  virtual std::string getLoginUrl(std::string locale) = 0;
  virtual bool checkIfUserLoggedIn() = 0;
  virtual void getProxyDetails() = 0;

  std::string loginUrl;
  std::string ornServiceUrl;
  std::string delegationServiceUrl;
  std::string clientId;
  std::string clientGuid;
  std::string scopes;
  std::string webClientId;
  std::string webScopes;
  std::string clientSecret;
  std::string userId;
  std::string authId;
  std::string deviceId;
  std::string ornDeviceId;
  std::string deviceToken;
  std::string userProfileJson;
  std::string proxyUser;
  std::string proxyPassword;
  std::string appId;
  std::string appVersion;
  std::string environment;
  std::string email;
  std::string authCode;
  std::string accessToken;
  std::string countryCode;
  std::string accountType;
  std::string serviceCode;
  std::string serviceLevel;
  std::string serviceStatus;
};

// Opens the browser sign-in address in the user's default browser.
class WebSSOUtils {
 public:
  static WebSSOUtils* getInstance();
  bool openWebSSOUrlInBrowser(const std::string& url);

 private:
  WebSSOUtils() = default;
};
