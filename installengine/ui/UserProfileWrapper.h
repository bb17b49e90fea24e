#pragma once
// The facade over the sign-in profile that the workflow owns; the workflow
// and the analytics read the profile's fields directly.

#include <string>

#include "installengine/ui/BaseUserProfile.h"

class UserProfileWrapper {
 public:
  UserProfileWrapper() = default;
  ~UserProfileWrapper();
  UserProfileWrapper(const UserProfileWrapper&) = delete;
  UserProfileWrapper& operator=(const UserProfileWrapper&) = delete;

  // Returns once the identity service client's initialisation has ended.
  void initializeProfileWrapper(const std::string& environment);
  std::string getLoginUrl(const std::string& locale);
  bool checkIfUserIsLoggedIn();
  void setProxyDetails(const std::string& user, const std::string& password, bool remember);
  bool getWebSSOUrls(const std::string& locale, std::string& internalUrl, std::string& externalUrl);
  // Browser sign-in with a code exchanges it for a device token first.
  bool storeDeviceTokenOrCodeAndGetUserProfile(const std::string& code);
  void getProxyDetails(std::string& user, std::string& password);

  BaseUserProfile* profile = nullptr;  // owned; a VRTUserProfile once initialised
  bool isBrowserSignIn = false;
};
