// Update runs as root with the desktop-app peer: the launcher started with
// "--mode=update --zqzPipeName=", talking over the pipe while it installs.
#include "launcher/app/tests/InstallWorld.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "testing/WaitUntil.h"
#include "testing/desktopapp/DesktopAppPeer.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

using namespace install_world;
using lumora::testing::DesktopAppPeer;

namespace {

constexpr const char* kLaunches = "/private/var/db/lumora/Launches";
// Four minutes for a single wait, not for a test: a test that loops over cases or waits twice can
// take longer.
constexpr int kRunMs = 240000;

class UpdateRun : public ::testing::Test {
 protected:
  UpdateRun() : world_({}, false) {}

  // Lays the bundle and writes the application list, then returns plain options, so a test can
  // change fields before it builds the peer. Changes made after that belong to no run. Each caller
  // passes a pipe name of its own, which keeps the channels of successive runs apart.
  DesktopAppPeer::Options peerOptions(const std::string& pipe) {
    DesktopAppPeer::Options o;
    o.launcher = world_.layBundle(world_.bundle());
    o.arguments = {"--skipBless=true"};
    o.pipeName = pipe;
    o.outputFile = world_.box.root() + "/launcher-output.txt";
    o.applicationXmlPath =
        world_.box.writeFile("/Users/Shared/update-list.xml", world_.packages->applicationList());
    return o;
  }

  std::string log() const { return world_.box.exists(kLog) ? world_.box.readFile(kLog) : ""; }

  // The percent values of the PROGRESS messages.
  static std::vector<int> percents(const DesktopAppPeer& peer) {
    // Keeps the order in which the messages came, which the check for rising progress relies on. A
    // PROGRESS message without a number makes stoi throw.
    std::vector<int> out;
    for (const auto& m : peer.messages())
      if (DesktopAppPeer::valueOf(m, "name") == "PROGRESS")
        out.push_back(std::stoi(DesktopAppPeer::valueOf(m, "percent")));
    return out;
  }

  InstallWorld world_;
};

}  // namespace

TEST_F(UpdateRun, InstallsStartsTheDesktopAppAndReportsOverThePipe) {
  DesktopAppPeer::Options o = peerOptions("zqzupdate1");
  o.proxyUserName = "ann";
  o.proxyPassword = "s3cret-pw";
  DesktopAppPeer peer(o);
  EXPECT_EQ(peer.exitCode(kRunMs), 0) << log();
  const std::string text = log();
  const std::vector<int> states = statesOf(text);
  // Asks only that each state was reached; neither their order nor further states are checked.
  for (int state : {13, 14, 12, 16, 17})
    EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state << "\n" << text;
  EXPECT_TRUE(world_.listRequests().empty());  // the list came with the start message

  const std::vector<std::string> names = peer.names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "QBT_STARTED");
  EXPECT_EQ(names.back(), "QUIT");
  const std::vector<int> p = percents(peer);
  ASSERT_GE(p.size(), 3u);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  EXPECT_EQ(p.back(), 100);
  // The message just before QUIT, which is the last one. The three progress values asserted above
  // guarantee that the index is in range.
  const std::string last = peer.messages()[peer.messages().size() - 2];
  EXPECT_EQ(DesktopAppPeer::valueOf(last, "isComplete"), "true") << last;

  // The library got the proxy credentials; nothing wrote the password down.
  EXPECT_EQ(world_.records("Requests"),
            std::vector<std::string>{"pkr_startWorkflow|kind=3|properties=|flags=|sourcePath=|user=ann|"
                                     "passwordLength=9|application=Lumora"});
  EXPECT_FALSE(contains(text, "s3cret-pw"));
  // The desktop app was started as root in a folder of its own choice.
  const std::string launches = world_.box.readFile(kLaunches);
  EXPECT_EQ(launches.rfind("Lumora|0|", 0), 0u) << launches;
  EXPECT_FALSE(world_.box.readFile("/private/var/db/lumora/LaunchFolders").empty());
}

TEST_F(UpdateRun, AStartMessageWithoutAListPathMakesTheRunDownloadIt) {
  DesktopAppPeer::Options o = peerOptions("zqzupdate2");
  // The one difference from the first test, where the list came with the start message and no
  // request was made. Here exactly one download is expected.
  o.applicationXmlPath.clear();
  DesktopAppPeer peer(o);
  EXPECT_EQ(peer.exitCode(kRunMs), 0) << log();
  EXPECT_EQ(world_.listRequests().size(), 1u);
  EXPECT_TRUE(world_.box.exists(kDesktopApp));
}

TEST_F(UpdateRun, AUserActionBeforeTheStartMessageFailsTheHandshake) {
  DesktopAppPeer::Options o = peerOptions("zqzupdate3");
  o.firstAnswer = "<message><name>USER_ACTION</name><action_type>RETRY</action_type></message>";
  DesktopAppPeer peer(o);
  // The exit status is left open; the run just has to end. The empty state list shows that it
  // stopped before the installation began.
  EXPECT_NE(peer.wait(kRunMs), -1);
  EXPECT_TRUE(statesOf(log()).empty()) << log();
  EXPECT_TRUE(contains(log(), "Validation of AUTH packet failed")) << log();
  EXPECT_FALSE(world_.box.exists(kDesktopApp));
}

TEST_F(UpdateRun, AnotherUsersChannelFolderFailsTheHandshake) {
  DesktopAppPeer::Options o = peerOptions("zqzupdate4");
  o.makeChannel = false;
  // The folder has to carry the pipe's name, since that is where the channel is expected. The peer
  // is told not to make the channel itself, so the launcher meets this folder, which belongs to
  // user 4242.
  const std::string folder = world_.box.makeDir("/tmp/zqzupdate4");
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), 4242, 4242), 0);
  DesktopAppPeer peer(o);
  EXPECT_NE(peer.wait(kRunMs), -1);
  EXPECT_TRUE(statesOf(log()).empty()) << log();
  EXPECT_TRUE(contains(log(), "CreateIPCChannel failed")) << log();
}

TEST_F(UpdateRun, AHeldBootstrapperLockIsReportedAndTheAnswerDecides) {
  struct Case {
    const char* name;
    const char* answer;
    bool release;
    int exitCode;
    bool installed;
  };
  // The answer is compared with its case: "cancel" is not "CANCEL" and goes on like a retry, which
  // succeeds because the lock has been released. Only the last row ends the run, with the code 81
  // that was also reported as the error.
  const Case cases[] = {
      {"retry after the release goes on", "RETRY", true, 0, true},
      {"cancel in lower case is a retry", "cancel", true, 0, true},
      {"cancel ends the run", "CANCEL", false, 81, false},
  };
  int pipe = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lock = std::make_unique<KIVAUtils::SystemLevelMutex>(KIVAUtils::BOOTSTRAPPER_LOCK_ID);
    ASSERT_TRUE(lock->acquireLock());
    std::mutex errorsMutex;
    std::vector<std::string> errors;
    DesktopAppPeer::Options o = peerOptions("zqzlock" + std::to_string(++pipe));
    // The lock is given up before the answer is returned, so the launcher finds it free when it
    // tries again. The mutex is there because the peer can call this while the test's own thread
    // is working.
    o.onError = [&](const std::string& error) {
      std::lock_guard<std::mutex> guard(errorsMutex);
      errors.push_back(DesktopAppPeer::valueOf(error, "errorCode"));
      if (c.release) lock.reset();
      return std::string(c.answer);
    };
    DesktopAppPeer peer(o);
    EXPECT_EQ(peer.exitCode(kRunMs), c.exitCode) << log();
    {
      std::lock_guard<std::mutex> guard(errorsMutex);
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.front(), "81");
    }
    EXPECT_EQ(world_.box.exists(kDesktopApp), c.installed);
    {
      std::lock_guard<std::mutex> guard(errorsMutex);
      // Frees the lock in the row that kept it, or the next acquireLock would not succeed; after
      // an earlier release this does nothing. It takes the mutex because the callback resets the
      // same pointer.
      lock.reset();
    }
    // The rows share one world, so an app installed by an earlier row would make the cancelled row
    // look installed.
    std::filesystem::remove_all(world_.box.path("/Applications/Utilities/Zarvo Lumora"));
  }
}

TEST_F(UpdateRun, ProgressIsAWholeNumberNeverAbove100) {
  const std::string scenario = world_.work.path() + "/scenario.plist";
  std::ofstream(scenario) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                             "<key>pkr_startWorkflow</key><dict><key>Progress</key><array>"
                             "<real>50</real><real>99.9</real><real>100</real><real>120</real>"
                             "</array></dict></dict></plist>";
  // Set before the peer is built, because the launcher it starts inherits the environment of that
  // moment. It is unset after the run so that later tests in this process do not get the scenario.
  setenv("LUMORA_ZARVOPKR_SCENARIO", scenario.c_str(), 1);
  DesktopAppPeer peer(peerOptions("zqzprogress"));
  EXPECT_EQ(peer.exitCode(kRunMs), 0) << log();
  unsetenv("LUMORA_ZARVOPKR_SCENARIO");
  const std::vector<int> p = percents(peer);
  // The overall value fits 5 + 0.95 * the library's percent: 50 gives 52.5. The scenario's 120
  // would come to 119, so this check fails if the cap is lost.
  for (int value : p) EXPECT_LE(value, 100);
  // 50 % of the library is 52.5 overall, 99.9 is 99.905: both cut to whole numbers.
  for (int expected : {52, 99}) EXPECT_NE(std::find(p.begin(), p.end(), expected), p.end()) << expected;
}

TEST_F(UpdateRun, TerminateChannelEndsTheListener) {
  struct Case {
    const char* name;
    bool terminateFirst;
    bool installed;
  };
  int pipe = 0;
  for (const Case& c : {Case{"a cancel is heard", false, false},
                        Case{"after the stop text nothing is", true, true}}) {
    SCOPED_TRACE(c.name);
    DesktopAppPeer::Options o = peerOptions("zqzterminate" + std::to_string(++pipe));
    DesktopAppPeer peer(o);
    // Waiting for the launcher's first message makes sure that the channel is up before anything
    // is sent over it.
    ASSERT_TRUE(peer.waitForMessage("QBT_STARTED", kRunMs));
    if (c.terminateFirst) {
      // Has to go out before the cancel: the listener then ends, the cancel is still sent but has
      // no effect, and the app is installed. Without it the same cancel stops the installation.
      ASSERT_TRUE(peer.sendTerminate());
    }
    ASSERT_TRUE(peer.sendUserAction("CANCEL"));
    EXPECT_NE(peer.wait(kRunMs), -1);
    EXPECT_EQ(world_.box.exists(kDesktopApp), c.installed) << log();
    std::filesystem::remove_all(world_.box.path("/Applications/Utilities/Zarvo Lumora"));
  }
}
