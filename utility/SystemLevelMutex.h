#pragma once
// System-wide mutexes over one System V semaphore (1 free, 0 held). Acquiring
// never waits, and the semaphore is given back when the holding process ends.
// The set stays in the system after use. A set at the key that another user
// made is refused, and one never set up is made again (SysVSemaphore.h);
// lastError() and the log name the set.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace KIVAUtils {

// Keyed by ftok(<root>/tmp, id).
class SystemLevelMutex {
 public:
  explicit SystemLevelMutex(int32_t id);
  // releaseLock().
  virtual ~SystemLevelMutex();
  SystemLevelMutex(const SystemLevelMutex&) = delete;
  SystemLevelMutex& operator=(const SystemLevelMutex&) = delete;

  // Takes the lock without waiting; true when this object holds it (also when
  // it held it already).
  virtual bool acquireLock();
  // True when the lock is not held afterwards; false when giving it back fails.
  virtual bool releaseLock();
  // True when the set exists and some process (this object included) holds
  // the lock. Creates nothing.
  virtual bool isLocked();
  // Waits until nobody holds the lock and leaves it free. Must not be called
  // while this object holds it.
  virtual bool waitUntilReleased();
  // Leaves a held lock to the process's end: this object forgets it, its
  // destructor gives nothing back, and the system gives the unit back when
  // the process ends. For locks held for the program's life by an object
  // that goes before then.
  void keepUntilExit();

  static bool IsLocked(int32_t id);

  // Why the last call could not use the lock's set (a set of another user,
  // one never set up), naming its key and owner; empty when nothing was wrong.
  const std::string& lastError() const { return lastError_; }

 protected:
  // The key of this lock's set; -1 when none can be formed.
  virtual key_t key() const;
  // The file the key is made from, for messages.
  virtual std::string keyFile() const;
  // Logs what the set layer found wrong, if anything, and keeps it as lastError().
  void noteProblem(bool failed);
  bool acquireWithKey(key_t key);
  bool releaseHeld();
  static bool isLockedWithKey(key_t key);
  static bool waitUntilReleasedWithKey(key_t key);

  int32_t id_;
  int32_t semId_ = -1;
  bool held_ = false;
  std::string lastError_;
};

// The same with a key file of the caller's choosing, made (empty) when missing.
// The key file is never deleted: another process may be keyed on it, and a
// new file would give the next process a different key for the same lock.
class NamedSystemLevelMutex : public SystemLevelMutex {
 public:
  NamedSystemLevelMutex(const std::string& keyFilePath, int32_t id);
  ~NamedSystemLevelMutex() override;

  bool acquireLock() override;
  bool releaseLock() override;
  bool isLocked() override;
  bool waitUntilReleased() override;

  // True when the constructor had to create the key file.
  bool createdKeyFile() const { return createdKeyFile_; }

 protected:
  key_t key() const override { return key_; }
  std::string keyFile() const override { return keyFilePath_; }

 private:
  std::string keyFilePath_;
  bool createdKeyFile_ = false;
  key_t key_ = -1;
};

// Creates an empty file at path when nothing is there; true when it did.
// Shared by the lock classes for their key files.
bool CreateLockKeyFile(const std::string& path);

}  // namespace KIVAUtils
