/*
 * Wraps a recursive mutex that needs init before the first lock and deleteLock after the last
 * unlock; being recursive, it lets the thread that holds it lock again without deadlock.
 */
#include "uihelper/PlatformLock.h"

#include <cstdlib>

bool PlatformLock::init() {
  if (pthread_mutexattr_init(&attribute_) != 0 ||
      pthread_mutexattr_settype(&attribute_, PTHREAD_MUTEX_RECURSIVE) != 0 ||
      pthread_mutex_init(&mutex_, &attribute_) != 0)
    exit(-21);
  initialised_ = 1;
  return true;
}

int PlatformLock::acquireLock() {
  if (pthread_mutex_lock(&mutex_) != 0) exit(-22);
  return 0;
}

int PlatformLock::freeLock() {
  if (pthread_mutex_unlock(&mutex_) != 0) exit(-23);
  return 0;
}

void PlatformLock::deleteLock() {
  if (pthread_mutex_destroy(&mutex_) != 0) exit(-24);
  pthread_mutexattr_destroy(&attribute_);
  initialised_ = 0;
}
