#pragma once
// A counted system-wide lock: up to `holder count` holders at once, over a
// System V set of two semaphores, the lock semaphore (free units) and the user
// semaphore (how many NativeLock objects, in all processes, have the set open).
// Units and user entries are given back when their process ends.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace KIVAUtils {

// Where a NativeLock's key file lies.
enum LockType : int32_t {
  LOCK_TYPE_TMP = 0,        // <root>/tmp, or the file of that name inside it
  LOCK_TYPE_USER_HOME = 1,  // the login user's home, or the file of that name inside it
  LOCK_TYPE_PATH = 2,       // the name itself, a full path (a name is required)
};

class NativeLock {
 public:
  // Forms the key file path, makes an empty key file there when none exists
  // (it is never deleted again: another process may be keyed on it) and opens
  // the set. lockSemaphoreIsSecond: false puts the lock semaphore at index 0.
  NativeLock(int32_t id, int32_t holderCount, LockType type, const char* name,
             bool lockSemaphoreIsSecond);
  NativeLock(int32_t id, int32_t holderCount, LockType type, const std::string& name,
             bool lockSemaphoreIsSecond);
  // releaseLock(), then leaves the user semaphore; the last user removes the set.
  ~NativeLock();
  NativeLock(const NativeLock&) = delete;
  NativeLock& operator=(const NativeLock&) = delete;

  // Opens or creates the set and counts this object as a user.
  bool createLock();
  // Takes one unit without waiting.
  bool acquireLock();
  // Takes one unit, waiting as long as it takes; the argument is not used.
  bool acquireLockWithWait(long unused = 0);
  // Gives a held unit back; true when not held afterwards.
  bool releaseLock();
  // Leaves a held unit to the process's end: this object forgets the set,
  // its destructor neither gives the unit back nor leaves the user
  // semaphore, and the system undoes both when the process ends. For locks
  // held for the program's life by an object that goes before then.
  void keepUntilExit();
  // Free units of the lock semaphore; 0 when no set is open.
  int getCurrentLockCount();
  // True when at least one unit is held, by any process; false with no set open.
  bool isLocked();

  const std::string& keyFilePath() const { return keyFilePath_; }

  // True when the lock is held by someone. Probes only: makes no key file and
  // no set. A set or key file that exists but cannot be read counts as locked.
  static bool IsLocked(int32_t id, int32_t holderCount, LockType type, const char* name,
                       bool lockSemaphoreIsSecond);

 private:
  static std::string keyFileFor(LockType type, const char* name);
  int join(int set);
  bool take(int flags);
  void leave();

  int32_t id_;
  int32_t semId_ = -1;
  int32_t holderCount_;
  bool held_ = false;
  std::string keyFilePath_;
  int lockIndex_;
  int userIndex_;
};

}  // namespace KIVAUtils
