/*
 * Turns the core's calls into work on the interface's objects, keeping no state between calls. The
 * create methods build objects and hand them over; later calls look the object up again in
 * ApplicationContext, so a call has an effect only once the context holds its target. Without the
 * target, a call does nothing or returns a neutral answer such as false, an empty string or
 * "online". Analytics calls bypass the context and go to the EVQWrapper and QBTIngestWrapper
 * singletons. The get and apply pairs at the end carry user and feature values through plain
 * structs, and installInterfaceLayer registers the one instance the core talks to.
 */
#include "webinstaller/ui/InterfaceParts.h"

#include <mutex>

#include "platform/runloop/RunLoop.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/ui/CompatibilityCheck.h"
#include "webinstaller/ui/EVQWrapper.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/LwtWorkflowHandler.h"
#include "webinstaller/ui/MessagingClientConfig.h"
#include "webinstaller/ui/OnboardingCarouselManager.h"
#include "webinstaller/ui/ProductsData.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/SurveyManager.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"
#include "webinstaller/ui/ViewMediatorUI.h"

namespace webinstaller {

namespace {

// Returns a borrowed pointer: the context keeps ownership, so callers must not delete or store it.
// It is null while the context has no mediator, which is why callers test it first. Fetching it
// anew for each call means a mediator put into the context later is picked up by the next call.
ViewMediatorBase* mediator() { return ApplicationContext::getInstance()->viewMediator.get(); }

}  // namespace

// The create methods pass ownership to the caller through the returned Owned. The new expressions
// need the complete class types, so the header of each created class has to stay included above.
Owned<UserProfile> InterfaceParts::createUserProfile() { return makeOwned(new UserProfile()); }
Owned<SurveyManager> InterfaceParts::createSurveyManager() { return makeOwned(new SurveyManager()); }
Owned<CompatibilityCheck> InterfaceParts::createCompatibilityCheck() {
  return makeOwned(new CompatibilityCheck());
}
Owned<ProductsData> InterfaceParts::createProductsData() { return makeOwned(new ProductsData()); }
Owned<FeaturesData> InterfaceParts::createFeaturesData() { return makeOwned(new FeaturesData()); }
Owned<MessagingClientConfig> InterfaceParts::createMessagingClientConfig() {
  return makeOwned(new MessagingClientConfig());
}
Owned<OnboardingCarouselManager> InterfaceParts::createOnboardingCarouselManager() {
  return makeOwned(new OnboardingCarouselManager());
}
Owned<LwtWorkflowHandler> InterfaceParts::createLwtWorkflowHandler() {
  return makeOwned(new LwtWorkflowHandler());
}
// Asks the new mediator for its localization content before handing it over, so the caller
// receives it with that step done. The locale goes on by non-const reference, so the caller's
// string may come back changed.
Owned<ViewMediatorBase> InterfaceParts::createViewMediatorUI(int argc, char** argv,
                                                             std::string& locale) {
  auto* created = new ViewMediatorUI(argc, argv);
  created->getLocalizationFileContent(locale);
  // The base type is spelled out because deduction from the pointer would name ViewMediatorUI,
  // while the return type is an Owned of ViewMediatorBase.
  return makeOwned<ViewMediatorBase>(created);
}
Owned<ViewMediatorBase> InterfaceParts::createViewMediatorSilent() {
  return makeOwned<ViewMediatorBase>(new ViewMediatorSilent());
}
// Works on the profile passed in and not on the one in the context, so it can be used on a profile
// the context does not hold yet. The login check below follows the same pattern.
void InterfaceParts::setUserEnvironment(UserProfile& profile, const std::string& environment) {
  profile.setEnvironment(environment);
}
bool InterfaceParts::checkIfUserLoggedIn(UserProfile& profile) {
  return profile.checkIfUserLoggedIn();
}
void InterfaceParts::getNoticeRecordValues(std::string& email, std::string& userId,
                                           std::string& consentButtonLabel) {
  // All three outputs are overwritten whatever they held before. Without a profile, email and
  // userId become empty, so the caller cannot tell "no profile" from "profile with empty fields".
  // The pointers to members tell copyOf which field to read.
  UserProfile* profile = ApplicationContext::getInstance()->userProfile.get();
  email = profile ? profile->copyOf(&UserProfile::email) : std::string();
  userId = profile ? profile->copyOf(&UserProfile::userId) : std::string();
  // The mediators hold no page translations yet: the label stays empty.
  consentButtonLabel.clear();
}
// Reaches EVQWrapper alone, while setUpdateRun reaches QBTIngestWrapper alone. A new run property
// has to be set on each client that should report it.
void InterfaceParts::setInstallType(const std::string& type) {
  EVQWrapper::getInstance()->installType = type;
}
void InterfaceParts::setUpdateRun(bool update) { QBTIngestWrapper::getInstance()->isUpdate = update; }
// Both clients get the same version under different field names: installedVersion in one,
// currentVersion in the other. Keep the two assignments together, or the two event streams will
// report different versions.
void InterfaceParts::setInstalledVersion(const std::string& version) {
  EVQWrapper::getInstance()->installedVersion = version;
  QBTIngestWrapper::getInstance()->currentVersion = version;
}
bool InterfaceParts::initIngest(bool isESD) { return QBTIngestWrapper::getInstance()->init(isESD); }
// These are calls on the classes themselves, not through getInstance as elsewhere in this code.
// EVQWrapper is closed before QBTIngestWrapper is finalized.
void InterfaceParts::closeAnalytics() {
  EVQWrapper::close();
  QBTIngestWrapper::finalize();
}

// ------------------------------------------------------------------ page

void InterfaceParts::showStatusScreen(int32_t status) {
  // The pattern for the void page calls below: without a mediator the request is dropped, not
  // queued, and the caller is not told. A screen asked for too early does not appear later.
  if (ViewMediatorBase* m = mediator()) m->showStatusScreen(status);
}

// Many neighbouring parameters are strings, so swapped arguments still compile. The order here is
// code, parameter, title; showIncompatibilityAlert takes the title before the code, and
// showConfirmationDialog takes the title before the parameter.
void InterfaceParts::showErrorAlert(const std::string& errorType, int32_t buttons,
                                    const std::string& errorCode, const std::string& errorParam,
                                    const std::string& errorTitle, const std::string& moreInfoLink,
                                    bool appendParamsAtEnd,
                                    const std::vector<std::string>& errorFixes,
                                    const std::string& additionalErrorDescription) {
  if (ViewMediatorBase* m = mediator())
    m->showErrorAlert(errorType, buttons, errorCode, errorParam, errorTitle, moreInfoLink,
                      appendParamsAtEnd, errorFixes, additionalErrorDescription);
}

void InterfaceParts::showIncompatibilityAlert(const std::string& errorType,
                                              const std::string& errorTitle,
                                              const std::string& errorCode, int32_t buttons,
                                              const std::vector<std::string>& errorFixes) {
  if (ViewMediatorBase* m = mediator())
    m->showIncompatibilityAlert(errorType, errorTitle, errorCode, buttons, errorFixes);
}

void InterfaceParts::showConfirmationDialog(const std::string& errorType,
                                            const std::string& errorTitle,
                                            const std::string& errorParam, int32_t buttons) {
  if (ViewMediatorBase* m = mediator())
    m->showConfirmationDialog(errorType, errorTitle, errorParam, buttons);
}

void InterfaceParts::showInformationDialog(const std::string& errorType,
                                           const std::string& errorTitle, int32_t buttons) {
  if (ViewMediatorBase* m = mediator()) m->showInformationDialog(errorType, errorTitle, buttons);
}

bool InterfaceParts::showProxyAlert() {
  ViewMediatorBase* m = mediator();
  // False means either that there is no mediator or that the mediator itself answered false;
  // callers cannot tell the two apart.
  return m && m->showProxyAlert();
}

void InterfaceParts::showQuitConfirmation() {
  if (ViewMediatorBase* m = mediator()) m->showQuitConfirmation();
}

void InterfaceParts::showLWTQuitConfirm() {
  if (ViewMediatorBase* m = mediator()) m->showLWTQuitConfirm();
}

void InterfaceParts::updateZQZProgress(int32_t percent) {
  if (ViewMediatorBase* m = mediator()) m->updateZQZProgress(percent);
}
void InterfaceParts::updateProductProgress(int32_t percent) {
  if (ViewMediatorBase* m = mediator()) m->updateProductProgress(percent);
}
void InterfaceParts::updateProductExtractProgress() {
  if (ViewMediatorBase* m = mediator()) m->updateProductExtractProgress();
}

void InterfaceParts::setMediatorProxyCredentials(const std::string& user,
                                                 const std::string& password) {
  if (ViewMediatorBase* m = mediator()) m->setProxyCredentials(user, password);
}

void InterfaceParts::loadSignInPage() {
  if (ViewMediatorBase* m = mediator()) m->loadSignInPage();
}

std::string InterfaceParts::getLocalizedString(const std::string& key) {
  ViewMediatorBase* m = mediator();
  // Without a mediator the result is an empty string, not the key, so text built from it would
  // have a gap where the translation belongs.
  return m ? m->getLocalizedString(key) : std::string();
}

// ------------------------------------------------------------------ analytics

void InterfaceParts::setAnalyticsProxy(const std::string& user, const std::string& password) {
  // Each analytics client is given the credentials separately. setMediatorProxyCredentials covers
  // the mediator and does not touch these two, so new credentials need both calls to reach
  // everything.
  EVQWrapper::getInstance()->setProxy(user, password);
  QBTIngestWrapper::getInstance()->setProxy(user, password);
}

// The parameters travel by non-const reference, so the wrapper is free to alter the caller's map.
// Pass a copy if the same map is to be used again; sendIngestEvent takes its extra values as const
// and has no such concern.
void InterfaceParts::sendServiceEvent(const std::string& eventType, EventParams& params) {
  EVQWrapper::getInstance()->sendServiceEventWithParams(eventType, params);
}

void InterfaceParts::sendIngestEvent(const std::string& contextGuid, const std::string& subcategory,
                                     const std::string& type, const std::string& subtype,
                                     const std::string& value, const EventParams& extra) {
  QBTIngestWrapper::getInstance()->sendEvent(contextGuid, subcategory, type, subtype, value, extra);
}

void InterfaceParts::sendIngestErrorEvent(const std::string& contextGuid,
                                          const std::string& subcategory,
                                          const std::string& subtype, int32_t errorCode,
                                          const std::string& errorType,
                                          const std::string& errorDescription,
                                          int32_t subErrorCode, const EventParams& extra) {
  QBTIngestWrapper::getInstance()->sendErrorEvent(contextGuid, subcategory, subtype, errorCode,
                                                  errorType, errorDescription, subErrorCode, extra);
}

// One quit is reported to both clients, each through its own event.
void InterfaceParts::sendQuitEvents() {
  EVQWrapper::getInstance()->sendQuitEvent();
  QBTIngestWrapper::getInstance()->sendQuitClickEvent();
}

void InterfaceParts::sendDownloadRetryEvent(const std::string& statusName) {
  EVQWrapper::getInstance()->sendDownloadRetryEvent(statusName);
}

std::string InterfaceParts::getPkrStatusName(int32_t code) {
  return EVQWrapper::getInstance()->getPkrStatusName(code);
}

// Answers from QBTIngestWrapper, whereas setInstallType stores its value in EVQWrapper, so this
// does not simply read back what was set there.
std::string InterfaceParts::getInstallTypeName() {
  return QBTIngestWrapper::getInstance()->getInstallTypeName();
}

// ------------------------------------------------------------------ services

int32_t InterfaceParts::getNetworkState(bool probeDownloadServer) {
  UserProfile* profile = ApplicationContext::getInstance()->userProfile.get();
  // Without a profile there is nothing to ask, so the state counts as online and the caller goes
  // on instead of stopping on a network error.
  if (!profile) return NETWORK_STATE_ONLINE;
  return profile->getNetworkState(probeDownloadServer);
}

bool InterfaceParts::isTranslationModeEnabled() {
  ProductsData* products = ApplicationContext::getInstance()->productsData.get();
  return products && products->isTranslationModeEnabled();
}

std::vector<std::string> InterfaceParts::getRefProductList() {
  ApplicationContext* context = ApplicationContext::getInstance();
  // The lock covers both the lookup of the features object and the copying of its list. The
  // returned vector is built before the guard is released, so the caller owns a separate copy and
  // needs no lock to read it.
  std::lock_guard<std::mutex> hold(context->valuesLock);
  FeaturesData* features = context->featuresData.get();
  return features ? features->refProductList : std::vector<std::string>();
}

void InterfaceParts::updateAsyncProgress(int32_t percent) {
  if (ViewMediatorBase* m = mediator()) m->updateAsyncProgress(percent);
}

std::string InterfaceParts::getWindowDimensionsArgument() {
  // A dynamic_cast of a null pointer gives null, so a missing mediator and one of another type,
  // such as the silent one, both fall through to the base class's answer.
  if (auto* ui = dynamic_cast<ViewMediatorUI*>(mediator())) return ui->getWindowDimensionsArgument();
  return InterfaceLayer::getWindowDimensionsArgument();
}

bool InterfaceParts::isProductDataFetchedSignedIn() {
  ProductsData* products = ApplicationContext::getInstance()->productsData.get();
  return products && products->fetchedSignedIn;
}

bool InterfaceParts::hasProductVersions() {
  ProductsData* products = ApplicationContext::getInstance()->productsData.get();
  return products && products->hasProductVersions();
}

bool InterfaceParts::getBundleIdOfLatestVersion(std::string& bundleId) {
  ProductsData* products = ApplicationContext::getInstance()->productsData.get();
  // The && stops before the call when there is no product data; the result is then false and
  // bundleId keeps what the caller put in it.
  return products && products->getBundleIdOfLatestVersion(bundleId);
}

int32_t InterfaceParts::getLatestApplicableVersion(int32_t& severity,
                                                   std::vector<std::string>& failingMessages,
                                                   std::string& minimumOSVersion,
                                                   EventParams& evqParams,
                                                   EventParams& ingestParams) {
  CompatibilityCheck* check = ApplicationContext::getInstance()->compatibilityCheck.get();
  // With no check object the latest version counts as compatible, and every output parameter stays
  // as the caller passed it.
  if (!check) return LATEST_VERSION_COMPATIBLE;
  check->startFetchHardwareSummary(true);
  ScriptCheckOutcome outcome;
  // Severity works in both directions: the caller's value seeds the outcome and is copied back
  // afterwards. If the caller passes 3 and the check leaves the field alone, 3 comes back. Without
  // this line the caller's value would be replaced by the outcome's default.
  outcome.severity = severity;
  const ApplicableVersionResult result =
      check->getLatestApplicableVersion(outcome, minimumOSVersion, evqParams, ingestParams);
  severity = outcome.severity;
  // Unlike severity, the messages are not seeded from the caller. The old list is replaced, and it
  // ends up empty when the check reports none.
  failingMessages = outcome.failingMessages;
  return result;
}

// --------------------------------------------------------------- gateway

void InterfaceParts::handlePageEvent(const std::string& message, const std::string& data) {
  if (ViewMediatorBase* m = mediator()) m->handlePageEvent(message, data);
}

void InterfaceParts::sendMessageToView(const std::string& message, const std::string& data) {
  if (ViewMediatorBase* m = mediator()) m->sendMessageToView(message, data);
}

void InterfaceParts::bringApplicationToFront() {
  // Applies to the ViewMediatorUI type alone; with the silent mediator or none, the call does
  // nothing.
  if (auto* ui = dynamic_cast<ViewMediatorUI*>(mediator())) ui->bringApplicationToFront();
}

void InterfaceParts::updateWindowCloseButton(bool enabled) {
  auto* ui = dynamic_cast<ViewMediatorUI*>(mediator());
  if (!ui) return;
  // Windows belong to the main thread; the workflow's threads ask from afar
  // and do not wait for it.
  auto* window = ui->getMainWindow();
  // Captures by value because a posted task runs after this method has returned, when references
  // to its locals would be dangling.
  auto apply = [window, enabled] { KIVAUtils::UIUtils::UpdateWindowCloseButton(window, enabled); };
  // On the main thread the change is made before the method returns. From another thread it
  // happens later, so the caller must not count on the button having changed yet.
  if (lumora::platform::RunLoop::main().isCurrent())
    apply();
  else
    lumora::platform::RunLoop::main().post(apply);
}

void InterfaceParts::getInitUserValues(InitUserValues& values) {
  // Without a profile the struct is left untouched, so defaults set by the caller survive. Note
  // that userGuid is filled from the profile's userId.
  if (UserProfile* profile = ApplicationContext::getInstance()->userProfile.get()) {
    values.userGuid = profile->userId;
    values.serviceLevel = profile->serviceLevel;
    values.serviceCode = profile->serviceCode;
    values.countryCode = profile->countryCode;
  }
}

// Writes to the analytics clients and not back to the profile, so a get followed by an apply moves
// the values from the profile into tracking. The GUID and country code go to both clients, the
// service level and service code to QBTIngestWrapper alone.
void InterfaceParts::applyInitUserValues(const InitUserValues& values) {
  EVQWrapper* tracking = EVQWrapper::getInstance();
  QBTIngestWrapper* ingest = QBTIngestWrapper::getInstance();
  tracking->userGuid = values.userGuid;
  ingest->setUserGuid(values.userGuid);
  ingest->setUserServiceLevel(values.serviceLevel);
  ingest->setUserServiceCode(values.serviceCode);
  tracking->countryCode = values.countryCode;
  ingest->setCountryCode(values.countryCode);
}

void InterfaceParts::getInitFeatureValues(InitFeatureValues& values) {
  if (FeaturesData* features = ApplicationContext::getInstance()->featuresData.get()) {
    values.enableLwt = features->enableLwt;
    values.precheckLwtConsent = features->precheckLwtConsent;
    values.lwtErrorCodeList = features->lwtErrorCodeList;
    values.vcRedistHandlingDisable = features->vcRedistHandlingDisable;
  }
}

// The mirror of getInitFeatureValues: the same four fields, written back to the features object in
// the context. A field added to one method must be added to the other, or its value is lost on the
// way. Without a features object the values are dropped.
void InterfaceParts::applyInitFeatureValues(const InitFeatureValues& values) {
  if (FeaturesData* features = ApplicationContext::getInstance()->featuresData.get()) {
    features->enableLwt = values.enableLwt;
    features->precheckLwtConsent = values.precheckLwtConsent;
    features->lwtErrorCodeList = values.lwtErrorCodeList;
    features->vcRedistHandlingDisable = values.vcRedistHandlingDisable;
  }
}

void InterfaceParts::startLwtWorkflow(const std::string& data) {
  // The handler comes from an accessor that may return null; the data is then discarded and no
  // workflow starts.
  if (LwtWorkflowHandler* handler = ApplicationContext::getInstance()->getLwtWorkflowHandler())
    handler->startLwtWorkflow(data);
}

void installInterfaceLayer() {
  // A function-local static is built on the first call and lives until the process exits, so the
  // raw pointer handed to the core stays valid. Calling this again registers the same object.
  static InterfaceParts parts;
  setInterfaceLayer(&parts);
}

}  // namespace webinstaller
