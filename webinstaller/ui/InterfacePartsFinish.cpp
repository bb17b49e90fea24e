// The interface's side of the install, launch and terminate steps: the
// page's messages through the run's mediator, the survey and the user
// profile.
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/SurveyManager.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace webinstaller {

namespace {

// Dereferences the instance without a test, so the application context must exist before any
// method here is called. Only the members it holds may be null.
ApplicationContext& context() { return *ApplicationContext::getInstance(); }
ViewMediatorBase* mediator() { return context().viewMediator.get(); }

}  // namespace

void InterfaceParts::updateZQZInstallWeightage(int32_t percent) {
  if (ViewMediatorBase* m = mediator()) m->updateZQZInstallWeightage(percent);
}

void InterfaceParts::updateZDSInitProgress() {
  if (ViewMediatorBase* m = mediator()) m->updateZDSInitProgress();
}

void InterfaceParts::showInstallCompleteWidget(const std::string& json) {
  if (ViewMediatorBase* m = mediator()) m->showInstallCompleteWidget(json);
}

void InterfaceParts::showLaunchingScreen() {
  if (ViewMediatorBase* m = mediator()) m->showLaunchingScreen();
}

void InterfaceParts::hideMainWindow() {
  if (ViewMediatorBase* m = mediator()) m->hideMainWindow();
}

void InterfaceParts::quitApplication() {
  if (ViewMediatorBase* m = mediator()) m->quitApplication();
}

// A missing survey manager counts as nothing pending and gives true, so a caller waiting for the
// survey isn't held up by one that doesn't exist.
bool InterfaceParts::isSurveyNotPending() {
  SurveyManager* survey = context().surveyManager.get();
  return !survey || survey->isSurveyNotPending();
}

void InterfaceParts::sendSurveyData() {
  if (SurveyManager* survey = context().surveyManager.get()) survey->sendSurveyData();
}

// The proxy credentials are set before the profile request. The request's result is dropped, so a
// failed refresh isn't reported to the caller.
void InterfaceParts::refreshUserProfile() {
  UserProfile* profile = context().userProfile.get();
  if (!profile) return;
  profile->setProxyCredentials();
  profile->storeDeviceTokenAndGetUserProfile();
}

// Overwrites the address held by the features data. Without that object the new address is lost,
// so the features data must exist before this call.
void InterfaceParts::applyLwtManifestUrl(const std::string& url) {
  if (FeaturesData* features = context().featuresData.get()) features->lwtManifestUrl = url;
}

}  // namespace webinstaller
