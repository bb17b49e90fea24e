/*
 * Signs the user in through the client held by VRTWrapper and copies the resulting profile into
 * fields that UserProfileWrapper reads. setEnvironment comes first; getLoginUrl then obtains the
 * workflow document, authDeviceTokenAndGetUserProfile answers it with a code or token, and
 * getORNProfile fetches the profile for setUserProfileJson. The three requests that wait for a
 * callback share a pattern: set activeResponse, reset the wrapper's event, send, and wait up to a
 * configured limit. Timeouts and client errors are logged rather than returned, so callers judge
 * the outcome by the fields.
 */
#include "installengine/ui/VRTUserProfile.h"

#include <json/json.h>

#include <chrono>
#include <map>
#include <sstream>

#include "installengine/log/EngineLog.h"
#include "installengine/core/JSONUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "installengine/ui/SignInSettings.h"
#include "installengine/ui/VRTWrapper.h"
#include "utility/JsonReading.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"

namespace {

constexpr const char* kComponent = "VRTUserProfile";
using Clock = std::chrono::steady_clock;

void logLine(int level, const char* format) {
  // The text is passed as an argument to "%s", so a percent sign in it is not taken for a format
  // directive.
  installengine::engineLog(level, kComponent, "", "%s", format);
}

bool parseJson(const std::string& text, Json::Value& value) {
  // Valid JSON that is not an object, such as a list or a number, is refused too, because the
  // callers look members up by name.
  return KIVAUtils::parseJsonText(text, value) && value.isObject();
}

std::string member(const Json::Value& object, const char* name) {
  std::string out;
  JSONUtils::jsonGetValue(object, out, name, false);
  return out;
}

constexpr auto encoded = &KIVAUtils::StringUtils::URLEncoded;

// Waits on the wrapper's event up to `limitMs`; true when signalled.
bool waitForEvent(VRTWrapper* wrapper, int64_t limitMs) {
  return KIVAUtils::EventUtils::WaitforEvent(wrapper->event, limitMs) == 0;
}

}  // namespace

// The wrapper instance is shared through getInstance(), so two profiles must not overlap: the end
// of one would take the instance from the other.
VRTUserProfile::~VRTUserProfile() { VRTWrapper::freeInstance(); }

void VRTUserProfile::setEnvironment(const std::string& environmentText) {
  BaseUserProfile::setEnvironment(environmentText);
  // getLoginUrl returns a stored address without asking again, so one from the previous
  // environment must not remain.
  loginUrl.clear();
  // The comparison is exact: any other text, including an empty one or "prod", selects the stage
  // environment.
  const IdentityClientEnvironment number =
      environmentText == "PROD" || environmentText == "PRODUCTION"
          ? IdentityClientEnvironmentProduction
          : IdentityClientEnvironmentStage;
  // A failed initialisation is only logged. Later methods cope by testing getVRTController() for
  // null before they use the client.
  try {
    VRTWrapper::getInstance()->initializeVRTWrapper(number, appId, appVersion, clientId, clientGuid,
                                                    scopes);
  } catch (...) {
    logLine(kiva::WARN, "Exception raised executing initializeVRTWrapper()");
  }
}

void VRTUserProfile::setProxyDetails(const std::string& user, const std::string& password,
                                     bool remember) {
  // The object has to be named: it lasts until the method returns, so the calls below run within
  // its scope. An unnamed temporary would end on this line.
  SwitchUserContextToLoginUser asConsoleUser;
  try {
    // setProxyCredentials sends the proxyUser and proxyPassword fields, not these arguments, so
    // the base class call goes first.
    BaseUserProfile::setProxyDetails(user, password, remember);
    setProxyCredentials(remember);
  } catch (...) {
    logLine(kiva::WARN, "Exception raised executing SetProxyCredentials()");
  }
}

void VRTUserProfile::setProxyCredentials(bool remember) {
  SwitchUserContextToLoginUser asConsoleUser;
  logLine(kiva::INFO, "Setting Proxy for VRT Workflow");
  IdentityServiceClient* client = VRTWrapper::getInstance()->getVRTController();
  if (!client) return;
  handleVRTError("SetProxyCredentials", client->storeProxyCredentials(proxyUser, proxyPassword, remember));
}

std::string VRTUserProfile::getLoginUrl(std::string) {
  SwitchUserContextToLoginUser asConsoleUser;
  logLine(kiva::DEBUG, "Preparing to get PAVO Url from VRT");
  // An address once obtained is reused until setEnvironment clears it. A failed attempt leaves it
  // empty, so the next call asks again. The locale argument plays no part.
  if (!loginUrl.empty()) return loginUrl;
  try {
    VRTWrapper* wrapper = VRTWrapper::getInstance();
    IdentityServiceClient* client = wrapper->getVRTController();
    if (!client) return loginUrl;
    // One deadline covers all the waits below. With a limit of 60000 ms, a wake after 10000 ms
    // that brings no workflow leaves 50000 ms for the next wait. The steady clock keeps this
    // independent of changes to the system time.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(installengine::signInWaitMs(installengine::kSignInPageWaitMs));
    // The count is taken before the request, so a document that arrives at once still shows as a
    // change.
    const uint64_t before = wrapper->workflowsReceived;
    wrapper->activeResponse = 1;
    // The reset belongs before the request: a signal left from earlier would end the wait at once,
    // and a reset after the request could wipe out the answer's own signal.
    KIVAUtils::EventUtils::ResetEvnt(wrapper->event);
    client->requestSignInWorkflow();
    // Only the workflow document ends the wait early: another wake (a
    // profile-ready callback) waits again for the rest of the time.
    bool arrived = false;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A negative remainder is raised to 0, which makes the last wait a mere check of the event.
      if (!waitForEvent(wrapper, left > 0 ? left : 0)) break;
      if (wrapper->workflowsReceived != before) {
        arrived = true;
        break;
      }
      // A wake at or after the deadline without a workflow ends the loop; otherwise repeated wakes
      // could keep it going past the limit.
      if (left <= 0) break;
    }
    if (arrived) {
      Json::Value workflow;
      // The document stays stored under 0, because authDeviceTokenAndGetUserProfile reads its id
      // and interceptUrl later.
      loginUrl = parseJson(wrapper->getWorkflowresultFromMap(0), workflow) ? member(workflow, "entryUrl")
                                                                           : std::string();
    } else {
      loginUrl.clear();
      logLine(kiva::WARN, "Wait timed out while getting PAVO Url from VRT");
    }
  } catch (...) {
    logLine(kiva::WARN, "Exception raised executing SignInWithoutSpinner()");
  }
  return loginUrl;
}

bool VRTUserProfile::storeDeviceTokenOrCodeAndGetUserProfile(const std::string& code,
                                                             bool isBrowserSignIn) {
  SwitchUserContextToLoginUser asConsoleUser;
  // Having nothing to save counts as success. An empty code with an authCode from an earlier call
  // goes on and uses that one again.
  if (authCode.empty() && code.empty()) {
    logLine(kiva::WARN, "No AuthCode Available, no need to save sign in credentials");
    return true;
  }
  if (!code.empty()) authCode = code;
  authDeviceTokenAndGetUserProfile(isBrowserSignIn);
  // True means that the step was carried out, not that the profile arrived; timeouts and errors on
  // the way are only logged.
  return true;
}

void VRTUserProfile::authDeviceTokenAndGetUserProfile(bool isBrowserSignIn) {
  logLine(kiva::INFO, "Authorizing Login Workflow with Device Token and user's ORN Profile from VRT");
  try {
    VRTWrapper* wrapper = VRTWrapper::getInstance();
    Json::Value workflow;
    // This is the document that getLoginUrl waited for. If it cannot be parsed, each value taken
    // from it below is empty.
    const bool parsed = parseJson(wrapper->getWorkflowresultFromMap(0), workflow);
    std::string id = parsed ? member(workflow, "id") : "";
    const std::string version = parsed ? member(workflow, "version") : "";
    const std::string instanceId = parsed ? member(workflow, "instanceId") : "";
    std::string type = parsed ? member(workflow, "type") : "";
    const std::string interceptUrl = parsed ? member(workflow, "interceptUrl") : "";
    // With interceptUrl "U" and authCode "abc" this is "U?code=abc", and the completion address is
    // "U?workflow_completed=true". The code is encoded so that reserved characters in it cannot
    // break the query.
    std::string authorizationUrl = interceptUrl + "?code=" + encoded(authCode);
    const std::string completionUrl = interceptUrl + "?workflow_completed=true";
    // A browser sign-in reports a fixed id and type and sends the token, "U?device_token=t1" for
    // token "t1". Version, instanceId and the completion address still come from the stored
    // document. deviceToken must have been set before this call.
    if (isBrowserSignIn) {
      id = "system_browser_login";
      type = "SYSTEM_BROWSER_WORKFLOW";
      authorizationUrl = interceptUrl + "?device_token=" + encoded(deviceToken);
    }
    const IdentityWorkflowResult authorization{id, instanceId, version, type, authorizationUrl};
    const IdentityWorkflowResult completion{id, instanceId, version, type, completionUrl};
    IdentityServiceClient* client = wrapper->getVRTController();
    if (!client) return;
    const std::error_code result = client->processAuthorizationResult(authorization);
    // A set error code means failure. The completion is sent only after the authorization was
    // accepted.
    if (result) {
      handleVRTError("ProcessAuthorizationResultSync", result);
      return;
    }
    wrapper->activeResponse = 3;
    KIVAUtils::EventUtils::ResetEvnt(wrapper->event);
    client->continueAfterWorkflow(completion);
    // Any signal ends this wait, unlike the loop in getLoginUrl. On a timeout the profile is not
    // requested and its fields keep their values.
    if (!waitForEvent(wrapper, installengine::signInWaitMs(installengine::kSignInContinuationWaitMs))) {
      logLine(kiva::WARN, "Wait timed out while continuing VRT workflow after Process Authorization.");
      return;
    }
    getORNProfile();
  } catch (...) {
    logLine(kiva::WARN, "Exception raised executing authDeviceTokenAndGetUserProfile()");
  }
}

void VRTUserProfile::getORNProfile() {
  VRTWrapper* wrapper = VRTWrapper::getInstance();
  try {
    logLine(kiva::INFO, "Getting ORN Profile of User from VRT");
    IdentityServiceClient* client = wrapper->getVRTController();
    if (!client) return;
    wrapper->activeResponse = 2;
    KIVAUtils::EventUtils::ResetEvnt(wrapper->event);
    client->requestAccessToken(&VRTWrapper::_AccessTokenReadyCallback,
                               &VRTWrapper::_WorkflowReadyCallback, false);
    // The signal tells only that a callback came, not that it brought a profile; an empty document
    // is caught in setUserProfileJson.
    if (!waitForEvent(wrapper, installengine::signInWaitMs(installengine::kSignInProfileWaitMs))) {
      logLine(kiva::WARN, "Wait timed out while fetching User's ORN Profile from VRT");
      return;
    }
  } catch (...) {
    logLine(kiva::WARN, "Exception raised executing GetOrnAccessToken()");
    return;
  }
  try {
    const std::string document = wrapper->getWorkflowresultFromMap(2);
    getDeviceID();
    getORNDeviceID();
    setUserProfileJson(document);
    // Removed once used, so that a later call cannot take this profile for its own answer. The
    // document above is a copy and does not depend on the stored entry.
    wrapper->removeWorkflowresultFromMap(2);
  } catch (...) {
    logLine(kiva::WARN, "Exception raised executing GetOrnAccessToken()");
  }
}

bool VRTUserProfile::checkIfUserLoggedIn() {
  SwitchUserContextToLoginUser asConsoleUser;
  logLine(kiva::DEBUG, "Checking whether the User is Logged in via VRT");
  getCurrentUserGUID();
  getDeviceID();
  getORNDeviceID();
  // The GUID alone decides the answer. The profile is then loaded to fill the other fields, but a
  // timeout there does not change the result.
  if (!userId.empty()) {
    getORNProfile();
    return true;
  }
  logLine(kiva::INFO, "Empty Person Guid is received from VRT. The User is not logged In");
  return false;
}

void VRTUserProfile::getCurrentUserGUID() {
  try {
    logLine(kiva::INFO, "Getting personGuid from VRT");
    IdentityServiceClient* client = VRTWrapper::getInstance()->getVRTController();
    // Without a client, or when the call throws, userId keeps the value it had.
    if (client) userId = client->getSignedInUserGuid();
  } catch (...) {
    logLine(kiva::WARN, "Exception raised executing GetCurrentUserGuid()");
  }
}

void VRTUserProfile::getDeviceID() {
  IdentityServiceClient* client = VRTWrapper::getInstance()->getVRTController();
  if (!client) return;
  // Read into a local first, so an error leaves the earlier deviceId in place. An empty id
  // reported as success does replace it, with a warning.
  std::string id;
  const std::error_code result = client->getDeviceIdentifier(id);
  if (result) {
    handleVRTError("GetDeviceId", result);
    return;
  }
  deviceId = id;
  if (id.empty()) logLine(kiva::WARN, "Empty device Details received from VRT");
}

void VRTUserProfile::getORNDeviceID() {
  IdentityServiceClient* client = VRTWrapper::getInstance()->getVRTController();
  if (!client) return;
  // The same rule as in getDeviceID: only a successful call replaces ornDeviceId.
  std::string id;
  const std::error_code result = client->getOrnDeviceIdentifier(id);
  if (result) {
    handleVRTError("GetORNDeviceID", result);
    return;
  }
  ornDeviceId = id;
  if (id.empty()) logLine(kiva::WARN, "Empty ORN device ID received from VRT");
}

void VRTUserProfile::getProxyDetails() {
  SwitchUserContextToLoginUser asConsoleUser;
  try {
    getProxyCredentials();
  } catch (...) {
    logLine(kiva::WARN, "Exception raised executing GetProxyCredentials()");
  }
}

void VRTUserProfile::getProxyCredentials() {
  IdentityServiceClient* client = VRTWrapper::getInstance()->getVRTController();
  if (!client) return;
  std::string user, password;
  const std::error_code result = client->getStoredProxyCredentials(user, password);
  if (result) {
    handleVRTError("GetProxyCredentials", result);
    return;
  }
  // User and password are replaced together and only on success, so the two cannot come from
  // different reads.
  proxyUser = user;
  proxyPassword = password;
}

void VRTUserProfile::handleVRTError(const std::string& name, const std::error_code& code) {
  // setProxyCredentials passes its result on unchecked and relies on this test to keep successes
  // out of the log.
  if (!code) return;
  installengine::engineLog(kiva::WARN, kComponent, "",
                           "Error Code received while executing VRT Function: %s VRT Error Message: %s",
                           name.c_str(), code.message().c_str());
}

void VRTUserProfile::setUserProfileJson(const std::string& json) {
  if (json.empty()) {
    logLine(kiva::INFO, "Empty User profile json receieved");
    return;
  }
  // The raw text is kept even when it does not parse; the separate fields then retain their
  // earlier values.
  userProfileJson = json;
  Json::Value profile;
  if (!parseJson(json, profile)) return;
  // Each field is overwritten, with an empty text if its member is missing, so values of two users
  // do not mix. userId here replaces the GUID read from the client.
  authId = member(profile, "authId");
  userId = member(profile, "userId");
  email = member(profile, "email");
  accessToken = member(profile, "access_token");
  countryCode = member(profile, "countryCode");
  accountType = member(profile, "account_type");
  const Json::Value& accounts = JSONUtils::getJsonValueFromPath(profile, "serviceAccounts");
  std::map<std::string, std::string> first;
  // Only the first account counts: with two in the list, the second is ignored. If the list is
  // missing or empty, the map stays empty and the three service fields below become empty texts.
  if (accounts.isArray() && !accounts.empty())
    JSONUtils::jsonGetMap(accounts[0], first, "", 0);
  serviceLevel = first.count("serviceLevel") ? first["serviceLevel"] : "";
  serviceStatus = first.count("serviceStatus") ? first["serviceStatus"] : "";
  serviceCode = first.count("serviceCode") ? first["serviceCode"] : "";
}
