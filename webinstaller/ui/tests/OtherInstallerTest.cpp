// Another running installer: the serving end in the test's process, asking
// installers in forked processes of the same user (or of another user), over
// the real pipe under the sandbox's root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/ForkedChild.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "webinstaller/core/OtherInstallerHandler.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace fs = std::filesystem;

namespace webinstaller::testing {
namespace {

constexpr uid_t kNobody = 65534;

class OtherInstaller : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    // The root's tmp, where the channels lie, open to every user as on a machine.
    for (const char* tmp : {"/tmp", "/private/tmp"})
      fs::permissions(box.makeDir(tmp), fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(box.root(), fs::perms(0755));
  }
  // The page was told that the same installer is already running.
  bool shown() const {
    const std::vector<std::string> names = mediator->names();
    return std::find(names.begin(), names.end(), "showSameInstallerAlreadyRunningExperience") != names.end();
  }
  void configure(const std::string& code, const std::string& waitSeconds) {
    std::string xml = "<config><qrpCode>" + code + "</qrpCode>";
    if (!waitSeconds.empty()) xml += "<installerWaitTime>" + waitSeconds + "</installerWaitTime>";
    context->configXml.initWithXml(xml + "</config>");
  }

  // An asking installer of `code` in a process of its own, made before this
  // process starts any thread (a fork copies no thread, so no lock it holds),
  // that asks once it hears a byte; the byte it then tells: 'S' it ends (same
  // product), 'D' error 81 for another product, 'N' error 81 without an
  // answer, 'X' anything else.
  std::unique_ptr<lumora::testing::ForkedChild> ask(const std::string& code, uid_t user = ::geteuid()) {
    return std::make_unique<lumora::testing::ForkedChild>([this, code, user](lumora::testing::ForkedChild& self) {
      if (self.hear() == '\0') return 2;
      if (user != ::geteuid() && (::setgid(user) != 0 || ::setuid(user) != 0)) return 3;
      parts.events.clear();
      configure(code, "");
      workflow->setCurrentState(WorkflowManager::ACQUIRE_LOCKS);
      OtherInstallerHandler handler;
      handler.start(OtherInstallerHandler::kAsking);
      lumora::testing::waitUntil([&] { return !handler.running; }, std::chrono::seconds(60));
      handler.stopReader(true);
      std::string value;
      for (const auto& event : parts.events)
        if (event.subtype == "installer-running") value = event.value;
      const auto data = workflow->copyWorkflowData();
      // Error 81 reached the page as an alert.
      const bool error81 = mediator->lastJson("showErrorAlert")["errorCode"].asString().find("81") != std::string::npos;
      char verdict = 'X';
      if (value == "same-product" && data.state == WorkflowManager::TERMINATE_QBT && !error81) verdict = 'S';
      if (value == "different-product" && error81) verdict = 'D';
      if (value == "no-response" && error81) verdict = 'N';
      if (verdict == 'X')
        std::fprintf(stderr, "asking end: event '%s', alert %s, state %x\n", value.c_str(),
                     mediator->lastData("showErrorAlert").c_str(), static_cast<unsigned>(data.state));
      self.tell(verdict);
      return 0;
    });
  }
};

TEST_F(OtherInstaller, TheServingWindowIsTheConfiguredWaitCappedAtTenMinutes) {
  struct Case {
    std::string seconds;
    uint64_t wantMs;
  } cases[] = {{"", 300000}, {"1000", 600000}, {"42", 42000}};
  for (const Case& c : cases) {
    configure("ABC", c.seconds);
    OtherInstallerHandler handler;
    EXPECT_EQ(handler.mode, OtherInstallerHandler::kNotStarted);
    handler.stopRequested = true;  // only the window is computed: nobody is served
    EXPECT_TRUE(handler.start(OtherInstallerHandler::kServing));
    EXPECT_EQ(handler.getWaitTime(), c.wantMs) << c.seconds;
    EXPECT_EQ(handler.mode, OtherInstallerHandler::kServing);
  }
}

TEST_F(OtherInstaller, TheSameProductHandsTheUserToTheFirstAndAnotherProductShowsError81) {
  configure("ABC", "20");
  workflow->setCurrentState(WorkflowManager::SHOWING_WELCOME_SCREEN);
  auto same = ask("abc");  // codes compare upper-cased, as the configuration gives them
  auto other = ask("XYZ");
  OtherInstallerHandler serving;
  serving.start(OtherInstallerHandler::kServing);
  same->send('g');
  EXPECT_EQ(same->expect(60000), 'S');
  EXPECT_EQ(same->join(), 0);
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return shown(); }));
  EXPECT_EQ(workflow->getCurrentState(), WorkflowManager::SHOWING_WELCOME_SCREEN);  // the first goes on

  other->send('g');  // the serving end answers the next one too
  EXPECT_EQ(other->expect(60000), 'D');
  EXPECT_EQ(other->join(), 0);
  serving.stopRequested = true;
}

TEST_F(OtherInstaller, NobodyAnsweringAndAnotherUsersInstallerGiveNoResponse) {
  configure("ABC", "12");
  auto alone = ask("ABC");
  auto foreign = ::geteuid() == 0 ? ask("ABC", kNobody) : nullptr;
  const auto asked = std::chrono::steady_clock::now();
  alone->send('g');
  EXPECT_EQ(alone->expect(60000), 'N');
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(7));  // it waited for an answer
  EXPECT_EQ(alone->join(), 0);

  // A serving installer of this user is never reached from another user's.
  if (!foreign) GTEST_SKIP() << "another user needs root";
  OtherInstallerHandler serving;
  serving.start(OtherInstallerHandler::kServing);
  foreign->send('g');
  EXPECT_EQ(foreign->expect(60000), 'N');
  EXPECT_EQ(foreign->join(), 0);
  EXPECT_FALSE(shown());
  serving.stopRequested = true;
}

// An installer killed while it serves leaves its channel behind; the next
// one serves the same name and hands the user over as before.
TEST_F(OtherInstaller, AServerKilledWhileServingDoesNotBlockTheNext) {
  configure("ABC", "20");
  workflow->setCurrentState(WorkflowManager::SHOWING_WELCOME_SCREEN);
  auto same = ask("ABC");
  const std::string channel = box.path("/tmp/" + OtherInstallerHandler::channelName());
  {
    lumora::testing::ForkedChild killed([](lumora::testing::ForkedChild& self) {
      OtherInstallerHandler serving;
      serving.start(OtherInstallerHandler::kServing);
      self.tell('s');
      self.hear();
      return 0;
    });
    ASSERT_EQ(killed.expect(), 's');
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return fs::exists(channel + "/key"); }));
    killed.kill(SIGKILL);
  }
  ASSERT_TRUE(fs::exists(channel));
  OtherInstallerHandler serving;
  serving.start(OtherInstallerHandler::kServing);
  same->send('g');
  EXPECT_EQ(same->expect(60000), 'S');
  EXPECT_EQ(same->join(), 0);
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return shown(); }));
  serving.stopRequested = true;
}

TEST_F(OtherInstaller, TheEndOfTheRunEndsAServingEndThatNobodyAsked) {
  configure("ABC", "600");
  auto serving = std::make_unique<OtherInstallerHandler>();
  serving->start(OtherInstallerHandler::kServing);
  // The serving end waits on its channel for an asking installer.
  EXPECT_TRUE(lumora::testing::waitUntil(
      [&] { return fs::exists(box.path("/tmp/" + OtherInstallerHandler::channelName())); }));
  serving.reset();  // does not wait out the ten minutes
  EXPECT_FALSE(fs::exists(box.path("/tmp/" + OtherInstallerHandler::channelName())));
}

TEST_F(OtherInstaller, AnActiveMessageThatIsNotXmlIsABareProductCode) {
  configure("ABC", "");
  struct Case {
    std::string text;
    bool same;
  } cases[] = {{"ABC", true},
               {"<activeMsg><qrpCode>ABC</qrpCode><pageName>MAIN_SCREEN</pageName><progress>40</progress>"
                "<timeElapsed>12</timeElapsed></activeMsg>",
                true},
               {"XYZ", false},
               {"<activeMsg><qrpCode>ABC", false}};
  for (const Case& c : cases) {
    parts.events.clear();
    workflow->setCurrentState(WorkflowManager::ACQUIRE_LOCKS);
    workflow->handleWorkflowError(0, true);
    OtherInstallerHandler handler;
    handler.handleOtherInstallerActiveMessage(c.text);
    ASSERT_FALSE(parts.events.empty()) << c.text;
    const auto& event = parts.events.back();
    EXPECT_EQ(event.value, c.same ? "same-product" : "different-product") << c.text;
    EXPECT_EQ(workflow->getCurrentState() == WorkflowManager::TERMINATE_QBT, c.same) << c.text;
    EXPECT_EQ(event.extra.at("trn.quantity"), "300");
    if (c.text.rfind("<activeMsg><qrpCode>ABC</qrpCode>", 0) == 0) {
      EXPECT_EQ(event.extra.at("event.pagename"), "MAIN_SCREEN");
      EXPECT_EQ(event.extra.at("event.count"), "40");
      EXPECT_EQ(event.extra.at("trn.number"), "12");
    }
    if (!c.same) {
      EXPECT_EQ(event.extra.at("event.error_desc"), c.text);
    }
  }
  // The serving end's own message.
  workflow->setCurrentScreen(WorkflowManager::MAIN_SCREEN);
  OtherInstallerHandler serving;
  const std::string active = serving.buildActiveMessage();
  EXPECT_EQ(active.rfind("<activeMsg><qrpCode>ABC</qrpCode><pageName>MAIN_SCREEN</pageName><progress>", 0), 0u)
      << active;
}

TEST_F(OtherInstaller, RunningInstallerNamesListMatchingProcessesInOrder) {
  lumora::testing::TempDir folder;
  const std::vector<std::string> names = {"Lumora Setup", "zarvo-agent", "my-set-up", "Big Installer", "plain-tool"};
  std::vector<std::unique_ptr<lumora::testing::ChildProcess>> children;
  for (const std::string& name : names) {
    const std::string copy = folder.path() + "/" + name;
    fs::copy_file("/bin/sleep", copy);
    children.push_back(std::make_unique<lumora::testing::ChildProcess>(std::vector<std::string>{copy, "60"}));
  }
  std::string listed;
  EXPECT_TRUE(lumora::testing::waitUntil([&] {
    listed = OtherInstallerHandler::getRunningInstallerNames();
    for (size_t i = 0; i + 1 < names.size(); ++i)
      if (listed.find(names[i]) == std::string::npos) return false;
    return true;
  })) << listed;
  EXPECT_EQ(listed.find("plain-tool"), std::string::npos) << listed;
  EXPECT_NE(listed.find(" | "), std::string::npos) << listed;
}

}  // namespace
}  // namespace webinstaller::testing
