#pragma once
// The shared state of one file download: validated preferences, the job
// queues, the segment pool, the partial file and the resume file, the error
// queues and the error record, the intercepts, the response headers and the
// activity of every connection. The manager, the jobs and the worker threads
// all work on it.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/engine/DLEErrorHandler.h"
#include "download/engine/DLEFileUtil.h"
#include "download/engine/DLEInterface.h"
#include "download/engine/DLEPreference.h"
#include "download/engine/DataSegment.h"
#include "download/engine/DLEGlobalSessionsContainer.h"
#include "download/engine/HttpCommunicator.h"
#include "download/engine/JobFactory.h"
#include "download/engine/JobHost.h"
#include "download/engine/JobPoolContainer.h"
#include "download/engine/Private.h"
#include "download/engine/ZORDFileManager.h"

// The activity of one connection (times in seconds since the epoch, 0 = not set).
struct threadRelatedData {
  uint64_t jobStartTime = 0;
  uint64_t lastActivityTime = 0;
  uint64_t jobEndTime = 0;
  bool active = false;
  uint64_t bytesHandedToWriter = 0;
};

// The host comes first so that its counters outlive the queued jobs, which
// touch them when they are destroyed.
class DownloadGlobalData : public JobHost, public JobPoolContainer {
 public:
  DownloadGlobalData();
  ~DownloadGlobalData() override;
  DownloadGlobalData(const DownloadGlobalData&) = delete;
  DownloadGlobalData& operator=(const DownloadGlobalData&) = delete;

  bool initialize(const DLEInputStruct& input);
  bool isInitialized() const { return initialised_; }
  // Size request, file part, paths, resume check, folder, partial file.
  bool initializeFileDownload();
  bool retrieveRemoteFileSize();
  bool validateFilePartDownloadPreference();

  bool addDLEIntercept(IDleIntercept::InterceptType type, IDleIntercept* intercept);
  // Every intercept of the type in registration order, under the intercept
  // lock; stops after one answers -5; the last answer (0 when none).
  int32_t callIntercepts(IDleIntercept::InterceptType type, void* data, uint32_t size) override;
  bool hasIntercepts(IDleIntercept::InterceptType type);

  void addErrorPacket(const InternalErrorPacket& packet) override;
  DLEErrorAction handleNextError(ErrorStruct& error, InternalErrorTypes& type);
  // One packet through the download's error handler, past the queues.
  DLEErrorAction processErrorPacket(const InternalErrorPacket& packet, ErrorStruct& error);
  void removeErrorPacketsOfType(InternalErrorTypes type);
  // Through the download's error handler into the error record.
  void processIntoErrorRecord(const InternalErrorPacket& packet);
  void setGQEErrorState(ErrorTypes type, const std::string& message, uint64_t extendedCode,
                        bool userRetryable);
  void setErrorRecord(const ErrorStruct& error);
  ErrorStruct getErrorRecord() const;
  void resetErrorRecord();

  void setDownloadThreadStartTime(uint32_t index) override;
  void setDownloadThreadEndTime(uint32_t index) override;
  void setDownloadThreadActivity(uint32_t index) override;
  void updateThreadDownloadWork(uint32_t index, uint64_t bytes) override;
  void resetThreadActivity(uint32_t connections);
  std::map<uint32_t, threadRelatedData> getThreadActivity() const;

  bool createAndAddDownloadingJob(const std::shared_ptr<DataSegment>& segment, uint64_t index,
                                  uint64_t bytesInBuffer, bool atFront) override;
  bool createAndAddSerializationJob(const std::shared_ptr<DataSegment>& segment, uint64_t index,
                                    uint64_t offsetInBuffer, uint64_t byteCount,
                                    uint64_t fileOffset, bool lastWrite,
                                    DLESegmentBufferPool::Buffer block = {}) override;
  bool segmentBytesWatched() override;

  bool renameTemporaryDownloadedFile();
  bool unzipTemporaryDownloadedFile();
  bool cleanupFileDownload();
  // Removes the partial file of a download that ends unfinished when no
  // resume file names what it holds: nothing could resume from it.
  void removeUnresumablePartialFile();
  void resetProgressIfSingleStream();
  void closeDownloadGlobalData();
  void reopenConnection();

  DLEPreference* getDLEPreference() override { return &preference_; }
  JobPoolContainer* getJobPoolContainer() { return this; }
  DLEFileUtil* getFileUtilHandler() { return &partialFile_; }
  void setPreference(const DLEPrefStruct& preferences) { preference_.setPreference(preferences); }
  DLEGlobalSessionsContainer* getContainer() override { return &container_; }
  ZORDFileManager* getResumeFile() { return &resumeFile_; }
  DLESegmentMemoryPool* getSegmentPool() override { return &segmentPool_; }

  // Paths of the partial file and the resume file.
  std::string partialFilePath() const { return partialPath_; }
  std::string resumeFilePath() const { return partialPath_ + ".zord"; }
  std::string finalFilePath() const;
  bool resumeFileInUse() const override;

  bool writeToPartialFile(uint64_t fileOffset, const uint8_t* bytes, uint64_t count,
                          InternalErrorPacket& error) override;
  void raiseStoredBytes(uint64_t segmentIndex, uint64_t bytes) override;
  void clearStoredBytes(uint64_t segmentIndex) override;
  void commitResumeFileIfDue() override;

  uint64_t getRemoteFileSize() const { return remoteFileSize_; }
  uint64_t getStartAddress() const override { return startAddress_; }
  uint64_t getBytesToDownload() const { return bytesToDownload_; }
  bool isSingleStreamRequested() const { return singleStreamRequested_; }
  bool isSizeKnown() const { return sizeKnown_; }

  std::string getResponseHeader(const std::string& name) const;
  void setResponseHeader(const std::string& name, const std::string& value) override;

  DLEProgressInfo getProgress() const;
  void setProgressState(DLEDownloadState state) { progressState_ = state; }
  void addProgressBytes(uint64_t bytes) override { progressBytes_ += bytes; }
  void setProgressBytes(uint64_t bytes) { progressBytes_ = bytes; }

  // The file-changed check: fetches the current ETag; false when the fetch
  // fails (the reason then is in the error record).
  bool fetchETAGValueFromServer(std::string& etag);

  // The facts the resume file records for this download.
  ZORDFileManager::DownloadFacts resumeFacts() const;

 private:
  bool prepareFolderAndFiles();

  DLEPreference preference_;
  std::map<int32_t, std::vector<IDleIntercept*>> intercepts_;
  DLEFileUtil partialFile_;
  bool initialised_ = false;
  bool folderCreated_ = false;
  bool fileCreated_ = true;
  bool sizeKnown_ = false;
  DLEGlobalSessionsContainer container_;
  DLEErrorHandler errorHandler_;
  std::atomic<uint64_t> progressBytes_{0};
  std::atomic<int32_t> progressState_{DLE_STATE_IDLE};
  ErrorStruct errorRecord_;
  std::map<int32_t, std::list<InternalErrorPacket>> errorQueues_;
  ZORDFileManager resumeFile_;
  DLESegmentMemoryPool segmentPool_;
  std::mutex errorLock_;
  std::recursive_mutex interceptLock_;
  mutable std::mutex errorRecordLock_;
  mutable std::mutex headersLock_;
  mutable std::mutex activityLock_;
  uint64_t remoteFileSize_ = 0;
  uint64_t startAddress_ = 0;
  uint64_t bytesToDownload_ = 0;
  bool singleStreamRequested_ = false;
  std::map<std::string, std::string> responseHeaders_;
  std::map<uint32_t, threadRelatedData> activity_;
  std::string partialPath_;
  std::unique_ptr<JobFactory> jobs_;
};
