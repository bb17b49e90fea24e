// The page-message dispatcher of every mediator and its quit-feedback reader.

#include "webinstaller/ui/ViewMediatorBase.h"

#include <json/json.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <sstream>

#include "utility/JsonReading.h"
#include "utility/LogSecrets.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/QZDManager.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WXMUtils.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/EVQWrapper.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/OnboardingCarouselManager.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/SurveyManager.h"
#include "webinstaller/ui/UserProfile.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "ViewMediatorBase";
using Fields = ViewMediatorBase::Fields;
using WM = WorkflowManager;

// These three return references without a null check, so a handler that calls workflow() relies on
// the context already having its workflow manager.
ApplicationContext& context() { return *ApplicationContext::getInstance(); }
WorkflowManager& workflow() { return *context().workflowManager; }
QBTIngestWrapper& ingest() { return *QBTIngestWrapper::getInstance(); }

// One JSON object; false for anything else.
bool parseObject(const std::string& text, Json::Value& out) {
  // When this returns false, `out` may still hold an array or a plain value. Callers must leave
  // then, since reading a member by name from such a value is an error in JsonCpp.
  return KIVAUtils::parseJsonText(text, out) && out.isObject();
}

// A member's value as text: a boolean reads "true" or "false", an absent
// member or null reads empty, an array or object as compact JSON.
std::string textOf(const Json::Value& object, const char* key) {
  const Json::Value& v = object[key];
  if (v.isNull()) return std::string();
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "true" : "false";
  if (v.isIntegral() || v.isDouble()) return v.asString();
  // Arrays and objects need their own path because asString fails on them.
  return KIVAUtils::compactJson(v);
}

// Members whose names hold these words carry secrets: masked in the trace
// line whatever their letter case.
bool isSecretMember(const std::string& name) {
  // Matches anywhere in the name, so "accessToken" and "userPassword" are masked, and "errorCode"
  // is as well because it contains "code".
  const std::string lower = KIVAUtils::StringUtils::ToLower(name);
  for (const char* word : {"password", "passwd", "secret", "token", "code", "otp", "pin"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// Walks nested objects and arrays in place. A secret member is replaced whole, even if it is an
// object, and a null one stays null so that the trace still shows it was unset. getMemberNames
// returns a copy of the names, which is why assigning to members inside the loop is allowed.
void maskMembers(Json::Value& value) {
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      if (isSecretMember(name) && !value[name].isNull())
        value[name] = "****";
      else
        maskMembers(value[name]);
    }
  } else if (value.isArray()) {
    for (Json::Value& item : value) maskMembers(item);
  }
}

// The data as it may be logged: a JSON object with its secret members masked,
// a text holding a token skipped.
std::string loggableData(const std::string& data) {
  // Tested on the raw text before parsing, so a token is also caught in text that is not JSON or
  // under a member name that isSecretMember does not match.
  if (kiva::holdsAccessToken(data)) return kiva::kTokenSkippedMessage;
  Json::Value object;
  if (!parseObject(data, object)) return data;
  maskMembers(object);
  return KIVAUtils::compactJson(object);
}

// Percent-encoded per path segment, so that the slashes stay.
std::string fileAddress(const std::string& path) {
  std::string address = "file://";
  std::stringstream segments(path);
  std::string segment;
  bool first = true;
  while (std::getline(segments, segment, '/')) {
    if (!first) address += "/";
    first = false;
    KIVAUtils::StringUtils::GetURLEncodedString(segment);
    address += segment;
  }
  // getline yields no empty segment after a final slash, so that slash has to be put back.
  if (!path.empty() && path.back() == '/') address += "/";
  return address;
}

// The context GUID comes last here, unlike in QBTIngestWrapper::sendEvent, so that callers without
// one can leave it out.
void sendIngest(const std::string& subcategory, const std::string& type, const std::string& subtype,
                const std::string& value, const Fields& fields = Fields(),
                const std::string& contextGuid = std::string()) {
  ingest().sendEvent(contextGuid, subcategory, type, subtype, value, fields);
}

// This and the two helpers below add to the caller's map, so a handler can combine progress, error
// and screen fields in one event.
void addProgress(Fields& fields) {
  QBTIngestWrapper::addProgressParameters(workflow().copyProgressData(), fields);
}
void addError(Fields& fields) {
  QBTIngestWrapper::addErrorParameters(workflow().copyWorkflowData(), fields);
}
void addScreen(Fields& fields) {
  QBTIngestWrapper::addScreenParameters(workflow().copyWorkflowData(), fields);
}

}  // namespace

// Asked before the handler lookup, so in the child process these messages are dropped although the
// table has entries for them. A new message that must stay in the parent has to be named here too.
bool ViewMediatorBase::runsOnlyInParent(const std::string& name) {
  return name == "openFileURL" || name == "openTaskManager" || name == "editLocationClicked" ||
         name == "openQZD";
}

// Opens only an existing regular file with an absolute path and no execute bit for owner, group or
// others: mode 0644 passes, 0755 is refused. Folders are refused as well, and with them
// application bundles, which are folders. stat follows symbolic links, so it is the link's target
// that is judged. The tests run left to right: front() needs a non-empty path, and `info` is only
// meaningful once stat has succeeded.
void ViewMediatorBase::openFileURL(const std::string& data) {
  std::string path = data;
  KIVAUtils::StringUtils::Replace(path, "\\", "/");
  struct stat info {};
  if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode) || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
    wxmLog(kiva::WARN, kComponent, "", "Refusing to open a file address that is no plain file: %s",
           path.c_str());
    return;
  }
  KIVAUtils::ProcessUtils::OpenURL(fileAddress(path), true);
}

void ViewMediatorBase::handleMessageFromView(const std::string& name, const std::string& data) {
  // The proxy login carries a user name and password, so its data is left out of the trace line
  // altogether rather than masked.
  const bool proxy = name == "proxyAlertLoginButtonClicked";
  wxmLog(kiva::TRACE, kComponent, "", "Processing message from view: %s data:%s", name.c_str(),
         proxy ? "" : loggableData(data).c_str());
  ApplicationContext& ctx = context();
  // What opens or starts something never runs as root: the parent keeps it.
  if (ctx.childProcess && runsOnlyInParent(name)) {
    wxmLog(kiva::WARN, kComponent, "", "Dropping message meant for the parent process: %s",
           name.c_str());
    return;
  }
  // Every message the page sends, and what it does; any other is ignored.
  using Handler = void (*)(ViewMediatorBase&, ApplicationContext&, const std::string&);
  // Built once, on the first message, and shared by all mediators. The lambdas capture nothing,
  // which lets them convert to plain function pointers; whatever they need from the mediator or
  // the context must come in as a parameter. Names must match exactly, including letter case:
  // "openurl" is not "openURL".
  static const std::map<std::string, Handler> handlers = {
      {"openurl",
       [](ViewMediatorBase&, ApplicationContext&, const std::string& data) {
         KIVAUtils::ProcessUtils::OpenURL(data, true);
       }},
      {"openFileURL",
       [](ViewMediatorBase& self, ApplicationContext&, const std::string& data) {
         self.openFileURL(data);
       }},
      {"piiLearnMoreClicked",
       [](ViewMediatorBase&, ApplicationContext&, const std::string&) {
         EVQWrapper::getInstance()->sendServiceEvent("qbt-pii-notice-learn-more");
         sendIngest("PII", "click", "learn-more", "");
       }},
      {"piiAccountPreferencesClicked",
       [](ViewMediatorBase&, ApplicationContext&, const std::string&) {
         sendIngest("PII", "click", "account-preferences", "");
       }},
      {"welcomeContinue",
       [](ViewMediatorBase& self, ApplicationContext& ctx, const std::string&) {
         const std::string label = self.getLocalizedString("qzi.common.continue");
         EVQWrapper::getInstance()->sendServiceEvent("qbt-welcome-continue-clicked");
         sendIngest("Elevation+SSO", "click", "continue", label, Fields(),
                    "qbt-welcome-continue-clicked");
         // The sign-in state is entered only when initialize succeeds. Otherwise the state stays
         // as it was, and the click events above have already gone out.
         if (ctx.messageGateway->initialize(ctx.commandLineParser))
           workflow().setCurrentState(WM::START_SIGNIN_WORKFLOW);
         else
           wxmLog(kiva::ERROR, kComponent, "", "User cancelled on elevation permission.");
       }},
      {"cancelButtonClicked",
       [](ViewMediatorBase&, ApplicationContext&, const std::string&) {
         workflow().setCurrentUIAction(WM::UI_ACTION_QUIT_REQUESTED);
       }},
      {"quitConfirmationYesClicked",
       [](ViewMediatorBase& self, ApplicationContext&, const std::string& data) {
         // The installer's error goes in first because handleQuitFeedback reads "event.error_code"
         // from these fields and may replace it with a code for the user's choice.
         Fields fields{{"event.count", std::to_string(workflow().copyProgressData().progress)}};
         addError(fields);
         std::string feedback;
         // Must run before the feedback event, as it fills both the feedback text and the fields
         // which that event sends.
         const bool consent = self.handleQuitFeedback(data, feedback, fields);
         if (workflow().copyWorkflowData().quitConfirmationShown)
           sendIngest(ingest().getCurrentSubcategory(), "click", "feedback", feedback, fields);
         // The confirmation is recorded before the action is set, so code that reacts to the
         // action finds it in place.
         workflow().setQuitConfirmed(true);
         workflow().setCurrentUIAction(consent ? WM::UI_ACTION_QUIT_WITH_LOG_COLLECTION
                                               : WM::UI_ACTION_QUIT);
       }},
      {"quitConfirmationNoClicked",
       [](ViewMediatorBase&, ApplicationContext&, const std::string& data) {
         sendIngest(ingest().getCurrentSubcategory(), "click", "continue-installation", data);
         workflow().setCurrentUIAction(WM::UI_ACTION_CONTINUE);
       }},
      {"retryClicked",
       [](ViewMediatorBase&, ApplicationContext&, const std::string&) {
         // The fields are collected and sent before the action is set, so the event describes the
         // failure the user saw and not the retry.
         Fields fields;
         addProgress(fields);
         addError(fields);
         addScreen(fields);
         sendIngest(ingest().getCurrentSubcategory(), "click", "retry", "", fields);
         workflow().setCurrentUIAction(WM::UI_ACTION_RETRY);
       }},
      {"proxyAlertLoginButtonClicked",
       [](ViewMediatorBase&, ApplicationContext& ctx, const std::string& data) {
         Json::Value object;
         if (!parseObject(data, object)) return;
         // textOf makes a JSON true and the text "true" equal, so rememberMe may arrive in either
         // form. The credentials are stored before the action that announces them; data that is no
         // object changes nothing.
         ctx.setProxyCredentials(textOf(object, "userName"), textOf(object, "password"),
                                 textOf(object, "rememberMe") == "true");
         workflow().setCurrentUIAction(WM::UI_ACTION_PROXY_CREDENTIALS);
       }},
      {"openQZD",
       [](ViewMediatorBase&, ApplicationContext& ctx, const std::string&) {
         // After a product install error the click just launches the app: no survey data, no
         // change of state and no event.
         if (workflow().getCurrentState() == WM::PRODUCT_INSTALL_ERROR) {
           ctx.qzdManager->launchAppFromWorkflow();
           return;
         }
         // The survey's answers are sent before the workflow moves on to the launch.
         if (ctx.surveyManager) ctx.surveyManager->sendSurveyData();
         workflow().setCurrentState(WM::LAUNCH_QZD);
         sendIngest("UserSignals:QZD-Installed", "click", "open", "");
       }},
      {"surveyRendered",
       [](ViewMediatorBase&, ApplicationContext& ctx, const std::string& data) {
         if (ctx.surveyManager) ctx.surveyManager->handleSurveyRendered(data);
       }},
      {"surveyAction",
       [](ViewMediatorBase&, ApplicationContext& ctx, const std::string& data) {
         if (ctx.surveyManager) ctx.surveyManager->handleSurveyAction(data);
       }},
      {"ignoreProductInstall",
       [](ViewMediatorBase&, ApplicationContext& ctx, const std::string&) {
         ctx.configXml.setIgnoreProductInstall();
       }},
      {"surveyAllQuestionsAnswered",
       [](ViewMediatorBase&, ApplicationContext& ctx, const std::string&) {
         if (ctx.surveyManager)
           ctx.surveyManager->setSurveyState(SurveyManager::kAllQuestionsAnswered);
         // summaryContinueClicked can ask for the carousel as well. Once the state is
         // ONBOARDING_SHOWN, a further call returns without loading the content again.
         if (ctx.configXml.isInAppInstaller() && ctx.onboardingCarouselManager)
           ctx.onboardingCarouselManager->showOnboarding();
       }},
      {"helpMenuOpened",
       [](ViewMediatorBase&, ApplicationContext&, const std::string&) {
         sendIngest("Help", "render", "menu", "");
       }},
      {"helpMenuItemClicked",
       [](ViewMediatorBase&, ApplicationContext&, const std::string& data) {
         Json::Value object;
         if (!parseObject(data, object)) return;
         Fields fields;
         const std::string action = textOf(object, "action");
         // The action is reported for links only, and left out when empty.
         if (textOf(object, "type") == "link" && !action.empty()) fields["content.action"] = action;
         sendIngest("Help", "click", textOf(object, "type"), textOf(object, "id"), fields);
       }},
      {"chatClientInitialized",
       [](ViewMediatorBase&, ApplicationContext&, const std::string& data) {
         sendIngest("Help", "init", "chat", data);
       }},
      {"chatClientClicked",
       [](ViewMediatorBase&, ApplicationContext&, const std::string&) {
         sendIngest("Help", "click", "chat", "");
       }},
      {"gdprConfirmed",
       [](ViewMediatorBase& self, ApplicationContext& ctx, const std::string&) {
         const std::string label = self.getLocalizedString("qzi.common.continue");
         std::string email;
         // Without a profile the event still goes out, with an empty zarvoID.
         if (ctx.userProfile) email = ctx.userProfile->email;
         EVQWrapper::Params fields{{"locale", ctx.locale}, {"zarvoID", email},
                                   {"consentButtonLabel", label}};
         EVQWrapper::getInstance()->sendPIIConsentEvent(fields, false);
         workflow().setCurrentState(WM::GDPR_SCREEN_SHOWN);
       }},
      {"delayToastAction",
       [](ViewMediatorBase&, ApplicationContext&, const std::string& data) {
         Json::Value object;
         if (!parseObject(data, object)) return;
         Fields fields;
         addProgress(fields);
         // "event.type" and "event.subtype" are plain member names that contain a dot, not paths
         // into nested objects.
         sendIngest(ingest().getCurrentSubcategory(), textOf(object, "event.type"),
                    textOf(object, "event.subtype"), "slow-stall-toast", fields);
       }},
      {"errorLinkClicked",
       [](ViewMediatorBase&, ApplicationContext&, const std::string& data) {
         if (data.empty()) {
           wxmLog(kiva::ERROR, kComponent, "", "Errorlink data is empty");
           return;
         }
         Fields fields;
         addError(fields);
         sendIngest(ingest().getCurrentSubcategory(), "click", "errorLink", data, fields);
       }},
      {"summaryContinueClicked",
       [](ViewMediatorBase&, ApplicationContext& ctx, const std::string&) {
         if (ctx.configXml.isInAppInstaller() && ctx.onboardingCarouselManager)
           ctx.onboardingCarouselManager->showOnboarding();
       }},
      {"editLocationClicked",
       [](ViewMediatorBase&, ApplicationContext& ctx, const std::string&) {
         wxmLog(kiva::INFO, kComponent, "", "editLocationClicked");
         Fields fields;
         addError(fields);
         sendIngest(ingest().getCurrentSubcategory(), "click", "editInstallLocation", "", fields);
         // The same launch that openQZD makes after a product install error; here it does not
         // depend on the workflow state.
         ctx.qzdManager->launchAppFromWorkflow();
       }},
      {"onboardingRendered",
       [](ViewMediatorBase&, ApplicationContext&, const std::string& data) {
         // The method is static, so this event is sent even when the context has no carousel
         // manager; onboardingAction below does require one.
         OnboardingCarouselManager::handleOnboardingRendered(data);
       }},
      {"onboardingAction",
       [](ViewMediatorBase&, ApplicationContext& ctx, const std::string& data) {
         if (ctx.onboardingCarouselManager)
           ctx.onboardingCarouselManager->handleOnboardingAction(data);
       }},
      {"openTaskManager",
       [](ViewMediatorBase&, ApplicationContext&, const std::string&) {
         WXMUtils::openActivityMonitor();
       }},
      {"postLWTWorkflowQuit",
       [](ViewMediatorBase&, ApplicationContext&, const std::string&) {
         // Cleared before the action is reset, so code that reacts to the action no longer sees
         // the log collection as running.
         workflow().lwtRunning = false;
         workflow().setCurrentUIAction(WM::UI_ACTION_NONE);

       }},
  };
  // A name without an entry ends here with no effect beyond the trace line above.
  const auto handler = handlers.find(name);
  if (handler != handlers.end()) handler->second(*this, ctx, data);
}

// Returns whether the user agreed to log collection. Data that is no object leaves `feedback` and
// `fields` untouched; with log collection unavailable, only `feedback` is filled. Neither case
// sends a consent event. Otherwise an event goes out for both answers, and agreeing also stores an
// error code in lwtData.
bool ViewMediatorBase::handleQuitFeedback(const std::string& data, std::string& feedback,
                                          Fields& fields) {
  Json::Value object;
  if (!parseObject(data, object)) return false;
  // The page may send the feedback as text or as a nested object, which textOf turns into compact
  // JSON. That is why it is parsed again further down.
  feedback = textOf(object, "feedback");
  bool lwtEnabled = false;
  {
    ApplicationContext& ctx = context();
    // Held just for this block, so that it is released before recordLock is taken and the event is
    // sent.
    std::lock_guard<std::mutex> lock(ctx.valuesLock);
    lwtEnabled = ctx.featuresData && ctx.featuresData->isLwtAvailable();
  }
  if (!lwtEnabled) return false;
  const bool consent = textOf(object, "lwtConsentValue") == "true";
  if (consent) {
    std::string code;
    if (feedback.empty()) {
      // Without feedback the code is the one addError put into the fields, or empty if there was
      // none.
      code = fields["event.error_code"];
    } else {
      Json::Value choice;
      if (parseObject(feedback, choice)) {
        // "TakingTooLong" gives 716; any other choice, or none, gives 715. Writing it back to the
        // fields makes the consent event and the caller's feedback event carry the same code.
        // Feedback that is no JSON object leaves both the fields and `code` as they were, so
        // lwtData becomes empty.
        code = textOf(choice, "feedbackOption") == "TakingTooLong" ? "716" : "715";
        fields["event.error_code"] = code;
      }
    }
    // The caller sets UI_ACTION_QUIT_WITH_LOG_COLLECTION only after this method returns, so the
    // code is stored before the log collection is asked for. The lock ends with this block and is
    // not held while the event is sent.
    std::lock_guard<std::recursive_mutex> lock(workflow().recordLock);
    workflow().lwtData = code;
  }
  sendIngest("Log Collection", consent ? "accept" : "decline", "consent",
             getLocalizedString("qzi.lwtConsent.desc"), fields);
  return consent;
}

}  // namespace webinstaller
