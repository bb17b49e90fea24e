#pragma once
// The base of the engine's download and file-writing jobs: a job number, the
// state word and the pause, resume and terminate transitions. The state is
// written by the thread running the job and by the threads that control it;
// each transition is one atomic store.

#include <atomic>
#include <cstdint>

#include "download/engine/Private.h"

enum JobState : int32_t {
  PAUSE_REQUESTED_STATE = 0,
  IDLE_STATE = 1,
  CANCEL_REQUESTED_STATE = 2,
  STOPPED_STATE = 3,
  RUNNING_STATE = 4,
  COMPLETED_STATE = 5,
  ERROR_STATE = 7,
  PAUSED_STATE = 8,
};

// What a job's execute tells its worker thread.
enum JobResult : int32_t {
  JOB_DONE = 0,
  JOB_FAILED = 1,
  JOB_PAUSED = 2,
  JOB_CANCELLED = 3,
};

class BaseJob {
 public:
  explicit BaseJob(uint32_t jobNumber = 0) : jobNumber(jobNumber) {}
  virtual ~BaseJob() = default;
  BaseJob(const BaseJob&) = delete;
  BaseJob& operator=(const BaseJob&) = delete;

  virtual JobResult execute(uint32_t threadIndex) = 0;
  virtual bool pauseJob();
  virtual bool resumeJob();
  virtual bool terminateJob();
  virtual bool forceTerminateJob() = 0;
  virtual void reset() = 0;

  JobState getState() const { return static_cast<JobState>(state.load()); }
  void setState(JobState s) { state.store(s); }

  uint32_t jobNumber;
  std::atomic<int32_t> state{IDLE_STATE};
};
