/*
 * Turns calls from the installer's native side into named messages for its page, each with a text
 * payload: empty, a decimal number, JSON passed in by the caller, or an object built here and
 * written by compactJson. Everything leaves through sendMessageToView, which the silent variant
 * redirects to the other mediator when running as the elevated child. The welcome, main and launch
 * calls also record the current screen in the workflow manager. The quit confirmation later reads
 * that screen back, with two flags kept from the welcome call, to choose its feedback options, so
 * its content depends on what was shown before it.
 */
#include "webinstaller/ui/ViewMediatorBase.h"

#include <utility>

#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/EVQWrapper.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/JsonText.h"
#include "webinstaller/ui/MessagingClientConfig.h"
#include "webinstaller/ui/ProductsData.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/UserProfile.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "ViewMediatorBase";

// Some payload keys carry the words true or false as text while others, such as enableLwt, carry
// real JSON booleans. The two are different types on the page side, so keep each key in the form
// it has now.
const char* truthText(bool value) { return value ? "true" : "false"; }

Json::Value textArray(const std::vector<std::string>& texts) {
  // Starting from an explicit array value makes an empty list serialise as [] instead of null.
  Json::Value array(Json::arrayValue);
  for (const std::string& text : texts) array.append(text);
  return array;
}

// Does nothing when there is no workflow manager; getFeedbackOptions then falls back to NO_SCREEN.
void setScreen(int32_t screen) {
  if (WorkflowManager* workflow = ApplicationContext::getInstance()->workflowManager.get())
    workflow->setCurrentScreen(screen);
}

void ingest(const std::string& contextGuid, const std::string& subcategory, const std::string& type,
            const std::string& subtype) {
  QBTIngestWrapper::getInstance()->sendEvent(contextGuid, subcategory, type, subtype, "");
}

}  // namespace

// The page reads the fast writer's form: no blanks, a closing line feed.
std::string compactJson(const Json::Value& value) { return compactJsonLine(value); }

// Builds the button block shared by the alerts and dialogs. The cases override only what differs
// from the defaults: primary confirms, secondary quits, and quitting asks for confirmation.
// BUTTONS_CONTINUE_ONLY, for example, yields the primary label continue with onConfirm, no
// secondary label, yet still secondaryButtonActionStr onQuit and showQuitConfirm "true".
Json::Value ViewMediatorBase::getButtonsData(int32_t buttonSet) {
  std::string primary;
  std::string primaryAction = "onConfirm";
  std::string secondary;
  std::string secondaryAction = "onQuit";
  std::string analyticsDesc;
  std::string url;
  bool showQuitConfirm = true;
  switch (buttonSet) {
    case BUTTONS_RETRY:
      primary = "retry";
      secondary = "quitInstallation";
      break;
    case BUTTONS_CONTINUE:
      primary = "continue";
      secondary = "quitInstallation";
      break;
    // The braces give the products pointer its own scope; without them the later case labels would
    // jump over its initialisation, which C++ rejects.
    case BUTTONS_SYSTEM_REQUIREMENTS: {
      primary = "systemReq";
      secondary = "quitInstallation";
      analyticsDesc = "systemRequirements";
      ProductsData* products = ApplicationContext::getInstance()->productsData.get();
      url = products ? products->getSystemRequirementURL() : std::string();
      // The product's own address wins; the localized general one is used when there is no product
      // data or the product supplies an empty address.
      if (url.empty()) url = getLocalizedURL("systemRequirements");
      showQuitConfirm = false;
      break;
    }
    // The roles are swapped here: the primary button quits and the secondary one confirms, so both
    // action names must be overridden together.
    case BUTTONS_INSTALL_DESKTOP_APP:
      primary = "quitInstallation";
      primaryAction = "onQuit";
      secondary = "installLumora";
      secondaryAction = "onConfirm";
      analyticsDesc = "installLumora";
      showQuitConfirm = false;
      break;
    case BUTTONS_DOWNLOAD_INSTALLER:
      primary = "download";
      secondary = "quitInstallation";
      analyticsDesc = "download-installer";
      url = getLocalizedURL("download.installer");
      showQuitConfirm = false;
      break;
    case BUTTONS_CONTINUE_ONLY:
      primary = "continue";
      break;
    case BUTTONS_CONTINUE_INSTALL:
      primary = "continueInstall";
      secondary = "quit";
      showQuitConfirm = false;
      break;
    // An unknown button set still gives the user a way out: a single button that quits without a
    // further question.
    default:
      primary = "quitInstallation";
      primaryAction = "onQuit";
      showQuitConfirm = false;
      break;
  }
  Json::Value data(Json::objectValue);
  // Empty texts are left out, so the page sees a missing key rather than an empty string. That is
  // how a set without a secondary button or a link is expressed.
  auto put = [&data](const char* key, const std::string& value) {
    if (!value.empty()) data[key] = value;
  };
  put("primaryButtonStr", primary);
  put("primaryButtonActionStr", primaryAction);
  put("secondaryButtonStr", secondary);
  put("secondaryButtonActionStr", secondaryAction);
  put("confirmActionAnalyticsDesc", analyticsDesc);
  put("confirmActionUrl", url);
  data["showQuitConfirm"] = truthText(showQuitConfirm);
  return data;
}

// Without feature data both values are false, since the null test short-circuits before the
// pointer is used. Only enableLwt depends on the error code; the prechecked flag is the same for
// every code.
Json::Value ViewMediatorBase::getLwtData(const std::string& errorCode) {
  FeaturesData* features = ApplicationContext::getInstance()->featuresData.get();
  Json::Value data(Json::objectValue);
  data["enableLwt"] = features != nullptr && features->isLwtOfferedForError(errorCode);
  data["lwtConsentPrechecked"] = features != nullptr && features->precheckLwtConsent;
  return data;
}

// Picks the reasons offered to a user who is quitting, by the screen last recorded in the workflow
// manager. With no workflow manager the screen counts as NO_SCREEN, which gives the list for the
// early spinners.
std::vector<std::string> ViewMediatorBase::getFeedbackOptions() {
  WorkflowManager* workflow = ApplicationContext::getInstance()->workflowManager.get();
  const int32_t screen = workflow ? workflow->copyWorkflowData().screen : WorkflowManager::NO_SCREEN;
  switch (screen) {
    case WorkflowManager::WELCOME_SCREEN:
      // The test for both flags has to come before the single ones. With both set, testing
      // showSSOInfo first would return its list and DontKnowAdmin would never be offered.
      if (showSSOInfo && showElevationInfo)
        return {"NoZarvoID", "CantRememberZarvoID", "DontKnowAdmin", "InstallDifferentApp",
                "SomethingElse"};
      if (showSSOInfo)
        return {"NoZarvoID", "CantRememberZarvoID", "InstallDifferentApp", "ChangedMind",
                "SomethingElse"};
      if (showElevationInfo)
        return {"DontKnowAdmin", "NoPermissions", "InstallDifferentApp", "ChangedMind",
                "SomethingElse"};
      return {"InstallDifferentApp", "ChangedMind", "SomethingElse"};
    case WorkflowManager::PAVO_SCREEN:
      return {"NoZarvoID", "CantRememberZarvoID", "InstallDifferentApp", "ChangedMind",
              "SomethingElse"};
    case WorkflowManager::GDPR_SCREEN:
      return {"NoDataCollected", "ChangedMind", "SomethingElse"};
    case WorkflowManager::NO_SCREEN:
    case WorkflowManager::SPINNER_BEFORE_WELCOME_SCREEN:
    case WorkflowManager::SPINNER_BETWEEN_WELCOME_PAVO:
    case WorkflowManager::SPINNER_BEFORE_PAVO_TYPE3:
    case WorkflowManager::SPINNER_BEFORE_WEBSSO_POLLING_SCREEN:
      return {"InstallerStuck", "TakingTooLong", "InstallDifferentApp", "ChangedMind",
              "SomethingElse"};
    default:
      // The later spinners, the main and launch screens and any higher id.
      return {"InstallerStuck", "TakingTooLong", "ChangedMind", "SomethingElse"};
  }
}

// Any status other than quitting, resume or reconnect shows the plain spinner, so a new status
// value needs its own case to look different.
void ViewMediatorBase::showStatusScreen(int32_t status) {
  switch (status) {
    case STATUS_QUITTING:
      sendMessageToView("showQuittingScreen", "");
      break;
    case STATUS_RESUME:
      sendMessageToView("showResumeScreen", "");
      break;
    case STATUS_RECONNECT:
      sendMessageToView("showReconnectScreen", "");
      break;
    default:
      sendMessageToView("showSpinnerScreen", "");
      break;
  }
}

// The elevation and SSO flags are kept in members as well as sent, because getFeedbackOptions
// needs them if the user quits from this screen. The login item flag only goes to the page.
void ViewMediatorBase::showWelcomeScreen(bool elevationInfo, bool ssoInfo, bool loginItemInfo) {
  setScreen(WorkflowManager::WELCOME_SCREEN);
  showElevationInfo = elevationInfo;
  showSSOInfo = ssoInfo;
  Json::Value data(Json::objectValue);
  data["showElevationInfo"] = elevationInfo;
  data["showSSOInfo"] = ssoInfo;
  data["showLoginItemInfo"] = loginItemInfo;
  sendMessageToView("showWelcomeScreen", compactJson(data));
}

void ViewMediatorBase::showWebSSOPollingScreen() { sendMessageToView("showWebSSOPollingScreen", ""); }

void ViewMediatorBase::showPAVOScreen() { sendMessageToView("showPAVOScreen", ""); }

// Records the screen and reports the window load to both analytics channels before the page is
// told to switch.
void ViewMediatorBase::showMainScreen() {
  setScreen(WorkflowManager::MAIN_SCREEN);
  EVQWrapper::getInstance()->sendServiceEvent("qbt-window-load");
  QBTIngestWrapper* client = QBTIngestWrapper::getInstance();
  client->sendEvent("qbt-window-load", client->getInstallTypeName(), "render", "screen", "");
  sendMessageToView("showMainScreen", "");
}

void ViewMediatorBase::showProgressScreen() { sendMessageToView("showProgressScreen", ""); }

void ViewMediatorBase::showLaunchingScreen() {
  setScreen(WorkflowManager::LAUNCH_SCREEN);
  sendMessageToView("showLaunchingScreen", "");
}

// Error fixes and the additional description are omitted when empty, while the other texts are
// sent even if empty. The error code also decides, through getLwtData, whether the alert offers
// the LWT option.
void ViewMediatorBase::showErrorAlert(const std::string& errorType, int32_t buttonSet,
                                      const std::string& errorCode, const std::string& errorParam,
                                      const std::string& errorTitle,
                                      const std::string& moreInfoLink, bool appendParamsAtEnd,
                                      const std::vector<std::string>& errorFixes,
                                      const std::string& additionalErrorDescription) {
  Json::Value data(Json::objectValue);
  data["errorType"] = errorType;
  data["errorTitle"] = errorTitle;
  data["errorCode"] = errorCode;
  data["errorParam"] = errorParam;
  data["moreInfoLink"] = moreInfoLink;
  data["appendParamsAtEnd"] = truthText(appendParamsAtEnd);
  data["appendChatClientLink"] = "true";
  data["buttonsData"] = getButtonsData(buttonSet);
  if (!errorFixes.empty()) data["errorFixes"] = textArray(errorFixes);
  if (!additionalErrorDescription.empty())
    data["additionalErrorDescription"] = additionalErrorDescription;
  data["lwtData"] = getLwtData(errorCode);
  sendMessageToView("showErrorAlert", compactJson(data));
}

// Uses the same page message as showErrorAlert; dialogType is what sets it apart. With no error
// code to look up, enableLwt is fixed to false, though the prechecked flag still follows the
// feature data.
void ViewMediatorBase::showConfirmationDialog(const std::string& errorType,
                                              const std::string& errorTitle,
                                              const std::string& errorParam, int32_t buttonSet) {
  FeaturesData* features = ApplicationContext::getInstance()->featuresData.get();
  Json::Value data(Json::objectValue);
  data["errorType"] = errorType;
  data["errorTitle"] = errorTitle;
  data["dialogType"] = "confirmation";
  data["buttonsData"] = getButtonsData(buttonSet);
  data["errorParam"] = errorParam;
  data["lwtData"]["enableLwt"] = false;
  data["lwtData"]["lwtConsentPrechecked"] = features != nullptr && features->precheckLwtConsent;
  sendMessageToView("showErrorAlert", compactJson(data));
}

// Like the confirmation dialog but with no error parameter, and with both LWT values fixed to
// false regardless of the feature data.
void ViewMediatorBase::showInformationDialog(const std::string& errorType,
                                             const std::string& errorTitle, int32_t buttonSet) {
  Json::Value data(Json::objectValue);
  data["errorType"] = errorType;
  data["errorTitle"] = errorTitle;
  data["dialogType"] = "information";
  data["buttonsData"] = getButtonsData(buttonSet);
  data["lwtData"]["enableLwt"] = false;
  data["lwtData"]["lwtConsentPrechecked"] = false;
  sendMessageToView("showErrorAlert", compactJson(data));
}

// Another form of showErrorAlert, marked by showIncompatibilityDetails. It sends no errorParam,
// moreInfoLink or appendParamsAtEnd, so the page must cope without those keys.
void ViewMediatorBase::showIncompatibilityAlert(const std::string& errorType,
                                                const std::string& errorTitle,
                                                const std::string& errorCode, int32_t buttonSet,
                                                const std::vector<std::string>& errorFixes) {
  Json::Value data(Json::objectValue);
  data["errorType"] = errorType;
  data["errorTitle"] = errorTitle;
  data["errorCode"] = errorCode;
  data["showIncompatibilityDetails"] = "true";
  data["buttonsData"] = getButtonsData(buttonSet);
  data["lwtData"] = getLwtData(errorCode);
  if (!errorFixes.empty()) data["errorFixes"] = textArray(errorFixes);
  sendMessageToView("showErrorAlert", compactJson(data));
}

// The workflow is put into its waiting action before the page gets the message, so an answer from
// the page cannot arrive ahead of that state. The result is true on every path and says nothing
// about what the user chose.
bool ViewMediatorBase::showProxyAlert() {
  wxmLog(kiva::INFO, kComponent, "", "Inside showProxyAlert");
  if (WorkflowManager* workflow = ApplicationContext::getInstance()->workflowManager.get())
    workflow->setCurrentUIAction(WorkflowManager::UI_ACTION_WAIT);
  EVQWrapper::getInstance()->sendProxyModeEvent();
  sendMessageToView("showProxyAlert", "");
  return true;
}

// The feedback list reflects the screen recorded at the time of the call, so setScreen must have
// run for the screen being left. The LWT offer is looked up under the fixed code 715, as there is
// no error from a caller here.
void ViewMediatorBase::showQuitConfirmation() {
  Json::Value data(Json::objectValue);
  data["isMessageFromNative"] = "true";
  data["showQuitConfirmationFeedback"] = true;
  data["feedbackOptions"] = textArray(getFeedbackOptions());
  data["lwtData"] = getLwtData("715");
  QBTIngestWrapper* client = QBTIngestWrapper::getInstance();
  ingest("", client->getCurrentSubcategory(), "render", "feedback");
  sendMessageToView("showQuitConfirmation", compactJson(data));
}

void ViewMediatorBase::showLWTQuitConfirm() { sendMessageToView("showLWTQuitConfirm", ""); }
void ViewMediatorBase::showLWTProgress() { sendMessageToView("showLWTProgress", ""); }
void ViewMediatorBase::showLWTComplete() { sendMessageToView("showLWTComplete", ""); }

// Numbers travel as decimal text, so 40 is sent as "40"; the value is neither clamped nor checked,
// here or in the progress updates below.
void ViewMediatorBase::updateZQZInstallWeightage(int32_t value) {
  sendMessageToView("updateZQZInstallWeightage", std::to_string(value));
}

// The caller's JSON is forwarded unparsed, so it must already be in the form the page expects.
void ViewMediatorBase::updateInstallWeightage(const std::string& json) {
  sendMessageToView("updateInstallWeightage", json);
}

void ViewMediatorBase::updateZQZProgress(int32_t value) {
  sendMessageToView("updateZQZProgress", std::to_string(value));
}

void ViewMediatorBase::updateProductProgress(int32_t value) {
  sendMessageToView("updateProductProgress", std::to_string(value));
}

void ViewMediatorBase::updateAsyncProgress(int32_t value) {
  sendMessageToView("updateAsyncProgress", std::to_string(value));
}

void ViewMediatorBase::updateVCRedistInitProgress() {
  sendMessageToView("updateVCRedistInitProgress", "");
}

// The message name spells Zds in mixed case, unlike the method name; the page is addressed by the
// string, so the two are not interchangeable.
void ViewMediatorBase::updateZDSInitProgress() { sendMessageToView("updateZdsInitProgress", ""); }

void ViewMediatorBase::updateProductExtractProgress() {
  sendMessageToView("updateProductExtractProgress", "");
}

// The message is sent even without a configuration, with an empty payload.
void ViewMediatorBase::initMessagingClient() {
  MessagingClientConfig* config = ApplicationContext::getInstance()->getMessagingClientConfig();
  sendMessageToView("initMessagingClient", config ? config->getJsonString() : std::string());
}

// The email key is always present; it is empty when there is no user profile.
void ViewMediatorBase::updateUserProfile() {
  UserProfile* profile = ApplicationContext::getInstance()->userProfile.get();
  Json::Value data(Json::objectValue);
  data["email"] = profile ? profile->email : std::string();
  sendMessageToView("updateUserProfile", compactJson(data));
}

void ViewMediatorBase::showGDPRScreen(bool showPIINotice) {
  Json::Value data(Json::objectValue);
  data["showPIINotice"] = showPIINotice;
  sendMessageToView("showGDPRScreen", compactJson(data));
}

void ViewMediatorBase::loadSurvey(const std::string& json) { sendMessageToView("loadSurvey", json); }

void ViewMediatorBase::loadOnboarding(const std::string& json) {
  sendMessageToView("loadOnboarding", json);
}

void ViewMediatorBase::showOnboardingSpinner() { sendMessageToView("showOnboardingSpinner", ""); }

// For the two listed locales the page message is replaced by a log line. The comparison is exact,
// so another spelling such as zh-CN would not match. The ingest event after the branch is sent in
// both cases.
void ViewMediatorBase::showInstallCompleteWidget(const std::string& json) {
  const std::string locale = ApplicationContext::getInstance()->locale;
  if (locale == "zh_CN" || locale == "zh_TW")
    wxmLog(kiva::INFO, kComponent, "",
           "Inside showInstallCompleteWidget. Skip showing installCompleteWidget for "
           "restrictedLocales: %s",
           locale.c_str());
  else
    sendMessageToView("showInstallComplete", json);
  ingest("", "UserSignals:QZD-Installed", "render", "modal");
}

// Outside the elevated child, or without a gateway, the message is dropped with no error, so
// callers can use the same show and update calls with or without a page.
void ViewMediatorSilent::sendMessageToView(const std::string& message, const std::string& data) {
  ApplicationContext* context = ApplicationContext::getInstance();
  // Only the elevated child has a page to reach: its parent's.
  if (!context->childProcess || !context->messageGateway) return;
  context->messageGateway->sendMessageToOtherViewMediator(message, data, false);
}

// Passes a page event straight to the common message handler, in the same call and with its
// arguments unchanged.
void ViewMediatorSilent::handlePageEvent(const std::string& message, const std::string& data) {
  handleMessageFromView(message, data);
}

}  // namespace webinstaller
