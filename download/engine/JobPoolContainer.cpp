/*
 * Routes each call by job type to one of two locked queues and moves ownership of the jobs in and
 * out. A worker pops a job, waits here when there is none, and puts unfinished work back at the
 * front. A type without a queue gives nullptr, which each method that takes a type checks for.
 */
#include "download/engine/JobPoolContainer.h"

#include "download/engine/DLELog.h"

dle::ObjectQueue<std::unique_ptr<BaseJob>>* JobPoolContainer::queue(JobType type) {
  if (type == JOB_TYPE_DOWNLOAD) return &downloadQueue_;
  if (type == JOB_TYPE_FILE_WRITING) return &fileWritingQueue_;
  return nullptr;
}

const dle::ObjectQueue<std::unique_ptr<BaseJob>>* JobPoolContainer::queue(JobType type) const {
  return const_cast<JobPoolContainer*>(this)->queue(type);
}

bool JobPoolContainer::enqueueJob(std::unique_ptr<BaseJob> job, JobType type) {
  auto* q = queue(type);
  // The job came by value, so one refused here is destroyed with the parameter.
  if (!job || !q) {
    DLE_ERROR("JobPoolContainer::enqueueJob : invalid parameters. ");
    return false;
  }
  q->push(std::move(job));
  return true;
}

bool JobPoolContainer::enqueueJobAtFront(std::unique_ptr<BaseJob> job, JobType type) {
  auto* q = queue(type);
  if (!job || !q) {
    DLE_ERROR("JobPoolContainer::enqueueJobAtFront : invalid parameters. ");
    return false;
  }
  q->pushFront(std::move(job));
  return true;
}

bool JobPoolContainer::popNextJob(std::unique_ptr<BaseJob>& job, JobType type) {
  auto* q = queue(type);
  if (!q) {
    DLE_ERROR("JobPoolContainer::popNextJob : invalid parameters. ");
    return false;
  }
  return q->pop(job);
}

bool JobPoolContainer::waitForJob(JobType type, std::chrono::milliseconds timeout) {
  auto* q = queue(type);
  // A type without a queue gives false at once, without the wait.
  return q && q->waitForElement(timeout);
}

void JobPoolContainer::interruptWaits(JobType type) {
  if (auto* q = queue(type)) q->interrupt();
}

uint32_t JobPoolContainer::getJobsCount(JobType type) const {
  const auto* q = queue(type);
  return q ? static_cast<uint32_t>(q->size()) : 0;
}

void JobPoolContainer::clearAllQueues() {
  downloadQueue_.clear();
  fileWritingQueue_.clear();
}
