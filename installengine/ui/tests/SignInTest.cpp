// Sign-in: the profile's two requests against the services simulator over
// https, and the wrapper's steps over the identity client stand-in playing
// scenario files.

#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "installengine/log/EngineLog.h"
#include "installengine/ui/SignInSettings.h"
#include "installengine/ui/UserProfileWrapper.h"
#include "installengine/ui/VRTUserProfile.h"
#include "installengine/ui/VRTWrapper.h"
#include "platform/plist/Plist.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/services-sim/SignIn.h"
#include "testing/DeepJson.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/net/TestCertificates.h"

namespace sim = lumora::standins::sim;
using namespace installengine;

namespace {

// Guards logLines. The mutex isn't recursive, so code holding it must not log, because captureLog
// takes the same lock.
std::mutex logMutex;
std::vector<std::string> logLines;

// Installed in kLogMessageFnPtr for the length of a test. It stores a line as level, component and
// formatted text, such as "30 VRTWrapper Could not parse the workflow", and drops the other
// arguments. The expected lines in the tests are written in that shape.
void captureLog(int32_t level, const char*, const char* component, const char*, const char*,
                const char* format, ...) {
  // vsnprintf cuts text that doesn't fit, so at most 8191 characters of a message can be matched
  // or searched.
  char buffer[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(logMutex);
  logLines.push_back(std::to_string(level) + " " + component + " " + buffer);
}

// Joins the captured lines into one string. The tests search it for fragments that must not be
// logged, such as a secret's prefix, and print it when an expected line is absent.
std::string allLogged() {
  std::lock_guard<std::mutex> hold(logMutex);
  std::string all;
  for (const std::string& l : logLines) all += l + "\n";
  return all;
}

// Compares whole lines, so level, component and message must all match exactly; a substring isn't
// enough. Use allLogged for partial searches.
bool logged(const std::string& line) {
  std::lock_guard<std::mutex> hold(logMutex);
  for (const std::string& l : logLines)
    if (l == line) return true;
  return false;
}

// The parse outcome and the error text are dropped. A malformed record line therefore shows up
// only through the expectations made on its fields.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(text);
  Json::parseFromStream(reader, in, &value, &errors);
  return value;
}

std::string field(const sim::Fields& fields, const std::string& name) {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return "<none>";
}

// The page document the identity client hands over. getLoginUrl returns its entryUrl, while
// instanceId, version and interceptUrl come back in the authorization step, where the code or the
// device token is appended to interceptUrl as a query.
const char* const kSignInPage =
    R"({"id":"sign_in_workflow","entryUrl":"https://signin.test/page?x=1","version":"3",)"
    R"("instanceId":"inst-7","type":"WEB_WORKFLOW","interceptUrl":"https://signin.test/intercept"})";
// Two service accounts, of which the profile takes the first: "sc1", "lvl1", "ACTIVE". The access
// token has a distinctive text so that a search of the log can find it.
const char* const kProfile =
    R"({"authId":"auth-1@x","userId":"PG-1","email":"a@b.test","access_token":"AT-secret-991",)"
    R"("countryCode":"DE","account_type":"type2","serviceAccounts":[{"serviceCode":"sc1",)"
    R"("serviceLevel":"lvl1","serviceStatus":"ACTIVE"},{"serviceCode":"sc2"}]})";

// Runs an https services simulator and points the sign-in settings at it, while the identity
// client is steered by a scenario file named in an environment variable. Tests write settings and
// scenario first and create the profile or wrapper afterwards. What the client was asked to do is
// then read back from the record file through calls().
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The inner block releases the mutex before the hook is installed below. Logging from this
      // thread with the lock still held would block in captureLog.
      std::lock_guard<std::mutex> hold(logMutex);
      logLines.clear();
    }
    kLogMessageFnPtr = captureLog;
    certs = std::make_unique<lumora::testing::TestCertificates>(certDir.path());
    // The requests go over https, so the server's certificate has to be accepted before the first
    // of them is made.
    certs->trustUnderSystemRoot();
    sim::ServicesSimulator::Options o;
    o.tls = true;
    o.certFile = certs->serverCert();
    o.keyFile = certs->serverKey();
    server = std::make_unique<sim::ServicesSimulator>(o);
    // A fatal failure here keeps the test body from running. The settings below need the started
    // server's base address.
    ASSERT_TRUE(server->start()) << server->lastError();
    service = std::make_unique<sim::SignInService>(*server);
    // Production and stage, identity and delegation all lead to the one simulator, so a test may
    // pick either environment and still reach it.
    for (const char* key : {kSignInProductionIdentityURL, kSignInStageIdentityURL,
                            kSignInProductionDelegationURL, kSignInStageDelegationURL})
      settings.setString(key, server->baseURL() + "/");
    saveSettings();
    recordFile = box.path("/tmp/identity-calls.jsonl");
    // Starts the test with a scenario holding just the record path, so nothing set by an earlier
    // test is played.
    scenario(Json::Value(Json::objectValue));
  }
  // The variable and the hook are process-wide, so both are cleared for the next test. The
  // fixture's members are destroyed after this, when captureLog no longer receives lines.
  void TearDown() override {
    unsetenv(kIdentityScenarioVariable);
    kLogMessageFnPtr = nullptr;
  }

  // The ASSERT returns from this helper only. A failed save marks the test as failed, but the
  // caller carries on.
  void saveSettings() { ASSERT_TRUE(settings.save(box.path(kSignInSettingsPlist))); }
  // The settings object keeps what was set before, so the rewritten file still holds the
  // simulator's addresses along with the changed key.
  void setting(const char* key, const std::string& value) {
    settings.setString(key, value);
    saveSettings();
  }
  // Writes the identity client's scenario (with the record file) and names it.
  void scenario(Json::Value doc) {
    // doc is a by-value copy, so the caller's value doesn't gain the record entry.
    doc["record"] = recordFile;
    std::ostringstream text;
    text << doc;
    const std::string file = box.writeFile("/tmp/identity-scenario.json", text.str());
    // The final 1 overwrites an existing value. The scenario file's path is the same on each call,
    // so a later scenario replaces the earlier one.
    setenv(kIdentityScenarioVariable, file.c_str(), 1);
  }
  // Reads the record file anew on each call, one JSON object per line, and keeps the file's order.
  // If the file doesn't exist the result is empty, which is how tests show that a call was not
  // made. Entries pile up across the cases of a test unless it removes the file.
  std::vector<Json::Value> calls(const std::string& name) const {
    std::vector<Json::Value> out;
    std::ifstream in(recordFile);
    std::string line;
    while (std::getline(in, line)) {
      Json::Value entry = parse(line);
      if (entry["call"].asString() == name) out.push_back(entry);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the service goes before the server it was built on,
  // the server before its certificates, and the sandbox last. Keep that order when adding members.
  lumora::testing::Sandbox box;
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::SignInService> service;
  lumora::platform::Plist settings;
  std::string recordFile;
};

// Builds one scenario entry. Without a document the key is left out altogether, which is what the
// case "a callback without text" plays.
Json::Value callback(const char* kind, int delayMs = 0, const char* document = nullptr) {
  Json::Value c;
  c["kind"] = kind;
  c["delayMs"] = delayMs;
  if (document) c["document"] = document;
  return c;
}

// Starts from an array value, so list({}) gives an empty array, meaning no callbacks, rather than
// a JSON null.
Json::Value list(std::initializer_list<Json::Value> entries) {
  Json::Value out(Json::arrayValue);
  for (const Json::Value& e : entries) out.append(e);
  return out;
}

// The comparison is exact: "PROD" and "PRODUCTION" select the production values, while "prod" and
// "STAGE" both get the stage ones. SetUp's settings file is removed first, since it would replace
// the service addresses expected here with the simulator's.
TEST_F(SignIn, TheEnvironmentTextSelectsServicesAndClientValuesExactly) {
  ::unlink(box.path(kSignInSettingsPlist).c_str());  // the build's values
  struct Case {
    const char* text;
    bool production;
  };
  const Case cases[] = {{"PROD", true}, {"PRODUCTION", true}, {"prod", false}, {"", false},
                        {"STAGE", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ::unlink(recordFile.c_str());
    VRTUserProfile profile;
    profile.setEnvironment(c.text);
    EXPECT_EQ(profile.environment, c.text);
    EXPECT_EQ(profile.ornServiceUrl, c.production ? "https://orn.zarvo.example"
                                                  : "https://orn-stage.zarvo.example");
    EXPECT_EQ(profile.delegationServiceUrl, c.production ? "https://delegation.zarvo.example"
                                                         : "https://delegation-stage.zarvo.example");
    EXPECT_EQ(profile.clientGuid, c.production ? "2e7c0b49-d5a8-4e13-8f6d-9b1a3c7e0d52"
                                               : "d7a2f940-8e6b-4315-a0c9-4b6e2d81f7c3");
    EXPECT_EQ(profile.clientSecret, c.production ? "k5w-Rt7vHq2LmN9xBc4ZpW6sYe3UjKd8Gf0a"
                                                 : "k5w-Xa3nPq8WzL1tVb6MdR0cYh5EjUs9Kg2f");
    EXPECT_EQ(profile.clientId, "QZ_VX_ESD_5_2");
    EXPECT_EQ(profile.webClientId, "QZ_VX_ESD_WEB");
    EXPECT_EQ(profile.appId, "VXESD1");
    EXPECT_EQ(profile.appVersion, "5.9.0.373");
    EXPECT_EQ(profile.webScopes, "allow_ac_dt_exchange," + profile.scopes);
    const auto made = calls("construct");
    // The record file was removed at the start of the case, so exactly one construct entry shows
    // that setEnvironment made a single client. The check is fatal because made[0] is read next.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]["environment"].asInt(), c.production ? 5 : 2);
    EXPECT_EQ(made[0]["clientGuid"].asString(), profile.clientGuid);
    EXPECT_EQ(made[0]["appSecret"].asString(), "");
    EXPECT_EQ(made[0]["scopes"].asString(), profile.scopes);
  }
  // Both client secrets begin with this prefix, so one search covers both environments.
  EXPECT_EQ(allLogged().find("k5w-"), std::string::npos);
}

// One profile makes three lookups with different simulator answers. The redirect address and the
// locale contain "&", "=", "?" and a space, so unencoded values would break up into extra query
// parameters.
TEST_F(SignIn, BrowserSignInAddressesAreLookedUpWithEncodedValues) {
  setting(kSignInRedirectURL, "https://installer.test/done?a=1&b=two words");
  struct Case {
    const char* what;
    std::string internal, external;
    int status;
    bool result;
    const char* line;
  };
  const Case cases[] = {
      {"both", "https://i.test/in", "https://e.test/out", 200, true, nullptr},
      {"one empty", "https://i.test/in", "", 200, false, "50 BaseUserProfile webSSO urls empty"},
      {"a failed status", "https://i.test/in", "https://e.test/out", 503, false,
       "50 BaseUserProfile Failed to get webSSO urls"},
  };
  VRTUserProfile profile;
  profile.setEnvironment("STAGE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service->setBrowserUrls(c.internal, c.external, c.status);
    // The "old" texts prove that a 200 answer overwrites both outputs, even in the case "one
    // empty", where the result is false. After the 503 the outputs are deliberately left
    // unchecked.
    std::string internal = "old", external = "old";
    EXPECT_EQ(profile.getWebSSOUrls("fr_FR&x=1", internal, external), c.result);
    if (c.status == 200) {
      EXPECT_EQ(internal, c.internal);
      EXPECT_EQ(external, c.external);
    }
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << allLogged();
    }
  }
  const auto lookups = service->browserUrlsRequests();
  // The 503 lookup is counted too, since the simulator received it.
  ASSERT_EQ(lookups.size(), 3u);
  EXPECT_EQ(lookups[0].clientId, "QZ_VX_ESD_WEB");
  EXPECT_EQ(lookups[0].redirectUri, "https://installer.test/done?a=1&b=two words");
  EXPECT_EQ(lookups[0].scope, profile.webScopes);
  EXPECT_EQ(lookups[0].locale, "fr_FR&x=1");
  // The decoded redirectUri can't show how it was encoded, so the raw query is checked: the space
  // must be %20 and not "+", and the closing "&" pins the end of the value.
  EXPECT_NE(lookups[0].request.query.find("redirect_uri=https%3A%2F%2Finstaller.test%2Fdone%3Fa%3D1%26b%3Dtwo%20words&"),
            std::string::npos)
      << lookups[0].request.query;
  // Comes from the case "one empty": the line ends right after "external_url is " because that
  // address has no text.
  EXPECT_TRUE(logged("30 BaseUserProfile internal_url is https://i.test/in and external_url is "));
}

// The identity service sends the user back to exactly the address it was
// given, so the lookup names the redirect address the sign-in views watch for.
TEST_F(SignIn, TheLookupSendsTheRedirectAddressTheViewsWatchFor) {
  // An address without a final slash gets one: ".../complete" is sent as ".../complete/". One that
  // already has it isn't given a second, and ".../done?a=1" goes out unchanged.
  const struct {
    const char* setting;
    const char* sent;
  } cases[] = {
      {"https://installer.test/signin/complete/", "https://installer.test/signin/complete/"},
      {"https://installer.test/signin/complete", "https://installer.test/signin/complete/"},
      {"https://installer.test/done?a=1", "https://installer.test/done?a=1"},
  };
  service->setBrowserUrls("https://i.test/in", "https://e.test/out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    setting(kSignInRedirectURL, c.setting);
    VRTUserProfile profile;
    profile.setEnvironment("STAGE");
    std::string internal, external;
    ASSERT_TRUE(profile.getWebSSOUrls("en_US", internal, external));
    // The service collects requests across the cases, so back() is this case's lookup. It must
    // equal signInRedirectAddress(), checked next, or the views would wait for an address the user
    // never returns to.
    EXPECT_EQ(service->browserUrlsRequests().back().redirectUri, c.sent);
    EXPECT_EQ(signInRedirectAddress(), c.sent);
  }
}

// The cases share one profile, so the token from the first case is still there when the later ones
// fail. The secret has to be in the settings before setEnvironment, and it contains "+", "=", "/"
// and "&" to exercise the form encoding.
TEST_F(SignIn, TheTokenExchangeSucceedsOnlyWithATokenInA2xxAnswer) {
  setting(kSignInStageClientSecret, "k5w-a+b=c/d&e");
  VRTUserProfile profile;
  profile.setEnvironment("STAGE");
  profile.ornDeviceId = "orn-device-1";
  service->setExpectedClient("QZ_VX_ESD_WEB", "k5w-a+b=c/d&e");
  struct Case {
    const char* what;
    sim::SignInService::TokenAnswer answer;
    bool refused;  // nothing listens
    bool result;
    const char* token;  // deviceToken afterwards
    // The default lets the cases leave out their body; only the Raw case supplies its own.
    std::string body = "dt-42";  // the token, or the whole body of a Raw answer
  };
  using A = sim::SignInService::TokenAnswer;
  // Just the first case succeeds. The others expect false with "dt-42" still in place, because a
  // failed exchange leaves deviceToken alone. An answer without a token and one nested 20000
  // levels deep both count as failures despite not being an error status.
  const Case cases[] = {
      {"a token", A::Token, false, true, "dt-42"},
      {"an empty answer", A::Empty, false, false, "dt-42"},
      {"400", A::BadRequest, false, false, "dt-42"},
      {"500", A::ServerError, false, false, "dt-42"},
      {"connection refused", A::Token, true, false, "dt-42"},
      {"nested deeper than the reader goes", A::Raw, false, false, "dt-42", lumora::testing::deeplyNestedJson(20000)},
  };
  // Kept so that the case after "connection refused" can go back to the simulator.
  const std::string serviceUrl = profile.ornServiceUrl;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service->setTokenAnswer(c.answer, c.body);
    profile.ornServiceUrl = c.refused ? "https://127.0.0.1:1" : serviceUrl;
    // If the code were sent unencoded, its "&client_id=evil" part would arrive as a separate form
    // field and the count of five fields below would be off.
    EXPECT_EQ(profile.fetchAndSetDeviceTokenFromCode("c0de&client_id=evil=1+2"), c.result);
    EXPECT_EQ(profile.deviceToken, c.token);
  }
  EXPECT_TRUE(logged("50 BaseUserProfile Failed to get device token from authentication code with "
                     "error code 400"));
  EXPECT_TRUE(logged("50 BaseUserProfile Failed to get device token from authentication code with "
                     "error code 500"));
  const auto posts = service->tokenRequests();
  // Six cases give five posts, because the refused connection never reaches the simulator.
  ASSERT_EQ(posts.size(), 5u);
  const sim::Fields& form = posts[0].form;
  ASSERT_EQ(form.size(), 5u) << posts[0].request.body;
  // The position is checked as well as the value: grant_type is the first field of the form.
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>("grant_type", "bearer_authorization_code_device")));
  EXPECT_EQ(field(form, "device_id"), "orn-device-1");
  EXPECT_EQ(field(form, "code"), "c0de&client_id=evil=1+2");
  EXPECT_EQ(field(form, "client_id"), "QZ_VX_ESD_WEB");
  EXPECT_EQ(field(form, "client_secret"), "k5w-a+b=c/d&e");
  EXPECT_EQ(posts[0].request.header("X-ORN-ClientId"), "QZ_VX_ESD_WEB");
  const std::string all = allLogged();
  EXPECT_EQ(all.find("k5w-"), std::string::npos);
  EXPECT_EQ(all.find("dt-42"), std::string::npos);
  EXPECT_EQ(all.find("c0de"), std::string::npos);
}

// Valid JSON replaces the fields, so a document without service accounts turns the "kept" service
// values empty. Text that isn't JSON changes none of them.
TEST_F(SignIn, ProfileDocumentsFillTheFields) {
  struct Case {
    const char* what;
    std::string json;
    const char* userId;
    const char* serviceCode;
    const char* serviceStatus;
  };
  const Case cases[] = {
      {"whole", kProfile, "PG-1", "sc1", "ACTIVE"},
      {"no service accounts", R"({"userId":"PG-2","access_token":"t","account_type":"type1"})",
       "PG-2", "", ""},
      {"an empty array", R"({"userId":"PG-3","serviceAccounts":[]})", "PG-3", "", ""},
      {"not JSON", "<profile/>", "kept", "kept", "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VRTUserProfile profile;
    profile.userId = profile.serviceCode = profile.serviceStatus = "kept";
    profile.setUserProfileJson(c.json);
    // The text is stored as given, even when it can't be parsed.
    EXPECT_EQ(profile.userProfileJson, c.json);
    EXPECT_EQ(profile.userId, c.userId);
    EXPECT_EQ(profile.serviceCode, c.serviceCode);
    EXPECT_EQ(profile.serviceStatus, c.serviceStatus);
  }
  // Covers the fields the table leaves out, again with the level taken from the first service
  // account.
  VRTUserProfile whole;
  whole.setUserProfileJson(kProfile);
  EXPECT_EQ(whole.authId, "auth-1@x");
  EXPECT_EQ(whole.email, "a@b.test");
  EXPECT_EQ(whole.accessToken, "AT-secret-991");
  EXPECT_EQ(whole.countryCode, "DE");
  EXPECT_EQ(whole.accountType, "type2");
  EXPECT_EQ(whole.serviceLevel, "lvl1");
  VRTUserProfile empty;
  empty.userId = "kept";
  empty.setUserProfileJson("");
  EXPECT_EQ(empty.userId, "kept");
  EXPECT_TRUE(logged("30 VRTUserProfile Empty User profile json receieved"));
  EXPECT_FALSE(WebSSOUtils::getInstance()->openWebSSOUrlInBrowser(""));
  EXPECT_TRUE(logged("50 WebSSOUtils Failed to open external url  in the default browser"));
}

// In the first case a callback after 10 ms ends a wait that could last 60000 ms; in the second no
// callback comes and the 300 ms run out. The long limit keeps a slow machine from failing the
// first case, and the short one keeps the second quick.
TEST_F(SignIn, InitialisationEndsWhenTheClientIsReadyOrItsWaitIsOver) {
  struct Case {
    const char* what;
    Json::Value ready;
    const char* waitMs;
    bool result;
    const char* line;
  };
  const Case cases[] = {
      {"ready", list({callback("profile", 10)}), "60000", true,
       "30 VRTWrapper The VRT Profile is initialized"},
      {"never ready", list({}), "300", false,
       "40 VRTWrapper Wait timed out while Initializing VRT profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setting(kSignInInitializationWaitMs, c.waitMs);
    Json::Value doc;
    doc["ready"] = c.ready;
    scenario(doc);
    EXPECT_EQ(VRTWrapper::getInstance()->initializeVRTWrapper(IdentityClientEnvironmentStage, "a",
                                                              "5.9.0.373", "c", "g", "s"),
              c.result);
    EXPECT_TRUE(logged(c.line)) << allLogged();
    // Drops the shared instance so the next case initialises a new one under its own wait and
    // scenario.
    VRTWrapper::freeInstance();
  }
  const auto started = calls("startWorkflows");
  // The record file isn't removed between the cases, so there is one entry for each, including the
  // case that timed out.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]["appName"].asString(), "Zarvo Installer");
  EXPECT_EQ(started[0]["appVersion"].asString(), "5.9.0.373");
  EXPECT_EQ(calls("startProfileUpdates")[0]["intervalMs"].asInt(), 5000);
}

// The page document arrives 300 ms after the profile-ready callback, so getLoginUrl must not stop
// waiting at the first callback. The second call returns the same address while the record still
// shows one request, so it was answered from what was stored.
TEST_F(SignIn, TheSignInPageAddressIsCachedAndWaitsForItsDocument) {
  Json::Value doc;
  // A profile-ready callback comes first; the page follows later.
  doc["signInWorkflow"] = list({callback("profile"), callback("workflow", 300, kSignInPage)});
  scenario(doc);
  UserProfileWrapper wrapper;
  wrapper.initializeProfileWrapper("STAGE");
  EXPECT_EQ(wrapper.getLoginUrl("en_US"), "https://signin.test/page?x=1");
  EXPECT_EQ(wrapper.getLoginUrl("en_US"), "https://signin.test/page?x=1");
  EXPECT_EQ(calls("requestSignInWorkflow").size(), 1u);
  EXPECT_TRUE(logged("30 VRTWrapper Added the loginUrl workflow result to the map"));
}

// Four ways to end up without an address. In the first two no page document arrives and the wait
// runs out; in the last two a workflow callback ends the wait itself, hence the limit of 60000 ms.
// The log line tells which path was taken, as the returned address is the same.
TEST_F(SignIn, ASignInPageThatNeverComesLeavesTheAddressEmpty) {
  struct Case {
    const char* what;
    Json::Value answers;
    const char* waitMs;  // short only where the wait must run out
    const char* line;
  };
  // A proxy demand is recognised by the document's id alone; there is no entryUrl in it.
  const std::string proxyAuth = std::string(R"({"id":")") + kProxyAuthRequiredSystemPref + R"("})";
  const Case cases[] = {
      {"omitted", list({}), "300", "40 VRTUserProfile Wait timed out while getting PAVO Url from VRT"},
      {"only a profile-ready callback", list({callback("profile")}), "300",
       "40 VRTUserProfile Wait timed out while getting PAVO Url from VRT"},
      {"a proxy demand", list({callback("workflow", 0, proxyAuth.c_str())}), "60000",
       "30 VRTWrapper Inside Workflow ready callback, proxy auth required: "
       "PROXY_AUTH_REQUIRED_SYSTEM_PREF for VRT Response: 1"},
      {"not JSON", list({callback("workflow", 0, "{not json")}), "60000",
       "30 VRTWrapper Could not parse the workflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setting(kSignInPageWaitMs, c.waitMs);
    Json::Value doc;
    doc["signInWorkflow"] = c.answers;
    scenario(doc);
    UserProfileWrapper wrapper;
    wrapper.initializeProfileWrapper("STAGE");
    EXPECT_EQ(wrapper.getLoginUrl("en_US"), "");
    EXPECT_TRUE(logged(c.line)) << allLogged();
  }
}

// Only an accessToken callback that carries text ends the fetch. In the first case it replaces the
// user "PG-9" known to the client with "PG-1" from the document; in the other two the 400 ms pass
// and "PG-9" stays.
TEST_F(SignIn, TheProfileFetchEndsOnlyWithTheAccessTokenDocument) {
  struct Case {
    const char* what;
    Json::Value answers;
    const char* waitMs;
    const char* userId;  // afterwards
  };
  const Case cases[] = {
      {"a profile-ready callback first",
       list({callback("profile"), callback("accessToken", 100, kProfile)}), "60000", "PG-1"},
      {"a callback without text", list({callback("accessToken")}), "400", "PG-9"},
      {"the wrong kind", list({callback("profile", 0, kProfile)}), "400", "PG-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setting(kSignInProfileWaitMs, c.waitMs);
    Json::Value doc;
    doc["accessToken"] = c.answers;
    // Gives the client a known person, which makes checkIfUserIsLoggedIn return true. The test
    // that completes a sign-in leaves it out and gets false.
    doc["personGuid"] = "PG-9";
    doc["deviceId"] = "dev-1";
    doc["ornDeviceId"] = "orn-1";
    scenario(doc);
    UserProfileWrapper wrapper;
    wrapper.initializeProfileWrapper("STAGE");
    EXPECT_TRUE(wrapper.checkIfUserIsLoggedIn());  // a known person, whatever the fetch gives
    EXPECT_EQ(wrapper.profile->userId, c.userId);
    EXPECT_EQ(wrapper.profile->deviceId, "dev-1");
    EXPECT_EQ(wrapper.profile->ornDeviceId, "orn-1");
  }
  EXPECT_TRUE(logged("40 VRTUserProfile Wait timed out while fetching User's ORN Profile from VRT"));
  EXPECT_TRUE(logged("30 VRTWrapper Empty ORN Access token received"));
  EXPECT_EQ(allLogged().find("AT-secret-991"), std::string::npos);
}

// The embedded page's code goes straight into the intercept address, "ab+c&d" becoming
// "?code=ab%2Bc%26d". In a browser sign-in the code is first exchanged at the simulator, and the
// token "dt+42/x" is sent as "?device_token=dt%2B42%2Fx".
TEST_F(SignIn, CompletingTheSignInAuthorizesWithTheCodeOrTheDeviceToken) {
  service->setExpectedClient("QZ_VX_ESD_WEB", "k5w-Xa3nPq8WzL1tVb6MdR0cYh5EjUs9Kg2f");
  service->setTokenAnswer(sim::SignInService::TokenAnswer::Token, "dt+42/x");
  struct Case {
    const char* what;
    bool browser;
    const char* code;
    const char* id;
    const char* type;
    const char* url;
  };
  const Case cases[] = {
      {"embedded page", false, "ab+c&d", "sign_in_workflow", "WEB_WORKFLOW",
       "https://signin.test/intercept?code=ab%2Bc%26d"},
      {"browser", true, "code&x=1", "system_browser_login", "SYSTEM_BROWSER_WORKFLOW",
       "https://signin.test/intercept?device_token=dt%2B42%2Fx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(recordFile.c_str());
    Json::Value doc;
    doc["signInWorkflow"] = list({callback("workflow", 0, kSignInPage)});
    doc["accessToken"] = list({callback("accessToken", 0, kProfile)});
    doc["ornDeviceId"] = "orn-device-7";
    scenario(doc);
    UserProfileWrapper wrapper;
    wrapper.initializeProfileWrapper("STAGE");
    EXPECT_FALSE(wrapper.checkIfUserIsLoggedIn());
    // Fetches the page document; "inst-7", "3" and the intercept address expected below are taken
    // from it.
    ASSERT_FALSE(wrapper.getLoginUrl("en_US").empty());
    // Has to be set before the code is stored, since it decides whether the token exchange takes
    // place. It also changes the id and type sent to the client, while instance and version still
    // come from the page.
    wrapper.isBrowserSignIn = c.browser;
    EXPECT_TRUE(wrapper.storeDeviceTokenOrCodeAndGetUserProfile(c.code));
    const auto authorized = calls("processAuthorizationResult");
    ASSERT_EQ(authorized.size(), 1u);
    EXPECT_EQ(authorized[0]["id"].asString(), c.id);
    EXPECT_EQ(authorized[0]["type"].asString(), c.type);
    EXPECT_EQ(authorized[0]["instanceId"].asString(), "inst-7");
    EXPECT_EQ(authorized[0]["version"].asString(), "3");
    EXPECT_EQ(authorized[0]["url"].asString(), c.url);
    const auto continued = calls("continueAfterWorkflow");
    // After a successful authorization the client is told once to go on, with the intercept
    // address marked as completed.
    ASSERT_EQ(continued.size(), 1u);
    EXPECT_EQ(continued[0]["url"].asString(), "https://signin.test/intercept?workflow_completed=true");
    EXPECT_EQ(wrapper.profile->accessToken, "AT-secret-991");
    EXPECT_EQ(wrapper.profile->serviceLevel, "lvl1");
  }
  const auto posts = service->tokenRequests();
  ASSERT_EQ(posts.size(), 1u);  // browser sign-in only
  EXPECT_EQ(field(posts[0].form, "code"), "code&x=1");
  EXPECT_EQ(field(posts[0].form, "device_id"), "orn-device-7");
  const std::string all = allLogged();
  // Looks for the encoded forms as well as the plain ones, because a logged address would contain
  // the encoded text.
  for (const char* secret : {"AT-secret-991", "dt+42", "dt%2B42", "ab+c", "ab%2Bc", "code&x"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// The first call has neither a code nor a stored one, so it only warns. "first" is then stored and
// sent, and the next call without a code sends it again. All three return true, even though the
// scenario makes each authorization fail with error 7.
TEST_F(SignIn, StoringWithoutACodeUsesTheStoredOneOrWarns) {
  Json::Value doc;
  doc["signInWorkflow"] = list({callback("workflow", 0, kSignInPage)});
  doc["authorizationError"] = 7;
  scenario(doc);
  UserProfileWrapper wrapper;
  wrapper.initializeProfileWrapper("STAGE");
  EXPECT_TRUE(wrapper.storeDeviceTokenOrCodeAndGetUserProfile(""));
  EXPECT_TRUE(logged("40 VRTUserProfile No AuthCode Available, no need to save sign in credentials"));
  EXPECT_TRUE(calls("processAuthorizationResult").empty());
  // The returned address isn't needed; the call fetches the page document whose intercept address
  // the authorization uses.
  wrapper.getLoginUrl("en_US");
  EXPECT_TRUE(wrapper.storeDeviceTokenOrCodeAndGetUserProfile("first"));
  EXPECT_TRUE(wrapper.storeDeviceTokenOrCodeAndGetUserProfile(""));
  const auto authorized = calls("processAuthorizationResult");
  ASSERT_EQ(authorized.size(), 2u);
  EXPECT_EQ(authorized[1]["url"].asString(), "https://signin.test/intercept?code=first");
  EXPECT_TRUE(logged("40 VRTUserProfile Error Code received while executing VRT Function: "
                     "ProcessAuthorizationResultSync VRT Error Message: Identity client error 7"));
  // A failed authorization must stop the sequence, so the client is not told to continue.
  EXPECT_TRUE(calls("continueAfterWorkflow").empty());
}

TEST_F(SignIn, ProxyCredentialsAreStoredPrivatelyAndReadBack) {
  const std::string file = box.home() + "/" + kProxyCredentialsFile;
  // A link planted at the file's place is replaced, not followed.
  const std::string elsewhere = box.writeFile("/tmp/elsewhere", "untouched");
  // The folder must exist before the link can be created in it.
  box.makeDir("/Users/" + box.consoleUser() + "/Library/Application Support/Zarvo/IdentityClient");
  ASSERT_EQ(::symlink(elsewhere.c_str(), file.c_str()), 0) << file;
  {
    // The block destroys this wrapper before the next one is made, so the values read later come
    // from the file and not from memory.
    UserProfileWrapper wrapper;
    wrapper.initializeProfileWrapper("STAGE");
    wrapper.setProxyDetails("proxy-user", "pr0xy&pass", true);
  }
  struct stat st {};
  // lstat looks at the entry itself. With stat, a link left in place would look like the regular
  // file it points to.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(box.readFile("/tmp/elsewhere"), "untouched");
  std::string user, password;
  {
    UserProfileWrapper later;  // a new client reads the file
    later.initializeProfileWrapper("STAGE");
    later.getProxyDetails(user, password);
  }
  EXPECT_EQ(user, "proxy-user");
  EXPECT_EQ(password, "pr0xy&pass");
  EXPECT_EQ(allLogged().find("pr0xy"), std::string::npos);

  // Reading now fails with error 3, which is logged as a warning by the function that made the
  // call.
  Json::Value doc;
  doc["proxyCredentialsError"] = 3;
  scenario(doc);
  UserProfileWrapper failing;
  failing.initializeProfileWrapper("STAGE");
  failing.getProxyDetails(user, password);
  EXPECT_TRUE(logged("40 VRTUserProfile Error Code received while executing VRT Function: "
                     "GetProxyCredentials VRT Error Message: Identity client error 3"));
}

// setEnvironment is never called here, so there is no client behind the profile. The steps must
// return at once with their empty results instead of waiting for callbacks.
TEST_F(SignIn, WithoutAClientEveryStepKeepsItsEmptyResult) {
  VRTUserProfile profile;
  EXPECT_EQ(profile.getLoginUrl("en_US"), "");
  EXPECT_FALSE(profile.checkIfUserLoggedIn());
  EXPECT_TRUE(logged("40 VRTWrapper VRTWrapper is not initialized, controller not present"));
  // Called directly, as a callback arriving with no controller present would be. It must log and
  // return without touching one.
  VRTWrapper::_WorkflowReadyCallback(1);
  EXPECT_TRUE(logged("30 VRTWrapper Inside VRT Workflow ready callback, controller doesn't exist"));
}

}  // namespace
