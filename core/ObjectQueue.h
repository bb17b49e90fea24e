#pragma once
// A FIFO of pointers with its own plain lock. Destroying the queue does not
// delete pointers still in it.

#include <deque>

#include "utility/NativeCriticalSection.h"

namespace core {

template <typename T>
class ObjectQueue {
 public:
  ObjectQueue() : lock_("") {}

  void push(T item) {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    items_.push_back(item);
  }
  // The front item; false when the queue is empty.
  bool pop(T& item) {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    if (items_.empty()) return false;
    item = items_.front();
    items_.pop_front();
    return true;
  }
  size_t count() {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    return items_.size();
  }

 private:
  KIVAUtils::NativeCriticalSection lock_;
  std::deque<T> items_;
};

}  // namespace core
