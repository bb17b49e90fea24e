/*
 * Wraps one engine download for a test and collects its events. Download creates the library
 * reference and the handle, registers its recorder and starts the transfer; the engine then calls
 * Recorder::execute, which stores a copy under a lock and wakes whoever waits in waitFor. While a
 * download runs, its results should be fetched through read or progress, which take the same lock.
 */
#pragma once
// What the download tests share: random file contents, a recording intercept
// and a small driver of one download through the engine's exported functions.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/engine/DLEInterface.h"

namespace dltest {

// The same size and seed give the same bytes. Values run from 1 to 255 and never 0 (254 gives 255,
// 255 gives 1), so a stretch of a file that was never written and reads as zeros cannot pass for
// content.
inline std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(generator() % 255 + 1);
  return data;
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Records every event of one download.
class Recorder : public IDleIntercept {
 public:
  int32_t execute(InterceptType type, void* data, uint32_t size) override {
    // Copied under the lock but called after its release, so a check may use read or progress
    // without locking the mutex twice.
    std::function<int32_t(const DLESegmentRecord&)> check;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      switch (type) {
        case INTERCEPT_PROGRESS: {
          const auto* progress = static_cast<const DLEProgressInfo*>(data);
          lastProgress = *progress;
          progress_.push_back(*progress);
          break;
        }
        case INTERCEPT_ERROR: {
          const auto* error = static_cast<const ErrorStruct*>(data);
          errors.push_back(*error);
          // A stopped download sends no further progress.
          if (error->errorAction == DLE_ACTION_FATAL || error->errorAction == DLE_ACTION_FILE_CHANGED)
            stopped = true;
          break;
        }
        case INTERCEPT_DOWNLOAD_COMPLETE:
          // The length comes from size, so the text needs no terminating zero.
          completedPath.assign(static_cast<const char*>(data), size);
          break;
        case INTERCEPT_MESSAGE:
          messages.emplace_back(static_cast<const char*>(data), size);
          break;
        case INTERCEPT_SEGMENT_STORED:
          stored.push_back(static_cast<const DLESegmentRecord*>(data)->index);
          check = storedCheck;
          break;
        case INTERCEPT_VALIDATE_SEGMENT:
          validated.push_back(static_cast<const DLESegmentRecord*>(data)->index);
          check = validator;
          break;
        case INTERCEPT_DOWNLOAD_STARTED:
          ++started;
          break;
        default:
          ++others[type];
          break;
      }
    }
    changed_.notify_all();
    if (check) return check(*static_cast<const DLESegmentRecord*>(data));
    return 0;
  }

  // Waits until the predicate holds (checked under the recorder's lock).
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // The predicate runs with the mutex held and must read the fields directly: a call to read or
    // progress in it would lock the same mutex again and hang. The result is false if the limit
    // passes first.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, done);
  }
  bool waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return waitFor([this] { return ended(); }, limit);
  }
  // Completed, finish-failed, or stopped by an error.
  bool ended() const {
    // Takes no lock, since waitForEnd calls it with the mutex already held.
    const int32_t s = lastProgress.downloadState;
    return stopped || s == DLE_STATE_COMPLETED || s == DLE_STATE_FINISH_FAILED ||
           s == DLE_STATE_FAILED;
  }
  std::vector<DLEProgressInfo> progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  // The field is passed by reference, so the copy is made here under the lock and not in the
  // caller before it.
  template <typename T>
  T read(const T& field) {
    std::lock_guard<std::mutex> lock(mutex_);
    return field;
  }
  // Applies to later events; a check that execute has already copied may still run after this
  // returns.
  void setValidator(std::function<int32_t(const DLESegmentRecord&)> v) {
    std::lock_guard<std::mutex> lock(mutex_);
    validator = std::move(v);
  }
  // The answer to INTERCEPT_SEGMENT_STORED (0 when not set).
  void setStoredCheck(std::function<int32_t(const DLESegmentRecord&)> v) {
    std::lock_guard<std::mutex> lock(mutex_);
    storedCheck = std::move(v);
  }

  DLEProgressInfo lastProgress;
  std::vector<ErrorStruct> errors;
  std::string completedPath;
  std::vector<std::string> messages;
  std::vector<uint64_t> stored;
  std::vector<uint64_t> validated;
  int started = 0;
  // Never cleared again, so a recorder serves one download.
  bool stopped = false;
  std::map<int, int> others;
  std::function<int32_t(const DLESegmentRecord&)> validator;
  std::function<int32_t(const DLESegmentRecord&)> storedCheck;

 private:
  std::vector<DLEProgressInfo> progress_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// One download handle with a recorder on every event type (without
// `watchSegments`, on every type but the two that see a segment's bytes).
class Download {
 public:
  explicit Download(bool watchSegments = true) {
    // The ASSERT macros return from the function and cannot be used in a constructor, so a failure
    // is only recorded here; the destructor therefore copes with a null handle.
    EXPECT_EQ(createDLELibRef(lib_), DLE_SUCCESS);
    EXPECT_EQ(createFileDownloader(lib_, handle), DLE_SUCCESS);
    for (auto type : {IDleIntercept::INTERCEPT_MESSAGE, IDleIntercept::INTERCEPT_VALIDATE_SEGMENT,
                      IDleIntercept::INTERCEPT_SEGMENT_STORED,
                      IDleIntercept::INTERCEPT_DOWNLOAD_COMPLETE,
                      IDleIntercept::INTERCEPT_DOWNLOAD_STARTED, IDleIntercept::INTERCEPT_ERROR,
                      IDleIntercept::INTERCEPT_PROGRESS, IDleIntercept::INTERCEPT_QUEUE_STATS,
                      IDleIntercept::INTERCEPT_THREAD_STATS,
                      IDleIntercept::INTERCEPT_ADAPTIVE_STATS}) {
      const bool segmentBytes = type == IDleIntercept::INTERCEPT_VALIDATE_SEGMENT ||
                                type == IDleIntercept::INTERCEPT_SEGMENT_STORED;
      if (watchSegments || !segmentBytes) handle->registerIntercept(type, &recorder);
    }
  }
  ~Download() {
    if (handle) {
      // The downloader is closed first, then its handle and last the library it was made from. The
      // recorder is a member and outlives this body, so events sent during the close still find
      // it.
      handle->closeDownloader();
      closeFileDownloader(handle);
    }
    closeDLELibRef(lib_);
  }
  // A copy would close the same handle twice, and the engine would still hold the address of the
  // first object's recorder.
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  static DLEInputStruct input(const std::string& url, const std::string& folder,
                              const std::string& name = "") {
    DLEInputStruct in;
    in.serverfullpath = url;
    in.targetFolder = folder;
    in.targetFileName = name;
    in.adaptiveDownload = false;
    in.preferences.segmentSize = 65536;
    in.preferences.threadCount = 4;
    return in;
  }

  dle_status start(const DLEInputStruct& in) {
    dle_status r = handle->initFileDownloader(in);
    // A refused input is returned as it is and nothing is started. Success here only means that
    // the download began; how it ends is learned from the recorder.
    if (r != DLE_SUCCESS) return r;
    return handle->startDownload();
  }
  ErrorStruct lastError() {
    ErrorStruct e;
    handle->getLastError(e);
    return e;
  }

  Recorder recorder;
  DLEFileDownloadHandle* handle = nullptr;

 private:
  DLELibraryStruct* lib_ = nullptr;
};

}  // namespace dltest
