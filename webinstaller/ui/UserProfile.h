#pragma once
// The identity-service settings of the run's environment and what the
// installer knows of the signed-in user. The fields are read directly by
// other classes; the sign-in operations come with the sign-in work.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webinstaller/ui/VRTWrapper.h"

namespace webinstaller {

class UserProfile {
 public:
  UserProfile();
  ~UserProfile();
  UserProfile(const UserProfile&) = delete;
  UserProfile& operator=(const UserProfile&) = delete;

  // Chooses the environment's hosts, client ids and secrets; a shell until
  // the identity settings are built.
  void setEnvironment(const std::string& environment);
  // A profile has been read (the adapter is asked once the sign-in is built).
  bool checkIfUserLoggedIn();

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
};

}  // namespace webinstaller
