#include "installengine/core/SignInProfile.h"

#include <atomic>

namespace installengine {
namespace {

class NoSignIn : public SignInProfile {
 public:
  void initializeProfileWrapper(const std::string&) override {}
  std::string getLoginUrl(const std::string&) override { return std::string(); }
  bool checkIfUserIsLoggedIn() override { return false; }
  void setProxyDetails(const std::string&, const std::string&, bool) override {}
  bool getWebSSOUrls(const std::string&, std::string&, std::string&) override { return false; }
  bool storeDeviceTokenOrCodeAndGetUserProfile(const std::string&) override { return false; }
  // Leaves both strings as the caller set them.
  void getProxyDetails(std::string&, std::string&) override {}
  void setBrowserSignIn(bool) override {}
  bool hasUserProfile() const override { return false; }
  std::string getEmail() const override { return std::string(); }
  std::string getUserId() const override { return std::string(); }
  std::string getAuthId() const override { return std::string(); }
  std::string getAccessToken() const override { return std::string(); }
};

// Initialized at compile time, so a maker registered during another file's static initialization
// is not overwritten.
std::atomic<SignInProfileMaker> registeredMaker{nullptr};

}  // namespace

void setSignInProfileMaker(SignInProfileMaker maker) { registeredMaker = maker; }

std::unique_ptr<SignInProfile> makeSignInProfile() {
  // Loaded once, so the pointer tested is the one called.
  if (SignInProfileMaker maker = registeredMaker.load()) return maker();
  return std::make_unique<NoSignIn>();
}

}  // namespace installengine
