// Single workflow states called on the test's thread, with the scripted view
// answering what they show.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "EngineLogRecorder.h"
#include "WorkflowHarness.h"
#include "installengine/ui/BaseUserProfile.h"
#include "installengine/ui/SingleProductData.h"
#include "testing/Sandbox.h"

using installengine::WorkflowManager;

namespace fs = std::filesystem;
using workflow_test::Parent;
using workflow_test::WorkflowProbe;

namespace {

class StateCalls : public WorkflowProbe {
 public:
  using WorkflowProbe::WorkflowProbe;
  using WorkflowManager::launchAndElevateSelf;
  using WorkflowManager::checkForPII;
  using WorkflowManager::checkPackageURLValidity;
  using WorkflowManager::readBrakkPreferences;
};

class WorkflowStates : public ::testing::Test {
 protected:
  StateCalls& make(Parent& parent) {
    parent.manager = std::make_unique<StateCalls>(&parent.config, parent.mode, &parent.gateway,
                                                  &parent.analytics, &parent.metaData);
    return static_cast<StateCalls&>(*parent.manager);
  }
  std::string homePath(const std::string& inside) const { return box_.home() + "/" + inside; }

  lumora::testing::Sandbox box_;
};

// A package stays valid up to its expiry second; before that it is expired
// and shown so; an expiry without digits counts as 0.
TEST_F(WorkflowStates, APackageExpiresAfterItsExpirySecond) {
  struct Case {
    const char* what;
    int64_t offsetSeconds;  // expiry relative to now
    bool textual;           // the expiry text is "soon" instead
    bool expired;
  } cases[] = {
      {"an hour ahead", 3600, false, false},
      {"the next second, to the millisecond", 1, false, false},
      {"a second ago, last millisecond", -1, false, true},
      {"no digits", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parent parent(ApplicationMode::KelpPackageDownload);
    parent.metaData.packageData = std::make_unique<SinglePackageData>(&parent.config);
    const int64_t now = time(nullptr);
    parent.metaData.packageData->expiryTimestamp =
        c.textual ? "soon" : std::to_string((now + c.offsetSeconds) * 1000 + (c.offsetSeconds < 0 ? 999 : 0));
    StateCalls& m = make(parent);
    parent.view->answer("showPackageExpiredScreen", "cancelClicked");
    m.stateResult = RESULT_CONTINUE;
    m.checkPackageURLValidity();
    std::vector<std::string> shown;
    for (const auto& message : parent.toView()) shown.push_back(message.name);
    EXPECT_EQ(!shown.empty() && shown.front() == "showPackageExpiredScreen", c.expired);
  }
}

// The elevated child refuses to run without 100 MiB free in the temporary
// folder; the parent checks the same before it starts it, and refuses with the
// disk-space message instead of starting a child that would.
TEST_F(WorkflowStates, NoElevatedChildIsStartedWithoutTheSpaceItChecksFor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small temporary folder";
  const std::string tmp = box_.path("/tmp");
  if (mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{tmp};
  EngineLogRecorder log;
  Parent parent(ApplicationMode::EsdProduct);
  parent.config.setValueForKey("isSilent", "true");
  StateCalls& m = make(parent);
  parent.view->answer("zqzInstallError", "cancelClicked");
  m.launchAndElevateSelf();
  std::vector<std::string> shown;
  for (const auto& message : parent.toView()) shown.push_back(message.name);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "zqzInstallError");
  bool refused = false, elevated = false;
  for (const EngineLogLine& line : EngineLogRecorder::lines()) {
    refused = refused || line.text.find("Insufficient disk space to load") != std::string::npos;
    elevated = elevated || line.text.find("elevated mode") != std::string::npos ||
               line.text.find("authorization") != std::string::npos;
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(elevated);
}

// The notice counts as accepted only from a file whose property says "YES"
// in any case; a folder in the file's place is removed.
TEST_F(WorkflowStates, TheNoticeFileDecidesWhetherTheNoticeIsShown) {
  const std::string path = homePath("Library/Application Support/Zarvo/PII/com.zarvo.pii.prefs");
  struct Case {
    const char* what;
    const char* content;  // nullptr: no file; "/": a folder
    int result;
  } cases[] = {
      {"missing", nullptr, RESULT_SHOW_PII},
      {"a folder", "/", RESULT_SHOW_PII},
      {"not XML", "<prefs", RESULT_SHOW_PII},
      {"no", "<prefs><property key=\"piiNoticeShown\">NO</property></prefs>", RESULT_SHOW_PII},
      {"yes", "<prefs><property key=\"piiNoticeShown\">yes</property></prefs>", RESULT_PII_ACCEPTED},
      {"YES", "<prefs><property key=\"piiNoticeShown\">YES</property></prefs>", RESULT_PII_ACCEPTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path);
    fs::create_directories(fs::path(path).parent_path());
    if (c.content && std::string(c.content) == "/") {
      fs::create_directories(path + "/inside");
    } else if (c.content) {
      std::ofstream(path) << c.content;
    }
    Parent parent(ApplicationMode::EsdProduct);
    StateCalls& m = make(parent);
    EXPECT_EQ(m.checkForPII(), c.result);
    if (c.content && std::string(c.content) == "/") {
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

// The desktop app's preferences set the install location and language; the
// user key is cut at its first "@" and is read only as a plain file name.
TEST_F(WorkflowStates, TheDesktopAppPreferencesAreReadForAPlainUserKeyOnly) {
  const std::string panel =
      "&lt;qzmPreferences&gt;&lt;prodPref&gt;&lt;installLocation&gt;/Applications/Chosen&lt;/installLocation&gt;"
      "&lt;installLanguage&gt;de_DE&lt;/installLanguage&gt;&lt;/prodPref&gt;&lt;/qzmPreferences&gt;";
  const std::string prefs = "<prefs><property key=\"Apps_Panel_Pref\">" + panel + "</property></prefs>";
  const std::string folder = homePath("Library/Application Support/Zarvo/KIVA");
  fs::create_directories(folder);
  std::ofstream(folder + "/com.zarvo.zqzk.apps.user.prefs") << prefs;
  // A file that a key with path parts would reach.
  fs::create_directories(folder + "/com.zarvo.zqzk.apps.");
  std::ofstream(homePath("Library/Application Support/Zarvo/com.zarvo.zqzk.apps.x.prefs")) << prefs;
  struct Case {
    const char* authId;
    const char* userId;
    bool read;
  } cases[] = {
      {"user@example.com", "", true},
      {"", "user", true},
      {"", "user@elsewhere", true},
      {"someone", "user", false},
      {"/../../com.zarvo.zqzk.apps.x", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.authId) + "|" + c.userId);
    Parent parent(ApplicationMode::EsdProduct);
    StateCalls& m = make(parent);
    ASSERT_TRUE(m.profile().profile);
    m.profile().profile->authId = c.authId;
    m.profile().profile->userId = c.userId;
    EXPECT_EQ(m.readBrakkPreferences(), RESULT_CONTINUE);
    EXPECT_EQ(parent.config.getProductInstallLocation() == "/Applications/Chosen", c.read);
    EXPECT_EQ(parent.config.getProductInstallLanguage() == "de_DE", c.read);
  }
}

}  // namespace
