#pragma once
// Runs one file download behind a download handle: prepares it (size
// request, partial file, resume file), has its jobs made, starts the
// connection threads and the file-writing thread, and watches it from a
// manager thread of its own (progress, statistics, errors, hung connections,
// adaptive connection count) until it finishes the file. Also carries out the
// caller's pause, resume, preference changes and close.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "download/engine/DLEAnalyzer.h"
#include "download/engine/DLEThreadPool.h"
#include "download/engine/DownloadGlobalData.h"
#include "download/engine/Private.h"
#include "download/engine/WorkerThread.h"

class FileDownloadManager : public DLEAnalyzer::Source {
 public:
  // `clock` (seconds) times the hang checks and the connections' time-outs;
  // the default reads the system clock.
  explicit FileDownloadManager(JobHost::Clock clock = {});
  // The watch's limits, in seconds of the download's clock.
  struct Limits {
    // Without progress for this long the download ends with the dead
    // connections error.
    uint64_t noProgressSeconds = 120;
    // A connection without data for this long has its job cancelled.
    uint64_t hungConnectionSeconds = 100;
    // Connections that hang again and again end the download this long
    // after the first hang.
    uint64_t stalledDownloadSeconds = 200;
  };
  // Before initFileDownloader.
  void setLimits(const Limits& limits) { limits_ = limits; }
  // Closes the download (as closeDownloader).
  ~FileDownloadManager();
  FileDownloadManager(const FileDownloadManager&) = delete;
  FileDownloadManager& operator=(const FileDownloadManager&) = delete;

  dle_status initFileDownloader(const DLEInputStruct& input);
  dle_status startDownload();
  dle_status pauseDownload();
  dle_status resumeDownload();
  dle_status setPreference(const DLEPrefStruct& preferences);
  dle_status getFileSize(uint64_t& size, bool& rangesSupported);
  dle_status registerIntercept(IDleIntercept::InterceptType type, IDleIntercept* intercept);
  dle_status getLastError(ErrorStruct& error);
  dle_status closeDownloader();

  DLEDownloadState getState() const { return static_cast<DLEDownloadState>(state_.load()); }

  // What the adaptive control reads.
  uint64_t getDownloadedBytes() override;
  uint32_t getFileWritingJobCount() override;
  void sendAdaptiveStats(AdaptiveAnalyticsRecord& record) override;

 private:
  static void* ThreadProc(void* self);
  void runThisThread();

  int32_t createJobsForFileOnServer();
  int32_t createJobsForFileOnLocalDisk();
  int32_t createSingleJobForIndefiniteFileSizeDownload();
  // The bytes of a resumed segment that may be trusted (0 when its check fails).
  uint64_t checkTrustedBytes(DataSegment& segment, uint64_t counted, bool validate);

  void detectAndFixGQEErrors();
  // What the error step does with a handled packet's action.
  void actOnError(DLEErrorAction action, ErrorStruct& error, InternalErrorTypes type);
  // No progress for longer than the download may go without any.
  bool noDataForTooLong() const;
  // When the download last made progress (the download's clock): file data
  // arriving, except on a connection restarted after a hang until a segment
  // finishes, whose new requests' first bytes may be all a stalling server
  // sends; the start and a resume count.
  uint64_t lastProgressTime() const;
  void endDownloadWithoutData();
  static InternalErrorPacket deadConnectionsPacket();
  void detectAndFixDeadConnections();
  void sendAnalyticsDataToGQEClient();
  void takeAdaptiveActionToOptimizeDownload(DLEAnalyzer& analyzer);
  void completeDownload();
  void sendProgress();

  // Called with lock_ held.
  dle_status pauseLocked();
  dle_status stopDownloader();
  void closeLocked(std::unique_lock<std::mutex>& lock);
  void joinManagerThread(std::unique_lock<std::mutex>& lock);
  bool checkForBitsSwapOnServer();
  void deleteDownloadedFile();
  void setState(DLEDownloadState state) { state_ = state; }
  // Sleeps, waking early when the download is being closed.
  void sleepUnlessClosing(std::chrono::milliseconds duration);

  // Owned data first: the threads below borrow it and end before it goes.
  std::unique_ptr<DownloadGlobalData> data_;
  pthread_t managerThread_{};
  bool managerThreadStarted_ = false;
  std::atomic<bool> initialised_{false};
  // Serialises the handle operations; the manager thread takes it only for
  // its pause, its stop on a fatal error and the finishing of the file.
  std::mutex lock_;
  // Held by start and close for their whole run, so that a close that
  // releases lock_ to join the manager thread never races a start.
  std::mutex lifecycleLock_;
  std::mutex stopLock_;
  int32_t deadConnectionCount_ = 0;
  // When the first hung connection was cancelled since a segment last
  // finished (0: none), and the outstanding count that pass saw.
  uint64_t stalledSince_ = 0;
  uint64_t lastOutstanding_ = 0;
  // Manager thread: the connections cancelled as hung since a segment last
  // finished, and the latest progress time before their hangs.
  std::set<uint32_t> restartedAfterHang_;
  std::atomic<uint64_t> progressBeforeHang_{0};
  Limits limits_;
  uint64_t samplesSinceLastMove_ = 0;
  DLEThreadPool threadPool_;
  std::unique_ptr<WorkerThread> fileWriter_;
  std::chrono::steady_clock::time_point startTime_{};
  std::atomic<int32_t> state_{DLE_STATE_IDLE};
  std::atomic<bool> stopFlag_{false};
  // Set by close: the manager thread leaves its loop and skips locked steps.
  std::atomic<bool> closing_{false};
  uint32_t connectionCount_ = 0;
};
