/*
 * Holds what the parts of one download share: settings, HTTP container, job queues, segments,
 * partial file, resume counters, errors and progress. initialize must succeed first;
 * initializeFileDownload then learns the remote size, settles the byte range and opens the partial
 * file, continuing an earlier one or preparing a fresh one. Packets from failed work are queued by
 * type until handleNextError turns them into an action, while the error record keeps the error
 * meant for the caller. Error handling, error record, thread activity, headers and intercepts each
 * have their own lock.
 */
#include "download/engine/DownloadGlobalData.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <thread>
#include <vector>

#include "download/engine/DLELog.h"
#include "download/engine/dleUtilities.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"

namespace {

using KIVAUtils::FileUtils;

// False both for a missing path and for a plain file, so prepareFolderAndFiles tries to create the
// folder in either case.
bool isFolder(const std::string& path) {
  bool folder = false;
  return FileUtils::PathExists(path, folder) && folder;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Shared by the three places that check the limit: the size the server reports, a write to the
// partial file and the unzipped result.
InternalErrorPacket tooLarge(uint64_t limit) {
  InternalErrorPacket packet;
  packet.errorType = ERROR_FILE_TOO_LARGE;
  packet.errorMessage = "The file is larger than its limit of " + std::to_string(limit) + " bytes";
  return packet;
}

}  // namespace

DownloadGlobalData::DownloadGlobalData() : jobs_(makeDownloadJobFactory()) {}

DownloadGlobalData::~DownloadGlobalData() {
  // Queued jobs were built with a pointer to this object, so they are dropped while its members
  // still exist.
  clearAllQueues();
  container_.close();
}

bool DownloadGlobalData::initialize(const DLEInputStruct& input) {
  if (!preference_.init(input)) {
    setGQEErrorState(ERROR_INVALID_CONFIGURATION, "Input parameter structure contains invalid values as preference", 0,
                     true);
    DLE_WARN("failed to init the pref of GQE");
    return false;
  }
  // The container gets a copy of the record to fill, and the shared one is replaced just on
  // failure.
  ErrorStruct error = getErrorRecord();
  if (!container_.init(&preference_, &error)) {
    setErrorRecord(error);
    DLE_WARN("failed to init the http session");
    return false;
  }
  initialised_ = true;
  return true;
}

std::string DownloadGlobalData::finalFilePath() const {
  // downloadFolder is empty or ends in "/", so plain joining is enough: "/data/" and "a.bin" give
  // "/data/a.bin".
  return preference_.downloadFolder + preference_.fileName;
}

// A single stream is ruled out because a resume file is neither checked nor created for it.
bool DownloadGlobalData::resumeFileInUse() const {
  return preference_.resumeEnabled && !preference_.isSingleStreamFileDownload &&
         resumeFile_.isInitialized();
}

bool DownloadGlobalData::writeToPartialFile(uint64_t fileOffset, const uint8_t* bytes,
                                            uint64_t count, InternalErrorPacket& error) {
  const uint64_t limit = preference_.preferences.maxFileBytes;
  // Written as a subtraction so that a huge offset and count cannot wrap round. With a limit of
  // 100, 10 bytes at offset 90 pass and 11 are refused; a limit of 0 means none.
  if (limit && (fileOffset > limit || count > limit - fileOffset)) {
    error = tooLarge(limit);
    return false;
  }
  if (partialFile_.writeSegment(fileOffset, bytes, count)) return true;
  error = partialFile_.getLastError();
  return false;
}

void DownloadGlobalData::raiseStoredBytes(uint64_t segmentIndex, uint64_t bytes) {
  resumeFile_.raiseZORDSegmentData(segmentIndex, bytes);
}

void DownloadGlobalData::clearStoredBytes(uint64_t segmentIndex) {
  resumeFile_.updateZORDSegmentData(segmentIndex, 0);
}

void DownloadGlobalData::commitResumeFileIfDue() { resumeFile_.commitIfDue(); }

// Reads fields that retrieveRemoteFileSize and validateFilePartDownloadPreference fill, so it is
// of use after those have run. Checking for a resume and creating a fresh resume file both take
// their facts from here, which keeps the two comparable.
ZORDFileManager::DownloadFacts DownloadGlobalData::resumeFacts() const {
  ZORDFileManager::DownloadFacts facts;
  facts.serverPath = preference_.serverFullPath;
  facts.etag = getResponseHeader("ETag");
  facts.fileSize = remoteFileSize_;
  facts.bytesToDownload = bytesToDownload_;
  facts.segmentSize = preference_.preferences.segmentSize;
  facts.startAddress = startAddress_;
  return facts;
}

// The order matters: the size must be known before the byte range can be checked, the range before
// the resume facts are built, and the files must be ready before the handle is opened. A false
// return undoes nothing that was created on the way; cleanupFileDownload is there for that.
bool DownloadGlobalData::initializeFileDownload() {
  if (!initialised_) {
    DLE_WARN("DownloadGlobalData::initializeFileDownload : not initialized");
    return false;
  }
  if (preference_.preferences.singleStreamDownload) {
    singleStreamRequested_ = true;
    // No size request is made in this mode, so the size is 0 and the ETag empty.
    // validateFilePartDownloadPreference then accepts a request for the whole file and refuses one
    // for a part.
    remoteFileSize_ = 0;
    preference_.isSingleStreamFileDownload = true;
    setResponseHeader("ETag", "");
    bool present = false;
    if (const auto* headers = preference_.getCustomHTTPHeaders())
      for (const HTTPHeader& header : *headers)
        if (header.headerName() == "Accept-Encoding") present = true;
    // An Accept-Encoding that the caller set is kept; gzip is asked for when there is none.
    if (!present) preference_.addCustomHTTPHeader("Accept-Encoding", "gzip");
    DLE_INFO("Preference: Preference is set for adding compression header");
    DLE_INFO("Preference: Client has set the preference for single stream download");
  } else {
    singleStreamRequested_ = false;
    if (!retrieveRemoteFileSize()) return false;
  }
  if (preference_.preferences.noRetrialOnSpecificHTTPErrors) {
    preference_.noRetrialOnSpecificHTTPErrors = true;
    DLE_INFO("Preference: Client has set the preference for No Retrial on Specific HTTP Errors");
  }
  // 0 means not set and 60 is the value preference_ starts with, so both leave it as it is; 30
  // would replace it.
  const uint64_t retryAfter = preference_.preferences.maxRetryAfterSeconds;
  if (retryAfter != 0 && retryAfter != 60) {
    preference_.maxRetryAfterSeconds = retryAfter;
    DLE_INFO("Preference: Client has set the preference for Max Retrial Value for Retry-After "
             "header handling. Val = %lu",
             static_cast<unsigned long>(retryAfter));
  }
  if (!validateFilePartDownloadPreference()) return false;

  partialPath_ = preference_.downloadFolder + preference_.tempFileName;
  folderCreated_ = false;
  bool resume = false;
  // Resuming takes both files, since the counters say which bytes of the partial file count. Even
  // then checkForResume can refuse, and the download starts from scratch.
  if (preference_.resumeEnabled && !preference_.isSingleStreamFileDownload &&
      FileUtils::PathExists(partialPath_) && FileUtils::PathExists(resumeFilePath())) {
    resume = resumeFile_.checkForResume(resumeFilePath(), resumeFacts());
  }
  preference_.startFromScratch = !resume;
  // Skipped on a resume, where the partial file exists and its bytes are to be kept.
  if (!resume && !prepareFolderAndFiles()) return false;

  if (!partialFile_.init(partialPath_, DLEFileUtil::FILE_MODE_READ_WRITE)) {
    processIntoErrorRecord(partialFile_.getLastError());
    DLE_ERROR("failed to init the file handle for the output file");
    return false;
  }
  progressBytes_ = 0;
  progressState_ = DLE_STATE_IDLE;
  // Errors met while getting ready should not weigh on the transfer, so the handler begins anew.
  std::lock_guard<std::mutex> guard(errorLock_);
  errorHandler_.resetErrorStates();
  return true;
}

// Gets the disk ready for a fresh start: folder, partial file, its size, then the resume file.
// folderCreated_ and fileCreated_ note what was made here, so that cleanupFileDownload leaves a
// folder or partial file alone that was there before.
bool DownloadGlobalData::prepareFolderAndFiles() {
  uint64_t platformCode = 0;
  const std::string& folder = preference_.downloadFolder;
  if (!folder.empty() && !isFolder(folder)) {
    if (!dleUtilities::createDirectory(folder.c_str(), platformCode)) {
      ErrorStruct error = getErrorRecord();
      DLEErrorHandler::getErrorPktFromPlatformErrorCodes(platformCode, error, folder);
      setErrorRecord(error);
      DLE_ERROR("failed to create a dir - %s on local disk.", folder.c_str());
      return false;
    }
    folderCreated_ = true;
  }

  if (FileUtils::PathExists(partialPath_)) {
    fileCreated_ = false;
  } else {
    // Waits before the first, second and third try, so a refusal by the disk that passes within
    // 1.5 seconds does not fail the download.
    const int waits[] = {0, 500, 1000};
    bool created = false;
    for (int attempt = 1; attempt <= 3 && !created; ++attempt) {
      if (waits[attempt - 1]) sleepMs(waits[attempt - 1]);
      created = dleUtilities::createFile(partialPath_.c_str(), platformCode);
      if (!created)
        DLE_WARN("Failed to create a file on local disk at %s. Try count: %d.", partialPath_.c_str(),
                 attempt);
    }
    if (!created) {
      ErrorStruct error = getErrorRecord();
      DLEErrorHandler::getErrorPktFromPlatformErrorCodes(platformCode, error, partialPath_);
      setErrorRecord(error);
      DLE_ERROR("failed to create a file on local disk at %s.", partialPath_.c_str());
      return false;
    }
    fileCreated_ = true;
  }

  // Each failed try is followed by its pause, the last one too, so giving up takes 500 + 1000 +
  // 1500 + 2000 ms, 5 seconds of waiting in all.
  const int pauses[] = {500, 1000, 1500, 2000};
  bool sized = false;
  for (int attempt = 0; attempt < 4 && !sized; ++attempt) {
    sized = dleUtilities::extendFileSize(partialPath_.c_str(), platformCode, bytesToDownload_, false);
    if (!sized) sleepMs(pauses[attempt]);
  }
  if (!sized) {
    ErrorStruct error = getErrorRecord();
    DLEErrorHandler::getErrorPktFromPlatformErrorCodes(platformCode, error, partialPath_);
    setErrorRecord(error);
    // Takes the deletion's own code, keeping it apart from the platform code that explains the
    // failure.
    uint64_t ignored = 0;
    dleUtilities::deleteFile(partialPath_.c_str(), ignored);
    DLE_ERROR("failed to extend the file size of %s upto %llu.", partialPath_.c_str(),
              static_cast<unsigned long long>(bytesToDownload_));
    return false;
  }
  // Comes last, so that no new counters are written for a partial file that could not be made or
  // sized.
  if (preference_.resumeEnabled && !preference_.isSingleStreamFileDownload)
    resumeFile_.createForFreshStart(resumeFilePath(), resumeFacts());
  return true;
}

bool DownloadGlobalData::retrieveRemoteFileSize() {
  // Once a size was obtained the server is not asked again; the size and ETag of that call still
  // stand.
  if (sizeKnown_) return true;
  // The retry decisions below come from this local handler. It lives through the whole loop, so it
  // sees the attempts as one series.
  DLEErrorHandler handler;
  ErrorStruct requestError;
  HttpCommunicator http(&container_, &preference_);
  if (!http.init(&container_, &preference_)) {
    handler.processErrorPacket(http.getCurrentError());
    handler.getLastErrorPacket(requestError);
    setErrorRecord(requestError);
    DLE_ERROR("failed to init the http downloader to get file Size");
    return false;
  }
  const auto first = std::chrono::steady_clock::now();
  for (int attempt = 1;; ++attempt) {
    uint64_t size = 0;
    if (http.getRemoteFileSize(size)) {
      noteDataReceived();
      std::string etag;
      // A missing ETag is noted in the error record but does not stop the download: the size just
      // obtained is still used.
      if (!http.getResponseHeader("ETag", etag)) {
        DLE_TRACE("failed to retrieve the ETAG header from the head request");
        processIntoErrorRecord(http.getCurrentError());
      }
      setResponseHeader("ETag", etag);
      std::string message = "The value of ETAG for the file is " + etag;
      // The length leaves out the closing zero, so an intercept must go by size.
      callIntercepts(IDleIntercept::INTERCEPT_MESSAGE, &message[0],
                     static_cast<uint32_t>(message.size()));
      const uint64_t limit = preference_.preferences.maxFileBytes;
      // Checked before sizeKnown_ is set, so a refused size is not remembered and another call
      // asks the server again.
      if (limit && size > limit) {
        handler.processErrorPacket(tooLarge(limit));
        handler.getLastErrorPacket(requestError);
        setErrorRecord(requestError);
        DLE_ERROR("The remote file of %llu bytes is larger than its limit of %llu bytes",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit));
        return false;
      }
      sizeKnown_ = true;
      remoteFileSize_ = size;
      if (size != 0) {
        // Without byte ranges the file cannot be split between connections, so it has to come as a
        // single stream.
        const bool ranges = http.checkByteRangeAcceptanceByServer(size, false);
        preference_.isSingleStreamFileDownload = !ranges;
        DLE_TRACE("Inside retrieveRemoteFileSize. checkByteRangeAcceptanceByServer is completed . "
                  "Setting isSingleStreamFileDownload preference to %d",
                  preference_.isSingleStreamFileDownload ? 1 : 0);
      } else {
        DLE_TRACE("Zero file size obtained from server. Changing to single stream");
        preference_.isSingleStreamFileDownload = true;
      }
      return true;
    }
    const InternalErrorPacket failure = http.getCurrentError();
    const DLEErrorAction action = handler.processErrorPacket(failure);
    handler.getLastErrorPacket(requestError);
    if (action != DLE_ACTION_RETRY) {
      setErrorRecord(requestError);
      break;
    }
    DLE_INFO("some intermittent error while fetching remote file size. Retrying now. Error code is "
             "%d and error type is %d",
             static_cast<int>(requestError.extendedErrorCode), static_cast<int>(requestError.errorType));
    // A busy server's Retry-After is waited for (HttpCommunicator caps it).
    sleepMs(std::max<int>(100, static_cast<int>(failure.retryAfterSeconds) * 1000));
    // Time runs from the first request and includes the waits, which are 100 ms or the server's
    // Retry-After, 3 seconds giving 3000 ms. The loop thus ends after five attempts, or sooner
    // when a failure finds more than 120 seconds gone.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - first)
                             .count();
    if (attempt >= 5 || seconds > 120) {
      requestError.errorAction = DLE_ACTION_PAUSE;
      setErrorRecord(requestError);
      DLE_INFO("Retry Count: %d reached for retriving file size and total time taken in seconds is %d",
               attempt, static_cast<int>(seconds));
      break;
    }
  }
  DLE_TRACE("failed to retrieve the server file Size");
  processIntoErrorRecord(http.getCurrentError());
  return false;
}

// Turns the requested start and count into startAddress_ and bytesToDownload_. For a file of 1000
// bytes, start 900 with count 0 means the last 100 bytes, while count 200 is refused because just
// 100 are left. Start 0 with count 0 is the whole file, even one of size 0.
bool DownloadGlobalData::validateFilePartDownloadPreference() {
  const uint64_t start = preference_.preferences.startAddress;
  uint64_t count = preference_.preferences.bytesToDownload;
  const uint64_t size = remoteFileSize_;
  DLE_TRACE("Validating preference for startAddress=%llu and bytesToDownload=%llu for fileSize=%llu",
            static_cast<unsigned long long>(start), static_cast<unsigned long long>(count),
            static_cast<unsigned long long>(size));
  if (start == 0 && count == 0) {
    startAddress_ = 0;
    bytesToDownload_ = size;
    return true;
  }
  if (preference_.isSingleStreamFileDownload) {
    // A part that is in fact the entire file needs no byte range, so a single stream can serve it.
    if (start == 0 && count == size) {
      startAddress_ = 0;
      bytesToDownload_ = size;
      return true;
    }
    setGQEErrorState(ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED, "File part download is not supported by the server", 0, true);
    DLE_INFO("File part download is not supported by the server");
    return false;
  }
  if (start < size) {
    if (count == 0) count = size - start;
    // Compared with what is left, because start + count could wrap round; start < size keeps the
    // subtraction from doing so.
    if (count <= size - start) {
      startAddress_ = start;
      bytesToDownload_ = count;
      return true;
    }
  }
  setGQEErrorState(ERROR_INVALID_CONFIGURATION, "File Part to be downloaded doesn't falls in the range of File size", 0,
                   true);
  DLE_TRACE("File Part to be downloaded doesn't falls in the range of File size");
  return false;
}

// The raw pointer is stored, so the intercept must live as long as callIntercepts can reach it.
// Intercepts of one type run in the order they were added.
bool DownloadGlobalData::addDLEIntercept(IDleIntercept::InterceptType type,
                                         IDleIntercept* intercept) {
  if (!intercept) {
    setGQEErrorState(ERROR_INVALID_CONFIGURATION, "target object is null", 0, true);
    DLE_WARN("DownloadGlobalData::addDLEIntercept : invalid param. intercept is null");
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(interceptLock_);
  intercepts_[type].push_back(intercept);
  return true;
}

int32_t DownloadGlobalData::callIntercepts(IDleIntercept::InterceptType type, void* data,
                                           uint32_t size) {
  // Held while the callbacks run, so dispatches from several threads take turns. Being recursive,
  // it lets a callback come back into these methods on its own thread; a callback must not wait
  // for another thread that needs this lock.
  std::lock_guard<std::recursive_mutex> guard(interceptLock_);
  auto it = intercepts_.find(type);
  if (it == intercepts_.end()) return 0;
  // The first answer other than 0 is kept: a segment one intercept found not
  // valid stays so, whatever the intercepts after it answer.
  int32_t result = 0;
  for (IDleIntercept* intercept : it->second) {
    int32_t answer = 0;
    try {
      answer = intercept->execute(type, data, size);
    } catch (...) {
      // A callback that throws answers "not valid" and ends the dispatch;
      // the exception goes no further than here.
      DLE_ERROR("an intercept of type %d failed unexpectedly", static_cast<int>(type));
      return result != 0 ? result : -1;
    }
    if (result == 0) result = answer;
    // -5 ends the round but does not replace an earlier answer: 0, 3, -5 gives 3, and 0, -5 gives
    // -5.
    if (answer == -5) break;
  }
  return result;
}

bool DownloadGlobalData::segmentBytesWatched() {
  return hasIntercepts(IDleIntercept::INTERCEPT_VALIDATE_SEGMENT) ||
         hasIntercepts(IDleIntercept::INTERCEPT_SEGMENT_STORED);
}

bool DownloadGlobalData::hasIntercepts(IDleIntercept::InterceptType type) {
  std::lock_guard<std::recursive_mutex> guard(interceptLock_);
  auto it = intercepts_.find(type);
  return it != intercepts_.end() && !it->second.empty();
}

// Just files the packet under its type; what to do about it is decided when handleNextError
// reaches that queue.
void DownloadGlobalData::addErrorPacket(const InternalErrorPacket& packet) {
  std::lock_guard<std::mutex> guard(errorLock_);
  errorQueues_[packet.errorType].push_back(packet);
}

// Deals with one error type per call. Several connections that failed in the same way are thus
// answered by one action, that of the last packet handled, and other types wait for the next call.
// With nothing queued the answer is DLE_ACTION_NONE, and error and type are left untouched.
DLEErrorAction DownloadGlobalData::handleNextError(ErrorStruct& error, InternalErrorTypes& type) {
  std::lock_guard<std::mutex> guard(errorLock_);
  auto it = errorQueues_.begin();
  while (it != errorQueues_.end() && it->second.empty()) it = errorQueues_.erase(it);
  if (it == errorQueues_.end()) return DLE_ACTION_NONE;
  DLEErrorAction action = DLE_ACTION_NONE;
  for (const InternalErrorPacket& packet : it->second) {
    action = errorHandler_.processErrorPacket(packet);
    // Pause and fatal settle the matter: packets of this type still behind are dropped with the
    // queue below.
    if (action == DLE_ACTION_PAUSE || action == DLE_ACTION_FATAL) break;
  }
  errorHandler_.getLastErrorPacket(error);
  // Must be read before the erase, which makes the iterator invalid.
  type = static_cast<InternalErrorTypes>(it->first);
  errorQueues_.erase(it);
  return action;
}

// Goes past the queues but uses the same errorHandler_, so a packet handled here and a queued one
// act on the same error state.
DLEErrorAction DownloadGlobalData::processErrorPacket(const InternalErrorPacket& packet,
                                                      ErrorStruct& error) {
  std::lock_guard<std::mutex> guard(errorLock_);
  const DLEErrorAction action = errorHandler_.processErrorPacket(packet);
  errorHandler_.getLastErrorPacket(error);
  return action;
}

void DownloadGlobalData::removeErrorPacketsOfType(InternalErrorTypes type) {
  std::lock_guard<std::mutex> guard(errorLock_);
  errorQueues_.erase(type);
}

void DownloadGlobalData::processIntoErrorRecord(const InternalErrorPacket& packet) {
  ErrorStruct error;
  // errorLock_ is released again when this returns, so it is not held while setErrorRecord takes
  // errorRecordLock_. Keeping the two apart leaves no lock order to observe.
  processErrorPacket(packet, error);
  setErrorRecord(error);
}

void DownloadGlobalData::setGQEErrorState(ErrorTypes type, const std::string& message,
                                          uint64_t extendedCode, bool userRetryable) {
  // Sets these four fields and leaves the others, errorAction among them, as they are;
  // setErrorRecord replaces the whole record.
  std::lock_guard<std::mutex> guard(errorRecordLock_);
  errorRecord_.errorType = type;
  errorRecord_.errorMessage = message;
  errorRecord_.extendedErrorCode = extendedCode;
  errorRecord_.isUserRetryable = userRetryable;
}

void DownloadGlobalData::setErrorRecord(const ErrorStruct& error) {
  std::lock_guard<std::mutex> guard(errorRecordLock_);
  errorRecord_ = error;
}

ErrorStruct DownloadGlobalData::getErrorRecord() const {
  std::lock_guard<std::mutex> guard(errorRecordLock_);
  return errorRecord_;
}

void DownloadGlobalData::resetErrorRecord() { setErrorRecord(ErrorStruct()); }

void DownloadGlobalData::setDownloadThreadStartTime(uint32_t index) {
  std::lock_guard<std::mutex> guard(activityLock_);
  threadRelatedData& record = activity_[index];
  record.jobStartTime = nowSeconds();
  // Cleared so that activity from the connection's previous job is not taken for activity of this
  // one. It stays 0 until setDownloadThreadActivity is called.
  record.lastActivityTime = 0;
  record.active = true;
}

void DownloadGlobalData::setDownloadThreadEndTime(uint32_t index) {
  std::lock_guard<std::mutex> guard(activityLock_);
  threadRelatedData& record = activity_[index];
  record.jobEndTime = nowSeconds();
  record.active = false;
}

void DownloadGlobalData::setDownloadThreadActivity(uint32_t index) {
  std::lock_guard<std::mutex> guard(activityLock_);
  activity_[index].lastActivityTime = nowSeconds();
}

void DownloadGlobalData::updateThreadDownloadWork(uint32_t index, uint64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(activityLock_);
    activity_[index].bytesHandedToWriter += bytes;
  }
  // Bytes that arrive show that the transfer works, so passing errors counted so far are
  // forgotten. A single stream the caller asked for is left out; one chosen because the server
  // lacks byte ranges is not, since singleStreamRequested_ is false then.
  if (!singleStreamRequested_) {
    std::lock_guard<std::mutex> guard(errorLock_);
    errorHandler_.resetIntermitentErrors();
  }
}

void DownloadGlobalData::resetThreadActivity(uint32_t connections) {
  std::lock_guard<std::mutex> guard(activityLock_);
  activity_.clear();
  // Gives each connection a record from the start, so getThreadActivity also lists those that have
  // had no job yet.
  for (uint32_t i = 0; i < connections; ++i) activity_[i] = threadRelatedData();
}

std::map<uint32_t, threadRelatedData> DownloadGlobalData::getThreadActivity() const {
  std::lock_guard<std::mutex> guard(activityLock_);
  // A copy, so the caller can go through it without holding activityLock_.
  return activity_;
}

// False when there is no segment, when the factory makes no job or when the queue does not take
// it. atFront puts the job ahead of those already waiting.
bool DownloadGlobalData::createAndAddDownloadingJob(const std::shared_ptr<DataSegment>& segment,
                                                    uint64_t index, uint64_t bytesInBuffer,
                                                    bool atFront) {
  if (!segment) {
    DLE_TRACE("JobPoolContainer::createAndAddDownloadingJob : invalid param");
    return false;
  }
  std::unique_ptr<BaseJob> job = jobs_->downloadJob(this, segment, index, bytesInBuffer);
  if (!job) return false;
  return atFront ? enqueueJobAtFront(std::move(job), JOB_TYPE_DOWNLOAD)
                 : enqueueJob(std::move(job), JOB_TYPE_DOWNLOAD);
}

// block is taken by value and moved into the job, which then owns its memory. After a false return
// the caller no longer has it either.
bool DownloadGlobalData::createAndAddSerializationJob(const std::shared_ptr<DataSegment>& segment,
                                                      uint64_t index, uint64_t offsetInBuffer,
                                                      uint64_t byteCount, uint64_t fileOffset,
                                                      bool lastWrite,
                                                      DLESegmentBufferPool::Buffer block) {
  if (!segment) {
    DLE_TRACE("JobPoolContainer::createAndAddSerializationJob : invalid param");
    return false;
  }
  std::unique_ptr<BaseJob> job = jobs_->serializationJob(this, segment, index, fileOffset,
                                                          byteCount, offsetInBuffer, lastWrite,
                                                          std::move(block));
  if (!job) return false;
  return enqueueJob(std::move(job), JOB_TYPE_FILE_WRITING);
}

bool DownloadGlobalData::renameTemporaryDownloadedFile() {
  const std::string target = finalFilePath();
  // An existing file is not overwritten. The partial file stays, so the user can move the other
  // file away and try again.
  if (FileUtils::PathExists(target)) {
    ErrorStruct error;
    error.errorType = ERROR_RENAME_FAILED;
    error.errorMessage = "Failed to rename the file as there is already another file with that "
                         "name present";
    error.errorAction = DLE_ACTION_PAUSE;
    error.isUserRetryable = true;
    setErrorRecord(error);
    return false;
  }
  if (preference_.preferences.fetchTailFirst) return true;
  uint64_t platformCode = 0;
  // If this way of renaming fails, a second one is tried. The error is built from the code of the
  // first, as the second reports none.
  if (dleUtilities::renameFile(target.c_str(), partialPath_.c_str(), platformCode)) return true;
  if (FileUtils::RenamePathToPath(partialPath_, target)) return true;
  DLE_ERROR("Failed to rename file %s to %s with error code %lu.", partialPath_.c_str(),
            target.c_str(), static_cast<unsigned long>(platformCode));
  ErrorStruct error = getErrorRecord();
  DLEErrorHandler::getErrorPktFromPlatformErrorCodes(platformCode, error, partialPath_);
  setErrorRecord(error);
  return false;
}

// Uses up the partial file: its deletion is tried on success and on failure alike, where
// renameTemporaryDownloadedFile keeps it after a failure. The resume file is not used for single
// streams, so a leftover could not be continued.
bool DownloadGlobalData::unzipTemporaryDownloadedFile() {
  const std::string target = finalFilePath();
  uint64_t ignored = 0;
  if (FileUtils::PathExists(target)) {
    ErrorStruct error;
    error.errorType = ERROR_RENAME_FAILED;
    error.errorMessage = "Failed to unzip the file as there is already another file with that name "
                         "present";
    error.errorAction = DLE_ACTION_PAUSE;
    error.isUserRetryable = true;
    setErrorRecord(error);
    dleUtilities::deleteFile(partialPath_.c_str(), ignored);
    return false;
  }
  bool overLimit = false;
  const uint64_t limit = preference_.preferences.maxFileBytes;
  // writeToPartialFile measured the bytes as they were received, still compressed. A small gzip
  // file can unpack to far more, so the limit is handed on for the output as well.
  const bool unzipped = FileUtils::GunzipFile(partialPath_, target, limit, overLimit);
  if (unzipped) {
    DLE_INFO("successfully unzipped the gzip response");
  } else {
    DLE_ERROR("Failed in Unzipping the gzipped http response");
    // Removes what was unpacked so far, so that a half-written file is not taken for the finished
    // one and does not block a later try as an existing target.
    dleUtilities::deleteFile(target.c_str(), ignored);
    if (overLimit) {
      // A local handler turns the packet into an ErrorStruct without touching the state of
      // errorHandler_.
      DLEErrorHandler handler;
      ErrorStruct error;
      handler.processErrorPacket(tooLarge(limit));
      handler.getLastErrorPacket(error);
      setErrorRecord(error);
    }
  }
  dleUtilities::deleteFile(partialPath_.c_str(), ignored);
  return unzipped;
}

bool DownloadGlobalData::cleanupFileDownload() {
  uint64_t ignored = 0;
  // When the folder was made for this download it is deleted instead of the single files, and the
  // steps below are left out.
  if (folderCreated_) {
    if (!dleUtilities::deleteDirectory(preference_.downloadFolder.c_str(), ignored)) {
      DLE_ERROR("failed to clean up the created output directory - %s",
                preference_.downloadFolder.c_str());
      return false;
    }
    return true;
  }
  DLE_TRACE("cleaning the output file");
  bool ok = true;
  // A failure here is remembered in ok but does not keep the resume file from being deleted too.
  if (fileCreated_ && !dleUtilities::deleteFile(partialPath_.c_str(), ignored)) {
    DLE_ERROR("failed to delete the output file - %s", partialPath_.c_str());
    ok = false;
  }
  if (!resumeFile_.deleteZORDFile()) {
    DLE_WARN("[WARN] failed to delete the zord file");
    ok = false;
  }
  return ok;
}

// A partial file is worth keeping just as long as a resume file lies beside it. Nothing happens
// when no path was set yet, when the partial file is gone or when the resume file exists.
void DownloadGlobalData::removeUnresumablePartialFile() {
  if (partialPath_.empty() || !FileUtils::PathExists(partialPath_) ||
      FileUtils::PathExists(resumeFilePath()))
    return;
  uint64_t ignored = 0;
  DLE_TRACE("no resume file is kept: removing the partial file");
  if (!dleUtilities::deleteFile(partialPath_.c_str(), ignored))
    DLE_WARN("failed to delete the output file - %s", partialPath_.c_str());
}

void DownloadGlobalData::resetProgressIfSingleStream() {
  // A single stream cannot pick up where it stopped and begins again at its first byte, so bytes
  // already counted would be counted twice.
  if (preference_.isSingleStreamFileDownload) progressBytes_ = 0;
}

void DownloadGlobalData::closeDownloadGlobalData() {
  partialFile_.closeFile();
  // What reached the partial file is made durable before the counters that
  // name it are written for the last time.
  if (resumeFile_.isInitialized() && !partialPath_.empty())
    FileUtils::FlushFileBuffers(partialPath_);
  resumeFile_.close();
  // Queued jobs hold references to segments, so they go before the slots are freed; otherwise
  // their buffers would stay in memory.
  clearAllQueues();
  segmentPool_.freeAllAvailableSegment();
  // From here on initializeFileDownload refuses to run until initialize has succeeded again.
  initialised_ = false;
}

void DownloadGlobalData::reopenConnection() { container_.openHTTPConnection(); }

std::string DownloadGlobalData::getResponseHeader(const std::string& name) const {
  std::lock_guard<std::mutex> guard(headersLock_);
  auto it = responseHeaders_.find(name);
  // A header that was not stored and one stored empty look the same to the caller.
  return it == responseHeaders_.end() ? std::string() : it->second;
}

void DownloadGlobalData::setResponseHeader(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> guard(headersLock_);
  responseHeaders_[name] = value;
}

// The two values are read one after the other without a common lock, so they may come from
// slightly different moments.
DLEProgressInfo DownloadGlobalData::getProgress() const {
  DLEProgressInfo progress;
  progress.bytesDownloaded = progressBytes_;
  progress.reserved = 0;
  progress.downloadState = progressState_;
  return progress;
}

// Sends a new HEAD request through the shared container and gives the ETag to the caller without
// storing it. The one kept by retrieveRemoteFileSize stays in responseHeaders_, so the two can be
// compared.
bool DownloadGlobalData::fetchETAGValueFromServer(std::string& etag) {
  HttpCommunicator http(&container_, &preference_);
  if (!http.init(&container_, &preference_)) {
    DLE_TRACE("fetchETAGValueFromServer: failed to init the http downloader to get the ETAG value");
    processIntoErrorRecord(http.getCurrentError());
    return false;
  }
  // An empty headCallPath means that the HEAD request goes to the same path as the download.
  const std::string path =
      preference_.headCallPath.empty() ? preference_.path : preference_.headCallPath;
  // An error status answers no ETag: it is a failed fetch, not a changed file.
  if (!http.createAndSendRequest(preference_.host, path, "HEAD", false) ||
      http.getCurrentError().errorType != ERROR_NO_INTERNAL_ERROR) {
    DLE_TRACE("fetchETAGValueFromServer: failed to create and send the new request to get the "
              "ETAG value");
    processIntoErrorRecord(http.getCurrentError());
    return false;
  }
  if (!http.getResponseHeader("ETag", etag)) {
    DLE_TRACE("fetchETAGValueFromServer: failed to get the ETAG value from the head request");
    processIntoErrorRecord(http.getCurrentError());
    return false;
  }
  return true;
}
