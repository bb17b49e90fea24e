/*
 * Checks the lock classes of the utility library, which rest on System V semaphore sets, both
 * inside one process and against a forked child acting as the other process. The Locks fixture
 * gives each of its tests a sandboxed root and looks at the kernel's sets directly through the
 * same file and id that the lock uses. Parent and child keep in step with single characters: the
 * child tells one when it has reached a state, and the parent expects it before it probes. The
 * contention cases run once for each entry of lockCases, through a type-erased wrapper. Sets
 * outlast processes and folders, so a test records its keys before it opens a lock.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

using namespace KIVAUtils;
using lumora::testing::ForkedChild;
using lumora::testing::Sandbox;
using Clock = std::chrono::steady_clock;

namespace {

// With a count of 0 and no IPC_CREAT, semget can only look up a set, so asking cannot create what
// a test wants to find absent. It gives -1 when there is no set. ftok builds the key from the
// file's inode and device and the id, so the file has to exist.
int existingSet(const std::string& keyFile, int32_t id) {
  return semget(ftok(keyFile.c_str(), id), 0, 0);
}

class Locks : public ::testing::Test {
 public:
  // Sets live in the kernel, beyond the sandbox: remove every one a test keyed.
  void TearDown() override {
    // TearDown also runs after a failed ASSERT and before the sandbox member is destroyed, so the
    // key files are still there for ftok.
    for (const auto& [file, id] : keys) {
      const int set = existingSet(file, id);
      // IPC_RMID removes the whole set; the semaphore number 0 is ignored.
      if (set != -1) semctl(set, 0, IPC_RMID);
    }
  }
  std::string tmp() const { return sandbox.path("/tmp"); }
  // Only records the pair. Call it in the parent before the first lock is made: a child's copy of
  // the list is lost with the child, and a later call could be skipped by an ASSERT.
  void keyed(const std::string& file, int32_t id) { keys.emplace_back(file, id); }

  Sandbox sandbox;
  // Files and ids rather than set ids, because a test may remove a set and have another made under
  // the same key.
  std::vector<std::pair<std::string, int32_t>> keys;
};

// One lock of any class, as the contention cases drive it.
struct AnyLock {
  std::function<bool()> acquire;
  std::function<bool()> release;
  std::function<void()> keepUntilExit;
  // Shares ownership with the three functions above, so the lock is destroyed only when the last
  // of the four lets go.
  std::shared_ptr<void> object;
};

// Each call of make builds a new lock object, so parent and child contend with objects of their
// own. The key function must name the same file and id as make, or cleanup misses the set.
struct LockCase {
  const char* name;
  std::function<AnyLock(Locks&)> make;
  std::function<std::pair<std::string, int32_t>(Locks&)> key;
};

// Test names carry the case's name, not the record's bytes.
void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

// Each lambda holds its own copy of the pointer, so the returned functions stay valid after the
// caller's pointer is gone.
template <typename T>
AnyLock wrap(std::shared_ptr<T> lock) {
  return {[lock] { return lock->acquireLock(); }, [lock] { return lock->releaseLock(); },
          [lock] { lock->keepUntilExit(); }, lock};
}

// The cases are built when the tests are registered, before a sandbox exists. That is why paths
// are worked out inside lambdas that take the running fixture.
std::vector<LockCase> lockCases() {
  return {
      {"SystemLevelMutex",
       [](Locks&) { return wrap(std::make_shared<SystemLevelMutex>(BOOTSTRAPPER_LOCK_ID)); },
       [](Locks& t) { return std::make_pair(t.sandbox.path("/tmp"), BOOTSTRAPPER_LOCK_ID); }},
      {"NamedSystemLevelMutex",
       [](Locks& t) {
         return wrap(std::make_shared<NamedSystemLevelMutex>(t.sandbox.path("/tmp/deploy.key"),
                                                             DEPLOYMENT_LOCK_ID));
       },
       [](Locks& t) {
         return std::make_pair(t.sandbox.path("/tmp/deploy.key"), DEPLOYMENT_LOCK_ID);
       }},
      {"NativeLockTmp",
       [](Locks&) {
         return wrap(std::make_shared<NativeLock>(QBT_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false));
       },
       [](Locks& t) { return std::make_pair(t.sandbox.path("/tmp"), QBT_LOCK_ID); }},
      {"NativeLockNamedInTmpSecondSemaphore",
       [](Locks&) {
         // The one case that passes true as the last argument, so both settings of that flag go
         // through the contention tests.
         return wrap(std::make_shared<NativeLock>(ZQZ_INSTALL_LOCK_ID, 1, LOCK_TYPE_TMP,
                                                  "install.lock", true));
       },
       [](Locks& t) {
         return std::make_pair(t.sandbox.path("/tmp/install.lock"), ZQZ_INSTALL_LOCK_ID);
       }},
      {"NativeLockUserHome",
       [](Locks&) {
         return wrap(std::make_shared<NativeLock>(0x44, 1, LOCK_TYPE_USER_HOME, "home.lock", false));
       },
       [](Locks& t) { return std::make_pair(t.sandbox.home() + "/home.lock", 0x44); }},
      {"NativeLockPath",
       [](Locks& t) {
         // This type takes a full path rather than a name within a folder, and the file is written
         // before the lock is made.
         const std::string path = t.sandbox.writeFile(
             "/Library/Application Support/.com.example.host_Lock", "");
         return wrap(
             std::make_shared<NativeLock>(HOST_INSTANCE_LOCK_ID, 1, LOCK_TYPE_PATH, path, false));
       },
       [](Locks& t) {
         return std::make_pair(
             t.sandbox.path("/Library/Application Support/.com.example.host_Lock"),
             HOST_INSTANCE_LOCK_ID);
       }},
  };
}

class Contention : public Locks, public ::testing::WithParamInterface<LockCase> {};

}  // namespace

// SIGKILL lets no destructor run in the child, so the unit can come back only through the kernel's
// undo at process end.
TEST_P(Contention, HeldLockFailsAtOnceAndFreesWhenTheHolderIsKilled) {
  const LockCase& c = GetParam();
  auto [file, id] = c.key(*this);
  keyed(file, id);
  ForkedChild holder([&](ForkedChild& self) {
    AnyLock lock = c.make(*this);
    // On failure the child exits without telling 'h', which stops the parent at its ASSERT.
    if (!lock.acquire()) return 1;
    self.tell('h');
    self.hear();  // held until killed
    return 0;
  });
  // Without this wait the parent could take the lock before the child does.
  ASSERT_EQ(holder.expect(), 'h');
  AnyLock lock = c.make(*this);
  const auto start = Clock::now();
  EXPECT_FALSE(lock.acquire());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));  // never waits
  holder.kill(SIGKILL);
  // There is a single attempt and no retry, so the child must be gone by the time kill returns.
  EXPECT_TRUE(lock.acquire());  // the kernel gave the dead holder's unit back
  EXPECT_TRUE(lock.release());
}

TEST_P(Contention, ReleasedLockCanBeTakenByTheOtherProcess) {
  const LockCase& c = GetParam();
  auto [file, id] = c.key(*this);
  keyed(file, id);
  AnyLock lock = c.make(*this);
  ASSERT_TRUE(lock.acquire());
  auto tryInChild = [&] {
    // Undo amounts are not inherited across fork, so this child's exit cannot give back the unit
    // that the parent holds. Its exit code carries the answer: 0 for taken, 1 for refused.
    ForkedChild other([&](ForkedChild&) {
      AnyLock mine = c.make(*this);
      return mine.acquire() ? 0 : 1;
    });
    return other.join();
  };
  EXPECT_EQ(tryInChild(), 1);
  EXPECT_TRUE(lock.release());
  EXPECT_EQ(tryInChild(), 0);
}

// Complements the kill case: here the object is destroyed while its process lives on, and the
// process then ends normally.
TEST_P(Contention, AKeptLockOutlivesItsObjectAndFreesWhenTheProcessEnds) {
  const LockCase& c = GetParam();
  auto [file, id] = c.key(*this);
  keyed(file, id);
  ForkedChild holder([&](ForkedChild& self) {
    AnyLock lock = c.make(*this);
    if (!lock.acquire()) return 1;
    lock.keepUntilExit();
    // Assigning an empty AnyLock drops the three functions and the object together, so the last
    // owner goes and the lock's destructor runs here.
    lock = AnyLock{};  // the object goes, the lock stays
    self.tell('k');
    self.hear();
    return 0;
  });
  ASSERT_EQ(holder.expect(), 'k');
  AnyLock lock = c.make(*this);
  EXPECT_FALSE(lock.acquire());
  holder.send('x');
  EXPECT_EQ(holder.join(), 0);
  EXPECT_TRUE(lock.acquire());  // the holder's end gave the unit back
  EXPECT_TRUE(lock.release());
}

// Test names may hold only letters, digits and underscores, so a new case's name must keep to
// these.
INSTANTIATE_TEST_SUITE_P(EveryClass, Contention, ::testing::ValuesIn(lockCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Locks, SystemLevelMutexHoldsOnceAndReleasesFreely) {
  keyed(tmp(), BOOTSTRAPPER_LOCK_ID);
  SystemLevelMutex lock(BOOTSTRAPPER_LOCK_ID);
  EXPECT_TRUE(lock.releaseLock());  // not held: nothing to do
  EXPECT_FALSE(lock.isLocked());
  EXPECT_TRUE(lock.acquireLock());
  EXPECT_TRUE(lock.acquireLock());
  EXPECT_TRUE(lock.isLocked());
  EXPECT_TRUE(SystemLevelMutex::IsLocked(BOOTSTRAPPER_LOCK_ID));
  // Two acquires need only one release: a repeated acquire succeeds without being counted.
  EXPECT_TRUE(lock.releaseLock());
  EXPECT_FALSE(SystemLevelMutex::IsLocked(BOOTSTRAPPER_LOCK_ID));
  EXPECT_NE(existingSet(tmp(), BOOTSTRAPPER_LOCK_ID), -1);  // the set stays
}

TEST_F(Locks, ProbesOfUnusedLocksCreateNothing) {
  keyed(tmp(), VX_WORKFLOW_LOCK_ID);
  keyed(tmp(), ZOR_WORKFLOW_LOCK_ID);
  // The file should not come into being; the key is recorded in case a probe makes it after all.
  keyed(tmp() + "/probe.lock", ZOR_WORKFLOW_LOCK_ID);
  EXPECT_FALSE(SystemLevelMutex::IsLocked(VX_WORKFLOW_LOCK_ID));
  // With no set there is nothing to wait for, so the wait reports success.
  EXPECT_TRUE(SystemLevelMutex(VX_WORKFLOW_LOCK_ID).waitUntilReleased());
  EXPECT_FALSE(NativeLock::IsLocked(ZOR_WORKFLOW_LOCK_ID, 255, LOCK_TYPE_TMP, nullptr, false));
  EXPECT_FALSE(NativeLock::IsLocked(ZOR_WORKFLOW_LOCK_ID, 255, LOCK_TYPE_TMP, "probe.lock", false));
  EXPECT_EQ(existingSet(tmp(), VX_WORKFLOW_LOCK_ID), -1);
  EXPECT_EQ(existingSet(tmp(), ZOR_WORKFLOW_LOCK_ID), -1);
  EXPECT_FALSE(sandbox.exists("/tmp/probe.lock"));
}

TEST_F(Locks, NativeLockProbeSeesAnotherProcessHolding) {
  keyed(tmp(), ZOR_WORKFLOW_LOCK_ID);
  ForkedChild holder([&](ForkedChild& self) {
    NativeLock lock(ZOR_WORKFLOW_LOCK_ID, 255, LOCK_TYPE_TMP, nullptr, false);
    if (!lock.acquireLock()) return 1;
    self.tell('h');
    self.hear();
    return 0;
  });
  ASSERT_EQ(holder.expect(), 'h');
  // One unit of 255 is taken and the probe says locked: it means that somebody holds a unit, not
  // that none is left.
  EXPECT_TRUE(NativeLock::IsLocked(ZOR_WORKFLOW_LOCK_ID, 255, LOCK_TYPE_TMP, nullptr, false));
  holder.kill(SIGKILL);
  EXPECT_FALSE(NativeLock::IsLocked(ZOR_WORKFLOW_LOCK_ID, 255, LOCK_TYPE_TMP, nullptr, false));
}

TEST_F(Locks, NativeLockCountsItsHolders) {
  keyed(tmp(), 0x5A);
  NativeLock a(0x5A, 2, LOCK_TYPE_TMP, "", false), b(0x5A, 2, LOCK_TYPE_TMP, "", false),
      c(0x5A, 2, LOCK_TYPE_TMP, "", false);
  EXPECT_EQ(a.keyFilePath(), tmp());
  EXPECT_FALSE(a.isLocked());
  // The count is of free units, not of holders: 2 at the start, 1 after a acquires, 0 after b
  // does.
  EXPECT_EQ(a.getCurrentLockCount(), 2);
  EXPECT_TRUE(a.acquireLock());
  EXPECT_TRUE(c.isLocked());
  EXPECT_EQ(a.getCurrentLockCount(), 1);
  EXPECT_TRUE(b.acquireLock());
  EXPECT_EQ(a.getCurrentLockCount(), 0);
  EXPECT_FALSE(c.acquireLock());
  EXPECT_TRUE(a.acquireLock());  // held already: no second unit
  EXPECT_TRUE(a.releaseLock());
  EXPECT_TRUE(a.releaseLock());
  // Had the second release given back another unit, the count would be 2 here.
  EXPECT_EQ(a.getCurrentLockCount(), 1);
  EXPECT_TRUE(c.acquireLock());
}

TEST_F(Locks, NativeLockWithWaitGetsTheUnitWhenTheHolderLetsGo) {
  keyed(tmp(), QBT_LOCK_ID);
  NativeLock lock(QBT_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
  ASSERT_TRUE(lock.acquireLock());
  ForkedChild waiter([&](ForkedChild& self) {
    NativeLock mine(QBT_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
    self.tell('w');
    // A wait argument of 0 does not mean giving up at once: the child has to stay blocked until
    // the parent releases.
    if (!mine.acquireLockWithWait(0)) return 1;
    self.tell('t');
    return 0;
  });
  ASSERT_EQ(waiter.expect(), 'w');
  // 'w' was sent before the wait began, so it proves little alone. Silence for this period shows
  // that the child is still waiting.
  EXPECT_EQ(waiter.expect(200), '\0');
  EXPECT_TRUE(lock.releaseLock());
  EXPECT_EQ(waiter.expect(), 't');
  EXPECT_EQ(waiter.join(), 0);
}

TEST_F(Locks, LastNativeLockToLeaveRemovesTheSet) {
  keyed(tmp(), QBT_LOCK_ID);
  auto first = std::make_unique<NativeLock>(QBT_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
  ForkedChild other([&](ForkedChild& self) {
    NativeLock mine(QBT_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
    // Sent after the constructor, so by now the child counts as a user of the set although it
    // holds no unit.
    self.tell('o');
    self.hear();
    return 0;
  });
  ASSERT_EQ(other.expect(), 'o');
  first.reset();
  EXPECT_NE(existingSet(tmp(), QBT_LOCK_ID), -1);  // the other process still has it open
  other.send('x');
  // The child returns from its function, so its lock object is destroyed before the exit and the
  // set loses its last user.
  EXPECT_EQ(other.join(), 0);
  EXPECT_EQ(existingSet(tmp(), QBT_LOCK_ID), -1);
}

TEST_F(Locks, LastUserDoesNotRemoveASetWhoseUnitIsTaken) {
  keyed(tmp(), QBT_LOCK_ID);
  auto lock = std::make_unique<NativeLock>(QBT_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
  // A process that has opened the set and taken the unit but not yet counted
  // itself as a user (the moment between the two steps).
  const int set = existingSet(tmp(), QBT_LOCK_ID);
  // Takes one unit from semaphore 0 by a raw call, bypassing the user count. IPC_NOWAIT makes it
  // fail rather than hang if the unit is gone.
  sembuf take{0, -1, IPC_NOWAIT};
  ASSERT_EQ(semop(set, &take, 1), 0);
  lock.reset();
  // Comparing with the old id also rules out a set that was removed and made again.
  EXPECT_EQ(existingSet(tmp(), QBT_LOCK_ID), set);
  EXPECT_TRUE(SystemLevelMutex::IsLocked(QBT_LOCK_ID));
}

TEST_F(Locks, SetRemovedUnderAnOpenNativeLockIsOpenedAgain) {
  keyed(tmp(), QBT_LOCK_ID);
  NativeLock lock(QBT_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
  const int first = existingSet(tmp(), QBT_LOCK_ID);
  ASSERT_EQ(semctl(first, 0, IPC_RMID), 0);
  // The id that the lock opened is dead now and semop on it would fail, so success means that it
  // looked up the key anew.
  EXPECT_TRUE(lock.acquireLock());
  EXPECT_NE(existingSet(tmp(), QBT_LOCK_ID), first);
  EXPECT_TRUE(lock.isLocked());
}

TEST_F(Locks, UserHomeKeyFileLiesInTheLoginUsersHome) {
  keyed(sandbox.home(), 0x45);
  keyed(sandbox.home() + "/user.lock", 0x45);
  // Without a name the home folder itself serves as the key file.
  EXPECT_EQ(NativeLock(0x45, 1, LOCK_TYPE_USER_HOME, nullptr, false).keyFilePath(), sandbox.home());
  EXPECT_EQ(NativeLock(0x45, 1, LOCK_TYPE_USER_HOME, "user.lock", false).keyFilePath(),
            sandbox.home() + "/user.lock");
  EXPECT_TRUE(sandbox.exists("/Users/" + sandbox.consoleUser() + "/user.lock"));
}

TEST_F(Locks, KeyFilesAreMadeWhenMissingAndNeverDeleted) {
  keyed(tmp() + "/install.lock", ZQZ_INSTALL_LOCK_ID);
  keyed(tmp() + "/named.key", DEPLOYMENT_LOCK_ID);
  struct stat before {};
  {
    NativeLock lock(ZQZ_INSTALL_LOCK_ID, 1, LOCK_TYPE_TMP, "install.lock", false);
    EXPECT_EQ(lock.keyFilePath(), tmp() + "/install.lock");
    // The inode is noted while the locks exist and compared after they are destroyed.
    ASSERT_EQ(stat(lock.keyFilePath().c_str(), &before), 0);
    NamedSystemLevelMutex named(tmp() + "/named.key", DEPLOYMENT_LOCK_ID);
    EXPECT_TRUE(named.createdKeyFile());
    EXPECT_TRUE(named.acquireLock());
    NamedSystemLevelMutex again(tmp() + "/named.key", DEPLOYMENT_LOCK_ID);
    EXPECT_FALSE(again.createdKeyFile());
    EXPECT_TRUE(again.isLocked());
  }
  // Deleting a key file would give the next process another key for the same lock.
  struct stat after {};
  ASSERT_EQ(stat((tmp() + "/install.lock").c_str(), &after), 0);
  // ftok uses the inode, so a file deleted and made again under the same name could yield a
  // different key.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(sandbox.exists("/tmp/named.key"));
}

TEST_F(Locks, SystemLevelMutexProbeSeesTheInstallNativeLock) {
  keyed(tmp(), ZQZ_INSTALL_LOCK_ID);
  ForkedChild holder([&](ForkedChild& self) {
    NativeLock lock(ZQZ_INSTALL_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
    if (!lock.acquireLock()) return 1;
    self.tell('h');
    self.hear();
    lock.releaseLock();
    self.tell('r');
    // Keeps the child alive during the parent's last probe, so the free result comes from
    // releaseLock and not from the process ending.
    self.hear();
    return 0;
  });
  ASSERT_EQ(holder.expect(), 'h');
  EXPECT_TRUE(SystemLevelMutex::IsLocked(ZQZ_INSTALL_LOCK_ID));
  holder.send('g');
  ASSERT_EQ(holder.expect(), 'r');
  EXPECT_FALSE(SystemLevelMutex::IsLocked(ZQZ_INSTALL_LOCK_ID));
}

TEST_F(Locks, WaitUntilReleasedReturnsWhenTheHolderLetsGo) {
  keyed(tmp(), DEPLOYMENT_LOCK_ID);
  SystemLevelMutex lock(DEPLOYMENT_LOCK_ID);
  ASSERT_TRUE(lock.acquireLock());
  ForkedChild waiter([&](ForkedChild& self) {
    SystemLevelMutex mine(DEPLOYMENT_LOCK_ID);
    self.tell('w');
    if (!mine.waitUntilReleased()) return 1;
    self.tell('d');
    // Waiting must not take the lock. Exit code 1 means the wait failed, 2 that the lock was still
    // held afterwards.
    return mine.isLocked() ? 2 : 0;
  });
  ASSERT_EQ(waiter.expect(), 'w');
  EXPECT_EQ(waiter.expect(200), '\0');
  EXPECT_TRUE(lock.releaseLock());
  EXPECT_EQ(waiter.expect(), 'd');
  EXPECT_EQ(waiter.join(), 0);
  EXPECT_FALSE(lock.isLocked());
}

TEST_F(Locks, UnusableKeysFail) {
  NativeLock noName(HOST_INSTANCE_LOCK_ID, 1, LOCK_TYPE_PATH, nullptr, false);
  EXPECT_FALSE(noName.createLock());
  EXPECT_FALSE(noName.acquireLock());
  EXPECT_TRUE(noName.releaseLock());
  EXPECT_EQ(noName.getCurrentLockCount(), 0);
  EXPECT_FALSE(noName.isLocked());
  // For the same unusable key the static probe answers locked while the object's isLocked answers
  // no, so the two are not interchangeable.
  EXPECT_TRUE(NativeLock::IsLocked(HOST_INSTANCE_LOCK_ID, 1, LOCK_TYPE_PATH, nullptr, false));
  NativeLock noHolders(0x33, 0, LOCK_TYPE_TMP, nullptr, false);
  EXPECT_FALSE(noHolders.acquireLock());
  // The folder is missing, so the key file cannot be made.
  NamedSystemLevelMutex missingFolder(tmp() + "/none/key", 0x34);
  EXPECT_FALSE(missingFolder.acquireLock());
  EXPECT_FALSE(missingFolder.isLocked());
}

TEST(LockRoots, TwoSandboxesNeverShareALock) {
  // Held in one root, the same lock id is free in another.
  auto first = std::make_unique<Sandbox>();
  const std::string firstTmp = first->path("/tmp");
  SystemLevelMutex held(BOOTSTRAPPER_LOCK_ID);
  ASSERT_TRUE(held.acquireLock());
  Sandbox second;
  // The newest sandbox is now the root, so the same id leads to another folder and thereby another
  // key.
  EXPECT_FALSE(SystemLevelMutex::IsLocked(BOOTSTRAPPER_LOCK_ID));
  {
    SystemLevelMutex other(BOOTSTRAPPER_LOCK_ID);
    EXPECT_TRUE(other.acquireLock());
  }
  // The object keeps to the set it opened under the first root, although the root has changed
  // since.
  EXPECT_TRUE(held.releaseLock());
  // There is no fixture to clean up here. Both sandboxes are still alive, so ftok can still read
  // their folders.
  for (const std::string& dir : {firstTmp, second.path("/tmp")}) {
    const int set = existingSet(dir, BOOTSTRAPPER_LOCK_ID);
    if (set != -1) semctl(set, 0, IPC_RMID);
  }
}
