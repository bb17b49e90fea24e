// The interface's side of the checks, sign-in and main-screen steps: the
// page's screens through the run's mediator, the user profile's sign-in
// client, the product and feature services, and their analytics.

#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/ui/EVQWrapper.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/OnboardingCarouselManager.h"
#include "webinstaller/ui/ProductsData.h"
#include "webinstaller/ui/SurveyManager.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace webinstaller {

namespace {

// The pointer is borrowed: the context keeps ownership, and it is null when no mediator is set.
// Callers therefore test it on each call and don't keep it.
ViewMediatorBase* mediator() { return ApplicationContext::getInstance()->viewMediator.get(); }
// Borrowed in the same way as the mediator, so a null profile is an ordinary case that each caller
// below turns into false, an error text or an empty string.
UserProfile* profile() { return ApplicationContext::getInstance()->userProfile.get(); }

}  // namespace

// The three flags go to the mediator unchanged. Without a mediator the request is dropped
// silently, as in the other screen methods here, so the caller gets no sign that nothing was
// shown.
void InterfaceParts::showWelcomeScreen(bool showElevationInfo, bool showSSOInfo,
                                       bool showLoginItemInfo) {
  if (ViewMediatorBase* m = mediator())
    m->showWelcomeScreen(showElevationInfo, showSSOInfo, showLoginItemInfo);
}

void InterfaceParts::showGDPRScreen(bool showPIINotice) {
  if (ViewMediatorBase* m = mediator()) m->showGDPRScreen(showPIINotice);
}

void InterfaceParts::showMainScreen() {
  if (ViewMediatorBase* m = mediator()) m->showMainScreen();
}

void InterfaceParts::showProgressScreen() {
  if (ViewMediatorBase* m = mediator()) m->showProgressScreen();
}

void InterfaceParts::updatePageUserProfile() {
  if (ViewMediatorBase* m = mediator()) m->updateUserProfile();
}

void InterfaceParts::initPageMessagingClient() {
  if (ViewMediatorBase* m = mediator()) m->initMessagingClient();
}

// Reads the mediator's flag directly. False means either that the information isn't shown or that
// there is no mediator.
bool InterfaceParts::isSSOInfoShown() {
  ViewMediatorBase* m = mediator();
  return m && m->showSSOInfo;
}

bool InterfaceParts::isSocialSignInStarted() {
  ViewMediatorBase* m = mediator();
  return m && m->socialSignInStarted;
}

// The initialising call's outcome isn't taken from the call itself but read back through
// isVRTInitialized, so the two calls must stay in this order.
bool InterfaceParts::initializeSignInClient() {
  UserProfile* p = profile();
  if (!p) return false;
  p->initializeVRTWrapper();
  return p->isVRTInitialized();
}

bool InterfaceParts::loadStoredProxyCredentials() {
  UserProfile* p = profile();
  return p && p->getProxyCredentials();
}

void InterfaceParts::applyProxyCredentialsToProfile() {
  if (UserProfile* p = profile()) p->setProxyCredentials();
}

// Status and error text come from one result object, so they describe the same attempt. A missing
// profile gives -1 with "userProfile-missing". On the normal path the error is overwritten too, so
// no older text survives in it.
int32_t InterfaceParts::storeDeviceTokenAndGetUserProfile(std::string& error) {
  UserProfile* p = profile();
  if (!p) {
    error = "userProfile-missing";
    return -1;
  }
  const SignInResult result = p->storeDeviceTokenAndGetUserProfile();
  error = result.error;
  return result.status;
}

bool InterfaceParts::isType1Account() {
  UserProfile* p = profile();
  return p && p->isType1Account();
}

// The field is fetched through copyOf with a member pointer instead of being read directly. An
// empty string may mean a missing profile as well as an empty GUID.
std::string InterfaceParts::getSignedInUserGuid() {
  UserProfile* p = profile();
  return p ? p->copyOf(&UserProfile::userGuid) : std::string();
}

// A missing service and a failed fetch both come back as false, so the caller can't tell them
// apart.
bool InterfaceParts::fetchProductsData(const std::string& productCode, bool asynchronous) {
  ProductsData* products = ApplicationContext::getInstance()->productsData.get();
  return products && products->fetchProductsData(productCode, asynchronous);
}

bool InterfaceParts::fetchFeaturesData() {
  FeaturesData* features = ApplicationContext::getInstance()->featuresData.get();
  return features && features->fetchFeaturesData();
}

// The event wrapper is its own singleton and is used without a null test, unlike the services held
// by the context.
void InterfaceParts::sendCarouselLoadEvent(bool start) {
  EVQWrapper::getInstance()->sendCarouselLoadEvent(start);
}

void InterfaceParts::sendPIIConsentEvent(EventParams& params, bool alreadyAccepted) {
  EVQWrapper::getInstance()->sendPIIConsentEvent(params, alreadyAccepted);
}

void InterfaceParts::startSurveyWorkflow() {
  if (SurveyManager* survey = ApplicationContext::getInstance()->surveyManager.get())
    survey->startSurveyWorkflow();
}

void InterfaceParts::startOnboardingWorkflow() {
  if (OnboardingCarouselManager* onboarding =
          ApplicationContext::getInstance()->onboardingCarouselManager.get())
    onboarding->startOnboardingWorkflow();
}

}  // namespace webinstaller
