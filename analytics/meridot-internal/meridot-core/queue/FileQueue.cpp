#include "analytics/meridot-internal/meridot-core/queue/FileQueue.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

// The component is the operation's name.
#define FQ_LOG(level, component, ...) \
  MERIDOT_LOG(meridot_loglevel_##level, "fq", component, __FILE__, __LINE__, __VA_ARGS__)

namespace meridot {

namespace {
constexpr uint64_t kVersionOffset = 8;
constexpr uint64_t kSlotOffset = 16;
constexpr uint64_t kSlotSize = 64;
// Records up to this length are written from one stack buffer.
constexpr uint32_t kSmallWrite = 2048;

// The counters of a slot agree with each other and with a data area of
// `dataSize` bytes: what a file this queue wrote always satisfies.
bool headerFits(const QueueHeader& h, uint64_t dataSize) {
  if (h.ovf_end > dataSize || h.ring_end > h.ovf_end) return false;
  if (h.ovf_pos < h.ring_end || h.ovf_pos > h.ovf_end) return false;
  if (h.pop_pos > h.ring_end || h.push_pos > h.ring_end) return false;
  if (h.run_count > h.ring_count || (h.ring_count > 0 && h.run_count == 0)) return false;
  // Every record takes at least its 4-byte length.
  if (h.ring_count > h.ring_end / 4 || h.ovf_count > (h.ovf_pos - h.ring_end) / 4) return false;
  if (h.ring_count == 0 && h.ovf_count != 0) return false;
  return true;
}
}  // namespace

template <typename Header, uint64_t Magic>
bool FileHeader<Header, Magic>::readAt(uint64_t offset, void* data, size_t size) {
  return ::pread(fd_, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

template <typename Header, uint64_t Magic>
bool FileHeader<Header, Magic>::writeAt(uint64_t offset, const void* data, size_t size) {
  return ::pwrite(fd_, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

template <typename Header, uint64_t Magic>
bool FileHeader<Header, Magic>::readMagic(uint64_t& magic) {
  return readAt(0, &magic, sizeof magic);
}
template <typename Header, uint64_t Magic>
bool FileHeader<Header, Magic>::writeMagic() {
  const uint64_t magic = Magic;
  return writeAt(0, &magic, sizeof magic);
}
template <typename Header, uint64_t Magic>
bool FileHeader<Header, Magic>::getVersion(uint8_t& version) {
  return readAt(kVersionOffset, &version, 1);
}
template <typename Header, uint64_t Magic>
bool FileHeader<Header, Magic>::setVersion(uint8_t version) {
  known_ = -1;
  return writeAt(kVersionOffset, &version, 1);
}
template <typename Header, uint64_t Magic>
bool FileHeader<Header, Magic>::getValue(Header& header) {
  uint8_t version = 0;
  if (!getVersion(version) || version > 1) return false;
  if (!readAt(kSlotOffset + kSlotSize * version, &header, sizeof header)) return false;
  known_ = version;
  current_ = header;
  return true;
}
template <typename Header, uint64_t Magic>
bool FileHeader<Header, Magic>::setValue(const Header& header) {
  // Read every time unless only we write: a file cut short under us fails
  // here.
  uint8_t version = 0;
  if (trustSelector_ && known_ >= 0)
    version = static_cast<uint8_t>(known_);
  else if (!getVersion(version) || version > 1)
    return false;
  const uint8_t next = static_cast<uint8_t>(1 - version);
  bool written;
  if (next == 0 || known_ == version) {
    // The selector, the unused bytes and the slots up to the new one in one
    // write: the file never shows the selector on a slot not yet written.
    // Slot 1 becoming current rewrites slot 0 with what it already holds.
    unsigned char bytes[8 + 2 * kSlotSize] = {};
    bytes[0] = next;
    std::memcpy(bytes + 8 + kSlotSize * next, &header, sizeof header);
    if (next == 1) std::memcpy(bytes + 8, &current_, sizeof current_);
    written = writeAt(kVersionOffset, bytes, 8 + kSlotSize * (next + 1));
  } else {
    // The current slot is not known: the new slot, then the selector flip,
    // so a crash in between leaves the previous header in force.
    written = writeAt(kSlotOffset + kSlotSize * next, &header, sizeof header) && setVersion(next);
  }
  known_ = written ? next : -1;
  if (written) current_ = header;
  return written;
}

template class FileHeader<QueueHeader, kFileQueueMagic>;

void QueueStorage::setFile(const Path& path, QueueHeader& current) {
  path_ = path;
  if (path_.exists() && validateExistingFile(current)) return;
  Filesystem::remove(path_);
  initializeNewFile(current);
}

void QueueStorage::openFile(bool create) {
  close();
  const std::string text = path_.toString();
  FQ_LOG(trace, "openFile", "Opening file path=%s", text.c_str());
  if (create) {
    std::ofstream created;
    if (!Filesystem::openFile(created, path_, std::ios::binary | std::ios::trunc)) {
      FQ_LOG(error, "openFile", "failed to create a new file at path=%s", text.c_str());
      throw FQException(fq_error::file_open_failed, "creation-failed");
    }
    created.close();
  }
  fd_ = ::open(text.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    close();
    FQ_LOG(error, "openFile", "failed to open file at path=%s", text.c_str());
    throw FQException(fq_error::file_open_failed, "open-failed");
  }
  fileSize_ = path_.getFileSize();
}

bool QueueStorage::validateExistingFile(QueueHeader& current) {
  const std::string text = path_.toString();
  FQ_LOG(trace, "validateExistingFile", "Validating existing file path=%s", text.c_str());
  openFile(false);
  if (fileSize_ < kFileQueueHeaderSize || fileSize_ == UINT64_MAX) {
    close();
    FQ_LOG(warn, "validateExistingFile", "Invalid filesize: size=%d path=%s",
           static_cast<int>(fileSize_), text.c_str());
    return false;
  }
  uint64_t magic = 0;
  QueueHeader header;
  // A torn or damaged header is refused like a wrong magic, so a bad file
  // is replaced instead of misread.
  if (!header_.readMagic(magic) || magic != kFileQueueMagic || !header_.getValue(header) ||
      !headerFits(header, fileSize_ - kFileQueueHeaderSize)) {
    close();
    FQ_LOG(warn, "validateExistingFile", "Invalid magic=%d path=%s", static_cast<int>(magic),
           text.c_str());
    return false;
  }
  current = header;
  return true;
}

void QueueStorage::initializeNewFile(QueueHeader& current) {
  openFile(true);
  if (limit_ > kFileQueueHeaderSize) resize(limit_ - kFileQueueHeaderSize);
  const uint64_t data = fileSize_ > kFileQueueHeaderSize ? fileSize_ - kFileQueueHeaderSize : 0;
  QueueHeader fresh;
  fresh.ring_end = fresh.ovf_pos = fresh.ovf_end = data;
  if (!header_.writeMagic()) {
    FQ_LOG(error, "openFile", "failed to open file at path=%s", path_.toString().c_str());
    throw FQException(fq_error::file_open_failed, "creation-failed");
  }
  // Fails on a file without a data area: the first push grows it and commits.
  header_.setValue(fresh);
  current = fresh;
}

void QueueStorage::resize(uint64_t dataSize) {
  const uint64_t total = dataSize + kFileQueueHeaderSize;
  if (limit_ != 0 && total > limit_)
    throw FQException(fq_error::file_limit_exceeded, "max-size-limit-exceeded");
  if (total == fileSize_) return;
  FQ_LOG(trace, "resize", "Resizing file from %lld to %lld", static_cast<long long>(fileSize_),
         static_cast<long long>(total));
  close();
  const bool resized = Filesystem::resizeFile(path_, total);
  openFile(false);
  if (!resized || fileSize_ != total) throw FQException(fq_error::file_corrupt, "write-failed");
}

void QueueStorage::close() {
  header_.forget();
  dropBuffer();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void QueueStorage::readFailed(uint32_t length, uint64_t pos) {
  FQ_LOG(error, "readData", "Failed to read data of len=%d at offset=%d", static_cast<int>(length),
         static_cast<int>(pos));
  throw FQException(fq_error::file_corrupt, "read-failed");
}

namespace {
// `size` bytes at `offset`, fewer only where the file ends; -1 on an error.
ssize_t readFully(int fd, char* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}
}  // namespace

const char* QueueStorage::buffered(uint64_t offset, uint64_t need, uint64_t fillEnd) {
  if (offset >= bufferStart_ && offset <= bufferEnd_ && need <= bufferEnd_ - offset)
    return buffer_.get() + (offset - bufferStart_);
  dropBuffer();
  if (need > kFileQueueReadBuffer) return nullptr;
  const uint64_t fill =
      std::min(kFileQueueReadBuffer, std::max(need, fillEnd > offset ? fillEnd - offset : 0));
  const ssize_t got = readFully(fd_, buffer_.get(), fill, offset);
  if (got < 0 || static_cast<uint64_t>(got) < need) return nullptr;
  bufferStart_ = offset;
  bufferEnd_ = offset + static_cast<uint64_t>(got);
  return buffer_.get();
}

uint32_t QueueStorage::readSize(uint64_t pos, uint64_t areaEnd, uint64_t readEnd) {
  uint32_t length = 0;
  const char* bytes = pos + 4 <= areaEnd ? buffered(kFileQueueHeaderSize + pos, 4,
                                                    kFileQueueHeaderSize + readEnd)
                                         : nullptr;
  if (bytes) std::memcpy(&length, bytes, sizeof length);
  if (!bytes || length > areaEnd - pos - 4) readFailed(length, pos);
  return length;
}

void QueueStorage::readData(std::string& out, uint32_t length, uint64_t pos, uint64_t areaEnd,
                            uint64_t readEnd) {
  if (pos + 4 > areaEnd || length > areaEnd - pos - 4) readFailed(length, pos);
  const uint64_t at = kFileQueueHeaderSize + pos;
  const uint64_t need = uint64_t(length) + 4;
  // A small record is read through the buffer with its neighbours; a big
  // one goes straight into `out`, after what the buffer holds of it, so its
  // bytes are not read twice.
  const bool small = need <= kFileQueueReadBuffer / 4;
  const char* bytes = buffered(at, small ? need : 4, kFileQueueHeaderSize + readEnd);
  uint32_t stored = 0;
  if (bytes) std::memcpy(&stored, bytes, sizeof stored);
  if (!bytes || stored != length) readFailed(length, pos);
  if (small) {
    out.assign(bytes + 4, length);
    return;
  }
  out.resize(length);
  const uint64_t held = std::min<uint64_t>(bufferEnd_ - at - 4, length);
  std::memcpy(&out[0], bytes + 4, held);
  const ssize_t got = readFully(fd_, &out[held], length - held, at + 4 + held);
  if (got != static_cast<ssize_t>(length - held)) readFailed(length, pos);
}

void QueueStorage::writeData(const char* data, uint32_t length, uint64_t pos) {
  const uint64_t at = kFileQueueHeaderSize + pos;
  // Only a write over buffered bytes makes the buffer stale: a push behind
  // the records being read keeps it.
  if (at < bufferEnd_ && bufferStart_ < at + 4 + length) dropBuffer();
  // The length and the bytes in one system call; a small record as one
  // buffer, which the kernel takes more cheaply than a vector of two.
  const ssize_t want = static_cast<ssize_t>(sizeof length) + length;
  ssize_t wrote;
  if (length <= kSmallWrite) {
    char bytes[sizeof length + kSmallWrite];
    std::memcpy(bytes, &length, sizeof length);
    std::memcpy(bytes + sizeof length, data, length);
    wrote = ::pwrite(fd_, bytes, static_cast<size_t>(want), static_cast<off_t>(at));
  } else {
    iovec parts[2] = {{&length, sizeof length}, {const_cast<char*>(data), length}};
    wrote = ::pwritev(fd_, parts, 2, static_cast<off_t>(at));
  }
  if (wrote != want) {
    FQ_LOG(error, "writeData", "Failed to write data of len=%d at offset=%d",
           static_cast<int>(length), static_cast<int>(pos));
    throw FQException(fq_error::file_corrupt, "write-failed");
  }
}

}  // namespace meridot
