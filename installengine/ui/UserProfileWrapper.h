#pragma once
// The workflow's facade over the sign-in profile: "not signed in" unless a
// test signs a user in.

#include <string>

class UserProfileWrapper {
 public:
  void initializeProfileWrapper(const std::string& environment) { environment_ = environment; }
  std::string getLoginUrl(const std::string&) const { return ""; }
  bool checkIfUserIsLoggedIn() const { return signedIn; }
  bool getWebSSOUrls(const std::string&, std::string&, std::string&) const { return false; }
  void getProxyDetails(std::string& user, std::string& password) const {
    user = proxyUser_;
    password = proxyPassword_;
  }
  void setProxyDetails(const std::string& user, const std::string& password, bool) {
    proxyUser_ = user;
    proxyPassword_ = password;
  }
  void storeDeviceTokenOrCodeAndGetUserProfile(const std::string&) {}

  bool signedIn = false;
  bool browserSignIn = false;
  std::string userId, authId, email, accessToken;

 private:
  std::string environment_;
  std::string proxyUser_, proxyPassword_;
};
