#include "webinstaller/ui/InterfaceParts.h"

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
  void closeAnalytics() override {
    EVQWrapper::close();
    QBTIngestWrapper::finalize();
  }

  void handlePageEvent(const std::string& name, const std::string& data) override {
    if (ViewMediatorBase* mediator = ApplicationContext::getInstance()->viewMediator.get())
      mediator->handlePageEvent(name, data);
  }
  void sendMessageToView(const std::string& name, const std::string& data) override {
    if (ViewMediatorBase* mediator = ApplicationContext::getInstance()->viewMediator.get())
      mediator->sendMessageToView(name, data);
  }
  void applyProxyCredentials(const std::string& user, const std::string& password) override {
    if (ViewMediatorBase* mediator = ApplicationContext::getInstance()->viewMediator.get())
      mediator->setProxyCredentials(user, password);
    QBTIngestWrapper::getInstance()->setProxy(user, password);
    EVQWrapper::getInstance()->setProxy(user, password);
  }
  void getInitUserValues(InitUserValues& values) override {
    if (UserProfile* profile = ApplicationContext::getInstance()->userProfile.get()) {
      values.userGuid = profile->userId;
      values.serviceLevel = profile->serviceLevel;
      values.serviceCode = profile->serviceCode;
      values.countryCode = profile->countryCode;
    }
  }
  void applyInitUserValues(const InitUserValues& values) override {
    EVQWrapper* tracking = EVQWrapper::getInstance();
    QBTIngestWrapper* ingest = QBTIngestWrapper::getInstance();
    tracking->userGuid = values.userGuid;
    ingest->setUserGuid(values.userGuid);
    ingest->setUserServiceLevel(values.serviceLevel);
    ingest->setUserServiceCode(values.serviceCode);
    tracking->countryCode = values.countryCode;
    ingest->setCountryCode(values.countryCode);
  }
  void getInitFeatureValues(InitFeatureValues& values) override {
    if (FeaturesData* features = ApplicationContext::getInstance()->featuresData.get()) {
      values.enableLwt = features->enableLwt;
      values.precheckLwtConsent = features->precheckLwtConsent;
      values.lwtErrorCodeList = features->lwtErrorCodeList;
      values.vcRedistHandlingDisable = features->vcRedistHandlingDisable;
    }
  }
  void applyInitFeatureValues(const InitFeatureValues& values) override {
    if (FeaturesData* features = ApplicationContext::getInstance()->featuresData.get()) {
      features->enableLwt = values.enableLwt;
      features->precheckLwtConsent = values.precheckLwtConsent;
      features->lwtErrorCodeList = values.lwtErrorCodeList;
      features->vcRedistHandlingDisable = values.vcRedistHandlingDisable;
    }
  }
  void startLwtWorkflow(const std::string& data) override {
    if (LwtWorkflowHandler* handler = ApplicationContext::getInstance()->getLwtWorkflowHandler())
      handler->startLwtWorkflow(data);
  }
  void sendServiceEvent(const std::string& name) override {
    EVQWrapper::getInstance()->sendServiceEvent(name);
  }
  void sendIngestEvent(const std::string& contextGuid, const std::string& subcategory,
                       const std::string& type, const std::string& subtype,
                       const std::string& value) override {
    QBTIngestWrapper::getInstance()->sendEvent(contextGuid, subcategory, type, subtype, value);
  }
  void sendIngestErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                            const std::string& subtype, int errorCode,
                            const std::string& errorType,
                            const std::string& description) override {
    QBTIngestWrapper::getInstance()->sendErrorEvent(contextGuid, subcategory, subtype, errorCode,
                                                    errorType, description, 0);
  }
};

}  // namespace

void installInterfaceLayer() {
  static InterfaceParts parts;
  setInterfaceLayer(&parts);
}

}  // namespace webinstaller
