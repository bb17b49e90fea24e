#pragma once
// A double-ended queue shared between threads. The queue owns what it holds
// only as far as the element type does (unique_ptr elements are destroyed
// with it, raw pointers are not).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "download/engine/Private.h"

namespace dle {

template <typename T>
class ObjectQueue {
 public:
  void push(T element) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      queue_.push_back(std::move(element));
    }
    arrived_.notify_one();
  }
  void pushFront(T element) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      queue_.push_front(std::move(element));
    }
    arrived_.notify_one();
  }
  // Takes the front element; false when the queue is empty.
  bool pop(T& element) {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.empty()) return false;
    element = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }
  // Waits up to timeout for the queue to hold an element; true when it does.
  // interrupt() ends the wait early.
  bool waitForElement(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    const uint64_t generation = generation_;
    return arrived_.wait_for(guard, timeout,
                             [&] { return !queue_.empty() || generation_ != generation; }) &&
           !queue_.empty();
  }
  void interrupt() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++generation_;
    }
    arrived_.notify_all();
  }
  size_t size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size();
  }
  // Removes every element (destroying what the element type owns).
  void clear() {
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> guard(lock_);
      dropped.swap(queue_);
    }
  }

 private:
  std::deque<T> queue_;
  uint64_t generation_ = 0;
  mutable std::mutex lock_;
  std::condition_variable arrived_;
};

}  // namespace dle
