/*
 * Holds a download's segment memory: a DataSegment knows its byte range and owns an optional
 * buffer, and DLESegmentMemoryPool shares segments out by slot index. The pool must be sized with
 * reserveSize or createNewPool before a segment can be put in it. Each pool method takes lock_,
 * which guards the slots but not the contents of segments already handed out.
 */
#include "download/DataSegment.h"

#include <new>

#include "download/DLELog.h"

void DataSegment::init(uint64_t startOffset, uint64_t segmentLength, uint64_t segmentIndex) {
  start = startOffset;
  length = segmentLength;
  index = segmentIndex;
  // The end is inclusive: start 100 and length 50 give 149. An empty segment also gets 0, so tell
  // it apart by its length.
  end = segmentLength == 0 ? 0 : startOffset + segmentLength - 1;
}

bool DataSegment::allocateSegmentBuffer(uint64_t size) {
  // An existing buffer is kept whatever size is asked for; only resetSegment makes room for
  // another size.
  if (buffer_) return true;
  // Zero asks for the segment's own length, so init must have run.
  if (size == 0) size = length;
  buffer_.reset(new (std::nothrow) uint8_t[size]);
  if (!buffer_) {
    DLE_ERROR("failed to allocate memory for segment buffer of size - %d", static_cast<int>(size));
    return false;
  }
  bufferSize_ = size;
  return true;
}

void DataSegment::resetSegment() {
  resetSegmentInfo();
  buffer_.reset();
  bufferSize_ = 0;
}

bool DLESegmentMemoryPool::reserveSize(uint64_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  // Drops the segments held so far, unlike createNewPool, whose resize keeps those in slots below
  // n.
  slots_.clear();
  try {
    slots_.assign(n, nullptr);
  } catch (const std::bad_alloc&) {
    DLE_WARN("failed to allocate memory of size (%d) in the segment Pool", static_cast<int>(n));
    return false;
  }
  return true;
}

bool DLESegmentMemoryPool::createNewPool(uint64_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  try {
    slots_.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool DLESegmentMemoryPool::createAndGetSegmentFromPool(uint64_t index,
                                                       std::shared_ptr<DataSegment>& segment) {
  std::lock_guard<std::mutex> guard(lock_);
  if (index >= slots_.size()) {
    DLE_WARN("createAndGetSegmentFromPool : index (%d) out of bound (%d)", static_cast<int>(index),
             static_cast<int>(slots_.size()));
    return false;
  }
  try {
    slots_[index] = std::make_shared<DataSegment>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  segment = slots_[index];
  return true;
}

bool DLESegmentMemoryPool::createNextSegmentInPool(uint64_t index,
                                                   std::shared_ptr<DataSegment>& segment) {
  std::lock_guard<std::mutex> guard(lock_);
  try {
    // Doubles once at most: 8 slots become 16, so index 15 fits and index 20 is refused.
    if (index >= slots_.size()) slots_.resize(slots_.size() * 2);
    if (index >= slots_.size()) {
      DLE_WARN("too big index for a basic pool");
      return false;
    }
    slots_[index] = std::make_shared<DataSegment>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  segment = slots_[index];
  return true;
}

bool DLESegmentMemoryPool::freeSegmentInPool(uint64_t index) {
  std::lock_guard<std::mutex> guard(lock_);
  if (index >= slots_.size()) {
    DLE_WARN("freeSegmentInPool : index (%d) out of bound (%d)", static_cast<int>(index),
             static_cast<int>(slots_.size()));
    return false;
  }
  // Drops only the pool's reference; the segment lives on while a caller still holds it.
  slots_[index].reset();
  return true;
}

void DLESegmentMemoryPool::freeAllAvailableSegment() {
  std::lock_guard<std::mutex> guard(lock_);
  slots_.clear();
  slots_.shrink_to_fit();
}

std::shared_ptr<DataSegment> DLESegmentMemoryPool::getSegment(uint64_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Null means either an index out of range or an empty slot.
  return index < slots_.size() ? slots_[index] : nullptr;
}

uint64_t DLESegmentMemoryPool::getSlotCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return slots_.size();
}
