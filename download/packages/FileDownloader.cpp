/*
 * Fetches one file over https through the download engine and keeps its state, byte count and last
 * error for another thread to poll. A download needs initialize, then performPreDownloadSteps,
 * then start or resume; closeDownloader takes it back to having no handle. Once the engine runs,
 * its reports come in through execute, which checks segments with the validator, passes stored
 * ones to the extractor and records completion or failure before setting the wake event. The
 * engine library is shared and closes with the last counted downloader.
 */
#include "download/packages/FileDownloader.h"

#include "download/packages/FileExtractManager.h"
#include "download/packages/LoggerBridge.h"
#include "download/packages/PackageURL.h"
#include "utility-services/validators/ValidatorBase.h"
#include "utility/NativeCriticalSection.h"

namespace zarvo::PackageDownloadManager {
namespace {

const char kComponent[] = "PDMWorkflowManager";

// reference and users change only under lock. users counts downloader objects, not initialize
// calls, and reference is closed when that count returns to zero.
struct LibraryReference {
  KIVAUtils::NativeCriticalSection lock{"PDMWorkflowManager::FileDownloader::gqeLibRef"};
  DLELibraryStruct* reference = nullptr;
  int32_t users = 0;
};

LibraryReference& library() {
  // Never destroyed: file downloaders of static objects may outlive it.
  static LibraryReference* shared = new LibraryReference();
  return *shared;
}

}  // namespace

FileDownloader::FileDownloader() = default;

FileDownloader::~FileDownloader() {
  closeDownloader();
  LibraryReference& lib = library();
  KIVAUtils::AutoAcquireCriticalSection guard(lib.lock);
  // A downloader that was never counted must not lower the count. With two counted users the first
  // destructor takes users from 2 to 1 and leaves the library open, the second reaches 0 and
  // closes it.
  if (countedUser_ && --lib.users == 0 && lib.reference) {
    closeDLELibRef(lib.reference);
    lib.reference = nullptr;
  }
}

bool FileDownloader::hasLibraryReference() {
  LibraryReference& lib = library();
  KIVAUtils::AutoAcquireCriticalSection guard(lib.lock);
  return lib.reference != nullptr;
}

int32_t FileDownloader::libraryUsers() {
  LibraryReference& lib = library();
  KIVAUtils::AutoAcquireCriticalSection guard(lib.lock);
  return lib.users;
}

void FileDownloader::setError(int32_t type, uint64_t code, bool resumable) {
  errorType_ = type;
  extendedErrorCode_ = code;
  resumable_ = resumable;
}

bool FileDownloader::initialize(const std::string& url, const std::string& folder,
                                const std::string& fileName, const std::string& headCallURL) {
  std::string secure;
  std::string secureHead;
  // The head address is optional, but once given it must pass the same check. A refusal leaves the
  // earlier input_ untouched.
  if (!secureURL(url, secure) || (!headCallURL.empty() && !secureURL(headCallURL, secureHead))) {
    pdmError(kComponent, "Refusing to download from an address that is not https: %s",
             url.c_str());
    setError(ERROR_HTTP_INVALID_URL, 0, false);
    return false;
  }
  input_.serverfullpath = secure;
  input_.targetFolder = folder;
  input_.targetFileName = fileName;
  input_.serverfullpathForHeadCall = secureHead;

  LibraryReference& lib = library();
  // Held across the creation so that two downloaders starting together cannot both find reference
  // null and create it twice.
  KIVAUtils::AutoAcquireCriticalSection guard(lib.lock);
  if (!lib.reference) {
    const dle_status result = createDLELibRef(lib.reference);
    if (result != DLE_SUCCESS && result != DLE_ALREADY_DONE) {
      // The engine gives no error record here.
      setError(ERROR_UNKNOWN, static_cast<uint64_t>(static_cast<int64_t>(result)), false);
      return false;
    }
  }
  if (!countedUser_) {
    ++lib.users;
    countedUser_ = true;
  }
  return true;
}

// Replaces the whole struct, including the segment size taken from a validator and the proxy
// credentials, so it belongs before setValidator and setProxyCredentials.
void FileDownloader::setDownloadPreferences(const DLEPrefStruct& preferences) {
  preferences_ = preferences;
}

void FileDownloader::setValidator(ValidatorBase* validator) {
  validator_ = validator;
  if (validator_) preferences_.segmentSize = validator_->getSegmentSize();
}

void FileDownloader::setProxyCredentials(const std::string& user, const std::string& password) {
  preferences_.proxyUserName = user;
  preferences_.proxyPassword = password;
  // Before a handle exists the credentials travel with the preferences that
  // performPreDownloadSteps copies; afterwards they must be handed to the engine directly.
  if (handle_) handle_->setPreference(preferences_);
}

void FileDownloader::fetchLastError() {
  ErrorStruct record;
  if (handle_) handle_->getLastError(record);
  setError(record.errorType, record.extendedErrorCode, record.isUserRetryable);
}

// state_ names the last step finished, so a call after a failure carries on there: if getFileSize
// fails and state_ is still DOWNLOADER_HANDLE_INITIALIZED, the next call skips creation and
// initialization and asks for the size again.
bool FileDownloader::performPreDownloadSteps() {
  if (state_ == DOWNLOADER_NO_HANDLE) {
    DLEFileDownloadHandle* handle = nullptr;
    dle_status result = DLE_INVALID_PARAM;
    {
      LibraryReference& lib = library();
      KIVAUtils::AutoAcquireCriticalSection guard(lib.lock);
      if (lib.reference) result = createFileDownloader(lib.reference, handle);
    }
    if (result != DLE_SUCCESS || !handle) {
      setError(ERROR_UNKNOWN, static_cast<uint64_t>(static_cast<int64_t>(result)), false);
      return false;
    }
    handle_ = handle;
    state_ = DOWNLOADER_HANDLE_CREATED;
  }
  if (state_ == DOWNLOADER_HANDLE_CREATED) {
    input_.resumeEnabled = true;
    input_.preferences = preferences_;
    handle_->registerIntercept(INTERCEPT_PROGRESS, this);
    handle_->registerIntercept(INTERCEPT_VALIDATE_SEGMENT, this);
    handle_->registerIntercept(INTERCEPT_SEGMENT_STORED, this);
    handle_->registerIntercept(INTERCEPT_ERROR, this);
    if (handle_->initFileDownloader(input_) != DLE_SUCCESS) {
      fetchLastError();
      return false;
    }
    state_ = DOWNLOADER_HANDLE_INITIALIZED;
  }
  if (state_ == DOWNLOADER_HANDLE_INITIALIZED) {
    // A single stream skips the size query, so totalSize_ keeps what setTotalSize gave; if that is
    // 0, the progress stays at 0 percent.
    if (!preferences_.singleStreamDownload) {
      uint64_t size = 0;
      bool ranges = false;
      if (handle_->getFileSize(size, ranges) != DLE_SUCCESS) {
        fetchLastError();
        return false;
      }
      totalSize_ = size;
      rangesSupported_ = ranges;
    }
    state_ = DOWNLOADER_READY;
  }
  initialized_ = true;
  return true;
}

bool FileDownloader::start() {
  if (!initialized_ || !handle_) return false;
  if (handle_->startDownload() != DLE_SUCCESS) {
    fetchLastError();
    return false;
  }
  // Events of the start itself (a resumed file found complete, an error)
  // are newer than this step and stay.
  int32_t ready = DOWNLOADER_READY;
  state_.compare_exchange_strong(ready, DOWNLOADER_DOWNLOADING);
  return true;
}

bool FileDownloader::resume() {
  if (!initialized_ || !handle_) {
    pdmInfo("Download could not be resumed isInitialize=false");
    return false;
  }
  // Read before the call, so an event that arrives during it wins: if state_ goes from
  // DOWNLOADER_RECOVERABLE_ERROR to DOWNLOADER_COMPLETE meanwhile, the exchange below fails and
  // the completion stays.
  const int32_t before = state_.load();
  if (handle_->resumeDownload() == DLE_SUCCESS) {
    pdmTrace("Download Resumed");
    int32_t expected = before;
    state_.compare_exchange_strong(expected, DOWNLOADER_DOWNLOADING);
    return true;
  }
  pdmWarn(kComponent, "Download could not be resumed");
  fetchLastError();
  state_ = resumable_ ? DOWNLOADER_RECOVERABLE_ERROR : DOWNLOADER_FATAL_ERROR;
  return false;
}

float FileDownloader::getProgressPercentage() {
  const uint64_t total = totalSize_.load();
  if (!initialized_ || total == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(bytesDownloaded_.load()) * 100.0 /
                            static_cast<double>(total));
}

bool FileDownloader::closeDownloader() {
  // A handle left by a failed preparation is still closed although initialized_ is false.
  if (!initialized_ && state_ == DOWNLOADER_NO_HANDLE) return false;
  if (handle_) {
    handle_->closeDownloader();
    closeFileDownloader(handle_);
  }
  handle_ = nullptr;
  initialized_ = false;
  state_ = DOWNLOADER_NO_HANDLE;
  // This also drops a value from setTotalSize, so that must be called again after closing. The
  // error fields are left alone and can still be read.
  totalSize_ = 0;
  bytesDownloaded_ = 0;
  return true;
}

// Runs on the engine's threads. The catch at the end keeps exceptions from the validator or
// extractor out of the engine.
int32_t FileDownloader::execute(InterceptType type, void* data, uint32_t size) {
  if (!data || size == 0) return -7;
  try {
    switch (type) {
      case INTERCEPT_VALIDATE_SEGMENT: {
        if (!validator_ || size < sizeof(DLESegmentRecord)) return 0;
        const auto* segment = static_cast<const DLESegmentRecord*>(data);
        if (validator_->isSegmentValid(segment->buffer, static_cast<uint32_t>(segment->length),
                                       static_cast<uint32_t>(segment->index)))
          return 0;
        pdmError(kComponent, "Segment %d of size %d is Invalid", static_cast<int>(segment->index),
                 static_cast<int>(segment->length));
        return -5;
      }
      case INTERCEPT_SEGMENT_STORED: {
        // The extractor computes segments as byte offset divided by segment size, so the engine's
        // index must count from 0 and both sides must use the same size.
        if (extractor_ && size >= sizeof(DLESegmentRecord))
          extractor_->addSegmentInfo(
              static_cast<int32_t>(static_cast<const DLESegmentRecord*>(data)->index));
        return 0;
      }
      case INTERCEPT_ERROR: {
        if (size < sizeof(ErrorStruct)) return 0;
        const auto* record = static_cast<const ErrorStruct*>(data);
        // The error fields are written before state_, so a thread that sees the error state finds
        // its details already there.
        setError(record->errorType, record->extendedErrorCode, record->isUserRetryable);
        if (record->isUserRetryable) {
          pdmWarn(kComponent,
                  "A user retryable error has occured while downloading the file. errotType = %d "
                  "extendedErrorCode = %d",
                  static_cast<int>(record->errorType),
                  static_cast<int>(record->extendedErrorCode));
          state_ = DOWNLOADER_RECOVERABLE_ERROR;
        } else {
          pdmError(kComponent, "Fatal error has occured. errotType = %d extendedErrorCode = %d",
                   static_cast<int>(record->errorType),
                   static_cast<int>(record->extendedErrorCode));
          state_ = DOWNLOADER_FATAL_ERROR;
        }
        if (wake_) KIVAUtils::EventUtils::SetEvnt(wake_);
        return 0;
      }
      case INTERCEPT_PROGRESS: {
        if (size < sizeof(DLEProgressInfo)) return 0;
        const auto* progress = static_cast<const DLEProgressInfo*>(data);
        bytesDownloaded_ = progress->bytesDownloaded;
        if (progress->downloadState == DLE_STATE_COMPLETED) {
          state_ = DOWNLOADER_COMPLETE;
          if (wake_) KIVAUtils::EventUtils::SetEvnt(wake_);
        }
        return 0;
      }
      default:
        return 0;
    }
  } catch (...) {
    return 0;
  }
}

}  // namespace zarvo::PackageDownloadManager
