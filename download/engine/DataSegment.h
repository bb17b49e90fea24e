#pragma once
// Segments of a download and the pool that holds them by segment index.
//
// Segments are shared: the pool slot, the download job fetching the segment
// and every file-writing job still waiting to write part of its buffer hold a
// reference, so a slot that is reused or freed never takes a buffer away from
// a queued write.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "download/engine/Private.h"

// The buffers of one download's segments. A released buffer is kept for the
// next segment (a few of them), so that a download neither faults in fresh
// pages for every segment nor leaves freed buffers spread over the
// allocator's per-thread arenas; buffers beyond those kept go back to the
// system at once. Buffers hold a reference to their pool, so a pool outlives
// every buffer it handed out.
class DLESegmentBufferPool : public std::enable_shared_from_this<DLESegmentBufferPool> {
 public:
  struct Release {
    std::shared_ptr<DLESegmentBufferPool> pool;
    size_t capacity = 0;
    void operator()(uint8_t* buffer) const;
  };
  using Buffer = std::unique_ptr<uint8_t[], Release>;

  // Buffers of `mapFrom` bytes or more are mapped and kept; smaller ones come
  // from the allocator.
  static std::shared_ptr<DLESegmentBufferPool> create(size_t keep = 2, size_t mapFrom = 1u << 20);
  ~DLESegmentBufferPool();
  DLESegmentBufferPool(const DLESegmentBufferPool&) = delete;
  DLESegmentBufferPool& operator=(const DLESegmentBufferPool&) = delete;
  // A buffer of at least `size` bytes (its contents undefined); null when no
  // memory can be had.
  Buffer take(size_t size);
  // Buffers waiting for reuse.
  size_t idleCount() const;

 private:
  DLESegmentBufferPool(size_t keep, size_t mapFrom) : keep_(keep), mapFrom_(mapFrom) {}
  void give(uint8_t* buffer, size_t capacity);

  size_t keep_;
  size_t mapFrom_;
  mutable std::mutex lock_;
  std::vector<std::pair<uint8_t*, size_t>> idle_;
};

class DataSegment {
 public:
  DataSegment() = default;
  DataSegment(uint64_t start, uint64_t length, uint64_t index) { init(start, length, index); }
  // Buffers come from `buffers` (when given) instead of the allocator.
  void setBufferPool(std::shared_ptr<DLESegmentBufferPool> buffers) { buffers_ = std::move(buffers); }
  DataSegment(const DataSegment&) = delete;
  DataSegment& operator=(const DataSegment&) = delete;

  // end = start + length - 1, or 0 for a segment of length 0.
  void init(uint64_t start, uint64_t length, uint64_t index);
  // Keeps a buffer that exists, else allocates size bytes (0: the length).
  bool allocateSegmentBuffer(uint64_t size = 0);
  void resetSegmentInfo() { bytesPresent = 0; }
  void resetSegment();

  // Records the chunk [offset, offset + count) of the segment as written to
  // the partial file. Answers how many bytes from the segment's start are
  // written without a gap; `complete` turns true exactly once, for the write
  // after which the whole segment is on disk, whatever order the chunks
  // arrived in.
  uint64_t markWritten(uint64_t offset, uint64_t count, bool& complete);
  // The first `bytes` of the segment are on disk already (a resumed download).
  void markPresentOnDisk(uint64_t bytes);

  uint8_t* getBuffer() const { return buffer_.get(); }
  uint64_t getBufferSize() const { return bufferSize_; }

  std::mutex lock;
  uint64_t length = 0;
  uint64_t index = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  // Bytes read back from the partial file when a download resumes.
  std::atomic<uint64_t> bytesPresent{0};

 private:
  std::shared_ptr<DLESegmentBufferPool> buffers_;
  DLESegmentBufferPool::Buffer buffer_;
  uint64_t bufferSize_ = 0;
  std::map<uint64_t, uint64_t> written_;  // start -> end of written ranges, merged
  bool stored_ = false;
};

class DLESegmentMemoryPool {
 public:
  DLESegmentMemoryPool() = default;
  ~DLESegmentMemoryPool() { freeAllAvailableSegment(); }
  DLESegmentMemoryPool(const DLESegmentMemoryPool&) = delete;
  DLESegmentMemoryPool& operator=(const DLESegmentMemoryPool&) = delete;

  // Drops every segment, then makes n empty slots.
  bool reserveSize(uint64_t n);
  // n slots, keeping the segments of the slots that remain.
  bool createNewPool(uint64_t n);
  // A new empty segment in the slot (replacing one that is there).
  bool createAndGetSegmentFromPool(uint64_t index, std::shared_ptr<DataSegment>& segment);
  // The same, doubling the slots first when index lies beyond them.
  bool createNextSegmentInPool(uint64_t index, std::shared_ptr<DataSegment>& segment);
  bool freeSegmentInPool(uint64_t index);
  // Frees the slot only while it still holds this segment.
  bool freeSegmentInPool(uint64_t index, const DataSegment* segment);
  // Puts replacement in the slot (growing the pool when needed).
  bool replaceSegmentInPool(uint64_t index, const std::shared_ptr<DataSegment>& replacement);
  void freeAllAvailableSegment();

  std::shared_ptr<DataSegment> getSegment(uint64_t index) const;
  // A segment outside the slots, drawing its buffer from this pool's buffers.
  std::shared_ptr<DataSegment> makeSegment(uint64_t start, uint64_t length, uint64_t index) const;
  uint64_t getSlotCount() const;
  // Small buffers for bytes on their way to the file (DownloadJob's blocks).
  const std::shared_ptr<DLESegmentBufferPool>& blockPool() const { return blocks_; }

 private:
  std::shared_ptr<DataSegment> newSegment() const;

  std::vector<std::shared_ptr<DataSegment>> slots_;
  std::shared_ptr<DLESegmentBufferPool> buffers_ = DLESegmentBufferPool::create();
  std::shared_ptr<DLESegmentBufferPool> blocks_ = DLESegmentBufferPool::create(32, 64u << 10);
  mutable std::mutex lock_;
};
