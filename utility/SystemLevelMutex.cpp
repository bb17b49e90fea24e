/*
 * Turns one System V semaphore per key into a try-lock, with the holder's state kept in held_ and
 * semId_. Both classes form a key with ftok and pass it to the same key-taking helpers, which open
 * the set through the sysv layer and move the semaphore between 1 and 0 with undo. That layer
 * keeps its last problem per thread, so noteProblem has to run on the calling thread before
 * another set is opened.
 */
#include "utility/SystemLevelMutex.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders/FolderWalk.h"
#include "platform/root/SystemRoot.h"
#include "utility/LogHooks.h"
#include "utility/LogLevel.h"
#include "utility/SysVSemaphore.h"

namespace KIVAUtils {

// False covers both a file that was already there and one that could not be made, so callers learn
// from ftok whether the path is usable. O_EXCL settles a race: one creator gets true, the other
// false.
bool CreateLockKeyFile(const std::string& path) {
  if (path.empty()) return false;
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd == -1) return false;
  close(fd);
  return true;
}

SystemLevelMutex::SystemLevelMutex(int32_t id) : id_(id) {}

SystemLevelMutex::~SystemLevelMutex() { releaseHeld(); }

namespace {
constexpr const char* kComponent = "SystemLevelMutex";

std::string problemText(const std::string& keyFile, int32_t id) {
  return "Lock " + std::to_string(id) + " (key file " + keyFile + "): " + sysv::lastProblem();
}
}  // namespace

key_t SystemLevelMutex::key() const {
  // ftok uses the low 8 bits of the id, so ids that agree there share a key: 36875944 (0x232AEA8)
  // counts as 0xA8, 2097308744 (0x7D026448) as 0x48.
  return ftok(lumora::platform::sysPath("/tmp").c_str(), id_);
}

std::string SystemLevelMutex::keyFile() const { return lumora::platform::sysPath("/tmp"); }

void SystemLevelMutex::noteProblem(bool failed) {
  if (sysv::lastProblem().empty()) return;
  lastError_ = problemText(keyFile(), id_);
  KIVAUtils::UtilLog(nullptr, failed ? kiva::ERROR : kiva::WARN, kComponent, "%s",
                     lastError_.c_str());
}

bool SystemLevelMutex::acquireWithKey(key_t key) {
  if (held_) return true;
  lastError_.clear();
  // openOrCreate rejects this key before it clears the thread's last problem, so going on would
  // log an old one.
  if (key == static_cast<key_t>(-1)) return false;
  for (int attempt = 0; attempt < sysv::kReopenAttempts; ++attempt) {
    const int set = sysv::openOrCreate(key, 1, {{0, 1}});
    noteProblem(set == -1);
    if (set == -1) return false;
    const int rc = sysv::apply(set, {sysv::op(0, -1, IPC_NOWAIT | SEM_UNDO)});
    if (rc == 0) {
      semId_ = set;
      held_ = true;
      return true;
    }
    if (!sysv::isGone(rc)) return false;  // held by another process, or an error
  }
  return false;
}

bool SystemLevelMutex::releaseHeld() {
  if (!held_) return true;
  if (semId_ == -1) return false;
  // Undo is needed here too: taking the unit recorded a +1 for process exit, and this step cancels
  // it. Without the flag the value would go from 0 to 1 now and to 2 at exit, letting two
  // processes in.
  const int rc = sysv::apply(semId_, {sysv::op(0, 1, SEM_UNDO)});
  // A set that has gone holds nobody: the lock is not held either way.
  if (rc != 0 && !sysv::isGone(rc)) return false;
  semId_ = -1;
  held_ = false;
  return true;
}

bool SystemLevelMutex::isLockedWithKey(key_t key) {
  if (key == static_cast<key_t>(-1)) return false;
  const int set = sysv::openExisting(key);
  // A refused set holds nobody of ours; taking the lock reports it.
  return set != -1 && sysv::value(set, 0) == 0;
}

bool SystemLevelMutex::waitUntilReleasedWithKey(key_t key) {
  if (key == static_cast<key_t>(-1)) return false;
  for (int attempt = 0; attempt < sysv::kReopenAttempts; ++attempt) {
    const int set = sysv::openExisting(key);
    if (set == -1) return true;  // no set: nobody holds the lock
    // Blocks until the unit is free; undo returns it if the process dies before the next step.
    int rc = sysv::apply(set, {sysv::op(0, -1, SEM_UNDO)});
    if (sysv::isGone(rc)) continue;
    if (rc != 0) return false;
    rc = sysv::apply(set, {sysv::op(0, 1, SEM_UNDO)});
    return rc == 0 || sysv::isGone(rc);
  }
  return false;
}

bool SystemLevelMutex::acquireLock() { return acquireWithKey(key()); }
bool SystemLevelMutex::releaseLock() { return releaseHeld(); }
void SystemLevelMutex::keepUntilExit() {
  // The unit was taken with undo: the process's end returns it.
  semId_ = -1;
  held_ = false;
}
bool SystemLevelMutex::isLocked() { return isLockedWithKey(key()); }
bool SystemLevelMutex::waitUntilReleased() {
  const bool released = waitUntilReleasedWithKey(key());
  noteProblem(false);
  return released;
}

bool SystemLevelMutex::IsLocked(int32_t id) { return SystemLevelMutex(id).isLocked(); }

NamedSystemLevelMutex::NamedSystemLevelMutex(const std::string& keyFilePath, int32_t id)
    : SystemLevelMutex(id), keyFilePath_(keyFilePath) {
  // The file has to exist before ftok reads its inode. The key is fixed here, so replacing the
  // file later does not move this object to another set.
  createdKeyFile_ = CreateLockKeyFile(keyFilePath_);
  key_ = keyFilePath_.empty() ? static_cast<key_t>(-1) : ftok(keyFilePath_.c_str(), id);
}

NamedSystemLevelMutex::~NamedSystemLevelMutex() { releaseHeld(); }

bool NamedSystemLevelMutex::acquireLock() { return acquireWithKey(key_); }
bool NamedSystemLevelMutex::releaseLock() { return releaseHeld(); }
bool NamedSystemLevelMutex::isLocked() { return isLockedWithKey(key_); }
bool NamedSystemLevelMutex::waitUntilReleased() {
  const bool released = waitUntilReleasedWithKey(key_);
  noteProblem(false);
  return released;
}

}  // namespace KIVAUtils
