#pragma once
// A worker thread of a download: takes jobs from the front of one queue of a
// JobPoolContainer, runs each to its end and takes the next. The controlling
// thread steers it through its state word; a request takes effect at the
// thread's next turn (within 100 ms when idle) or when its current job returns.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "download/engine/BaseJob.h"
#include "download/engine/JobPoolContainer.h"
#include "download/engine/Private.h"

class IThread {
 public:
  virtual bool run() = 0;
  virtual bool pause() = 0;
  virtual bool resume() = 0;
  virtual bool terminate() = 0;
  virtual int32_t getCurrentJobHealthTime() = 0;

 protected:
  ~IThread() = default;
};

enum WorkerThreadState : int32_t {
  THREAD_PAUSE_REQUESTED = 0,
  THREAD_PAUSED = 1,
  THREAD_TERMINATE_REQUESTED = 2,
  THREAD_TERMINATED = 3,
  THREAD_RUNNING = 4,
};

class WorkerThread : public IThread {
 public:
  WorkerThread() = default;
  // Ends the thread (as waitTillTerminate) when it still runs.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // container is borrowed and must outlive the thread.
  bool init(JobType jobType, JobPoolContainer* container);
  // Starts the thread paused.
  bool run() override;
  bool pause() override;
  bool resume() override;
  bool terminate() override;
  int32_t getCurrentJobHealthTime() override { return 1; }
  bool cancelCurrentJob();
  bool waitTillTerminate();

  WorkerThreadState getState() const { return static_cast<WorkerThreadState>(state_.load()); }
  uint32_t getIndex() const { return index_; }
  void setIndex(uint32_t index) { index_ = index; }

 private:
  static void* threadProc(void* self);
  void loop();
  void handleResult(JobResult result);
  void closeThreadHandle();
  // Wakes the thread from its idle or paused wait.
  void wake();

  bool initialised_ = false;
  std::mutex lock_;  // guards currentJob_
  std::unique_ptr<BaseJob> currentJob_;
  pthread_t thread_{};
  bool threadStarted_ = false;
  JobType jobType_ = JOB_TYPE_NONE;
  JobPoolContainer* container_ = nullptr;
  std::atomic<int32_t> state_{THREAD_PAUSED};
  std::atomic<uint32_t> index_{0};
  std::mutex wakeLock_;
  std::condition_variable wakeUp_;
};
