// The calls the page messages make into managers whose work comes later: each
// leaves a DEBUG line, so that a run shows what the page asked for.

#include "webinstaller/core/WXMLog.h"
#include "webinstaller/ui/OnboardingCarouselManager.h"
#include "webinstaller/ui/SurveyManager.h"

namespace webinstaller {

void SurveyManager::sendSurveyData() { wxmLog(kiva::DEBUG, "SurveyManager", "", "sendSurveyData"); }
void SurveyManager::handleSurveyRendered(const std::string&) {
  wxmLog(kiva::DEBUG, "SurveyManager", "", "handleSurveyRendered");
}
void SurveyManager::handleSurveyAction(const std::string&) {
  wxmLog(kiva::DEBUG, "SurveyManager", "", "handleSurveyAction");
}
void SurveyManager::setSurveyState(int state) {
  wxmLog(kiva::DEBUG, "SurveyManager", "", "setSurveyState %d", state);
}

void OnboardingCarouselManager::showOnboarding() {
  wxmLog(kiva::DEBUG, "OnboardingCarouselManager", "", "showOnboarding");
}
void OnboardingCarouselManager::handleOnboardingRendered(const std::string&) {
  wxmLog(kiva::DEBUG, "OnboardingCarouselManager", "", "handleOnboardingRendered");
}
void OnboardingCarouselManager::handleOnboardingAction(const std::string&) {
  wxmLog(kiva::DEBUG, "OnboardingCarouselManager", "", "handleOnboardingAction");
}

}  // namespace webinstaller
