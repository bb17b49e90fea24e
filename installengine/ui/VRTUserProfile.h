#pragma once
// The profile whose sign-in steps run through the identity service client
// (VRTWrapper): the sign-in page address, completing the sign-in with a code
// or a device token, the profile document, the device ids and the stored
// proxy credentials.

#include <string>
#include <system_error>

#include "installengine/ui/BaseUserProfile.h"

class VRTUserProfile : public BaseUserProfile {
 public:
  VRTUserProfile() = default;
  ~VRTUserProfile() override;

  void setEnvironment(const std::string& environment) override;
  void setProxyDetails(const std::string& user, const std::string& password, bool remember) override;
  bool storeDeviceTokenOrCodeAndGetUserProfile(const std::string& code,
                                               bool isBrowserSignIn) override;
  std::string getLoginUrl(std::string locale) override;
  bool checkIfUserLoggedIn() override;
  void getProxyDetails() override;

  void setProxyCredentials(bool remember);
  void authDeviceTokenAndGetUserProfile(bool isBrowserSignIn);
  void getCurrentUserGUID();
  void getORNProfile();
  void handleVRTError(const std::string& name, const std::error_code& code);
  // Reads a profile document into the fields; the text is kept as received.
  void setUserProfileJson(const std::string& json);
  void getDeviceID();
  void getORNDeviceID();
  void getProxyCredentials();
};
