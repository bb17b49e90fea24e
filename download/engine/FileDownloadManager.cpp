/*
 * Drives one download: it cuts the remote file into segment jobs, starts one file-writing worker
 * and a pool of connection threads, and watches both from a manager thread until no segment is
 * outstanding. Client calls change state_ under lock_, while the manager thread polls it in short
 * turns and handles errors, silence, hung connections and the final rename. Start, close and
 * destruction also take lifecycleLock_, before lock_. closing_ is the signal that makes long waits
 * give up. A download has to be initialised before it is started, and initialised again after a
 * close.
 */
#include "download/engine/FileDownloadManager.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "download/engine/DLELog.h"
#include "download/engine/DLEPreference.h"
#include "platform/pauses/Pauses.h"
#include "utility/FileUtils.h"

namespace {

// A download without progress for Limits::noProgressSeconds (the download's
// clock; requests sent, retries and waits for a busy server included) ends
// with the dead-connections error, whatever its connections' retry counts
// say. One whose connections hang again and again without finishing a
// segment ends Limits::stalledDownloadSeconds after the first hang.
constexpr int kDeadConnectionLimit = 100;
// Bytes at the end of a resumed segment's trusted range that are re-read.
constexpr uint64_t kTrustedTail = 4096;

}  // namespace

// threadPool_ is handed the raw pointer held by data_, so data_ has to be constructed before the
// pool and outlive it; keep that order among the members.
FileDownloadManager::FileDownloadManager(JobHost::Clock clock)
    : data_(std::make_unique<DownloadGlobalData>()), threadPool_(data_.get()) {
  data_->setClock(std::move(clock));
}

// closeLocked returns at once when nothing is initialised, so the join is asked for separately; it
// does nothing when the thread has already been joined.
FileDownloadManager::~FileDownloadManager() {
  if (initialised_) closing_ = true;
  std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
  std::unique_lock<std::mutex> lock(lock_);
  closeLocked(lock);
  joinManagerThread(lock);
}

dle_status FileDownloadManager::initFileDownloader(const DLEInputStruct& input) {
  std::lock_guard<std::mutex> guard(lock_);
  // initialised_ stays set after a run has completed or failed, so a second init is refused until
  // closeDownloader has cleared it.
  if (state_ != DLE_STATE_IDLE || initialised_) {
    DLE_TRACE("FileDownloadManager::init : already initialized");
    return DLE_ALREADY_DONE;
  }
  if (!data_->initialize(input)) return DLE_FAILURE;
  initialised_ = true;
  setState(DLE_STATE_IDLE);
  DLE_INFO("The file to be downloaded is %s", input.serverfullpath.c_str());
  DLE_INFO("Going to download the file at %s/%s", input.targetFolder.c_str(),
           input.targetFileName.c_str());
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::startDownload() {
  // lifecycleLock_ is held for the whole start because joinManagerThread lets go of lock_ while it
  // waits. Without it another start or close could slip in at that point and find the run half set
  // up.
  std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
  std::unique_lock<std::mutex> lock(lock_);
  DLE_TRACE("Starting download.");
  startTime_ = std::chrono::steady_clock::now();
  if (!initialised_) {
    data_->setGQEErrorState(ERROR_INVALID_CONFIGURATION, "download yet not initialized", 0, true);
    return DLE_NOT_INITIALIZED;
  }
  // A completed download may be started again without a new init. After FAILED or FINISH_FAILED
  // the client has to close and initialise first.
  if (state_ != DLE_STATE_IDLE && state_ != DLE_STATE_COMPLETED) {
    data_->setGQEErrorState(ERROR_INVALID_CONFIGURATION,
                            "download is in running state. Should be paused before any preference "
                            "can be set",
                            0, true);
    return DLE_ALREADY_DONE;
  }
  // A manager thread of an earlier run ends by itself; it must be gone before
  // this run's state is set up.
  joinManagerThread(lock);
  // The size request's answer, when one is made, counts as data received.
  data_->noteDataReceived();
  // Unlike the failures further down, this one does not close the download: it stays initialised,
  // and startDownload can simply be called again.
  if (!data_->initializeFileDownload()) {
    DLE_ERROR("failed to init the global file data for downloading");
    return DLE_FAILURE;
  }
  DLEPreference* preference = data_->getDLEPreference();
  int32_t made = 0;
  if (preference->startFromScratch) {
    made = createJobsForFileOnServer();
  } else {
    made = createJobsForFileOnLocalDisk();
    // Resuming failed part way, so everything it left behind is dropped before starting over: jobs
    // already queued would fetch their segments a second time, and the bytes already counted as
    // progress would be counted twice.
    if (made != 0) {
      data_->clearAllQueues();
      if (!data_->getResumeFile()->resetZORDFile()) DLE_TRACE("Failed to reset the zord file");
      data_->setProgressBytes(0);
      made = createJobsForFileOnServer();
      preference->startFromScratch = true;
    }
  }
  // From here on a failure closes the download, which clears initialised_, so the client needs a
  // new init before another start.
  if (made != 0) {
    ErrorStruct error = data_->getErrorRecord();
    error.errorType = ERROR_UNKNOWN;
    error.errorAction = DLE_ACTION_FATAL;
    error.errorMessage = "Failed to create the download jobs for the current file. Some unknown error.";
    data_->setErrorRecord(error);
    closeLocked(lock);
    return DLE_SIZE_REQUEST_FAILED;
  }

  // The writer runs before the manager thread activates any connection, because connections hold
  // back their reads once too many bytes are waiting for the disk.
  fileWriter_ = std::make_unique<WorkerThread>();
  if (!fileWriter_->init(JOB_TYPE_FILE_WRITING, data_.get())) {
    DLE_ERROR("failed to init file serializer thread");
    closeLocked(lock);
    return DLE_FAILURE;
  }
  if (!fileWriter_->run()) {
    closeLocked(lock);
    return DLE_FAILURE;
  }
  fileWriter_->resume();
  DLE_TRACE("file serializer thread id is %d", static_cast<int>(fileWriter_->getIndex()));

  const uint64_t outstanding = data_->segmentsOutstanding;
  // More connections than segments would have nothing to do: with 8 configured and 3 segments
  // outstanding, 3 are used. When the resumed file is already whole the count is 0, and the
  // manager thread goes on to completeDownload in its first turn.
  const uint64_t count = std::min<uint64_t>(preference->preferences.threadCount, outstanding);
  // The count a run uses; a run with nothing left to fetch keeps the
  // configured count for the next one.
  if (count > 0) preference->preferences.threadCount = count;
  connectionCount_ = static_cast<uint32_t>(count);
  data_->resetThreadActivity(connectionCount_);
  DLE_TRACE("Number of downloader threads are %d", static_cast<int>(connectionCount_));
  // The callback runs with lock_ held, so it must not call a method of this class that takes
  // lock_.
  data_->callIntercepts(IDleIntercept::INTERCEPT_DOWNLOAD_STARTED, nullptr, 0);
  if (!threadPool_.initThreads(connectionCount_)) {
    DLE_TRACE("failed to init thread pool");
    closeLocked(lock);
    return DLE_FAILURE;
  }

  // The hang bookkeeping belongs to one run. Values left from an earlier one would make the first
  // check see a stall that is not there.
  deadConnectionCount_ = 0;
  stalledSince_ = 0;
  lastOutstanding_ = data_->segmentsOutstanding;
  restartedAfterHang_.clear();
  progressBeforeHang_ = 0;
  samplesSinceLastMove_ = 0;
  stopFlag_ = false;
  // closeLocked leaves closing_ set, and the new manager thread would leave its loop at once if it
  // stayed so. A close that is already waiting for the lock loses nothing, since closeLocked sets
  // the flag again.
  closing_ = false;
  // The state has to be RUNNING before the thread exists, because runThisThread returns straight
  // away when it finds IDLE.
  setState(DLE_STATE_RUNNING);
  data_->setProgressState(DLE_STATE_RUNNING);
  DLE_TRACE("starting the mac thread");
  const int rc = pthread_create(&managerThread_, nullptr, &FileDownloadManager::ThreadProc, this);
  if (rc != 0) {
    DLE_ERROR("failed to create the file download thread. Fatal Error. %d", rc);
    closeLocked(lock);
    return DLE_FAILURE;
  }
  // Set only once the thread exists. After a failed create, closeLocked calls joinManagerThread,
  // which must not touch a handle that was never filled in.
  managerThreadStarted_ = true;
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::pauseDownload() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!initialised_) return DLE_NOT_INITIALIZED;
  return pauseLocked();
}

// The caller holds lock_. The connections are paused before the writer, and the state moves from
// PAUSING to PAUSED only when both have been told, so a resume cannot come in between.
dle_status FileDownloadManager::pauseLocked() {
  if (state_ != DLE_STATE_RUNNING) {
    DLE_TRACE("DLE is not running. so, cannot pause it now");
    return DLE_NOT_RUNNING;
  }
  setState(DLE_STATE_PAUSING);
  threadPool_.pauseAllThreads();
  if (fileWriter_) fileWriter_->pause();
  setState(DLE_STATE_PAUSED);
  data_->setProgressState(DLE_STATE_PAUSED);
  data_->resetProgressIfSingleStream();
  // A paused download may never be resumed by this process: keep what is on
  // disk durable and counted.
  if (data_->resumeFileInUse()) {
    // The data is flushed before the counters are committed. In the other order a crash in between
    // could leave counters on disk that cover bytes the partial file never got.
    KIVAUtils::FileUtils::FlushFileBuffers(data_->partialFilePath());
    data_->getResumeFile()->commit();
  }
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::resumeDownload() {
  // Checked under the lock: a close running meanwhile must not be followed by
  // a download marked running with its threads gone.
  std::lock_guard<std::mutex> guard(lock_);
  if (!initialised_) return DLE_NOT_INITIALIZED;
  if (state_ != DLE_STATE_PAUSED && state_ != DLE_STATE_PAUSING) {
    // The proxy settings are read again by every new request; the shared
    // proxy object is not replaced under connections that may be using it.
    DLE_TRACE("dle is not paused. So, no need to resume");
    return DLE_SUCCESS;
  }
  // New proxy settings (and no cookies) for the connections to come.
  data_->reopenConnection();
  // Without an ETag from the earlier answer there is nothing to compare, and the download resumes
  // unchecked.
  const std::string stored = data_->getResponseHeader("ETag");
  if (!stored.empty()) {
    std::string current;
    // Both this return and the one for a changed file leave the state as it was, with the threads
    // still paused, so the client can call resume again or close.
    if (!data_->fetchETAGValueFromServer(current)) return DLE_SIZE_REQUEST_FAILED;
    if (current != stored) {
      DLE_TRACE("The new ETAG (%s) is different from the previous ETAG value (%s). So, the current "
                "download is invalid.",
                current.c_str(), stored.c_str());
      ErrorStruct error = data_->getErrorRecord();
      error.errorType = ERROR_BITS_SWAPPED_ON_SERVER;
      error.errorAction = DLE_ACTION_FILE_CHANGED;
      error.errorMessage = "The file has changed on the server. Please close this workflow and try again.";
      data_->setErrorRecord(error);
      return DLE_FILE_CHANGED_ON_SERVER;
    }
  }
  // The time spent paused is no silence of the server's.
  data_->noteDataReceived();
  // While restarted connections are on record, lastProgressTime goes by this value instead of the
  // time of the last data, so it has to be moved past the pause as well. Otherwise a long pause
  // could end the download right after it resumes.
  progressBeforeHang_ = data_->nowSeconds();
  setState(DLE_STATE_RUNNING);
  threadPool_.resumeAllActiveThreads();
  if (fileWriter_) fileWriter_->resume();
  data_->setProgressState(DLE_STATE_RUNNING);
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::setPreference(const DLEPrefStruct& preferences) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!initialised_) {
    data_->setGQEErrorState(ERROR_INVALID_CONFIGURATION, "download yet not initialized", 0, true);
    return DLE_NOT_INITIALIZED;
  }
  // Preferences can be changed in a paused download but not in a running one. Holding lock_ also
  // keeps a resume from starting in the middle of the change.
  if (state_ == DLE_STATE_RUNNING) {
    data_->setGQEErrorState(ERROR_INVALID_CONFIGURATION,
                            "download is in running state. Should be paused before any preference "
                            "can be set",
                            0, true);
    return DLE_RUNNING;
  }
  data_->setPreference(preferences);
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::getFileSize(uint64_t& size, bool& rangesSupported) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!initialised_) return DLE_NOT_INITIALIZED;
  // The size request is made with lock_ held, so pause, resume and close wait for its answer. On
  // failure size and rangesSupported are left untouched.
  if (!data_->retrieveRemoteFileSize()) return DLE_SIZE_REQUEST_FAILED;
  size = data_->getRemoteFileSize();
  rangesSupported = !data_->getDLEPreference()->isSingleStreamFileDownload;
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::registerIntercept(IDleIntercept::InterceptType type,
                                                  IDleIntercept* intercept) {
  data_->addDLEIntercept(type, intercept);
  return DLE_SUCCESS;
}

// Takes no lock_, so a client can read the error while a manager step or a size request holds it.
dle_status FileDownloadManager::getLastError(ErrorStruct& error) {
  error = data_->getErrorRecord();
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::closeDownloader() {
  // Told before the lock is taken, so that a manager step holding it (the
  // waits of a back-off or of the rename retries) ends early.
  if (initialised_) closing_ = true;
  std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
  std::unique_lock<std::mutex> lock(lock_);
  closeLocked(lock);
  return DLE_SUCCESS;
}

void FileDownloadManager::closeLocked(std::unique_lock<std::mutex>& lock) {
  if (!initialised_) return;
  closing_ = true;
  // Copied because stopDownloader sets state_ to IDLE, while the decision below whether to keep
  // the partial file depends on the state before the stop.
  const int32_t state = state_;
  if (state != DLE_STATE_COMPLETED && state != DLE_STATE_IDLE && state != DLE_STATE_STOPPING &&
      state != DLE_STATE_FINISH_FAILED) {
    DLE_TRACE("download is not complete and hence stopping the download now");
    stopDownloader();
  }
  // A download that finished keeps its file even when the rename failed.
  if (state != DLE_STATE_COMPLETED && state != DLE_STATE_FINISH_FAILED)
    data_->removeUnresumablePartialFile();
  threadPool_.terminateAllThreads();
  if (fileWriter_) {
    fileWriter_->waitTillTerminate();
    fileWriter_.reset();
  }
  // The manager thread may be waiting for the lock in one of its steps, so it
  // is joined without holding it.
  joinManagerThread(lock);
  setState(DLE_STATE_IDLE);
  data_->setProgressState(DLE_STATE_IDLE);
  initialised_ = false;
}

// Called with lock_ held and returns with it held, but releases it while waiting, so callers must
// not rely on state read before the call. The started flag is cleared first so that nobody else
// joins the same thread meanwhile.
void FileDownloadManager::joinManagerThread(std::unique_lock<std::mutex>& lock) {
  if (!managerThreadStarted_) return;
  const pthread_t thread = managerThread_;
  managerThreadStarted_ = false;
  // Setting closing_ makes the manager loop and its waits end. The old value is put back
  // afterwards because startDownload also joins here and is not closing anything.
  const bool wasClosing = closing_;
  closing_ = true;
  lock.unlock();
  // A thread cannot join itself, so when the call arrives on the manager thread it is detached and
  // its resources are released when it ends.
  if (pthread_equal(thread, pthread_self())) {
    pthread_detach(thread);
  } else if (pthread_join(thread, nullptr) != 0) {
    DLE_ERROR("failed to join with the current worker thread");
  }
  lock.lock();
  closing_ = wasClosing;
}

// The callers in this class hold lock_. It finishes in IDLE, so completeDownload and the fatal
// branch of actOnError set their own final state after it, not before.
dle_status FileDownloadManager::stopDownloader() {
  if (!initialised_) return DLE_NOT_INITIALIZED;
  std::lock_guard<std::mutex> guard(stopLock_);
  setState(DLE_STATE_STOPPING);
  // The connections end before the writer, so that none of them queues more bytes while the writer
  // is being waited for.
  threadPool_.terminateAllThreads();
  if (fileWriter_) {
    fileWriter_->terminate();
    DLE_TRACE("waiting to terminate file serializer job");
    fileWriter_->waitTillTerminate();
  }
  data_->closeDownloadGlobalData();
  setState(DLE_STATE_IDLE);
  data_->setProgressState(DLE_STATE_IDLE);
  return DLE_SUCCESS;
}

void* FileDownloadManager::ThreadProc(void* self) {
  // An exception leaving a pthread start routine would end the whole process, so it stops here.
  try {
    static_cast<FileDownloadManager*>(self)->runThisThread();
  } catch (...) {
    DLE_ERROR("the download manager thread failed unexpectedly");
  }
  return nullptr;
}

// Sleeps in slices of at most 50 ms, so a close is noticed within about one slice: a wait of one
// second is some twenty slices, with closing_ tested before each.
void FileDownloadManager::sleepUnlessClosing(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!closing_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        duration, std::chrono::milliseconds(50)));
}

void FileDownloadManager::sendProgress() {
  DLEProgressInfo progress = data_->getProgress();
  data_->callIntercepts(IDleIntercept::INTERCEPT_PROGRESS, &progress, sizeof progress);
}

// The body of the manager thread. startDownload holds lock_ until it returns, so the activation
// below waits until the start has finished setting up the run.
void FileDownloadManager::runThisThread() {
  DLEAnalyzer analyzer(this);
  DLEPreference* preference = data_->getDLEPreference();
  {
    // Under the lock, so that a pause asked for meanwhile either comes after
    // the activation or is applied to the connections just activated.
    std::lock_guard<std::mutex> guard(lock_);
    if (preference->adaptiveControl) {
      // The adaptive mode starts with half the connections, rounded up: of 5 it activates 3 (i =
      // 0, 2, 4), of 8 it activates 4. The rest are left to takeAdaptiveActionToOptimizeDownload.
      for (uint32_t i = 0; i < connectionCount_; i += 2) threadPool_.activateNextThread();
    } else {
      threadPool_.activateAllThreads();
    }
    if (state_ == DLE_STATE_PAUSING || state_ == DLE_STATE_PAUSED) threadPool_.pauseAllThreads();
  }
  if (state_ == DLE_STATE_IDLE) return;

  int turn = 0;
  // The turns watch the connections' work; only the one after which the
  // download was found complete holds the download back.
  lumora::platform::pauses::Poll turns(lumora::platform::pauses::kDownloadTurn);
  while (state_ != DLE_STATE_STOPPING && !stopFlag_ && !closing_) {
    turns.wait(std::chrono::milliseconds(10));
    // A cycle is 100 turns, about a second at 10 ms each, and the turn number spreads the work
    // over it: progress at 0, 20, 40, 60 and 80, queued errors at 0 and 50, silence and hung
    // connections at 20, adaptive steps at 50 or at 33, 66 and 99.
    turn = (turn + 1) % 100;
    if (turn % 20 == 0 && initialised_) sendProgress();
    if (turn == 10) sendAnalyticsDataToGQEClient();
    if (state_ == DLE_STATE_PAUSING) {
      setState(DLE_STATE_PAUSED);
      data_->setProgressState(DLE_STATE_PAUSED);
    }
    // A paused turn ends here, before the check for outstanding segments, so a download whose last
    // segment was written just before the pause is completed only after a resume. The longer sleep
    // makes a cycle take about eleven seconds, so progress goes out less often.
    if (state_ == DLE_STATE_PAUSED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stopFlag_ = false;
      continue;
    }
    if (data_->segmentsOutstanding > 0) {
      // Here, not on the file writer: a sync on a busy disk can take a second,
      // and the connections wait once the writer falls 8 MiB behind.
      if (data_->resumeFileInUse()) data_->commitResumeFileIfDue();
      // A single stream is one segment, so no segment finishes along the way to show progress, and
      // neither the hang check nor the adaptive step applies to it. The check for missing data
      // still does.
      const bool single = preference->isSingleStreamFileDownload;
      if (turn == 0 || turn == 50) detectAndFixGQEErrors();
      if (turn == 20 && !stopFlag_ && state_ == DLE_STATE_RUNNING && noDataForTooLong())
        endDownloadWithoutData();
      if (turn == 20 && !stopFlag_ && !single) detectAndFixDeadConnections();
      bool adaptiveAlgorithm;
      {
        // A pause lets the client set the preferences meanwhile.
        std::lock_guard<std::mutex> guard(lock_);
        adaptiveAlgorithm = preference->preferences.useNewAdaptiveAlgorithm;
      }
      const bool adaptiveTurn =
          adaptiveAlgorithm ? (turn == 33 || turn == 66 || turn == 99) : turn == 50;
      if (adaptiveTurn && !single && state_ == DLE_STATE_RUNNING)
        takeAdaptiveActionToOptimizeDownload(analyzer);
    } else {
      turns.found();
      completeDownload();
      // Ends the loop whether or not the file got its final name; completeDownload has already
      // made its own attempts.
      stopFlag_ = true;
    }
    if (state_ == DLE_STATE_IDLE) break;
  }
}

// Takes one queued error per call, so with two calls in a cycle a burst of errors is worked off
// over several cycles.
void FileDownloadManager::detectAndFixGQEErrors() {
  ErrorStruct error;
  InternalErrorTypes type = ERROR_NO_INTERNAL_ERROR;
  const DLEErrorAction action = data_->handleNextError(error, type);
  actOnError(action, error, type);
}

// With no connection restarted this is the time of the last data. Otherwise it is the latest of
// progressBeforeHang_ and the activity of connections that were not restarted. With 100 saved, an
// untouched connection active at 115 and a restarted one at 130, the answer is 115.
uint64_t FileDownloadManager::lastProgressTime() const {
  if (restartedAfterHang_.empty()) return data_->lastDataTime;
  uint64_t last = progressBeforeHang_;
  for (const auto& [index, record] : data_->getThreadActivity())
    if (!restartedAfterHang_.count(index)) last = std::max(last, record.lastActivityTime);
  return last;
}

bool FileDownloadManager::noDataForTooLong() const {
  const uint64_t last = lastProgressTime();
  const uint64_t now = data_->nowSeconds();
  // The times are unsigned, so the first test keeps a last time ahead of now from wrapping into a
  // huge gap. A gap exactly as long as the limit is not yet too long.
  return now > last && now - last > limits_.noProgressSeconds;
}

// Reached from the manager's turn and from the back-off wait in actOnError. It calls actOnError in
// turn, which may take lock_, so the caller must not hold it.
void FileDownloadManager::endDownloadWithoutData() {
  if (state_ != DLE_STATE_RUNNING) return;
  DLE_INFO("No data received for the last %ld seconds. Ending the download.",
           static_cast<long>(data_->nowSeconds() - lastProgressTime()));
  // Handled at once, not queued behind the retries of other classes.
  ErrorStruct error;
  const DLEErrorAction action = data_->processErrorPacket(deadConnectionsPacket(), error);
  actOnError(action, error, ERROR_DEAD_CONNECTIONS);
}

// Shared by the silence check, which processes the packet at once, and the hang check, which
// queues it.
InternalErrorPacket FileDownloadManager::deadConnectionsPacket() {
  InternalErrorPacket packet;
  packet.errorType = ERROR_DEAD_CONNECTIONS;
  packet.errorCode = 503;
  packet.errorMessage =
      "Dead connections maximum limit reached. Either the server is not responding or the "
      "network bandwidth is too low. Try after some time.";
  return packet;
}

// Runs on the manager thread without lock_, because the pause, fatal and resume branches take it
// themselves.
void FileDownloadManager::actOnError(DLEErrorAction action, ErrorStruct& error,
                                     InternalErrorTypes type) {
  if (action == DLE_ACTION_NONE) return;
  data_->resetProgressIfSingleStream();
  switch (action) {
    case DLE_ACTION_PAUSE: {
      std::lock_guard<std::mutex> guard(lock_);
      // closing_ is tested again under the lock: a close releases lock_ while it waits for this
      // thread, and by then the run is already torn down.
      if (closing_) return;
      pauseLocked();
      // Several connections can fail for the same reason. Their packets still in the queue could
      // pause the download again right after the client resumes it.
      data_->removeErrorPacketsOfType(type);
      data_->setErrorRecord(error);
      data_->callIntercepts(IDleIntercept::INTERCEPT_ERROR, &error, sizeof error);
      break;
    }
    case DLE_ACTION_RETRY:
      DLE_INFO("some intermittent error. Retrying now. Error code is %d and error type is %d",
               static_cast<int>(error.extendedErrorCode), static_cast<int>(error.errorType));
      break;
    case DLE_ACTION_FATAL: {
      std::lock_guard<std::mutex> guard(lock_);
      if (closing_) return;
      // The threads are stopped before the server is asked about the file, so no writer is at work
      // on the partial file if it has to be deleted.
      stopDownloader();
      if (!data_->isSingleStreamRequested() && checkForBitsSwapOnServer()) {
        deleteDownloadedFile();
        error.errorType = ERROR_BITS_SWAPPED_ON_SERVER;
        error.errorAction = DLE_ACTION_FILE_CHANGED;
        error.errorMessage = "Bits have changed on the server. All files should be downloaded again now";
        error.isUserRetryable = false;
      }
      data_->removeUnresumablePartialFile();
      DLE_TRACE("Fatal error has occurred. Error code is %d and error type is %d",
                static_cast<int>(error.extendedErrorCode), static_cast<int>(error.errorType));
      data_->setProgressState(DLE_STATE_FAILED);
      data_->setErrorRecord(error);
      data_->callIntercepts(IDleIntercept::INTERCEPT_ERROR, &error, sizeof error);
      // Replaces the IDLE left by stopDownloader. The state is set after the intercepts have run.
      setState(DLE_STATE_FAILED);
      stopFlag_ = true;
      break;
    }
    case DLE_ACTION_WAIT_AND_RESUME: {
      // The wait ends early once the download has gone without data for too
      // long, and the download ends instead of resuming.
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::seconds(error.retryAfterSeconds);
      // The manager thread stays in this loop, so no progress is sent and no hang is looked for
      // until the wait is over. lock_ is not held, so a pause or a close can come in.
      while (!closing_ && std::chrono::steady_clock::now() < until && !noDataForTooLong())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (closing_) return;
      if (noDataForTooLong()) {
        endDownloadWithoutData();
        return;
      }
      DLE_INFO("some intermittent error. Retrying now (after wait). Error code is %d and error type "
               "is %d",
               static_cast<int>(error.extendedErrorCode), static_cast<int>(error.errorType));
      {
        // A pause asked for during the wait keeps the connections paused.
        std::lock_guard<std::mutex> guard(lock_);
        if (state_ == DLE_STATE_RUNNING) threadPool_.resumeAllActiveThreads();
      }
      break;
    }
    default:
      break;
  }
}

bool FileDownloadManager::checkForBitsSwapOnServer() {
  std::string current;
  // Only an ETag that was fetched and differs means a changed file; a fetch
  // that fails says nothing about the file, and progress is kept.
  if (!data_->fetchETAGValueFromServer(current)) return false;
  return current != data_->getResponseHeader("ETag");
}

void FileDownloadManager::deleteDownloadedFile() {
  data_->cleanupFileDownload();
  setState(DLE_STATE_IDLE);
}

void FileDownloadManager::detectAndFixDeadConnections() {
  const uint64_t now = data_->nowSeconds();
  // Only a finished segment shows that the download moves: a connection
  // restarted after a hang may get a few bytes and hang again.
  const uint64_t outstanding = data_->segmentsOutstanding;
  if (outstanding < lastOutstanding_) {
    deadConnectionCount_ = 0;
    stalledSince_ = 0;
    restartedAfterHang_.clear();
    progressBeforeHang_ = 0;
  }
  lastOutstanding_ = outstanding;
  for (const auto& entry : data_->getThreadActivity()) {
    const threadRelatedData& record = entry.second;
    if (!record.active) continue;
    // A connection that has not received anything yet is measured from the start of its job. With
    // neither time recorded it is skipped, since there is nothing to measure from.
    const uint64_t reference = record.lastActivityTime ? record.lastActivityTime : record.jobStartTime;
    if (reference && now > reference && now - reference > limits_.hungConnectionSeconds) {
      DLE_INFO("Canceling the job for thread %d. The thread seems to be hanged since no activity for "
               "the last %ld seconds. time reported is %ld",
               static_cast<int>(entry.first), static_cast<long>(now - reference),
               static_cast<long>(record.lastActivityTime));
      // From the first hang on, what the restarted connections get is no
      // progress until a segment finishes.
      if (restartedAfterHang_.empty()) progressBeforeHang_ = data_->lastDataTime.load();
      // From here on lastProgressTime goes by progressBeforeHang_, which is why that value is
      // saved before the first insertion and not overwritten by later hangs.
      restartedAfterHang_.insert(entry.first);
      threadPool_.cancelThreadCurrentJob(entry.first);
      ++deadConnectionCount_;
      // Only the first hang starts this clock; later ones leave it running until a segment
      // finishes.
      if (stalledSince_ == 0) stalledSince_ = now;
    }
  }
  const bool stalled = stalledSince_ != 0 && now - stalledSince_ > limits_.stalledDownloadSeconds;
  // The count has to pass the limit, so the 101st cancelled job without a finished segment
  // triggers it, or the stall time if that runs out sooner.
  if (deadConnectionCount_ > kDeadConnectionLimit || stalled) {
    DLE_INFO("dead connections count reached maximum limit of %d", kDeadConnectionLimit);
    // The packet is only queued here; detectAndFixGQEErrors picks it up in a later turn. The two
    // resets keep the next cycle from queueing another one for the same stall.
    data_->addErrorPacket(deadConnectionsPacket());
    deadConnectionCount_ = 0;
    stalledSince_ = 0;
  }
}

void FileDownloadManager::sendAnalyticsDataToGQEClient() {
  // The values are matched to the fields by position, so their order has to follow the declaration
  // of DLEQueueStats.
  DLEQueueStats queues{data_->getJobsCount(JOB_TYPE_FILE_WRITING), threadPool_.getActiveThreadCount(),
                       data_->getJobsCount(JOB_TYPE_DOWNLOAD)};
  data_->callIntercepts(IDleIntercept::INTERCEPT_QUEUE_STATS, &queues, sizeof queues);
  for (const auto& entry : data_->getThreadActivity()) {
    DLEThreadStats stats{entry.first, static_cast<int32_t>(threadPool_.getThreadState(entry.first)),
                         entry.second.bytesHandedToWriter};
    data_->callIntercepts(IDleIntercept::INTERCEPT_THREAD_STATS, &stats, sizeof stats);
  }
}

void FileDownloadManager::takeAdaptiveActionToOptimizeDownload(DLEAnalyzer& analyzer) {
  DLEPreference* preference = data_->getDLEPreference();
  const uint32_t active = threadPool_.getActiveThreadCount();
  // The step is worked out without lock_ and the state is checked again once the lock is held, as
  // a pause may have come in between. Only the sign of the result is used, so one turn starts or
  // stops at most one connection.
  const int32_t move =
      analyzer.adaptiveStep(active, static_cast<uint32_t>(preference->preferences.threadCount),
                            preference->adaptiveControl, samplesSinceLastMove_);
  if (move == 0) return;
  // A connection is never started while a pause is under way.
  std::lock_guard<std::mutex> guard(lock_);
  if (state_ != DLE_STATE_RUNNING) return;
  if (move < 0) threadPool_.deactivateNextThread();
  if (move > 0) threadPool_.activateNextThread();
}

void FileDownloadManager::completeDownload() {
  std::lock_guard<std::mutex> guard(lock_);
  // A close that got the lock first has already stopped the threads and dealt with the partial
  // file, so there is nothing left to finish.
  if (closing_) return;
  if (initialised_) sendProgress();
  // Sent before stopDownloader, while the connection threads still have states to report.
  sendAnalyticsDataToGQEClient();
  if (!data_->getResumeFile()->deleteZORDFile())
    DLE_TRACE("[WARN]: Failed to delete the zord file. May be due to some unclosed handle.");
  // The writer has to be finished before the file is unzipped or renamed, otherwise the last
  // blocks could still be on their way into it.
  stopDownloader();
  const bool single = data_->getDLEPreference()->isSingleStreamFileDownload;
  bool finished = false;
  // With a gzip-encoded single stream the partial file holds the compressed bytes, so it is
  // unpacked instead of renamed. This path is tried once; only the rename is repeated.
  if (single && data_->getResponseHeader("Content-Encoding") == "gzip") {
    DLE_INFO("gzip encoding received in respose header. Going to unzip...");
    finished = data_->unzipTemporaryDownloadedFile();
  } else {
    DLE_INFO("No encoding received in respose header. Going to rename...");
    finished = data_->renameTemporaryDownloadedFile();
    // One attempt was made above, so there are up to six in all, with a second before each retry.
    // lock_ stays held throughout, and a close cuts the waits short through closing_.
    for (int attempt = 0; !finished && attempt < 5 && !closing_; ++attempt) {
      // Clears the error of the previous attempt, so that the one reported at the end comes from
      // the last.
      data_->resetErrorRecord();
      sleepUnlessClosing(std::chrono::seconds(1));
      DLE_INFO("Renaming the file failed... retrying attempt: (%d)", attempt);
      finished = data_->renameTemporaryDownloadedFile();
    }
  }
  if (finished) {
    std::string path = data_->finalFilePath();
    // The length passed on does not count the terminating null.
    data_->callIntercepts(IDleIntercept::INTERCEPT_DOWNLOAD_COMPLETE, &path[0],
                          static_cast<uint32_t>(path.size()));
    data_->setProgressState(DLE_STATE_COMPLETED);
    setState(DLE_STATE_COMPLETED);
    // Measured from the call to startDownload, so the size request and any pauses are included.
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - startTime_)
                          .count();
    DLE_INFO("File download complete: %s size: %llu Bytes, Time Taken:%lf milliseconds ",
             data_->getDLEPreference()->serverFullPath.c_str(),
             static_cast<unsigned long long>(data_->getProgress().bytesDownloaded), ms);
    sendProgress();
  } else {
    DLE_ERROR("An error has occurred while renaming the temporary named downloaded file.");
    data_->setProgressState(DLE_STATE_FINISH_FAILED);
    ErrorStruct error = data_->getErrorRecord();
    data_->callIntercepts(IDleIntercept::INTERCEPT_ERROR, &error, sizeof error);
    setState(DLE_STATE_FINISH_FAILED);
    sendProgress();
  }
}

uint64_t FileDownloadManager::getDownloadedBytes() { return data_->bytesReceived; }

uint32_t FileDownloadManager::getFileWritingJobCount() {
  return data_->getJobsCount(JOB_TYPE_FILE_WRITING);
}

void FileDownloadManager::sendAdaptiveStats(AdaptiveAnalyticsRecord& record) {
  data_->callIntercepts(IDleIntercept::INTERCEPT_ADAPTIVE_STATS, &record, sizeof record);
}

// Queues a job for each segment of the range and returns 0, or -2 on failure. A range of 10 units
// with segments of 4 gives two full segments and a last one of 2.
int32_t FileDownloadManager::createJobsForFileOnServer() {
  DLEPreference* preference = data_->getDLEPreference();
  const uint64_t total = data_->getBytesToDownload();
  // Without a known size there is nothing to divide, so the file is fetched as a single stream.
  if (total == 0 || preference->isSingleStreamFileDownload)
    return createSingleJobForIndefiniteFileSizeDownload();
  const uint64_t size = preference->preferences.segmentSize;
  const uint64_t base = data_->getStartAddress();
  const bool tailFirst = preference->preferences.fetchTailFirst;
  DLESegmentMemoryPool* pool = data_->getSegmentPool();
  DLE_TRACE("Segment Size for current session is %d", static_cast<int>(size));
  const uint64_t full = total / size;
  // One place more than the full segments, for the shorter one that may follow them.
  if (!pool->reserveSize(full + 1)) return -2;
  int32_t outcome = 0;
  for (uint64_t i = 0; i < full; ++i) {
    std::shared_ptr<DataSegment> segment;
    if (!pool->createAndGetSegmentFromPool(i, segment)) {
      DLE_ERROR("failed to create a new segment");
      return -2;
    }
    // A segment's start is an address in the remote file. Its place in the partial file is that
    // start minus base, so a range that does not begin at 0 still fills the partial file from its
    // beginning.
    segment->init(base + i * size, size, i);
    // With fetchTailFirst the last five full segments are flagged: of 20 these are 15 to 19, of 3
    // all of them. Adding 5 to i avoids the unsigned wrap that full - 5 would give for short
    // files.
    if (!data_->createAndAddDownloadingJob(segment, i, 0, tailFirst && i + 5 >= full)) {
      pool->freeSegmentInPool(i);
      outcome = -2;
    }
  }
  uint64_t segments = full;
  if (full * size != total) {
    std::shared_ptr<DataSegment> segment;
    if (!pool->createAndGetSegmentFromPool(full, segment)) {
      DLE_ERROR("failed to create the last segment");
      return -2;
    }
    segment->init(base + full * size, total - full * size, full);
    if (!data_->createAndAddDownloadingJob(segment, full, 0, tailFirst)) {
      DLE_ERROR("failed to create the last segment");
      return -2;
    }
    ++segments;
  }
  DLE_TRACE("number of segments created %d", static_cast<int>(segments));
  // Set after the jobs are queued, which loses no count because no connection has been activated
  // yet.
  data_->segmentsOutstanding = segments;
  return outcome;
}

// Decides how many of the counted bytes of a resumed segment can be kept. The answer is all or
// nothing: counted itself, or 0 to fetch the segment again.
uint64_t FileDownloadManager::checkTrustedBytes(DataSegment& segment, uint64_t counted,
                                                bool validate) {
  if (counted == 0) return 0;
  DLEFileUtil* file = data_->getFileUtilHandler();
  const uint64_t offset = segment.start - data_->getStartAddress();
  // The partial file starts as zeros, so bytes that never reached the disk
  // read as zeros: a trusted range that ends in zeros is fetched again.
  const uint64_t tail = std::min(counted, kTrustedTail);
  std::vector<uint8_t> bytes(tail);
  // A partial file that ends before the trusted range does holds none of it
  // for sure.
  uint64_t read = 0;
  if (!file->readSegment(offset + counted - tail, bytes.data(), tail, read) || read != tail) return 0;
  // Real data that happens to end in zeros is caught as well, which costs a second fetch of the
  // segment but no correctness.
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) {
    DLE_TRACE("resumed bytes of segment %d end in zeros; fetching it again",
              static_cast<int>(segment.index));
    return 0;
  }
  if (counted != segment.length || !validate) return counted;
  // A finished segment is trusted only when the caller's validation passes
  // over the bytes the partial file holds (a partly there one is validated
  // whole once it is complete).
  if (!segment.allocateSegmentBuffer() || !file->readSegment(offset, segment.getBuffer(), counted))
    return 0;
  DLESegmentRecord record{segment.length, segment.index, segment.getBuffer()};
  // An intercept result of 0 means the segment was accepted.
  const bool valid = data_->callIntercepts(IDleIntercept::INTERCEPT_VALIDATE_SEGMENT, &record,
                                           sizeof record) == 0;
  segment.resetSegment();
  if (!valid)
    DLE_TRACE("resumed segment %d failed its validation; fetching it again",
              static_cast<int>(segment.index));
  return valid ? counted : 0;
}

// Rebuilds the jobs from the resume file's counters. With segments of 4, 4 and 2 and counters of
// 4, 1 and 0, the first is only added to the progress, the second continues at 1, the third starts
// at 0, and two jobs are queued. Any -2 makes startDownload begin from scratch.
int32_t FileDownloadManager::createJobsForFileOnLocalDisk() {
  DLEPreference* preference = data_->getDLEPreference();
  const uint64_t total = data_->getBytesToDownload();
  const uint64_t size = preference->preferences.segmentSize;
  const uint64_t base = data_->getStartAddress();
  DLESegmentMemoryPool* pool = data_->getSegmentPool();
  ZORDFileManager* resume = data_->getResumeFile();
  DLEFileUtil* file = data_->getFileUtilHandler();
  const uint64_t full = total / size;
  if (!pool->reserveSize(full + 1)) return -2;
  DLE_TRACE("num of jobs to be created is %d", static_cast<int>(full));
  const bool validate = data_->hasIntercepts(IDleIntercept::INTERCEPT_VALIDATE_SEGMENT);
  int32_t outcome = 0;
  uint64_t jobs = 0;

  // Returning false ends the rebuilding at once. A job that cannot be queued sets outcome instead
  // and lets the loop go on; the caller treats both as failure.
  auto resumeSegment = [&](uint64_t i, uint64_t length, const char* failure) -> bool {
    std::shared_ptr<DataSegment> segment;
    if (!pool->createAndGetSegmentFromPool(i, segment)) {
      DLE_ERROR("%s", failure);
      return false;
    }
    segment->init(base + i * size, length, i);
    uint64_t counted = 0;
    resume->getBytesDownloadedForSegment(i, counted);
    // A counter beyond its segment is damage, not progress.
    if (counted > length) counted = 0;
    counted = checkTrustedBytes(*segment, counted, validate);
    // Complete only when the counter equals this segment's own length.
    if (counted == length) {
      DLE_TRACE("already downloaded bytes for segment %d is %d", static_cast<int>(i),
                static_cast<int>(counted));
      // No job is made for a finished segment, so its bytes are added to the progress here and its
      // place in the pool is given back.
      data_->addProgressBytes(counted);
      pool->freeSegmentInPool(i);
      return true;
    }
    if (counted > 0) {
      DLE_TRACE("partially downloaded bytes for segment %d is %d", static_cast<int>(i),
                static_cast<int>(counted));
      // The bytes already on disk are loaded to the front of the buffer, so that the segment is
      // whole in memory when the rest arrives.
      segment->bytesPresent += counted;
      if (!segment->allocateSegmentBuffer()) return false;
      if (!file->readSegment(i * size, segment->getBuffer(), counted)) {
        // A failed read is no reason to give up resuming: the segment just starts again from its
        // first byte.
        segment->bytesPresent = 0;
        counted = 0;
      }
      segment->markPresentOnDisk(counted);
    }
    // Clears a counter that was rejected above. If it stayed in the resume file, a later resume
    // could count bytes that had not been fetched again.
    if (resume->isInitialized() && counted == 0) resume->updateZORDSegmentData(i, 0);
    if (!data_->createAndAddDownloadingJob(segment, i, counted, false)) {
      pool->freeSegmentInPool(i);
      outcome = -2;
      return true;
    }
    ++jobs;
    return true;
  };

  for (uint64_t i = 0; i < full; ++i)
    if (!resumeSegment(i, size, "failed to create a new segment")) return -2;
  if (full * size != total && !resumeSegment(full, total - full * size, "failed to create the last segment"))
    return -2;

  // Shows the client what was kept from the earlier run before any connection starts.
  sendProgress();
  DLE_TRACE("number of jobs created when resuming from disk  are %d", static_cast<int>(jobs));
  // Counts only the segments that still need fetching; 0 means the file is already whole.
  data_->segmentsOutstanding = jobs;
  return outcome;
}

int32_t FileDownloadManager::createSingleJobForIndefiniteFileSizeDownload() {
  DLESegmentMemoryPool* pool = data_->getSegmentPool();
  std::shared_ptr<DataSegment> segment;
  if (!pool->reserveSize(1) || !pool->createAndGetSegmentFromPool(0, segment)) {
    DLE_ERROR("failed to create a new segment");
    return -2;
  }
  // The length of 0 stands for an unknown size, and the start is 0 because a single stream takes
  // the whole answer from its first byte.
  segment->init(0, 0, 0);
  if (!data_->createAndAddDownloadingJob(segment, 0, 0, false)) {
    DLE_ERROR("failed to create a new segment");
    return -2;
  }
  DLE_TRACE("number of segments created %d", 1);
  data_->segmentsOutstanding = 1;
  return 0;
}
