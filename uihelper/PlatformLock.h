#pragma once
// The recursive process lock of the log function. A failing mutex call ends
// the process: -21 initialising, -22 locking, -23 unlocking, -24 destroying.

#include <pthread.h>

#include <cstdint>

class PlatformLock {
 public:
  PlatformLock() = default;
  // Nothing: the lock is destroyed explicitly with deleteLock.
  ~PlatformLock() {}
  PlatformLock(const PlatformLock&) = delete;
  PlatformLock& operator=(const PlatformLock&) = delete;

  bool init();
  int acquireLock();
  int freeLock();
  void deleteLock();

  bool initialised() const { return initialised_ == 1; }

 private:
  int32_t initialised_ = 0;
  pthread_mutex_t mutex_{};
  pthread_mutexattr_t attribute_{};
};
