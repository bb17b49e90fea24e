// The user profile: the environment's settings, the profile document and the
// organisations request, the sign-in address, and the direct requests
// (delegation, token exchange, network check) against the simulator.

#include <gtest/gtest.h>

#include <memory>

#include "testing/services-sim/Identity.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/SignIn.h"
#include "testing/DeepJson.h"
#include "testing/TempDir.h"
#include "webinstaller/ui/tests/SignInSupport.h"

namespace sim = lumora::standins::sim;
using namespace webinstaller;
using signin_test::parse;
using signin_test::SignInFixture;

namespace {

// This value goes into the access_token field of each profile document() builds and into the
// secrets list. The tests compare against the constant, so a new value needs no other edit.
constexpr const char* kToken = "AT-7c1e-secret-token";
constexpr const char* kWebSecret = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

std::string field(const sim::Fields& fields, const std::string& name) {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return "<none>";
}

// One simulator answers for all the hosts the profile talks to. SetUp starts it over https,
// registers the identity and sign-in services on it and points five host settings at its address.
// A test then feeds the profile a document or calls one of its requests, and reads back both the
// profile's fields and what the simulator received. Requests can be looked up by service, through
// identity or signIn, or all together through server->requests().
class Profile : public SignInFixture {
 protected:
  void SetUp() override {
    // The base comes first because setting(), profile and secrets, used below, are inherited from
    // it.
    SignInFixture::SetUp();
    // A fatal failure here ends SetUp, and GoogleTest then skips the test's body, so the two
    // services below are built only on a server that has started.
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    identity = std::make_unique<sim::IdentityServices>(*server);
    signIn = std::make_unique<sim::SignInService>(*server);
    for (const char* key : {kSignInProductionIdentityHost, kSignInStageIdentityHost,
                            kSignInProductionDelegationHost, kSignInStageDelegationHost,
                            kSignInHealthCheckHost})
      setting(key, server->baseURL() + "/");
    setting(kSignInProductionWebClientSecret, kWebSecret);
    // The environment is chosen after the settings are written, since this call picks the hosts
    // and secrets out of them. A test that changes a setting later has to call it again.
    profile->setEnvironment("PROD");
    // This replaces the whole list. Tests that use further tokens or codes append their own at
    // their end.
    secrets = {kToken, kWebSecret};
  }
  // A profile document with the token and, unless empty, appended ids.
  static std::string document(const std::string& userId, const char* appended = nullptr) {
    Json::Value doc;
    doc["userId"] = userId;
    doc["email"] = "pat@example.test";
    doc["countryCode"] = "DE";
    doc["account_type"] = "Type1";
    doc["authId"] = "auth-9";
    doc["access_token"] = kToken;
    // Two accounts with different levels show which one is read: the first gives "L1" and "C1".
    // The second has no serviceCode at all.
    doc["serviceAccounts"][0]["serviceLevel"] = "L1";
    doc["serviceAccounts"][0]["serviceCode"] = "C1";
    doc["serviceAccounts"][1]["serviceLevel"] = "L2";
    // With a null argument the member is left out entirely, which is not the same as a null list.
    // The missing member is what makes the profile ask for the organisations.
    if (appended) doc["wxmAppendedOrgIds"] = parse(appended);
    std::ostringstream text;
    // The stream operator of jsoncpp writes indented text with spaces around the colons. The
    // rewriting test depends on this, because it recognises the profile's own compact output by
    // the absence of ": ".
    text << doc;
    return text.str();
  }

  // Members are destroyed in reverse order, so the two services go before the server they were
  // built on, and the server before the certificates and their folder. Keep this order when adding
  // members.
  lumora::testing::TempDir certDir;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::IdentityServices> identity;
  std::unique_ptr<sim::SignInService> signIn;
};

// The guid is cut at the last "@", so "A@B@ZarvoID" gives "A@B". An id without "@" is its own
// guid, and "@ZarvoID" gives an empty one. The userId keeps the full text in each case.
TEST_F(Profile, TheUserGuidIsTheUserIdUpToItsLastAt) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABC123@ZarvoID", "ABC123"}, {"A@B@ZarvoID", "A@B"}, {"plain", "plain"}, {"@ZarvoID", ""}, {"", ""}};
  for (const auto& [id, guid] : cases) {
    SCOPED_TRACE(id);
    // The document carries appended ids so that no case sends an organisations request; the empty
    // request list is checked after the loop.
    profile->setUserProfileJson(document(id, R"(["kept"])"));
    EXPECT_EQ(profile->userGuid, guid);
    EXPECT_EQ(profile->userId, id);
  }
  // These fields are the same in each case's document, so looking at them once, after the last
  // case, is enough.
  EXPECT_EQ(profile->email, "pat@example.test");
  EXPECT_EQ(profile->countryCode, "DE");
  EXPECT_EQ(profile->authId, "auth-9");
  EXPECT_EQ(profile->accessToken, kToken);
  EXPECT_TRUE(profile->isType1Account());
  EXPECT_TRUE(profile->profileLoaded);
  // Appended ids were there: no request, the text kept as given.
  EXPECT_TRUE(identity->received(sim::IdentityServices::kOrganizations).empty());
  // The last case had an empty id, so building that document again must give exactly the stored
  // text. A profile that had been parsed and written anew would differ in its white space.
  EXPECT_EQ(profile->profileJson, document("", R"(["kept"])"));
}

TEST_F(Profile, AFirstReadFetchesTheOrganisationsAndRewritesTheProfile) {
  // Only an orgRef directly inside an array entry counts. The third entry hides one under "other",
  // and its ident "deep" must not reach the list, which stays "O1,O2".
  identity->setOrganizations(
      R"([{"orgRef":{"ident":"O1","authSrc":"x"},"orgName":"One"},{"orgRef":{"ident":"O2"}},)"
      R"({"other":{"orgRef":{"ident":"deep"}}}])");
  profile->setUserProfileJson(document("U1@ZarvoID"));
  EXPECT_TRUE(profile->organizationsFetched);
  EXPECT_EQ(profile->orgIds, "O1,O2");
  EXPECT_EQ(profile->serviceLevel, "L1");
  EXPECT_EQ(profile->serviceCode, "C1");
  const Json::Value rewritten = parse(profile->profileJson);
  ASSERT_EQ(rewritten["wxmAppendedOrgIds"].size(), 2u);
  EXPECT_EQ(rewritten["wxmAppendedOrgIds"][0].asString(), "O1");
  EXPECT_EQ(rewritten["wxmAppendedOrgIds"][1].asString(), "O2");
  // The rewritten profile is one compact line with a line break at its end, unlike the indented
  // text that was passed in.
  EXPECT_EQ(profile->profileJson.back(), '\n');
  EXPECT_EQ(profile->profileJson.find(": "), std::string::npos);

  const auto requests = identity->received(sim::IdentityServices::kOrganizations);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "client_id=LumoraInstaller_v1_0");
  // The token may travel in the Authorization header but not in the address, so the full uri is
  // searched for it.
  EXPECT_EQ(requests[0].uri.find(kToken), std::string::npos);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(requests[0].header("X-ORN-ClientId"), "LumoraInstaller_v1_0");
  // The GET request carries a body, the four characters "test", and its Content-Length has to
  // agree.
  EXPECT_EQ(requests[0].body, "test");
  EXPECT_EQ(requests[0].header("Content-Length"), "4");

  // The rewritten profile read again: no request, the account fields kept.
  const std::string again = profile->profileJson;
  // The marker differs from the document's "L1". If a profile that already has its appended ids
  // had its account fields read again, the marker would be overwritten.
  profile->serviceLevel = "kept-level";
  profile->setUserProfileJson(again);
  EXPECT_EQ(identity->received(sim::IdentityServices::kOrganizations).size(), 1u);
  EXPECT_EQ(profile->serviceLevel, "kept-level");
  EXPECT_EQ(profile->serviceCode, "C1");
}

TEST_F(Profile, AFailedOrganisationsRequestLeavesANullListAndIsTriedAgain) {
  // The queued failure serves one request. The next one gets the simulator's default organisation,
  // which is where "SIM-ORG-1" comes from.
  identity->queue(sim::IdentityServices::kOrganizations, {500, R"({"error":"down"})", ""});
  profile->setUserProfileJson(document("U2"));
  EXPECT_FALSE(profile->organizationsFetched);
  EXPECT_EQ(profile->orgIds, "");
  const Json::Value rewritten = parse(profile->profileJson);
  // The member must be present with a null value, not merely absent. Indexing a missing member
  // also yields null in jsoncpp, so isMember is asked first.
  ASSERT_TRUE(rewritten.isMember("wxmAppendedOrgIds"));
  EXPECT_TRUE(rewritten["wxmAppendedOrgIds"].isNull());
  // The second read passes the original document, without the member, and not the rewritten text
  // with its null list. It sends the second request.
  profile->setUserProfileJson(document("U2"));
  EXPECT_EQ(identity->received(sim::IdentityServices::kOrganizations).size(), 2u);
  EXPECT_EQ(profile->orgIds, "SIM-ORG-1");
}

TEST_F(Profile, TheEnvironmentChoosesHostsClientIdsAndSecrets) {
  setting(kSignInStageIdentityHost, "https://stage.identity.test/");
  setting(kSignInTestClientSecret, "11111111-2222-4333-8444-555555555555");
  setting(kSignInTestWebClientSecret, "66666666-7777-4888-9999-aaaaaaaaaaaa");
  profile->setEnvironment("TEST");
  EXPECT_EQ(profile->identityHost, "https://stage.identity.test");
  EXPECT_EQ(profile->clientId, "LumoraInstaller_test");
  EXPECT_EQ(profile->webClientId, "LumoraInstallerWeb_test");
  EXPECT_EQ(profile->clientSecret, "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(profile->webClientSecret, "66666666-7777-4888-9999-aaaaaaaaaaaa");
  EXPECT_EQ(profile->webScope, "allow_ac_dt_exchange," + profile->scope);
  // The organisations request keeps the production client id.
  setting(kSignInStageIdentityHost, server->baseURL());
  profile->setEnvironment("TEST");
  profile->setUserProfileJson(document("U3"));
  const auto requests = identity->received(sim::IdentityServices::kOrganizations);
  ASSERT_EQ(requests.size(), 1u);
  // The profile's own clientId is "LumoraInstaller_test" at this point, yet both the header and
  // the query carry the production id.
  EXPECT_EQ(requests[0].header("X-ORN-ClientId"), "LumoraInstaller_v1_0");
  EXPECT_EQ(requests[0].query, "client_id=LumoraInstaller_v1_0");
}

TEST_F(Profile, TheSignInAddressGainsStateMarketingAndContextId) {
  // Percent-decoded, the state is a small JSON object with the members "ac" and "av".
  const char* state = "&state=%7B%22ac%22%3A%22QZInstaller%22%2C%22av%22%3A%222.10.0.18%22%7D";
  struct Case {
    const char* contextId;
    const char* type2;
    std::string suffix;
  };
  const Case cases[] = {
      {"", "false", std::string(state) + "&force_marketing_permission=true"},
      {"ctx-5", "false", std::string(state) + "&force_marketing_permission=true&ctx_id=ctx-5"},
  };
  for (const Case& c : cases) {
    context->configXml.setValueForKey("contextID", c.contextId);
    context->configXml.setValueForKey("isContextIDType2", c.type2);
    std::string url = "https://signin.test/page?a=1";
    profile->_appendAdditionalPAVOURLParams(url);
    EXPECT_EQ(url, "https://signin.test/page?a=1" + c.suffix);
  }
  // The context id "ctx-5" is still set from the last case. With the type-2 flag the parameter is
  // named dctx_id instead of ctx_id; "&dctx_id=ctx-5" is 14 characters long, hence the substr
  // below.
  context->configXml.setValueForKey("isContextIDType2", "true");
  std::string url;
  profile->_appendAdditionalPAVOURLParams(url);
  EXPECT_EQ(url.substr(url.size() - 14), "&dctx_id=ctx-5");
}

TEST_F(Profile, SignedInWithADeviceTokenEvenWhenTheProfileCannotBeRead) {
  scenario(R"({"hasDeviceToken":true,"ornProfile":[]})");
  // The scenario holds no profile answer, so the wait is cut to 100 ms to keep the test from
  // sitting out a long one.
  setting(kSignInORNProfileWaitMs, "100");
  restart();
  profile->initializeVRTWrapper();
  EXPECT_TRUE(profile->isVRTInitialized());
  EXPECT_TRUE(profile->checkIfUserLoggedIn());
  EXPECT_FALSE(profile->profileLoaded);
  EXPECT_TRUE(loggedLine("Inside checkIfUserLoggedIn, Failed to getORNUserProfile"));
}

TEST_F(Profile, TheSignInStepsReadTheProfileAfterTheDeviceToken) {
  // The waits are long here because this test expects answers to arrive, unlike the one above,
  // which expects a wait to run out.
  setWaits("20000");
  restart();
  profile->setEnvironment("PROD");
  profile->initializeVRTWrapper();
  ASSERT_TRUE(profile->isVRTInitialized());
  EXPECT_FALSE(profile->checkIfUserLoggedIn());
  SignInResult page;
  const std::string url = profile->getPAVOUrl(page);
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(url.rfind("https://signin.zarvo.example/pavo?client=installer&state=", 0), 0u) << url;
  // Without a device token the step refuses with status -1. The same call succeeds once the token
  // is set, and only then does checkIfUserLoggedIn turn true.
  SignInResult none = profile->storeDeviceTokenAndGetUserProfile();
  EXPECT_EQ(none.status, -1);
  EXPECT_EQ(none.error, "deviceToken-empty");
  profile->deviceToken = "the-code";
  SignInResult done = profile->storeDeviceTokenAndGetUserProfile();
  EXPECT_EQ(done.status, 0) << done.error;
  EXPECT_EQ(profile->userGuid, "STANDIN0USER0GUID");
  EXPECT_EQ(profile->serviceLevel, "CS_LVL_1");
  EXPECT_TRUE(profile->checkIfUserLoggedIn());
  secrets.push_back("the-code");
  secrets.push_back("stand-in-token");
}

// ---- The direct requests ----

TEST_F(Profile, TheDelegationRequestSendsEncodedValuesAndKeepsTheDebugId) {
  // The setting has no trailing slash, but the address is sent as ".../done/".
  setting(kSignInRedirectURL, "https://installer.test/done");
  signIn->setBrowserUrls("https://signin.test/internal?s=1", "https://signin.test/external?s=2");
  signIn->setDebugId("dbg-1");
  context->configXml.setValueForKey("contextID", "ctx-7");
  std::string internal, external;
  ASSERT_TRUE(profile->getWebSSOUrls(internal, external));
  EXPECT_EQ(internal, "https://signin.test/internal?s=1");
  // The context id is added to the external address alone, joined with "&" because that address
  // already has a query. The internal one is returned as the service gave it.
  EXPECT_EQ(external, "https://signin.test/external?s=2&ctx_id=ctx-7");
  EXPECT_EQ(profile->delegationDebugId, "dbg-1");
  const auto lookups = signIn->browserUrlsRequests();
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].clientId, "LumoraInstallerWeb_v1_0");
  EXPECT_EQ(lookups[0].redirectUri, "https://installer.test/done/");
  EXPECT_EQ(lookups[0].scope, profile->webScope);
  EXPECT_EQ(lookups[0].locale, "en_US");
  // The lookup's fields above are already decoded, so the raw query is checked as well to prove
  // that the value was percent-encoded on the way.
  EXPECT_NE(lookups[0].request.query.find("redirect_uri=https%3A%2F%2Finstaller.test%2Fdone%2F"),
            std::string::npos);

  struct Case {
    const char* what;
    std::string internal, external;
    int status;
    const char* debugId;
    const char* logLine;
  };
  // Both ways to fail return false and still keep the debug id. In the first the service answers
  // 200 but leaves out the external address, and the internal one is handed back all the same.
  const Case failures[] = {
      {"no external address", "https://signin.test/internal", "", 200, "dbg-2", "webSSO urls empty"},
      {"an HTTP error", "", "", 503, "dbg-3", "Failed to get webSSO urls"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.what);
    signIn->setBrowserUrls(c.internal, c.external, c.status);
    signIn->setDebugId(c.debugId);
    markLog();
    std::string in, ex;
    EXPECT_FALSE(profile->getWebSSOUrls(in, ex));
    EXPECT_EQ(in, c.internal);
    EXPECT_EQ(profile->delegationDebugId, c.debugId);
    EXPECT_TRUE(loggedLine(c.logLine)) << logged();
  }
}

TEST_F(Profile, TheTokenExchangeSendsAFormWhoseValuesCannotAddFields) {
  signIn->setExpectedClient("LumoraInstallerWeb_v1_0", kWebSecret);
  signIn->setTokenAnswer(sim::SignInService::TokenAnswer::Token, "dt-from-code");
  scenario(R"({"deviceId":"device-42"})");
  restart();
  profile->setEnvironment("PROD");
  profile->initializeVRTWrapper();
  // Sent unencoded, this code would split into "code=a" and a new field "b=c", making six form
  // fields instead of five.
  const std::string code = "a&b=c";
  ASSERT_TRUE(profile->getDeviceTokenFromCode(code));
  EXPECT_EQ(profile->deviceToken, "dt-from-code");
  const auto tokens = signIn->tokenRequests();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].form.size(), 5u);
  EXPECT_EQ(field(tokens[0].form, "code"), code);
  EXPECT_EQ(field(tokens[0].form, "device_id"), "device-42");
  EXPECT_EQ(field(tokens[0].form, "grant_type"), "bearer_authorization_code_device");
  EXPECT_EQ(tokens[0].request.header("X-ORN-ClientId"), "LumoraInstallerWeb_v1_0");

  // An answer without a token is a success with an empty token.
  signIn->setTokenAnswer(sim::SignInService::TokenAnswer::Empty);
  EXPECT_TRUE(profile->getDeviceTokenFromCode("c2"));
  EXPECT_EQ(profile->deviceToken, "");
  EXPECT_EQ(profile->storeDeviceTokenAndGetUserProfile().error, "deviceToken-empty");
  // A refused exchange leaves the token as it was.
  profile->deviceToken = "before";
  signIn->setTokenAnswer(sim::SignInService::TokenAnswer::BadRequest);
  EXPECT_FALSE(profile->getDeviceTokenFromCode("c3"));
  EXPECT_EQ(profile->deviceToken, "before");
  // So does an answer far larger than any token.
  signIn->setTokenAnswer(sim::SignInService::TokenAnswer::Token,
                         std::string(webinstaller::kIdentityAnswerLimit + 1, 't'));
  EXPECT_FALSE(profile->getDeviceTokenFromCode("c4"));
  EXPECT_EQ(profile->deviceToken, "before");
  // The short codes are listed with their field name, since "c2" alone could turn up in unrelated
  // text.
  secrets.insert(secrets.end(), {"dt-from-code", "a&b=c", "code=c2", "code=c3", "code=c4"});
}

// Answers nested deeper than the reader goes are answers that do not parse
// (the token answer small enough for any size limit of the request).
TEST_F(Profile, DeeplyNestedAnswersAreUnreadable) {
  signIn->setExpectedClient("LumoraInstallerWeb_v1_0", kWebSecret);
  signIn->setTokenAnswer(sim::SignInService::TokenAnswer::Raw, lumora::testing::deeplyNestedJson(20000));
  scenario(R"({"deviceId":"device-42"})");
  restart();
  profile->setEnvironment("PROD");
  profile->initializeVRTWrapper();
  // The marker shows that an answer which cannot be parsed leaves the token untouched, as a
  // refused exchange does.
  profile->deviceToken = "before";
  markLog();
  EXPECT_FALSE(profile->getDeviceTokenFromCode("c4"));
  EXPECT_EQ(profile->deviceToken, "before");
  EXPECT_TRUE(loggedLine("Failed to parse response to get device token"));
  EXPECT_FALSE(profile->parseORNOrganizationsAPIResponse(lumora::testing::deeplyNestedJson()));
  secrets.push_back("code=c4");
}

TEST_F(Profile, TheNetworkCheck) {
  // With false the call answers from the remembered state and sends nothing; with true it asks the
  // server. The state starts as online, turns offline after the 503, and the last call with false
  // returns that remembered result.
  EXPECT_EQ(profile->getNetworkState(false), NETWORK_STATE_ONLINE);
  EXPECT_TRUE(server->requests().empty());
  EXPECT_EQ(profile->getNetworkState(true), NETWORK_STATE_ONLINE);
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].path, "/ZarvoESD/QZD/healthcheck");
  EXPECT_EQ(requests[0].header("User-Agent").rfind("LumoraInstaller/5.9.0.372/Mac-", 0), 0u)
      << requests[0].header("User-Agent");
  signIn->setHealthCheckStatus(503);
  EXPECT_EQ(profile->getNetworkState(true), NETWORK_STATE_OFFLINE);
  EXPECT_EQ(profile->getNetworkState(false), NETWORK_STATE_OFFLINE);
  EXPECT_TRUE(loggedLine("serverCallForNetworkCheck request type Failed with errorCode 503"));
}

}  // namespace
