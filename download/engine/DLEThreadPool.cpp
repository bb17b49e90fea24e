/*
 * Runs a set of worker threads kept in a map by connection index, each with a flag that says
 * whether it takes part in the download. initThreads fills the map. The activate and deactivate
 * calls flip the flags and keep activeCount_ in step, while pauseAllThreads leaves the flags
 * alone, so that resumeAllActiveThreads wakes the same threads again. lock_ guards the map and the
 * counts; terminateAllLocked expects its caller to hold it.
 */
#include "download/engine/DLEThreadPool.h"

#include <chrono>
#include <thread>

#include "download/engine/DLELog.h"
#include "platform/pauses/Pauses.h"

bool DLEThreadPool::initThreads(uint32_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  // An earlier set is ended first, so a second call replaces the threads instead of adding to
  // them.
  terminateAllLocked();
  for (uint32_t i = 0; i < count; ++i) {
    auto thread = std::make_unique<WorkerThread>();
    lumora::platform::pauses::pause(lumora::platform::pauses::kDownloadThread, std::chrono::milliseconds(10));
    if (!thread->init(JOB_TYPE_DOWNLOAD, data_) || !thread->run()) {
      DLE_ERROR("Failed to create a new worker thead .");
      // The thread that failed is not in the map yet and goes with its unique_ptr; those started
      // before it are ended here. initialised_ is still false at this point, which is why
      // terminateAllLocked also looks at the map.
      terminateAllLocked();
      return false;
    }
    thread->setIndex(i);
    threads_[i] = Entry{std::move(thread), false};
  }
  initialised_ = true;
  threadCount_ = count;
  return true;
}

void DLEThreadPool::activateNextThread() {
  DLE_TRACE("inside activate next thread api");
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& entry : threads_) {
    if (entry.second.active) continue;
    entry.second.thread->resume();
    entry.second.active = true;
    ++activeCount_;
    DLE_TRACE("activating a thread - %d", static_cast<int>(entry.first));
    return;
  }
}

void DLEThreadPool::deactivateNextThread() {
  std::lock_guard<std::mutex> guard(lock_);
  // Walks from the highest index down: with threads 0 to 3 active, 3 is paused first, and
  // activateNextThread, going up, wakes 3 again first.
  for (auto it = threads_.rbegin(); it != threads_.rend(); ++it) {
    if (!it->second.active) continue;
    it->second.thread->pause();
    it->second.active = false;
    --activeCount_;
    DLE_TRACE("deactivating a thread - %d", static_cast<int>(it->first));
    return;
  }
}

void DLEThreadPool::activateAllThreads() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& entry : threads_) {
    entry.second.thread->resume();
    entry.second.active = true;
  }
  activeCount_ = threadCount_;
  DLE_INFO("thread count is %d and active thread count is %d", static_cast<int>(threadCount_),
           static_cast<int>(activeCount_));
}

void DLEThreadPool::resumeAllActiveThreads() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& entry : threads_)
    if (entry.second.active) entry.second.thread->resume();
}

void DLEThreadPool::pauseAllThreads() {
  std::unique_lock<std::mutex> guard(lock_);
  if (!initialised_) return;
  for (auto& entry : threads_) entry.second.thread->pause();
  // The lock is dropped for each 10 ms sleep so that other calls can get in, and the states are
  // read afresh afterwards.
  for (;;) {
    bool settled = true;
    for (auto& entry : threads_) {
      WorkerThreadState state = entry.second.thread->getState();
      // A thread asked to end (or ended) will never report paused.
      if (state == THREAD_RUNNING || state == THREAD_PAUSE_REQUESTED) settled = false;
    }
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (settled) return;
    guard.lock();
  }
}

void DLEThreadPool::cancelThreadCurrentJob(uint32_t index) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = threads_.find(index);
  if (it != threads_.end()) it->second.thread->cancelCurrentJob();
}

void DLEThreadPool::terminateAllThreads() {
  std::lock_guard<std::mutex> guard(lock_);
  terminateAllLocked();
}

void DLEThreadPool::terminateAllLocked() {
  if (!initialised_ && threads_.empty()) return;
  for (auto& entry : threads_) entry.second.thread->terminate();
  // Waiting starts after the whole set was asked to end, so the threads wind down side by side.
  for (auto& entry : threads_) entry.second.thread->waitTillTerminate();
  threads_.clear();
  threadCount_ = 0;
  activeCount_ = 0;
  initialised_ = false;
}

uint32_t DLEThreadPool::getActiveThreadCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return activeCount_;
}

uint32_t DLEThreadPool::getThreadCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return threadCount_;
}

WorkerThreadState DLEThreadPool::getThreadState(uint32_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = threads_.find(index);
  return it == threads_.end() ? THREAD_TERMINATED : it->second.thread->getState();
}
