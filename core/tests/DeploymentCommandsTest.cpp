// The version and deployment-lock commands: versions read from the package
// metadata, the lock held against a second real process in the sandbox, and
// the refreshed version announced to analytics and the remote cores.

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <atomic>
#include <thread>

#include "core/CoreLog.h"
#include "core/ExternalGateway.h"
#include "core/tests/CommandsFixture.h"
#include "testing/ForkedChild.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

using coretest::Commands;
using coretest::Host;
using lumora::testing::ForkedChild;

namespace {

// Adds to the shared command fixture what these tests need: package metadata the core can query,
// and the removal of the two lock sets after each test.
class Deployment : public Commands {
 protected:
  // Deleting a null pointer does nothing, so a test that already unlocked passes through here
  // unharmed. The global is cleared as well, because it outlives the fixture and the next test in
  // this process would otherwise start with a dangling pointer.
  void TearDown() override {
    delete gDeploymentLock;
    gDeploymentLock = nullptr;
    Commands::TearDown();
    // The sets live in the kernel, beyond the sandbox.
    for (int32_t id : {KIVAUtils::BOOTSTRAPPER_LOCK_ID, KIVAUtils::DEPLOYMENT_LOCK_ID}) {
      // With a count of 0 and no IPC_CREAT this only looks a set up and gives -1 when there is
      // none, so cleaning up never creates one. ftok derives the key from an existing file, so the
      // sandbox's /tmp must still be there at this point.
      const int set = semget(ftok(sandbox_.path("/tmp").c_str(), id), 0, 0);
      if (set != -1) semctl(set, 0, IPC_RMID);
    }
  }
  // Stores the text as the scripted result of the one query and writes it out as a whole scenario.
  // A second call replaces the first text, which lets a test change the package while the core
  // runs.
  void metadata(const std::string& text) {
    lumora::platform::Plist scenario, query;
    query.setString("Text", text);
    scenario.setDict("pkr_getCurrentQZVersion", query);
    coretest::writeScenario("/private/var/db/lumora/pkr.plist", scenario, "LUMORA_ZARVOPKR_SCENARIO");
  }
  // Key and value go in without escaping, so they must not contain quotes, ampersands or angle
  // brackets.
  static std::string element(const std::string& key, const std::string& value) {
    return "<meta_data_element key=\"" + key + "\" value=\"" + value + "\"/>";
  }
};

// A child of the test process that holds one lock until it is told or killed.
std::unique_ptr<ForkedChild> holding(int32_t id) {
  // The lock is a local of the child's function, so it stays in scope while hear() waits. A child
  // that cannot get the lock returns 1 without sending its byte.
  auto child = std::make_unique<ForkedChild>([id](ForkedChild& self) {
    KIVAUtils::SystemLevelMutex lock(id);
    if (!lock.acquireLock()) return 1;
    self.tell('h');
    self.hear();
    return 0;
  });
  // Waiting for the byte guarantees that the lock is already held when the caller goes on.
  // Anything else gives null, which the test asserts on.
  return child->expect() == 'h' ? std::move(child) : nullptr;
}

}  // namespace

// Walks the lock from free to held and back to free. "Undefined" means there was nothing of this
// module's to unlock, which is why it is expected both before the first Lock and after the Unlock.
TEST_F(Deployment, LockAndUnlockInThisProcess) {
  ASSERT_EQ(start(false), 1);
  EXPECT_EQ(handle(core("UnlockDeploymentLock", "")), "Undefined");
  EXPECT_TRUE(Host::get().logged("UnlockDeploymentLock: Deployment lock was not already locked by this module."));
  EXPECT_EQ(handle(core("IsDeploymentRunning", "")), "false");

  EXPECT_EQ(handle(core("LockDeploymentLock", "")), "true");
  EXPECT_TRUE(Host::get().logged("30|CoreCommandHandler|LockDeploymentLock: Successfully locked Deployment lock."));
  EXPECT_TRUE(KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::DEPLOYMENT_LOCK_ID));
  // Locking twice is not an error: the reply is "true" again, and only the log line shows that
  // nothing new was taken.
  EXPECT_EQ(handle(core("LockDeploymentLock", "")), "true");
  EXPECT_TRUE(Host::get().logged("LockDeploymentLock: Deployment lock is already locked."));
  EXPECT_EQ(handle(core("IsDeploymentRunning", "")), "true");

  EXPECT_EQ(handle(core("UnlockDeploymentLock", "")), "true");
  EXPECT_TRUE(Host::get().logged("UnlockDeploymentLock: Successfully unlocked Deployment lock."));
  EXPECT_EQ(gDeploymentLock, nullptr);
  EXPECT_FALSE(KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::DEPLOYMENT_LOCK_ID));
  EXPECT_EQ(handle(core("UnlockDeploymentLock", "")), "Undefined");
  EXPECT_EQ(handle(core("IsDeploymentRunning", "")), "false");
}

// Either lock held elsewhere counts as a running deployment, but only the deployment lock keeps
// this module from taking its own. The reply to Lock is "true" in both cases, so the log lines
// have to tell them apart.
TEST_F(Deployment, AnotherProcessHoldingEitherLock) {
  struct Case {
    const char* name;
    int32_t id;
    bool lockTaken;  // whether this module then holds the deployment lock
  };
  for (const Case& c : {Case{"bootstrapper", KIVAUtils::BOOTSTRAPPER_LOCK_ID, true},
                        Case{"deployment", KIVAUtils::DEPLOYMENT_LOCK_ID, false}}) {
    SCOPED_TRACE(c.name);
    // The log is searched as a whole, so without this the "Successfully locked" line of the
    // bootstrapper round would fail the deployment round, which expects it to be absent.
    Host::get().reset();
    // The child is forked before the core starts its threads.
    std::unique_ptr<ForkedChild> holder = holding(c.id);
    ASSERT_TRUE(holder);
    ASSERT_EQ(start(false), 1);
    EXPECT_EQ(handle(core("IsDeploymentRunning", "")), "true");
    EXPECT_EQ(handle(core("LockDeploymentLock", "")), "true");
    EXPECT_EQ(Host::get().logged("LockDeploymentLock: Successfully locked Deployment lock."), c.lockTaken);
    EXPECT_EQ(Host::get().logged("LockDeploymentLock: Deployment lock is already locked."), !c.lockTaken);
    // The other process keeps its lock: Unlock only drops this module's object.
    EXPECT_EQ(handle(core("UnlockDeploymentLock", "")), "true");
    EXPECT_EQ(gDeploymentLock, nullptr);
    EXPECT_TRUE(KIVAUtils::SystemLevelMutex::IsLocked(c.id));

    // A holder that dies frees its lock.
    holder->kill(SIGKILL);
    // This module's own lock would count as a running deployment too, so "false" here relies on
    // the Unlock above as well as on the holder's death.
    EXPECT_EQ(handle(core("IsDeploymentRunning", "")), "false");
    EXPECT_EQ(handle(core("LockDeploymentLock", "")), "true");
    EXPECT_EQ(handle(core("UnlockDeploymentLock", "")), "true");
    // Finalizing inside the loop means the next round again forks its child before start() is
    // called.
    CoreExternal::finalize();
  }
}

TEST_F(Deployment, LockingFromManyThreadsLeavesOneObject) {
  ASSERT_EQ(start(false), 1);
  // Worker threads only set this flag, and the expectation is checked once after the join. It is
  // atomic because several of them may write it at the same time.
  std::atomic<bool> wrongReply{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Neighbouring threads run in opposite phase: at i = 0 the even threads lock and the odd
        // ones unlock, then they swap. The 400 calls split into 200 of each.
        const bool lock = (i + t) % 2 == 0;
        const std::string reply = handle(core(lock ? "LockDeploymentLock" : "UnlockDeploymentLock", ""));
        // A Lock must always answer "true". An Unlock may also answer "Undefined", because another
        // thread can have dropped the object just before.
        if (lock ? reply != "true" : reply != "true" && reply != "Undefined") wrongReply = true;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(wrongReply);
  // One object at most: a single Unlock drops it, and nothing is left held.
  handle(core("UnlockDeploymentLock", ""));
  EXPECT_EQ(gDeploymentLock, nullptr);
  EXPECT_FALSE(KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::DEPLOYMENT_LOCK_ID));
}

TEST_F(Deployment, VersionsFromThePackageMetadata) {
  struct Case {
    const char* name;
    std::string metadata;
    const char* version;
  };
  const std::vector<Case> cases = {
      {"full", "<pkr_meta_data>" + element("application_version", "5.10.0.123") + "</pkr_meta_data>", "5.10.0.123"},
      {"leading zero", "<pkr_meta_data>" + element("application_version", "05.10") + "</pkr_meta_data>", "5.10"},
      {"later element wins",
       "<pkr_meta_data>" + element("application_version", "1.0") + element("other", "9.9") +
           element("application_version", "6.1.2") + "</pkr_meta_data>",
       "6.1.2"},
      {"no dot", "<pkr_meta_data>" + element("application_version", "007beta") + "</pkr_meta_data>", "7"},
      {"no dot, no number", "<pkr_meta_data>" + element("application_version", "beta") + "</pkr_meta_data>",
       "5.9.0.373"},
      {"no number before the dot", "<pkr_meta_data>" + element("application_version", "x.2") + "</pkr_meta_data>",
       "0.2"},
      {"empty value", "<pkr_meta_data>" + element("application_version", "") + "</pkr_meta_data>", "5.9.0.373"},
      {"no element", "<pkr_meta_data>" + element("build", "12") + "</pkr_meta_data>", "5.9.0.373"},
      {"not XML", "<pkr_meta_data", "5.9.0.373"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host::get().reset();
    metadata(c.metadata);
    ASSERT_EQ(start(false, inventory_.path()), 1);
    EXPECT_EQ(handle(core("GetCurrentApplicationVersion", "")), c.version);
    EXPECT_TRUE(Host::get().logged(std::string("30|CoreCommandHandler|GetCurrentApplicationVersion: ") + c.version));
    EXPECT_EQ(Host::get().logged("40|CoreCommandHandler|GetCurrentApplicationVersion: No application version"),
              std::string(c.version) == "5.9.0.373");
    CoreExternal::finalize();
  }
}

// Analytics hears of a refreshed version from any instance, while remote cores hear of it only
// from the service instance. Both roles run the same steps, and only the last count differs.
TEST_F(Deployment, RefreshAnnouncesTheNewVersion) {
  for (bool service : {false, true}) {
    SCOPED_TRACE(service ? "service instance" : "other instance");
    Host::get().reset();
    metadata("<pkr_meta_data>" + element("application_version", "5.10.0.1") + "</pkr_meta_data>");
    ASSERT_EQ(start(service, inventory_.path()), 1);
    ExternalGateway::GetInstance()->registerExternalCores({"remote.one", "1.0"});
    metadata("<pkr_meta_data>" + element("application_version", "5.11.0.2") + "</pkr_meta_data>");
    // Analytics may already have entries from the start, so the test counts what the refresh adds.
    const size_t before = analyticsGot().size();
    EXPECT_EQ(handle(core("RefreshZQZVersion", "")), "");
    EXPECT_EQ(handle(core("GetCurrentApplicationVersion", "")), "5.11.0.2");
    const std::vector<std::string> got = analyticsGot();
    ASSERT_EQ(got.size(), before + 1);
    // An entry is split at its bars: the message name stands before the first one and the data
    // after the last.
    EXPECT_EQ(got.back().substr(0, got.back().find('|')), "SetZQZVersion");
    EXPECT_EQ(got.back().substr(got.back().rfind('|') + 1), "<zqzVersion>5.11.0.2</zqzVersion>");
    EXPECT_TRUE(Host::get().logged("Inside RefreshZQZVersion. Version is 5.11.0.2"));
    const auto sent = hostGot("zqzk.core.AppletMessage");
    size_t toRemote = 0;
    // The forwarded command travels as a complete message inside the data of the outer one, so it
    // is parsed again before its name is compared.
    for (const MessageObject& m : sent)
      if (m.targetID == "remote.one" && MessageObject(m.xmlData).message == "RefreshZQZVersion") ++toRemote;
    EXPECT_EQ(toRemote, service ? 1u : 0u);
    CoreExternal::finalize();
  }
}

TEST_F(Deployment, ReleaseWaitingRequestsAnswersEmpty) {
  ASSERT_EQ(start(false), 1);
  EXPECT_EQ(handle(core("ReleaseWaitingRequests", "")), "");
  // The expected text is asked from the applet manager itself, so the test holds whatever packages
  // are installed.
  EXPECT_EQ(handle(core("GetAllInstalledPackagesVersion", "")),
            [] {
              std::string versions;
              AppletManager::GetInstance()->getAllInstalledPackagesVersionString(versions);
              return versions;
            }());
}
