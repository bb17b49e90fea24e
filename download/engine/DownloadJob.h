#pragma once
// The two kinds of job of a download. A DownloadJob fetches one segment's
// byte range (or, for a single stream, the whole answer in segment-sized
// chunks) into memory over its own connection and hands the bytes on to
// FileSerializerJobs, which write them into the partial file and keep the
// resume file's counters. When no intercept looks at a segment's bytes, a
// segment's answer goes to the file writers in small blocks as it arrives
// instead, and no segment-sized buffer is held.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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
// Where a connection's answer goes straight to the file writers: the block
// it fills, and the bytes queued for writing above which it waits.
inline constexpr uint64_t kSinkBlockBytes = 256u << 10;
inline constexpr uint64_t kMaxSinkPendingBytes = 4ull << 20;
inline constexpr uint64_t kSinkWakeBytes = 1u << 20;

class DownloadJob : public BaseJob {
 public:
  DownloadJob();
  ~DownloadJob() override;

  bool initialize(JobHost* data, const std::shared_ptr<DataSegment>& segment,
                  uint64_t bytesInBuffer);
  JobResult execute(uint32_t threadIndex) override;
  // Both also end the request under way, which would otherwise hold the
  // job (and whoever waits for it to settle) until its own time-out.
  bool pauseJob() override;
  bool terminateJob() override;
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
  // Starts the segment's request with its answer going straight to the
  // partial file, when nothing needs its bytes in memory.
  bool startSinking(uint64_t room);

  // Where the connection puts a segment's bytes. Chosen once per segment, so
  // that bytes of a run before a retry are never taken as being elsewhere.
  enum class Placement { Undecided, Buffer, File };
  // Bytes on their way from the connection to the file writers: a block
  // being filled on the transfer's thread, then handed to a file-writing job.
  struct Sink {
    std::shared_ptr<DataSegment> segment;
    std::shared_ptr<DLESegmentBufferPool> blocks;
    JobHost* host = nullptr;
    std::shared_ptr<std::atomic<bool>> stop;
    std::mutex lock;  // the transfer's thread, and the job's flush once it ended
    DLESegmentBufferPool::Buffer block;
    uint64_t filled = 0;  // bytes in the block
    uint64_t offset = 0;  // of the block's first byte in the segment
    bool ended = false;
    bool take(const char* bytes, size_t count);
    bool queueBlock();
    // After the transfer: the bytes of a part-filled block go to the file
    // too, as reads may have counted them.
    void flush();
  };
  // Ends the transfer; a sink waiting for the file writers gives up. With
  // `keepBytes` the bytes it holds still go to the file (the job may run
  // again from where its reads got to).
  void endTransfer(bool keepBytes = true);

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
  Placement placement_ = Placement::Undecided;
  std::shared_ptr<std::atomic<bool>> sinkStop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Sink> sink_;
};

class FileSerializerJob : public BaseJob {
 public:
  FileSerializerJob() = default;
  // The job's bytes stop counting as waiting for the writer.
  ~FileSerializerJob() override;

  bool initialize(JobHost* data, const std::shared_ptr<DataSegment>& segment,
                  uint64_t fileOffset, uint64_t byteCount, uint64_t offsetInBuffer,
                  bool lastWrite, DLESegmentBufferPool::Buffer block = {});
  JobResult execute(uint32_t threadIndex) override;
  bool forceTerminateJob() override { return true; }
  void reset() override {}

 private:
  bool initialised_ = false;
  uint32_t offsetInBuffer_ = 0;
  uint64_t byteCount_ = 0;
  uint64_t fileOffset_ = 0;
  bool lastWrite_ = true;
  DLESegmentBufferPool::Buffer block_;
  InternalErrorPacket errorPacket_;
  std::shared_ptr<DataSegment> segmentRef_;
  JobHost* data_ = nullptr;
};
