#include "platform/auth/Authorization.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/Sandbox.h"

namespace auth = lumora::platform::auth;

namespace {

TEST(Authorization, AnswersFromTheSetting) {
  lumora::testing::Sandbox sandbox;
  const uint32_t prompt = auth::kFlagInteractionAllowed | auth::kFlagExtendRights |
                          auth::kFlagPreAuthorize;
  struct Case {
    const char* setting;
    uint32_t flags;
    int32_t status;
    bool granted;
  };
  const Case cases[] = {
      {"allow", prompt, auth::kSuccess, true},
      {"deny", prompt, auth::kDenied, false},
      {"cancel", prompt, auth::kCanceled, false},
      {"cancel", auth::kFlagExtendRights, auth::kInteractionNotAllowed, false},
      {"allow", 0, auth::kSuccess, false},  // without extending, nothing is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    sandbox.writeFile(auth::kSettingFile, std::string(c.setting) + "\n");
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(auth::create(ref), auth::kSuccess);
    EXPECT_FALSE(auth::holds(ref, auth::kAdminRight));
    EXPECT_EQ(auth::copyRights(ref, auth::kAdminRight, c.flags), c.status);
    EXPECT_EQ(auth::holds(ref, auth::kAdminRight), c.granted);
    EXPECT_EQ(auth::release(ref), auth::kSuccess);
  }
  EXPECT_EQ(auth::copyRights(nullptr, auth::kAdminRight, prompt), auth::kInvalidRef);
}

TEST(Authorization, WithoutSettingRootIsAnAdministrator) {
  if (geteuid() != 0) GTEST_SKIP() << "the answer for other users depends on their groups";
  lumora::testing::Sandbox sandbox;
  AuthorizationRef ref = nullptr;
  auth::create(ref);
  EXPECT_EQ(auth::copyRights(ref, auth::kAdminRight, auth::kFlagExtendRights), auth::kSuccess);
  EXPECT_TRUE(auth::holds(ref, auth::kAdminRight));
  auth::release(ref);
}

}  // namespace
