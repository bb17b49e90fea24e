// The system-wide locks against holders in other processes, the launch
// agent's load and the product installed from the app store.

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/root/MachineFiles.h"
#include "testing/ForkedChild.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {
namespace {

using KIVAUtils::LOCK_TYPE_TMP;
using KIVAUtils::NativeLock;
using KIVAUtils::SystemLevelMutex;
using lumora::testing::ForkedChild;
using W = WorkflowManager;

// Each value picks a lock id and a lock class in hold(): SystemLevelMutex for Bootstrapper,
// Deployment and ProductInstallLibrary, NativeLock for Qbt and OlderManager.
enum class Holder { Bootstrapper, Qbt, Deployment, ProductInstallLibrary, OlderManager };

// A process holding one lock until the test ends.
std::unique_ptr<ForkedChild> hold(Holder which) {
  auto child = std::make_unique<ForkedChild>([which](ForkedChild& self) {
    // The switch fills exactly one of these two pointers, which is why the acquire below can
    // choose by testing `mutex` alone. They are created inside the child's function so that the
    // holder is another process, not the test.
    std::unique_ptr<SystemLevelMutex> mutex;
    std::unique_ptr<NativeLock> lock;
    bool held = false;
    switch (which) {
      case Holder::Bootstrapper:
        mutex = std::make_unique<SystemLevelMutex>(KIVAUtils::BOOTSTRAPPER_LOCK_ID);
        break;
      case Holder::Deployment:
        mutex = std::make_unique<SystemLevelMutex>(KIVAUtils::DEPLOYMENT_LOCK_ID);
        break;
      case Holder::ProductInstallLibrary:
        mutex = std::make_unique<SystemLevelMutex>(KIVAUtils::VX_WORKFLOW_LOCK_ID);
        break;
      case Holder::Qbt:
        lock = std::make_unique<NativeLock>(KIVAUtils::QBT_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
        break;
      case Holder::OlderManager:
        lock = std::make_unique<NativeLock>(KIVAUtils::ZOR_WORKFLOW_LOCK_ID, 255, LOCK_TYPE_TMP,
                                            nullptr, false);
        break;
    }
    held = mutex ? mutex->acquireLock() : lock->acquireLock();
    self.tell(held ? 'y' : 'n');
    // Keeps the child here with its lock objects alive; returning from the function would destroy
    // them.
    self.hear();
    return 0;
  });
  // Waits for the child's report before returning, so the lock is known to be held when the test
  // calls acquireLocks(). Without this handshake the workflow could win the race and the refusal
  // would not occur.
  EXPECT_EQ(child->expect(), 'y');
  return child;
}

bool bootstrapperHeld() { return SystemLevelMutex::IsLocked(KIVAUtils::BOOTSTRAPPER_LOCK_ID); }
// The arguments must match those in hold(), since they name the lock being asked about. The query
// goes by id and does not look at the workflow's own lock objects.
bool qbtHeld() {
  return NativeLock::IsLocked(KIVAUtils::QBT_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
}

class WorkflowLocks : public WorkflowTest {};

// Status 7 stands for a complete set of locks, and 8 for the state after a release that kept the
// installation lock. The lock states are also asked for by id, so the test does not rest on the
// status number alone.
TEST_F(WorkflowLocks, TakesEveryLockAndReleasesThemKeepingTheInstallationLockWhenAsked) {
  ASSERT_TRUE(workflow->acquireLocks());
  EXPECT_EQ(workflow->lockStatus, 7);
  EXPECT_TRUE(bootstrapperHeld());
  EXPECT_TRUE(qbtHeld());
  EXPECT_TRUE(mediator->messages().empty());

  EXPECT_TRUE(workflow->acquireZqzInstallationLock());
  EXPECT_TRUE(workflow->releaseLocks(true));
  EXPECT_EQ(workflow->lockStatus, 8);
  EXPECT_FALSE(bootstrapperHeld());
  EXPECT_FALSE(qbtHeld());
  EXPECT_TRUE(NativeLock::IsLocked(KIVAUtils::ZQZ_INSTALL_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false));
  // A second installation lock cannot be had while the first is held.
  NativeLock other(KIVAUtils::ZQZ_INSTALL_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
  EXPECT_FALSE(other.acquireLock());

  // The same `other` object that was refused above now succeeds, which shows that the lock itself
  // was freed and not just the workflow's pointer cleared.
  EXPECT_TRUE(workflow->releaseLocks(false));
  EXPECT_EQ(workflow->zqzInstallationLock, nullptr);
  EXPECT_TRUE(other.acquireLock());
}

// Attempts are measured by elapsed time. Four tries have three pauses between them and eight have
// seven, so the minimums of 2.5 and 6.5 seconds fit pauses of about one second with half a second
// to spare.
TEST_F(WorkflowLocks, ABusyBootstrapperLockIsTriedFourTimesThenEightAfterARetry) {
  auto holder = hold(Holder::Bootstrapper);
  for (const auto& [first, minimum] : {std::pair{true, 2.5}, std::pair{false, 6.5}}) {
    // Both fields are set by hand so that the second round does not depend on what the first one
    // left behind.
    workflow->firstBootstrapperLockAttempt = first;
    workflow->lockStatus = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(workflow->acquireLocks());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(workflow->lockStatus, 2);
    EXPECT_GE(seconds, minimum) << first;
    // The upper bound is loose on purpose of a busy machine: a slow run passes, an endless wait
    // does not.
    EXPECT_LT(seconds, minimum + 10) << first;
    EXPECT_EQ(workflow->bootstrapperLock, nullptr);
    // The caller handles this refusal: no alert, and the QBT lock untouched.
    EXPECT_FALSE(qbtHeld());
    EXPECT_TRUE(mediator->messages().empty());
  }
}

// Each row starts the listed holders, tries once and compares status, error text and alert. With
// both the deployment and the product install library busy, the text joins the two suffixes, KORB
// and VX, into DepWorkflowKORBVX, while the status is 5, the same as for the library alone.
TEST_F(WorkflowLocks, RefusalsRaiseTheirErrorAndDropWhatWasTaken) {
  struct Case {
    const char* name;
    std::vector<Holder> holders;
    // Copied to the context's zsuMode. With it set, the same library holder that gives status 5 in
    // the third row no longer stops the run, which ends at 7.
    bool zsu;
    int32_t status;
    const char* code;
    const char* errorText;
    bool recoverable;
  } cases[] = {
      {"QBT lock held", {Holder::Qbt}, false, 3, "81", "QBTLockAcquireFailed", false},
      {"deployment", {Holder::Deployment}, false, 4, "81", "DepWorkflowKORB", false},
      {"product install library", {Holder::ProductInstallLibrary}, false, 5, "81", "DepWorkflowVX",
       false},
      {"both", {Holder::Deployment, Holder::ProductInstallLibrary}, false, 5, "81",
       "DepWorkflowKORBVX", false},
      {"older manager", {Holder::OlderManager}, false, 6, "82", "", true},
      {"ZSU beside the product install library", {Holder::ProductInstallLibrary}, true, 7, "", "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ForkedChild>> holders;
    for (Holder h : c.holders) holders.push_back(hold(h));
    // The mediator and the error fields are shared by all rows, so an alert or text from the
    // previous row would otherwise be taken for this one's.
    mediator->clear();
    workflow->clearError();
    context->zsuMode = c.zsu;
    const bool taken = workflow->acquireLocks();
    EXPECT_EQ(taken, c.status == 7);
    EXPECT_EQ(workflow->lockStatus, c.status);
    const W::WorkflowData after = record();
    EXPECT_EQ(std::string(after.errorText), c.errorText);
    if (taken) {
      EXPECT_TRUE(mediator->messages().empty());
      // Needed before the QBT check at the end of the row, which would otherwise find the lock
      // this run has just taken.
      workflow->releaseLocks(false);
    } else {
      EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorCode"].asString(), c.code);
      EXPECT_EQ(after.recoverable, c.recoverable ? 1 : 0);
      // The bootstrapper lock comes before the QBT lock, so a later refusal has to give it back;
      // both the pointer and the system-wide state are checked.
      EXPECT_EQ(workflow->bootstrapperLock, nullptr);
      EXPECT_EQ(workflow->qbtLock, nullptr);
      EXPECT_FALSE(bootstrapperHeld());
    }
    holders.clear();
    // Left out for the QBT row, where the lock belonged to the holder and says nothing about what
    // the workflow released.
    if (c.holders.front() != Holder::Qbt) {
      EXPECT_FALSE(qbtHeld());
    }
  }
  context->zsuMode = false;
}

// The holder makes the point: an interactive run would stop here with status 3 and alert 81, but
// the silent one reaches 7 with no QBT lock object.
TEST_F(WorkflowLocks, ASilentRunNeverTakesTheQbtLock) {
  context->silentMode = true;
  auto holder = hold(Holder::Qbt);
  EXPECT_TRUE(workflow->acquireLocks());
  EXPECT_EQ(workflow->lockStatus, 7);
  EXPECT_EQ(workflow->qbtLock, nullptr);
  workflow->releaseLocks(false);
  context->silentMode = false;
}

TEST_F(WorkflowLocks, LoadsTheLaunchAgentWithItsArgumentsAndNoShell) {
  const std::string agent = "/Library/LaunchAgents/com.zarvo.ZarvoLumora.plist";
  // Puts a program at the sandbox's launchctl path whose call can be read back from the record
  // file, so no real agent is loaded.
  box.installProgram("/bin/launchctl", LAUNCHCTL_STANDIN);
  // Absent: nothing runs.
  workflow->loadLaunchAgent();
  EXPECT_FALSE(box.exists(lumora::platform::files::kLaunchctlRecordFile));

  box.writeFile(agent, "<plist version=\"1.0\"><dict><key>Label</key><string>a</string></dict></plist>");
  workflow->loadLaunchAgent();
  // The record is the effective user id and the arguments joined by bars, for example
  // 501|load|-w|-F| and then the path. The path is compared as passed, with its "/../" unresolved,
  // and its space in "Application Support" stays within one argument, as it would not after word
  // splitting by a shell.
  const std::string expected = std::to_string(::geteuid()) + "|load|-w|-F|" +
                               box.path("/Library/Application Support") +
                               "/../LaunchAgents/com.zarvo.ZarvoLumora.plist\n";
  EXPECT_EQ(box.readFile(lumora::platform::files::kLaunchctlRecordFile), expected);
}

// Lays down the least a bundle needs here: an identifier to be found by, and an executable name
// from which the launch path is built. For /Applications/Lumen.app that path ends in
// Contents/MacOS/Run.
void layApp(lumora::testing::Sandbox& box, const std::string& bundle, const std::string& id) {
  box.writeFile(bundle + "/Contents/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>" + id + "</string>"
                "<key>CFBundleExecutable</key><string>Run</string></dict></plist>");
  box.writeFile(bundle + "/Contents/MacOS/Run", "#!/bin/sh\n");
}

// The bundle in the Trash exists on disk with a matching identifier, so its "no" comes from its
// place and not from a failed search; com.zarvo.none covers the id that is nowhere.
TEST_F(WorkflowLocks, ReportsAnAppStoreProductOnlyWhenInstalledOutsideTheTrash) {
  layApp(box, "/Applications/Lumen.app", "com.zarvo.lumen");
  layApp(box, "/Users/" + box.consoleUser() + "/.Trash/Gone.app", "com.zarvo.gone");
  struct Case {
    const char* bundleId;
    const char* value;  // null: no event at all
    bool found;
  } cases[] = {
      {"com.zarvo.lumen", "yes", true},
      {"com.zarvo.gone", "no", false},
      {"com.zarvo.none", "no", false},
      {"", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundleId);
    parts.events.clear();
    parts.serviceEvents.clear();
    workflow->installedProductLaunchPath.clear();
    parts.latestBundleId = c.bundleId;
    // The return value is 0 whether or not a product is found, so the outcome has to be read from
    // the launch path and the events.
    EXPECT_EQ(workflow->detectAppStoreInstalledProduct(), 0);
    EXPECT_EQ(workflow->installedProductLaunchPath,
              c.found ? box.path("/Applications/Lumen.app/Contents/MacOS/Run") : "");
    EXPECT_EQ(parts.serviceEvents.size(), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(parts.serviceEvents[0].first, "qbt-appstore-installed-product");
    }
    // With an empty id getBundleIdOfLatestVersion() returns false, and detection ends without even
    // a "no" event.
    if (!c.value) {
      EXPECT_TRUE(parts.events.empty());
      continue;
    }
    // Stops the test on a wrong count, because the next line indexes the first element.
    ASSERT_EQ(parts.events.size(), 1u);
    const TestParts::Event& e = parts.events[0];
    EXPECT_EQ(e.contextGuid, "qbt-appstore-installed-product");
    EXPECT_EQ(e.subcategory, "Boot Strap");
    EXPECT_EQ(e.type, "detect");
    EXPECT_EQ(e.subtype, "non-qzd-install");
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.extra, (InterfaceLayer::EventParams{{"event.build", c.bundleId}}));
  }
}

}  // namespace
}  // namespace webinstaller::testing
