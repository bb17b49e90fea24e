// The parent's steps from the installer locks to the main screen: the
// system, network and product checks, the welcome screen, sign-in, the
// personal-information notice, and the hand-over to the elevated child.

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "platform/pauses/Pauses.h"
#include "platform/root/SystemRoot.h"
#include "utility/FileUtils.h"
#include "utility/OSUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/OtherInstallerHandler.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WXMUtils.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "WorkflowManager";
// How long a main-screen pass waits for a child that is still connecting.
constexpr auto kChildConnectWait = std::chrono::milliseconds(500);
// With 10 ms between looks, a full wait of 500 ms checks the link about 50 times.
constexpr auto kChildConnectPoll = std::chrono::milliseconds(10);

using Params = InterfaceLayer::EventParams;

// Does nothing when there is no interface layer, so the handlers can report events without testing
// for one first.
void ingest(const std::string& contextGuid, const std::string& subcategory,
            const std::string& type, const std::string& subtype, const std::string& value,
            const Params& extra = {}) {
  if (InterfaceLayer* layer = interfaceLayer())
    layer->sendIngestEvent(contextGuid, subcategory, type, subtype, value, extra);
}

void serviceEvent(const std::string& name) {
  Params params;
  if (InterfaceLayer* layer = interfaceLayer()) layer->sendServiceEvent(name, params);
}

// Gives an empty string without a gateway, so an error code built from it is then the bare
// "OtherProcessInactive".
std::string gatewayError(const ApplicationContext& context) {
  return context.messageGateway ? context.messageGateway->getLastError() : std::string();
}

// A missing gateway reads as 0, the same value the main-screen handler treats as an inactive other
// process. There 1 means still connecting, and other values let the run go on.
int32_t linkState(const ApplicationContext& context) {
  return context.messageGateway ? context.messageGateway->linkState.load() : 0;
}

}  // namespace

// The state moves on only when the locks are acquired. In the other cases this handler leaves it
// alone, so the step is still the current one on the next pass.
void WorkflowManager::processLocksState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  setCurrentScreen(SPINNER_BEFORE_WELCOME_SCREEN);
  if (acquireLocks()) {
    setCurrentState(CHECK_GENERAL_SYSTEM_REQUIREMENTS);
    // The run that holds the locks serves later installers, while one that finds them taken starts
    // the same handler in its asking role below. Silent and stub runs do neither.
    if (!isSilentOrStubMode()) context->getOtherInstallerHandler()->start(OtherInstallerHandler::kServing);
    return;
  }
  // Only lock status 2 leads to an error or to asking the other installer. With another status the
  // handler returns without reporting anything itself.
  if (lockStatus != 2) return;
  if (isSilentOrStubMode()) {
    setErrorCode("BootsrapperLockAcquireFailed");
    handleWorkflowError(81, true);
    return;
  }
  context->getOtherInstallerHandler()->start(OtherInstallerHandler::kAsking);
  setCurrentUIAction(UI_ACTION_WAIT);
}

// Runs the drive, processor and system version checks in that order and stops at the first that
// fails. Only a run that passes all three reaches CHECK_FOR_PROXY; a failed check does not set a
// new state here.
void WorkflowManager::processGeneralSystemRequirementsState() {
  using KIVAUtils::OSUtils;
  ApplicationContext* context = ApplicationContext::getInstance();
  const bool esdMedia = context->installMode == 1 || context->installMode == 5;
  OSUtils::OSVersion minimum;
  // Modes 1 and 5 accept older systems than the rest: 10.11.6 passes the 10.7.0 minimum in mode 1
  // but fails 10.12.0 in mode 0.
  OSUtils::GetOSVersionFromOSVersionString(esdMedia ? "10.7.0" : "10.12.0", minimum);
  OSUtils::OSVersion current;
  OSUtils::GetCurrentOSVersion(current);

  bool rootSensitive = false;
  bool userSensitive = false;
  std::string userFolder;
  const bool rootKnown =
      KIVAUtils::FileUtils::isDriveCaseSensitive(lumora::platform::systemRoot(), rootSensitive);
  const bool userKnown =
      KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_USER_KIVA, userFolder) &&
      KIVAUtils::FileUtils::isDriveCaseSensitive(userFolder, userSensitive);
  // Both lookups must have succeeded for this check to count; if either failed, the run goes on to
  // the next check. One sensitive location is enough for error 22, and the root drive decides the
  // log text when both are.
  if (rootKnown && userKnown && (rootSensitive || userSensitive)) {
    wxmLog(kiva::ERROR, kComponent, "",
           rootSensitive ? "Drive is Case sensitive. Cannot Install."
                         : "User folder is Case sensitive. Cannot Install.");
    handleWorkflowError(22, false);
    return;
  }

  if (context->installMode == 1 && ApplicationContext::isArmArchitecture() &&
      zqzApplication.zqzPlatform != "macarm64") {
    wxmLog(kiva::WARN, kComponent, "", "The application is not supported on macarm64.");
    handleWorkflowError(25, false);
    return;
  }

  // A result of 1 means the minimum is newer than the running system, so a system exactly at the
  // minimum passes.
  if (OSUtils::CompareOSVersion(minimum, current) == 1) {
    if (isSilentOrStubMode()) {
      handleWorkflowError(21, false);
    } else {
      // An interactive run shows its own alert in place of the plain error 21, and offers the
      // download button only if the configuration has a legacy installer to point to.
      setErrorCode("older-os");
      const bool sunpath = context->configXml.isLegacySunpathAvailable();
      showErrorAlert(sunpath ? "qzi.error.init.compatibility.osVersion.misMatch.sunpathOneAvailable.mac"
                             : "qzi.error.init.compatibility.osVersion.misMatch.upgradeOS",
                     sunpath ? BUTTONS_DOWNLOAD_INSTALLER : BUTTONS_QUIT_ONLY, "21", "",
                     "qzi.error.install.title", "", false, {}, 3, "");
    }
    ingest("", "Boot Strap", "detect", "qz-installer", "older-os");
    wxmLog(kiva::WARN, kComponent, "", "Current OS is not supported.");
    return;
  }
  setCurrentState(CHECK_FOR_PROXY);
}

// Never holds the run: with no layer or no stored credentials it simply moves on. Credentials that
// do load are handed to the profile, the mediator and the analytics before the network check makes
// use of the connection.
void WorkflowManager::processProxyCheckState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  if (InterfaceLayer* layer = interfaceLayer()) {
    layer->initializeSignInClient();
    if (layer->loadStoredProxyCredentials()) {
      std::string user;
      std::string password;
      context->getProxyCredentials(user, password);
      layer->applyProxyCredentialsToProfile();
      layer->setMediatorProxyCredentials(user, password);
      layer->setAnalyticsProxy(user, password);
    }
  }
  // A silent run jumps straight to the package library, past the network check, welcome screen and
  // sign-in. A stub run does not, which is why the network check has a stub case of its own.
  setCurrentState(context->silentMode ? DOWNLOAD_AND_LOAD_PKR : CHECK_FOR_NETWORK);
}

void WorkflowManager::processNetworkCheckState() {
  InterfaceLayer* layer = interfaceLayer();
  if (layer) layer->showStatusScreen(STATUS_SPINNER);
  // Without a layer the state counts as 1, which passes. Only 2 (the proxy wants credentials) and
  // 3 (a network error) stop the run here.
  const int32_t state = layer ? layer->getNetworkState(false) : 1;
  if (state == 2) {
    // A stub run has nobody to answer the prompt, and its stored credentials
    // were tried already: the proxy's demand ends it instead of holding it.
    if (ApplicationContext::getInstance()->stubMode) {
      wxmLog(kiva::ERROR, kComponent, "", "Proxy credentials needed, none usable in a stub run");
      handleWorkflowError(212, false);
      return;
    }
    // The prompt holds the state; the credentials come back as an action.
    layer->showProxyAlert();
    return;
  }
  if (state == 3) {
    handleNetworkError("");
    return;
  }
  setCurrentState(CHECK_FOR_PLATFORM_COMPATIBILITY);
}

// The product check made before sign-in. A desktop-app-only install, or a catalogue without usable
// versions, skips the product requirements and goes to the welcome screen. If the
// translated-version alert is shown, the state is left for its answer.
void WorkflowManager::processPlatformCompatibilityState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  if (context->configXml.isDesktopAppOnlyInstall()) {
    setCurrentState(SHOW_WELCOME_SCREEN);
    return;
  }
  if (InterfaceLayer* layer = interfaceLayer())
    layer->fetchProductsData(context->configXml.getQrpCode(), true);
  if (!checkProductVersionsAvailable()) {
    setCurrentState(SHOW_WELCOME_SCREEN);
    return;
  }
  if (showTranslatedVersionAlert()) return;
  setCurrentState(CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
}

void WorkflowManager::processProductSystemRequirementsState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  // Called before the condition below so that it runs for every install, while
  // handleCompatibilityResult is reached only for an in-app installer, where a false result keeps
  // the state.
  detectAppStoreInstalledProduct();
  if (!context->configXml.isInAppInstaller() || handleCompatibilityResult())
    setCurrentState(SHOW_WELCOME_SCREEN);
}

// Settles whether the user is signed in, whether browser sign-in can be offered, and whether the
// welcome screen is needed. It is skipped only if all three reasons are absent: an administrator
// run on system 12 that is already signed in goes directly to the gateway, but the same run on 13
// shows the page.
void WorkflowManager::processWelcomeScreenState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  InterfaceLayer* layer = interfaceLayer();
  const bool admin = context->adminMode;
  KIVAUtils::OSUtils::OSVersion os;
  KIVAUtils::OSUtils::GetCurrentOSVersion(os);
  const bool userGuidConfigured = !context->configXml.getUserGuid().empty();

  if (layer) layer->applyProxyCredentialsToProfile();
  // Kept in the member because processSignInState later chooses its path by it. The && order also
  // guards the dereference of userProfile.
  signedIn = layer && context->userProfile && layer->checkIfUserLoggedIn(*context->userProfile);

  bool sso = false;
  if (signedIn) {
    serviceEvent("qbt-already-signed-in");
    ingest("qbt-already-signed-in", "Elevation+SSO", "check", "signed-on-device", "yes");
  } else {
    ingest("", "Elevation+SSO", "check", "signed-on-device", "no");
    if (userGuidConfigured) {
      ingest("", "Elevation+SSO", "check", "signed-on-web", "yes");
      std::string reason;
      // Browser sign-in needs both a user id in the configuration and an installed browser that
      // fits. When the browser is missing, the reason goes out with the event and sso stays false.
      if (!WXMUtils::isBrowserInstalled(*WebSSOBrowserInfo::getInstance(), reason)) {
        serviceEvent("qbt-webSSO-skipped");
        ingest("qbt-webSSO-skipped", "Elevation+SSO", "check", "sso-experience", "skipped",
               {{"event.error_type", "wxm"}, {"event.error_desc", reason}});
      } else {
        ingest("qbt-webSSO-welcome", "Elevation+SSO", "check", "sso-experience", "yes");
        sso = true;
      }
    } else {
      ingest("", "Elevation+SSO", "check", "signed-on-web", "no");
      serviceEvent("qbt-welcome-skipped");
      ingest("qbt-welcome-skipped", "Elevation+SSO", "check", "sso-experience", "no");
    }
  }

  // Looks at the major number alone, so 10.15 and 12.6 give false and 13.0 gives true.
  const bool loginItemInfo = os.major > 12;
  if (loginItemInfo || !admin || sso) {
    serviceEvent("qbt-welcome");
    ingest("qbt-welcome", "Elevation+SSO", "render", "welcome-page", "");
    // The state first: a page that answers at once must find it waiting.
    setCurrentState(SHOWING_WELCOME_SCREEN);
    // The page receives the same three conditions that caused it to be shown, so it can tell which
    // parts apply.
    if (layer) layer->showWelcomeScreen(!admin, sso, loginItemInfo);
    return;
  }

  // An administrator run without browser sign-in on an older system needs
  // no welcome screen.
  if (context->messageGateway && context->messageGateway->initialize(context->commandLineParser)) {
    setCurrentState(START_SIGNIN_WORKFLOW);
    return;
  }
  wxmLog(kiva::ERROR, kComponent, "", "Some error occured in initializing MessageGateway.");
  setErrorCode("OtherProcessInactive" + gatewayError(*context));
  handleWorkflowError(1, false);
}

void WorkflowManager::processSignInState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  InterfaceLayer* layer = interfaceLayer();
  // Uses the answer stored by the welcome handler and does not ask the layer again.
  if (!signedIn) {
    if (layer) layer->showStatusScreen(STATUS_SPINNER);
    // Set before the page is loaded, for the same reason as on the welcome screen: a quick answer
    // must not be overwritten by this state.
    setCurrentState(SHOWING_SIGNIN_SCREEN);
    if (layer) layer->loadSignInPage();
    return;
  }
  // A user who was already signed in goes past the signed-in product checks, which follow only a
  // sign-in completed in this run.
  setCurrentState(SHOW_GDPR_SCREEN);
  ingest("", "Internal", "status", "user-login", context->configXml.getUserGuid(),
         {{"ui.view_type", "none"}});
}

void WorkflowManager::processSignInCompleteState() {
  InterfaceLayer* layer = interfaceLayer();
  std::string error;
  // With no layer the status is -1 and the handler returns below, so the later calls through layer
  // need no null test.
  const int32_t status = layer ? layer->storeDeviceTokenAndGetUserProfile(error) : -1;
  if (status == kSignInRefusedStatus) {
    setCurrentState(SHOWING_SIGNIN_SCREEN);
    handleSignInRefused(error);
    return;
  }
  if (status == -1) {
    // The state is written after the error handling, so the run ends up on the sign-in screen
    // whatever state the handling left.
    handleNetworkError(error);
    setCurrentState(SHOWING_SIGNIN_SCREEN);
    return;
  }
  serviceEvent("qbt-login");
  const bool sso = layer->isSSOInfoShown();
  ingest("", "Internal", "status", "user-login", layer->getSignedInUserGuid(),
         {{"ui.view_type", sso ? "browser" : "device"}});
  // Browser sign-in is tested first; the split into social and ordinary sign-in applies only to
  // the remaining cases.
  if (sso)
    ingest("qbt-login", "SSO", "success", "signin", "sso");
  else
    ingest("qbt-login", "PAVO", "success", "signin",
           layer->isSocialSignInStarted() ? "social-pavo" : "pavo");
  setCurrentState(CHECK_FOR_PLATFORM_COMPATIBILITY_AUTH);
}

// Repeats the product check with the signed-in catalogue, unless that was already fetched, there
// is no layer, or only the desktop app is installed.
void WorkflowManager::processPlatformCompatibilityAuthState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  InterfaceLayer* layer = interfaceLayer();
  if (context->configXml.isDesktopAppOnlyInstall() || !layer ||
      layer->isProductDataFetchedSignedIn()) {
    setCurrentState(SHOW_GDPR_SCREEN);
    return;
  }
  layer->showStatusScreen(STATUS_SPINNER);
  layer->fetchProductsData(context->configXml.getQrpCode(), false);
  // Without versions or with the translated-version alert the state stays;
  // the next pass finds the catalogue fetched signed-in.
  if (checkProductVersionsAvailable() && !showTranslatedVersionAlert())
    setCurrentState(CHECK_PRODUCT_SYSTEM_REQUIREMENTS_AUTH);
}

void WorkflowManager::processProductSystemRequirementsAuthState() {
  if (!ApplicationContext::getInstance()->configXml.isInAppInstaller() || handleCompatibilityResult())
    setCurrentState(SHOW_GDPR_SCREEN);
}

// Ends in one of three ways: a notice already accepted sends the consent event and goes on, a type
// 1 account is shown the notice and waits, and other accounts are reported as skipped and go on.
void WorkflowManager::processGDPRScreenState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  InterfaceLayer* layer = interfaceLayer();
  if (layer) {
    layer->updatePageUserProfile();
    layer->initPageMessagingClient();
    layer->fetchFeaturesData();
  }
  if (isPIINoticeShown()) {
    ingest("", "PII", "check", "pii-accepted-on-device", "yes");
    if (layer) {
      std::string email, userId, label;
      layer->getNoticeRecordValues(email, userId, label);
      Params params{{"locale", context->locale}, {"zarvoID", email}};
      layer->sendPIIConsentEvent(params, true);
    }
    setCurrentState(SHOW_MAIN_SCREEN);
    return;
  }
  if (layer && layer->isType1Account()) {
    ingest("", "PII", "check", "pii-accepted-on-device", "no");
    // The state first: a page that answers at once must find it waiting.
    setCurrentState(SHOWING_GDPR_SCREEN);
    setCurrentScreen(GDPR_SCREEN);
    layer->showGDPRScreen(true);
    return;
  }
  ingest("", "PII", "check", "pii-accepted-on-device", "skipped");
  setCurrentState(SHOW_MAIN_SCREEN);
}

// Records the acceptance before moving on, then goes directly to the main screen instead of back
// through processGDPRScreenState.
void WorkflowManager::processGDPRScreenShownState() {
  savePIINoticeShown();
  InterfaceLayer* layer = interfaceLayer();
  ingest("", "PII", "click", "continue",
         layer ? layer->getLocalizedString("qzi.welcome.gdpr.continue") : std::string());
  setCurrentState(SHOW_MAIN_SCREEN);
}

// Can run several times while the child connects. Each pass prepares the screen, then acts on the
// link: still connecting waits and keeps the state, connected or administrator moves on, and
// inactive without administrator rights is an error.
void WorkflowManager::processMainScreenState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  InterfaceLayer* layer = interfaceLayer();
  // The carousel event, the survey and onboarding start only once however
  // often this runs while the child connects.
  if (layer) {
    layer->sendCarouselLoadEvent(true);
    layer->showMainScreen();
    if (!isSilentOrStubMode()) layer->startSurveyWorkflow();
  }
  setProgress(1);
  if (layer) {
    layer->showProgressScreen();
    if (context->configXml.isInAppInstaller() && context->onboardingCarouselManager)
      layer->startOnboardingWorkflow();
  }

  if (linkState(*context) == 1 && !context->adminMode) {
    wxmLog(kiva::INFO, kComponent, "", "In parent process and waiting for other Process");
    // The wait ends early once the child connected or its launch failed.
    const auto deadline = std::chrono::steady_clock::now() + kChildConnectWait;
    lumora::platform::pauses::Poll poll(lumora::platform::pauses::kChildConnect);
    while (linkState(*context) == 1 && std::chrono::steady_clock::now() < deadline &&
           !context->quitRequested)
      poll.wait(kChildConnectPoll);
    poll.found();
    // Returns even when the child connected during the wait. The state is unchanged, so the next
    // pass reads the link afresh and takes the matching branch.
    return;
  }
  if (linkState(*context) != 0 || context->adminMode) {
    // Set before syncWorkflowData so the record shared with the other process already carries the
    // download state. An administrator run gets here whatever the link says, and may have no
    // gateway to send through.
    setCurrentState(DOWNLOAD_ZQZ_APPLICATION_XML);
    if (MessageGateway* gateway = context->messageGateway.get()) {
      gateway->sendInitMessage();
      gateway->sendProxyData();
    }
    syncWorkflowData();
    return;
  }
  wxmLog(kiva::ERROR, kComponent, "", "Error Case: In parent process and otherProcessNotActive");
  setErrorCode("OtherProcessInactive" + gatewayError(*context));
  handleWorkflowError(1, false);
}

}  // namespace webinstaller
