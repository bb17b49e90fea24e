// The application context in a sandbox root: its log (banners, record
// fields for root and for an unprivileged user), the user folders, the
// platform, the temporary folder and teardown.

#include "webinstaller/core/ApplicationContext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/system/SystemFacts.h"
#include "testing/Files.h"
#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"
#include "webinstaller/core/WorkflowManager.h"

namespace {

using webinstaller::ApplicationContext;

// Runs the application context in a sandbox tree and checks what it leaves there: folders, log
// text and the temporary folder. The context is one shared instance, made by getInstance and ended
// by deleteInstance, so a test that reads the log has the instance deleted first to get the
// closing lines. Tests of other run modes set the instance's public flags after its creation. Two
// tests need root, one of them to take on another user's rights in a forked child.
constexpr uid_t kNobody = 65534;

// The temporary stream is closed at the end of the statement, so the file is complete when touch
// returns.
void touch(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

std::string logOf(const std::string& home) {
  return lumora::testing::readWholeFile(home + "/Library/Logs/Lumora/ZQZ/WXM.log");
}

class Context : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs before the sandbox member is destroyed, so the context can still write its last lines
    // and remove its folder inside it. The machine name override lives outside the fixture and
    // would otherwise reach the next test.
    ApplicationContext::deleteInstance();
    lumora::platform::setMachineNameOverride("");
  }
  lumora::testing::Sandbox box;
};

TEST_F(Context, RootRunLogsAdminBetweenBothBanners) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Set before the instance is made, because the platform follows from it: arm64 gives macarm64.
  lumora::platform::setMachineNameOverride("arm64");
  ApplicationContext* context = ApplicationContext::getInstance();
  EXPECT_TRUE(context->adminMode);
  EXPECT_EQ(context->platform, "macarm64");
  EXPECT_TRUE(ApplicationContext::isArmArchitecture());
  EXPECT_FALSE(ApplicationContext::isIntelArchitecture());
  // The user's Zarvo and KIVA support folders, mode 0755.
  for (auto type : {KIVAUtils::FileUtils::PATH_TYPE_USER_ZARVO,
                    KIVAUtils::FileUtils::PATH_TYPE_USER_KIVA}) {
    std::string folder;
    ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(type, folder));
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a directory would fail the S_ISDIR check.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask also covers the set-user, set-group and sticky bits, so a mode of 02755 would fail.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
  ApplicationContext::deleteInstance();

  const std::string log = logOf(box.home());
  const size_t start =
      log.find("*********************** Workflow start. Version: 2.10.0.18 **************************");
  const size_t end =
      log.find("*********************** Workflow end. Version: 2.10.0.18 **************************");
  ASSERT_NE(start, std::string::npos) << log;
  // Has to be fatal: npos is the largest size_t, so with a missing end banner the order check
  // would still pass.
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(start, end);
  EXPECT_NE(log.find("| [INFO] |  | Admin | Setup | ApplicationContext | "), std::string::npos) << log;
}

TEST_F(Context, UnprivilegedRunLogsSetup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The unprivileged user works in its own home under the root.
  ASSERT_EQ(chmod(box.root().c_str(), 0755), 0);
  const std::string home = box.makeDir("/Users/nobody");
  ASSERT_EQ(chmod(box.path("/Users").c_str(), 0755), 0);
  // Root made the folder, so without the change of owner the child could not create its log
  // folders there.
  ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
  lumora::testing::ForkedChild child([](lumora::testing::ForkedChild&) {
    // The user is changed in the child alone, and the parent stays root for the tests that follow.
    // The exit value tells the failures apart: 2 when the switch fails, 3 when the context still
    // takes itself for an administrator.
    if (seteuid(kNobody) != 0) return 2;
    ApplicationContext* context = ApplicationContext::getInstance();
    const bool admin = context->adminMode;
    // The child ends its own context, so that the end banner is in the file when the parent reads
    // it after join.
    ApplicationContext::deleteInstance();
    return admin ? 3 : 0;
  });
  EXPECT_EQ(child.join(), 0);
  const std::string log = logOf(home);
  EXPECT_NE(log.find("| [INFO] |  | Setup | Setup | ApplicationContext | "), std::string::npos)
      << log;
  EXPECT_NE(log.find("Workflow end. Version: 2.10.0.18"), std::string::npos) << log;
}

TEST_F(Context, TempLocationIsMadeOnceAndRemovedAtTeardown) {
  ApplicationContext* context = ApplicationContext::getInstance();
  const std::string first = context->getTempLocation();
  ASSERT_FALSE(first.empty());
  // With position 0, rfind can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(first.rfind(box.path("/tmp") + "/", 0), 0u) << first;
  EXPECT_EQ(context->getTempLocation(), first);
  EXPECT_TRUE(context->tempLocationCreated);
  EXPECT_TRUE(KIVAUtils::FileUtils::PathExists(first));
  ApplicationContext::deleteInstance();
  EXPECT_FALSE(KIVAUtils::FileUtils::PathExists(first));
  EXPECT_TRUE(KIVAUtils::FileUtils::PathExists(box.path("/tmp")));
}

TEST_F(Context, DeleteInstanceWithoutAnInstanceDoesNothing) {
  ApplicationContext::deleteInstance();
  ApplicationContext::deleteInstance();
  ApplicationContext* context = ApplicationContext::getInstance();
  EXPECT_FALSE(context->quitRequested);
  ApplicationContext::deleteInstance();
  ApplicationContext::deleteInstance();
}

TEST_F(Context, SurveyTestModeNeedsExactlyItsFile) {
  ApplicationContext::getInstance();
  std::string folder;
  ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_USER_ZARVO,
                                                     folder));
  EXPECT_FALSE(ApplicationContext::isSurveyTestMode());
  // Near misses: one name differs in case, the other has an added extension.
  touch(folder + "/Survey.test", "");
  touch(folder + "/survey.test.txt", "");
  EXPECT_FALSE(ApplicationContext::isSurveyTestMode());
  touch(folder + "/survey.test", "");
  EXPECT_TRUE(ApplicationContext::isSurveyTestMode());
}

TEST_F(Context, ChildWithoutGatewayFailsToInitialize) {
  ApplicationContext* context = ApplicationContext::getInstance();
  context->childProcess = true;
  // A child without administrator rights cannot open its gateway.
  context->adminMode = false;
  // argv takes pointers to writable characters, hence the array, and ends with a null pointer as
  // in main.
  char program[] = "webinstaller";
  char* argv[] = {program, nullptr};
  EXPECT_FALSE(context->initialize(1, argv));
  // The workflow thread still starts; teardown ends it.
  EXPECT_TRUE(context->startWorkflow());
  ApplicationContext::deleteInstance();
  const std::string log = logOf(box.home());
  EXPECT_NE(log.find("| ApplicationContext | InitError | WXMB |"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to initialize message gateway."), std::string::npos) << log;
  EXPECT_NE(log.find("Not admin and child process. Error case."), std::string::npos) << log;
  EXPECT_NE(log.find("Workflow started"), std::string::npos) << log;
}

TEST_F(Context, SilentAndStubRunsAreSilentOrStub) {
  ApplicationContext* context = ApplicationContext::getInstance();
  EXPECT_FALSE(webinstaller::WorkflowManager::isSilentOrStubMode());
  // The static check follows the flag of the live instance, so no new instance is needed.
  context->stubMode = true;
  EXPECT_TRUE(webinstaller::WorkflowManager::isSilentOrStubMode());
  // contextComName was not set, so the name comes from the stub run itself.
  EXPECT_EQ(context->configXml.getContextComName(), "AppStore-Mac:QZD");
  // Outside a stub run this setting alone would make the answer true.
  context->configXml.setValueForKey("isInAppInstaller", "true");
  EXPECT_FALSE(context->configXml.isInAppInstaller());
}

}  // namespace
