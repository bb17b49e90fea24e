#pragma once
// The identity-service settings of the run's environment and what the
// installer knows of the signed-in user; drives the sign-in adapter through
// the sign-in steps. The fields are written under `fieldsLock`; readers on
// other threads take copies with copyOf.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webinstaller/ui/VRTWrapper.h"

namespace Json {
class Value;
}

namespace webinstaller {

// The identity services' answers (tokens, profiles, organisation lists,
// sign-in addresses) are a few kilobytes; anything past this is refused.
constexpr size_t kIdentityAnswerLimit = 1u << 20;

class UserProfile {
 public:
  UserProfile();
  ~UserProfile();
  UserProfile(const UserProfile&) = delete;
  UserProfile& operator=(const UserProfile&) = delete;

  void setEnvironment(const std::string& environment);
  void initializeVRTWrapper();
  bool isVRTInitialized();
  bool getProxyCredentials();
  void setProxyCredentials();
  std::string getDeviceID();
  bool checkIfUserLoggedIn();
  void setUserProfileJson(const std::string& text);
  void getORNOrganizations();
  bool parseORNOrganizationsAPIResponse(const std::string& body);
  SignInResult storeDeviceTokenAndGetUserProfile();
  std::string getPAVOUrl(SignInResult& result);
  void _appendAdditionalPAVOURLParams(std::string& url);
  bool isType1Account();
  void startTimer();
  std::string getElapsedTime();

  // The service requests.
  bool getWebSSOUrls(std::string& internalUrl, std::string& externalUrl);
  bool getDeviceTokenFromCode(const std::string& code);
  SignInNetworkState getNetworkState(bool healthCheck);
  int serverCallForNetworkCheck(const std::string& url, const std::string& method,
                                std::string& errorCode, std::string& errorDescription);
  void sendNetworkCheckEvent(const std::string& errorCode, const std::string& errorDescription);

  // A copy of a text field taken under the lock.
  std::string copyOf(std::string UserProfile::*field) const;

  std::unique_ptr<VRTWrapper> vrtWrapper;
  std::string delegationHost;
  std::string delegationDebugId;
  std::string identityHost;
  std::string pavoUrl;
  std::string clientId;
  std::string serviceLevel;
  std::string serviceCode;
  std::string clientSecret;
  std::string scope;
  std::string webClientId;
  std::string webClientSecret;
  std::string webScope;
  std::string deviceId;
  std::string countryCode;
  std::string deviceToken;
  std::string profileJson;
  std::string accessToken;
  std::string userId;
  std::string userGuid;
  std::string orgIds;
  std::string email;
  std::string accountType;
  std::string authId;
  bool organizationsFetched = false;
  std::vector<std::string> organizationIds;
  int64_t timerStart = 0;
  int profileLoaded = 0;
  SignInNetworkState networkState = NETWORK_STATE_UNKNOWN;

  mutable std::recursive_mutex fieldsLock;

 private:
  void walkOrganizations(const Json::Value& value, const std::string& path, std::string& text);
  void setField(std::string UserProfile::*field, const std::string& value);
};

}  // namespace webinstaller
