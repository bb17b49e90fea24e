/*
 * Keeps the identity hosts, client ids and secrets of the run's environment beside the signed-in
 * user's fields, and takes the sign-in adapter through its steps. setEnvironment has to come
 * before initializeVRTWrapper, which hands the adapter the id, secret and scope stored at that
 * moment. A sign-in then goes from getPAVOUrl to storeDeviceTokenAndGetUserProfile, while
 * checkIfUserLoggedIn covers a user who is already known. A profile that arrives on these paths
 * goes to setUserProfileJson, which splits it into fields and adds the organisation ids. Adapter
 * calls and requests run without fieldsLock, so a slow service does not block readers.
 */
#include "webinstaller/ui/UserProfile.h"

#include "webinstaller/ui/FeaturesData.h"

#include <ctime>

#include "utility-services/http/HTTPConnector.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/ui/JsonText.h"
#include "webinstaller/ui/SignInSettings.h"

namespace webinstaller {
namespace {

constexpr const char* kComponent = "UserProfile";
constexpr const char* kOrganizationsClientId = "LumoraInstaller_v1_0";

}  // namespace

// webScope is built from scope, which works because members are initialised in the order the class
// declares them and scope stands before webScope there. Declared the other way round, webScope
// would read a string not yet constructed.
UserProfile::UserProfile()
    : vrtWrapper(std::make_unique<VRTWrapper>()),
      clientId("LumoraInstaller_v1_0"),
      scope("openid,ZarvoID,lumora,velkit_sdk,read_organizations,vzo.qce_private,"
            "additional_info.account_type"),
      webClientId("LumoraInstallerWeb_v1_0"),
      webScope("allow_ac_dt_exchange," + scope) {}

// The adapter is the first member declared, so it would otherwise be destroyed last; the explicit
// reset ends it while the text fields and the lock still exist.
UserProfile::~UserProfile() { vrtWrapper.reset(); }

std::string UserProfile::copyOf(std::string UserProfile::*field) const {
  std::lock_guard<std::recursive_mutex> hold(fieldsLock);
  return this->*field;
}

void UserProfile::setField(std::string UserProfile::*field, const std::string& value) {
  std::lock_guard<std::recursive_mutex> hold(fieldsLock);
  this->*field = value;
}

// STG and STAGE are the same environment, and a text not listed here, an empty one included,
// selects production. TEST shares the stage hosts but has its own client ids and secrets. The ids
// are assigned for TEST only; otherwise the ones from the constructor stay.
void UserProfile::setEnvironment(const std::string& environment) {
  const bool stage = environment == "STG" || environment == "STAGE";
  const bool test = environment == "TEST";
  std::lock_guard<std::recursive_mutex> hold(fieldsLock);
  identityHost = signInSetting(stage || test ? kSignInStageIdentityHost : kSignInProductionIdentityHost);
  delegationHost =
      signInSetting(stage || test ? kSignInStageDelegationHost : kSignInProductionDelegationHost);
  if (test) {
    clientId = "LumoraInstaller_test";
    webClientId = "LumoraInstallerWeb_test";
  }
  clientSecret = signInSetting(test    ? kSignInTestClientSecret
                               : stage ? kSignInStageClientSecret
                                       : kSignInProductionClientSecret);
  webClientSecret = signInSetting(test    ? kSignInTestWebClientSecret
                                  : stage ? kSignInStageWebClientSecret
                                          : kSignInProductionWebClientSecret);
}

void UserProfile::initializeVRTWrapper() {
  vrtWrapper->initializeVrtWrapper(copyOf(&UserProfile::clientId), copyOf(&UserProfile::clientSecret),
                                   copyOf(&UserProfile::scope));
}

bool UserProfile::isVRTInitialized() {
  const bool ready = vrtWrapper->waitForVRTReadyCB();
  if (ready) wxmLog(kiva::INFO, kComponent, "", "VRT Initialized");
  else wxmLog(kiva::ERROR, kComponent, "", "VRT is not Initialized");
  return ready;
}

bool UserProfile::getProxyCredentials() {
  std::string user, password;
  if (!vrtWrapper->getProxyCredentials(user, password)) return false;
  ApplicationContext* context = ApplicationContext::getInstance();
  context->setProxyCredentials(user, password, context->getRememberProxyCredentials());
  return true;
}

void UserProfile::setProxyCredentials() {
  ApplicationContext* context = ApplicationContext::getInstance();
  std::string user, password;
  context->getProxyCredentials(user, password);
  if (!vrtWrapper->setProxyCredentials(user, password, context->getRememberProxyCredentials()))
    wxmLog(kiva::ERROR, kComponent, "", "Failed to set ProxyCredentials");
}

// Only an id that was obtained is kept, so after a failure the next call asks the adapter again.
std::string UserProfile::getDeviceID() {
  std::string id = copyOf(&UserProfile::deviceId);
  if (!id.empty()) return id;
  if (vrtWrapper->getORNDeviceID(id)) setField(&UserProfile::deviceId, id);
  else wxmLog(kiva::INFO, kComponent, "", "Failed to get deviceID");
  return copyOf(&UserProfile::deviceId);
}

// A device token or, without one, a user GUID is enough to count as logged in. A failed profile
// request does not change that answer: the result is true with profileLoaded still 0, so the next
// call tries the profile again.
bool UserProfile::checkIfUserLoggedIn() {
  {
    std::lock_guard<std::recursive_mutex> hold(fieldsLock);
    if (profileLoaded) return true;
  }
  if (!vrtWrapper->isDeviceTokenPresent()) {
    std::string guid;
    const bool found = vrtWrapper->getUserGuid(guid);
    setField(&UserProfile::userGuid, guid);
    if (!found) return false;
  }
  wxmLog(kiva::INFO, kComponent, "", "Inside checkIfUserLoggedIn, user is logged-in");
  std::string profile, error;
  if (vrtWrapper->getORNProfile(profile, error)) {
    setField(&UserProfile::profileJson, profile);
    setUserProfileJson(profile);
  } else {
    wxmLog(kiva::ERROR, kComponent, "", "Inside checkIfUserLoggedIn, Failed to getORNUserProfile");
  }
  return true;
}

// Works in two locked stages with the organisation request between them: the plain fields are read
// first, then the organisation ids are merged into the text. Empty text changes nothing; text that
// is not a JSON object replaces profileJson but leaves the parsed fields and profileLoaded as they
// were.
void UserProfile::setUserProfileJson(const std::string& text) {
  if (text.empty()) return;
  Json::Value profile;
  bool firstRead = false;
  {
    std::lock_guard<std::recursive_mutex> hold(fieldsLock);
    profileJson = text;
    if (!parseJson(text, profile) || !profile.isObject()) return;
    userId = jsonText(profile, "userId");
    email = jsonText(profile, "email");
    countryCode = jsonText(profile, "countryCode");
    accountType = jsonText(profile, "account_type");
    authId = jsonText(profile, "authId");
    // Cut at the last @: ABC@XYZ gives ABC, a@b@c gives a@b, and an id without @ is taken whole.
    const size_t at = userId.rfind('@');
    userGuid = at == std::string::npos ? userId : userId.substr(0, at);
    accessToken = jsonText(profile, "access_token");
    const Json::Value& appended = profile["wxmAppendedOrgIds"];
    firstRead = !(appended.isArray() || appended.isObject()) || appended.empty();
  }
  // The request runs outside the lock: readers of the fields never wait for it.
  if (firstRead) getORNOrganizations();
  std::lock_guard<std::recursive_mutex> hold(fieldsLock);
  if (firstRead) {
    orgIds.clear();
    // Starts as null and becomes an array at the first append. Ids 11 and 22 give the array
    // ["11","22"] and the text 11,22; with no ids the member stays null, which counts as a first
    // read if this text comes back.
    profile["wxmAppendedOrgIds"] = Json::Value();
    for (const std::string& id : organizationIds) {
      profile["wxmAppendedOrgIds"].append(id);
      if (!orgIds.empty()) orgIds += ",";
      orgIds += id;
    }
    const Json::Value& accounts = profile["serviceAccounts"];
    if (accounts.isArray() && !accounts.empty()) {
      serviceLevel = jsonText(accounts[0], "serviceLevel");
      serviceCode = jsonText(accounts[0], "serviceCode");
    }
    profileJson = compactJsonLine(profile);
  }
  profileLoaded = 1;
}

void UserProfile::getORNOrganizations() {
  KIVAUtils::HTTPRequest request;
  {
    std::lock_guard<std::recursive_mutex> hold(fieldsLock);
    if (organizationsFetched || !organizationIds.empty()) return;
    request.url = identityHost;
    if (mayCarryAccessToken(identityHost)) request.headers["Authorization"] = "Bearer " + accessToken;
  }
  // The token goes in the header, never in the address.
  request.path = std::string("/orn/organizations/v2?client_id=") + kOrganizationsClientId;
  request.method = "GET";
  request.headers["X-ORN-ClientId"] = kOrganizationsClientId;
  request.body = "test";
  request.bodyWithAnyMethod = true;  // the service is sent these four bytes with its GET
  request.maxResponseBytes = kIdentityAnswerLimit;
  request.timeout = 80;
  KIVAUtils::HTTPConnector connector;
  std::string user, password;
  ApplicationContext::getInstance()->getProxyCredentials(user, password);
  if (!user.empty()) connector.setProxyCredentials(user, password);
  std::map<std::string, std::string> headers;
  std::string body;
  if (connector.sendHTTPRequest(request, headers, body) != KIVAUtils::HTTP_CONNECTOR_SUCCESS) return;
  std::lock_guard<std::recursive_mutex> hold(fieldsLock);
  // Set even if the body turns out to hold no ids, so an empty list is not requested over and
  // over. The id list is cleared and refilled under one lock: if two calls overlapped, the later
  // answer replaces the earlier instead of adding to it.
  organizationsFetched = true;
  organizationIds.clear();
  orgIds.clear();
  parseORNOrganizationsAPIResponse(body);
}

bool UserProfile::parseORNOrganizationsAPIResponse(const std::string& body) {
  Json::Value parsed;
  if (!parseJson(body, parsed)) {
    wxmLog(kiva::INFO, kComponent, "", "parseORNOrganizationsAPIResponse: Not able to parse json payload");
    return false;
  }
  std::lock_guard<std::recursive_mutex> hold(fieldsLock);
  std::string ignored;
  walkOrganizations(parsed, "", ignored);
  return true;
}

// Collects ids by following member paths. Each array element starts again with an empty path, so
// [{"orgRef":{"ident":"42"}}] goes through .orgRef to .orgRef.ident and stores 42. Members on
// other paths are not entered, so the same objects wrapped in another member yield nothing.
void UserProfile::walkOrganizations(const Json::Value& value, const std::string& path,
                                    std::string& text) {
  if (value.isString()) {
    text = value.asString();
  } else if (value.isNull()) {
    text.clear();
  } else if (value.isArray()) {
    for (const Json::Value& element : value) {
      std::string ignored;
      walkOrganizations(element, "", ignored);
    }
  } else if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      const std::string memberPath = path + "." + name;
      if (memberPath == ".orgRef") {
        std::string ignored;
        walkOrganizations(value[name], memberPath, ignored);
      } else if (memberPath == ".orgRef.ident") {
        std::string id;
        walkOrganizations(value[name], memberPath, id);
        organizationIds.push_back(id);
      }
    }
  }
}

// Needs deviceToken to be set and a workflow document kept from an earlier getPAVOUrl, because the
// adapter builds its authorisation from that document. The status ends as 0, as -1 for a failure,
// or as kSignInRefused.
SignInResult UserProfile::storeDeviceTokenAndGetUserProfile() {
  wxmLog(kiva::INFO, kComponent, "", "Inside storeDeviceTokenAndGetUserProfile");
  SignInResult result;
  std::string adapterError;
  const std::string token = copyOf(&UserProfile::deviceToken);
  if (token.empty()) {
    result.status = -1;
    result.error = "deviceToken-empty";
  } else if (!vrtWrapper->storeDeviceToken(token, adapterError)) {
    wxmLog(kiva::ERROR, kComponent, "", "Failed to StoreDevice Token");
    // A refusal is an answer: the person signs in again, nothing is wrong
    // with the network.
    result.status = vrtWrapper->signInRefused ? kSignInRefused : -1;
    result.error = vrtWrapper->signInRefused ? "storeDeviceToken-refused" : "storeDeviceToken-failed";
  } else {
    std::string profile;
    if (vrtWrapper->getORNProfile(profile, adapterError)) {
      setField(&UserProfile::profileJson, profile);
      setUserProfileJson(profile);
      result.status = 0;
    } else {
      wxmLog(kiva::ERROR, kComponent, "", "Failed to getORNUserProfile");
      result.status = -1;
      result.error = "getORNUserProfile-failed";
    }
  }
  // Only -1 gets the adapter's detail, for example storeDeviceToken-failed : workflowResult-empty;
  // a refusal keeps its plain text.
  if (result.status == -1 && !adapterError.empty()) result.error += " : " + adapterError;
  return result;
}

// On a timeout the adapter leaves url untouched, so the address from the previous call can come
// back: the status, not the text, tells whether the call succeeded.
std::string UserProfile::getPAVOUrl(SignInResult& result) {
  wxmLog(kiva::INFO, kComponent, "", "Inside getPAVOUrl");
  std::string url = copyOf(&UserProfile::pavoUrl);
  const bool ok = vrtWrapper->getPAVOURL(url, result);
  if (ok) {
    _appendAdditionalPAVOURLParams(url);
    result.status = 0;
  } else {
    wxmLog(kiva::ERROR, kComponent, "", "Failed to getPAVOUrl");
    // Status 1 means that the client found the user already signed in. The profile is then loaded
    // instead of an address, and the status becomes -1 only if that fails.
    if (result.status != 1) {
      result.status = -1;
    } else {
      std::string profile, error;
      if (vrtWrapper->getORNProfile(profile, error)) {
        setField(&UserProfile::profileJson, profile);
        setUserProfileJson(profile);
      } else {
        wxmLog(kiva::ERROR, kComponent, "", "Inside getPAVOUrl, Failed to getORNUserProfile");
        result.status = -1;
      }
    }
  }
  setField(&UserProfile::pavoUrl, url);
  return url;
}

// The additions start with &, so url must already contain a query. The state value is JSON,
// percent-encoded in place, and is left out if the encoding fails.
void UserProfile::_appendAdditionalPAVOURLParams(std::string& url) {
  std::string state = R"({"ac":"QZInstaller","av":")" + std::string(kWebInstallerVersion) + R"("})";
  if (KIVAUtils::StringUtils::GetURLEncodedString(state) && !state.empty()) url += "&state=" + state;
  url += "&force_marketing_permission=true";
  ConfigXml& config = ApplicationContext::getInstance()->configXml;
  const std::string contextId = config.getContextId();
  if (!contextId.empty()) url += (config.isContextIdType2() ? "&dctx_id=" : "&ctx_id=") + contextId;
  wxmLog(kiva::TRACE, kComponent, "", "Inside _appendAdditionalPAVOURLParams. Final URL:%s", url.c_str());
}

bool UserProfile::isType1Account() {
  return KIVAUtils::StringUtils::ToLower(copyOf(&UserProfile::accountType)) == "type1";
}

void UserProfile::startTimer() {
  std::lock_guard<std::recursive_mutex> hold(fieldsLock);
  timerStart = static_cast<int64_t>(std::time(nullptr));
}

// Whole seconds of wall-clock time: started at 1000 and read at 1042 gives 42. startTimer must
// have run, since timerStart is otherwise 0.
std::string UserProfile::getElapsedTime() {
  std::lock_guard<std::recursive_mutex> hold(fieldsLock);
  return std::to_string(static_cast<int64_t>(std::time(nullptr)) - timerStart);
}

}  // namespace webinstaller
