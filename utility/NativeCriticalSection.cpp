/*
 * Wraps a pthread mutex whose kind, plain or recursive, is fixed at construction by whether the
 * name is empty.
 */
#include "utility/NativeCriticalSection.h"

#include <utility>

namespace KIVAUtils {

NativeCriticalSection::NativeCriticalSection(std::string name) : plainMutex_(name.empty()) {
  if (plainMutex_) {
    pthread_mutex_init(&mutex_, nullptr);
    return;
  }
  name_ = std::move(name);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&recursiveLock_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

NativeCriticalSection::~NativeCriticalSection() {
  // The constructor initialises only the mutex that plainMutex_ selects; destroying, locking or
  // unlocking the other one would be undefined behaviour.
  pthread_mutex_destroy(plainMutex_ ? &mutex_ : &recursiveLock_);
}

void NativeCriticalSection::enter() { pthread_mutex_lock(plainMutex_ ? &mutex_ : &recursiveLock_); }

void NativeCriticalSection::leave() {
  pthread_mutex_unlock(plainMutex_ ? &mutex_ : &recursiveLock_);
}

}  // namespace KIVAUtils
