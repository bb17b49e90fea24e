// The onboarding carousel and the survey against the simulator's content
// service: the requests as received, what reaches the page, the answers
// post and the ingest events.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "testing/services-sim/ScriptedService.h"
#include "webinstaller/ui/ContentService.h"
#include "webinstaller/ui/OnboardingCarouselManager.h"
#include "webinstaller/ui/SurveyManager.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"
#include "webinstaller/ui/tests/IngestCollector.h"

namespace {

using namespace webinstaller_tests;
using webinstaller::OnboardingCarouselManager;
using webinstaller::SurveyManager;

// The silent mediator that keeps what it would send to the page.
class RecordingMediator : public webinstaller::ViewMediatorSilent {
 public:
  // Records instead of sending. The lock lets a test poll the list while a manager delivers a
  // message from another thread.
  void sendMessageToView(const std::string& message, const std::string& data) override {
    std::lock_guard<std::mutex> hold(mutex);
    sent.emplace_back(message, data);
  }
  // Returns a copy, so callers can walk the list without holding the lock.
  std::vector<std::pair<std::string, std::string>> messages() {
    std::lock_guard<std::mutex> hold(mutex);
    return sent;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> sent;
};

// What the page gets when there is no usable content. "error" is a string and not a boolean, and
// the closing newline counts because the comparisons are exact.
const std::string kFailure = "{\"data\":{},\"error\":\"true\"}\n";

class Content : public IngestCollector {
 protected:
  // The base SetUp comes first because it provides the box and the server used here. The settings
  // are saved before start(), and the context is adjusted only after it.
  void SetUp() override {
    IngestCollector::SetUp();
    lumora::platform::Plist settings;
    settings.setString(webinstaller::kSettingIngestApiKey, kApiKey);
    settings.setString(webinstaller::kSettingIngestConfigGuidProduction, kProductionGuid);
    settings.setString(webinstaller::kSettingIngestConfigGuidStage, kStageGuid);
    // Points the content host at the local simulator, so the content requests show up in
    // server->requests().
    settings.setString(webinstaller::kSettingContentHostProduction, server->baseURL() + "/");
    ASSERT_TRUE(settings.save(box.path(webinstaller::kWebInstallerSettingsPlist)));
    start();
    // The context takes ownership through viewMediator; recorder is a plain second pointer, valid
    // only while the context keeps this mediator.
    recorder = new RecordingMediator();
    context->viewMediator = webinstaller::makeOwned<webinstaller::ViewMediatorBase>(recorder);
    // Lower case on purpose: the request paths below expect "MAIN", which shows that the code is
    // upper-cased on the way.
    context->configXml.setValueForKey("qrpCode", "main");
    context->locale = "de_DE";
    box.setOSVersion("13.2.1", "22D68");
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& [name, data] : recorder->messages()) out.push_back(name);
    return out;
  }
  std::string lastData(const std::string& name) {
    std::string data = "<none>";
    for (const auto& [n, d] : recorder->messages())
      if (n == name) data = d;
    return data;
  }
  // Events of `subcategory` after finalize.
  std::vector<Map> sentOf(const std::string& subcategory, size_t expectedAll) {
    std::vector<Map> out;
    // expectedAll counts the events of every subcategory, not just the wanted one. Reading
    // finishes the collection, so call this after the test's last event.
    for (const Event& e : finishAndRead(expectedAll))
      if (e.data.count("event.subcategory") && e.data.at("event.subcategory") == subcategory) out.push_back(e.data);
    return out;
  }
  // Tells a header sent with an empty value from one that was not sent. HTTP header names ignore
  // letter case, hence strcasecmp.
  static bool hasHeader(const sim::RecordedRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    return false;
  }

  RecordingMediator* recorder = nullptr;
};

TEST_F(Content, TheCarouselWaitsBehindASpinnerAndLoadsOnce) {
  sim::ScriptedService onboarding(*server, "GET", sim::kOnboardingContentPrefix);
  onboarding.setAnswer(200, R"({"cards":[1,2]})");
  // Holding the answer back keeps the fetch pending, so the spinner can be checked without a race
  // against loadOnboarding.
  onboarding.hold();
  OnboardingCarouselManager manager;
  // No workflow was started before this call, so showing also has to start the fetch.
  manager.showOnboarding();
  EXPECT_EQ(names(), std::vector<std::string>{"showOnboardingSpinner"});
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return onboarding.arrived() == 1; }));
  onboarding.release();
  // Nothing asks again after the release: the page is already waiting, so the arriving answer
  // moves the state to shown by itself.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return manager.getState() == webinstaller::ONBOARDING_SHOWN; }));
  // Once shown, neither call may send another message or request; the name list and the single
  // request below check both.
  manager.showOnboarding();
  manager.startOnboardingWorkflow();
  EXPECT_EQ(names(), (std::vector<std::string>{"showOnboardingSpinner", "loadOnboarding"}));
  EXPECT_EQ(lastData("loadOnboarding"), "{\"data\":{\"cards\":[1,2]},\"error\":\"false\"}\n");

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.path, std::string(sim::kOnboardingContentPrefix) + "MAIN");
  EXPECT_EQ(r.query, "locale=de_DE&productVersion=2.10.0.18&osVersion=13.2.1:64&platform=mac");
  // Signed out, the request goes out with an empty Authorization.
  EXPECT_EQ(manager.headers.at("Authorization"), "");
  EXPECT_TRUE(hasHeader(r, "Authorization"));
  EXPECT_EQ(r.header("Authorization"), "");
  EXPECT_EQ(r.header("x-api-key"), context->userProfile->copyOf(&webinstaller::UserProfile::clientId));
  EXPECT_EQ(r.header("x-context-guid"), context->configXml.getContextGuidValue());
  const auto events = sentOf("Onboarding", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].count("event.error_code"), 0u);
}

TEST_F(Content, AnEarlyAnswerWaitsForThePageAndFailuresCarry710) {
  // A null subError marks a fetch that counts as successful. "<html>" is one of these: the fetch
  // succeeds, and only the message for the page turns into the failure content.
  const struct {
    const char* what;
    int status;
    std::string body;
    std::string content;
    const char* subError;
    const char* description;
  } cases[] = {
      {"arrived first", 200, R"(["x"])", "{\"data\":[\"x\"],\"error\":\"false\"}\n", nullptr, nullptr},
      {"not JSON still fetched", 200, "<html>", kFailure, nullptr, nullptr},
      {"404 with a body", 404, "no such context", kFailure, "404", "no such context"},
      {"empty answer", 200, "", kFailure, "0", "response-empty"},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ScriptedService onboarding(*server, "GET", sim::kOnboardingContentPrefix);
    onboarding.setAnswer(c.status, c.body);
    recorder->sent.clear();
    OnboardingCarouselManager manager;
    manager.startOnboardingWorkflow();
    // Waits for either outcome. This relies on ONBOARDING_FAILED and ONBOARDING_FETCHED both
    // ranking above the states of a running fetch.
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return manager.getState() >= webinstaller::ONBOARDING_FAILED; }));
    EXPECT_EQ(manager.getState(), c.subError ? webinstaller::ONBOARDING_FAILED : webinstaller::ONBOARDING_FETCHED);
    EXPECT_TRUE(names().empty()) << "nothing before the page asks";
    // The answer is already in, so the page gets loadOnboarding directly, with no spinner before
    // it.
    manager.showOnboarding();
    EXPECT_EQ(names(), std::vector<std::string>{"loadOnboarding"});
    EXPECT_EQ(lastData("loadOnboarding"), c.content);
    ++sent;
  }
  const auto events = sentOf("Onboarding", sent);
  ASSERT_EQ(events.size(), sent);
  // Each case leaves one event, in the order of the table, so one index serves both lists.
  for (size_t i = 0; i < sent; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(events[i].at("event.type"), "api");
    EXPECT_EQ(events[i].at("event.subtype"), "response");
    if (!cases[i].subError) {
      EXPECT_EQ(events[i].count("event.error_code"), 0u);
      continue;
    }
    EXPECT_EQ(events[i].at("event.error_code"), "710");
    // A failed HTTP answer carries its status and body, such as "404" and "no such context". An
    // empty 200 has neither to offer and reports "0" with "response-empty".
    EXPECT_EQ(events[i].at("qzi.sub_error_code"), cases[i].subError);
    EXPECT_EQ(events[i].at("event.error_desc"), cases[i].description);
  }
}

TEST_F(Content, OnboardingAnalyticsFollowThePageData) {
  OnboardingCarouselManager::handleOnboardingRendered(R"({"type":"screen","view_type":"full"})");
  OnboardingCarouselManager::handleOnboardingRendered(
      R"({"type":"card","value":"c2","sequence":"2","errorCode":"","errorType":"img","errorDesc":"missing"})");
  // An unknown type and text that is not JSON are dropped without an event, so the five calls here
  // leave three events.
  OnboardingCarouselManager::handleOnboardingRendered(R"({"type":"other"})");
  OnboardingCarouselManager::handleOnboardingRendered("not json");
  OnboardingCarouselManager::handleOnboardingAction(
      R"({"context_guid":"g-1","type":"click","subType":"next","value":"c3","sequence":"3","count":"1"})");
  const auto events = sentOf("Onboarding", 3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].at("event.type"), "render");
  EXPECT_EQ(events[0].at("ui.view_type"), "full");
  EXPECT_EQ(events[1].at("event.subtype"), "card");
  EXPECT_EQ(events[1].at("ui.sequence"), "2");
  EXPECT_EQ(events[1].count("event.error_code"), 0u) << "an empty error code is left out";
  EXPECT_EQ(events[1].at("event.error_desc"), "missing");
  // For an action the subtype comes from "subType" ("next"), while a render takes it from "type"
  // ("card" above).
  EXPECT_EQ(events[2].at("event.subtype"), "next");
  EXPECT_EQ(events[2].at("event.count"), "1");
}

TEST_F(Content, SurveyAnswersAreFetchedShownAndReported) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool inApp;
    int state;
    std::string page;  // the message name the page gets
    std::string content;
    const char* code;
    const char* subCode;
    const char* description;
  };
  // State 3 means that an answer was fetched, even one that is not JSON; state 2 means that the
  // fetch failed. In an in-app install an empty survey gives way to the onboarding, so the page
  // sees the spinner instead of a survey failure.
  const Case cases[] = {
      {"loaded", 200, R"({"q":[1]})", false, 3, "loadSurvey", "{\"data\":{\"q\":[1]},\"error\":\"false\"}\n", nullptr,
       nullptr, nullptr},
      {"not JSON", 200, "<p>", false, 3, "loadSurvey", kFailure, nullptr, nullptr, nullptr},
      {"empty", 200, "", false, 2, "loadSurvey", kFailure, "709", "709", "get-request-empty"},
      {"empty in an in-app install", 200, "", true, 2, "showOnboardingSpinner", "", "709", "709",
       "get-request-empty"},
      {"404 with a body", 404, "gone", false, 2, "loadSurvey", kFailure, "709", "404", "gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ScriptedService questionnaire(*server, "GET", sim::kQuestionnairePrefix);
    questionnaire.setAnswer(c.status, c.body);
    recorder->sent.clear();
    context->configXml.setValueForKey("isInAppInstaller", c.inApp ? "true" : "false");
    // The fallback to the onboarding goes through the context's carousel manager, so it must exist
    // before the survey starts.
    if (c.inApp) context->onboardingCarouselManager = webinstaller::makeOwned(new OnboardingCarouselManager());
    SurveyManager survey;
    survey.startSurveyWorkflow();
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return survey.getSurveyState() >= 2; }));
    // A separate wait, because the message to the page may follow the state change.
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return !names().empty(); }));
    EXPECT_EQ(survey.getSurveyState(), c.state);
    // Only state 3, a fetched survey still to be answered, counts as pending.
    EXPECT_EQ(survey.isSurveyNotPending(), c.state != 3);
    // Looks at the first message only, because the in-app carousel may send more once its own
    // fetch ends.
    EXPECT_EQ(names().front(), c.page);
    if (!c.content.empty()) {
      EXPECT_EQ(lastData(c.page), c.content);
    }
    // Removed after each row so that the next one does not start with the in-app carousel in
    // place.
    context->onboardingCarouselManager.reset();
  }
  const auto requests = server->requests();
  ASSERT_FALSE(requests.empty());
  // Only the first request is examined, since the in-app row can add a request of the carousel's
  // own.
  EXPECT_EQ(requests[0].path, std::string(sim::kQuestionnairePrefix) + "MAIN");
  EXPECT_EQ(requests[0].query, "locale=de_DE&productVersion=2.10.0.18&osVersion=13.2.1:64&platform=mac");
  EXPECT_TRUE(hasHeader(requests[0], "Authorization"));
  EXPECT_EQ(requests[0].header("Authorization"), "");

  // The subcategory filter drops events of the carousel from the in-app row, leaving one survey
  // event per row.
  const auto events = sentOf("UserSignals", 5);
  ASSERT_EQ(events.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(events[i].at("event.subtype"), "request");
    if (!cases[i].code) {
      EXPECT_EQ(events[i].count("event.error_code"), 0u);
      continue;
    }
    // An empty answer repeats 709 as its sub-code, while an HTTP failure puts the status there,
    // "404" in the last row.
    EXPECT_EQ(events[i].at("event.error_code"), cases[i].code);
    EXPECT_EQ(events[i].at("qzi.sub_error_code"), cases[i].subCode);
    EXPECT_EQ(events[i].at("event.error_desc"), cases[i].description);
  }
}

TEST_F(Content, AnswersArePostedOnceAndOnlyWhenTheyAreJson) {
  sim::ScriptedService answers(*server, "POST", sim::kAnswersPrefix);
  answers.setAnswer(200, "{}");
  {
    SurveyManager survey;
    // A question render only stores the answers {"a":1} and reports the event; the post waits for
    // sendSurveyData.
    survey.handleSurveyRendered(R"({"type":"question","intentCategory":"UserSignals:Q1","data":{"a":1}})");
    // Two threads race to send, and a third call follows after both are done. The single post
    // checked below shows that the first sender claims the answers for good.
    std::thread first([&] { survey.sendSurveyData(); });
    std::thread second([&] { survey.sendSurveyData(); });
    first.join();
    second.join();
    survey.sendSurveyData();
    EXPECT_EQ(survey.postHeaders.at("Authorization"), "");
  }
  {
    SurveyManager notJson;
    // "data" is a string that does not parse as JSON, so nothing is posted and a 712 event reports
    // it.
    notJson.handleSurveyRendered(R"({"type":"summary","intentCategory":"UserSignals","data":"{broken"})");
  }
  {
    SurveyManager answeredFirst;
    // With all questions already marked as answered, the summary render is still reported but
    // posts nothing.
    answeredFirst.setSurveyState(SurveyManager::kAllQuestionsAnswered);
    answeredFirst.handleSurveyRendered(R"({"type":"summary","data":{"b":2}})");
  }
  const auto posts = server->requests();
  ASSERT_EQ(posts.size(), 1u) << "one post in all";
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].path, std::string(sim::kAnswersPrefix) + "MAIN/answers");
  EXPECT_EQ(posts[0].body, R"({"a":1})");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(hasHeader(posts[0], "Authorization"));
  EXPECT_EQ(posts[0].header("Authorization"), "");

  // question render, the post's response, the summary render and the 712
  // report, the last summary render.
  const auto all = finishAndRead(5);
  // Events without a subcategory are left out, so the indexes below count survey events only.
  std::vector<Map> survey;
  for (const Event& e : all)
    if (e.data.count("event.subcategory")) survey.push_back(e.data);
  ASSERT_EQ(survey.size(), 5u) << dump();
  EXPECT_EQ(survey[0].at("event.subcategory"), "UserSignals:Q1");
  EXPECT_EQ(survey[1].at("event.subtype"), "response");
  EXPECT_EQ(survey[1].count("event.error_code"), 0u);
  // A summary adds ":Summary" to its category. The last event shows the same result when the page
  // sends no intentCategory at all.
  EXPECT_EQ(survey[2].at("event.subcategory"), "UserSignals:Summary");
  EXPECT_EQ(survey[3].at("event.error_code"), "712");
  // The rejected text travels with the event exactly as the page sent it.
  EXPECT_EQ(survey[3].at("qzi.params"), "{broken");
  EXPECT_EQ(survey[4].at("event.subcategory"), "UserSignals:Summary");
  EXPECT_EQ(survey[4].at("event.value"), R"({"b":2})");
}

TEST_F(Content, SignedInRequestsCarryTheBearer) {
  {
    // fieldsLock guards the profile's fields, which the managers read for their requests. The
    // token must be in place before either workflow starts.
    std::lock_guard<std::recursive_mutex> hold(context->userProfile->fieldsLock);
    context->userProfile->accessToken = "tok-content-3";
  }
  sim::ScriptedService onboarding(*server, "GET", sim::kOnboardingContentPrefix);
  sim::ScriptedService questionnaire(*server, "GET", sim::kQuestionnairePrefix);
  sim::ScriptedService answers(*server, "POST", sim::kAnswersPrefix);
  for (auto* service : {&onboarding, &questionnaire, &answers}) service->setAnswer(200, "{}");
  OnboardingCarouselManager carousel;
  carousel.startOnboardingWorkflow();
  SurveyManager survey;
  survey.startSurveyWorkflow();
  // The two fetches run independently, so both must be finished before the requests are counted.
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    return carousel.getState() == webinstaller::ONBOARDING_FETCHED && survey.getSurveyState() == 3;
  }));
  // Unlike the question render in the test above, a summary posts its answers without a call to
  // sendSurveyData. The requests are read right after it, so the post must have reached the server
  // when this returns.
  survey.handleSurveyRendered(R"({"type":"summary","data":{"c":3}})");
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-content-3");
  }
}

}  // namespace
