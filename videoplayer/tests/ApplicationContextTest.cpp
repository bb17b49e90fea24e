// The player's context: made once on first use with its window controller
// and view mediator, logged when made and when destroyed.

#include <gtest/gtest.h>

#include "testing/RecordingLogger.h"
#include "utility/LogHooks.h"
#include "videoplayer/ApplicationContext.h"
#include "videoplayer/applet/AppletMessageManager.h"

using videoplayer::ApplicationContext;

// The module's main manager; these tests reach the context only.
AppletMessageManager* GetMessageManager() { return nullptr; }

TEST(ApplicationContext, MadeOnceAndDestroyedWithItsParts) {
  lumora::testing::RecordingLogger logger;
  KIVAUtils::SetLogger(nullptr, &logger);
  EXPECT_FALSE(ApplicationContext::InstanceExists());
  ApplicationContext* context = ApplicationContext::GetInstance();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(ApplicationContext::GetInstance(), context);
  EXPECT_TRUE(ApplicationContext::InstanceExists());
  EXPECT_NE(context->windowController(), nullptr);
  EXPECT_NE(context->viewMediator(), nullptr);
  EXPECT_TRUE(context->appletDIR.empty() && context->videoData.empty() && context->playerInfo.empty());
  EXPECT_TRUE(logger.contains("ApplicationContext::Constructor()"));
  EXPECT_FALSE(logger.contains("ApplicationContext::Destructor()"));

  ApplicationContext::DestroyInstance();
  EXPECT_FALSE(ApplicationContext::InstanceExists());
  EXPECT_TRUE(logger.contains("ApplicationContext::Destructor()"));
  for (const auto& record : logger.records()) {
    EXPECT_EQ(record.level, 30);
    EXPECT_EQ(record.caller2, "ApplicationContext");
  }
  KIVAUtils::SetLogger(nullptr, nullptr);
}
