#include "download/engine/DLEFileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "download/engine/dleLogger.h"
#include "download/engine/dleUtilities.h"
#include "platform/folders/FolderWalk.h"

namespace {
// A large write has the kernel fill the page cache with large folios, and
// their memory is slow to find once free memory is scattered or handed back
// to the host: 2 MiB writes took up to 1.5 s per GiB and 256 KiB pieces up to
// 1.1 s where 64 KiB pieces took 0.6 s; where memory is easy to find the
// small pieces cost little more (0.24 s against 0.18 s per GiB).
constexpr uint64_t kWritePiece = 64u << 10;
}  // namespace

DLEFileUtil::DLEFileUtil() = default;

DLEFileUtil::~DLEFileUtil() { closeFile(); }

InternalErrorPacket DLEFileUtil::getLastError() const {
  std::lock_guard<std::mutex> guard(errorLock_);
  return lastError_;
}

void DLEFileUtil::fail(const std::string& message, int e) {
  // A write refused for want of room (a file-size limit, say) is a full disk
  // even where the volume reports free space.
  const uint64_t code = dleUtilities::platformCodeFromErrno(e);
  std::lock_guard<std::mutex> guard(errorLock_);
  lastError_ = InternalErrorPacket{};
  lastError_.errorType = ERROR_PLATFORM_FILE;
  lastError_.errorCode = code == kDLEDiskFullCode
                             ? code
                             : DLEErrorHandler::mapMacExceptionIntoFileHandleGQEErrorCodes(path_, 0);
  lastError_.errorMessage = message;
  lastError_.filePath = path_;
}

// The file may lie in a user's folder while the engine runs as root: it is
// reached without following a link or hard link the user put there.
bool DLEFileUtil::init(const std::string& path, fileMode) {
  std::unique_lock<std::shared_mutex> guard(lock_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  fd_ = lumora::platform::folders::openFile(path, O_RDWR);
  if (fd_ < 0) {
    DLELog(kiva::ERROR, "File handle for %s couldn't be initialised. Retrying now.", path.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fd_ = lumora::platform::folders::openFile(path, O_RDWR);
  }
  if (fd_ < 0) {
    DLELog(kiva::ERROR, "Retry count: %d reached, but File handle for %s couldn't be initialised.",
           2, path.c_str());
    const int e = errno;
    path_ = path;
    fail("", e);
    return false;
  }
  path_ = path;
  return true;
}

bool DLEFileUtil::closeFile() {
  std::unique_lock<std::shared_mutex> guard(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return true;
}

bool DLEFileUtil::writeSegment(uint64_t offset, const uint8_t* data, uint64_t length) {
  std::shared_lock<std::shared_mutex> guard(lock_);
  if (fd_ < 0) {
    DLELog(kiva::WARN, "file handler not initialized");
    return false;
  }
  uint64_t done = 0;
  while (done < length) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, kWritePiece));
    ssize_t n = ::pwrite(fd_, data + done, piece, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail("Failed to write the segment in the file which is to be downloaded", n < 0 ? errno : 0);
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

bool DLEFileUtil::readSegment(uint64_t offset, uint8_t* buffer, uint64_t length) {
  uint64_t read = 0;
  return readSegment(offset, buffer, length, read);
}

bool DLEFileUtil::readSegment(uint64_t offset, uint8_t* buffer, uint64_t length, uint64_t& read) {
  std::shared_lock<std::shared_mutex> guard(lock_);
  read = 0;
  if (fd_ < 0) {
    DLELog(kiva::WARN, "file handler not initialized");
    return false;
  }
  while (read < length) {
    ssize_t n = ::pread(fd_, buffer + read, length - read, static_cast<off_t>(offset + read));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      fail(strerror(e), e);
      return false;
    }
    if (n == 0) break;  // end of file
    read += static_cast<uint64_t>(n);
  }
  return true;
}

bool DLEFileUtil::readCompleteFile(uint8_t*& buffer, uint64_t& length, uint64_t offset) {
  uint64_t size = 0;
  {
    std::shared_lock<std::shared_mutex> guard(lock_);
    if (fd_ < 0) {
      DLELog(kiva::WARN, "file handler not initialized");
      return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      const int e = errno;
      fail(strerror(e), e);
      return false;
    }
    size = static_cast<uint64_t>(st.st_size) > offset ? static_cast<uint64_t>(st.st_size) - offset : 0;
  }
  uint8_t* out = new uint8_t[size + 1];
  uint64_t read = 0;
  if (!readSegment(offset, out, size, read)) {
    delete[] out;
    return false;
  }
  out[read] = 0;
  buffer = out;
  length = read;
  return true;
}
