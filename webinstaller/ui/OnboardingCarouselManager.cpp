/*
 * Fetches the carousel's content with one asynchronous GET and hands it to the page as a single
 * line of JSON. The state runs from not started through fetching to fetched or failed, and ends at
 * shown. Response and page may be ready in either order, and the later of the two delivers:
 * showOnboarding loads content that is already there, or else sets showRequested so that the
 * completion loads it. A failure takes the same path with error content, so the page gets an
 * answer either way. The two handlers for page messages only send analytics events and touch no
 * shared state.
 */
#include "webinstaller/ui/OnboardingCarouselManager.h"

#include <json/json.h>

#include "utility/JsonReading.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/ui/ContentService.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/JsonText.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace webinstaller {
namespace {

using KIVAUtils::memberText;

constexpr const char* kComponent = "OnboardingCarouselManager";
constexpr const char* kSubcategory = "Onboarding";
using Map = std::map<std::string, std::string>;

void sendEvent(const std::string& guid, const std::string& subcategory, const std::string& type,
               const std::string& subtype, const std::string& value, const Map& extra = Map()) {
  QBTIngestWrapper::getInstance()->sendEvent(guid, subcategory, type, subtype, value, extra);
}

ViewMediatorBase* mediator() { return ApplicationContext::getInstance()->viewMediator.get(); }

void loadOnboarding(const std::string& content) {
  if (ViewMediatorBase* m = mediator()) m->loadOnboarding(content);
}

}  // namespace

OnboardingCarouselManager::OnboardingCarouselManager()
    : connector(std::make_unique<KIVAUtils::HTTPConnector>()) {
  wxmLog(kiva::INFO, kComponent, "", "OnboardingWorkflow initialized");
}

// A completion still in flight needs lock_ to finish, so the lock must not be held while this
// reset waits for it.
OnboardingCarouselManager::~OnboardingCarouselManager() { connector.reset(); }

OnboardingState OnboardingCarouselManager::getState() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return state;
}

void OnboardingCarouselManager::setState(OnboardingState next) {
  state = next;
  wxmLog(kiva::INFO, kComponent, "", "Onboarding state set %d", static_cast<int>(next));
}

// The body goes under "data" as parsed JSON, and "error" is the text "false", not a boolean. A
// body that does not parse yields the error content instead, although completeLocked has already
// set ONBOARDING_FETCHED by then.
std::string OnboardingCarouselManager::makeContent(const std::string& body) {
  Json::Value data;
  if (!parseJson(body, data)) return makeErrorContent();
  Json::Value content(Json::objectValue);
  content["error"] = "false";
  content["data"] = data;
  return compactJsonLine(content);
}

std::string OnboardingCarouselManager::makeErrorContent() {
  Json::Value content(Json::objectValue);
  content["error"] = "true";
  // An empty object rather than a missing member, so the page finds "error" and "data" in both
  // outcomes.
  content["data"] = Json::Value(Json::objectValue);
  return compactJsonLine(content);
}

// Each placeholder occurs once in the template. Only the app code and the locale are
// percent-encoded here; the other values go in as they are.
std::string OnboardingCarouselManager::requestUrl() const {
  ApplicationContext* context = ApplicationContext::getInstance();
  std::string url = contentServiceHost() +
                    "/qcs/v3/users/me/surfaces/qzdi/contents/onboarding/context/{appCode}?locale={locale}"
                    "&productVersion={productVersion}&osVersion={osVersion}&platform={platform}";
  std::string osVersion;
  KIVAUtils::OSUtils::GetCurrentOSVersionString(osVersion, true);
  using KIVAUtils::StringUtils;
  StringUtils::Replace(url, "{appCode}", StringUtils::URLEncoded(context->configXml.getQrpCode()));
  StringUtils::Replace(url, "{locale}", StringUtils::URLEncoded(context->locale));
  StringUtils::Replace(url, "{productVersion}", kWebInstallerVersion);
  StringUtils::Replace(url, "{osVersion}", osVersion);
  StringUtils::Replace(url, "{platform}", context->platform);
  return url;
}

void OnboardingCarouselManager::startOnboardingWorkflow() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (state != ONBOARDING_NOT_STARTED) return;
  // Set before the send, because startLocked may itself move on to failed or shown, and a later
  // write here would overwrite that.
  setState(ONBOARDING_FETCHING);
  startLocked();
}

// The caller holds lock_ and has already set ONBOARDING_FETCHING. A completion on the request
// thread blocks on that lock until this method has returned, so it finds the start time and the
// other members in place.
void OnboardingCarouselManager::startLocked() {
  ApplicationContext* context = ApplicationContext::getInstance();
  UserProfile* profile = context->userProfile.get();
  request = KIVAUtils::HTTPRequest();
  request.url = requestUrl();
  request.method = "GET";
  request.timeout = 60;
  headers.clear();
  headers["x-api-key"] = profile ? profile->copyOf(&UserProfile::clientId) : std::string();
  headers["Authorization"] = getBearerHeaderValue(profile, request.url);
  headers["x-context-guid"] = context->configXml.getContextGuidValue();
  request.headers = headers;
  request.sendEmptyHeaders = true;  // signed out, "Authorization" goes out empty
  std::string user, password;
  context->getProxyCredentials(user, password);
  connector->setLogger(nullptr);
  connector->setProxyCredentials(user, password);

  requestStartMs = nowMs();
  wxmLog(kiva::INFO, kComponent, "", "Fetching onboarding data from %s", request.url.c_str());
  const int32_t result = connector->SendHTTPRequestAsync(request, this, &OnboardingCarouselManager::onOnboardingResponse);
  // Zero means the request is under way and onOnboardingResponse finishes the job. Any other
  // result is finished here, with the same event code 710 but the send result as sub-code.
  if (result == 0) return;
  wxmLog(kiva::ERROR, kComponent, "", "Onboarding Carousel get request Failed: %d", result);
  sendEvent("", kSubcategory, "api", "response", std::to_string(nowMs() - requestStartMs),
            {{"event.error_code", "710"},
             {"qzi.sub_error_code", std::to_string(result)},
             {"event.error_type", "wxm"},
             {"event.error_desc", "request-failed"}});
  content = makeErrorContent();
  // True when showOnboarding led here and the page is already showing a spinner: the error content
  // must replace it at once. Otherwise the content waits in ONBOARDING_FAILED until showOnboarding
  // loads it.
  if (showRequested) {
    loadOnboarding(content);
    setState(ONBOARDING_SHOWN);
  } else {
    setState(ONBOARDING_FAILED);
  }
}

void OnboardingCarouselManager::onOnboardingResponse(int32_t status, const std::map<std::string, std::string>&,
                                                     const std::string& body, void* manager) {
  // The pointer is the `this` that startLocked passed along with the request.
  auto* self = static_cast<OnboardingCarouselManager*>(manager);
  std::lock_guard<std::recursive_mutex> hold(self->lock_);
  self->completeLocked(status, body);
}

void OnboardingCarouselManager::completeLocked(int32_t status, const std::string& body) {
  const std::string elapsed = std::to_string(nowMs() - requestStartMs);
  // Status 0 with an empty body counts as a failure too; it is reported with sub-code "0" and the
  // description "response-empty".
  if (status == 0 && !body.empty()) {
    wxmLog(kiva::INFO, kComponent, "", "Successfuly fetched onboarding data");
    sendEvent("", kSubcategory, "api", "response", elapsed);
    setState(ONBOARDING_FETCHED);
    content = makeContent(body);
  } else {
    wxmLog(kiva::ERROR, kComponent, "", "Onboarding Carousel get response Failed %d", status);
    sendEvent("", kSubcategory, "api", "response", elapsed,
              {{"event.error_code", "710"},
               {"qzi.sub_error_code", std::to_string(status)},
               {"event.error_type", "wxm"},
               {"event.error_desc", body.empty() ? std::string("response-empty") : body}});
    setState(ONBOARDING_FAILED);
    content = makeErrorContent();
  }
  // Runs for success and failure alike, after content has been replaced. Without a request to
  // show, the state stays fetched or failed and showOnboarding does the loading.
  if (showRequested) {
    setState(ONBOARDING_SHOWN);
    loadOnboarding(content);
  }
}

void OnboardingCarouselManager::showOnboarding() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  switch (state) {
    case ONBOARDING_FAILED:
    case ONBOARDING_FETCHED:
      setState(ONBOARDING_SHOWN);
      loadOnboarding(content);
      return;
    case ONBOARDING_SHOWN:
      return;
    // Not started or still fetching. showRequested and the spinner come before startLocked,
    // because a send that fails at once reads the flag and loads the error content, which must
    // follow the spinner and not precede it.
    default:
      showRequested = true;
      if (ViewMediatorBase* m = mediator()) m->showOnboardingSpinner();
      if (state == ONBOARDING_NOT_STARTED) {
        setState(ONBOARDING_FETCHING);
        startLocked();
      }
  }
}

void OnboardingCarouselManager::handleOnboardingRendered(const std::string& text) {
  Json::Value data;
  if (!parseJson(text, data) || !data.isObject()) return;
  const std::string type = memberText(data, "type");
  if (type == "screen") {
    sendEvent("", kSubcategory, "render", "screen", "", {{"ui.view_type", memberText(data, "view_type")}});
  } else if (type == "card") {
    Map fields{{"ui.sequence", memberText(data, "sequence")}};
    const std::pair<const char*, const char*> errors[] = {
        {"event.error_code", "errorCode"}, {"event.error_type", "errorType"}, {"event.error_desc", "errorDesc"}};
    // Error fields are added only when they hold text, so a card that rendered without an error
    // carries just its sequence.
    for (const auto& [field, name] : errors) {
      const std::string value = memberText(data, name);
      if (!value.empty()) fields[field] = value;
    }
    sendEvent("", kSubcategory, "render", "card", memberText(data, "value"), fields);
  }
}

// Type and subtype are taken from the page's text, whereas handleOnboardingRendered accepts just
// "screen" and "card".
void OnboardingCarouselManager::handleOnboardingAction(const std::string& text) {
  Json::Value data;
  if (!parseJson(text, data) || !data.isObject()) return;
  sendEvent(memberText(data, "context_guid"), kSubcategory, memberText(data, "type"), memberText(data, "subType"),
            memberText(data, "value"), {{"ui.sequence", memberText(data, "sequence")}, {"event.count", memberText(data, "count")}});
}

}  // namespace webinstaller
