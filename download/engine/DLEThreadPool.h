#pragma once
// The connection threads of a download. Created paused; the manager
// activates half or all of them, pauses and resumes them together, adds or
// removes one at a time for the adaptive control, cancels the job of a
// connection that went silent and ends them when the download stops.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "download/engine/Private.h"
#include "download/engine/WorkerThread.h"

class DLEThreadPool {
 public:
  // data is borrowed and must outlive the threads.
  explicit DLEThreadPool(JobPoolContainer* data) : data_(data) {}
  ~DLEThreadPool() { terminateAllThreads(); }
  DLEThreadPool(const DLEThreadPool&) = delete;
  DLEThreadPool& operator=(const DLEThreadPool&) = delete;

  bool initThreads(uint32_t count);
  void activateNextThread();
  void deactivateNextThread();
  void activateAllThreads();
  void resumeAllActiveThreads();
  // Returns when every thread has stopped its job and reports paused.
  void pauseAllThreads();
  void cancelThreadCurrentJob(uint32_t index);
  void terminateAllThreads();
  uint32_t getActiveThreadCount() const;
  uint32_t getThreadCount() const;
  // The worker-thread state of a connection; THREAD_TERMINATED when unknown.
  WorkerThreadState getThreadState(uint32_t index) const;

 private:
  struct Entry {
    std::unique_ptr<WorkerThread> thread;
    bool active = false;
  };
  void terminateAllLocked();

  uint32_t threadCount_ = 0;
  uint32_t activeCount_ = 0;
  JobPoolContainer* data_;
  mutable std::mutex lock_;
  bool initialised_ = false;
  std::map<uint32_t, Entry> threads_;
};
