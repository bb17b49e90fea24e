/*
 * Forwards sign-in calls to the owned profile, which does the work. Until initializeProfileWrapper
 * has run there is no profile, and the calls return false or empty text, or do nothing.
 * setBrowserSignIn must come before the code is handed in, because the flag chooses how the code
 * is used.
 */
#include "installengine/ui/UserProfileWrapper.h"

#include "installengine/log/EngineLog.h"
#include "installengine/ui/VRTUserProfile.h"
#include "utility/LogLevel.h"

UserProfileWrapper::~UserProfileWrapper() { delete profile; }

void UserProfileWrapper::initializeProfileWrapper(const std::string& environment) {
  // The old profile goes first: its destructor frees the shared VRTWrapper instance, which
  // setEnvironment below initialises for the new profile.
  delete profile;
  profile = new VRTUserProfile();
  installengine::engineLog(kiva::INFO, "UserProfileWrapper", "", "VRT Workflow is enabled");
  profile->setEnvironment(environment);
}

std::string UserProfileWrapper::getLoginUrl(const std::string& locale) {
  return profile ? profile->getLoginUrl(locale) : std::string();
}

bool UserProfileWrapper::checkIfUserIsLoggedIn() {
  return profile && profile->checkIfUserLoggedIn();
}

void UserProfileWrapper::setProxyDetails(const std::string& user, const std::string& password,
                                         bool remember) {
  if (profile) profile->setProxyDetails(user, password, remember);
}

bool UserProfileWrapper::getWebSSOUrls(const std::string& locale, std::string& internalUrl,
                                       std::string& externalUrl) {
  return profile && profile->getWebSSOUrls(locale, internalUrl, externalUrl);
}

bool UserProfileWrapper::storeDeviceTokenOrCodeAndGetUserProfile(const std::string& code) {
  if (!profile) return false;
  // For a browser sign-in the VRT profile sends deviceToken instead of the code, so the exchange
  // has to come before the call below.
  if (isBrowserSignIn && !code.empty()) profile->fetchAndSetDeviceTokenFromCode(code);
  return profile->storeDeviceTokenOrCodeAndGetUserProfile(code, isBrowserSignIn);
}

void UserProfileWrapper::getProxyDetails(std::string& user, std::string& password) {
  if (!profile) return;
  profile->getProxyDetails();
  user = profile->proxyUser;
  password = profile->proxyPassword;
}
