#pragma once
// The resume file of a segmented download (layout in FORMAT-resume.md): a
// marker, one fixed-width counter per segment telling how many bytes of that
// segment are already in the partial file, and a headers block with the facts
// the download was started under.
//
// The manager keeps the file's bytes in memory; the operations edit that image
// and commit() replaces the file on disk as a whole (temporary file, fsync,
// rename, fsync of the folder), so a crash at any moment leaves either the
// previous state or the new one, never a torn counter.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "download/engine/DLEErrorHandler.h"
#include "download/engine/Private.h"

class ZORDFileManager {
 public:
  // The facts a download runs under, as the headers block records them.
  struct DownloadFacts {
    std::string serverPath;  // serverfullpath, unchanged
    std::string etag;        // the size request's "ETag" field, as received
    uint64_t fileSize = 0;
    uint64_t bytesToDownload = 0;
    uint64_t segmentSize = 0;
    uint64_t startAddress = 0;
  };

  static constexpr const char* kMarker = "Zarvo_Download_001";
  static constexpr uint64_t kMarkerLength = 18;
  static constexpr uint64_t kCounterLength = 21;

  ZORDFileManager();
  ~ZORDFileManager();
  ZORDFileManager(const ZORDFileManager&) = delete;
  ZORDFileManager& operator=(const ZORDFileManager&) = delete;

  // Opens the existing file at path and loads it; true at once when open.
  bool init(const std::string& path);
  // Commits pending changes and closes.
  void close();
  bool isInitialized() const;

  bool writeZORDMetaInfoString();
  bool validateZORDFile();
  bool updateZORDSegmentData(uint64_t segmentIndex, uint64_t bytes);
  // The caller presets bytes (an unparsable slot leaves it unchanged).
  bool getBytesDownloadedForSegment(uint64_t segmentIndex, uint64_t& bytes);
  // Raises a segment's counter to bytes; a lower value leaves it. The file
  // writer passes the bytes written from the segment's start without a gap,
  // so a counter never covers a hole left by a write that failed.
  bool raiseZORDSegmentData(uint64_t segmentIndex, uint64_t bytes);

  static void constructHeadersString(const std::map<std::string, std::string>& headers,
                                     std::string& out);
  bool writeHeaders(const std::map<std::string, std::string>& headers, uint64_t slot);
  bool readHeaders(std::map<std::string, std::string>& headers);
  static bool populateHeadersDictFromHeadersXml(const std::string& text,
                                                std::map<std::string, std::string>& headers);
  static void getKeyValuePairFromString(const std::string& text, std::string& key,
                                        std::string& value);

  bool deleteZORDFile();
  bool resetZORDFile();
  InternalErrorPacket getLastError() const;

  // Writes the image to disk atomically when it changed since the last commit.
  bool commit();
  // commit(), at most once per second; the download's manager calls it.
  bool commitIfDue();

  // A fresh resume file for a download that starts from its first byte:
  // removes any old one and writes marker and headers in one commit. A failure
  // only means the download cannot be resumed later.
  bool createForFreshStart(const std::string& path, const DownloadFacts& facts);
  // The resume checks, in order, each logging its failure and deleting the
  // file; true when the download may continue from the counters.
  bool checkForResume(const std::string& path, const DownloadFacts& facts);

  static std::map<std::string, std::string> headersFor(const DownloadFacts& facts);
  // The stored headers against the current download; logs the first difference.
  static bool headersMatch(const std::map<std::string, std::string>& stored,
                           const DownloadFacts& facts);
  static uint64_t counterOffset(uint64_t segmentIndex) {
    return kMarkerLength + kCounterLength * segmentIndex;
  }
  // Where the headers block starts for k full segments.
  static uint64_t headersOffset(uint64_t fullSegments) {
    return kMarkerLength + kCounterLength * (fullSegments + 1);
  }

 private:
  void writeAt(uint64_t offset, const char* data, size_t length);
  void closeLocked(bool commitPending);
  bool commitLocked();
  bool writeFresh();
  void setPlatformError(int code, const char* message);

  bool initialised_ = false;
  std::string path_;
  InternalErrorPacket lastError_;
  char counterBuffer_[kCounterLength + 1] = {};
  std::string image_;
  bool dirty_ = false;
  std::chrono::steady_clock::time_point lastCommit_{};
  mutable std::mutex mutex_;
  // Held, before mutex_, by whatever touches the file on disk, so that a
  // commit in flight never lands after a delete or a newer commit.
  std::recursive_mutex fileMutex_;
};
