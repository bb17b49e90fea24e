#pragma once
// The download engine's mutex (not recursive). A failing system call is
// unrecoverable: one log line, then the process ends with -21 (init), -22
// (acquire), -23 (release) or -24 (delete).

#include <pthread.h>

#include "download/engine/Private.h"

class DLELock {
 public:
  DLELock() = default;
  ~DLELock() = default;
  DLELock(const DLELock&) = delete;
  DLELock& operator=(const DLELock&) = delete;

  void init();
  void acquireLock();
  void freeLock();
  void deleteLock();

 private:
  pthread_mutex_t mutex_{};
};

// Holds a DLELock for a scope.
class DLELockGuard {
 public:
  explicit DLELockGuard(DLELock& lock) : lock_(lock) { lock_.acquireLock(); }
  ~DLELockGuard() { lock_.freeLock(); }
  DLELockGuard(const DLELockGuard&) = delete;
  DLELockGuard& operator=(const DLELockGuard&) = delete;

 private:
  DLELock& lock_;
};
