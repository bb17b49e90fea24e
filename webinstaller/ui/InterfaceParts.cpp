#include "webinstaller/ui/InterfaceParts.h"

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

namespace webinstaller {
namespace {

class InterfaceParts : public InterfaceLayer {
 public:
  Owned<UserProfile> createUserProfile() override { return makeOwned(new UserProfile()); }
  Owned<SurveyManager> createSurveyManager() override { return makeOwned(new SurveyManager()); }
  Owned<CompatibilityCheck> createCompatibilityCheck() override {
    return makeOwned(new CompatibilityCheck());
  }
  Owned<ProductsData> createProductsData() override { return makeOwned(new ProductsData()); }
  Owned<FeaturesData> createFeaturesData() override { return makeOwned(new FeaturesData()); }
  Owned<MessagingClientConfig> createMessagingClientConfig() override {
    return makeOwned(new MessagingClientConfig());
  }
  Owned<OnboardingCarouselManager> createOnboardingCarouselManager() override {
    return makeOwned(new OnboardingCarouselManager());
  }
  Owned<LwtWorkflowHandler> createLwtWorkflowHandler() override {
    return makeOwned(new LwtWorkflowHandler());
  }
  Owned<ViewMediatorBase> createViewMediatorUI(int argc, char** argv,
                                               std::string& locale) override {
    auto* mediator = new ViewMediatorUI(argc, argv);
    mediator->getLocalizationFileContent(locale);
    return makeOwned<ViewMediatorBase>(mediator);
  }
  Owned<ViewMediatorBase> createViewMediatorSilent() override {
    return makeOwned<ViewMediatorBase>(new ViewMediatorSilent());
  }
  void setUserEnvironment(UserProfile& profile, const std::string& environment) override {
    profile.setEnvironment(environment);
  }
  bool checkIfUserLoggedIn(UserProfile& profile) override { return profile.checkIfUserLoggedIn(); }
  void setInstallType(const std::string& type) override {
    EVQWrapper::getInstance()->installType = type;
  }
  void setUpdateRun(bool update) override { QBTIngestWrapper::getInstance()->isUpdate = update; }
  void setInstalledVersion(const std::string& version) override {
    EVQWrapper::getInstance()->installedVersion = version;
    QBTIngestWrapper::getInstance()->currentVersion = version;
  }
  bool initIngest(bool isESD) override { return QBTIngestWrapper::getInstance()->init(isESD); }
  void closeAnalytics() override {
    EVQWrapper::close();
    QBTIngestWrapper::finalize();
  }
};

}  // namespace

void installInterfaceLayer() {
  static InterfaceParts parts;
  setInterfaceLayer(&parts);
}

}  // namespace webinstaller
