/*
 * Manages the memory of a download's segments: reusable buffers, segments that own one and know
 * which of their bytes are on disk, and a table of segments by index. A segment made by the table
 * draws its buffer from the table's buffer pool, and when the last reference to the segment goes,
 * the buffer's deleter hands the memory back for the next one. The pools lock their own state; a
 * segment locks in markWritten but not in its buffer calls.
 */
#include "download/engine/DataSegment.h"

#include <algorithm>
#include <iterator>
#include <new>

#include <sys/mman.h>

#include "download/engine/DLELog.h"

namespace {
constexpr size_t kHugePage = 2u << 20;
constexpr size_t kPage = 4096;

// A mapping of `size` bytes (rounded up to whole pages) that begins on a huge
// page and asks to be backed by them: a 2 MiB segment's buffer then costs
// one page fault instead of 512, and copying into it misses the TLB far
// less. A tail past the last whole huge page stays in small pages.
uint8_t* mapBuffer(size_t& size) {
  // Whole pages, so that the cuts below fall on page borders: 5000 bytes become 8192. The caller's
  // size changes too, because the same length must later go to munmap.
  size = (size + kPage - 1) / kPage * kPage;
  // One huge page extra guarantees that a 2 MiB border lies in the mapping with size bytes after
  // it. For a mapping at 0x201000 the border is 0x400000: 0x1FF000 bytes are cut off in front and
  // 0x1000 behind.
  void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (begin + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > begin) ::munmap(mapped, aligned - begin);
  const uintptr_t tail = begin + kHugePage - aligned;  // what lies past aligned + size
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
  if (size >= kHugePage) ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<uint8_t*>(aligned);
}
}  // namespace

std::shared_ptr<DLESegmentBufferPool> DLESegmentBufferPool::create(size_t keep, size_t mapFrom) {
  return std::shared_ptr<DLESegmentBufferPool>(new DLESegmentBufferPool(keep, mapFrom));
}

DLESegmentBufferPool::~DLESegmentBufferPool() {
  for (auto& idle : idle_) ::munmap(idle.first, idle.second);
}

DLESegmentBufferPool::Buffer DLESegmentBufferPool::take(size_t size) {
  if (size == 0) size = 1;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // First fit: an idle buffer that is large enough is used even when it is much larger. Its full
    // capacity travels in the Release, so it comes back with the length it was mapped with.
    for (size_t i = 0; i < idle_.size(); ++i) {
      if (idle_[i].second < size) continue;
      auto found = idle_[i];
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      return Buffer(found.first, Release{shared_from_this(), found.second});
    }
  }
  if (size < mapFrom_) {
    // A Release without a pool means delete[], so these small buffers are not kept for reuse.
    uint8_t* plain = new (std::nothrow) uint8_t[size];
    return Buffer(plain, Release{nullptr, 0});
  }
  uint8_t* mapped = mapBuffer(size);
  if (!mapped) return Buffer(nullptr, Release{nullptr, 0});
  return Buffer(mapped, Release{shared_from_this(), size});
}

void DLESegmentBufferPool::give(uint8_t* buffer, size_t capacity) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // With keep_ at 2, a third buffer given back while two lie idle is unmapped instead.
    if (idle_.size() < keep_) {
      idle_.emplace_back(buffer, capacity);
      return;
    }
  }
  ::munmap(buffer, capacity);
}

size_t DLESegmentBufferPool::idleCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return idle_.size();
}

void DLESegmentBufferPool::Release::operator()(uint8_t* buffer) const {
  if (!buffer) return;
  if (pool)
    pool->give(buffer, capacity);
  else
    delete[] buffer;
}

void DataSegment::init(uint64_t startOffset, uint64_t segmentLength, uint64_t segmentIndex) {
  start = startOffset;
  length = segmentLength;
  index = segmentIndex;
  end = segmentLength == 0 ? 0 : startOffset + segmentLength - 1;
}

bool DataSegment::allocateSegmentBuffer(uint64_t size) {
  // An existing buffer is kept whatever its size; asking for more does not enlarge it.
  if (buffer_) return true;
  if (size == 0) size = length;
  if (buffers_) {
    buffer_ = buffers_->take(size);
  } else {
    buffer_ = DLESegmentBufferPool::Buffer(new (std::nothrow) uint8_t[size ? size : 1],
                                           DLESegmentBufferPool::Release{nullptr, 0});
  }
  if (!buffer_) {
    DLE_ERROR("failed to allocate memory for segment buffer of size - %d", static_cast<int>(size));
    return false;
  }
  // The size asked for, although the pool may have handed out a larger buffer.
  bufferSize_ = size;
  return true;
}

// Merges the new range with its neighbours, so written_ holds ranges that neither overlap nor
// touch. With [0,100) and [200,300) stored, the chunk [100,200) first joins the range before it to
// make [0,200), then takes in the one after it, leaving [0,300) and an answer of 300.
uint64_t DataSegment::markWritten(uint64_t offset, uint64_t count, bool& complete) {
  std::lock_guard<std::mutex> guard(lock);
  complete = false;
  uint64_t from = offset;
  uint64_t to = offset + count;
  auto it = written_.upper_bound(from);
  if (it != written_.begin()) {
    auto before = std::prev(it);
    if (before->second >= from) {
      from = before->first;
      to = std::max(to, before->second);
      it = written_.erase(before);
    }
  }
  while (it != written_.end() && it->first <= to) {
    to = std::max(to, it->second);
    it = written_.erase(it);
  }
  written_[from] = to;
  // Bytes behind a gap do not count: with just [200,300) written the answer is 0.
  const uint64_t prefix = written_.begin()->first == 0 ? written_.begin()->second : 0;
  if (!stored_ && prefix >= length) {
    stored_ = true;
    complete = true;
  }
  return prefix;
}

void DataSegment::markPresentOnDisk(uint64_t bytes) {
  if (bytes == 0) return;
  bool complete = false;
  // If this covers the whole segment, stored_ is set here and the answer is dropped, so no later
  // write reports the segment as complete.
  markWritten(0, bytes, complete);
}

void DataSegment::resetSegment() {
  resetSegmentInfo();
  buffer_.reset();
  bufferSize_ = 0;
}

bool DLESegmentMemoryPool::reserveSize(uint64_t n) {
  std::lock_guard<std::mutex> guard(lock_);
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
    // Shrinking drops the pool's references to the segments from n on; added slots are null.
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
    // A failed allocation throws before the assignment, so the slot keeps what it had.
    slots_[index] = newSegment();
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
    // Doubles once at most: with 8 slots, index 8 makes 16 and succeeds, while index 20 is
    // refused, though the pool stays at 16.
    if (index >= slots_.size()) slots_.resize(slots_.size() * 2);
    if (index >= slots_.size()) {
      DLE_WARN("too big index for a basic pool");
      return false;
    }
    slots_[index] = newSegment();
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
  slots_[index].reset();
  return true;
}

bool DLESegmentMemoryPool::freeSegmentInPool(uint64_t index, const DataSegment* segment) {
  std::lock_guard<std::mutex> guard(lock_);
  if (index >= slots_.size()) return false;
  // The slot may hold a newer segment by now, which must stay. The answer is true either way;
  // false means an index out of range.
  if (slots_[index].get() == segment) slots_[index].reset();
  return true;
}

bool DLESegmentMemoryPool::replaceSegmentInPool(uint64_t index,
                                                const std::shared_ptr<DataSegment>& replacement) {
  std::lock_guard<std::mutex> guard(lock_);
  try {
    // Grows just as far as index needs; slots added in between are null.
    if (index >= slots_.size()) slots_.resize(index + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  slots_[index] = replacement;
  return true;
}

void DLESegmentMemoryPool::freeAllAvailableSegment() {
  std::lock_guard<std::mutex> guard(lock_);
  slots_.clear();
  slots_.shrink_to_fit();
}

std::shared_ptr<DataSegment> DLESegmentMemoryPool::getSegment(uint64_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  // The reference is copied under the lock, so the caller's segment lives on even if the slot is
  // freed right afterwards.
  return index < slots_.size() ? slots_[index] : nullptr;
}

std::shared_ptr<DataSegment> DLESegmentMemoryPool::newSegment() const {
  auto segment = std::make_shared<DataSegment>();
  segment->setBufferPool(buffers_);
  return segment;
}

std::shared_ptr<DataSegment> DLESegmentMemoryPool::makeSegment(uint64_t start, uint64_t length,
                                                               uint64_t index) const {
  auto segment = newSegment();
  segment->init(start, length, index);
  return segment;
}

uint64_t DLESegmentMemoryPool::getSlotCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return slots_.size();
}
