#pragma once
// The facade over the sign-in profile that the workflow owns; the workflow
// and the analytics read the profile's fields through it.

#include <string>

#include "installengine/core/SignInProfile.h"
#include "installengine/ui/BaseUserProfile.h"

class UserProfileWrapper : public installengine::SignInProfile {
 public:
  UserProfileWrapper() = default;
  ~UserProfileWrapper() override;
  UserProfileWrapper(const UserProfileWrapper&) = delete;
  UserProfileWrapper& operator=(const UserProfileWrapper&) = delete;

  // Returns once the identity service client's initialisation has ended.
  void initializeProfileWrapper(const std::string& environment) override;
  std::string getLoginUrl(const std::string& locale) override;
  bool checkIfUserIsLoggedIn() override;
  void setProxyDetails(const std::string& user, const std::string& password, bool remember) override;
  bool getWebSSOUrls(const std::string& locale, std::string& internalUrl,
                     std::string& externalUrl) override;
  // Browser sign-in with a code exchanges it for a device token first.
  bool storeDeviceTokenOrCodeAndGetUserProfile(const std::string& code) override;
  void getProxyDetails(std::string& user, std::string& password) override;
  void setBrowserSignIn(bool browserSignIn) override { isBrowserSignIn = browserSignIn; }

  // The profile's fields; "" without a profile.
  bool hasUserProfile() const override { return profile != nullptr; }
  std::string getEmail() const override { return profile ? profile->email : std::string(); }
  std::string getUserId() const override { return profile ? profile->userId : std::string(); }
  std::string getAuthId() const override { return profile ? profile->authId : std::string(); }
  std::string getAccessToken() const override {
    return profile ? profile->accessToken : std::string();
  }

  BaseUserProfile* profile = nullptr;  // owned; a VRTUserProfile once initialised
  bool isBrowserSignIn = false;
};
