/*
 * Runs the questionnaire: fetches it asynchronously, hands it to the view, keeps the answers the
 * page reports and posts them once the summary is rendered. The state moves from
 * SURVEY_NOT_STARTED through SURVEY_FETCHING to SURVEY_LOADED or SURVEY_FETCH_FAILED, and
 * sendSurveyData moves it to SURVEY_ANSWERED. One recursive lock guards the state and the answers,
 * because functions that hold it call others that take it again. Request results and the user's
 * clicks are also reported as analytics events.
 */
#include "webinstaller/ui/SurveyManager.h"

#include <json/json.h>

#include <sstream>

#include "utility/JsonReading.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/ui/ContentService.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/JsonText.h"
#include "webinstaller/ui/OnboardingCarouselManager.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace webinstaller {
namespace {

using KIVAUtils::memberText;

constexpr const char* kComponent = "SurveyManager";
using Map = std::map<std::string, std::string>;
using KIVAUtils::StringUtils;

// The empty first argument is the context guid. The result is dropped, so an event that could not
// be sent does not change the survey's course.
void sendEvent(const std::string& subcategory, const std::string& type, const std::string& subtype,
               const std::string& value, const Map& extra = Map()) {
  QBTIngestWrapper::getInstance()->sendEvent("", subcategory, type, subtype, value, extra);
}

// The context id and the locale are URL-encoded before they go in; version, OS version and
// platform are inserted as they are, so those must already be fit for a URL.
std::string withPlaceholders(std::string url) {
  ApplicationContext* context = ApplicationContext::getInstance();
  std::string osVersion;
  KIVAUtils::OSUtils::GetCurrentOSVersionString(osVersion, true);
  StringUtils::Replace(url, "{contextid}", StringUtils::URLEncoded(context->configXml.getQrpCode()));
  StringUtils::Replace(url, "{locale}", StringUtils::URLEncoded(context->locale));
  StringUtils::Replace(url, "{productVersion}", kWebInstallerVersion);
  StringUtils::Replace(url, "{osVersion}", osVersion);
  StringUtils::Replace(url, "{platform}", context->platform);
  return url;
}

}  // namespace

SurveyManager::SurveyManager()
    : postConnector(std::make_unique<KIVAUtils::HTTPConnector>()),
      getConnector(std::make_unique<KIVAUtils::HTTPConnector>()) {}

// The fetch connector was given `this` for its callback, so it is released here, while lock_ and
// the other members still exist.
SurveyManager::~SurveyManager() { getConnector.reset(); }

// Ends in "/", so the paths appended to it start without one.
std::string SurveyManager::getContentServiceHost() { return contentServiceHost() + "/"; }

std::string SurveyManager::questionnaireUrl() const {
  return withPlaceholders(getContentServiceHost() +
                          "qcs/v3/users/me/surfaces/qzdi/contents/questionnaire/context/{contextid}?locale={locale}"
                          "&productVersion={productVersion}&osVersion={osVersion}&platform={platform}");
}

std::string SurveyManager::answersUrl() const {
  return withPlaceholders(getContentServiceHost() + "int/v1/users/me/surfaces/qzdi/context/{contextid}/answers");
}

std::string SurveyManager::makeContent(const std::string& body) { return OnboardingCarouselManager::makeContent(body); }

std::string SurveyManager::makeErrorContent() { return OnboardingCarouselManager::makeErrorContent(); }

void SurveyManager::setSurveyState(int state) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  wxmLog(kiva::INFO, kComponent, "", "Set Survey State %d : ", state);
  surveyState = static_cast<SurveyState>(state);
}

int SurveyManager::getSurveyState() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return surveyState;
}

// True in all states but SURVEY_LOADED, so also before the fetch has started and while it runs; it
// does not mean that the survey was answered.
bool SurveyManager::isSurveyNotPending() { return getSurveyState() != SURVEY_LOADED; }

void SurveyManager::startSurveyWorkflow() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (surveyState != SURVEY_NOT_STARTED) return;
  wxmLog(kiva::INFO, kComponent, "", "Start Survey Workflow");
  // Set before the fetch, because a request that cannot be started sets SURVEY_FETCH_FAILED inside
  // fetchSurveyData, and a later assignment would overwrite that.
  surveyState = SURVEY_FETCHING;
  fetchSurveyData();
}

void SurveyManager::fetchSurveyData() {
  ApplicationContext* context = ApplicationContext::getInstance();
  UserProfile* profile = context->userProfile.get();
  // The request and its headers are members, so they outlive this function while the asynchronous
  // request is running.
  getRequest = KIVAUtils::HTTPRequest();
  getRequest.url = questionnaireUrl();
  getHeaders.clear();
  getHeaders["x-api-key"] = profile ? profile->copyOf(&UserProfile::clientId) : std::string();
  // The bearer value is asked for by profile and URL, so getRequest.url has to be filled in first.
  getHeaders["Authorization"] = getBearerHeaderValue(profile, getRequest.url);
  getHeaders["x-context-guid"] = context->configXml.getContextGuidValue();
  getRequest.headers = getHeaders;
  getRequest.sendEmptyHeaders = true;  // signed out, "Authorization" goes out empty
  getRequest.method = "GET";
  getRequest.timeout = 60;
  std::string user, password;
  context->getProxyCredentials(user, password);
  getConnector->setLogger(nullptr);
  getConnector->setProxyCredentials(user, password);
  // Taken before the request goes out, since the callback subtracts it to get the elapsed time.
  requestStartMs = nowMs();
  const int32_t result = getConnector->SendHTTPRequestAsync(getRequest, this, &SurveyManager::onSurveyResponse);
  wxmLog(kiva::INFO, kComponent, "", "Fetching survey data from %s", getRequest.url.c_str());
  // A non-zero result is handled as a failed fetch at once; the empty description becomes
  // "get-request-failed" in the event.
  if (result != 0) {
    wxmLog(kiva::ERROR, kComponent, "", "QIS get request Failed: %d", result);
    onSurveyFetchFailed(result, std::string());
  }
}

// Success needs both status 0 and a body. Status 500 with body "x" is reported as code 500 and
// text "x"; with an empty body the code is 709 and the text "get-request-empty", and the status
// itself goes to the log alone.
void SurveyManager::onSurveyResponse(int32_t status, const std::map<std::string, std::string>&,
                                     const std::string& body, void* manager) {
  auto* self = static_cast<SurveyManager*>(manager);
  std::lock_guard<std::recursive_mutex> hold(self->lock_);
  const std::string elapsed = std::to_string(nowMs() - self->requestStartMs);
  if (status == 0 && !body.empty()) {
    wxmLog(kiva::INFO, kComponent, "", "Successfuly fetched survey data");
    self->setSurveyState(SURVEY_LOADED);
    if (ViewMediatorBase* m = ApplicationContext::getInstance()->viewMediator.get()) m->loadSurvey(makeContent(body));
    sendEvent("UserSignals", "api", "request", elapsed);
    return;
  }
  wxmLog(kiva::ERROR, kComponent, "", "QIS get response Failed %d", status);
  if (!body.empty())
    self->onSurveyFetchFailed(status, body);
  else
    self->onSurveyFetchFailed(709, "get-request-empty");
}

void SurveyManager::onSurveyFetchFailed(int32_t code, const std::string& description) {
  ApplicationContext* context = ApplicationContext::getInstance();
  setSurveyState(SURVEY_FETCH_FAILED);
  // The in-app installer goes on to onboarding in place of the survey; without a carousel manager
  // it falls through to the error content like the other installers.
  if (context->configXml.isInAppInstaller() && context->onboardingCarouselManager)
    context->onboardingCarouselManager->showOnboarding();
  else if (ViewMediatorBase* m = context->viewMediator.get())
    m->loadSurvey(makeErrorContent());
  // The error code is 709 for any fetch failure; what tells them apart is `code`, sent as the sub
  // error code.
  sendEvent("UserSignals", "api", "request", std::to_string(nowMs() - requestStartMs),
            {{"event.error_code", "709"},
             {"qzi.sub_error_code", std::to_string(code)},
             {"event.error_type", "wxm"},
             {"event.error_desc", description.empty() ? std::string("get-request-failed") : description}});
}

void SurveyManager::handleSurveyRendered(const std::string& text) {
  Json::Value data;
  if (!parseJson(text, data) || !data.isObject()) return;
  const std::string type = memberText(data, "type");
  const std::string category = memberText(data, "intentCategory");
  std::string summary;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Replaced at each report, questions included, so the answers posted later are those of the
    // latest report. The copy lets the event below go out without the lock.
    answers = memberText(data, "data");
    summary = answers;
  }
  if (type == "question") {
    sendEvent(category, "render", "preferences", "");
  } else if (type == "summary") {
    sendEvent("UserSignals:Summary", "render", "component", summary);
    // A summary rendered again sends its event again, but sendSurveyData then returns early
    // because the state is already SURVEY_ANSWERED.
    sendSurveyData();
  }
}

// Reports clicks to analytics and leaves state and answers alone. The type is compared exactly, so
// "Skipped" matches and "skipped" sends nothing.
void SurveyManager::handleSurveyAction(const std::string& text) {
  Json::Value data;
  if (!parseJson(text, data) || !data.isObject()) return;
  const std::string type = memberText(data, "type");
  const std::string category = memberText(data, "intentCategory");
  if (type == "Skipped")
    sendEvent(category, "click", "skip", "");
  else if (type == "Answered")
    sendEvent(category, "click", "continue", memberText(data, "data"));
  else if (type == "back")
    sendEvent(category, "click", "back", "");
  else if (type == "something-else")
    sendEvent(category, "click", "something-else", memberText(data, "data"));
}

// Checks only that the answers parse as JSON; the parsed value is discarded and the original text
// is what gets posted.
bool SurveyManager::validateSurveyData(std::string& errors) {
  Json::Value value;
  return KIVAUtils::parseJsonText(answers, value, &errors);
}

void SurveyManager::sendSurveyData() {
  // Held over the test, the state change and the post, so that two callers
  // cannot both post.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (surveyState == SURVEY_ANSWERED) return;
  // Set before the answers are looked at, so it also stands when they are empty, invalid or the
  // post fails, and later calls return at the test above.
  setSurveyState(SURVEY_ANSWERED);
  if (answers.empty()) {
    wxmLog(kiva::INFO, kComponent, "", "Inside sendSurveyData : surveydata is empty");
    return;
  }
  std::string errors;
  if (validateSurveyData(errors)) {
    postSurveyAnswers();
    return;
  }
  wxmLog(kiva::ERROR, kComponent, "", "Inside sendSurveyData : surveydata is not valid");
  sendEvent("UserSignals", "api", "response", "",
            {{"event.error_code", "712"}, {"event.error_type", "wxm"}, {"event.error_desc", errors},
             {"qzi.params", answers}});
}

// Waits for the reply while sendSurveyData holds lock_, so other threads asking for the survey
// state wait too.
void SurveyManager::postSurveyAnswers() {
  ApplicationContext* context = ApplicationContext::getInstance();
  UserProfile* profile = context->userProfile.get();
  postRequest = KIVAUtils::HTTPRequest();
  postRequest.url = answersUrl();
  postHeaders.clear();
  postHeaders["x-api-key"] = profile ? profile->copyOf(&UserProfile::clientId) : std::string();
  postHeaders["Authorization"] = getBearerHeaderValue(profile, postRequest.url);
  postHeaders["Content-Type"] = "application/json";
  postRequest.headers = postHeaders;
  postRequest.sendEmptyHeaders = true;
  postRequest.body = answers;
  postRequest.method = "POST";
  postRequest.timeout = 60;
  std::string user, password;
  context->getProxyCredentials(user, password);
  postConnector->setLogger(nullptr);
  postConnector->setProxyCredentials(user, password);
  // Replaces the fetch's start time, so the elapsed time below covers the post alone.
  requestStartMs = nowMs();
  std::map<std::string, std::string> headers;
  std::string body;
  const int32_t result = postConnector->sendHTTPRequest(postRequest, headers, body);
  const std::string elapsed = std::to_string(nowMs() - requestStartMs);
  Map fields;
  if (result != 0) {
    wxmLog(kiva::ERROR, kComponent, "", "QIS Post response Failed with error code %d", result);
    fields = {{"event.error_code", "709"},
              {"qzi.sub_error_code", std::to_string(result)},
              {"event.error_type", "wxm"},
              {"event.error_desc", body},
              {"qzi.params", answers.empty() ? std::string("userAnswer-empty") : answers}};
  }
  // Sent on success and failure alike: result 0 leaves the extra fields empty, result 7 adds error
  // code 709 with sub error code 7.
  sendEvent("UserSignals", "api", "response", elapsed, fields);
}

}  // namespace webinstaller
