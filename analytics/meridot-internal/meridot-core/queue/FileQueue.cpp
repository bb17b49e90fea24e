#include "analytics/meridot-internal/meridot-core/queue/FileQueue.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

// The component is the operation's name.
#define FQ_LOG(level, component, ...) \
  MERIDOT_LOG(meridot_loglevel_##level, "fq", component, __FILE__, __LINE__, __VA_ARGS__)

namespace meridot {

namespace {
constexpr uint64_t kVersionOffset = 8;
constexpr uint64_t kSlotOffset = 16;
constexpr uint64_t kSlotSize = 64;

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
  // The stream's buffer ends at its next read at the latest and holds at
  // most one buffer's bytes before it.
  if (readPos_ < kFileQueueHeaderSize + kFileQueueReadBuffer) readPos_ = UINT64_MAX;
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
  if (stream_.is_open()) stream_.close();
  if (create) {
    std::ofstream created;
    if (!Filesystem::openFile(created, path_, std::ios::binary | std::ios::trunc)) {
      FQ_LOG(error, "openFile", "failed to create a new file at path=%s", text.c_str());
      throw FQException(fq_error::file_open_failed, "creation-failed");
    }
    created.close();
  }
  stream_.rdbuf()->pubsetbuf(streamBuffer_.get(), kFileQueueReadBuffer);
  if (Filesystem::openFile(stream_, path_, std::ios::in | std::ios::out | std::ios::binary))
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
  readPos_ = UINT64_MAX;
  if (stream_.is_open()) stream_.close();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void QueueStorage::seekRead(uint64_t fileOffset) {
  if (readPos_ == fileOffset && stream_.good()) return;
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(fileOffset));
  readPos_ = fileOffset;
}

void QueueStorage::readFailed(uint32_t length, uint64_t pos) {
  FQ_LOG(error, "readData", "Failed to read data of len=%d at offset=%d", static_cast<int>(length),
         static_cast<int>(pos));
  throw FQException(fq_error::file_corrupt, "read-failed");
}

uint32_t QueueStorage::readSize(uint64_t pos, uint64_t areaEnd) {
  uint32_t length = 0;
  seekRead(kFileQueueHeaderSize + pos);
  stream_.read(reinterpret_cast<char*>(&length), sizeof length);
  readPos_ += sizeof length;
  if (!stream_.good() || pos + 4 > areaEnd || length > areaEnd - pos - 4) {
    readPos_ = UINT64_MAX;
    stream_.clear();
    readFailed(length, pos);
  }
  return length;
}

void QueueStorage::readData(std::string& out, uint32_t length, uint64_t pos, uint64_t areaEnd) {
  const bool lengthJustRead = readPos_ == kFileQueueHeaderSize + pos + 4 && pos + 4 <= areaEnd &&
                              length <= areaEnd - pos - 4;
  if (!lengthJustRead && readSize(pos, areaEnd) != length) readFailed(length, pos);
  out.resize(length);
  if (length > 0) stream_.read(&out[0], length);
  readPos_ += length;
  if (!stream_.good()) {
    readPos_ = UINT64_MAX;
    stream_.clear();
    readFailed(length, pos);
  }
}

void QueueStorage::skipData(uint32_t length) {
  // Beyond a few buffers a seek is cheaper than reading what is not wanted.
  constexpr uint32_t kSkipByReading = 16 * 1024;
  if (readPos_ == UINT64_MAX || length > kSkipByReading) {
    readPos_ = UINT64_MAX;
    return;
  }
  stream_.ignore(length);
  if (stream_.good() && stream_.gcount() == static_cast<std::streamsize>(length)) {
    readPos_ += length;
  } else {
    stream_.clear();
    readPos_ = UINT64_MAX;
  }
}

void QueueStorage::writeData(const char* data, uint32_t length, uint64_t pos) {
  readPos_ = UINT64_MAX;
  // The length and the bytes in one system call.
  iovec parts[2] = {{&length, sizeof length}, {const_cast<char*>(data), length}};
  const ssize_t want = static_cast<ssize_t>(sizeof length) + length;
  if (::pwritev(fd_, parts, 2, static_cast<off_t>(kFileQueueHeaderSize + pos)) != want) {
    FQ_LOG(error, "writeData", "Failed to write data of len=%d at offset=%d",
           static_cast<int>(length), static_cast<int>(pos));
    throw FQException(fq_error::file_corrupt, "write-failed");
  }
}

}  // namespace meridot
