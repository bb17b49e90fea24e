#pragma once
// The SDK's persistent first-in-first-out queue of byte records in one file
// (FORMAT-queue.md): a 144-byte header with two 64-byte slots and a selector,
// then a ring of length-prefixed records with an overflow area at its end.
// The in-memory header runs ahead of the file until the owner commits it.
// Not safe for concurrent use: the owner serialises every call.

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "analytics/meridot-internal/meridot-core/fs/Filesystem.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot {

constexpr uint64_t kFileQueueMagic = 0x24792BC719CA965DULL;
constexpr uint64_t kFileQueueHeaderSize = 144;
// The read buffer of the data area.
constexpr uint64_t kFileQueueReadBuffer = 64 * 1024;

// A std::system_error of the "fq" category; what() is the text and the code's message.
class FQException : public std::system_error {
 public:
  FQException(fq_error code, const char* text) : std::system_error(make_error_code(code), text) {}
};

template <typename U>
struct CircularQueueHeader {
  U run_count = 0;   // records from pop_pos forward before the ring wraps
  U ring_count = 0;  // records in the ring
  U ovf_count = 0;   // records in the overflow area
  U pop_pos = 0;     // data offset of the oldest ring record
  U push_pos = 0;    // data offset of the next ring record
  U ring_end = 0;    // end of the ring, start of the overflow area
  U ovf_pos = 0;     // data offset of the next overflow record
  U ovf_end = 0;     // end of the overflow area: the data size in use

  bool overflowInUse() const { return ring_end < ovf_end; }
  U count() const { return ring_count + ovf_count; }

  // Removes the front record, which occupies `size` bytes.
  void pop(U size) {
    if (run_count > 0) --run_count;
    if (ring_count > 0) {
      --ring_count;
      if (ring_count > 0 && run_count == 0) {
        pop_pos = 0;
        run_count = ring_count;
        return;
      }
      pop_pos += size;
      if (ring_count > 0) return;
    } else {
      pop_pos += size;
    }
    if (overflowInUse()) adopt();
  }

  // Accounts a record of `size` bytes written at the chosen position.
  void commit_push_pos(U size) {
    if (ring_count == 0) {
      if (overflowInUse())
        adopt();
      else
        pop_pos = push_pos;
    }
    if (overflowInUse()) {
      ++ovf_count;
      ovf_pos += size;
      return;
    }
    ++ring_count;
    if (push_pos >= pop_pos) ++run_count;
    push_pos += size;
  }

  // The drained ring gives way to the overflow area, which becomes the ring.
  void adopt() {
    run_count = ring_count = ovf_count;
    ovf_count = 0;
    pop_pos = ring_end;
    push_pos = ovf_pos;
    ring_end = ovf_end;
    ovf_pos = ovf_end;
  }
};
static_assert(sizeof(CircularQueueHeader<uint64_t>) == 64, "a header slot is 64 bytes");

// The magic, the slot selector and the two header slots of an open file.
template <typename Header, uint64_t Magic>
class FileHeader {
 public:
  // Reads and writes go straight to the file descriptor `fd`. The owner's
  // read buffer holds only the data area, so a header write never makes it
  // stale.
  explicit FileHeader(const int& fd) : fd_(fd) {}
  bool readMagic(uint64_t& magic);
  bool writeMagic();
  bool getVersion(uint8_t& version);
  bool setVersion(uint8_t version);
  // The current slot.
  bool getValue(Header& header);
  // Writes the other slot and flips the selector to it.
  bool setValue(const Header& header);
  // The file was opened anew: what was known of its slots no longer holds.
  void forget() { known_ = -1; }
  // Only this object writes the file: a commit takes the selector it last
  // read or wrote instead of reading it again.
  void trustSelector(bool trust) { trustSelector_ = trust; }

 private:
  bool readAt(uint64_t offset, void* data, size_t size);
  bool writeAt(uint64_t offset, const void* data, size_t size);
  const int& fd_;
  int known_ = -1;  // the slot whose contents `current_` holds, or -1
  bool trustSelector_ = false;
  Header current_{};
};

using QueueHeader = CircularQueueHeader<uint64_t>;

// The file behind a queue: opening and validating, growth, positioned
// record reads and writes.
class QueueStorage {
 public:
  explicit QueueStorage(uint64_t sizeLimit) : header_(fd_), limit_(sizeLimit) {}
  ~QueueStorage() { close(); }
  QueueStorage(const QueueStorage&) = delete;
  QueueStorage& operator=(const QueueStorage&) = delete;
  // Opens the file at `path`, replacing one that fails the checks; the
  // current header is left in `current` (all zero when the file has none).
  void setFile(const Path& path, QueueHeader& current);
  void openFile(bool create);
  bool validateExistingFile(QueueHeader& current);
  void initializeNewFile(QueueHeader& current);
  // Makes the data area `dataSize` bytes long; code 2 beyond the limit.
  void resize(uint64_t dataSize);
  void close();
  // Records are read through one buffer of the data area. `readEnd` is the
  // data offset where the queue's records end: the buffer is filled no
  // further (unless the record itself reaches beyond), so a read never runs
  // into the unwritten, sparse rest of a part file, which the kernel would
  // otherwise read ahead and zero-fill page by page.
  //
  // The length at data offset `pos` of a record that must end by `areaEnd`.
  uint32_t readSize(uint64_t pos, uint64_t areaEnd, uint64_t readEnd);
  // The record's bytes, its length read again and checked against `length`.
  void readData(std::string& out, uint32_t length, uint64_t pos, uint64_t areaEnd,
                uint64_t readEnd);
  void writeData(const char* data, uint32_t length, uint64_t pos);

  FileHeader<QueueHeader, kFileQueueMagic>& header() { return header_; }
  uint64_t fileSize() const { return fileSize_; }
  const Path& path() const { return path_; }

 private:
  [[noreturn]] void readFailed(uint32_t length, uint64_t pos);
  // The buffered bytes at file offset `offset`, at least `need` of them,
  // filling the buffer from `offset` up to file offset `fillEnd` when they
  // are not there; null when the file ends first.
  const char* buffered(uint64_t offset, uint64_t need, uint64_t fillEnd);
  void dropBuffer() { bufferStart_ = bufferEnd_ = 0; }
  Path path_;
  int fd_ = -1;  // every read and write: one positioned system call each
  std::unique_ptr<char[]> buffer_{new char[kFileQueueReadBuffer]};
  // File offsets of the bytes the buffer holds; never below the data area.
  uint64_t bufferStart_ = 0, bufferEnd_ = 0;
  FileHeader<QueueHeader, kFileQueueMagic> header_;
  uint64_t limit_;  // bytes of the whole file; 0 for none
  uint64_t fileSize_ = 0;
};

// A QueueStorage with the in-memory header. OverflowGrowth is the least
// number of bytes by which the overflow area grows.
template <typename T, uint64_t OverflowGrowth = 80>
class CircularQueue {
 public:
  CircularQueue(const Path& path, uint64_t sizeLimit) : storage_(sizeLimit) {
    storage_.setFile(path, header_);
  }

  // Appends one record; the in-memory header only.
  void push(const T& record) {
    const std::string& bytes = record;
    const uint64_t need = bytes.size() + 4;
    if (bytes.size() > UINT32_MAX)
      throw FQException(fq_error::file_limit_exceeded, "max-size-limit-exceeded");
    const uint64_t pos = get_push_pos(need);
    storage_.writeData(bytes.data(), static_cast<uint32_t>(bytes.size()), pos);
    header_.commit_push_pos(need);
  }

  // Removes the front record of `header`, optionally returning it.
  void popOne(QueueHeader& header, T* out) {
    if (header.count() == 0) throw FQException(fq_error::file_corrupt, "read-failed");
    const uint64_t pos = header.pop_pos;
    const uint64_t areaEnd = header.ring_count > 0 ? header.ring_end : header.ovf_pos;
    // Ring records end at push_pos, unless they run on to the wrap point.
    const uint64_t readEnd =
        header.ring_count > 0 && header.push_pos > pos ? header.push_pos : areaEnd;
    const uint32_t length = storage_.readSize(pos, areaEnd, readEnd);
    if (out) storage_.readData(static_cast<std::string&>(*out), length, pos, areaEnd, readEnd);
    header.pop(uint64_t(length) + 4);
  }

  // The n oldest records, left in place; their lengths are kept for the pop
  // that usually follows.
  void peekN(uint64_t n, std::vector<T>* out) {
    QueueHeader copy = header_;
    forgetPeeked();
    if (out) out->resize(n);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t pos = copy.pop_pos;
      const uint64_t before = copy.count();
      popOne(copy, out ? &(*out)[i] : nullptr);
      if (out && copy.count() < before)
        peekedLengths_.emplace_back(pos, static_cast<uint32_t>((*out)[i].size()));
    }
  }

  // Removes the n oldest records from the in-memory header.
  void pop(uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
      if (peeked_ < peekedLengths_.size() && peekedLengths_[peeked_].first == header_.pop_pos &&
          header_.count() > 0) {
        // Popping what was just peeked: the lengths are known.
        header_.pop(uint64_t(peekedLengths_[peeked_++].second) + 4);
        continue;
      }
      forgetPeeked();
      popOne(header_, nullptr);
    }
  }

  // Writes the in-memory header to the file. On failure the header is read
  // back from the file, so memory never runs ahead of what a restart sees.
  bool commit() {
    if (storage_.header().setValue(header_)) return true;
    reload();
    return false;
  }
  void reload() {
    forgetPeeked();
    QueueHeader fromFile;
    header_ = storage_.header().getValue(fromFile) ? fromFile : QueueHeader();
  }

  uint64_t count() const { return header_.count(); }
  const QueueHeader& header() const { return header_; }
  QueueHeader& header() { return header_; }
  QueueStorage& storage() { return storage_; }
  void close() { storage_.close(); }
  // No other process or object writes the file (the owner holds a lock that
  // says so): a commit is one write.
  void setSoleWriter(bool sole) { storage_.header().trustSelector(sole); }

 private:
  uint64_t get_push_pos(uint64_t need) {
    QueueHeader& h = header_;
    if (h.overflowInUse()) return ovf_push_pos(need);
    if (h.push_pos == h.pop_pos && h.count() != 0) return ovf_push_pos(need);
    if (h.push_pos >= h.pop_pos) {
      if (h.ring_end - h.push_pos >= need) return h.push_pos;
      h.push_pos = 0;
    }
    if (h.pop_pos - h.push_pos >= need) return h.push_pos;
    return ovf_push_pos(need);
  }

  uint64_t ovf_push_pos(uint64_t need) {
    QueueHeader& h = header_;
    if (h.ovf_end - h.ovf_pos >= need) return h.ovf_pos;
    const uint64_t newEnd = h.ovf_end + std::max<uint64_t>(need, OverflowGrowth);
    storage_.resize(newEnd);
    h.ovf_end = newEnd;
    return h.ovf_pos;
  }

  void forgetPeeked() {
    peekedLengths_.clear();
    peeked_ = 0;
  }

  QueueStorage storage_;
  QueueHeader header_;
  // (data offset, length) of the records the last peek read, oldest first,
  // and how many of them a pop has taken since.
  std::vector<std::pair<uint64_t, uint32_t>> peekedLengths_;
  size_t peeked_ = 0;
};

// A part-file name, the manifest's record.
struct PartName : std::string {
  PartName() = default;
  explicit PartName(std::string name) : std::string(std::move(name)) {}
};

template <typename T>
class FileQueue : public CircularQueue<T, 80> {
 public:
  // Opens or creates the queue file; FQException code 1 when it cannot.
  FileQueue(const Path& path, uint64_t sizeLimit) : CircularQueue<T, 80>(path, sizeLimit) {}
};

}  // namespace meridot
