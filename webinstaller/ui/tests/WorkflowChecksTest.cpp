// The parent's steps from the locks to the main screen, through the real
// machine: each step's error branches as one table, then the transitions of
// the welcome, sign-in, notice and main-screen steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/volumes/Volumes.h"
#include "testing/ForkedChild.h"
#include "utility/FileUtils.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/OtherInstallerHandler.h"
#include "webinstaller/core/ProductInstallManager.h"
#include "webinstaller/core/WXMUtils.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {
namespace {

namespace fs = std::filesystem;
using W = WorkflowManager;

// The interface with the sign-in client, the services and the survey
// answered by the test; the page and analytics stay real.
class ChecksParts : public TestParts {
 public:
  bool initializeSignInClient() override { return true; }
  bool loadStoredProxyCredentials() override { return false; }
  void applyProxyCredentialsToProfile() override {}
  bool checkIfUserLoggedIn(UserProfile&) override { return userSignedIn; }
  // The error text is written on success too, so with the default empty profileError a passing
  // call hands back an empty string. A test that wants a failure sets both profileStatus and
  // profileError.
  int32_t storeDeviceTokenAndGetUserProfile(std::string& error) override {
    error = profileError;
    return profileStatus;
  }
  bool isType1Account() override { return type1; }
  std::string getSignedInUserGuid() override { return "user-guid"; }
  // Logs each request as the product code plus its mode, for example "ABC:async". Only a
  // synchronous fetch marks the catalogue as fetched signed in, which is the flag that lets the
  // signed-in compatibility step move on at its next pass.
  bool fetchProductsData(const std::string& code, bool asynchronous) override {
    fetches.push_back(code + (asynchronous ? ":async" : ":sync"));
    if (!asynchronous) fetchedSignedIn = true;
    return true;
  }
  bool isProductDataFetchedSignedIn() override { return fetchedSignedIn; }
  bool hasProductVersions() override { return versions; }
  bool fetchFeaturesData() override {
    ++featureFetches;
    return true;
  }
  // Counts the request and still forwards it, so the base class's own event path runs as well. The
  // count therefore tells how often the workflow asked, not how many events went out.
  void sendCarouselLoadEvent(bool start) override {
    if (start) ++carouselStarts;
    TestParts::sendCarouselLoadEvent(start);
  }
  void startSurveyWorkflow() override { ++surveyStarts; }

  bool userSignedIn = false;
  int32_t profileStatus = 0;
  std::string profileError;
  bool type1 = false;
  bool fetchedSignedIn = false;
  bool versions = true;
  std::vector<std::string> fetches;
  int featureFetches = 0;
  int carouselStarts = 0;
  int surveyStarts = 0;
};

// Fixture for the tests below. They arrange the sandbox, the context and the answers in `parts`,
// run one step of the real workflow, then read the returned record and the messages and events
// that were captured.
class Checks : public WorkflowTestOf<ChecksParts> {
 public:
  // Takes only the children of the root element; the surrounding config element is added here.
  void configure(const std::string& body) {
    context->configXml.initWithXml("<config>" + body + "</config>");
  }
  // Runs `state` once; the record afterwards.
  W::WorkflowData run(int32_t state) {
    // Only the state is forced. Whatever an earlier pass left in the record, such as a waiting UI
    // action, is not reset here. In the copy returned, a changed state means the step moved on and
    // the same state means it is holding.
    workflow->setCurrentState(state);
    workflow->executeCurrentState();
    return workflow->copyWorkflowData();
  }
  // Needs an exact match of both subtype and value, anywhere in the list recorded so far. In a
  // test with several runs, the match may therefore come from an earlier one. It takes parts.mutex
  // itself, so a caller must not already hold it.
  bool ingested(const std::string& subtype, const std::string& value) {
    std::lock_guard<std::mutex> lock(parts.mutex);
    return std::any_of(parts.events.begin(), parts.events.end(), [&](const TestParts::Event& e) {
      return e.subtype == subtype && e.value == value;
    });
  }
  // Looks only at the name of the service event, under the same lock and over the same whole-test
  // span as ingested().
  bool served(const std::string& name) {
    std::lock_guard<std::mutex> lock(parts.mutex);
    return std::any_of(parts.serviceEvents.begin(), parts.serviceEvents.end(),
                       [&](const auto& e) { return e.first == name; });
  }
  // A case-sensitive volume at the mount point; the startup volume for "".
  void recordSensitiveVolume(const std::string& mountPoint) {
    lumora::platform::VolumeFacts facts;
    facts.name = "Sensitive";
    facts.caseSensitive = true;
    // A failed ASSERT leaves only this helper. The calling test records the failure but carries
    // on.
    ASSERT_TRUE(mountPoint.empty() ? lumora::platform::recordStartupVolume(facts)
                                   : lumora::platform::recordVolume(mountPoint, facts));
  }

};

// A process holding the bootstrapper lock until the test ends.
std::unique_ptr<lumora::testing::ForkedChild> holdBootstrapperLock() {
  // The lock is taken in a separate process, so the workflow meets it as it would meet another
  // running installer. The child reports 'y' or 'n' and then blocks in hear(), which keeps the
  // mutex object in scope and the lock held.
  auto child = std::make_unique<lumora::testing::ForkedChild>([](lumora::testing::ForkedChild& self) {
    KIVAUtils::SystemLevelMutex mutex(KIVAUtils::BOOTSTRAPPER_LOCK_ID);
    self.tell(mutex.acquireLock() ? 'y' : 'n');
    self.hear();
    return 0;
  });
  // Waiting for the answer guarantees that the lock is already held when the caller goes on. This
  // is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(child->expect(), 'y');
  return child;
}

// One row of the error table: how to set up the fault, which step to run once, and what the record
// and the alert must then show. An interactive row keeps its state with error code 0 and carries
// its number in the shown code, while a silent row has the number in the record and ends the run.
struct ErrorCase {
  const char* name;
  int32_t state;
  // Called after any lock holder has started and just before the single pass, so whatever it sets
  // is what the step sees.
  std::function<void(Checks&, lumora::testing::Sandbox&, ApplicationContext&, ChecksParts&)> arrange;
  int32_t wantState;      // the state after the pass
  int32_t wantCode;       // the record's error code (0 while an alert holds the state)
  bool wantRecoverable;
  const char* wantText;   // the record's error text
  // Compared as a suffix only, so an empty value accepts whatever code is shown.
  const char* wantShown;  // the shown code's tail ("" none)
  const char* wantAlert;  // the alert's message key ("" none)
  int wantButtons;        // the alert's button set, -1 any
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it, a failure
// would show the raw bytes of the struct instead of the row's name.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// A class apart from Checks because TEST_P needs the parameter interface, while the TEST_F cases
// use the plain fixture.
class ChecksErrors : public Checks, public ::testing::WithParamInterface<ErrorCase> {};

const ErrorCase kErrorCases[] = {
    {"BootstrapperLockHeldInASilentRun", W::ACQUIRE_LOCKS,
     [](Checks&, lumora::testing::Sandbox&, ApplicationContext& c, ChecksParts&) {
       // The lock itself is taken by the test body for every ACQUIRE_LOCKS row. This row adds only
       // the silent run, which turns the wait for the other installer into an end with code 81.
       c.silentMode = true;
       c.adminMode = true;
     },
     W::TERMINATE_QBT, 81, true, "BootsrapperLockAcquireFailed", "", "", -1},
    {"OldOsInAnInteractiveRun", W::CHECK_GENERAL_SYSTEM_REQUIREMENTS,
     [](Checks&, lumora::testing::Sandbox& box, ApplicationContext&, ChecksParts&) {
       // 10.11.6 is refused with the default install mode, while 10.12.0 passes with mode 0 in
       // SystemRequirementsPassByMediaKind.
       box.setOSVersion("10.11.6", "15G31");
     },
     W::CHECK_GENERAL_SYSTEM_REQUIREMENTS, 0, false, "older-os", "21",
     "qzi.error.init.compatibility.osVersion.misMatch.upgradeOS", 0},
    {"OldOsWithTheLegacyInstallerOffered", W::CHECK_GENERAL_SYSTEM_REQUIREMENTS,
     [](Checks& t, lumora::testing::Sandbox& box, ApplicationContext&, ChecksParts&) {
       box.setOSVersion("10.11.6", "15G31");
       // With this flag the same old system gives a recoverable error, a different message and
       // button set 5 instead of 0.
       t.configure("<legacySunpathAvailable>true</legacySunpathAvailable>");
     },
     W::CHECK_GENERAL_SYSTEM_REQUIREMENTS, 0, true, "older-os", "21",
     "qzi.error.init.compatibility.osVersion.misMatch.sunpathOneAvailable.mac", 5},
    {"OldOsInASilentRun", W::CHECK_GENERAL_SYSTEM_REQUIREMENTS,
     [](Checks&, lumora::testing::Sandbox& box, ApplicationContext& c, ChecksParts&) {
       // The same fault as the interactive rows, but with nobody to ask: 21 goes into the record's
       // error code, the error text stays empty and the run terminates.
       box.setOSVersion("10.11.6", "15G31");
       c.silentMode = true;
       c.adminMode = true;
     },
     W::TERMINATE_QBT, 21, false, "", "", "", -1},
    {"CaseSensitiveSystemVolume", W::CHECK_GENERAL_SYSTEM_REQUIREMENTS,
     [](Checks& t, lumora::testing::Sandbox&, ApplicationContext&, ChecksParts&) {
       // The empty mount point selects the startup volume.
       t.recordSensitiveVolume("");
     },
     W::CHECK_GENERAL_SYSTEM_REQUIREMENTS, 0, false, "", "22", "qzi.error.init.caseSensitiveVolume", 0},
    {"CaseSensitiveUserVolume", W::CHECK_GENERAL_SYSTEM_REQUIREMENTS,
     [](Checks& t, lumora::testing::Sandbox& box, ApplicationContext&, ChecksParts&) {
       std::string kiva;
       ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_USER_KIVA, kiva));
       fs::create_directories(kiva);
       // Only the volume at the home directory is marked case-sensitive and the startup volume is
       // left alone, so code 22 has to come from the check of the user's side.
       t.recordSensitiveVolume(box.home());
     },
     W::CHECK_GENERAL_SYSTEM_REQUIREMENTS, 0, false, "", "22", "qzi.error.init.caseSensitiveVolume", 0},
    {"TranslatedEsdMediaWithoutArm64", W::CHECK_GENERAL_SYSTEM_REQUIREMENTS,
     [](Checks&, lumora::testing::Sandbox&, ApplicationContext& c, ChecksParts&) {
       // All three values matter. Architecture 2 with platform "mac" is refused for install mode
       // 1, yet the same pair passes with mode 0, and mode 1 passes once the platform is
       // "macarm64".
       c.installMode = 1;
       c.osArchitecture = 2;
       c.workflowManager->zqzApplication.zqzPlatform = "mac";
     },
     W::CHECK_GENERAL_SYSTEM_REQUIREMENTS, 0, false, "", "25",
     "qzi.error.install.invalidArchitecture.mac", 0},
    {"NoNetwork", W::CHECK_FOR_NETWORK,
     [](Checks&, lumora::testing::Sandbox&, ApplicationContext&, ChecksParts& p) {
       // State 3 raises a recoverable error alert with button set 1. State 2, used in
       // ProxyAndNetworkChecksChooseTheNextStep, leads to the proxy prompt instead.
       p.networkState = 3;
       p.probedNetworkState = 3;
     },
     W::CHECK_FOR_NETWORK, 0, true, "CDN_SERVER_ERROR", "206", "", 1},
    {"SignedInCatalogueWithoutVersions", W::CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH,
     [](Checks&, lumora::testing::Sandbox&, ApplicationContext& c, ChecksParts& p) {
       c.productInstallManager = std::make_unique<ProductInstallManager>();
       p.versions = false;
     },
     W::CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH, 0, true, "", "405",
     "qzi.error.product.platformIneligible.generic", 4},
    {"MainScreenWithoutAChild", W::SHOW_MAIN_SCREEN,
     [](Checks&, lumora::testing::Sandbox&, ApplicationContext& c, ChecksParts&) {
       // The gateway's last error is appended to the fixed text, giving
       // "OtherProcessInactive-processLaunchFailed". The run is not an administrator's, so it
       // cannot go on without the child.
       c.messageGateway->lastError = "-processLaunchFailed";
     },
     W::SHOW_MAIN_SCREEN, 0, false, "OtherProcessInactive-processLaunchFailed", "1", "", 0},
};

TEST_P(ChecksErrors, RaiseTheirErrorAndHoldOrEndTheRun) {
  const ErrorCase& c = GetParam();
  std::unique_ptr<lumora::testing::ForkedChild> holder;
  // Only the lock step needs a rival process. The holder is declared outside the condition so that
  // it lives until the test returns; a narrower scope would release the lock before the pass.
  if (c.state == W::ACQUIRE_LOCKS) holder = holdBootstrapperLock();
  c.arrange(*this, box, *context, parts);
  const W::WorkflowData after = run(c.state);

  EXPECT_EQ(after.state, c.wantState);
  EXPECT_EQ(after.errorCode, c.wantCode);
  EXPECT_EQ(after.recoverable != 0, c.wantRecoverable);
  EXPECT_EQ(std::string(after.errorText), c.wantText);
  const std::string shown = after.shownErrorCode;
  // Checks that the shown code ends with the wanted digits. The size test must come first: for a
  // shown "21" and a wanted "206", 2 - 3 would wrap round to a huge position and compare() would
  // throw.
  EXPECT_TRUE(shown.size() >= std::strlen(c.wantShown) &&
              shown.compare(shown.size() - std::strlen(c.wantShown), std::string::npos,
                            c.wantShown) == 0)
      << shown;
  // A silent run must send the page no message at all, so there is no alert left to examine.
  if (context->silentMode) {
    EXPECT_TRUE(mediator->messages().empty());
    return;
  }
  // An interactive run shows the alert and waits for the user.
  EXPECT_EQ(after.uiAction, W::UI_ACTION_WAIT);
  const Json::Value alert = mediator->lastJson("showErrorAlert");
  // Stops here if no alert was sent, since the checks below index into the object.
  ASSERT_TRUE(alert.isObject()) << mediator->lastData("showErrorAlert");
  if (*c.wantAlert) {
    EXPECT_EQ(alert["errorType"].asString(), c.wantAlert);
  }
  if (c.wantButtons >= 0) {
    // The expected buttons are built by the view mediator from the set number, so this proves
    // which set was chosen, not what the set contains.
    const Json::Value want = context->viewMediator->getButtonsData(c.wantButtons);
    EXPECT_EQ(alert["buttonsData"], want);
  }
}

// The row's name becomes the test's suffix, as in
// EachBranch/ChecksErrors.RaiseTheirErrorAndHoldOrEndTheRun/NoNetwork. Names must therefore be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachBranch, ChecksErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Checks, TheOldOsAlertIsOfKindThreeAndTold) {
  box.setOSVersion("10.11.6", "15G31");
  run(W::CHECK_GENERAL_SYSTEM_REQUIREMENTS);
  const Json::Value alert = mediator->lastJson("showErrorAlert");
  // Here the whole code must equal "21", whereas the table compares only its tail.
  EXPECT_EQ(alert["errorCode"].asString(), "21");
  EXPECT_EQ(alert["errorTitle"].asString(), "qzi.error.install.title");
  EXPECT_TRUE(ingested("qz-installer", "older-os"));
}

TEST_F(Checks, SystemRequirementsPassByMediaKind) {
  struct Case {
    const char* os;
    int32_t installMode;
    int32_t architecture;
    const char* platform;
    int32_t want;
  } cases[] = {
      {"10.12.0", 0, 1, "", W::CHECK_FOR_PROXY},
      {"10.8.0", 1, 1, "", W::CHECK_FOR_PROXY},  // ESD media need only 10.7
      {"10.8.0", 5, 1, "", W::CHECK_FOR_PROXY},  // and OEM-ESD media too
      {"12.6.1", 1, 2, "macarm64", W::CHECK_FOR_PROXY},
      {"12.6.1", 0, 2, "mac", W::CHECK_FOR_PROXY},  // only ESD media carry a platform
  };
  // One workflow serves all cases, so each sets every input afresh. The messages are not cleared
  // in between, so the empty alert data also covers the cases before it.
  for (const Case& c : cases) {
    box.setOSVersion(c.os, "1A1");
    context->installMode = c.installMode;
    context->osArchitecture = c.architecture;
    workflow->zqzApplication.zqzPlatform = c.platform;
    EXPECT_EQ(run(W::CHECK_GENERAL_SYSTEM_REQUIREMENTS).state, c.want) << c.os << " " << c.installMode;
    EXPECT_EQ(mediator->lastData("showErrorAlert"), "");
  }
}

TEST_F(Checks, LocksHeldStartTheServingEnd) {
  // Fetched before the pass so that the same object can be inspected afterwards for the mode the
  // step gave it.
  OtherInstallerHandler* handler = context->getOtherInstallerHandler();
  const W::WorkflowData after = run(W::ACQUIRE_LOCKS);
  EXPECT_EQ(after.state, W::CHECK_GENERAL_SYSTEM_REQUIREMENTS);
  EXPECT_EQ(after.screen, W::SPINNER_BEFORE_WELCOME_SCREEN);
  EXPECT_EQ(handler->mode, OtherInstallerHandler::kServing);
}

TEST_F(Checks, ASilentRunServesNoOtherInstaller) {
  context->silentMode = true;
  EXPECT_EQ(run(W::ACQUIRE_LOCKS).state, W::CHECK_GENERAL_SYSTEM_REQUIREMENTS);
  // Reads the field directly instead of calling the getter: null shows that the silent pass left
  // no handler behind.
  EXPECT_EQ(context->otherInstallerHandler, nullptr);
}

TEST_F(Checks, LocksHeldElsewhereAskTheOtherInstallerAndWait) {
  auto holder = holdBootstrapperLock();
  OtherInstallerHandler* handler = context->getOtherInstallerHandler();
  handler->stopRequested = true;  // nobody answers in this sandbox
  const W::WorkflowData after = run(W::ACQUIRE_LOCKS);
  // The interactive counterpart of BootstrapperLockHeldInASilentRun: the state is held with a
  // waiting UI action and no error code or alert.
  EXPECT_EQ(after.state, W::ACQUIRE_LOCKS);
  EXPECT_EQ(after.uiAction, W::UI_ACTION_WAIT);
  EXPECT_EQ(after.errorCode, 0);
  EXPECT_EQ(handler->mode, OtherInstallerHandler::kAsking);
  EXPECT_EQ(mediator->lastData("showErrorAlert"), "");
}

TEST_F(Checks, ProxyAndNetworkChecksChooseTheNextStep) {
  context->silentMode = true;
  // A silent run leaves the proxy step straight for the package download, without passing through
  // the network check.
  EXPECT_EQ(run(W::CHECK_FOR_PROXY).state, W::DOWNLOAD_AND_LOAD_PKR);
  context->silentMode = false;
  EXPECT_EQ(run(W::CHECK_FOR_PROXY).state, W::CHECK_FOR_NETWORK);

  EXPECT_EQ(run(W::CHECK_FOR_NETWORK).state, W::CHECK_FOR_PLATFORM_COMPATIBILITY);
  parts.networkState = 2;
  const W::WorkflowData held = run(W::CHECK_FOR_NETWORK);
  EXPECT_EQ(held.state, W::CHECK_FOR_NETWORK);
  EXPECT_EQ(held.uiAction, W::UI_ACTION_WAIT);
  EXPECT_EQ(mediator->names().back(), "showProxyAlert");

  // A stub run has nobody to ask: the demand ends it with the proxy error.
  context->stubMode = true;
  // The held pass above left UI_ACTION_WAIT in the record and run() sets only the state, so the
  // wait is cleared by hand before the next pass.
  workflow->setCurrentUIAction(W::UI_ACTION_NONE);
  // The prompt from the earlier pass is still in the list. Remembering the length lets the count
  // below look only at messages sent by the stub run.
  const size_t shown = mediator->names().size();
  const W::WorkflowData ended = run(W::CHECK_FOR_NETWORK);
  EXPECT_EQ(ended.state, W::TERMINATE_QBT);
  EXPECT_EQ(ended.errorCode, 212);
  const auto names = mediator->names();
  EXPECT_EQ(std::count(names.begin() + static_cast<std::ptrdiff_t>(shown), names.end(), "showProxyAlert"), 0)
      << "no prompt in a stub run";
}

TEST_F(Checks, ProductChecksByInstallKind) {
  // The code is configured in lower case but requested as "ABC", so the workflow must put it in
  // upper case before fetching.
  configure("<qrpCode>abc</qrpCode>");
  EXPECT_EQ(run(W::CHECK_FOR_PLATFORM_COMPATIBILITY).state, W::CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  EXPECT_EQ(parts.fetches, std::vector<std::string>{"ABC:async"});
  EXPECT_EQ(run(W::CHECK_PRODUCT_SYSTEM_REQUIREMENTS).state, W::SHOW_WELCOME_SCREEN);

  // The signed-in fetch happens once; the next pass goes on.
  EXPECT_EQ(run(W::CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH).state,
            W::CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH);
  // The first signed-in pass made the synchronous fetch, which set fetchedSignedIn. This one finds
  // the flag set and goes on to the notice screen, and the list still holds just one ":sync"
  // entry.
  EXPECT_EQ(run(W::CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH).state, W::SHOW_GDPR_SCREEN);
  EXPECT_EQ(parts.fetches, (std::vector<std::string>{"ABC:async", "ABC:sync"}));
  EXPECT_EQ(run(W::CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH).state, W::SHOW_GDPR_SCREEN);

  // The desktop app alone asks for no catalogue.
  parts.fetches.clear();
  configure("<qrpCode>KQZK</qrpCode>");
  EXPECT_EQ(run(W::CHECK_FOR_PLATFORM_COMPATIBILITY).state, W::SHOW_WELCOME_SCREEN);
  // Clears the mark left by the earlier fetch. Otherwise the step could skip the catalogue because
  // it was already fetched, and not because of the product code.
  parts.fetchedSignedIn = false;
  EXPECT_EQ(run(W::CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH).state, W::SHOW_GDPR_SCREEN);
  EXPECT_TRUE(parts.fetches.empty());
}

// The screen appears when it has something to tell: elevation for a user without administrator
// rights, or login items on the newer system. With neither, as in the third case, the workflow
// goes straight to sign-in.
TEST_F(Checks, WelcomeScreenByRightsSystemAndSignIn) {
  struct Case {
    const char* name;
    bool admin;
    const char* os;
    bool signedIn;
    int32_t want;
    const char* welcome;  // the screen's data, "" none
    const char* signedOnDevice;
  } cases[] = {
      {"user, older system", false, "12.6", false, W::SHOWING_WELCOME_SCREEN,
       R"({"showElevationInfo":true,"showLoginItemInfo":false,"showSSOInfo":false})", "no"},
      {"administrator, newer system", true, "13.1", true, W::SHOWING_WELCOME_SCREEN,
       R"({"showElevationInfo":false,"showLoginItemInfo":true,"showSSOInfo":false})", "yes"},
      {"administrator, older system", true, "12.6", false, W::START_SIGNIN_WORKFLOW, "", "no"},
  };
  for (const Case& c : cases) {
    // Without this, the third case, which shows no screen, would still find the second case's
    // welcome data.
    mediator->clear();
    context->adminMode = c.admin;
    context->zsuMode = true;  // no helper to bless in this sandbox
    box.setOSVersion(c.os, "1A1");
    parts.userSignedIn = c.signedIn;
    EXPECT_EQ(run(W::SHOW_WELCOME_SCREEN).state, c.want) << c.name;
    // A shown screen's data ends in a newline, which the table leaves out; an empty entry means
    // that no welcome message was sent.
    EXPECT_EQ(mediator->lastData("showWelcomeScreen"), *c.welcome ? c.welcome + std::string("\n") : "")
        << c.name;
    EXPECT_EQ(workflow->signedIn, c.signedIn) << c.name;
    EXPECT_TRUE(ingested("signed-on-device", c.signedOnDevice)) << c.name;
  }
  EXPECT_TRUE(ingested("signed-on-web", "no"));
  EXPECT_TRUE(served("qbt-welcome-skipped"));

  // Signed in on the web page, but its browser is not one the sign-in can
  // use: an administrator on an older system gets no welcome screen.
  mediator->clear();
  // Administrator rights and system 12.6 still stand from the last table case, so only the web
  // sign-in and its browser are new here.
  configure("<userGuid>web-guid</userGuid>");
  WebSSOBrowserInfo::getInstance()->browserKey = "no-such-browser";
  parts.userSignedIn = false;
  EXPECT_EQ(run(W::SHOW_WELCOME_SCREEN).state, W::START_SIGNIN_WORKFLOW);
  EXPECT_EQ(mediator->lastData("showWelcomeScreen"), "");
  EXPECT_TRUE(ingested("signed-on-web", "yes"));
  EXPECT_TRUE(served("qbt-webSSO-skipped"));
  {
    // The iterator points into parts.events, so the lock is held until the last read through it.
    // The block must end before served() is called, because that locks the same non-recursive
    // mutex and would deadlock.
    std::lock_guard<std::mutex> lock(parts.mutex);
    const auto skipped = std::find_if(parts.events.begin(), parts.events.end(), [](const auto& e) {
      return e.subtype == "sso-experience" && e.value == "skipped";
    });
    ASSERT_NE(skipped, parts.events.end());
    EXPECT_EQ(skipped->extra.at("event.error_desc"), "browser-not-supported");
    EXPECT_EQ(skipped->extra.at("event.error_type"), "wxm");
  }
  EXPECT_TRUE(served("qbt-already-signed-in"));
  EXPECT_TRUE(served("qbt-welcome"));
}

TEST_F(Checks, SignInStepsAndTheirResults) {
  configure("<userGuid>web-guid</userGuid>");
  workflow->signedIn = false;
  EXPECT_EQ(run(W::START_SIGNIN_WORKFLOW).state, W::SHOWING_SIGNIN_SCREEN);
  EXPECT_EQ(mediator->signInLoads().size(), 1u);

  // A user already signed in skips the sign-in view, and the login event carries the id from the
  // configuration. After SIGNIN_COMPLETE it carries the one from getSignedInUserGuid() instead.
  workflow->signedIn = true;
  EXPECT_EQ(run(W::START_SIGNIN_WORKFLOW).state, W::SHOW_GDPR_SCREEN);
  EXPECT_TRUE(ingested("user-login", "web-guid"));

  EXPECT_EQ(run(W::SIGNIN_COMPLETE).state, W::CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH);
  EXPECT_TRUE(ingested("user-login", "user-guid"));
  EXPECT_TRUE(ingested("signin", "pavo"));
  EXPECT_TRUE(served("qbt-login"));

  // A failed profile request sends the user back to the sign-in screen instead of ending the run.
  parts.profileStatus = -1;
  parts.profileError = "storeDeviceToken-failed";
  const W::WorkflowData failed = run(W::SIGNIN_COMPLETE);
  EXPECT_EQ(failed.state, W::SHOWING_SIGNIN_SCREEN);
  // Only the first ten characters are compared, which is enough to show that the description
  // starts with the profile error's text.
  EXPECT_EQ(failed.errorDescription.substr(0, 10), std::string("storeDevic"));
}

TEST_F(Checks, NoticeScreenOnlyForTypeOneAccountsNotYetAccepted) {
  // type1 is still false, so the notice is skipped and reported as "skipped", while the features
  // fetch and the profile update still happen in the same pass.
  EXPECT_EQ(run(W::SHOW_GDPR_SCREEN).state, W::SHOW_MAIN_SCREEN);
  EXPECT_TRUE(ingested("pii-accepted-on-device", "skipped"));
  EXPECT_EQ(parts.featureFetches, 1);
  EXPECT_NE(mediator->lastData("updateUserProfile"), "");

  parts.type1 = true;
  const W::WorkflowData shown = run(W::SHOW_GDPR_SCREEN);
  EXPECT_EQ(shown.state, W::SHOWING_GDPR_SCREEN);
  EXPECT_EQ(shown.screen, W::GDPR_SCREEN);
  EXPECT_TRUE(mediator->lastJson("showGDPRScreen")["showPIINotice"].asBool());

  // The event reports the button's translated label, so the translation has to be in place before
  // the pass.
  mediator->translations["qzi.welcome.gdpr.continue"] = "Continue";
  EXPECT_EQ(run(W::GDPR_SCREEN_SHOWN).state, W::SHOW_MAIN_SCREEN);
  EXPECT_TRUE(ingested("continue", "Continue"));
  EXPECT_TRUE(W::isPIINoticeShown());

  // Accepted once, never shown again.
  mediator->clear();
  // type1 is still true, so what skips the notice now is the earlier acceptance, reported as "yes"
  // and not "skipped".
  EXPECT_EQ(run(W::SHOW_GDPR_SCREEN).state, W::SHOW_MAIN_SCREEN);
  EXPECT_TRUE(ingested("pii-accepted-on-device", "yes"));
  EXPECT_EQ(mediator->lastData("showGDPRScreen"), "");
}

TEST_F(Checks, MainScreenWaitsForAConnectingChildThenHandsOver) {
  MessageGateway& gateway = *context->messageGateway;
  // Link state 1 holds the step without an error. Each pass sends both screens again, hence the
  // counts of two below.
  gateway.linkState = 1;
  for (int pass = 0; pass < 2; ++pass)
    EXPECT_EQ(run(W::SHOW_MAIN_SCREEN).state, W::SHOW_MAIN_SCREEN);
  const std::vector<std::string> names = mediator->names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "showMainScreen"), 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "showProgressScreen"), 2);
  EXPECT_EQ(parts.carouselStarts, 2);  // asked twice, sent once by the client
  EXPECT_EQ(parts.surveyStarts, 2);
  EXPECT_EQ(workflow->copyWorkflowData().zqzProgress, 1.0f);

  // Link state 2 releases the step, again without administrator rights.
  gateway.linkState = 2;
  EXPECT_EQ(run(W::SHOW_MAIN_SCREEN).state, W::DOWNLOAD_ZQZ_APPLICATION_XML);

  // An administrator run needs no child; a silent one starts no survey.
  gateway.linkState = 0;
  context->adminMode = true;
  context->silentMode = true;
  // The counter still holds the two starts from the waiting passes, so it is reset to make the
  // zero below speak for the silent pass alone.
  parts.surveyStarts = 0;
  EXPECT_EQ(run(W::SHOW_MAIN_SCREEN).state, W::DOWNLOAD_ZQZ_APPLICATION_XML);
  EXPECT_EQ(parts.surveyStarts, 0);
}

TEST_F(Checks, AnAdministratorRunWalksFromTheLocksToTheHandOver) {
  // The desktop app alone, on an older system, nobody signed in yet.
  configure("<qrpCode>KQZK</qrpCode>");
  context->adminMode = true;
  context->zsuMode = true;  // no helper to bless in this sandbox
  // Forces only the first state and then lets the workflow choose each next one, unlike run(),
  // which sets the state every time. The result is the path of distinct states up to and including
  // `until`.
  auto walk = [&](int32_t from, int32_t until) {
    std::vector<int32_t> states;
    workflow->setCurrentState(from);
    // The limit ends the loop when a step never moves on, so the test fails on a shortened path
    // instead of hanging.
    for (int pass = 0; pass < 20; ++pass) {
      const int32_t state = workflow->getCurrentState();
      // A step that takes several passes is listed once, so the expected paths do not depend on
      // how many passes it needs.
      if (states.empty() || states.back() != state) states.push_back(state);
      // Leaves before the last state is executed: the walk proves that it is reached, not what it
      // does.
      if (state == until) break;
      workflow->executeCurrentState();
    }
    return states;
  };
  EXPECT_EQ(walk(W::ACQUIRE_LOCKS, W::SHOWING_SIGNIN_SCREEN),
            (std::vector<int32_t>{W::ACQUIRE_LOCKS, W::CHECK_GENERAL_SYSTEM_REQUIREMENTS,
                                  W::CHECK_FOR_PROXY, W::CHECK_FOR_NETWORK,
                                  W::CHECK_FOR_PLATFORM_COMPATIBILITY, W::SHOW_WELCOME_SCREEN,
                                  W::START_SIGNIN_WORKFLOW, W::SHOWING_SIGNIN_SCREEN}));
  EXPECT_EQ(mediator->signInLoads().size(), 1u);
  // The sign-in views end in SIGNIN_COMPLETE.
  EXPECT_EQ(walk(W::SIGNIN_COMPLETE, W::DOWNLOAD_ZQZ_APPLICATION_XML),
            (std::vector<int32_t>{W::SIGNIN_COMPLETE, W::CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH,
                                  W::SHOW_GDPR_SCREEN, W::SHOW_MAIN_SCREEN,
                                  W::DOWNLOAD_ZQZ_APPLICATION_XML}));
  // The configured code needs no catalogue, which is also why neither product requirements step
  // appears in the two paths.
  EXPECT_TRUE(parts.fetches.empty());
  EXPECT_EQ(mediator->lastData("showErrorAlert"), "");
}

}  // namespace
}  // namespace webinstaller::testing
