// Sign-in in the identity service's pages: the sign-in view inside the main
// window, the delegation to the browser, the type-3 window, and the final
// redirect to the redirect base from which the sign-in code is taken.

#include <map>
#include <string>
#include <vector>

#include "installengine/log/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXCommonUtils.h"
#include "installengine/ui/BaseUserProfile.h"
#include "installengine/ui/PageData.h"
#include "installengine/ui/SignInSettings.h"
#include "installengine/ui/ViewMediatorUI.h"
#include "utility/LogLevel.h"
#include "utility/ProcessUtils.h"
#include "utility/SignInAddress.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

using installengine::xmlText;
using KIVAUtils::StringUtils;
namespace ui = KIVAUtils::UIUtils;

namespace {

constexpr const char* kComponent = "ViewMediatorUI";

using KIVAUtils::isWebAddress;
using KIVAUtils::originOf;
using KIVAUtils::parseWebAddress;

// True when `address` lies under the redirect base; `rest` is its path after
// the base's path.
bool underRedirectBase(const std::string& address, std::string& rest) {
  return KIVAUtils::underRedirectBase(address, ViewMediatorUI::getRedirectBase(), rest);
}

// Addresses that may be shown in the sign-in views: the identity and
// delegation services' origins and the redirect base's.
bool isAllowedSignInAddress(const std::string& address) {
  using namespace installengine;
  // The list is built anew on each call from the current settings and the redirect base, so a
  // changed setting counts from the next check on.
  std::vector<std::string> origins;
  for (const char* key : {kSignInProductionIdentityURL, kSignInStageIdentityURL,
                          kSignInProductionDelegationURL, kSignInStageDelegationURL}) {
    const std::string origin = originOf(signInSetting(key));
    // A service address that yields no origin is skipped, so that no empty entry gets into the
    // list the address is compared with.
    if (!origin.empty()) origins.push_back(origin);
  }
  const std::string base = originOf(ViewMediatorUI::getRedirectBase());
  if (!base.empty()) origins.push_back(base);
  // Compared on scheme and host in lower case, as the origins are.
  const KIVAUtils::WebAddress a = parseWebAddress(address);
  if (!a.valid) return false;
  // The parameters are left out of the comparison; scheme, authority and path are enough to decide
  // the origin. An address that did not parse has already been refused above, so these parts are
  // filled.
  std::string normalised = a.scheme + "://" + a.authority + a.path;
  return VXCommonUtils::IsAllowListedUrl(normalised, origins);
}

// Builds the document that goes with the error messages to the workflow. The type goes in as it
// is, without escaping, so callers must pass a plain word such as "networkError", as those in this
// file do.
std::string errorTypeData(const char* type) {
  return std::string("<messageData><errorType>") + type + "</errorType></messageData>";
}

}  // namespace

// The address at which sign-in pages hand control back. Both the allow-list and the test for a
// final redirect read it here, so the two agree on the same base.
std::string ViewMediatorUI::getRedirectBase() {
  return installengine::signInRedirectAddress();
}

// Starts a sign-in that stays in the view. browserSignIn_ is kept for the end of the sign-in,
// where sendSigninComplete reports it as isBrowserSignIn. The error flag of an earlier attempt has
// to be cleared before the new address is set, or handleOrnLoadComplete would ignore the new
// pages.
void ViewMediatorUI::showORNScreen(const std::string& data) {
  browserSignIn_ = false;
  const std::string login = xmlText(data, "/messageData/loginURL");
  showSpinnerScreen();
  ornViewInError_ = false;
  ornView_.setUrl(login);
}

// Starts a sign-in that takes place in the browser while the view loads a companion page. The
// browser comes first: if it can't be opened, the view gets no address and the workflow is told
// browserSignInFail instead, with the spinner left showing.
void ViewMediatorUI::showBrowserORNScreen(const std::string& data) {
  browserSignIn_ = true;
  const std::string screen = xmlText(data, "/messageData/ornScreenURL");
  const std::string browser = xmlText(data, "/messageData/ornBrowserURL");
  showSpinnerScreen();
  ornViewInError_ = false;
  if (WebSSOUtils::getInstance()->openWebSSOUrlInBrowser(browser))
    ornView_.setUrl(screen);
  else
    sendMessage(MessageTarget::Workflow, "browserSignInError", errorTypeData("browserSignInFail"));
}

// ---------------------------------------------------------------- the sign-in view

void ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr(const std::string& address, void* context) {
  // Load addresses are masked before logging because a final redirect carries the sign-in code
  // among its parameters.
  installengine::engineLog(kiva::DEBUG, kComponent, "", "ornHtmlLoadComplete: %s",
                           maskSecrets(address).c_str());
  static_cast<ViewMediatorUI*>(context)->handleOrnLoadComplete(address);
}

// A failed load marks the view as in error, which makes handleOrnLoadComplete drop later
// completions until showORNScreen or showBrowserORNScreen starts again. An unreachable host is
// reported as proxyError, other types as networkError.
void ViewMediatorUI::ornHtmlLoadErrorCallbackFnPtr(ui::HtmlLoadErrorType type,
                                                   const std::string& address, int code,
                                                   void* context) {
  installengine::engineLog(kiva::ERROR, kComponent, "", "Error in orn html type: %d url: %s code: %d",
                           static_cast<int>(type), maskSecrets(address).c_str(), code);
  auto* self = static_cast<ViewMediatorUI*>(context);
  self->ornViewInError_ = true;
  self->sendMessage(MessageTarget::Workflow, "signInError",
                    errorTypeData(type == ui::kHtmlLoadErrorHostUnreachable ? "proxyError"
                                                                           : "networkError"));
}

// A warning is logged with both the page's address and the one that failed, and changes no state,
// so the sign-in goes on.
void ViewMediatorUI::ornHtmlLoadWarningCallbackFnPtr(ui::HtmlLoadErrorType type,
                                                     const std::string& mainAddress,
                                                     const std::string& failingAddress, int code,
                                                     void*) {
  installengine::engineLog(kiva::WARN, kComponent, "",
                           "Warning in orn load type: %d mainUrl: %s errorUrl: %s code:%d",
                           static_cast<int>(type), maskSecrets(mainAddress).c_str(),
                           maskSecrets(failingAddress).c_str(), code);
}

// Decides what a loaded page means. Under the redirect base, the start of the remaining path
// chooses the step: a type-3 window, the start or end of a delegation, or else the end of the
// sign-in. Other addresses are pages for the user and are shown, unless the quit confirmation is
// up; then showOrnAfterQuitConfirmation_ records that the view is still to be shown.
void ViewMediatorUI::handleOrnLoadComplete(const std::string& address) {
  if (ornViewInError_) {
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "Ignoring handleLoadComplete as orn html view is in error state");
    return;
  }
  std::string rest;
  if (underRedirectBase(address, rest)) {
    // rfind with position 0 is a prefix test, so "type3" and "type3/x" both match while "x/type3"
    // does not.
    if (rest.rfind("type3", 0) == 0) {
      showSpinnerScreen();
      redirectToType3Window(address);
    } else if (rest.rfind("delegation_start", 0) == 0) {
      handleOrnDelegationStart(address);
    } else if (rest.rfind("delegation_end", 0) == 0 || rest.rfind("delegation_error", 0) == 0) {
      handleOrnDelegationComplete(address);
    } else {
      // What is left under the base ends the sign-in; sendSigninComplete finds out from the
      // parameters whether it succeeded.
      showMainView();
      sendSigninComplete(address);
    }
    return;
  }
  // A page of the identity service.
  if (quitConfirmationShown_)
    showOrnAfterQuitConfirmation_ = true;
  else
    showOrnView();
}

namespace {

// The decoded internal_url, or empty with a warning when it is off the allow-list.
std::string allowedInternal(const std::string& internal) {
  if (isAllowedSignInAddress(internal)) return internal;
  installengine::engineLog(kiva::WARN, kComponent, "",
                           "Refusing to load a sign-in address outside the identity services: %s",
                           internal.c_str());
  return "";
}

}  // namespace

// Hands the sign-in over to the browser: the view goes on to internal_url and external_url is
// opened outside. If internal_url is missing or refused, the view is put in error, the workflow
// gets a networkError and the browser is not opened.
void ViewMediatorUI::handleOrnDelegationStart(const std::string& address) {
  const KIVAUtils::WebAddress a = parseWebAddress(address);
  auto value = [&](const char* name) {
    // A missing parameter reads as an empty string, so the checks below treat absent and empty
    // alike.
    auto found = a.parameters.find(name);
    return found == a.parameters.end() ? std::string() : found->second;
  };
  const std::string internal = allowedInternal(value("internal_url"));
  const std::string external = value("external_url");
  if (internal.empty()) {
    ornViewInError_ = true;
    sendMessage(MessageTarget::Workflow, "signInError", errorTypeData("networkError"));
    return;
  }
  ornView_.setUrl(internal);
  // The external address must be http or https before it is passed to the system. An empty one is
  // skipped without a log line, since a delegation may come without it.
  if (isWebAddress(external))
    KIVAUtils::ProcessUtils::OpenURL(external, true);
  else if (!external.empty())
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "Refusing to open an address that is not http or https: %s",
                             external.c_str());
}

// Serves delegation_end and delegation_error alike: in both cases the page to continue with is in
// internal_url. The application is brought to the front because the user was last in the browser.
void ViewMediatorUI::handleOrnDelegationComplete(const std::string& address) {
  const KIVAUtils::WebAddress a = parseWebAddress(address);
  auto found = a.parameters.find("internal_url");
  const std::string internal = allowedInternal(found == a.parameters.end() ? "" : found->second);
  if (internal.empty()) {
    ornViewInError_ = true;
    sendMessage(MessageTarget::Workflow, "signInError", errorTypeData("networkError"));
    return;
  }
  ornView_.setUrl(internal);
  bringApplicationToFront();
}

void ViewMediatorUI::redirectToType3Window(const std::string& address) {
  const KIVAUtils::WebAddress a = parseWebAddress(address);
  auto found = a.parameters.find("redirect_uri");
  std::string target = found == a.parameters.end() ? "" : found->second;
  // The emptiness test keeps a missing redirect_uri from being logged as a refused address.
  if (!target.empty() && !isAllowedSignInAddress(target)) {
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "Refusing to load a sign-in address outside the identity services: %s",
                             target.c_str());
    target.clear();
  }
  createOrnType3WindowObject();
  createViewsForOrnType3Window(target);
}

// Puts a new view into the type-3 window and loads the target in it. Both flags belong to the
// previous window and are reset first, since either would make handleOrnType3LoadComplete ignore
// the new view's pages.
void ViewMediatorUI::createViewsForOrnType3Window(const std::string& target) {
  ornType3ViewInError_ = false;
  ornType3ClosedByUser_ = false;
  ui::HtmlViewInitData init;
  init.parentView = ornType3ParentView_;
  // The static callbacks cast this pointer back to ViewMediatorUI, so it must be this object, and
  // the object must outlive the view's callbacks.
  init.callbackContext = this;
  init.loadCompleteCallback = &ViewMediatorUI::ornType3HtmlLoadCompleteCallbackFnPtr;
  init.loadErrorCallback = &ViewMediatorUI::ornType3HtmlLoadErrorCallbackFnPtr;
  init.loadWarningCallback = &ViewMediatorUI::ornType3HtmlLoadWarningCallbackFnPtr;
  init.windowTitle = getMainWindowTitle();
  init.loadingTitleFormat = getLocalizationStringForKey("ConnectingTo");
  // The view object is reused between attempts, so the earlier HTML view is deleted before another
  // is created in it.
  ornType3View_.deleteHtmlView();
  ornType3View_.createHtmlView(init);
  // The proxy credentials are set before the address, so that they are in place for the first
  // load.
  ornType3View_.setAuthProxy(proxyUserName_, proxyPassword_);
  ornType3View_.setUrl(target);
  if (hookLibrary_.isLoaded() && registerHTMLView_) registerHTMLView_("ornType3", &ornType3View_);
}

// ---------------------------------------------------------------- the type-3 view

void ViewMediatorUI::ornType3HtmlLoadCompleteCallbackFnPtr(const std::string& address,
                                                           void* context) {
  installengine::engineLog(kiva::DEBUG, kComponent, "", "ornType3HtmlLoadComplete: %s",
                           maskSecrets(address).c_str());
  static_cast<ViewMediatorUI*>(context)->handleOrnType3LoadComplete(address);
}

void ViewMediatorUI::ornType3HtmlLoadErrorCallbackFnPtr(ui::HtmlLoadErrorType type,
                                                        const std::string& address, int code,
                                                        void* context) {
  const std::string shown = maskSecrets(address);
  installengine::engineLog(kiva::ERROR, kComponent, "", "Error in ornType3 html type: %d url: %s code: %d",
                           static_cast<int>(type), shown.c_str(), code);
  // A 401 of the type Other is not taken as a failure. Returning before the flag is set keeps the
  // view usable, so a page that loads afterwards is still handled.
  if (type == ui::kHtmlLoadErrorOther && code == 401) {
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "Ignoring error in ornType3 html type: %d url: %s code: %d",
                             static_cast<int>(type), shown.c_str(), code);
    return;
  }
  auto* self = static_cast<ViewMediatorUI*>(context);
  self->ornType3ViewInError_ = true;
  self->sendMessage(MessageTarget::Workflow, "signInError",
                    errorTypeData(type == ui::kHtmlLoadErrorHostUnreachable ? "proxyError"
                                                                           : "networkError"));
}

void ViewMediatorUI::ornType3HtmlLoadWarningCallbackFnPtr(ui::HtmlLoadErrorType type,
                                                          const std::string& mainAddress,
                                                          const std::string& failingAddress,
                                                          int code, void*) {
  installengine::engineLog(kiva::WARN, kComponent, "",
                           "Warning in orn type3 load type: %d mainUrl: %s errorUrl: %s code:%d",
                           static_cast<int>(type), maskSecrets(mainAddress).c_str(),
                           maskSecrets(failingAddress).c_str(), code);
}

// The counterpart of handleOrnLoadComplete for the type-3 view. A page under the redirect base
// hides the window and finishes the sign-in; another page brings the window up. Completions that
// arrive after an error or after the user closed the window are dropped, so they can't reopen it.
void ViewMediatorUI::handleOrnType3LoadComplete(const std::string& address) {
  if (ornType3ViewInError_) {
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "Ignoring handleOrnType3LoadComplete as orn type3 html view is in error state");
    return;
  }
  if (ornType3ClosedByUser_) {
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "Ignoring handleOrnType3LoadComplete as orn type3 html view is closed by user");
    return;
  }
  std::string rest;
  if (underRedirectBase(address, rest)) {
    hideOrnType3Window();
    sendSigninComplete(address);
    return;
  }
  showOrnType3Window();
}

// Closing a window in error reports networkError, whatever error was sent earlier; closing a
// working one counts as a wish to retry. The closed flag stays set until
// createViewsForOrnType3Window resets it for the next window.
void ViewMediatorUI::handleOrnType3WindowClose() {
  if (ornType3ViewInError_)
    sendMessage(MessageTarget::Workflow, "signInError", errorTypeData("networkError"));
  else
    sendMessage(MessageTarget::Workflow, "retryClicked", "");
  hideOrnType3Window();
  ornType3ClosedByUser_ = true;
}

// Ends a sign-in from either view by reading the redirect's parameters. A code wins over an error
// if both are present. With code=abc after a browser sign-in, the workflow gets signInComplete
// with isBrowserSignIn "true" and code "abc".
void ViewMediatorUI::sendSigninComplete(const std::string& address) {
  showSpinnerScreen();
  bringApplicationToFront();
  const KIVAUtils::WebAddress a = parseWebAddress(address);
  auto code = a.parameters.find("code");
  if (code != a.parameters.end()) {
    KIVAUtils::XMLParser1 doc;
    std::string xml;
    void* root = nullptr;
    // If the document can't be set up, xml stays empty and signInComplete is still sent, without
    // the code.
    if (doc.initWithXMLString("<messageData/>") && doc.getRootNode(root)) {
      doc.addChildToNode("isBrowserSignIn", browserSignIn_ ? "true" : "false", root);
      doc.addChildToNode("code", code->second, root);
      doc.getXMLString(xml);
    }
    sendMessage(MessageTarget::Workflow, "signInComplete", xml);
    return;
  }
  auto error = a.parameters.find("error");
  // With neither a code nor an error there is nothing to pass on, and the workflow is told of a
  // networkError.
  if (error == a.parameters.end()) {
    installengine::engineLog(kiva::ERROR, kComponent, "",
                             "No device token or code retrieved due to unknown error. Login "
                             "Credentials won't be saved");
    sendMessage(MessageTarget::Workflow, "browserSignInError", errorTypeData("networkError"));
    return;
  }
  // This value stands apart from the other errors: it is logged as information and reported as
  // browserSignInFail rather than networkError, so the workflow can tell the two apart.
  if (error->second == "user_cancelled") {
    installengine::engineLog(kiva::INFO, kComponent, "",
                             "Received request from user to login within the UI");
    sendMessage(MessageTarget::Workflow, "browserSignInError", errorTypeData("browserSignInFail"));
    return;
  }
  installengine::engineLog(kiva::ERROR, kComponent, "",
                           "Error received from while processing ornUrl: %s", error->second.c_str());
  sendMessage(MessageTarget::Workflow, "browserSignInError", errorTypeData("networkError"));
}
