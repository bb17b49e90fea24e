#pragma once
// Extraction of a ZIP asset while the download engine is still writing it.
//
// The engine announces each segment once it is on disk (addSegmentInfo).
// When the archive's end record and central directory have arrived, the
// extractor lists the entries and hands each one, as soon as every segment
// holding it is stored, to one of three helper threads, each with its own
// handle on the archive. Symbolic links are made after every helper has ended.
//
// downloadComplete() tells it that the whole file is on disk (also when the
// engine resumed from an earlier run and announced only part of the
// segments, or renamed the file to its final name).

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utility/EventUtils.h"
#include "utility/NativeCriticalSection.h"
#include "utility/NativeThread.h"

class UnzipHandler;
struct ZLibCBData;
enum ZLibCallbackAction : int32_t;

namespace zarvo::PackageDownloadManager {

// An ordered map under a lock of its own.
template <typename K, typename V>
class ObjectMap {
 public:
  ObjectMap() : lock_("") {}
  bool insert(const K& key, const V& value) {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    return map_.emplace(key, value).second;
  }
  bool contains(const K& key) {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    return map_.find(key) != map_.end();
  }
  size_t size() {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    return map_.size();
  }
  void clear() {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    map_.clear();
  }

 private:
  KIVAUtils::NativeCriticalSection lock_;
  std::map<K, V> map_;
};

// A double-ended queue under a lock of its own.
template <typename T>
class ObjectQueue {
 public:
  ObjectQueue() : lock_("") {}
  void push(const T& element) {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    queue_.push_back(element);
  }
  bool pop(T& element) {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    if (queue_.empty()) return false;
    element = queue_.front();
    queue_.pop_front();
    return true;
  }
  size_t count() {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    return queue_.size();
  }

 private:
  KIVAUtils::NativeCriticalSection lock_;
  std::deque<T> queue_;
};

// One archive entry to extract.
struct LocalFileInfo {
  uint64_t centralDirectoryPosition = 0;
  uint64_t entryNumber = 0;
  int32_t lastSegment = 0;
  bool extracted = false;
  bool dispatched = false;
};

class FileExtractManager {
 public:
  enum ExtractorState : int32_t {
    EXTRACTOR_NEW = 0,
    EXTRACTOR_CLOSE_ASKED = 1,
    EXTRACTOR_RUNNING = 2,
    EXTRACTOR_COMPLETE = 3,
    EXTRACTOR_FAILED = 4,
  };
  static constexpr int32_t kDefaultSegmentSize = 2097152;

  FileExtractManager();
  virtual ~FileExtractManager();
  FileExtractManager(const FileExtractManager&) = delete;
  FileExtractManager& operator=(const FileExtractManager&) = delete;

  // Ends an earlier run (waiting for its thread), resets everything and keeps
  // the three texts. The archive is working folder + "/" + file name +
  // ".zordownload" while it downloads, working folder + "/" + file name after.
  void initialize(const std::string& assetURL, const std::string& workingFolder,
                  const std::string& fileName);
  // What the run extracts: into `destination`, entries of `entryEncoding`
  // (UnzipHandler), from an archive of `assetSize` bytes that the engine
  // writes in segments of `segmentSize` bytes (0 keeps the default).
  void setExtractionParameters(const std::string& destination, int32_t entryEncoding,
                               uint64_t assetSize, uint64_t segmentSize);
  // Starts the extractor thread; false (and the state failed) when it cannot.
  bool startManager();
  void closeExtractor();
  void addSegmentInfo(int32_t segment);
  // True when every segment from first to last is stored (true when empty).
  bool checkAllSegmentsInRange(int32_t first, int32_t last);
  void downloadComplete();

  int32_t getState() const { return state_.load(); }
  uint64_t getBytesWritten();
  int32_t getSegmentSize() const { return segmentSize_; }
  // Waits for the extractor thread to end.
  void waitForThread();
  // Set when the extractor thread ends, however it ends.
  void setWake(KIVA_Event_t wake) { wake_ = wake; }

 protected:
  virtual bool createThread();

 private:
  struct FileGroup {
    bool allDispatched = false;
    std::vector<std::unique_ptr<LocalFileInfo>> files;
  };
  struct Helper;

  static void threadMain(void* self);
  static void helperMain(void* helper);
  static ZLibCallbackAction byteCountCallback(ZLibCBData* data);

  void run();
  bool stopping() const;
  bool waitForSegments(int32_t first, int32_t last, int sleepMs);
  bool openArchive(UnzipHandler& handler);
  std::string archivePathNow();
  bool buildFileList(UnzipHandler& handler, int32_t lastSegment);
  void runHelpers(int32_t lastSegment);
  void helperLoop(Helper& helper);
  void addBytes(unsigned long bytes);

  // Flags of the run.
  std::atomic<bool> centralDirectoryComplete_{false};
  std::atomic<bool> endRecordFound_{false};
  std::atomic<bool> fileListBuilt_{false};
  std::atomic<int32_t> state_{EXTRACTOR_NEW};
  KIVA_Event_t wake_ = nullptr;
  int32_t segmentSize_ = kDefaultSegmentSize;
  uint64_t bytesWritten_ = 0;
  KIVAUtils::NativeCriticalSection bytesLock_;
  ObjectMap<int32_t, int32_t> segments_;
  std::atomic<bool> downloadComplete_{false};
  std::map<int32_t, FileGroup> fileGroups_;
  std::string assetURL_;
  std::string workingFolder_;
  std::string fileName_;
  std::string destination_;
  int32_t entryEncoding_ = -1;
  uint64_t assetSize_ = 0;
  KIVAUtils::NativeThread thread_;
  std::atomic<bool> threadRunning_{false};
};

}  // namespace zarvo::PackageDownloadManager
