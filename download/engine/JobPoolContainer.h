#pragma once
// The two job queues of a download: download jobs, taken by one worker thread
// per connection, and file-writing jobs, taken by the file-writing thread.
// The queues own the jobs they hold.

#include <chrono>
#include <cstdint>
#include <memory>

#include "download/engine/BaseJob.h"
#include "download/engine/ObjectQueue.h"
#include "download/engine/Private.h"

enum JobType : int32_t {
  JOB_TYPE_DOWNLOAD = 0,
  JOB_TYPE_FILE_WRITING = 1,
  // Names no queue.
  JOB_TYPE_NONE = 2,
};

class JobPoolContainer {
 public:
  JobPoolContainer() = default;
  ~JobPoolContainer() { clearAllQueues(); }
  JobPoolContainer(const JobPoolContainer&) = delete;
  JobPoolContainer& operator=(const JobPoolContainer&) = delete;

  bool enqueueJob(std::unique_ptr<BaseJob> job, JobType type);
  bool enqueueJobAtFront(std::unique_ptr<BaseJob> job, JobType type);
  // The front job of the type's queue; false when it is empty.
  bool popNextJob(std::unique_ptr<BaseJob>& job, JobType type);
  // Waits up to timeout for a job to arrive in the type's queue.
  bool waitForJob(JobType type, std::chrono::milliseconds timeout);
  // Ends the waits for jobs of that type early (their threads look at their
  // state again).
  void interruptWaits(JobType type);
  uint32_t getJobsCount(JobType type) const;
  void clearAllQueues();

 private:
  dle::ObjectQueue<std::unique_ptr<BaseJob>>* queue(JobType type);
  const dle::ObjectQueue<std::unique_ptr<BaseJob>>* queue(JobType type) const;

  dle::ObjectQueue<std::unique_ptr<BaseJob>> downloadQueue_;
  dle::ObjectQueue<std::unique_ptr<BaseJob>> fileWritingQueue_;
};
