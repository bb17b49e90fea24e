#pragma once
// A file opened for reading and writing at any offset: the partial download
// file and the resume file. Reads and writes are positioned (pread, pwrite),
// so several threads may share the file and write at distinct offsets at
// once; they hold the lock shared, and only opening and closing the file
// take it alone. Failures give false with the last error (class
// ERROR_PLATFORM_FILE) filled.

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "download/engine/DLEErrorHandler.h"
#include "download/engine/Private.h"

class DLEFileUtil {
 public:
  enum fileMode { FILE_MODE_READ = 0, FILE_MODE_WRITE = 1, FILE_MODE_READ_WRITE = 2 };

  DLEFileUtil();
  ~DLEFileUtil();
  DLEFileUtil(const DLEFileUtil&) = delete;
  DLEFileUtil& operator=(const DLEFileUtil&) = delete;

  // Opens the existing file for reading and writing whatever the mode; one
  // retry after 500 ms.
  bool init(const std::string& path, fileMode mode);
  bool closeFile();
  bool writeSegment(uint64_t offset, const uint8_t* data, uint64_t length);
  // Up to `length` bytes (fewer at the end of the file); `read` tells how many.
  bool readSegment(uint64_t offset, uint8_t* buffer, uint64_t length);
  bool readSegment(uint64_t offset, uint8_t* buffer, uint64_t length, uint64_t& read);
  // Everything from `offset` on, in a new[] buffer of length + 1 bytes whose
  // last byte is 0; the caller delete[]s it.
  bool readCompleteFile(uint8_t*& buffer, uint64_t& length, uint64_t offset);
  InternalErrorPacket getLastError() const;
  const std::string& path() const { return path_; }

 private:
  // e: the errno of the failed call, 0 when there is none.
  void fail(const std::string& message, int e);

  int fd_ = -1;
  mutable std::shared_mutex lock_;  // shared: reads and writes; alone: open, close
  mutable std::mutex errorLock_;    // guards lastError_
  InternalErrorPacket lastError_;
  std::string path_;
};
