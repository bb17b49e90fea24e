// The application context with the interface's layer: which mediator and
// managers each kind of run gets, the lazy getters and the ownership.

#include "webinstaller/ui/InterfaceParts.h"

#include <gtest/gtest.h>

#include "testing/Sandbox.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"
#include "webinstaller/ui/ViewMediatorUI.h"

namespace {

using webinstaller::ApplicationContext;

// The layer is installed before the context is first fetched, and the sandbox, a member, is built
// before both. Each test gets a context of its own, since TearDown deletes the shared instance.
class Layer : public ::testing::Test {
 protected:
  void SetUp() override {
    webinstaller::installInterfaceLayer();
    context = ApplicationContext::getInstance();
  }
  void TearDown() override { ApplicationContext::deleteInstance(); }
  bool initialize() {
    char program[] = "webinstaller";
    char* argv[] = {program, nullptr};
    return context->initialize(1, argv);
  }
  lumora::testing::Sandbox box;
  ApplicationContext* context = nullptr;
};

TEST_F(Layer, ConstructionMakesTheInterfaceManagers) {
  ASSERT_TRUE(context->userProfile);
  EXPECT_EQ(context->userProfile->clientId, "LumoraInstaller_v1_0");
  EXPECT_EQ(context->userProfile->webClientId, "LumoraInstallerWeb_v1_0");
  // Built from the profile's own scope, so the check covers only the prefix and holds if the scope
  // changes.
  EXPECT_EQ(context->userProfile->webScope, "allow_ac_dt_exchange," + context->userProfile->scope);
  EXPECT_TRUE(context->userProfile->vrtWrapper);
  EXPECT_TRUE(context->surveyManager);
  EXPECT_TRUE(context->compatibilityCheck);
  EXPECT_TRUE(context->productsData);
  EXPECT_TRUE(context->featuresData);
  // Two parts are still empty after construction: initialize picks the mediator, and the first
  // call of the getter below makes the messaging configuration. The second call must return the
  // same pointer.
  EXPECT_FALSE(context->viewMediator);
  EXPECT_FALSE(context->messagingClientConfig);
  auto* config = context->getMessagingClientConfig();
  EXPECT_NE(config, nullptr);
  EXPECT_EQ(context->getMessagingClientConfig(), config);
  EXPECT_NE(context->getLwtWorkflowHandler(), nullptr);
  EXPECT_NE(context->getOtherInstallerHandler(), nullptr);
}

TEST_F(Layer, EachRunGetsItsMediator) {
  context->configXml.setValueForKey("isInAppInstaller", "true");
  ASSERT_TRUE(initialize());
  EXPECT_NE(dynamic_cast<webinstaller::ViewMediatorUI*>(context->viewMediator.get()), nullptr);
  EXPECT_TRUE(context->onboardingCarouselManager);
  EXPECT_TRUE(context->productInstallManager);
  // The mediator is chosen in initialize, so the other kind of run needs a new context, and its
  // settings have to be entered again.
  ApplicationContext::deleteInstance();

  context = ApplicationContext::getInstance();
  // Silent mode wins over the in-app key: with the same key set, the run gets the silent mediator
  // and no carousel.
  context->silentMode = true;
  context->configXml.setValueForKey("isInAppInstaller", "true");
  ASSERT_TRUE(initialize());
  EXPECT_NE(dynamic_cast<webinstaller::ViewMediatorSilent*>(context->viewMediator.get()), nullptr);
  EXPECT_FALSE(context->onboardingCarouselManager);
}

}  // namespace
