/*
 * Tests a single remote helper in process, with the test host standing in for the message bus.
 * Each fixture test builds its own helper, drives it by ping, pong or launch, and reads the
 * outcome from return values, parameter copies, logged lines and messages that reached the host.
 * Core must be started before a helper is used, so the fixture does that in its setup. The two
 * plain tests need no core: they check how texts and numbers turn into states, types and
 * parameters.
 */
#include "core/RemoteHelper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/ExternalGateway.h"
#include "core/tests/CommandsFixture.h"

using coretest::Host;

namespace {

class OneHelper : public coretest::Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    // The answer is worked out when the question arrives, so a test can flip running_ midway and
    // see the next isEndPointAvailable reply change. Other messages get nullptr.
    Host::get().answer = [this](const MessageObject& m) -> const char* {
      if (m.message == "isEndPointAvailable") return running_ ? "1" : "0";
      return nullptr;
    };
    ASSERT_EQ(start(true), 1);
  }
  // No state broadcast may still be queued when the module ends.
  void TearDown() override {
    EXPECT_TRUE(lumora::testing::waitUntil([&] { return stateBroadcastsDelivered(); }));
    Commands::TearDown();
  }
  // Pings that reached the bus: "Ping" transports to the helper's app ID.
  static size_t pingsSent() {
    size_t n = 0;
    // A ping travels as a message inside a message: the outer one names the target app, and its
    // xmlData must be parsed again to learn the inner name.
    for (const MessageObject& m : Host::get().got("zqzk.core.AppletMessage"))
      if (m.targetID == "QZH_TEST" && MessageObject(m.xmlData).message == "Ping") ++n;
    return n;
  }
  // Has to match the path that launch builds itself, since the launch tests compare whole log
  // lines containing it.
  std::string helperPath() {
    std::string path = ExternalGateway::GetInstance()->GetHostHandlerObject().getQZDPath();
    return path + "ZQZ/Lumora Helper.app/Contents/MacOS/Lumora Helper";
  }
  void placeHelper(bool executable) {
    std::filesystem::create_directories(std::filesystem::path(helperPath()).parent_path());
    // The script exits at once and reports nothing, so a launch of it can start but is not
    // confirmed. Without the executable bit the file is found but cannot be started.
    std::ofstream(helperPath()) << "#!/bin/sh\nexit 0\n";
    ::chmod(helperPath().c_str(), executable ? 0755 : 0644);
  }
  std::atomic<bool> running_{false};
};

RemoteHelper* make(RemoteHelperType type, const ResilienceParams& resilience = ResilienceParams()) {
  // The caller owns the returned object; the tests put it straight into a unique_ptr.
  return new RemoteHelper(type, "QZH_TEST", {}, {}, PingParams(), resilience);
}

}  // namespace

TEST(RemoteHelperTexts, StatesAndTypes) {
  // Numbers outside the known range, here 8 and -1, fall back to the same text as state 0.
  const std::vector<std::pair<RemoteHelperState, std::string>> states = {
      {0, "default"},          {1, "registered"},      {2, "running"},   {3, "paused"},
      {4, "updateStart"},      {5, "updateProgress"},  {6, "updateError"}, {7, "corrupted"},
      {8, "default"},          {-1, "default"}};
  for (const auto& [state, text] : states) EXPECT_EQ(RemoteHelper::GetRemoteHelperState(state), text) << state;
  // The type text is matched with its exact case: "Daemon" and "ondemand" both give 0, as an empty
  // text does.
  const std::vector<std::pair<std::string, uint32_t>> types = {
      {"daemon", 1}, {"onDemand", 2}, {"Daemon", 0}, {"ondemand", 0}, {"", 0}, {"none", 0}};
  for (const auto& [text, type] : types)
    EXPECT_EQ(RemoteHelper::GetRemoteHelperType(text), type) << text;
  const std::vector<std::pair<uint32_t, std::string>> names = {{0, "none"}, {1, "daemon"}, {2, "onDemand"}, {9, "none"}};
  for (const auto& [type, text] : names)
    EXPECT_EQ(RemoteHelper::GetRemoteHelperType(static_cast<RemoteHelperType>(type)), text) << type;
}

TEST(RemoteHelperParams, TextsKeepDefaultsWhenEmpty) {
  PingParams defaults("", "", "");
  EXPECT_EQ(defaults.pingInterval, 60u);
  EXPECT_EQ(defaults.missThreshold, 4u);
  EXPECT_EQ(defaults.maxExponentialBackoff, 32u);
  PingParams given("5", "2", "8");
  EXPECT_EQ(given.pingInterval, 5u);
  EXPECT_EQ(given.missThreshold, 2u);
  EXPECT_EQ(given.maxExponentialBackoff, 8u);
  EXPECT_EQ(given.backoffMultiplier, 1u);
  // The flag ignores case but accepts no other word for true: "yes" counts as false.
  const std::vector<std::pair<std::string, bool>> flags = {{"true", true}, {"TRUE", true}, {"yes", false}, {"", false}};
  for (const auto& [text, shown] : flags) {
    ResilienceParams r("", text);
    EXPECT_EQ(r.maxLaunchCountIn24Hrs, 10u);
    EXPECT_EQ(r.showCorruptionIfNotAvailable, shown) << text;
  }
  EXPECT_EQ(ResilienceParams("2", "").maxLaunchCountIn24Hrs, 2u);
}

TEST_F(OneHelper, UnansweredPingsFailAtTheDoublingThreshold) {
  std::unique_ptr<RemoteHelper> helper(make(kHelperTypeDaemon));
  std::vector<int> failures;
  // A failing ping starts a new run with a doubled limit. The first run tolerates 4, so ping 5
  // fails; the next tolerates 8 and fails at 5 + 9 = 14, then 14 + 17 = 31. Once the limit is 128,
  // failures are 129 apart: 129, 258, 387.
  for (int n = 1; n <= 400; ++n)
    if (!helper->ping()) failures.push_back(n);
  // 4 misses tolerated, then 8, 16, 32, 64 and 128 for good: the multiplier stops at 32.
  EXPECT_EQ(failures, (std::vector<int>{5, 14, 31, 64, 129, 258, 387}));
  EXPECT_EQ(helper->getPingParams().backoffMultiplier, 32u);
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return pingsSent() > 0; }));
}

TEST_F(OneHelper, PongResetsCountAndMultiplierButNotMisses) {
  std::unique_ptr<RemoteHelper> helper(make(kHelperTypeDaemon));
  for (int n = 0; n < 5; ++n) helper->ping();  // fifth fails: multiplier 2
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(helper->ping());
  helper->pong();
  PingParams p = helper->getPingParams();
  EXPECT_EQ(p.pingCount, 0u);
  EXPECT_EQ(p.backoffMultiplier, 1u);
  // A miss is counted when a ping finds the one before it unanswered. Five pings give 4 misses;
  // the failure starts a new run, whose three pings give 2 more.
  EXPECT_EQ(p.pingMissCount, 4u + 2u);
  // With the multiplier back at 1 the limit is 4 again, so the fifth ping fails. Had the pong left
  // it at 2, that ping would still pass.
  for (int n = 0; n < 4; ++n) EXPECT_TRUE(helper->ping());
  EXPECT_FALSE(helper->ping());
}

TEST_F(OneHelper, LaunchAtTheLimitStartsNothingAndShowsCorruptionOnEachEntry) {
  // A limit of 0 is reached before the first launch, so the refusal comes without using up a
  // launch and launchCount stays 0.
  ResilienceParams limited("0", "true");
  std::unique_ptr<RemoteHelper> helper(make(kHelperTypeDaemon, limited));
  EXPECT_FALSE(helper->launch(100));
  EXPECT_EQ(helper->getState(), kHelperCorrupted);
  EXPECT_EQ(helper->getResilienceParams().launchCount, 0u);
  EXPECT_FALSE(helper->launch(100));  // registered, then corrupted again
  EXPECT_TRUE(Host::get().logged("Ignoring helper launch as the launchCount(0) reached or exceeded the limit(0)"));
  // The main run loop is kept turning while waiting, so that work queued on it can run.
  EXPECT_TRUE(lumora::platform::RunLoop::main().runUntil(
      [] {
        size_t n = 0;
        for (const MessageObject& m : Host::get().got("OnZQZCorruption"))
          if (m.xmlData.find("CORE_REMOTE_HELPER_LAUNCH_EXCEEDED") != std::string::npos &&
              m.xmlData.find("QZH_TEST") != std::string::npos)
            ++n;
        return n == 2;
      },
      std::chrono::seconds(20)));
  // Each entry was broadcast; both have arrived before the module ends.
  EXPECT_TRUE(lumora::testing::waitUntil([&] {
    size_t n = 0;
    for (const std::string& line : analyticsGot())
      if (line.rfind("RemoteHelperStateEvent|Core|", 0) == 0 && line.find("<state>corrupted</state>") != std::string::npos)
        ++n;
    return n == 2;
  }));
}

TEST_F(OneHelper, MissingAppAndFailedStartUseUpALaunch) {
  std::unique_ptr<RemoteHelper> helper(make(kHelperTypeOnDemand));
  // No program is on disk yet, but the attempt is counted all the same: launchCount goes from 0 to
  // 1.
  EXPECT_FALSE(helper->launch(100));
  EXPECT_EQ(helper->getState(), kHelperCorrupted);
  EXPECT_EQ(helper->getResilienceParams().launchCount, 1u);
  EXPECT_TRUE(Host::get().logged("Inside launch. Unable to find helper at " + helperPath()));
  // The file now exists, so the search succeeds and the start itself fails, which gives a
  // different log line and a second used launch.
  placeHelper(false);
  EXPECT_FALSE(helper->launch(100));
  EXPECT_EQ(helper->getState(), kHelperCorrupted);
  EXPECT_EQ(helper->getResilienceParams().launchCount, 2u);
  EXPECT_TRUE(Host::get().logged("Unable to launch helper from " + helperPath() + " with errorCode"));
}

TEST_F(OneHelper, StartedAppIsRunningWhetherOrNotItReported) {
  placeHelper(true);
  std::unique_ptr<RemoteHelper> helper(make(kHelperTypeDaemon));
  // The result and the state say different things: launch returns false because no report came
  // within 50 ms, while the state is running because the program did start.
  EXPECT_FALSE(helper->launch(50));
  EXPECT_EQ(helper->getState(), kHelperRunning);
  EXPECT_TRUE(Host::get().logged("RemoteHelper:QZH_TEST initialization status: false"));
}

TEST_F(OneHelper, CanPingByStateAndType) {
  std::unique_ptr<RemoteHelper> onDemand(make(kHelperTypeOnDemand));
  std::unique_ptr<RemoteHelper> daemon(make(kHelperTypeDaemon));
  EXPECT_FALSE(onDemand->canPing());
  // This check has to precede the daemon's canPing, which logs this very text. An on-demand helper
  // is turned down silently.
  EXPECT_FALSE(Host::get().logged("Can't ping QZH_TEST"));
  EXPECT_FALSE(daemon->canPing());
  EXPECT_TRUE(Host::get().logged("Inside canPing. Can't ping QZH_TEST as it is in registered state"));
}

TEST_F(OneHelper, RunningCheckAsksTheCommandCentre) {
  std::unique_ptr<RemoteHelper> helper(make(kHelperTypeDaemon));
  EXPECT_FALSE(helper->isRunning());
  running_ = true;
  EXPECT_TRUE(helper->isRunning());
  auto asked = Host::get().got("isEndPointAvailable");
  ASSERT_FALSE(asked.empty());
  EXPECT_NE(asked.back().xmlData.find("<appID>QZH_TEST</appID>"), std::string::npos);
}

TEST_F(OneHelper, InitializeWithoutLaunchOnlyLogs) {
  std::unique_ptr<RemoteHelper> helper(make(kHelperTypeDaemon));
  helper->initialize();
  EXPECT_TRUE(Host::get().logged("Inside initialize: No pending initialization"));
}
