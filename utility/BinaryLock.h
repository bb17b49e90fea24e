#pragma once
// The lock with which the file log targets of several processes take turns
// writing one log file: a System V set of two semaphores keyed by the log
// file's path, semaphore 0 the number of users, semaphore 1 the lock (1 free,
// 0 held). Taking the lock is undone when the taker ends; the user count is not.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kiva {

class BinaryLock {
 public:
  BinaryLock() = default;
  // finalize() when a set is open.
  ~BinaryLock();
  BinaryLock(const BinaryLock&) = delete;
  BinaryLock& operator=(const BinaryLock&) = delete;

  // Opens or creates the set for ftok(keyFilePath, id) and adds one user.
  bool create(const std::string& keyFilePath, int32_t id);
  // Takes the lock, waiting as long as it takes.
  bool wait();
  // Takes the lock without waiting.
  bool signal();
  // Gives the lock back.
  bool release();
  // The user count, -1 when no set is open.
  int getReferenceCount() const;
  // Leaves the set; the last user removes it.
  bool finalize();

 private:
  bool open();
  bool take(int flags);

  int semId_ = -1;
  key_t key_ = -1;
};

}  // namespace kiva
