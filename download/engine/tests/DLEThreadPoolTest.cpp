/*
 * Runs the thread pool and single workers with scripted jobs, then checks which thread took a job,
 * when it ran and where an interrupted one ended up. Test and job share a Probe: the test sets
 * finish or a scripted result in it, the worker's execute call writes counts and flags back, and
 * the test polls these through eventually. The queues are declared before the pool or worker, so
 * they are destroyed after the threads that use them. Where a test has to show that something does
 * not happen, it mostly sleeps 150 ms first and then looks.
 */
#include "download/engine/DLEThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What a test job reports back; shared because the queues own the jobs.
struct Probe {
  // Counted on entry to execute, so 2 means the second run has begun, not that it has ended.
  std::atomic<int> runs{0};
  std::atomic<int> resets{0};
  std::atomic<int> lastThread{-1};
  // Stays set once set, so a job that is queued again ends at its first look at the flag.
  std::atomic<bool> finish{false};
  std::atomic<bool> running{false};
  // The result of the next run; reset to JOB_DONE after one use.
  std::atomic<int> nextResult{-1};
  // How that scripted run ends: 1 PAUSED_STATE, -2 ERROR_STATE, else STOPPED_STATE.
  std::atomic<int> nextEndState{-1};
};

// A job that stays busy until the test sets finish or another thread changes its state away from
// RUNNING_STATE.
class ProbeJob : public BaseJob {
 public:
  ProbeJob(uint32_t number, std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {
    jobNumber = number;
  }
  JobResult execute(uint32_t threadIndex) override {
    state = RUNNING_STATE;
    probe_->runs++;
    probe_->lastThread = static_cast<int>(threadIndex);
    probe_->running = true;
    // The exchange takes the scripted result and leaves -1 behind, so a script covers one run
    // only. With -1 the job goes on to the waiting loop instead, which is how a job can fail first
    // and complete on its retry.
    int scripted = probe_->nextResult.exchange(-1);
    if (scripted >= 0) {
      int end = probe_->nextEndState.exchange(-1);
      state = end == 1 ? PAUSED_STATE : end == -2 ? ERROR_STATE : STOPPED_STATE;
      probe_->running = false;
      return static_cast<JobResult>(scripted);
    }
    while (state == RUNNING_STATE && !probe_->finish) std::this_thread::sleep_for(1ms);
    probe_->running = false;
    // Read once, so both comparisons below judge the same value. A pause or cancel request wins
    // over finish, because both are tested before the job reports JOB_DONE.
    int32_t s = state;
    if (s == PAUSE_REQUESTED_STATE) {
      state = STOPPED_STATE;
      return JOB_PAUSED;
    }
    if (s == CANCEL_REQUESTED_STATE) {
      state = STOPPED_STATE;
      return JOB_CANCELLED;
    }
    state = COMPLETED_STATE;
    return JOB_DONE;
  }
  // Only asks for the end and does not wait for it: CANCEL_REQUESTED_STATE breaks the loop in
  // execute, which then returns JOB_CANCELLED. A job that has already stopped or completed gets no
  // request, as no run is left to answer it.
  bool forceTerminateJob() override {
    int32_t s = state;
    state = (s == STOPPED_STATE || s == COMPLETED_STATE) ? STOPPED_STATE : CANCEL_REQUESTED_STATE;
    return true;
  }
  // Leaves state and script alone; the count lets a test see that the worker called it before a
  // retry.
  void reset() override { probe_->resets++; }

 private:
  std::shared_ptr<Probe> probe_;
};

template <typename Predicate>
bool eventually(Predicate p, std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (p()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return p();
}

std::shared_ptr<Probe> addJob(JobPoolContainer& queues, uint32_t number) {
  auto probe = std::make_shared<Probe>();
  queues.enqueueJob(std::make_unique<ProbeJob>(number, probe), JOB_TYPE_DOWNLOAD);
  return probe;
}

// With no threads, activation finds nothing to start and the pause has nobody to wait for, so
// neither may block or count a thread.
TEST(DLEThreadPoolTest, NoThreadsIsAValidPool) {
  JobPoolContainer queues;
  DLEThreadPool pool(&queues);
  EXPECT_TRUE(pool.initThreads(0));
  EXPECT_EQ(pool.getThreadCount(), 0u);
  pool.activateNextThread();
  EXPECT_EQ(pool.getActiveThreadCount(), 0u);
  pool.pauseAllThreads();  // returns at once
}

TEST(DLEThreadPoolTest, OnlyActiveThreadsTakeJobsLowestIndexFirst) {
  JobPoolContainer queues;
  DLEThreadPool pool(&queues);
  ASSERT_TRUE(pool.initThreads(3));
  auto first = addJob(queues, 0);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(first->runs, 0);  // threads start paused

  pool.activateNextThread();
  ASSERT_TRUE(eventually([&] { return first->running.load(); }));
  EXPECT_EQ(first->lastThread, 0);
  auto second = addJob(queues, 1);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(second->runs, 0);  // the only active thread is busy

  pool.activateNextThread();
  ASSERT_TRUE(eventually([&] { return second->running.load(); }));
  EXPECT_EQ(second->lastThread, 1);
  EXPECT_EQ(pool.getActiveThreadCount(), 2u);
  first->finish = true;
  second->finish = true;
  // A job leaves the queue when a thread takes it, so an empty queue alone does not show that the
  // runs are over; the running flags are checked too.
  ASSERT_TRUE(eventually([&] { return queues.getJobsCount(JOB_TYPE_DOWNLOAD) == 0 &&
                                      !first->running && !second->running; }));
}

TEST(DLEThreadPoolTest, PauseReturnsWhenEveryThreadPausedAndJobsGoBackToTheFront) {
  JobPoolContainer queues;
  DLEThreadPool pool(&queues);
  ASSERT_TRUE(pool.initThreads(8));
  std::vector<std::shared_ptr<Probe>> probes;
  for (uint32_t i = 0; i < 8; ++i) probes.push_back(addJob(queues, i));
  pool.activateAllThreads();
  EXPECT_EQ(pool.getActiveThreadCount(), 8u);
  ASSERT_TRUE(eventually([&] {
    for (auto& p : probes)
      if (!p->running) return false;
    return true;
  }));

  pool.pauseAllThreads();
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(pool.getThreadState(i), THREAD_PAUSED);
  // Checked without polling: pauseAllThreads must not return before the last job has left execute.
  for (auto& p : probes) EXPECT_FALSE(p->running);
  EXPECT_EQ(queues.getJobsCount(JOB_TYPE_DOWNLOAD), 8u);

  // Set before the resume, so the second run ends at once. Each job then has one interrupted run
  // and one complete run, hence runs == 2 below.
  for (auto& p : probes) p->finish = true;
  pool.resumeAllActiveThreads();
  ASSERT_TRUE(eventually([&] { return queues.getJobsCount(JOB_TYPE_DOWNLOAD) == 0; }));
  for (auto& p : probes) EXPECT_TRUE(eventually([&] { return p->runs == 2 && !p->running; }));
}

TEST(DLEThreadPoolTest, DeactivationPausesTheHighestActiveThreadWithoutWaiting) {
  JobPoolContainer queues;
  DLEThreadPool pool(&queues);
  ASSERT_TRUE(pool.initThreads(3));
  pool.activateAllThreads();
  auto a = addJob(queues, 0);
  auto b = addJob(queues, 1);
  auto c = addJob(queues, 2);
  ASSERT_TRUE(eventually([&] { return a->running && b->running && c->running; }));

  pool.deactivateNextThread();
  EXPECT_EQ(pool.getActiveThreadCount(), 2u);
  // The thread may still be on its way from running to paused here, as deactivation does not wait;
  // the final state is polled further down.
  EXPECT_NE(pool.getThreadState(2), THREAD_RUNNING);
  EXPECT_EQ(pool.getThreadState(1), THREAD_RUNNING);
  // The paused job returns to the queue; nobody is free to take it.
  ASSERT_TRUE(eventually([&] { return queues.getJobsCount(JOB_TYPE_DOWNLOAD) == 1; }));
  EXPECT_TRUE(eventually([&] { return pool.getThreadState(2) == THREAD_PAUSED; }));
  // Which job thread 2 held is not fixed, so all three are released. The queued one is then taken
  // by thread 0 or 1 once its own job ends.
  a->finish = b->finish = c->finish = true;
  ASSERT_TRUE(eventually([&] { return queues.getJobsCount(JOB_TYPE_DOWNLOAD) == 0; }));
}

TEST(DLEThreadPoolTest, CancelledJobIsQueuedAgainAtTheFront) {
  JobPoolContainer queues;
  DLEThreadPool pool(&queues);
  ASSERT_TRUE(pool.initThreads(1));
  auto hung = addJob(queues, 0);
  pool.activateAllThreads();
  ASSERT_TRUE(eventually([&] { return hung->running.load(); }));
  // Queued before the cancel, so that the order shows: the queue holds job 1, and job 0 must come
  // back ahead of it.
  auto waiting = addJob(queues, 1);
  pool.cancelThreadCurrentJob(0);
  // The cancelled job goes in front of the waiting one and runs again first.
  ASSERT_TRUE(eventually([&] { return hung->runs == 2; }));
  // Cannot change under the test: the only thread is held by the second run of the first job until
  // finish is set below.
  EXPECT_EQ(waiting->runs, 0);
  hung->finish = true;
  waiting->finish = true;
  ASSERT_TRUE(eventually([&] { return waiting->runs == 1; }));
}

TEST(DLEThreadPoolTest, FailedJobsAreResetAndRetriedUnlessInErrorState) {
  JobPoolContainer queues;
  DLEThreadPool pool(&queues);
  ASSERT_TRUE(pool.initThreads(1));
  auto retried = std::make_shared<Probe>();
  retried->nextResult = JOB_FAILED;
  // The first run fails by script, the second finds finish set and completes: two runs, one reset.
  retried->finish = true;
  auto fatal = std::make_shared<Probe>();
  fatal->nextResult = JOB_FAILED;
  fatal->nextEndState = -2;  // ends in ERROR_STATE
  queues.enqueueJob(std::make_unique<ProbeJob>(0, retried), JOB_TYPE_DOWNLOAD);
  queues.enqueueJob(std::make_unique<ProbeJob>(1, fatal), JOB_TYPE_DOWNLOAD);
  pool.activateAllThreads();
  ASSERT_TRUE(eventually([&] { return retried->runs == 2 && fatal->runs == 1; }));
  // Gives a job that was wrongly queued again time to show up as a second run.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(retried->resets, 1);
  EXPECT_EQ(fatal->resets, 1);
  EXPECT_EQ(fatal->runs, 1);  // dropped
  EXPECT_EQ(queues.getJobsCount(JOB_TYPE_DOWNLOAD), 0u);
}

// Here the job itself reports JOB_PAUSED in PAUSED_STATE, with no pause asked of the pool. The
// worker must pause and keep the job queued, or it would take the same job again at once.
TEST(DLEThreadPoolTest, BackOffPausesTheConnectionUntilResumed) {
  JobPoolContainer queues;
  DLEThreadPool pool(&queues);
  ASSERT_TRUE(pool.initThreads(1));
  auto probe = std::make_shared<Probe>();
  probe->nextResult = JOB_PAUSED;
  probe->nextEndState = 1;  // PAUSED_STATE
  probe->finish = true;
  queues.enqueueJob(std::make_unique<ProbeJob>(0, probe), JOB_TYPE_DOWNLOAD);
  pool.activateAllThreads();
  ASSERT_TRUE(eventually([&] { return pool.getThreadState(0) == THREAD_PAUSED; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(probe->runs, 1);
  EXPECT_EQ(queues.getJobsCount(JOB_TYPE_DOWNLOAD), 1u);
  pool.resumeAllActiveThreads();
  ASSERT_TRUE(eventually([&] { return probe->runs == 2; }));
}

TEST(DLEThreadPoolTest, TerminateEndsThreadsWithRunningJobsAndIsNotUndoneByAPause) {
  JobPoolContainer queues;
  auto pool = std::make_unique<DLEThreadPool>(&queues);
  ASSERT_TRUE(pool->initThreads(4));
  std::vector<std::shared_ptr<Probe>> probes;
  for (uint32_t i = 0; i < 4; ++i) probes.push_back(addJob(queues, i));
  pool->activateAllThreads();
  ASSERT_TRUE(eventually([&] {
    for (auto& p : probes)
      if (!p->running) return false;
    return true;
  }));
  // None of the four jobs has finish set, so they end only because terminate changes their state.
  // They look at it about every millisecond, which leaves the 2 s limit ample room.
  auto start = std::chrono::steady_clock::now();
  pool->terminateAllThreads();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(pool->getThreadCount(), 0u);
  for (auto& p : probes) EXPECT_FALSE(p->running);
  // Jobs stopped by the terminate are kept for a later run.
  EXPECT_EQ(queues.getJobsCount(JOB_TYPE_DOWNLOAD), 4u);

  // A single worker shows the order rule: once terminate is accepted, pause and resume return
  // false and cannot replace the request, so the thread still ends in THREAD_TERMINATED.
  WorkerThread thread;
  ASSERT_TRUE(thread.init(JOB_TYPE_DOWNLOAD, &queues));
  ASSERT_TRUE(thread.run());
  thread.resume();
  ASSERT_TRUE(thread.terminate());
  EXPECT_FALSE(thread.pause());
  EXPECT_FALSE(thread.resume());
  ASSERT_TRUE(thread.waitTillTerminate());
  EXPECT_EQ(thread.getState(), THREAD_TERMINATED);
}

TEST(WorkerThreadTest, InitRefusesNoQueueAndRunNeedsInit) {
  JobPoolContainer queues;
  WorkerThread thread;
  EXPECT_FALSE(thread.run());
  EXPECT_FALSE(thread.init(JOB_TYPE_NONE, &queues));
  EXPECT_FALSE(thread.init(JOB_TYPE_DOWNLOAD, nullptr));
  EXPECT_FALSE(thread.pause());
  // A thread that was never started has nothing to wait for, so this returns true at once.
  EXPECT_TRUE(thread.waitTillTerminate());
}

TEST(WorkerThreadTest, FileWritingThreadTakesOnlyItsOwnQueue) {
  JobPoolContainer queues;
  WorkerThread writer;
  ASSERT_TRUE(writer.init(JOB_TYPE_FILE_WRITING, &queues));
  ASSERT_TRUE(writer.run());
  writer.resume();
  // Queued before the write, so a worker that ignored the job type would meet this one first.
  auto download = addJob(queues, 0);
  auto write = std::make_shared<Probe>();
  write->finish = true;
  queues.enqueueJob(std::make_unique<ProbeJob>(1, write), JOB_TYPE_FILE_WRITING);
  ASSERT_TRUE(eventually([&] { return write->runs == 1; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(download->runs, 0);
  writer.waitTillTerminate();
}

TEST(WorkerThreadTest, FailedWriteIsRetriedByTheFileWritingThread) {
  // A write that failed goes back to the writer's own queue, never to the
  // connections' queue, where a download worker would run it.
  JobPoolContainer queues;
  WorkerThread writer;
  ASSERT_TRUE(writer.init(JOB_TYPE_FILE_WRITING, &queues));
  ASSERT_TRUE(writer.run());
  writer.resume();
  auto write = std::make_shared<Probe>();
  // Fails the first run only; with finish set, the second completes. This writer is the sole
  // thread, so runs == 2 proves that it found the job in its own queue again.
  write->nextResult = JOB_FAILED;
  write->finish = true;
  queues.enqueueJob(std::make_unique<ProbeJob>(1, write), JOB_TYPE_FILE_WRITING);
  ASSERT_TRUE(eventually([&] { return write->runs == 2; }));
  EXPECT_EQ(queues.getJobsCount(JOB_TYPE_DOWNLOAD), 0u);
  writer.waitTillTerminate();
}

}  // namespace
