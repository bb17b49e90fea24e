#include "utility/BinaryLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <string>

#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"

using kiva::BinaryLock;
using lumora::testing::ForkedChild;
using lumora::testing::Sandbox;

namespace {

constexpr int32_t kLogFileLockId = 11;

int existingSet(const std::string& path, int id) {
  return semget(ftok(path.c_str(), id), 0, 0);
}

class BinaryLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A key is the file's inode and the id: a set another run left with the
    // same key (a killed process's) is no set of this test's, so the file
    // taken is one whose key is free.
    for (int n = 0; n < 50; ++n) {
      logFile = sandbox.writeFile("/Library/Logs/Test" + std::to_string(n) + ".log", "");
      if (existingSet(logFile, kLogFileLockId) == -1) return;
    }
    FAIL() << "every key file tried has a set of another run";
  }
  void TearDown() override {
    // Sets live in the kernel, beyond the sandbox: leave none behind.
    const int set = existingSet(logFile, kLogFileLockId);
    if (set != -1) semctl(set, 0, IPC_RMID);
  }
  Sandbox sandbox;
  std::string logFile;
};

}  // namespace

TEST_F(BinaryLockTest, LastOfTwoProcessesRemovesTheSet) {
  ForkedChild child([&](ForkedChild& self) {
    BinaryLock lock;
    if (!lock.create(logFile, kLogFileLockId)) return 1;
    self.tell('o');
    self.hear();
    if (!lock.finalize()) return 2;
    self.tell('f');
    self.hear();
    return 0;
  });
  ASSERT_EQ(child.expect(), 'o');
  BinaryLock lock;
  EXPECT_EQ(lock.getReferenceCount(), -1);
  ASSERT_TRUE(lock.create(logFile, kLogFileLockId));
  EXPECT_EQ(lock.getReferenceCount(), 2);
  child.send('f');
  ASSERT_EQ(child.expect(), 'f');
  EXPECT_EQ(lock.getReferenceCount(), 1);
  EXPECT_NE(existingSet(logFile, kLogFileLockId), -1);  // one user left
  child.send('x');
  EXPECT_EQ(child.join(), 0);
  EXPECT_TRUE(lock.finalize());
  EXPECT_EQ(existingSet(logFile, kLogFileLockId), -1);
  EXPECT_EQ(lock.getReferenceCount(), -1);
}

TEST_F(BinaryLockTest, HeldLockExcludesOtherProcessUntilHolderDies) {
  ForkedChild child([&](ForkedChild& self) {
    BinaryLock lock;
    if (!lock.create(logFile, kLogFileLockId) || !lock.wait()) return 1;
    self.tell('h');
    self.hear();  // held until killed
    return 0;
  });
  ASSERT_EQ(child.expect(), 'h');
  BinaryLock lock;
  ASSERT_TRUE(lock.create(logFile, kLogFileLockId));
  EXPECT_FALSE(lock.signal());
  child.kill(SIGKILL);
  EXPECT_TRUE(lock.signal());  // given back by the undo at the holder's exit
  EXPECT_FALSE(lock.signal());
  EXPECT_TRUE(lock.release());
  EXPECT_TRUE(lock.wait());
  EXPECT_TRUE(lock.release());
  // The killed user stopped counting at its exit, so the last finalize
  // still removes the set instead of leaving it in the kernel for good.
  EXPECT_EQ(lock.getReferenceCount(), 1);
  EXPECT_TRUE(lock.finalize());
  EXPECT_EQ(existingSet(logFile, kLogFileLockId), -1);
}

TEST_F(BinaryLockTest, BlockedWaiterGetsTheLockWhenItIsReleased) {
  BinaryLock lock;
  ASSERT_TRUE(lock.create(logFile, kLogFileLockId));
  ASSERT_TRUE(lock.wait());
  ForkedChild child([&](ForkedChild& self) {
    BinaryLock other;
    if (!other.create(logFile, kLogFileLockId)) return 1;
    self.tell('w');
    if (!other.wait()) return 2;
    self.tell('t');
    other.release();
    other.finalize();
    return 0;
  });
  ASSERT_EQ(child.expect(), 'w');
  EXPECT_EQ(child.expect(200), '\0');  // still waiting
  EXPECT_TRUE(lock.release());
  EXPECT_EQ(child.expect(), 't');
  EXPECT_EQ(child.join(), 0);
}

TEST_F(BinaryLockTest, SetRemovedUnderAnOpenLockIsJoinedAfresh) {
  BinaryLock lock;
  ASSERT_TRUE(lock.create(logFile, kLogFileLockId));
  const int first = existingSet(logFile, kLogFileLockId);
  ASSERT_EQ(semctl(first, 0, IPC_RMID), 0);
  EXPECT_TRUE(lock.wait());
  const int second = existingSet(logFile, kLogFileLockId);
  EXPECT_NE(second, -1);
  EXPECT_NE(second, first);
  EXPECT_EQ(lock.getReferenceCount(), 1);
  EXPECT_TRUE(lock.release());
}

TEST_F(BinaryLockTest, LastUserLeavesTheSetWhileTheLockIsTaken) {
  BinaryLock lock;
  ASSERT_TRUE(lock.create(logFile, kLogFileLockId));
  // Someone that has the set open and holds the lock but has not counted
  // itself in yet (the moment between opening and joining).
  const int set = existingSet(logFile, kLogFileLockId);
  sembuf take{1, -1, IPC_NOWAIT};
  ASSERT_EQ(semop(set, &take, 1), 0);
  EXPECT_TRUE(lock.finalize());
  EXPECT_EQ(existingSet(logFile, kLogFileLockId), set);  // not pulled away from the holder
}

TEST_F(BinaryLockTest, MissingKeyFileFails) {
  BinaryLock lock;
  EXPECT_FALSE(lock.create(sandbox.path("/Library/Logs/None.log"), kLogFileLockId));
  EXPECT_FALSE(lock.wait());
  EXPECT_FALSE(lock.signal());
  EXPECT_FALSE(lock.release());
  EXPECT_TRUE(lock.finalize());
}
