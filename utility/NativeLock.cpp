#include "utility/NativeLock.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/root/SystemRoot.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/LogLevel.h"
#include "utility/SysVSemaphore.h"
#include "utility/SystemLevelMutex.h"

namespace KIVAUtils {
namespace {

// The most units one System V semaphore can count.
constexpr int32_t kMaxHolders = 32767;

std::string loginUserHome() {
  std::string home;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_HOME, home)) return "";
  return home;
}

}  // namespace

std::string NativeLock::keyFileFor(LockType type, const char* name) {
  const std::string leaf = name ? name : "";
  std::string base;
  switch (type) {
    case LOCK_TYPE_TMP:
      base = lumora::platform::sysPath("/tmp");
      break;
    case LOCK_TYPE_USER_HOME:
      base = loginUserHome();
      if (base.empty()) return {};
      break;
    case LOCK_TYPE_PATH:
      return leaf;
    default:
      return {};
  }
  return leaf.empty() ? base : KIVAUtils::FileUtils::JoinedPath(base, {leaf});
}

NativeLock::NativeLock(int32_t id, int32_t holderCount, LockType type, const char* name,
                       bool lockSemaphoreIsSecond)
    : id_(id),
      holderCount_(holderCount),
      keyFilePath_(keyFileFor(type, name)),
      lockIndex_(lockSemaphoreIsSecond ? 1 : 0),
      userIndex_(lockSemaphoreIsSecond ? 0 : 1) {
  CreateLockKeyFile(keyFilePath_);
  createLock();
}

NativeLock::NativeLock(int32_t id, int32_t holderCount, LockType type, const std::string& name,
                       bool lockSemaphoreIsSecond)
    : NativeLock(id, holderCount, type, name.c_str(), lockSemaphoreIsSecond) {}

NativeLock::~NativeLock() {
  releaseLock();
  leave();
}

int NativeLock::join(int set) {
  const int rc = sysv::apply(set, {sysv::op(userIndex_, 1, SEM_UNDO | IPC_NOWAIT)});
  if (rc == 0) semId_ = set;
  return rc;
}

bool NativeLock::createLock() {
  if (semId_ != -1) return true;
  if (keyFilePath_.empty() || holderCount_ < 1 || holderCount_ > kMaxHolders) return false;
  const key_t key = ftok(keyFilePath_.c_str(), id_);
  if (key == static_cast<key_t>(-1)) return false;
  for (int attempt = 0; attempt < sysv::kReopenAttempts; ++attempt) {
    const int set = sysv::openOrCreate(key, 2, {{lockIndex_, holderCount_}});
    if (!sysv::lastProblem().empty())
      UtilLog(nullptr, set == -1 ? kiva::ERROR : kiva::WARN, "NativeLock", "Lock %d (key file %s): %s",
              static_cast<int>(id_), keyFilePath_.c_str(), sysv::lastProblem().c_str());
    if (set == -1) return false;
    const int rc = join(set);
    if (rc == 0) return true;
    if (!sysv::isGone(rc)) return false;
    // The last user removed the set between our opening and joining it.
  }
  return false;
}

bool NativeLock::take(int flags) {
  if (held_) return true;
  for (int attempt = 0; attempt < sysv::kReopenAttempts; ++attempt) {
    if (!createLock()) return false;
    const int rc = sysv::apply(semId_, {sysv::op(lockIndex_, -1, SEM_UNDO | flags)});
    if (rc == 0) {
      held_ = true;
      return true;
    }
    if (!sysv::isGone(rc)) return false;
    semId_ = -1;  // removed under us: open the set that has the key now
  }
  return false;
}

bool NativeLock::acquireLock() { return take(IPC_NOWAIT); }

bool NativeLock::acquireLockWithWait(long /*unused*/) { return take(0); }

bool NativeLock::releaseLock() {
  if (!held_) return true;
  const int rc = sysv::apply(semId_, {sysv::op(lockIndex_, 1, SEM_UNDO)});
  if (rc != 0 && !sysv::isGone(rc)) return false;
  held_ = false;
  return true;
}

void NativeLock::keepUntilExit() {
  // The unit and the user entry were taken with undo.
  semId_ = -1;
  held_ = false;
}

int NativeLock::getCurrentLockCount() {
  if (semId_ == -1) return 0;
  const int v = sysv::value(semId_, lockIndex_);
  return v < 0 ? 0 : v;
}

bool NativeLock::isLocked() {
  if (semId_ == -1) return false;
  const int v = sysv::value(semId_, lockIndex_);
  return v >= 0 && v < holderCount_;
}

void NativeLock::leave() {
  if (semId_ == -1) return;
  const int set = semId_;
  semId_ = -1;
  // The last user leaves and takes every unit in one step, so that nobody can
  // hold or take a unit while the set is removed; a process that is opening
  // the set at that moment finds it gone and opens a fresh one.
  if (sysv::apply(set, {sysv::op(userIndex_, -1, SEM_UNDO | IPC_NOWAIT),
                        sysv::op(userIndex_, 0, IPC_NOWAIT),
                        sysv::op(lockIndex_, -holderCount_, SEM_UNDO | IPC_NOWAIT)}) == 0) {
    // Only the set's owner (or root) may remove it; otherwise it stays, free.
    if (!sysv::remove(set)) sysv::apply(set, {sysv::op(lockIndex_, holderCount_, SEM_UNDO)});
    return;
  }
  sysv::apply(set, {sysv::op(userIndex_, -1, SEM_UNDO | IPC_NOWAIT)});
}

bool NativeLock::IsLocked(int32_t id, int32_t holderCount, LockType type, const char* name,
                          bool lockSemaphoreIsSecond) {
  const std::string keyFile = keyFileFor(type, name);
  if (keyFile.empty()) return true;
  struct stat info;
  // Holders make the key file and never delete it: no file, no holder.
  if (stat(keyFile.c_str(), &info) != 0) return errno != ENOENT;
  const key_t key = ftok(keyFile.c_str(), id);
  if (key == static_cast<key_t>(-1)) return true;
  const int set = sysv::openExisting(key);
  if (set == -1) return errno != ENOENT;
  const int v = sysv::value(set, lockSemaphoreIsSecond ? 1 : 0);
  return v < 0 || v < holderCount;
}

}  // namespace KIVAUtils
