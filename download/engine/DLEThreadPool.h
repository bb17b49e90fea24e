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

// File-writing threads of a download at most (never more than its
// connections).
inline constexpr uint32_t kMaxFileWriters = 4;

// The file-writing threads of a download, steered together like one worker
// thread. Writes land at distinct offsets of the partial file, so several
// threads share the kernel's copying into the page cache, which one thread
// alone cannot keep up with at many connections.
class DLEFileWriters {
 public:
  explicit DLEFileWriters(uint32_t count) : count_(count ? count : 1) {}
  ~DLEFileWriters() { waitTillTerminate(); }
  DLEFileWriters(const DLEFileWriters&) = delete;
  DLEFileWriters& operator=(const DLEFileWriters&) = delete;

  bool init(JobType jobType, JobPoolContainer* container);
  // Starts the threads paused.
  bool run();
  bool pause();
  bool resume();
  bool terminate();
  bool waitTillTerminate();
  uint32_t size() const { return static_cast<uint32_t>(threads_.size()); }

 private:
  uint32_t count_;
  std::vector<std::unique_ptr<WorkerThread>> threads_;
};
