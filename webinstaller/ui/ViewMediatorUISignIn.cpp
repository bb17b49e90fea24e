// The UI mediator's sign-in: the sign-in page in the sign-in view or the
// user's browser, the redirects with which the identity service ends each
// step, the type-3 window's view, and the load errors of both sign-in views.
// Addresses are recognised by their parsed parts, and no sign-in secret
// reaches a log line or an analytics field.
#include <string>

#include "platform/runloop/RunLoop.h"
#include "utility-services/http/HTTPConnector.h"
#include "utility/ProcessUtils.h"
#include "utility/SignInAddress.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WXMUtils.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/AppController.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/SignInSettings.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorUI.h"

namespace ui = KIVAUtils::UIUtils;
using KIVAUtils::maskSignInSecrets;
using KIVAUtils::parseWebAddress;
using KIVAUtils::WebAddress;
using lumora::platform::RunLoop;

namespace webinstaller {
namespace {

// Carries a sign-in from the choice of page to a stored token or an error alert. loadSignInPage
// tries the browser route when showSSOInfo is set and otherwise loads the sign-in view. Load
// results of that view meet in handleLoadComplete, which passes addresses at the redirect origin
// to handleRedirect and treats the rest as pages to show. The type-3 window has its own view,
// error flag and completion test, but stores its result in the same profile field. A failed route
// usually changes showSSOInfo, so that the next attempt takes the other one, and puts the workflow
// back to START_SIGNIN_WORKFLOW or reports a network error.
constexpr const char* kComponent = "ViewMediatorUI";

// The context keeps ownership and the pointer may be null, so callers test it before use.
WorkflowManager* workflow() { return ApplicationContext::getInstance()->workflowManager.get(); }

// Without a workflow manager the change is dropped silently; the same holds for setScreen.
void setState(int32_t state) {
  if (WorkflowManager* machine = workflow()) machine->setCurrentState(state);
}

void setScreen(int32_t screen) {
  if (WorkflowManager* machine = workflow()) machine->setCurrentScreen(screen);
}

// The redirect origin R: scheme, host and port of the redirect address.
WebAddress redirectOrigin() { return parseWebAddress(signInSetting(kSignInRedirectURL)); }

// The library call edits its argument in place, so the text is taken by value and the caller's
// string stays as it was.
std::string encoded(std::string text) {
  KIVAUtils::StringUtils::GetURLEncodedString(text);
  return text;
}

std::string decoded(std::string text) {
  KIVAUtils::StringUtils::GetURLDecodedString(text);
  return text;
}

// All text of `url` after query member `name`'s "=", to the end of the
// address (the rest of the query and any fragment); false when the query has
// no such member.
bool restAfterQueryMember(const std::string& url, const WebAddress& address, const std::string& name,
                          std::string& value) {
  const std::string& query = address.query;
  // The address's first "?" opens its query: neither authority nor path holds one.
  const size_t queryStart = url.find('?');
  if (queryStart == std::string::npos) return false;
  size_t start = 0;
  while (start < query.size()) {
    // The comparison happens only where a member begins and includes the "=", so neither "xerror="
    // nor "errors=" passes for "error".
    if (query.compare(start, name.size() + 1, name + "=") == 0) {
      value = url.substr(queryStart + 1 + start + name.size() + 1);
      return true;
    }
    // With no further "&" the last member has been tested. A trailing "&" sets start to the
    // query's size, which ends the loop.
    const size_t amp = query.find('&', start);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return false;
}

std::string subcategory() { return QBTIngestWrapper::getInstance()->getCurrentSubcategory(); }

}  // namespace

// ---------------------------------------------------------------- the sign-in page

void ViewMediatorUI::loadSignInPage() {
  showMainView();
  UserProfile* profile = ApplicationContext::getInstance()->userProfile.get();
  if (!profile) return;
  SignInResult result;
  const std::string url = profile->getPAVOUrl(result);
  // Status 1 means that no page is to be loaded: the workflow moves straight on to the
  // compatibility check. This is tested before the address, so an empty url is no error here.
  if (result.status == 1) {
    setState(WorkflowManager::CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH);
    return;
  }
  setScreen(WorkflowManager::SPINNER_BETWEEN_WELCOME_PAVO);
  // Both flags belong to the previous attempt. If ornViewInError_ stayed set, handleLoadComplete
  // would ignore the new page; if socialSignInStarted did, a later error would be reported as
  // "social-pavo".
  ornViewInError_ = false;
  socialSignInStarted = false;

  if (showSSOInfo) {
    setScreen(WorkflowManager::SPINNER_BEFORE_WEBSSO_POLLING_SCREEN);
    std::string internalUrl, externalUrl;
    if (profile->getWebSSOUrls(internalUrl, externalUrl)) {
      // The timer starts only once the browser has opened. The user signs in there with
      // externalUrl, while the view loads internalUrl and delivers the resulting redirect through
      // handleLoadComplete.
      if (openUrlInExternalBrowser(*WebSSOBrowserInfo::getInstance(), externalUrl)) {
        profile->startTimer();
        ingestEvent("", "SSO", "success", "sso-urls", "");
        ornView_.setUrl(internalUrl);
        return;
      }
      // No browser: the sign-in page in the view.
      showSSOInfo = false;
    } else {
      // Without the two addresses the attempt ends here, even if getPAVOUrl gave a usable url.
      // Clearing showSSOInfo makes the next attempt use the view. The transaction number is sent
      // only when there is one.
      serviceEvent("qbt-webSSO-getUrls-failed");
      Fields fields;
      const std::string transaction = profile->copyOf(&UserProfile::delegationDebugId);
      if (!transaction.empty()) fields["trn.number"] = transaction;
      ingestErrorEvent("qbt-webSSO-getUrls-failed", "SSO", "sso-urls", 704, "wxm", "get-urls-failed", 0, fields);
      showSSOInfo = false;
      if (WorkflowManager* machine = workflow()) machine->handleNetworkError("");
      return;
    }
  }
  // This check comes after the browser route because that route does not need url. An empty url is
  // an error only when the view has to load it.
  if (url.empty()) {
    if (WorkflowManager* machine = workflow()) machine->handleNetworkError("getPAVOUrl-failed : " + result.error);
    return;
  }
  loadSignInUrl(url);
}

bool ViewMediatorUI::loadSignInUrl(const std::string& url) {
  // The sign-in page carries the user's credentials: never over plain text.
  if (!KIVAUtils::isSecureWebAddress(url)) {
    WorkflowManager* machine = workflow();
    if (!machine) return false;
    // The address is masked once, and that copy serves the log, the description and the alert.
    // Setting the state back to START_SIGNIN_WORKFLOW lets the sign-in begin again.
    const std::string shown = maskSignInSecrets(url);
    wxmLog(kiva::ERROR, kComponent, "", "Error loading insecure url %s", shown.c_str());
    machine->setErrorDescription("qzi.error.orn.insecureUrl : " + shown);
    machine->showErrorAlert("qzi.error.orn.insecureUrl", BUTTONS_RETRY, "704", shown, "", "", false, {}, 1, "");
    machine->setCurrentState(WorkflowManager::START_SIGNIN_WORKFLOW);
    return false;
  }
  serviceEvent("qbt-pavo-load-start");
  ingestEvent("qbt-pavo-load-start", "PAVO", "load-start", "pavo-page", "pavo");
  // A return of true says only that the load was started. How it ended arrives later through the
  // view's load-complete or load-error callback.
  ornView_.setUrl(url);
  return true;
}

// ---------------------------------------------------------------- redirects of the sign-in view

bool ViewMediatorUI::handleLoadComplete(const std::string& url, bool fromLoadFailure) {
  // The result tells whether the address has been dealt with. It is false in the error state, for
  // an unidentified redirect, and for an ordinary page whose load failed; handleOrnLoadError
  // relies on this to decide whether an error is left to report.
  wxmLog(kiva::TRACE, kComponent, "", "handleLoadComplete: %s", maskSignInSecrets(url).c_str());
  if (ornViewInError_) {
    wxmLog(kiva::WARN, kComponent, "", "Ignoring handleLoadComplete as orn html view is in error state");
    return false;
  }
  // Only scheme, host and port say whether it is R: a look-alike host or a
  // path that merely contains R's text is a page like any other.
  if (KIVAUtils::sameOrigin(parseWebAddress(url), redirectOrigin())) return handleRedirect(url);
  // A redirect counts even if its own page failed to load, since the answer is in the address;
  // hence this test comes after the origin check. A failed ordinary page must neither be shown nor
  // reported as loaded.
  if (fromLoadFailure) return false;
  setScreen(WorkflowManager::PAVO_SCREEN);
  serviceEvent("qbt-pavo-load-end");
  ingestEvent("qbt-pavo-load-end", subcategory(), "load-end", "pavo-page", "pavo");
  // While the quit confirmation is shown the loaded page stays in the background, so that it does
  // not replace the question.
  WorkflowManager* machine = workflow();
  if (!machine || !machine->copyWorkflowData().quitConfirmationShown) showOrnView();
  return true;
}

// The first match decides: the four fixed paths come before the query members, and device_token
// comes before code, and code before error. An address with both a code and an error therefore
// counts as a success. The result is true as soon as a step has been recognised, even if that step
// ended in an error alert.
bool ViewMediatorUI::handleRedirect(const std::string& url) {
  const WebAddress address = parseWebAddress(url);
  if (address.path == "/type3") {
    std::string target;
    // The whole rest of the address is the target, so an unescaped "&" inside it is not lost:
    // "redirect_uri=T&b=2" gives "T&b=2". Decoding comes after the cut, because decoding first
    // could bring up new "&" and "=" signs.
    restAfterQueryMember(url, address, "redirect_uri", target);
    target = decoded(target);
    showMainView();
    showStatusScreen(0);
    setScreen(WorkflowManager::SPINNER_BEFORE_PAVO_TYPE3);
    // A sign-in page over anything but https is never shown.
    if (!KIVAUtils::isSecureWebAddress(target)) {
      // The code is one that handleOrnType3LoadError also sends to this method, so a refused
      // address and a failed load end in the same alert.
      showInsecureUrlError(target, -1022);
      return true;
    }
    const std::string title = getLocalizationStringForKey("qzi.window.type3title");
    createViewsForOrnType3Window(target, title);
    setState(WorkflowManager::SHOWING_TYPE3_SIGNIN_SCREEN);
    return true;
  }
  if (address.path == "/delegation_start") {
    handleDelegationStart(url);
    return true;
  }
  if (address.path == "/delegation_end") {
    handleDelegationEnd(url);
    return true;
  }
  if (address.path == "/delegation_error") {
    handleDelegationError();
    return true;
  }
  std::string value;
  if (KIVAUtils::rawQueryParameter(address.query, "device_token", value)) {
    wxmLog(kiva::TRACE, kComponent, "", "got device_token param in redirect url");
    // A device token needs no exchange and is stored as it stands on both routes, unlike a code.
    // It is stored before the state changes, so it is in place when SIGNIN_COMPLETE is set.
    storeDeviceTokenOrCode(value);
    showMainView();
    showStatusScreen(0);
    setScreen(WorkflowManager::SPINNER_AFTER_PAVO_SCREEN);
    setState(WorkflowManager::SIGNIN_COMPLETE);
    return true;
  }
  if (KIVAUtils::rawQueryParameter(address.query, "code", value)) {
    wxmLog(kiva::TRACE, kComponent, "", "got code param in redirect url");
    handleSignInCode(value);
    return true;
  }
  // The text after "error=" is kept to the end of the address, so that further members explaining
  // the error reach the report as well.
  if (restAfterQueryMember(url, address, "error", value)) {
    handleSignInError(url, value);
    return true;
  }
  // Only R "/favicon.ico" itself, without a query or fragment, goes unreported.
  if (address.path != "/favicon.ico" || url.find_first_of("?#") != std::string::npos)
    reportUnidentifiedRedirect(url);
  wxmLog(kiva::INFO, kComponent, "", "got kiva redirect url: %s", maskSignInSecrets(url).c_str());
  // The redirect was not understood. If it came from a failed load, handleOrnLoadError goes on to
  // treat it as a load error.
  return false;
}

void ViewMediatorUI::handleDelegationStart(const std::string& url) {
  // The flag stays set until the next loadSignInPage and makes later error events carry
  // "social-pavo" instead of "pavo".
  socialSignInStarted = true;
  serviceEvent("qbt-pavo-social-start");
  ingestEvent("qbt-pavo-social-start", "PAVO", "load-start", "pavo-page", "social-pavo");
  const WebAddress address = parseWebAddress(url);
  // A missing member gives an empty string, so the end iterator is never dereferenced.
  auto member = [&](const char* name) {
    auto found = address.parameters.find(name);
    return found == address.parameters.end() ? std::string() : found->second;
  };
  const std::string internalUrl = member("internal_url");
  const std::string externalUrl = member("external_url");
  // The view moves on to its own page whether or not the external address is opened below.
  ornView_.setUrl(internalUrl);
  // Whatever the page names reaches the system's opener: only a web page.
  if (KIVAUtils::isSecureWebAddress(externalUrl))
    KIVAUtils::ProcessUtils::OpenURL(externalUrl, false);
  else
    wxmLog(kiva::WARN, kComponent, "", "Refusing to open an address that is not https: %s",
           maskSignInSecrets(externalUrl).c_str());
}

void ViewMediatorUI::handleDelegationEnd(const std::string& url) {
  serviceEvent("qbt-pavo-social-end");
  ingestEvent("qbt-pavo-social-end", "PAVO", "load-end", "pavo-page", "social-pavo");
  const WebAddress address = parseWebAddress(url);
  auto found = address.parameters.find("internal_url");
  const std::string internalUrl = found == address.parameters.end() ? std::string() : found->second;
  // With an internal_url the sign-in continues in the view. Without one it starts afresh through
  // loadSignInPage, which calls showMainView itself; that is why this call is missing in the other
  // branch.
  if (!internalUrl.empty()) {
    ornView_.setUrl(internalUrl);
    showMainView();
    showStatusScreen(0);
  } else {
    showStatusScreen(0);
    loadSignInPage();
  }
  // Delegation sent the user to the browser, so the installer has to come forward again. The error
  // case does the same.
  bringApplicationToFront();
}

void ViewMediatorUI::handleDelegationError() {
  serviceEvent("qbt-pavo-social-error");
  ingestErrorEvent("qbt-pavo-social-error", "PAVO", "signin", 704, "wxm", "pavo-social-error", 0, {});
  if (WorkflowManager* machine = workflow())
    machine->showErrorAlert("qzi.error.orn.socialSignIn", BUTTONS_RETRY, "", "", "", "", false, {}, 1, "");
  // The alert offers a retry, and the state goes back to the start so that a retry begins with a
  // new sign-in instead of resuming the failed delegation.
  setState(WorkflowManager::START_SIGNIN_WORKFLOW);
  bringApplicationToFront();
}

void ViewMediatorUI::handleSignInCode(const std::string& code) {
  // On the view route the code itself is stored in the device token field. On the browser route it
  // must first be exchanged through the profile, which happens below.
  if (!showSSOInfo) {
    storeDeviceTokenOrCode(code);
    showMainView();
    showStatusScreen(0);
    setScreen(WorkflowManager::SPINNER_AFTER_PAVO_SCREEN);
    setState(WorkflowManager::SIGNIN_COMPLETE);
    return;
  }
  showMainView();
  showStatusScreen(0);
  bringApplicationToFront();
  setScreen(WorkflowManager::SPINNER_AFTER_WEBSSO_POLLING_SCREEN);
  UserProfile* profile = ApplicationContext::getInstance()->userProfile.get();
  // A missing profile counts as a failed exchange. SIGNIN_COMPLETE is set only when the exchange
  // has succeeded.
  if (profile && profile->getDeviceTokenFromCode(code)) {
    ingestEvent("", subcategory(), "success", "device-token-from-auth-code", "");
    setState(WorkflowManager::SIGNIN_COMPLETE);
    return;
  }
  serviceEvent("qbt-webSSO-fetchTokenFromCode-failed");
  Fields fields;
  addTransactionFields(fields);
  ingestErrorEvent("qbt-webSSO-fetchTokenFromCode-failed", subcategory(), "device-token-from-auth-code", 704, "wxm",
                   "device-token-from-code-failed", 0, fields);
  wxmLog(kiva::ERROR, kComponent, "", "Unable to fetch device token from authorisation code");
  // Clearing the flag sends the next attempt to the view instead of repeating the browser route.
  // The state is not reset here; handleNetworkError takes over.
  showSSOInfo = false;
  if (WorkflowManager* machine = workflow()) machine->handleNetworkError("");
}

void ViewMediatorUI::handleSignInError(const std::string& url, const std::string& rawValue) {
  // The rest of the query may carry a code or a state of its own.
  const std::string value = maskSignInSecrets(rawValue);
  Fields trackingFields{{"errorParamValue", value}};
  // Masking works on the plain address and encoding follows. The other way round, the mask would
  // face members whose "=" has become "%3D".
  Fields ingestFields{{"qzi.loaded_url", encoded(maskSignInSecrets(url))}};
  // An error on the browser route is a reason to fall back: the flag is cleared and the restart
  // below uses the view. On the view route there is nothing to switch, so only the kind of page is
  // added to the report.
  if (showSSOInfo) {
    serviceEvent("qbt-webSSO-switchToPAVO", trackingFields);
    addTransactionFields(ingestFields);
    ingestErrorEvent("qbt-webSSO-switchToPAVO", "SSO", "signin", 704, "wxm", value, 0, ingestFields);
    wxmLog(kiva::INFO, kComponent, "", "got error param in redirect url falling back");
    showSSOInfo = false;
  } else {
    serviceEvent("qbt-PAVO-error", trackingFields);
    ingestFields["event.value"] = socialSignInStarted ? "social-pavo" : "pavo";
    ingestErrorEvent("qbt-PAVO-error", "PAVO", "signin", 704, "wxm", value, 0, ingestFields);
  }
  setState(WorkflowManager::START_SIGNIN_WORKFLOW);
  bringApplicationToFront();
}

// Only reports: state, screen and view stay as they are, so a later redirect can still complete
// the sign-in.
void ViewMediatorUI::reportUnidentifiedRedirect(const std::string& url) {
  const std::string shown = encoded(maskSignInSecrets(url));
  serviceEvent("qbt-unidentified-kiva-redirect", {{"loadedUrl", shown}});
  Fields fields;
  if (showSSOInfo)
    addTransactionFields(fields);
  else
    fields["event.value"] = socialSignInStarted ? "social-pavo" : "pavo";
  ingestErrorEvent("qbt-unidentified-kiva-redirect", showSSOInfo ? "SSO" : "PAVO", "signin", 704, "wxm",
                   "unidentified-kiva-redirect:" + shown, 0, fields);
}

// Without a profile the fields are left untouched. With one, "trn.number" is written even when it
// is empty, unlike in loadSignInPage.
void ViewMediatorUI::addTransactionFields(Fields& fields) {
  UserProfile* profile = ApplicationContext::getInstance()->userProfile.get();
  if (!profile) return;
  fields["trn.number"] = profile->copyOf(&UserProfile::delegationDebugId);
  fields["trn.quantity"] = profile->getElapsedTime();
}

// Takes either a device token or a code; both share one field. The profile's lock guards the write
// against other threads that hold it while using the fields, and being recursive it may already be
// held by this thread. Without a profile the value is dropped.
void ViewMediatorUI::storeDeviceTokenOrCode(const std::string& value) {
  if (UserProfile* profile = ApplicationContext::getInstance()->userProfile.get()) {
    std::lock_guard<std::recursive_mutex> lock(profile->fieldsLock);
    profile->deviceToken = value;
  }
}

// ---------------------------------------------------------------- the type-3 window

void ViewMediatorUI::createViewsForOrnType3Window(const std::string& url, const std::string& title) {
  ApplicationContext* context = ApplicationContext::getInstance();
  Window* window = appController_ ? appController_->ornType3Window() : nullptr;
  if (window) window->setTitle(title);
  // Cleared for the new view; otherwise handleOrnType3LoadComplete would ignore its pages after an
  // earlier failure.
  ornType3ViewInError_ = false;
  ui::HtmlViewInitData data;
  data.parentView = appController_ ? appController_->ornType3MainView() : nullptr;
  data.callbackContext = this;
  data.loadCompleteCallback = &ViewMediatorUI::ornType3HtmlLoadCompleteCallbackFnPtr;
  data.loadErrorCallback = &ViewMediatorUI::ornType3HtmlLoadErrorCallbackFnPtr;
  data.loadWarningCallback = &ViewMediatorUI::ornType3HtmlLoadWarningCallbackFnPtr;
  const std::string product = context->configXml.getProductName();
  // The native window has the title given by the caller, while the view's data gets this general
  // one. A text such as "Install {0}" with the product "Foo" becomes "Install Foo"; if there is no
  // text, the product name stands alone.
  std::string windowTitle = getLocalizationStringForKey("qzi.window.title");
  if (windowTitle.empty())
    windowTitle = product;
  else
    KIVAUtils::StringUtils::Replace(windowTitle, "{0}", product);
  data.windowTitle = windowTitle;
  data.loadingTitleFormat = getLocalizationStringForKey("qzi.error.proxy.connecting");
  // One type-3 page at a time: the earlier view leaves the window.
  ornType3View_.deleteHtmlView();
  ornType3View_.createHtmlView(data);
  std::string user, password;
  context->getProxyCredentials(user, password);
  // The credentials go in before the address, so the first request can already pass an
  // authenticating proxy. An empty user means that none are known.
  if (!user.empty()) ornType3View_.setAuthProxy(user, password);
  ornType3View_.setUrl(url);
  registerWithTester("ornType3", &ornType3View_);
}

void ViewMediatorUI::handleOrnType3LoadComplete(const std::string& url) {
  wxmLog(kiva::TRACE, kComponent, "", "handleOrnType3LoadComplete: %s", maskSignInSecrets(url).c_str());
  if (ornType3ViewInError_) {
    wxmLog(kiva::WARN, kComponent, "", "Ignoring handleOrnType3LoadComplete as orn type3 html view is in error state");
    return;
  }
  // The window's sign-in ends only at R "/" with a code.
  const WebAddress address = parseWebAddress(url);
  std::string code;
  // All three conditions must hold. R "/?code=x" ends the sign-in, but R "/other?code=x", R "/"
  // without a code, or the same path on another host are pages to show.
  const bool done = KIVAUtils::sameOrigin(address, redirectOrigin()) && address.path == "/" &&
                    KIVAUtils::rawQueryParameter(address.query, "code", code);
  AppController* controller = appController_;
  if (!done) {
    // Window calls are posted to the main run loop. The lambda copies the controller pointer
    // instead of capturing this, so it does not touch the mediator when it runs later.
    if (controller) RunLoop::main().post([controller] { controller->showOrnType3Window(); });
    // The value 2 marks the type-3 window as the one on screen; showMainHtmlView and
    // showOrnHtmlView test for it to know that the window has to be hidden.
    shownSignInView_ = 2;
    return;
  }
  if (controller) RunLoop::main().post([controller] { controller->hideOrnType3Window(); });
  // The window is already being hidden, so the mark is cleared before the main view is shown and
  // showMainHtmlView need not hide it again.
  shownSignInView_ = 0;
  wxmLog(kiva::TRACE, kComponent, "", "got authorisation code in type3 redirect url");
  storeDeviceTokenOrCode(code);
  showMainView();
  showStatusScreen(0);
  setScreen(WorkflowManager::SPINNER_AFTER_PAVO_TYPE3);
  setState(WorkflowManager::SIGNIN_COMPLETE);
}

void ViewMediatorUI::showInsecureUrlError(const std::string& url, int code) {
  const std::string shown = maskSignInSecrets(url);
  wxmLog(kiva::ERROR, kComponent, "", "Error loading insecure url %s", shown.c_str());
  // The host ends at a query or fragment too ("https://host?code=..." has no
  // path), so that no secret of the address reaches the alert.
  KIVAUtils::HTTPRequest parts;
  KIVAUtils::HTTPConnector::parseUrl(shown, parts);
  const std::string host = parts.url.substr(0, parts.url.find_first_of("?#"));
  const size_t separator = shown.find("://");
  const std::string origin = separator == std::string::npos ? host : shown.substr(0, separator) + "://" + host;
  if (WorkflowManager* machine = workflow()) {
    machine->setErrorCode(std::to_string(code));
    machine->setErrorDescription("qzi.error.orn.insecureUrl : " + origin);
    machine->showErrorAlert("qzi.error.orn.insecureUrl", BUTTONS_RETRY, "704", origin, "", "", false, {}, 1, "");
  }
  // The next attempt signs in through the browser.
  showSSOInfo = true;
  // The flag is set first because loadSignInPage reads it when it chooses the route.
  setState(WorkflowManager::START_SIGNIN_WORKFLOW);
}

// ---------------------------------------------------------------- view callbacks

void ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr(const std::string& url, void*) {
  // Without a mediator of this class the event is dropped. The context argument is not used; the
  // other sign-in callbacks work the same way.
  if (ViewMediatorUI* self = getViewMediator()) self->handleLoadComplete(url, false);
}

void ViewMediatorUI::ornHtmlLoadErrorCallbackFnPtr(ui::HtmlLoadErrorType type, const std::string& url, int code,
                                                   void*) {
  if (ViewMediatorUI* self = getViewMediator()) self->handleOrnLoadError(type, url, code);
}

void ViewMediatorUI::handleOrnLoadError(ui::HtmlLoadErrorType type, const std::string& url, int code) {
  const std::string shown = maskSignInSecrets(url);
  wxmLog(kiva::ERROR, kComponent, "", "Error in orn html type: %d url: %s code:%d", static_cast<int>(type),
         shown.c_str(), code);
  // The redirect check has to run before ornViewInError_ is set, or handleLoadComplete would
  // ignore the address. An address it has handled is no error any more, and type 0 is not treated
  // as one either.
  if (handleLoadComplete(url, true) || static_cast<int>(type) == 0) return;
  ornViewInError_ = true;
  WorkflowManager* machine = workflow();
  // An unreachable host goes to the workflow's own error handling and back to the start, without
  // an analytics event. Other errors are reported with the view's code as the sub-error and end as
  // a network error.
  if (type == ui::kHtmlLoadErrorHostUnreachable) {
    if (machine) machine->handleWorkflowError(212, true);
    setState(WorkflowManager::START_SIGNIN_WORKFLOW);
    return;
  }
  Fields fields{{"event.value", shown}};
  if (showSSOInfo) addTransactionFields(fields);
  ingestErrorEvent("", showSSOInfo ? "SSO" : "PAVO", "signin", 704, "wxm", "ornHtmlLoadError", code, fields);
  if (machine) machine->handleNetworkError("ornHtmlLoadError");
}

void ViewMediatorUI::ornHtmlLoadWarningCallbackFnPtr(ui::HtmlLoadErrorType type, const std::string& mainUrl,
                                                     const std::string& errorUrl, int code, void*) {
  wxmLog(kiva::WARN, kComponent, "", "Warning in orn html type: Main Url: %s , Error in loading Url: %s type: %d code:%d",
         maskSignInSecrets(mainUrl).c_str(), maskSignInSecrets(errorUrl).c_str(), static_cast<int>(type), code);
  // The address that failed is examined, not the main one, because it may be a redirect with an
  // answer. Passing true keeps any other failed address from being taken for a loaded page, and
  // ornViewInError_ stays unset, so the view remains usable.
  if (ViewMediatorUI* self = getViewMediator()) self->handleLoadComplete(errorUrl, true);
}

void ViewMediatorUI::ornType3HtmlLoadCompleteCallbackFnPtr(const std::string& url, void*) {
  if (ViewMediatorUI* self = getViewMediator()) self->handleOrnType3LoadComplete(url);
}

void ViewMediatorUI::ornType3HtmlLoadErrorCallbackFnPtr(ui::HtmlLoadErrorType type, const std::string& url,
                                                        int code, void*) {
  if (ViewMediatorUI* self = getViewMediator()) self->handleOrnType3LoadError(type, url, code);
}

void ViewMediatorUI::handleOrnType3LoadError(ui::HtmlLoadErrorType type, const std::string& url, int code) {
  const std::string shown = maskSignInSecrets(url);
  // These cases leave ornType3ViewInError_ unset, so a page that loads afterwards is still
  // accepted by handleOrnType3LoadComplete.
  if (static_cast<int>(type) == 0 || (type == ui::kHtmlLoadErrorOther && code == 401)) {
    wxmLog(kiva::WARN, kComponent, "", "Ignoring error in orntype3 html type: %d url: %s code:%d",
           static_cast<int>(type), shown.c_str(), code);
    return;
  }
  wxmLog(kiva::ERROR, kComponent, "", "Error in orntype3 html type: %d url: %s code:%d", static_cast<int>(type),
         shown.c_str(), code);
  // From here on completed loads are ignored until createViewsForOrnType3Window builds a new view.
  ornType3ViewInError_ = true;
  WorkflowManager* machine = workflow();
  if (type == ui::kHtmlLoadErrorHostUnreachable) {
    if (machine) machine->handleWorkflowError(212, true);
    setState(WorkflowManager::START_SIGNIN_WORKFLOW);
    return;
  }
  // Both ends of the range belong to it: -1200 and -1204 lead to the alert, while -1199 and -1205
  // go on to the general report. The alert also switches the next attempt to the browser route.
  if ((code >= -1204 && code <= -1200) || code == -1022) {
    showInsecureUrlError(url, code);
    return;
  }
  ingestErrorEvent("", showSSOInfo ? "SSO" : "PAVO", "signin", 704, "wxm", "ornType3HtmlLoadError", code,
                   {{"event.value", shown}});
  if (machine) machine->handleNetworkError("ornType3HtmlLoadError");
}

void ViewMediatorUI::ornType3HtmlLoadWarningCallbackFnPtr(ui::HtmlLoadErrorType type, const std::string& mainUrl,
                                                          const std::string& errorUrl, int code, void*) {
  // Only logged. Unlike the sign-in view, this window does not search a failed address for a
  // redirect.
  wxmLog(kiva::WARN, kComponent, "", "Warning in orntype3 html: Main Url: %s , Error in loading Url: %s type: %d code:%d",
         maskSignInSecrets(mainUrl).c_str(), maskSignInSecrets(errorUrl).c_str(), static_cast<int>(type), code);
}

}  // namespace webinstaller
