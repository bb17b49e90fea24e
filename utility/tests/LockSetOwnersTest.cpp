// The lock sets' keys are predictable: a set may already be at one, left by
// a creator that died before setting it up, or made by another local user.
// Neither may block a lock for good or take it over.

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/ForkedChild.h"
#include "testing/OtherUser.h"
#include "platform/root/SystemRoot.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

using namespace KIVAUtils;
using lumora::testing::ForkedChild;
using lumora::testing::Sandbox;

namespace {

// What the utility library logs, through its plain log function.
std::mutex logMutex;
std::vector<std::string> logLines;

void captureLog(int32_t, const char*, const char*, const char*, const char*, const char* format,
                ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(logMutex);
  logLines.push_back(text);
}

std::string logged(const std::string& part) {
  std::lock_guard<std::mutex> hold(logMutex);
  for (const std::string& line : logLines)
    if (line.find(part) != std::string::npos) return line;
  return {};
}

struct Lock {
  std::function<bool()> acquire;
  std::function<bool()> release;
  std::shared_ptr<void> object;
};

struct LockClass {
  const char* name;
  std::function<Lock()> make;
  std::string keyFile;  // below the sandbox root
  int32_t id;
};

void PrintTo(const LockClass& c, std::ostream* out) { *out << c.name; }

template <typename T>
Lock wrap(std::shared_ptr<T> lock) {
  return {[lock] { return lock->acquireLock(); }, [lock] { return lock->releaseLock(); }, lock};
}

const std::vector<LockClass>& lockClasses() {
  static const std::vector<LockClass> classes = {
      {"SystemLevelMutex",
       [] { return wrap(std::make_shared<SystemLevelMutex>(BOOTSTRAPPER_LOCK_ID)); }, "/tmp",
       BOOTSTRAPPER_LOCK_ID},
      {"NamedSystemLevelMutex",
       [] {
         return wrap(std::make_shared<NamedSystemLevelMutex>(
             lumora::platform::sysPath("/tmp/deploy.key"), DEPLOYMENT_LOCK_ID));
       },
       "/tmp/deploy.key", DEPLOYMENT_LOCK_ID},
      {"NativeLock",
       [] { return wrap(std::make_shared<NativeLock>(QBT_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false)); },
       "/tmp", QBT_LOCK_ID},
  };
  return classes;
}

class LockSetOwners : public ::testing::TestWithParam<LockClass> {
 public:
  void SetUp() override {
    SetLogger(captureLog, nullptr);
    const LockClass& c = GetParam();
    keyFile = sandbox.path(c.keyFile);
    if (!FileUtils::PathExists(keyFile)) sandbox.writeFile(c.keyFile, "");
    key = ftok(keyFile.c_str(), c.id);
    ASSERT_NE(key, -1);
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(key));
    keyText = hex;
  }
  void TearDown() override {
    SetLogger(nullptr, nullptr);
    removeSet();
  }
  void removeSet() {
    const int set = semget(key, 0, 0);
    if (set != -1) semctl(set, 0, IPC_RMID);
  }
  // A set at the key as a creator leaves it: `setUp` tells whether it went
  // on to give the values (the lock's unit free or taken).
  static bool makeSet(key_t key, bool setUp, int value) {
    const int set = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
    if (set == -1) return false;
    if (!setUp) return true;
    // +0 on a 0 marks the set as set up as well.
    sembuf op{0, static_cast<short>(value), IPC_NOWAIT};
    return semop(set, &op, 1) == 0;
  }

  Sandbox sandbox;
  std::string keyFile;
  key_t key = -1;
  std::string keyText;
};

}  // namespace

TEST_P(LockSetOwners, ASetOfOursNeverSetUpIsMadeAgain) {
  ASSERT_TRUE(makeSet(key, false, 0));
  const int stale = semget(key, 0, 0);
  Lock lock = GetParam().make();
  EXPECT_TRUE(lock.acquire());
  EXPECT_NE(semget(key, 0, 0), stale) << "the leftover set went";
  const std::string line = logged(keyText);
  EXPECT_NE(line.find("never set up"), std::string::npos) << line;
  // The set made again is a working lock: another process cannot take it.
  ForkedChild other([&](ForkedChild&) { return GetParam().make().acquire() ? 0 : 1; });
  EXPECT_EQ(other.join(), 1);
  EXPECT_TRUE(lock.release());
}

TEST_P(LockSetOwners, ASetOfAnotherUserIsRefusedByNameAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  lumora::testing::OtherUser nobody;
  ASSERT_TRUE(lumora::testing::nobodyUser(nobody));
  struct Case {
    const char* name;
    bool setUp;
    int value;
  };
  for (const Case c : {Case{"free", true, 1}, Case{"taken", true, 0}, Case{"never set up", false, 0}}) {
    SCOPED_TRACE(c.name);
    removeSet();
    {
      std::lock_guard<std::mutex> hold(logMutex);
      logLines.clear();
    }
    const key_t k = key;
    ASSERT_TRUE(lumora::testing::asOtherUser(nobody, "/", [&](int) { return makeSet(k, c.setUp, c.value); }));
    Lock lock = GetParam().make();
    EXPECT_FALSE(lock.acquire());
    const std::string line = logged(keyText);
    EXPECT_NE(line.find("owner uid " + std::to_string(nobody.uid)), std::string::npos) << line;
    EXPECT_NE(line.find("refused"), std::string::npos) << line;
    EXPECT_NE(line.find(keyFile), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryClass, LockSetOwners, ::testing::ValuesIn(lockClasses()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LockSetRace, TwoProcessesMakingTheSetAtOnceShareOneLock) {
  Sandbox sandbox;
  const key_t key = ftok(sandbox.path("/tmp").c_str(), BOOTSTRAPPER_LOCK_ID);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Each child takes the lock on 'a', answers 'y' or 'n', gives it back on 'r'.
    auto body = [](ForkedChild& self) {
      SystemLevelMutex lock(BOOTSTRAPPER_LOCK_ID);
      for (char c = self.hear(); c != '\0' && c != 'q'; c = self.hear()) {
        if (c == 'a') {
          const bool got = lock.acquireLock();
          // 'p': the set layer found something wrong with a set just made.
          self.tell(!lock.lastError().empty() ? 'p' : got ? 'y' : 'n');
        }
        if (c == 'r') self.tell(lock.releaseLock() ? 'r' : 'e');
      }
      return 0;
    };
    ForkedChild first(body), second(body);
    first.send('a');
    second.send('a');
    const char a = first.expect(), b = second.expect();
    ASSERT_TRUE((a == 'y' && b == 'n') || (a == 'n' && b == 'y')) << a << b;
    ForkedChild& holder = a == 'y' ? first : second;
    ForkedChild& waiter = a == 'y' ? second : first;
    holder.send('r');
    EXPECT_EQ(holder.expect(), 'r');
    waiter.send('a');
    EXPECT_EQ(waiter.expect(), 'y');
    first.send('q');
    second.send('q');
    EXPECT_EQ(first.join(), 0);
    EXPECT_EQ(second.join(), 0);
    const int set = semget(key, 0, 0);
    if (set != -1) semctl(set, 0, IPC_RMID);
  }
}
