// The page-message dispatcher of the view mediator: every row's effect on
// the workflow record, the application context and the analytics events (read
// from the ingest simulator after finalize), the quit feedback, the file
// addresses it opens and refuses, what the trace line masks, and the child's
// refusal of what opens or starts something.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/root/MachineFiles.h"
#include "testing/DeepJson.h"
#include "testing/Files.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"
#include "webinstaller/ui/tests/IngestCollector.h"

namespace {

using namespace webinstaller_tests;
using webinstaller::WorkflowManager;
using WM = webinstaller::WorkflowManager;

// The search restarts one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The tests use it to prove how many times a refusal was logged, not just
// that it was.
size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The silent mediator with translations that show their key.
class TranslatingMediator : public webinstaller::ViewMediatorSilent {
 public:
  // An expected text such as "[qzi.common.continue]" proves that the event's value was looked up
  // by that key and not written out in the code under test.
  std::string getLocalizedString(const std::string& key) override { return "[" + key + "]"; }
};

// One expected event: its four main fields and some of the others.
struct Expected {
  // The defaults let a row name just the four main fields. `f` holds further fields with their
  // exact values, `a` the names of fields that the event must not carry.
  Expected(std::string s, std::string t, std::string st, std::string v, Map f = {},
           std::vector<std::string> a = {})
      : subcategory(std::move(s)), type(std::move(t)), subtype(std::move(st)), value(std::move(v)),
        fields(std::move(f)), absent(std::move(a)) {}
  // An empty `value` is not compared at all, while the other three texts must match even when
  // empty.
  std::string subcategory, type, subtype, value;
  Map fields;
  // A name listed here must not also be in `fields`: the lookup there would add the key and make
  // the absence check fail.
  std::vector<std::string> absent;
};

class PageDispatch : public IngestCollector {
 protected:
  void SetUp() override {
    IngestCollector::SetUp();
    box.installProgram("/usr/bin/open", OPEN_STANDIN);
    start();
    context->zsuMode = true;
  }
  WorkflowManager& workflow() { return *context->workflowManager; }
  WM::WorkflowData record() { return workflow().copyWorkflowData(); }
  // Gives each row a known starting point. Clearing `uiAction` and `quitConfirmed` matters as much
  // as setting the state, since a value left by the row before could pass for the effect of the
  // next message. All three are written under the record's lock, so no reader that takes it sees
  // half of the change.
  void setRecord(int32_t state, int32_t action) {
    std::lock_guard<std::recursive_mutex> lock(workflow().recordLock);
    workflow().workflowData.state = state;
    workflow().workflowData.uiAction = action;
    workflow().workflowData.quitConfirmed = 0;
  }
  // The lines the fixture's logger received, one a line.
  std::string wxmLog() const {
    // Each message ends with a line break, so a search for a text between two line breaks matches
    // a whole message and not a part of one.
    std::string all;
    for (const auto& record : log.records()) all += record.message + "\n";
    return all;
  }
  // A file that does not exist yet gives an empty list, so the tests can ask before anything was
  // opened.
  std::vector<std::string> opened() const {
    std::vector<std::string> urls;
    std::ifstream in(box.path(lumora::platform::files::kOpenedURLsFile));
    for (std::string line; std::getline(in, line);) urls.push_back(line);
    return urls;
  }
  // The events after finalize, matched in order with `expected`.
  void expectEvents(const std::vector<Expected>& expected) {
    // Call this last and once in a test: it finishes the run to get at the events. That is why the
    // tests collect their expectations over all rows and compare them in one go.
    const std::vector<Event> all = finishAndRead(expected.size());
    std::vector<Event> sent;
    // Events without a subcategory are left out here and do not count towards the expected number.
    for (const Event& e : all)
      if (e.data.count("event.subcategory")) sent.push_back(e);
    // The sizes must agree before the loop, which indexes both lists with the same `i`. A mismatch
    // ends this helper and prints what was received.
    ASSERT_EQ(sent.size(), expected.size()) << dump();
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].subcategory + " " + expected[i].type + " " + expected[i].subtype);
      // A copy, because looking up a missing key with [] adds it with an empty text. A missing
      // field therefore compares equal to an expected empty one.
      Map data = sent[i].data;
      EXPECT_EQ(data["event.subcategory"], expected[i].subcategory);
      EXPECT_EQ(data["event.type"], expected[i].type);
      EXPECT_EQ(data["event.subtype"], expected[i].subtype);
      if (!expected[i].value.empty()) {
        EXPECT_EQ(data["event.value"], expected[i].value);
      }
      for (const auto& [key, value] : expected[i].fields) EXPECT_EQ(data[key], value) << key;
      // Uses `count` and not [], which could not tell a missing field from an empty one. The row
      // with an empty "action" needs this: "content.action" must not be sent at all.
      for (const std::string& key : expected[i].absent) EXPECT_EQ(data.count(key), 0u) << key;
    }
  }

  TranslatingMediator mediator;
};

// Sends the rows one after another through a single mediator and context, so what a row sets
// outside the record stays for the later ones. State and action are checked after each row, the
// events and lasting settings at the end.
TEST_F(PageDispatch, EveryRowActsAsTheTableSays) {
  struct Row {
    const char* name;
    std::string data;
    int32_t stateBefore;
    int32_t stateAfter;
    int32_t actionAfter;
    std::vector<Expected> events;
    // Looked for in the whole log so far, so a text that an earlier row also logs would not prove
    // anything about this one. Empty means no check.
    std::string logged;
  };
  // The starting state for rows that do not depend on it. A row with `kAny` before and after also
  // shows that its message leaves the state alone; the retry row expects this state's name in
  // "ui.sequence".
  const int32_t kAny = WM::CHECK_FOR_NETWORK;
  // Read once before the first message, so the rows using it also expect that no message changes
  // the current subcategory.
  const std::string screen = QBTIngestWrapper::getInstance()->getCurrentSubcategory();
  const std::vector<Row> rows = {
      {"cancelButtonClicked", "", kAny, kAny, WM::UI_ACTION_QUIT_REQUESTED, {}, ""},
      {"quitConfirmationNoClicked", "later", kAny, kAny, WM::UI_ACTION_CONTINUE,
       {{screen, "click", "continue-installation", "later"}}, ""},
      {"retryClicked", "", kAny, kAny, WM::UI_ACTION_RETRY,
       {{screen, "click", "retry", "", {{"ui.sequence", workflow().getStateName(kAny)}}}}, ""},
      {"proxyAlertLoginButtonClicked", "no json", kAny, kAny, WM::UI_ACTION_NONE, {}, ""},
      {"proxyAlertLoginButtonClicked",
       R"({"userName":"proxy-u","password":"Pw-Not-Logged","rememberMe":true})", kAny, kAny,
       WM::UI_ACTION_PROXY_CREDENTIALS, {}, ""},
      {"piiLearnMoreClicked", "", kAny, kAny, WM::UI_ACTION_NONE,
       {{"PII", "click", "learn-more", ""}}, ""},
      {"piiAccountPreferencesClicked", "", kAny, kAny, WM::UI_ACTION_NONE,
       {{"PII", "click", "account-preferences", ""}}, ""},
      {"helpMenuOpened", "", kAny, kAny, WM::UI_ACTION_NONE, {{"Help", "render", "menu", ""}}, ""},
      {"helpMenuItemClicked", R"({"type":"link","id":"faq","action":"https://help.example/a"})",
       kAny, kAny, WM::UI_ACTION_NONE,
       {{"Help", "click", "link", "faq", {{"content.action", "https://help.example/a"}}}}, ""},
      {"helpMenuItemClicked", R"({"type":"link","id":"faq2","action":""})", kAny, kAny,
       WM::UI_ACTION_NONE, {{"Help", "click", "link", "faq2", {}, {"content.action"}}}, ""},
      {"helpMenuItemClicked", "{broken", kAny, kAny, WM::UI_ACTION_NONE, {}, ""},
      {"chatClientInitialized", "ready", kAny, kAny, WM::UI_ACTION_NONE,
       {{"Help", "init", "chat", "ready"}}, ""},
      {"chatClientClicked", "", kAny, kAny, WM::UI_ACTION_NONE, {{"Help", "click", "chat", ""}},
       ""},
      {"delayToastAction", R"({"event.type":"render","event.subtype":"toast"})", kAny, kAny,
       WM::UI_ACTION_NONE, {{screen, "render", "toast", "slow-stall-toast"}}, ""},
      {"errorLinkClicked", "", kAny, kAny, WM::UI_ACTION_NONE, {}, "Errorlink data is empty"},
      {"errorLinkClicked", "https://help.example/e", kAny, kAny, WM::UI_ACTION_NONE,
       {{screen, "click", "errorLink", "https://help.example/e"}}, ""},
      {"gdprConfirmed", "", kAny, WM::GDPR_SCREEN_SHOWN, WM::UI_ACTION_NONE, {}, ""},
      {"openQZD", "", WM::PRODUCT_INSTALL_ERROR, WM::PRODUCT_INSTALL_ERROR, WM::UI_ACTION_NONE, {},
       ""},
      {"openQZD", "", kAny, WM::LAUNCH_QZD, WM::UI_ACTION_NONE,
       {{"UserSignals:QZD-Installed", "click", "open", ""}}, "sendSurveyData"},
      {"editLocationClicked", "", kAny, kAny, WM::UI_ACTION_NONE,
       {{screen, "click", "editInstallLocation", ""}}, "editLocationClicked"},
      // Data without a type sends nothing.
      {"surveyRendered", "{}", kAny, kAny, WM::UI_ACTION_NONE, {}, ""},
      {"surveyAction", "{}", kAny, kAny, WM::UI_ACTION_NONE, {}, ""},
      {"surveyAllQuestionsAnswered", "", kAny, kAny, WM::UI_ACTION_NONE, {}, "Set Survey State 4 : "},
      {"onboardingRendered", "{}", kAny, kAny, WM::UI_ACTION_NONE, {}, ""},
      {"postLWTWorkflowQuit", "", kAny, kAny, WM::UI_ACTION_NONE, {}, ""},
      {"ignoreProductInstall", "", kAny, kAny, WM::UI_ACTION_NONE, {}, ""},
      // An administrator parent needs no child: the state moves on.
      {"welcomeContinue", "", kAny, WM::START_SIGNIN_WORKFLOW, WM::UI_ACTION_NONE,
       {{"Elevation+SSO", "click", "continue", "[qzi.common.continue]",
         {{"event.context_guid", "qbt-welcome-continue-clicked"}}},
        {"Elevation+SSO", "check", "elevated-security", "skipped"}},
       "Admin and not child process. No need for IPC"},
      // Names are exact.
      {"CancelButtonClicked", "", kAny, kAny, WM::UI_ACTION_NONE, {}, ""},
      {"openURL", "https://a.example/", kAny, kAny, WM::UI_ACTION_NONE, {}, ""},
  };
  if (context->userProfile) context->userProfile->email = "user@example.com";
  // Filled in row order, which is the order in which the events must have been sent. Adding or
  // moving a row needs no other change.
  std::vector<Expected> events;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.data);
    // This message is expected to end with no action. Started from no action, the row would pass
    // even if the message did nothing, so it starts with a quit request that has to be cleared.
    setRecord(row.stateBefore, row.name == std::string("postLWTWorkflowQuit")
                                   ? WM::UI_ACTION_QUIT_REQUESTED
                                   : WM::UI_ACTION_NONE);
    mediator.handleMessageFromView(row.name, row.data);
    EXPECT_EQ(record().state, row.stateAfter);
    EXPECT_EQ(record().uiAction, row.actionAfter);
    if (!row.logged.empty()) {
      EXPECT_NE(wxmLog().find(row.logged), std::string::npos) << row.logged;
    }
    events.insert(events.end(), row.events.begin(), row.events.end());
  }
  // These come from the second proxy row. The first one, whose data is no JSON, had to leave the
  // action at none.
  std::string user, password;
  context->getProxyCredentials(user, password);
  EXPECT_EQ(user, "proxy-u");
  EXPECT_EQ(password, "Pw-Not-Logged");
  EXPECT_TRUE(context->getRememberProxyCredentials());
  // The only visible effect of the "ignoreProductInstall" row, whose state, action and events show
  // nothing.
  EXPECT_TRUE(context->configXml.isIgnoreProductInstall());
  // None of the rows may open an address, not even the help and error links that carry one: those
  // are just reported as events.
  EXPECT_TRUE(opened().empty());
  const std::string log = wxmLog();
  EXPECT_EQ(log.find("Pw-Not-Logged"), std::string::npos);
  // The line break directly after "data:" shows that the message was traced with its data held
  // back. Without this check, a log with no trace of the message would also pass the password
  // check above.
  EXPECT_NE(log.find("Processing message from view: proxyAlertLoginButtonClicked data:\n"),
            std::string::npos);
  expectEvents(events);
}

// Each case answers the quit question once. The answer settles two things apart from each other:
// whether logs are collected on quitting, and whether the feedback is reported, which needs the
// confirmation to have been shown.
TEST_F(PageDispatch, QuitFeedback) {
  struct Case {
    const char* what;
    bool lwtOn;
    bool shown;
    std::string data;
    int32_t action;
    std::vector<Expected> events;
  };
  const std::string screen = QBTIngestWrapper::getInstance()->getCurrentSubcategory();
  // In a raw string the backslashes stay, so this is JSON already escaped for use as a text inside
  // other JSON. Once the outer data is parsed, the feedback reads
  // {"feedbackOption":"TakingTooLong"}, as the event's value expects.
  const std::string tooLong = R"({\"feedbackOption\":\"TakingTooLong\"})";
  const std::string other = R"({\"feedbackOption\":\"NotNow\"})";
  const std::string desc = "[qzi.lwtConsent.desc]";
  // With consent, "TakingTooLong" gives error code 716 and another option 715; an empty feedback
  // gives none. With log collection off, the consent in the data has no effect. Data that does not
  // parse still quits, with an empty feedback value and no consent event.
  const std::vector<Case> cases = {
      {"taking too long, consent", true, true,
       R"({"feedback":")" + tooLong + R"(","lwtConsentValue":true})",
       WM::UI_ACTION_QUIT_WITH_LOG_COLLECTION,
       {{"Log Collection", "accept", "consent", desc, {{"event.error_code", "716"}}},
        {screen, "click", "feedback", R"({"feedbackOption":"TakingTooLong"})",
         {{"event.error_code", "716"}, {"event.count", "42"}}}}},
      {"another option, consent", true, false,
       R"({"feedback":")" + other + R"(","lwtConsentValue":true})",
       WM::UI_ACTION_QUIT_WITH_LOG_COLLECTION,
       {{"Log Collection", "accept", "consent", desc, {{"event.error_code", "715"}}}}},
      {"no consent", true, true, R"({"feedback":")" + other + R"(","lwtConsentValue":false})",
       WM::UI_ACTION_QUIT,
       {{"Log Collection", "decline", "consent", desc, {}, {"event.error_code"}},
        {screen, "click", "feedback", R"({"feedbackOption":"NotNow"})"}}},
      {"empty feedback, consent", true, false, R"({"feedback":"","lwtConsentValue":true})",
       WM::UI_ACTION_QUIT_WITH_LOG_COLLECTION,
       {{"Log Collection", "accept", "consent", desc, {{"event.error_code", ""}}}}},
      {"log collection off", false, true, R"({"feedback":")" + other + R"(","lwtConsentValue":true})",
       WM::UI_ACTION_QUIT, {{screen, "click", "feedback", R"({"feedbackOption":"NotNow"})"}}},
      {"data that does not parse", true, true, "feedback?", WM::UI_ACTION_QUIT,
       {{screen, "click", "feedback", ""}}},
  };
  {
    // Set once for all cases, as `setRecord` does not touch the progress. The first case expects
    // it back as "event.count" 42.
    std::lock_guard<std::recursive_mutex> lock(workflow().recordLock);
    workflow().progressData.progress = 42;
  }
  std::vector<Expected> events;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Also resets `quitConfirmed`, so the 1 checked below comes from this case's message and not
    // from the one before.
    setRecord(WM::INSTALLING_ZQZ, WM::UI_ACTION_NONE);
    {
      // Each block lets go of its lock before the next one is taken, so the record's lock and the
      // context's are not held together here.
      std::lock_guard<std::recursive_mutex> lock(workflow().recordLock);
      workflow().workflowData.quitConfirmationShown = c.shown ? 1 : 0;
    }
    {
      std::lock_guard<std::mutex> lock(context->valuesLock);
      context->featuresData->enableLwt = c.lwtOn;
      // The address is set even where log collection is off, so `enableLwt` alone makes the
      // difference between the cases.
      context->featuresData->lwtManifestUrl = "https://lwt.example/manifest.xml";
    }
    mediator.handleMessageFromView("quitConfirmationYesClicked", c.data);
    EXPECT_EQ(record().uiAction, c.action);
    EXPECT_EQ(record().quitConfirmed, 1);
    events.insert(events.end(), c.events.begin(), c.events.end());
  }
  expectEvents(events);
}

// Only an existing plain file that is not executable opens, as a file address
// with its path percent-encoded and the tracking pairs; a child opens nothing.
TEST_F(PageDispatch, FileAddressesAndTheChildsRefusals) {
  // The space in the name is there to show the percent-encoding.
  const std::string file = box.path("/Users/Shared/Read Me.pdf");
  const std::string program = box.path("/Users/Shared/tool");
  std::filesystem::create_directories(box.path("/Users/Shared/folder"));
  std::ofstream(file) << "pdf";
  std::ofstream(program) << "#!/bin/sh";
  ::chmod(program.c_str(), 0755);
  // The same existing file with each slash turned into a backslash. The message must accept this
  // form and open the file by its normal path.
  std::string backslashed = file;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  // One path for each reason to refuse: a folder, an executable file, a file that does not exist
  // and a relative path. Four refusals in the log prove that none of them was dropped silently.
  for (const std::string& path :
       {box.path("/Users/Shared/folder"), program, box.path("/Users/Shared/none.pdf"),
        std::string("Users/Shared/Read Me.pdf")})
    mediator.handleMessageFromView("openFileURL", path);
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(countOf(wxmLog(), "Refusing to open a file address"), 4u);

  mediator.handleMessageFromView("openFileURL", backslashed);
  std::string encoded = file;
  // Replaces the 7 characters of "Read Me", which leaves the folders and the ending as they are.
  encoded.replace(encoded.find("Read Me"), 7, "Read%20Me");
  // The list may be filled only after the call has returned, so the test waits for it. The
  // assertion also guards the lookups of the first entry below.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return !opened().empty(); }));
  // A match at position 0 means that the address starts with this text; the question mark proves
  // that the path ends there and the tracking pairs follow.
  EXPECT_EQ(opened()[0].rfind("file://" + encoded + "?", 0), 0u) << opened()[0];
  EXPECT_NE(opened()[0].find("mv=product"), std::string::npos);

  context->childProcess = true;
  setRecord(WM::WAITING_TO_LAUNCH_QZD, WM::UI_ACTION_NONE);
  // Sends the file that the parent has just opened, so being the child is the only reason left to
  // refuse it. The state and the single opened address must stay as they were.
  for (const char* name : {"openQZD", "openFileURL", "openTaskManager", "editLocationClicked"})
    mediator.handleMessageFromView(name, name == std::string("openFileURL") ? file : "");
  EXPECT_EQ(record().state, WM::WAITING_TO_LAUNCH_QZD);
  EXPECT_EQ(opened().size(), 1u);
  const std::string log = wxmLog();
  EXPECT_EQ(countOf(log, "Dropping message meant for the parent process"), 4u);
  // With line breaks on both sides this matches just the line that handling the message writes,
  // not the trace line, which also names the message.
  EXPECT_EQ(log.find("\neditLocationClicked\n"), std::string::npos);
  // Set back before the fixture's teardown runs.
  context->childProcess = false;
}

// The trace line masks members named like passwords, codes and tokens in any
// letter case, and a text holding an access token.
TEST_F(PageDispatch, TheTraceLineKeepsSecretsOut) {
  // The names differ in letter case, and one member lies in a nested object, so neither an exact
  // comparison nor a look at the top level alone would mask them all.
  mediator.handleMessageFromView(
      "surveyAction",
      R"({"answer":"kept-1","accessToken":"tok-1","Password":"pw-2","authCODE":"c-3","n":{"refresh_token":"tok-4"}})");
  mediator.handleMessageFromView("chatClientInitialized", "eyJhbGciOi.eyJzdWIiOi.sig");
  const std::string log = wxmLog();
  // An ordinary answer must stay readable. It also proves that the line was written, since an
  // empty log would pass each check for a missing secret.
  EXPECT_NE(log.find("kept-1"), std::string::npos) << log;
  for (const char* secret : {"tok-1", "pw-2", "c-3", "tok-4", "eyJzdWIiOi"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Data nested a million deep is data that does not parse: the message is
// dropped (and traced as it came) and the run goes on.
TEST_F(PageDispatch, DeeplyNestedDataIsDropped) {
  setRecord(WM::STATE_NONE, WM::UI_ACTION_NONE);
  const std::string deep = lumora::testing::deeplyNestedJson();
  // Messages whose data is read as JSON. A parser that goes one call deeper per level without a
  // limit would run out of stack here, so returning from each call is the main proof.
  for (const char* name : {"proxyAlertLoginButtonClicked", "helpMenuItemClicked", "delayToastAction", "surveyAction",
                           "onboardingAction"})
    mediator.handleMessageFromView(name, deep);
  // The proxy message sets an action when its data parses, so no action means that its data was
  // rejected.
  EXPECT_EQ(record().uiAction, WM::UI_ACTION_NONE);
}

}  // namespace
