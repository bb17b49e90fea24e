// The UI mediator's main page: the workflow's messages to the page, the
// page's events and where they are handled, the page's initial data and the
// window title, the translations and localised addresses, and the install
// progress with its estimate and the Dock tile.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "utility-services/installshared/VXSharedUtils.h"
#include "platform/pauses/Pauses.h"
#include "platform/runloop/RunLoop.h"
#include "utility/JsonReading.h"
#include "utility/SignInAddress.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/AppController.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/SurveyManager.h"
#include "webinstaller/ui/ViewMediatorUI.h"

namespace ui = KIVAUtils::UIUtils;
using lumora::platform::RunLoop;

namespace webinstaller {
namespace {

constexpr const char* kComponent = "ViewMediatorUI";

// The pointer is borrowed from the application context and may be null, so callers test it before
// use.
WorkflowManager* workflow() { return ApplicationContext::getInstance()->workflowManager.get(); }

// A member's text read as an integer (atoi); 0 when missing or not a scalar.
int memberInteger(const Json::Value& object, const char* name) {
  // Indexing a const value adds nothing to the object: a missing member reads as null and falls
  // through to the 0 at the end.
  const Json::Value& member = object[name];
  if (member.isString()) return std::atoi(member.asCString());
  // The number is written out as text first, so 12.5 gives 12; a boolean becomes "true" or
  // "false", and both give 0.
  if (member.isNumeric() || member.isBool()) return std::atoi(member.asString().c_str());
  return 0;
}

// Fields built with this reach the page as the strings "true" and "false", not as JSON booleans.
std::string truthText(bool value) { return value ? "true" : "false"; }

}  // namespace

// ---------------------------------------------------------------- to the page

void ViewMediatorUI::sendToPage(const std::string& message, const std::string& data) {
  // Only the name is logged here, not the data.
  wxmLog(kiva::TRACE, kComponent, "", "Sending message to UI: %s", message.c_str());
  mainView_.sendMessageToView(message, data);
}

// Sorts a message three ways. Weights are stored and stop here; progress reports become one
// "updateProgress" message that comes back through this method; everything else goes to the page
// unchanged, some of it after window work or a wait.
void ViewMediatorUI::sendMessageToView(const std::string& message, const std::string& data) {
  if (message == "updateZQZInstallWeightage") {
    zqzWeightage_ = std::atoi(data.c_str());
    return;
  }
  if (message == "updateInstallWeightage") {
    Json::Value parsed;
    // Text that does not parse to an object leaves all three weights as they were. In a valid
    // object, a missing member sets its weight to 0.
    if (KIVAUtils::parseJsonText(KIVAUtils::olderReaderSettings(), data, parsed) && parsed.isObject()) {
      zqzWeightage_ = memberInteger(parsed, "zqzWeightage");
      asyncWeightage_ = memberInteger(parsed, "asyncWeightage");
      productWeightage_ = memberInteger(parsed, "productWeightage");
    }
    return;
  }
  // "updateProgress" must stay out of this table: updateProgress() sends it through this same
  // method, and an entry here would make the two call each other without end.
  static const std::map<std::string, ProgressKind> kProgress = {
      {"updateZQZProgress", ZQZ_INSTALL},       {"updateVCRedistInitProgress", VCREDIST_INIT},
      {"updateZdsInitProgress", ZDS_INIT},      {"updateAsyncProgress", ASYNC_PRODUCT},
      {"updateProductProgress", PRODUCT},       {"updateProductExtractProgress", PRODUCT_EXTRACT}};
  auto progress = kProgress.find(message);
  if (progress != kProgress.end()) {
    // The other three kinds carry no number of their own, so their data is ignored and 0 is
    // passed.
    const bool valued = progress->second == ZQZ_INSTALL || progress->second == ASYNC_PRODUCT ||
                        progress->second == PRODUCT;
    updateProgress(progress->second, valued ? std::atoi(data.c_str()) : 0);
    return;
  }
  if (message == "showErrorAlert" || message == "showProxyAlert" || message == "showCompatibilityErrorAlert") {
    // Only the logged copy is masked; the page receives the data as it came.
    wxmLog(kiva::TRACE, kComponent, "", "Sending error message to UI message: %s data: %s", message.c_str(),
           KIVAUtils::maskSignInSecrets(data).c_str());
    showMainView();
    bringApplicationToFront();
    // Opens a pause that the user's answer closes in handlePageEvent. An alert shown at second 100
    // and answered at 130 adds 30 to pausedSeconds_, and the time estimate leaves those seconds
    // out.
    pauseStartTime_ = now();
  } else if (message == "showLaunchingScreen" || message == "showInstallComplete") {
    // Holds this call back for up to two seconds, so the completion message leaves only after the
    // full bar has had its time.
    waitForTheFullBar();
  } else if (message == "showQuitConfirmation") {
    if (appController_) {
      // This method may run on any thread, so the window work is posted to the main loop. The task
      // captures a copy of the controller pointer, not this mediator, and the controller must
      // still exist when the task runs.
      AppController* controller = appController_;
      RunLoop::main().post([controller] { controller->hideOrnType3Window(); });
    }
    shownSignInView_ = 0;
    showMainView();
    bringApplicationToFront();
    // The product installs on while the user decides: its time counts.
    WorkflowManager* machine = workflow();
    // Without a pause start, the later answer finds 0 in handlePageEvent and subtracts nothing
    // from the elapsed time.
    if (!machine || machine->getCurrentState() != WorkflowManager::INSTALLING_ASYNC_PRODUCT) pauseStartTime_ = now();
  }
  sendToPage(message, data);
}

// ---------------------------------------------------------------- from the page

void ViewMediatorUI::handlePageEvent(const std::string& message, const std::string& data) {
  // The events handled up to the kAlwaysHere loop return early: they neither close a pause nor
  // reach the elevated child.
  if (message == "documentReady") {
    sendInitializeData(true);
    serviceEvent("qbt-ui-launch");
    ingestEvent("qbt-ui-launch", "Boot Strap", "success", "binary", "");
    return;
  }
  if (message == "documentExpired") {
    sendInitializeData(false);
    return;
  }
  if (message == "topNavDragStart") {
    OnTopNavDragStart();
    return;
  }
  if (message == "topNavDoubleClick") {
    onTopNavDoubleClick();
    return;
  }
  if (message == "qzLogoClick") {
    onQzLogoClick();
    return;
  }
  if (message == "logMessage") {
    // The page's text is data, never a format.
    wxmLog(kiva::TRACE, "MainJs", "", "%s", data.c_str());
    return;
  }
  if (message == "sendToastAnalytics") {
    sendToastAnalytics(data);
    return;
  }
  // These names go to this process's dispatcher in every workflow state, even while the elevated
  // child is answering for an admin state.
  static const char* const kAlwaysHere[] = {"openurl", "surveyRendered", "surveyAction",
                                            "surveyAllQuestionsAnswered", "summaryContinueClicked"};
  for (const char* name : kAlwaysHere) {
    if (message == name) {
      dispatchPageMessage(message, data);
      return;
    }
  }
  if (message == "quitConfirmationYesClicked") ui::UpdateWindowCloseButton(getMainWindow(), false);
  if (message == "quitConfirmationNoClicked" || message == "quitConfirmationYesClicked" ||
      message == "retryClicked" || message == "proxyAlertLoginButtonClicked") {
    // Reading and clearing in one step means a second click finds 0, so the same pause is not
    // counted twice.
    const int64_t started = pauseStartTime_.exchange(0);
    if (started != 0) pausedSeconds_ += now() - started;
  }
  ApplicationContext* context = ApplicationContext::getInstance();
  WorkflowManager* machine = workflow();
  // The kind is a bit inside the state's value, so this one mask covers every state that carries
  // it.
  const bool adminState = machine && (machine->getCurrentState() & WorkflowManager::KIND_ADMIN) != 0;
  // The elevated child answers the events of its states only while it is
  // there: once it is gone they stay here, so that a Quit still ends the run.
  const MessageGateway* gateway = context->messageGateway.get();
  const bool childThere = gateway && gateway->linkState != 0;
  // Relaying needs all four: an admin state, this process not being the elevated one, a live link,
  // and a message not reserved for the parent. Otherwise the event is handled here.
  if (adminState && !context->adminMode && childThere && !runsOnlyInParent(message))
    relayPageEvent(message, data);
  else
    dispatchPageMessage(message, data);
}

void ViewMediatorUI::dispatchPageMessage(const std::string& message, const std::string& data) {
  handleMessageFromView(message, data);
}

void ViewMediatorUI::relayPageEvent(const std::string& message, const std::string& data) {
  // Without a gateway the event is dropped; handlePageEvent comes here only after finding one with
  // a link.
  if (MessageGateway* gateway = ApplicationContext::getInstance()->messageGateway.get())
    gateway->sendMessageToOtherViewMediator(message, data, true);
}

// ---------------------------------------------------------------- initial data

void ViewMediatorUI::sendInitializeData(bool first) {
  // The page gets its data and translations before the status screen is requested, and the
  // workflow starts after both, so its messages meet an initialized page.
  std::string title;
  const std::string data = initializeUIData(title);
  sendMessageToView(first ? "initialize" : "reinitialize", data);
  showStatusScreen(0);
  // A reloaded page reports ready again: the workflow starts once.
  if (first && !workflowStarted_.exchange(true)) {
    if (WorkflowManager* machine = workflow()) machine->StartWorkflow();
  }
  bringApplicationToFront();
  showMainView();
  showMainWindow(title);
}

std::string ViewMediatorUI::initializeUIData(std::string& title) {
  ApplicationContext* context = ApplicationContext::getInstance();
  ConfigXml& config = context->configXml;
  Json::Value parsed;
  (void)KIVAUtils::parseJsonText(KIVAUtils::olderReaderSettings(), localizationText_, parsed);
  // This must come before the title is built, because the lookups below read this dictionary. If
  // the text did not parse to an object, they return empty strings and the fixed fallbacks apply.
  localizationDictionary_ = parsed;

  const bool inApp = config.isInAppInstaller();
  const std::string product = config.getProductName();
  // An installer without a product of its own installs the desktop app: the
  // title names it, as the page does.
  std::string named = product;
  if (named.empty()) named = getLocalizationStringForKey("qzi.product.default");
  if (named.empty()) named = "Lumora";
  title = getLocalizationStringForKey(inApp ? "qzi.window.title.inAppInstaller" : "qzi.window.title");
  if (!title.empty())
    KIVAUtils::StringUtils::Replace(title, "{appName}", named);
  else
    title = inApp ? "Zarvo " + named : "Zarvo Lumora";

  Json::Value data(Json::objectValue);
  // The configured name is sent even when empty; the fallback in `named` serves only the window
  // title.
  data["applicationName"] = product;
  data["qrpCode"] = config.getQrpCode();
  data["platform"] = "mac";
  // A ratio of 2 gives "true", a ratio of 1 gives "false".
  data["isHighDpi"] = truthText(utilGetDpiRatio() > 1);
  data["locale"] = context->locale;
  data["isTestWorkflow"] = truthText(context->testRun);
  data["environment"] = config.getEnvironment();
  data["autoDeleteAfterInstall"] = truthText(context->installMode == 0);
  data["localizationStringMap"] = localizationDictionary_;
  data["isQZDOnly"] = config.isDesktopAppOnlyInstall();
  data["inAppInstaller"] = inApp;
  data["surveyTestFlag"] = ApplicationContext::isSurveyTestMode();
  return compactJson(data);
}

void ViewMediatorUI::sendToastAnalytics(const std::string& json) {
  Json::Value parsed;
  // The object test matters as much as the parse: looking up a member by name in an array or a
  // plain value is an error in JsonCpp.
  if (!KIVAUtils::parseJsonText(KIVAUtils::olderReaderSettings(), json, parsed) || !parsed.isObject()) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside sendToastAnalytics, json data parsing FAILURE");
    return;
  }
  // Null, array and object members, like missing ones, become empty text; asString would fail on
  // an array or object. The dotted names are literal member names, not paths into nested objects.
  auto text = [&](const char* name) {
    const Json::Value& member = parsed[name];
    return member.isString() || member.isNumeric() || member.isBool() ? member.asString() : std::string();
  };
  const std::string value = text("event.value");
  const std::string type = text("event.type");
  const std::string subType = text("event.subType");
  Fields extra;
  const std::string action = text("content.action");
  if (!action.empty()) extra["content.action"] = action;
  wxmLog(kiva::INFO, kComponent, "",
         "Inside sendToastAnalytics, json data parsing SUCCESS | eventValue: %s | eventType: %s | eventSubType: %s",
         value.c_str(), type.c_str(), subType.c_str());
  // The result decides the line: the wrapper itself, not the layer, answers it.
  const bool sent = QBTIngestWrapper::getInstance()->sendEvent("", "Boot Strap", type, subType, value, extra);
  if (sent)
    wxmLog(kiva::INFO, kComponent, "", "Inside sendToastAnalytics, Analytics posting SUCCESS");
  else
    wxmLog(kiva::ERROR, kComponent, "", "Inside sendToastAnalytics, Analytics posting FAILURE");
}

// ---------------------------------------------------------------- texts

std::string ViewMediatorUI::getLocalizationStringForKey(const std::string& key) {
  // An empty result covers a dictionary that is not loaded, an unknown key and an entry that is
  // not text, so callers test for empty to choose a fallback.
  if (!localizationDictionary_.isObject()) return std::string();
  const Json::Value& entry = localizationDictionary_[key];
  return entry.isString() ? entry.asString() : std::string();
}

// The name "help" looks up "qzi.url.help", or "qzi.url.help.stage" outside production, with no
// fall back from the second to the first. An unknown name gives an empty address.
std::string ViewMediatorUI::getLocalizedURL(const std::string& name) {
  ConfigXml& config = ApplicationContext::getInstance()->configXml;
  std::string key = "qzi.url." + name;
  if (config.isNonProductionEnvironment()) key += ".stage";
  std::string url = getLocalizedString(key);
  // The {productName} placeholder is filled with the QRP code, not with the product's name.
  KIVAUtils::StringUtils::Replace(url, "{productName}", config.getQrpCode());
  return url;
}

// ---------------------------------------------------------------- progress

float ViewMediatorUI::computeProgress(ProgressKind kind, int value, Json::Value& message) {
  // Returns the position on the whole bar and fills `message` with the texts and flags for it.
  // These defaults hold unless the kind or the closing checks replace them; progressDescription
  // has no default.
  message["slowDownProgress"] = false;
  message["isToastTimerNeeded"] = false;
  message["progressTitle"] = "qzi.installation.title";
  // The weights are shares of the bar, laid end to end. With 30, 20 and 50, a half-done
  // ZQZ_INSTALL gives 15, a half-done ASYNC_PRODUCT 40 and a half-done PRODUCT 75.
  const float w = static_cast<float>(zqzWeightage_);
  const float a = static_cast<float>(asyncWeightage_);
  const float p = static_cast<float>(productWeightage_);
  WorkflowManager* machine = workflow();
  // The last position comes from the workflow's record, which holds whole numbers: a report of
  // 40.7 is read back as 40.
  const float last = machine ? static_cast<float>(machine->copyProgressData().progress) : 0.0f;
  float result = 0;
  switch (kind) {
    case ZQZ_INSTALL:
      result = static_cast<float>(value) * w / 100;
      message["progressDescription"] = "qzi.installation.desc.qzd";
      message["isToastTimerNeeded"] = value <= 99;
      break;
    case VCREDIST_INIT:
      // Puts the bar at the end of the first share, whatever was reported before.
      result = w;
      message["slowDownProgress"] = true;
      message["isToastTimerNeeded"] = value <= 99;
      // This reaches the page ahead of the "updateProgress" being built, which is sent after this
      // method returns.
      sendMessageToView("vcRedistInstallationStart", "");
      break;
    case ZDS_INIT:
      result = w + 10;
      message["progressDescription"] = "qzi.installation.desc.packages";
      message["slowDownProgress"] = true;
      break;
    case ASYNC_PRODUCT:
      result = static_cast<float>(value) * a / 100 + w;
      message["progressDescription"] = "qzi.installation.desc.packages";
      break;
    case PRODUCT:
      // A finished product fills the bar even when the weights add up to less: with 30, 20 and 40
      // the formula alone would stop at 90.
      result = value == 100 ? 100 : p * static_cast<float>(value) / 100 + a + w;
      message["progressDescription"] = "qzi.installation.desc.product";
      message["progressTitle"] = "qzi.installation.title.product";
      message["isToastTimerNeeded"] = true;
      break;
    case PRODUCT_EXTRACT:
      // Each report moves the bar 15 on from the recorded position, 60 to 75 for example. From 85
      // it goes to 99, so extraction alone does not complete the bar.
      result = last < 85 ? last + 15 : 99;
      message["progressDescription"] = "qzi.installation.desc.product";
      message["progressTitle"] = "qzi.installation.title.product";
      message["slowDownProgress"] = true;
      break;
    default:
      wxmLog(kiva::ERROR, kComponent, "", "Progress Type undefined");
      break;
  }
  // The lower result is still returned as it is; only the flag tells the page about it.
  if (result < last) message["slowDownProgress"] = true;
  if (result >= 90) {
    message["progressDescription"] = "qzi.installation.desc.complete";
    if (ApplicationContext::getInstance()->configXml.isInAppInstaller())
      message["progressTitle"] = "qzi.installation.title.product";
    SurveyManager* survey = ApplicationContext::getInstance()->surveyManager.get();
    // The workflow's own test at 100: only a questionnaire waiting for answers holds the toast back.
    const bool surveyIncomplete = survey && !survey->isSurveyNotPending();
    // The toast appears once per mediator, for a result from 90 to just under 100. Without a
    // survey manager nothing holds it back.
    if (!installCompleteToastShown_ && result < 100 && !surveyIncomplete) {
      sendMessageToView("showInstallCompleteToast", "");
      ingestEvent("", "UserSignals:QZD-Installed", "render", "toast", std::to_string(static_cast<int>(result)));
      installCompleteToastShown_ = true;
    }
  }
  return result;
}

// The last progress and the completion come within a few milliseconds: the
// page is given the time to draw the full bar (its transition and a moment
// to be seen) before the completion replaces it.
void ViewMediatorUI::waitForTheFullBar() {
  using Steady = std::chrono::steady_clock;
  const Steady::rep sent = fullBarSent_;
  // No full bar was sent, so there is nothing to wait for.
  if (sent == 0) return;
  // If the bar was sent full 300 ms ago, 1700 ms are left; after two seconds the difference is no
  // longer positive and the completion goes out at once.
  const auto left = Steady::time_point(Steady::duration(sent)) + kFullBarShown - Steady::now();
  if (left > Steady::duration::zero()) lumora::platform::pauses::pause(lumora::platform::pauses::kFullBar, left);
}

// Works out the position first, then the minutes left, and hands the result to the page, the Dock
// tile and the workflow's record. The record comes last because computeProgress compares against
// the previous one.
void ViewMediatorUI::updateProgress(ProgressKind kind, int value) {
  const int64_t current = now();
  if (progressStartTime_ == 0) progressStartTime_ = current;
  // With a first report at second 1000, the present one at 1300 and 60 seconds of answered pauses,
  // 240 seconds have elapsed.
  const int64_t elapsed = current - progressStartTime_ - pausedSeconds_;
  Json::Value message(Json::objectValue);
  const float p = computeProgress(kind, value, message);
  int minutesMin = 0;
  int minutesMax = 0;
  // Early speed says little about the rest, so the first 30 seconds show the preparing text and 0
  // minutes. After that, the minutes also stay 0 until a fifth of the first weight is reached.
  if (elapsed <= 30) {
    message["progressDescription"] = "qzi.installation.desc.init";
  } else if (p >= 0.2f * static_cast<float>(zqzWeightage_)) {
    // At 40 percent after 240 seconds, 360 remain, or 420 with the extra minute. The large
    // constant avoids a division by zero, which could arise when the first weight is 0.
    float remaining = p > 0 ? (100 - p) * static_cast<float>(elapsed) / p : 6000000.0f;
    remaining += 60;
    // Adds a tenth, turns seconds into minutes and halves them; doubling the whole number below
    // gives even minutes. 420 seconds make 3.85, cut to 3, shown as 6 to 8.
    const int v = static_cast<int>(remaining * 1.1f / 60 * 0.5f);
    // The estimate shown does not rise: after 6 to 8, a new estimate of 10 to 12 still shows 6 to
    // 8. The starting limits of 10000 and 10002 also cap the very first one.
    minutesMin = std::min(2 * v, minutesLeftMinShown_);
    minutesMax = std::min(2 * v + 2, minutesLeftMaxShown_);
    minutesLeftMinShown_ = minutesMin;
    minutesLeftMaxShown_ = minutesMax;
  }
  char percent[64];
  std::snprintf(percent, sizeof percent, "%f", static_cast<double>(p));
  message["progress"] = percent;
  WorkflowManager* machine = workflow();
  // A progress report also makes the main screen the current one, and the quit-feedback options
  // depend on the current screen.
  if (machine) machine->setCurrentScreen(WorkflowManager::MAIN_SCREEN);
  message["minutesLeftMin"] = std::to_string(minutesMin);
  message["minutesLeftMax"] = std::to_string(minutesMax);
  sendMessageToView("updateProgress", compactJson(message));
  // Set after the send and only once, so repeated reports at 100 do not restart the two-second
  // wait.
  if (p >= 100 && fullBarSent_ == 0) fullBarSent_ = std::chrono::steady_clock::now().time_since_epoch().count();
  wxmLog(kiva::INFO, kComponent, "", "updateProgress Msg send with progress : %s", percent);
  // The control takes an unsigned count, so a negative position must become 0 before the cast;
  // fractions are dropped.
  dockProgress_.setProgress(p > 0 ? static_cast<unsigned long long>(p) : 0, 0);
  if (machine) {
    // The record is copied, changed and stored back, so fields not set here keep their values.
    WorkflowManager::ProgressData record = machine->copyProgressData();
    record.progress = static_cast<int32_t>(p);
    record.minutesLeftMin = minutesMin;
    record.minutesLeftMax = minutesMax;
    machine->setProgressData(record);
    machine->syncProgressData();
  }
}

}  // namespace webinstaller
