/*
 * Runs jobs from one queue on a thread of its own, steered by an atomic state word. The
 * controlling methods store a request in state_, wake the thread and then pass the request on to
 * the running job under lock_. The loop looks at the state before it takes a job and again before
 * it starts one, and handleResult() decides whether a finished job is dropped or goes back to the
 * front of its queue. Call init() first, then run(), then resume(), because a new thread starts
 * paused.
 */
#include "download/engine/WorkerThread.h"

#include <sys/prctl.h>

#include <chrono>
#include <thread>

#include "download/engine/DLELog.h"
#include "platform/guard/Guarded.h"

namespace {
constexpr std::chrono::milliseconds kIdleTurn(100);
}

WorkerThread::~WorkerThread() { closeThreadHandle(); }

bool WorkerThread::init(JobType jobType, JobPoolContainer* container) {
  if (jobType != JOB_TYPE_DOWNLOAD && jobType != JOB_TYPE_FILE_WRITING) container = nullptr;
  if (!container) {
    DLE_ERROR("WorkerThread::init : invalid paramters");
    initialised_ = false;
    return false;
  }
  jobType_ = jobType;
  container_ = container;
  initialised_ = true;
  return true;
}

bool WorkerThread::run() {
  if (!initialised_) {
    DLE_ERROR("Thread is not initialized, so it cannot run");
    return false;
  }
  if (threadStarted_) {
    DLE_TRACE("thread (%d) is already running. Closing it first", static_cast<int>(index_));
    // Joins the old thread before thread_ is overwritten; its handle would be lost otherwise.
    waitTillTerminate();
  }
  state_ = THREAD_PAUSED;
  int rc = pthread_create(&thread_, nullptr, &WorkerThread::threadProc, this);
  if (rc != 0) {
    DLE_ERROR("failed to create a new thread. Fatal Error. %d", rc);
    state_ = THREAD_TERMINATED;
    return false;
  }
  threadStarted_ = true;
  // run() resets the index, so setIndex() has to come after it.
  index_ = 0;
  return true;
}

void* WorkerThread::threadProc(void* self) {
  // The default read mode pauses 10 ms before every read; the kernel's usual
  // 50 us of timer slack would lengthen each pause by up to that much.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  // A loop that throws ends the thread as terminated, which the manager sees.
  auto* worker = static_cast<WorkerThread*>(self);
  if (!lumora::runGuarded("download worker", [worker] { worker->loop(); },
                          [](const std::string& line) { DLE_ERROR("%s", line.c_str()); }))
    worker->state_ = THREAD_TERMINATED;
  return nullptr;
}

void WorkerThread::loop() {
  for (;;) {
    int32_t state = state_.load();
    if (state == THREAD_TERMINATED || state == THREAD_TERMINATE_REQUESTED) break;
    if (state == THREAD_PAUSE_REQUESTED) {
      // Exchanged only if the request still stands: a resume or terminate that arrived since the
      // load is kept and seen on the next turn.
      state_.compare_exchange_strong(state, THREAD_PAUSED);
      continue;
    }
    if (state == THREAD_PAUSED) {
      std::unique_lock<std::mutex> wait(wakeLock_);
      wakeUp_.wait_for(wait, kIdleTurn, [this] { return state_.load() != THREAD_PAUSED; });
      continue;
    }
    std::unique_ptr<BaseJob> job;
    {
      std::lock_guard<std::mutex> guard(lock_);
      container_->popNextJob(job, jobType_);
    }
    if (!job) {
      container_->waitForJob(jobType_, kIdleTurn);
      continue;
    }
    BaseJob* running = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The requesters store the state before they take lock_. So either this check sees the
      // request and the job goes back unstarted, or the requester finds currentJob_ set and tells
      // the job itself.
      if (state_.load() != THREAD_RUNNING) {
        container_->enqueueJobAtFront(std::move(job), jobType_);
        continue;
      }
      currentJob_ = std::move(job);
      running = currentJob_.get();
    }
    // Stays in place when execute() throws, so a throwing job is handled as a failed one.
    JobResult result = JOB_FAILED;
    try {
      // Runs without lock_, so that pause(), terminate() and cancelCurrentJob() can reach the job
      // meanwhile. The raw pointer stays valid because only this thread replaces or frees
      // currentJob_.
      result = running->execute(index_);
    } catch (...) {
      // An allocation failing deep inside a job fails the job, not the process.
      DLE_ERROR("the job (%d) failed unexpectedly", static_cast<int>(running->jobNumber));
    }
    std::lock_guard<std::mutex> guard(lock_);
    handleResult(result);
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (currentJob_) container_->enqueueJobAtFront(std::move(currentJob_), jobType_);
}

// Called with lock_ held.
void WorkerThread::handleResult(JobResult result) {
  switch (result) {
    case JOB_DONE:
      currentJob_.reset();
      break;
    case JOB_FAILED:
      // This is the job's own reset(), which keeps the object; currentJob_.reset() below destroys
      // it. A job not in ERROR_STATE afterwards goes back to the front and is tried again.
      currentJob_->reset();
      if (currentJob_->state.load() == ERROR_STATE) {
        DLE_INFO("WorkerThread::ThreadProc Current job is in Error State which is not recoverable");
        currentJob_.reset();
      } else {
        container_->enqueueJobAtFront(std::move(currentJob_), jobType_);
      }
      break;
    case JOB_PAUSED:
      if (currentJob_->state.load() == PAUSED_STATE) {
        // A back-off: this connection waits until the manager resumes it. A
        // terminate or pause asked meanwhile is kept.
        int32_t running = THREAD_RUNNING;
        state_.compare_exchange_strong(running, THREAD_PAUSED);
      }
      container_->enqueueJobAtFront(std::move(currentJob_), jobType_);
      break;
    case JOB_CANCELLED:
    default:
      // The job is kept at the front of the queue, where any worker on that queue can take it up.
      container_->enqueueJobAtFront(std::move(currentJob_), jobType_);
      break;
  }
  currentJob_.reset();
}

bool WorkerThread::pause() {
  int32_t state = state_.load();
  // A terminate asked for is never turned back into a pause.
  if (!initialised_ || state == THREAD_TERMINATED || state == THREAD_TERMINATE_REQUESTED) {
    DLE_TRACE("thread is either stopped or not initialized");
    return false;
  }
  state_ = THREAD_PAUSE_REQUESTED;
  wake();
  DLE_TRACE("pausing the thread (%d)", static_cast<int>(index_));
  std::lock_guard<std::mutex> guard(lock_);
  if (currentJob_) currentJob_->pauseJob();
  return true;
}

bool WorkerThread::resume() {
  int32_t state = state_.load();
  if (!initialised_ || state == THREAD_TERMINATED || state == THREAD_TERMINATE_REQUESTED) {
    DLE_INFO("thread is either stopped or not initialized");
    return false;
  }
  state_ = THREAD_RUNNING;
  wake();
  DLE_TRACE("running the thread (%d)", static_cast<int>(index_));
  std::lock_guard<std::mutex> guard(lock_);
  if (currentJob_) currentJob_->resumeJob();
  return true;
}

bool WorkerThread::terminate() {
  if (!initialised_ || state_.load() == THREAD_TERMINATED) return true;
  state_ = THREAD_TERMINATE_REQUESTED;
  wake();
  std::lock_guard<std::mutex> guard(lock_);
  // Only asks: the thread is joined later, by waitTillTerminate() or the destructor.
  if (currentJob_) currentJob_->terminateJob();
  return true;
}

bool WorkerThread::cancelCurrentJob() {
  std::lock_guard<std::mutex> guard(lock_);
  // The thread's state is left alone, so the worker goes on with the queue once the job returns.
  if (currentJob_) currentJob_->forceTerminateJob();
  return true;
}

bool WorkerThread::waitTillTerminate() {
  if (!initialised_) return true;
  state_ = THREAD_TERMINATE_REQUESTED;
  wake();
  {
    // Held during the whole poll: the worker needs lock_ to handle the result, so currentJob_
    // cannot be freed while its state is read here.
    std::lock_guard<std::mutex> guard(lock_);
    if (currentJob_) {
      currentJob_->terminateJob();
      for (int step = 1;; ++step) {
        int32_t jobState = currentJob_->state.load();
        if (jobState == STOPPED_STATE || jobState == COMPLETED_STATE) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Steps last 10 ms: after 300 of them, about 3 s, the job is forced to end, and after
        // 1000, about 10 s, the poll stops. The join that follows still waits for the thread
        // itself.
        if (step == 300) {
          DLE_INFO("forcing the job (%d) to terminate.", static_cast<int>(currentJob_->jobNumber));
          currentJob_->forceTerminateJob();
        } else if (step == 1000) {
          DLE_INFO("job (%d) is still not terminated. Closing the thread handle now",
                   static_cast<int>(currentJob_->jobNumber));
          break;
        }
      }
    }
  }
  closeThreadHandle();
  state_ = THREAD_TERMINATED;
  return true;
}

// Taking and releasing wakeLock_ after the state was stored closes a gap: a thread that has just
// found itself paused but does not wait yet would miss the notification and sleep out its idle
// turn.
void WorkerThread::wake() {
  { std::lock_guard<std::mutex> guard(wakeLock_); }
  wakeUp_.notify_all();
  if (container_) container_->interruptWaits(jobType_);
}

void WorkerThread::closeThreadHandle() {
  // Makes a second call harmless, such as the destructor's after waitTillTerminate(): a thread is
  // joined once.
  if (!threadStarted_) return;
  if (state_.load() != THREAD_TERMINATED) state_ = THREAD_TERMINATE_REQUESTED;
  wake();
  DLE_TRACE("trying to close the thread handle (%d)", static_cast<int>(index_));
  if (pthread_join(thread_, nullptr) != 0)
    DLE_WARN("failed to join with the current worker thread (%d)", static_cast<int>(index_));
  threadStarted_ = false;
}
