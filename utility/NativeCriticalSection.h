#pragma once
// In-process critical sections. A named one is recursive: its holder may enter
// again and leaves as often as it entered. An unnamed one is a plain mutex that
// its holder must not enter twice.

#include <pthread.h>

#include <string>

namespace KIVAUtils {

class NativeCriticalSection {
 public:
  explicit NativeCriticalSection(std::string name);
  // Must be left as often as it was entered before it goes.
  ~NativeCriticalSection();
  NativeCriticalSection(const NativeCriticalSection&) = delete;
  NativeCriticalSection& operator=(const NativeCriticalSection&) = delete;

  void enter();
  void leave();

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pthread_mutex_t recursiveLock_;
  bool plainMutex_;
  pthread_mutex_t mutex_;
};

// Holds a critical section for its scope, also when the scope ends by an exception.
class AutoAcquireCriticalSection {
 public:
  explicit AutoAcquireCriticalSection(NativeCriticalSection& section) : section_(section) {
    section_.enter();
  }
  ~AutoAcquireCriticalSection() { section_.leave(); }
  AutoAcquireCriticalSection(const AutoAcquireCriticalSection&) = delete;
  AutoAcquireCriticalSection& operator=(const AutoAcquireCriticalSection&) = delete;

 private:
  NativeCriticalSection& section_;
};

}  // namespace KIVAUtils
