#pragma once
// The signed-in user as the workflow asks for it: the sign-in steps and the
// few fields of the profile it reads. The interface folder's
// UserProfileWrapper implements it and registers its maker at start-up
// (installInterfaceParts, called by the application context); the workflow
// owns the profile it makes.

#include <memory>
#include <string>

namespace installengine {

class SignInProfile {
 public:
  virtual ~SignInProfile() = default;

  // Returns once the identity service client's initialisation has ended.
  virtual void initializeProfileWrapper(const std::string& environment) = 0;
  virtual std::string getLoginUrl(const std::string& locale) = 0;
  virtual bool checkIfUserIsLoggedIn() = 0;
  virtual void setProxyDetails(const std::string& user, const std::string& password,
                               bool remember) = 0;
  virtual bool getWebSSOUrls(const std::string& locale, std::string& internalUrl,
                             std::string& externalUrl) = 0;
  // Browser sign-in with a code exchanges it for a device token first.
  virtual bool storeDeviceTokenOrCodeAndGetUserProfile(const std::string& code) = 0;
  virtual void getProxyDetails(std::string& user, std::string& password) = 0;
  virtual void setBrowserSignIn(bool browserSignIn) = 0;

  // False until the profile is initialised; the fields are "" until then.
  virtual bool hasUserProfile() const = 0;
  virtual std::string getEmail() const = 0;
  virtual std::string getUserId() const = 0;
  virtual std::string getAuthId() const = 0;
  virtual std::string getAccessToken() const = 0;
};

using SignInProfileMaker = std::unique_ptr<SignInProfile> (*)();

// Set before the first workflow is made.
void setSignInProfileMaker(SignInProfileMaker maker);
// The registered kind; without one, a profile that never signs anybody in.
std::unique_ptr<SignInProfile> makeSignInProfile();

}  // namespace installengine
