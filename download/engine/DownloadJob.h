#pragma once
// The two kinds of job of a download. A DownloadJob fetches one segment's
// byte range (or, for a single stream, the whole answer in segment-sized
// chunks) into memory over its own connection and hands the bytes on to
// FileSerializerJobs, which write them into the partial file and keep the
// resume file's counters.

#include <atomic>
#include <cstdint>
#include <memory>

#include "download/engine/BaseJob.h"
#include "download/engine/DataSegment.h"
#include "download/engine/DLEErrorHandler.h"
#include "download/engine/HttpCommunicator.h"
#include "download/engine/JobHost.h"
#include "download/engine/Private.h"

// Bytes pending before a chunk goes to the file writer.
inline constexpr uint64_t kPartialWriteBytes = 262144;
// Bytes waiting for the file writer above which the connections hold back
// their reads until the disk catches up.
inline constexpr uint64_t kMaxPendingWriteBytes = 8ull << 20;

class DownloadJob : public BaseJob {
 public:
  DownloadJob();
  ~DownloadJob() override;

  bool initialize(JobHost* data, const std::shared_ptr<DataSegment>& segment,
                  uint64_t bytesInBuffer);
  JobResult execute(uint32_t threadIndex) override;
  bool forceTerminateJob() override;
  // Back to the segment's first byte, on a fresh segment of the same range,
  // so that writes still queued keep the buffer they point into.
  void reset() override;

  uint64_t getBytesInBuffer() const { return bytesInBuffer_; }

 private:
  bool downloadAllPendingBytesForOneSegment();
  bool downloadAllPendingBytesForWholeFile();
  bool callPostDownloadIntercept(DataSegment& segment);
  bool forceTerminated() const { return forceTerminated_.load(); }
  void queueCurrentError();
  // The wait a busy server asked for before the failed request is retried;
  // it ends early when the job is paused or cancelled.
  void waitAsTheServerAsked();
  bool handOver(bool lastWrite);
  void waitForFileWriter();

  uint64_t bytesInBuffer_ = 0;
  std::unique_ptr<HttpCommunicator> http_;
  uint64_t bytesHandedOver_ = 0;
  uint64_t bytesPending_ = 0;
  uint32_t connectionIndex_ = 0;
  // Set by another thread's cancel while execute runs.
  std::atomic<bool> forceTerminated_{false};
  // What this run of the job queued from its connection, if anything.
  InternalErrorPacket queuedError_;
  std::shared_ptr<DataSegment> segmentRef_;
  JobHost* data_ = nullptr;
};

class FileSerializerJob : public BaseJob {
 public:
  FileSerializerJob() = default;
  // The job's bytes stop counting as waiting for the writer.
  ~FileSerializerJob() override;

  bool initialize(JobHost* data, const std::shared_ptr<DataSegment>& segment,
                  uint64_t fileOffset, uint64_t byteCount, uint64_t offsetInBuffer,
                  bool lastWrite);
  JobResult execute(uint32_t threadIndex) override;
  bool forceTerminateJob() override { return true; }
  void reset() override {}

 private:
  bool initialised_ = false;
  uint32_t offsetInBuffer_ = 0;
  uint64_t byteCount_ = 0;
  uint64_t fileOffset_ = 0;
  bool lastWrite_ = true;
  InternalErrorPacket errorPacket_;
  std::shared_ptr<DataSegment> segmentRef_;
  JobHost* data_ = nullptr;
};
