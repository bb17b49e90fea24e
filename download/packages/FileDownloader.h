#pragma once
// Drives the download engine for one file at a time: the manifest, the
// validation file or the asset of a package workflow. The engine's threads
// report through execute(); what they write here (state, byte count, error)
// is atomic, because the manager thread reads it without the engine's locks.
//
// All file downloaders of a process share one engine library reference,
// counted under the lock "PDMWorkflowManager::FileDownloader::gqeLibRef".

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "download/engine/DLEInterface.h"
#include "utility/EventUtils.h"

class ValidatorBase;

namespace zarvo::PackageDownloadManager {

class FileExtractManager;

class FileDownloader : public IDleIntercept {
 public:
  enum DownloaderState : int32_t {
    DOWNLOADER_NO_HANDLE = 0,
    DOWNLOADER_HANDLE_CREATED = 1,
    DOWNLOADER_HANDLE_INITIALIZED = 2,
    DOWNLOADER_READY = 3,
    DOWNLOADER_DOWNLOADING = 4,
    DOWNLOADER_PAUSED = 5,
    DOWNLOADER_RECOVERABLE_ERROR = 7,
    DOWNLOADER_FATAL_ERROR = 8,
    DOWNLOADER_COMPLETE = 9,
  };

  FileDownloader();
  virtual ~FileDownloader();
  FileDownloader(const FileDownloader&) = delete;
  FileDownloader& operator=(const FileDownloader&) = delete;

  // Stores the addresses and names and makes sure the library reference
  // exists. Only https addresses are accepted.
  bool initialize(const std::string& url, const std::string& folder, const std::string& fileName,
                  const std::string& headCallURL);
  void setDownloadPreferences(const DLEPrefStruct& preferences);
  // The engine's segments become the validation file's segments.
  void setValidator(ValidatorBase* validator);
  void setExtractor(FileExtractManager* extractor) { extractor_ = extractor; }
  // Set when the download ends (complete or failed), from the engine's
  // thread; the event outlives the downloader's handle.
  void setWake(KIVA_Event_t wake) { wake_ = wake; }
  void setTotalSize(uint64_t size) { totalSize_ = size; }
  void setProxyCredentials(const std::string& user, const std::string& password);

  bool performPreDownloadSteps();
  bool start();
  bool resume();
  float getProgressPercentage();
  bool closeDownloader();

  int32_t getCurrentState() const { return state_.load(); }
  int32_t getErrorType() const { return errorType_.load(); }
  uint64_t getExtendedErrorCode() const { return extendedErrorCode_.load(); }
  bool isErrorResumable() const { return resumable_.load(); }
  bool isDownloaderInitialized() const { return initialized_; }
  const std::string& getCurrentURL() const { return input_.serverfullpath; }
  const DLEPrefStruct& getPreferences() const { return preferences_; }

  int32_t execute(InterceptType type, void* data, uint32_t size) override;

  // Tests: whether the process holds a library reference, and its users.
  static bool hasLibraryReference();
  static int32_t libraryUsers();

 private:
  void fetchLastError();
  void setError(int32_t type, uint64_t code, bool resumable);

  DLEFileDownloadHandle* handle_ = nullptr;
  DLEInputStruct input_;
  std::atomic<uint64_t> totalSize_{0};
  std::atomic<uint64_t> bytesDownloaded_{0};
  bool initialized_ = false;
  bool rangesSupported_ = false;
  std::atomic<int32_t> state_{DOWNLOADER_NO_HANDLE};
  DLEPrefStruct preferences_;
  ValidatorBase* validator_ = nullptr;
  FileExtractManager* extractor_ = nullptr;
  KIVA_Event_t wake_ = nullptr;
  std::atomic<int32_t> errorType_{0};
  std::atomic<uint64_t> extendedErrorCode_{0};
  std::atomic<bool> resumable_{true};
  bool countedUser_ = false;
};

}  // namespace zarvo::PackageDownloadManager
