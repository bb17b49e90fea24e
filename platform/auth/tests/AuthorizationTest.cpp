#include "platform/auth/Authorization.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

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

TEST(Authorization, ExecuteWithPrivilegesStartsTheProgramOnlyAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  lumora::testing::Sandbox sandbox;
  const std::string out = sandbox.path("/tmp/args.txt");
  // Each argument on its own line; no shell reads the arguments themselves.
  const std::string program = sandbox.writeFile(
      "/tmp/record.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out + ".part && mv " + out +
                            ".part " + out + "\n");
  chmod(program.c_str(), 0755);
  AuthorizationRef ref = nullptr;
  auth::create(ref);
  char a1[] = "--pipename=abc";
  char a2[] = "$(touch x); two words";
  char* args[] = {a1, a2, nullptr};
  FILE* pipe = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, program.c_str(), kAuthorizationFlagDefaults,
                                               args, &pipe),
            auth::kSuccess);
  EXPECT_EQ(pipe, nullptr);
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return access(out.c_str(), F_OK) == 0; }));
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "--pipename=abc\n$(touch x); two words\n");
  EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, (program + ".missing").c_str(), 0, args,
                                               nullptr),
            auth::kToolExecuteFailure);

  // A process that is not root has no route to root.
  lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    return AuthorizationExecuteWithPrivileges(ref, program.c_str(), 0, args, nullptr) ==
                   auth::kToolExecuteFailure
               ? 0
               : 1;
  });
  EXPECT_EQ(child.join(), 0);
  auth::release(ref);
}

TEST(Authorization, ExecuteWithPrivilegesActsOnlyWithTheAdministratorRight) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  lumora::testing::Sandbox sandbox;
  const std::string marker = sandbox.path("/tmp/started");
  const std::string program = sandbox.writeFile("/tmp/touch.sh", "#!/bin/sh\n: > " + marker + "\n");
  chmod(program.c_str(), 0755);
  struct Case {
    const char* setting;
    bool granted;  // the reference holds the right already
    int32_t status;
  };
  const Case cases[] = {
      {"deny", false, auth::kDenied},
      {"cancel", false, auth::kCanceled},
      {"allow", false, auth::kSuccess},  // asked for and granted
      {"deny", true, auth::kSuccess},    // granted earlier: no second prompt
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + (c.granted ? ", granted" : ""));
    unlink(marker.c_str());
    AuthorizationRef ref = nullptr;
    auth::create(ref);
    if (c.granted) {
      sandbox.writeFile(auth::kSettingFile, "allow\n");
      ASSERT_EQ(auth::copyRights(ref, auth::kAdminRight, auth::kFlagExtendRights), auth::kSuccess);
    }
    sandbox.writeFile(auth::kSettingFile, std::string(c.setting) + "\n");
    char* args[] = {nullptr};
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, program.c_str(), 0, args, nullptr), c.status);
    if (c.status == auth::kSuccess) {
      EXPECT_TRUE(lumora::testing::waitUntil([&] { return access(marker.c_str(), F_OK) == 0; }));
    } else {
      EXPECT_NE(access(marker.c_str(), F_OK), 0);
    }
    auth::release(ref);
  }
}

}  // namespace
