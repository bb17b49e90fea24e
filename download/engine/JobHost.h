#pragma once
// What a download or file-writing job may do to the download it works for:
// the narrow side of DownloadGlobalData that the jobs see. A job borrows its
// host, which outlives every job it queues.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "download/engine/DLEErrorHandler.h"
#include "download/engine/DataSegment.h"
#include "download/engine/DLEInterface.h"
#include "download/engine/Private.h"

class DLEGlobalSessionsContainer;
class DLEPreference;
class DLESegmentMemoryPool;

class JobHost {
 public:
  // Seconds on the download's clock; every time-out and hang check of one
  // download reads the same clock.
  using Clock = std::function<uint64_t()>;

  virtual ~JobHost() = default;

  uint64_t nowSeconds() const {
    return clock_ ? clock_() : static_cast<uint64_t>(std::time(nullptr));
  }
  // Set before the download starts; empty restores the system clock.
  void setClock(Clock clock) { clock_ = std::move(clock); }

  // What a connection is made of, and where the downloaded range begins.
  virtual DLEGlobalSessionsContainer* getContainer() = 0;
  virtual DLEPreference* getDLEPreference() = 0;
  virtual uint64_t getStartAddress() const = 0;
  virtual DLESegmentMemoryPool* getSegmentPool() = 0;

  // The activity of connection `index`.
  virtual void setDownloadThreadStartTime(uint32_t index) = 0;
  virtual void setDownloadThreadEndTime(uint32_t index) = 0;
  virtual void setDownloadThreadActivity(uint32_t index) = 0;
  virtual void updateThreadDownloadWork(uint32_t index, uint64_t bytes) = 0;

  // Queues a (re)download of a segment, and a write of bytes held in one.
  virtual bool createAndAddDownloadingJob(const std::shared_ptr<DataSegment>& segment,
                                          uint64_t index, uint64_t bytesInBuffer,
                                          bool atFront) = 0;
  // `block`, when given, holds the bytes instead of the segment's buffer.
  virtual bool createAndAddSerializationJob(const std::shared_ptr<DataSegment>& segment,
                                            uint64_t index, uint64_t offsetInBuffer,
                                            uint64_t byteCount, uint64_t fileOffset,
                                            bool lastWrite,
                                            DLESegmentBufferPool::Buffer block = {}) = 0;
  // True when an intercept looks at a segment's bytes in memory (validation,
  // or the stored event), so that they must pass through a segment buffer.
  virtual bool segmentBytesWatched() = 0;

  virtual void addErrorPacket(const InternalErrorPacket& packet) = 0;
  virtual int32_t callIntercepts(IDleIntercept::InterceptType type, void* data,
                                 uint32_t size) = 0;
  virtual void setResponseHeader(const std::string& name, const std::string& value) = 0;
  virtual void addProgressBytes(uint64_t bytes) = 0;

  // Writes bytes into the partial file; on failure `error` says why.
  virtual bool writeToPartialFile(uint64_t fileOffset, const uint8_t* bytes, uint64_t count,
                                  InternalErrorPacket& error) = 0;
  // The resume file's byte counters, kept only while resumeFileInUse().
  virtual bool resumeFileInUse() const = 0;
  virtual void raiseStoredBytes(uint64_t segmentIndex, uint64_t bytes) = 0;
  virtual void clearStoredBytes(uint64_t segmentIndex) = 0;
  virtual void commitResumeFileIfDue() = 0;

  // Counters that the jobs and the download's manager share.
  std::atomic<uint64_t> segmentsOutstanding{0};
  // Bytes handed to file-writing jobs that have not been written yet.
  std::atomic<uint64_t> pendingWriteBytes{0};
  // A file-writing job is done with `bytes`: wakes whoever waits for them.
  void writeDone(uint64_t bytes) {
    const uint64_t left = pendingWriteBytes -= bytes;
    if (writeWaiters_.load() == 0 || left > wakeBelow_.load()) return;
    std::lock_guard<std::mutex> guard(writesLock_);
    writesDone_.notify_all();
  }
  // Waits until at most `limit` bytes wait for the file writers, or `stop`
  // turns true (looked at every 10 ms at least). Waiters are woken once the
  // writers are down to half a limit, not for every write.
  template <typename Stop>
  void waitForWrites(uint64_t limit, Stop stop) {
    if (pendingWriteBytes <= limit) return;
    uint64_t wake = wakeBelow_.load();
    while (limit / 2 < wake && !wakeBelow_.compare_exchange_weak(wake, limit / 2)) {
    }
    std::unique_lock<std::mutex> lock(writesLock_);
    ++writeWaiters_;
    while (pendingWriteBytes > limit && !stop())
      writesDone_.wait_for(lock, std::chrono::milliseconds(10));
    --writeWaiters_;
  }
  std::atomic<uint64_t> bytesReceived{0};
  // When file data last arrived (the download's clock): the size request's
  // answer, or bytes of any connection. Requests sent do not count.
  std::atomic<uint64_t> lastDataTime{0};
  void noteDataReceived() { lastDataTime = nowSeconds(); }

 private:
  Clock clock_;
  std::mutex writesLock_;
  std::condition_variable writesDone_;
  std::atomic<int> writeWaiters_{0};
  std::atomic<uint64_t> wakeBelow_{UINT64_MAX};
};
