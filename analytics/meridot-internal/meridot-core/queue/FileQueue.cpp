#include "analytics/meridot-internal/meridot-core/queue/FileQueue.h"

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
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(offset));
  stream_.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
  const bool ok = stream_.good() && stream_.gcount() == static_cast<std::streamsize>(size);
  if (!ok) stream_.clear();
  return ok;
}

template <typename Header, uint64_t Magic>
bool FileHeader<Header, Magic>::writeAt(uint64_t offset, const void* data, size_t size) {
  stream_.clear();
  stream_.seekp(static_cast<std::streamoff>(offset));
  stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  stream_.flush();
  const bool ok = stream_.good();
  if (!ok) stream_.clear();
  return ok;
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
  return writeAt(kVersionOffset, &version, 1);
}
template <typename Header, uint64_t Magic>
bool FileHeader<Header, Magic>::getValue(Header& header) {
  uint8_t version = 0;
  if (!getVersion(version) || version > 1) return false;
  return readAt(kSlotOffset + kSlotSize * version, &header, sizeof header);
}
template <typename Header, uint64_t Magic>
bool FileHeader<Header, Magic>::setValue(const Header& header) {
  uint8_t version = 0;
  if (!getVersion(version) || version > 1) return false;
  const uint8_t next = static_cast<uint8_t>(1 - version);
  // The selector flips only once the new slot is written: a crash in
  // between leaves the previous header in force.
  return writeAt(kSlotOffset + kSlotSize * next, &header, sizeof header) && setVersion(next);
}

template class FileHeader<QueueHeader, kFileQueueMagic>;

void QueueStorage::setFile(const Path& path, QueueHeader& current) {
  path_ = path;
  if (path_.exists() && validateExistingFile(current)) return;
  Filesystem::remove(path_);
  initializeNewFile(current);
}

void QueueStorage::openFile(bool create) {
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
  if (!Filesystem::openFile(stream_, path_, std::ios::in | std::ios::out | std::ios::binary)) {
    stream_.close();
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
  stream_.close();
  const bool resized = Filesystem::resizeFile(path_, total);
  openFile(false);
  if (!resized || fileSize_ != total) throw FQException(fq_error::file_corrupt, "write-failed");
}

void QueueStorage::close() {
  if (stream_.is_open()) stream_.close();
}

void QueueStorage::readFailed(uint32_t length, uint64_t pos) {
  FQ_LOG(error, "readData", "Failed to read data of len=%d at offset=%d", static_cast<int>(length),
         static_cast<int>(pos));
  throw FQException(fq_error::file_corrupt, "read-failed");
}

uint32_t QueueStorage::readSize(uint64_t pos, uint64_t areaEnd) {
  uint32_t length = 0;
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(kFileQueueHeaderSize + pos));
  stream_.read(reinterpret_cast<char*>(&length), sizeof length);
  if (!stream_.good() || pos + 4 > areaEnd || length > areaEnd - pos - 4) {
    stream_.clear();
    readFailed(length, pos);
  }
  return length;
}

void QueueStorage::readData(std::string& out, uint32_t length, uint64_t pos, uint64_t areaEnd) {
  if (readSize(pos, areaEnd) != length) readFailed(length, pos);
  out.resize(length);
  if (length > 0) stream_.read(&out[0], length);
  if (!stream_.good()) {
    stream_.clear();
    readFailed(length, pos);
  }
}

void QueueStorage::writeData(const char* data, uint32_t length, uint64_t pos) {
  stream_.clear();
  stream_.seekp(static_cast<std::streamoff>(kFileQueueHeaderSize + pos));
  stream_.write(reinterpret_cast<const char*>(&length), sizeof length);
  stream_.flush();
  if (stream_.good() && length > 0) {
    stream_.write(data, length);
    stream_.flush();
  }
  if (!stream_.good()) {
    stream_.clear();
    FQ_LOG(error, "writeData", "Failed to write data of len=%d at offset=%d",
           static_cast<int>(length), static_cast<int>(pos));
    throw FQException(fq_error::file_corrupt, "write-failed");
  }
}

}  // namespace meridot
