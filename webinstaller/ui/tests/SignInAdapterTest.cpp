// The sign-in adapter: the request table's pairing of requests and
// notifications, and the adapter's calls over the identity client stand-in
// playing scenario files.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "testing/WaitUntil.h"
#include "webinstaller/ui/tests/SignInSupport.h"
#include "webinstaller/ui/VRTWrapper.h"
#include "webinstaller/ui/ViewMediatorBase.h"

using namespace webinstaller;
using signin_test::SignInFixture;

namespace {

using Clock = std::chrono::steady_clock;

// The table holds one entry per name: adding a name again is refused, with or without data, until
// cleanResponse removes it. Setting data or a signal for a name without an entry returns false and
// creates nothing.
TEST(VRTAsyncAPIManager, PairsOneEntryPerNameAndKeepsASignalGivenBeforeTheWait) {
  VRTAsyncAPIManager manager;
  ASSERT_TRUE(manager.addElement("GetPAVOURL"));
  EXPECT_FALSE(manager.addElement("GetPAVOURL"));
  EXPECT_TRUE(manager.setData("GetPAVOURL", "first"));
  EXPECT_FALSE(manager.addElement("GetPAVOURL"));
  EXPECT_EQ(manager.getData("GetPAVOURL"), "first");  // the refused add left the entry alone
  EXPECT_FALSE(manager.setData("GetORNProfile", "x"));
  EXPECT_FALSE(manager.setEvent("GetORNProfile"));

  ASSERT_TRUE(manager.setEvent("GetPAVOURL"));
  const auto start = Clock::now();
  // A wait returns 0 when signalled and 1 when its time runs out. The signal was given beforehand,
  // so this wait must end at once; the bound of 30 seconds, half the limit, leaves room for a slow
  // machine.
  EXPECT_EQ(manager.waitForAPIEvent("GetPAVOURL", 60000), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  // Auto-reset: the signal was consumed.
  EXPECT_EQ(manager.waitForAPIEvent("GetPAVOURL", 10), 1);
  EXPECT_TRUE(manager.cleanResponse("GetPAVOURL"));
  EXPECT_FALSE(manager.checkEntry("GetPAVOURL"));
  EXPECT_FALSE(manager.cleanResponse("GetPAVOURL"));
}

TEST(VRTAsyncAPIManager, TheDestructorReleasesAWaiter) {
  auto manager = std::make_unique<VRTAsyncAPIManager>();
  ASSERT_TRUE(manager->addElement("GetORNProfile"));
  // Starts at -1, which is neither of the wait's outcomes checked above, so a result that was
  // never stored cannot pass for one.
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = manager->waitForAPIEvent("GetORNProfile", 600000); });
  // The waiter must be inside the wait before the manager is reset. Otherwise reset() could empty
  // the pointer before the thread has used it, and the test would not exercise a release at all.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return manager->waiting() == 1; }));
  manager.reset();
  // Without a release by the destructor, this join would last as long as the waiter's ten-minute
  // limit. The released waiter gets 0, the same value as for a real signal.
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

// ---- The adapter over the stand-in ----

class SignInAdapter : public SignInFixture {
 protected:
  // Looked up through the profile on each use because restart() replaces the context and the
  // profile. A reference kept across a restart would point into the old run.
  VRTWrapper& adapter() { return *profile->vrtWrapper; }
  // A failed ASSERT leaves just this helper, not the test that called it, so the test goes on to
  // its next statement.
  void initialize() {
    ASSERT_TRUE(adapter().initializeVrtWrapper("LumoraInstaller_v1_0", kSecret, "openid"));
  }
  static constexpr const char* kSecret = "0f1e2d3c-4b5a-4697-8877-665544332211";
};

TEST_F(SignInAdapter, ScenariosOfInitialisationAndSignInPage) {
  struct Case {
    const char* what;
    const char* scenario;
    bool initialize;       // initializeVrtWrapper before the wait
    bool readyExpected;    // waitForVRTReadyCB
    int networkState;      // getNetworkState afterwards
    bool askPage;          // then getPAVOURL
    bool pageOk;
    int pageStatus;
    const char* pageError;
    bool reported705;      // a failed call's analytics event
    // Names the setting to shorten, or is null when the case should not time out. The other waits
    // stay long, so a slow machine does not turn into a false timeout.
    const char* shortWait; // the one wait cut short, for a case that times out
  };
  const Case cases[] = {
      {"no pending initialisation", "{}", false, true, 1, false, false, 0, "", false, nullptr},
      {"a missing notification", R"({"initialization":[]})", true, false, 1, false, false, 0, "", true,
       kSignInInitializeProfileWaitMs},
      {"offline during initialisation",
       R"({"initialization":[{"kind":"workflow","document":{"id":"MACHINE_OFFLINE"}}]})", true, true, 3,
       false, false, 0, "", false, nullptr},
      {"a proxy demand during initialisation",
       R"({"initialization":[{"kind":"workflow","document":{"id":"PROXY_AUTH_REQUIRED_SYSTEM_PREF_RESIDUAL"}}]})",
       true, true, 2, false, false, 0, "", false, nullptr},
      {"407 while the page is awaited",
       R"({"pavoWorkflow":[{"kind":"profile","status":407}]})", true, true, 1, true, false, 1,
       "User-Already-SignedIn", true, nullptr},
      {"404 while the page is awaited",
       R"({"pavoWorkflow":[{"kind":"profile","status":404}]})", true, true, 1, true, false, 0, "Timeout",
       true, kSignInPavoURLWaitMs},
      {"a page of another type",
       R"({"pavoWorkflow":[{"kind":"workflow","document":{"id":"pavo_auth_workflow","type":"WEB",)"
       R"("entryUrl":"https://signin.test/page"}}]})",
       true, true, 1, true, false, 0, "invalid-id/type", true, nullptr},
      {"a page without an address",
       R"({"pavoWorkflow":[{"kind":"workflow","document":{"id":"pavo_auth_workflow",)"
       R"("type":"EMBEDDED_BROWSER_AUTH_WORKFLOW"}}]})",
       true, true, 1, true, false, 0, "url-empty", true, nullptr},
      {"the sign-in page", "{}", true, true, 1, true, true, 0, "", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scenario(std::string(c.scenario));
    // Writes the four waits anew for each case, because the settings object keeps its values
    // between cases. It also undoes the previous case's short wait, so it has to come before the
    // line that sets this case's own.
    setWaits("20000");
    if (c.shortWait) setting(c.shortWait, "300");
    restart();
    // Moves the start of the inspected log to its present end. Without this, the error event of
    // the second case would still be found in the third, which expects none.
    markLog();
    if (c.initialize) initialize();
    // With no initialisation pending there is nothing to wait for, so the first case gets true
    // straight away. The offline and proxy cases also get true: the wait succeeded, and the
    // trouble shows in the network state instead.
    EXPECT_EQ(adapter().waitForVRTReadyCB(), c.readyExpected);
    EXPECT_EQ(adapter().getNetworkState(), c.networkState);
    if (c.askPage) {
      std::string url = "unchanged";
      SignInResult result;
      EXPECT_EQ(adapter().getPAVOURL(url, result), c.pageOk);
      EXPECT_EQ(result.status, c.pageStatus);
      EXPECT_EQ(result.error, c.pageError);
      if (c.pageOk) {
        EXPECT_EQ(url, "https://signin.zarvo.example/pavo?client=installer");
      }
      // A page of the wrong type clears the caller's address, so the preset "unchanged" must be
      // gone.
      if (std::string(c.pageError) == "invalid-id/type") {
        EXPECT_EQ(url, "");
      }
      if (c.pageStatus == 1) {
        // The flag is never cleared: a later request ends the same way.
        SignInResult again;
        EXPECT_FALSE(adapter().getPAVOURL(url, again));
        EXPECT_EQ(again.error, "User-Already-SignedIn");
      }
    }
    EXPECT_EQ(loggedLine("Inside sendVRTErrorEvent."), c.reported705) << logged();
  }
  // Nine cases ran and the first never initialises, which leaves eight. The record file is shared
  // by the whole test and restart() does not empty it, so the calls of earlier cases are still
  // counted.
  EXPECT_EQ(calls("create").size(), 8u);
  for (const Json::Value& create : calls("create")) {
    EXPECT_EQ(create["appId"].asString(), "LumoraInstaller1");
    EXPECT_EQ(create["appVersion"].asString(), "2.1");
    EXPECT_EQ(create["environment"].asInt(), 5);
  }
  const auto init = calls("initializeProfile");
  // Stops the test here if nothing was recorded, since indexing an empty vector is undefined.
  ASSERT_FALSE(init.empty());
  EXPECT_EQ(init[0]["appName"].asString(), "Lumora Installer");
  EXPECT_EQ(init[0]["locale"].asString(), "en_US");
  EXPECT_EQ(calls("setNotifiers")[0]["intervalMs"].asInt(), 5000);
  // Adding the secret last is enough: TearDown sets logStart back to 0 and searches the whole log,
  // including lines written before this point.
  secrets.push_back(kSecret);
}

TEST_F(SignInAdapter, AMissingNotificationReportsTheTimeoutAsEvent705) {
  scenario(std::string(R"({"initialization":[]})"));
  setWaits("50");
  // Has to precede initialize(), which creates the client: the record then shows environment 2,
  // where the runs without this setting show 5. A restart() in between would replace the context
  // and lose it.
  context->configXml.setEnvironment("STAGE");
  initialize();
  EXPECT_EQ(calls("create").back()["environment"].asInt(), 2);
  EXPECT_FALSE(adapter().waitForVRTReadyCB());
  EXPECT_TRUE(loggedLine(
      "Inside sendVRTErrorEvent. InitializeProfile API failed with -1 code and Timeout description"))
      << logged();
  // A late notification finds no entry and changes nothing.
  EXPECT_FALSE(adapter().apiManager->checkEntry("InitializeProfile"));
}

TEST_F(SignInAdapter, TheSignInValueReachesTheClientInTheFormOfTheSignInKind) {
  struct Case {
    bool browser;
    const char* value;
    const char* id;
    const char* type;
    const char* url;
  };
  // The sign-in kind decides the id, the type and the query name: code for the embedded page,
  // device_token for the system browser. The value is appended unescaped, so "c0de&x=1" ends the
  // address as "code=c0de&x=1".
  const Case cases[] = {
      {false, "c0de&x=1", "pavo_auth_workflow", "EMBEDDED_BROWSER_AUTH_WORKFLOW",
       "https://signin.zarvo.example/pavo/intercept?code=c0de&x=1"},
      {true, "dt-77", "system_browser_login", "SYSTEM_BROWSER_WORKFLOW",
       "https://signin.zarvo.example/pavo/intercept?device_token=dt-77"},
  };
  setWaits("20000");
  initialize();
  ASSERT_TRUE(adapter().waitForVRTReadyCB());
  context->viewMediator = makeOwned<ViewMediatorBase>(new ViewMediatorSilent());
  std::string url;
  SignInResult result;
  // The page is requested once, before the loop. Storing a value depends on it, as the first row
  // of StoreDeviceTokenFailures shows, and both kinds of sign-in use this one request.
  ASSERT_TRUE(adapter().getPAVOURL(url, result)) << result.error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // This flag of the view mediator selects the kind, so flipping it between passes is enough to
    // change the form of the next call.
    context->viewMediator->showSSOInfo = c.browser;
    std::string error;
    EXPECT_TRUE(adapter().storeDeviceToken(c.value, error)) << error;
    // Records pile up across the passes, so back() picks the call just made. The synchronous call
    // carries the value; a second one then reports the workflow as completed.
    const Json::Value sync = calls("processAuthorizationResultSync").back();
    EXPECT_EQ(sync["url"].asString(), c.url);
    EXPECT_EQ(sync["id"].asString(), c.id);
    EXPECT_EQ(sync["type"].asString(), c.type);
    EXPECT_EQ(sync["instanceId"].asString(), "9b2e4c61-7d3a-4f08-b5e1-2c6a8d0f4e97");
    EXPECT_EQ(calls("processAuthorizationResult").back()["url"].asString(),
              "https://signin.zarvo.example/pavo/intercept?workflow_completed=true");
    secrets.push_back(c.value);
  }
  EXPECT_TRUE(loggedLine("workflow retrived is")) << "trace lines reach the log";
  // The accepted sign-in holds for a later run in the same machine.
  restart();
  initialize();
  EXPECT_TRUE(adapter().isDeviceTokenPresent());
  std::string guid;
  EXPECT_TRUE(adapter().getUserGuid(guid));
  EXPECT_EQ(guid, "STANDIN0USER0GUID@ZarvoID");
}

TEST_F(SignInAdapter, StoreDeviceTokenFailures) {
  struct Case {
    const char* what;
    const char* scenario;
    bool askPage;
    const char* value;
    const char* error;
    const char* completion;  // the completion's address, "" when none is sent
  };
  // The first two rows both pass an empty value and differ in the page: the missing page is
  // reported ahead of the missing value. A refusal still sends a completion, with
  // retry_request=false added, and its error text starts with the client's code.
  const Case cases[] = {
      {"no sign-in page yet, no value", "{}", false, "", "workflowResult-empty", ""},
      {"no value", "{}", true, "", "devicetoken-empty", ""},
      {"refused", R"({"authorizationStatus":5})", true, "code-1", "5 : Identity client error 5",
       "https://signin.zarvo.example/pavo/intercept?workflow_completed=true&retry_request=false"},
      {"no profile notification after acceptance", R"({"authorization":[]})", true, "code-2",
       "afterProcessAuthorizationResult-timeout",
       "https://signin.zarvo.example/pavo/intercept?workflow_completed=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scenario(std::string(c.scenario));
    setWaits("20000");
    // Set after setWaits, which would overwrite it. The last row has no notification to wait for
    // and ends through this limit.
    setting(kSignInStoreDeviceTokenWaitMs, "300");
    restart();
    initialize();
    ASSERT_TRUE(adapter().waitForVRTReadyCB());
    if (c.askPage) {
      std::string url;
      SignInResult result;
      ASSERT_TRUE(adapter().getPAVOURL(url, result));
    }
    // Earlier rows have left their completions in the same record file, so the check is on the
    // growth: one more when an address is expected, none when the row's completion is empty.
    const size_t before = calls("processAuthorizationResult").size();
    std::string error;
    const auto start = Clock::now();
    EXPECT_FALSE(adapter().storeDeviceToken(c.value, error));
    EXPECT_EQ(error, c.error);
    const auto completions = calls("processAuthorizationResult");
    if (*c.completion) {
      ASSERT_EQ(completions.size(), before + 1);
      EXPECT_EQ(completions.back()["url"].asString(), c.completion);
    } else {
      EXPECT_EQ(completions.size(), before);
    }
    if (std::string(c.what) == "refused") {
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    }
    // Each failure must take its entry out of the table again; addElement refuses a name that is
    // still present, so a leftover would stand in the way of a later attempt.
    EXPECT_FALSE(adapter().apiManager->checkEntry("StoreDeviceToken"));
  }
}

}  // namespace

namespace {

// Credentials travel from the context through the profile to the identity client, and back the
// same way in a new run. The restart drops the context that held them, so what
// getProxyCredentials() returns afterwards has to come from what was stored.
TEST_F(SignInAdapter, ProxyCredentialsKeptOnDiskServeALaterRun) {
  initialize();
  context->setProxyCredentials("proxy-user", "pr0xy-Pa55", true);
  profile->setProxyCredentials();
  EXPECT_EQ(calls("storeProxyCredentials").back()["remember"].asBool(), true);
  restart();
  initialize();
  EXPECT_TRUE(profile->getProxyCredentials());
  std::string user, password;
  context->getProxyCredentials(user, password);
  EXPECT_EQ(user, "proxy-user");
  EXPECT_EQ(password, "pr0xy-Pa55");
  secrets.push_back("pr0xy-Pa55");

  // A failed store is reported and logged without the password.
  scenario(R"({"storeProxyCredentialsError":9})");
  // The new scenario is in place before the restart, so the client of this run is created with the
  // failing store.
  restart();
  initialize();
  // The password is already in the secrets list, so TearDown also checks the lines logged by this
  // failure.
  context->setProxyCredentials("proxy-user", "pr0xy-Pa55", false);
  profile->setProxyCredentials();
  EXPECT_TRUE(loggedLine("Failed to set ProxyCredentials"));
  EXPECT_TRUE(loggedLine("StoreProxyCredentials API failed with 9 code"));
}

}  // namespace
