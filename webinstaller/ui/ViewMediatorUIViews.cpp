// The UI mediator's HTML views: the main view and the sign-in view in the
// main window, messages to the page, the page's events and where they are
// handled, the translations, the sign-in view's outcomes and the install
// progress.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/runloop/RunLoop.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/AppController.h"
#include "webinstaller/ui/EVQWrapper.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/SignInSettings.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorUI.h"

namespace ui = KIVAUtils::UIUtils;
using lumora::platform::RunLoop;

namespace webinstaller {
namespace {

constexpr const char* kComponent = "ViewMediatorUI";

WorkflowManager* workflow() { return ApplicationContext::getInstance()->workflowManager.get(); }

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The parts of an absolute address that say where it leads.
struct Address {
  std::string scheme;
  std::string host;
  int port = -1;
  std::string path;   // from the first "/" after the authority, without query
  std::string query;  // after "?", without the fragment
  bool valid = false;
};

Address parseAddress(const std::string& url) {
  Address a;
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return a;
  a.scheme = lower(url.substr(0, schemeEnd));
  size_t rest = schemeEnd + 3;
  const size_t authorityEnd = url.find_first_of("/?#", rest);
  std::string authority = url.substr(rest, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - rest);
  // User information never names the host.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) return a;
    a.port = std::atoi(port.c_str());
    authority = authority.substr(0, colon);
  }
  a.host = lower(authority);
  if (a.host.empty()) return a;
  if (a.port < 0) a.port = a.scheme == "https" ? 443 : a.scheme == "http" ? 80 : 0;
  if (authorityEnd != std::string::npos) {
    std::string tail = url.substr(authorityEnd);
    const size_t hash = tail.find('#');
    if (hash != std::string::npos) tail = tail.substr(0, hash);
    const size_t question = tail.find('?');
    a.path = tail.substr(0, question);
    if (question != std::string::npos) a.query = tail.substr(question + 1);
  }
  if (a.path.empty()) a.path = "/";
  a.valid = true;
  return a;
}

// The value of query member `name`, matched as a whole name; false when absent.
bool queryValue(const std::string& query, const std::string& name, std::string& value) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      value = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- views

bool ViewMediatorUI::mainNavigationAllowed(const std::string& url, void* context) {
  auto* self = static_cast<ViewMediatorUI*>(context);
  namespace fs = std::filesystem;
  bool allowed = false;
  if (url.compare(0, 8, "file:///") == 0) {
    const std::string path = ConfigXml::percentDecode(url.substr(7, url.find_first_of("?#") - 7));
    std::error_code error;
    // Canonical forms, so neither ".." nor a link leads out of the folder.
    const fs::path page = fs::weakly_canonical(fs::path(path), error);
    const fs::path folder = error ? fs::path() : fs::canonical(fs::path(self->resourcesFolder()), error);
    if (!error && !folder.empty()) {
      auto p = page.begin();
      auto f = folder.begin();
      while (f != folder.end() && p != page.end() && *f == *p) ++f, ++p;
      allowed = f == folder.end() && p != page.end();
    }
  }
  if (!allowed) wxmLog(kiva::WARN, kComponent, "", "Refusing navigation of the main view to %s", url.c_str());
  return allowed;
}

void ViewMediatorUI::createViewsForMainWindow(View* mainView, const std::string& url) {
  mainParentView_ = mainView;
  ui::HtmlViewInitData main;
  main.parentView = mainView;
  main.url = url;
  main.callbackContext = this;
  main.messageCallback = &ViewMediatorUI::onMainMessage;
  main.navigationAllowedCallback = &ViewMediatorUI::mainNavigationAllowed;
  mainView_.createHtmlView(main);

  ui::HtmlViewInitData orn;
  orn.parentView = mainView;
  orn.isVisible = false;
  orn.callbackContext = this;
  orn.loadCompleteCallback = &ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr;
  orn.loadErrorCallback = &ViewMediatorUI::ornHtmlLoadErrorCallbackFnPtr;
  orn.loadWarningCallback = &ViewMediatorUI::ornHtmlLoadWarningCallbackFnPtr;
  ornView_.createHtmlView(orn);
  viewsCreated_ = true;
}

void ViewMediatorUI::showMainHtmlView() {
  if (!viewsCreated_) return;
  mainView_.ResizeView(getWindowWidth(), getWindowHeight(), 0, 0);
  mainView_.showView();
  ornView_.hideView();
  if (shownSignInView_ == 2 && appController_) {
    AppController* controller = appController_;
    RunLoop::main().post([controller] { controller->hideOrnType3Window(); });
  }
  shownSignInView_ = 0;
}

void ViewMediatorUI::showOrnHtmlView() {
  sendMessageToView(showSSOInfo ? "showWebSSOPollingScreen" : "showPAVOScreen", "");
  if (!viewsCreated_) return;
  const int width = getWindowWidth();
  const int height = getWindowHeight();
  mainView_.ResizeView(width, kOrnStripHeight, 0, 0);
  ornView_.ResizeView(width, height - kOrnStripHeight, 0, kOrnStripHeight);
  mainView_.showView();
  ornView_.showView();
  if (shownSignInView_ == 2 && appController_) {
    AppController* controller = appController_;
    RunLoop::main().post([controller] { controller->hideOrnType3Window(); });
  }
  shownSignInView_ = 1;
}

// ---------------------------------------------------------------- messages

void ViewMediatorUI::sendMessageToView(const std::string& message, const std::string& data) {
  if (message == "updateZQZInstallWeightage") {
    zqzWeightage_ = std::atoi(data.c_str());
    return;
  }
  if (message == "updateInstallWeightage") {
    Json::Value parsed;
    if (Json::Reader().parse(data, parsed) && parsed.isObject()) {
      auto member = [&](const char* name) { return std::atoi(parsed.get(name, "").asString().c_str()); };
      zqzWeightage_ = member("zqzWeightage");
      asyncWeightage_ = member("asyncWeightage");
      productWeightage_ = member("productWeightage");
    }
    return;
  }
  static const std::map<std::string, ProgressKind> kProgress = {
      {"updateZQZProgress", ZQZ_INSTALL},       {"updateVCRedistInitProgress", VCREDIST_INIT},
      {"updateZdsInitProgress", ZDS_INIT},      {"updateAsyncProgress", ASYNC_PRODUCT},
      {"updateProductProgress", PRODUCT},       {"updateProductExtractProgress", PRODUCT_EXTRACT}};
  auto progress = kProgress.find(message);
  if (progress != kProgress.end()) {
    const bool valued = progress->second == ZQZ_INSTALL || progress->second == ASYNC_PRODUCT ||
                        progress->second == PRODUCT;
    updateProgress(progress->second, valued ? std::atoi(data.c_str()) : 0);
    return;
  }
  wxmLog(kiva::TRACE, kComponent, "", "Sending message to UI: %s", message.c_str());
  mainView_.sendMessageToView(message, data);
}

void ViewMediatorUI::onMainMessage(const std::string& name, const std::string& data, void* context) {
  static_cast<ViewMediatorUI*>(context)->handlePageEvent(name, data);
}

void ViewMediatorUI::sendInitializeData(bool first) {
  ApplicationContext* context = ApplicationContext::getInstance();
  Json::Value data(Json::objectValue);
  data["applicationName"] = context->configXml.getProductName();
  sendMessageToView(first ? "initialize" : "reinitialize", compactJson(data));
  showStatusScreen(0);
  if (first && !workflowStarted_.exchange(true)) {
    if (WorkflowManager* machine = workflow()) machine->StartWorkflow();
  }
  std::string title = getLocalizedString("qzi.window.title");
  KIVAUtils::StringUtils::Replace(title, "{appName}", context->configXml.getProductName());
  if (title.empty()) title = "Zarvo Lumora";
  bringApplicationToFront();
  showMainView();
  showMainWindow(title);
}

void ViewMediatorUI::handlePageEvent(const std::string& message, const std::string& data) {
  if (message == "documentReady") {
    // The page may report twice (a reload): the workflow starts once.
    sendInitializeData(!workflowStarted_.load());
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
    wxmLog(kiva::TRACE, "MainJs", "", "%s", data.c_str());
    return;
  }
  if (message == "sendToastAnalytics") {
    Json::Value parsed;
    if (!Json::Reader().parse(data, parsed) || !parsed.isObject()) {
      wxmLog(kiva::ERROR, kComponent, "", "Inside sendToastAnalytics, json data parsing FAILURE");
      return;
    }
    QBTIngestWrapper::Map extra;
    const std::string action = parsed.get("content.action", "").asString();
    if (!action.empty()) extra["content.action"] = action;
    QBTIngestWrapper::getInstance()->sendEvent("", "Boot Strap", parsed.get("event.type", "").asString(),
                                               parsed.get("event.subType", "").asString(),
                                               parsed.get("event.value", "").asString(), extra);
    return;
  }
  static const char* const kAlwaysHere[] = {"openurl", "surveyRendered", "surveyAction",
                                            "surveyAllQuestionsAnswered", "summaryContinueClicked"};
  for (const char* name : kAlwaysHere) {
    if (message == name) {
      dispatchPageMessage(message, data);
      return;
    }
  }
  if (message == "quitConfirmationYesClicked") ui::UpdateWindowCloseButton(getMainWindow(), false);
  ApplicationContext* context = ApplicationContext::getInstance();
  WorkflowManager* machine = workflow();
  const bool adminState = machine && (machine->getCurrentState() & WorkflowManager::KIND_ADMIN) != 0;
  if (adminState && !context->adminMode)
    relayPageEvent(message, data);
  else
    dispatchPageMessage(message, data);
}

void ViewMediatorUI::dispatchPageMessage(const std::string& message, const std::string& data) {
  handleMessageFromView(message, data);
}

void ViewMediatorUI::relayPageEvent(const std::string& message, const std::string& data) {
  if (MessageGateway* gateway = ApplicationContext::getInstance()->messageGateway.get())
    gateway->sendMessageToOtherViewMediator(message, data, true);
}

// ---------------------------------------------------------------- texts

std::string ViewMediatorUI::getLocalizedString(const std::string& key) {
  if (!parsedTranslations_.isObject()) return std::string();
  const Json::Value& entry = parsedTranslations_[key];
  return entry.isString() ? entry.asString() : std::string();
}

std::string ViewMediatorUI::getLocalizedURL(const std::string& name) {
  ApplicationContext* context = ApplicationContext::getInstance();
  std::string key = "qzi.url." + name;
  if (context->configXml.isNonProductionEnvironment()) key += ".stage";
  std::string url = getLocalizedString(key);
  KIVAUtils::StringUtils::Replace(url, "{productName}", context->configXml.getQrpCode());
  return url;
}

void ViewMediatorUI::setProxyCredentials(const std::string& user, const std::string& password) {
  mainView_.setAuthProxy(user, password);
  ornView_.setAuthProxy(user, password);
}

// ---------------------------------------------------------------- sign-in

void ViewMediatorUI::loadSignInPage() {
  showMainView();
  ApplicationContext* context = ApplicationContext::getInstance();
  WorkflowManager* machine = workflow();
  UserProfile* profile = context->userProfile.get();
  if (!profile || !machine) return;
  SignInResult result;
  const std::string url = profile->getPAVOUrl(result);
  if (result.status == 1) {
    machine->setCurrentState(WorkflowManager::CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH);
    return;
  }
  machine->setCurrentScreen(WorkflowManager::SPINNER_BETWEEN_WELCOME_PAVO);
  ornViewInError_ = false;
  socialSignInStarted = false;
  if (url.empty()) {
    machine->handleNetworkError("getPAVOUrl-failed : " + result.error);
    return;
  }
  loadSignInUrl(url);
}

bool ViewMediatorUI::loadSignInUrl(const std::string& url) {
  WorkflowManager* machine = workflow();
  // The sign-in page carries the user's credentials: never over plain text.
  if (parseAddress(url).scheme != "https") {
    if (!machine) return false;
    wxmLog(kiva::ERROR, kComponent, "", "Error loading insecure url %s", url.c_str());
    machine->setErrorDescription("qzi.error.orn.insecureUrl : " + url);
    machine->showErrorAlert("qzi.error.orn.insecureUrl", BUTTONS_RETRY, "704", url, "", "", false, {}, 1, "");
    machine->setCurrentState(WorkflowManager::START_SIGNIN_WORKFLOW);
    return false;
  }
  EVQWrapper::getInstance()->sendServiceEvent("qbt-pavo-load-start");
  QBTIngestWrapper::getInstance()->sendEvent("qbt-pavo-load-start", "PAVO", "load-start", "pavo-page", "pavo");
  ornView_.setUrl(url);
  return true;
}

bool ViewMediatorUI::isSignInRedirect(const std::string& url) const {
  const Address redirect = parseAddress(signInSetting(kSignInRedirectURL));
  const Address loaded = parseAddress(url);
  if (!redirect.valid || !loaded.valid) return false;
  if (loaded.scheme != redirect.scheme || loaded.host != redirect.host || loaded.port != redirect.port)
    return false;
  return loaded.path.compare(0, redirect.path.size(), redirect.path) == 0 ||
         loaded.path + "/" == redirect.path;
}

bool ViewMediatorUI::handleLoadComplete(const std::string& url, bool fromLoadFailure) {
  wxmLog(kiva::TRACE, kComponent, "", "handleLoadComplete: %s", url.c_str());
  if (ornViewInError_) {
    wxmLog(kiva::WARN, kComponent, "", "Ignoring handleLoadComplete as orn html view is in error state");
    return false;
  }
  WorkflowManager* machine = workflow();
  if (isSignInRedirect(url)) {
    std::string code;
    if (queryValue(parseAddress(url).query, "code", code) && !code.empty()) {
      wxmLog(kiva::TRACE, kComponent, "", "got code param in redirect url");
      if (UserProfile* profile = ApplicationContext::getInstance()->userProfile.get()) {
        std::lock_guard<std::recursive_mutex> lock(profile->fieldsLock);
        profile->deviceToken = code;
      }
      showMainView();
      showStatusScreen(0);
      if (machine) {
        machine->setCurrentScreen(WorkflowManager::SPINNER_AFTER_PAVO_SCREEN);
        machine->setCurrentState(WorkflowManager::SIGNIN_COMPLETE);
      }
      return true;
    }
    wxmLog(kiva::INFO, kComponent, "", "got kiva redirect url: %s", url.c_str());
    return false;
  }
  if (fromLoadFailure) return false;
  if (machine) machine->setCurrentScreen(WorkflowManager::PAVO_SCREEN);
  showOrnView();
  return true;
}

void ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr(const std::string& url, void* context) {
  static_cast<ViewMediatorUI*>(context)->handleLoadComplete(url, false);
}

void ViewMediatorUI::ornHtmlLoadErrorCallbackFnPtr(ui::HtmlLoadErrorType type, const std::string& url, int code,
                                                   void* context) {
  auto* self = static_cast<ViewMediatorUI*>(context);
  wxmLog(kiva::ERROR, kComponent, "", "Error in orn html type: %d url: %s code:%d", static_cast<int>(type),
         url.c_str(), code);
  if (self->handleLoadComplete(url, true)) return;
  self->ornViewInError_ = true;
  if (WorkflowManager* machine = workflow()) {
    if (type == ui::kHtmlLoadErrorHostUnreachable) {
      machine->handleWorkflowError(212, true);
      machine->setCurrentState(WorkflowManager::START_SIGNIN_WORKFLOW);
    } else {
      machine->handleNetworkError("ornHtmlLoadError");
    }
  }
}

void ViewMediatorUI::ornHtmlLoadWarningCallbackFnPtr(ui::HtmlLoadErrorType type, const std::string& mainUrl,
                                                     const std::string& errorUrl, int code, void* context) {
  wxmLog(kiva::WARN, kComponent, "", "Warning in orn html type: Main Url: %s , Error in loading Url: %s type: %d code:%d",
         mainUrl.c_str(), errorUrl.c_str(), static_cast<int>(type), code);
  static_cast<ViewMediatorUI*>(context)->handleLoadComplete(errorUrl, true);
}

// ---------------------------------------------------------------- progress

float ViewMediatorUI::computeProgress(ProgressKind kind, int value, Json::Value& message) {
  message["slowDownProgress"] = false;
  message["isToastTimerNeeded"] = false;
  message["progressTitle"] = "qzi.installation.title";
  const float w = static_cast<float>(zqzWeightage_);
  const float a = static_cast<float>(asyncWeightage_);
  const float p = static_cast<float>(productWeightage_);
  WorkflowManager* machine = workflow();
  const float last = machine ? static_cast<float>(machine->copyProgressData().progress) : 0.0f;
  float result = 0;
  switch (kind) {
    case ZQZ_INSTALL:
      result = static_cast<float>(value) * w / 100;
      message["progressDescription"] = "qzi.installation.desc.qzd";
      message["isToastTimerNeeded"] = value <= 99;
      break;
    case VCREDIST_INIT:
      result = w;
      message["slowDownProgress"] = true;
      message["isToastTimerNeeded"] = value <= 99;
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
      result = value == 100 ? 100 : p * static_cast<float>(value) / 100 + a + w;
      message["progressDescription"] = "qzi.installation.desc.product";
      message["progressTitle"] = "qzi.installation.title.product";
      message["isToastTimerNeeded"] = true;
      break;
    case PRODUCT_EXTRACT:
      result = last < 85 ? last + 15 : 99;
      message["progressDescription"] = "qzi.installation.desc.product";
      message["progressTitle"] = "qzi.installation.title.product";
      message["slowDownProgress"] = true;
      break;
    default:
      wxmLog(kiva::ERROR, kComponent, "", "Progress Type undefined");
      return 0;
  }
  if (result < last) message["slowDownProgress"] = true;
  if (result >= 90) {
    message["progressDescription"] = "qzi.installation.desc.complete";
    if (ApplicationContext::getInstance()->configXml.isInAppInstaller())
      message["progressTitle"] = "qzi.installation.title.product";
  }
  return result;
}

void ViewMediatorUI::updateProgress(ProgressKind kind, int value) {
  const auto now = std::chrono::steady_clock::now();
  if (progressStart_ == std::chrono::steady_clock::time_point()) progressStart_ = now;
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - progressStart_).count();
  Json::Value message(Json::objectValue);
  const float p = computeProgress(kind, value, message);
  int minutesMin = 0;
  int minutesMax = 0;
  if (elapsed <= 30) {
    message["progressDescription"] = "qzi.installation.desc.init";
  } else if (p >= 0.2f * static_cast<float>(zqzWeightage_)) {
    float remaining = p > 0 ? (100 - p) * static_cast<float>(elapsed) / p : 6000000.0f;
    remaining += 60;
    const int v = static_cast<int>(remaining * 1.1f / 60 * 0.5f);
    minutesMin = std::min(2 * v, minutesLeftMinShown_);
    minutesMax = std::min(2 * v + 2, minutesLeftMaxShown_);
    minutesLeftMinShown_ = minutesMin;
    minutesLeftMaxShown_ = minutesMax;
  }
  char percent[64];
  std::snprintf(percent, sizeof percent, "%f", static_cast<double>(p));
  message["progress"] = percent;
  message["minutesLeftMin"] = std::to_string(minutesMin);
  message["minutesLeftMax"] = std::to_string(minutesMax);
  WorkflowManager* machine = workflow();
  if (machine) machine->setCurrentScreen(WorkflowManager::MAIN_SCREEN);
  sendMessageToView("updateProgress", compactJson(message));
  wxmLog(kiva::INFO, kComponent, "", "updateProgress Msg send with progress : %s", percent);
  if (machine) {
    WorkflowManager::ProgressData record = machine->copyProgressData();
    record.progress = static_cast<int32_t>(p);
    record.minutesLeftMin = minutesMin;
    record.minutesLeftMax = minutesMax;
    machine->setProgressData(record);
    machine->syncProgressData();
  }
}

}  // namespace webinstaller
