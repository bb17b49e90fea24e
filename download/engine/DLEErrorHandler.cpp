/*
 * Decides how a download goes on after an error: retry, wait and resume, pause or fail.
 * processErrorPacket counts the packet under its type, fills lastError_ with the outward error and
 * the action, and returns that action; getLastErrorPacket gives out the same result later. The
 * counters carry over between calls, so the same error can get a different answer once its retries
 * are used up, until a reset or the overshoot itself starts the count again.
 */
#include "download/engine/DLEErrorHandler.h"

#include <cstdlib>
#include <ctime>
#include <random>

#include "download/engine/dleLogger.h"
#include "download/engine/dleUtilities.h"
#include "platform/http/StreamError.h"

DLEErrorHandler::DLEErrorHandler()
    : intermittent_{http_timeout_error, ERROR_HTTP_PARSE_FAILURE, ERROR_HTTP_INTERMITTENT,
                    ERROR_HTTP_CONNECTION_ERR} {}

// Judges by type alone and reads no counters. processErrorPacket can also answer fatal for types
// not listed here, such as ERROR_FILE_TOO_LARGE.
bool DLEErrorHandler::IsErrorCategoryFatal(InternalErrorTypes type) {
  return type == ERROR_INTERNAL_FATAL || type == ERROR_HTTP_FATAL || type == ERROR_HTTP_BAD_URL ||
         type == ERROR_HTTP_CLIENT_AUTH;
}

// Starts from a pause the user may retry, and each case changes only what differs. An unknown code
// still pauses but is marked as not retryable.
void DLEErrorHandler::getErrorPktFromPlatformErrorCodes(uint64_t code, ErrorStruct& out,
                                                        const std::string& path) {
  out.extendedErrorCode = code;
  out.errorAction = DLE_ACTION_PAUSE;
  out.isUserRetryable = true;
  switch (code) {
    case 13:
    case 513:
      out.errorType = ERROR_WRITE_PERMISSION;
      out.errorMessage =
          "Access is denied to read or write the file (or directory) at the given location: " + path;
      break;
    case 514:
      out.errorType = ERROR_BAD_PATH_NAME;
      out.errorMessage =
          "The path used is invalid or unavailable and hence operation is not permitted at this "
          "path:" +
          path;
      break;
    case kDLEDiskFullCode:
    case lumora::platform::http::kCocoaFileWriteOutOfSpace:  // folder and rename failures
      out.errorType = ERROR_OUTPUT_DISK_FULL;
      out.errorMessage = "The disk is full to create file at:" + path;
      break;
    default:
      out.errorType = ERROR_FILE_HANDLING;
      out.errorMessage = "There is some error in handling the file system.";
      out.isUserRetryable = false;
      break;
  }
}

// Finds out whether lack of space explains a failed file operation by measuring the room at the
// path. The disk-full code is returned only when the room was measured and is too small; a failed
// measurement has its own code, and the detail in error is not passed on.
uint64_t DLEErrorHandler::mapMacExceptionIntoFileHandleGQEErrorCodes(const std::string& path,
                                                                     uint64_t size) {
  uint64_t error = 0;
  switch (dleUtilities::utilRoomForSize(path.c_str(), size, error)) {
    case dleUtilities::Room::Enough:
      DLELog(kiva::TRACE, "some exception has come");
      return kDLEFileExceptionCode;
    case dleUtilities::Room::NotEnough: return kDLEDiskFullCode;
    default: return kDLEFreeSpaceUnknownCode;
  }
}

void DLEErrorHandler::getLastErrorPacket(ErrorStruct& out) const { out = lastError_; }

// Leaves segmentCounters_ alone, so validation failures of a segment keep adding up across this
// call.
void DLEErrorHandler::resetErrorStates() { classCounters_.clear(); }

// Clears only the four types in intermittent_; the counts for an unreachable server and for
// backoff stay.
void DLEErrorHandler::resetIntermitentErrors() {
  if (classCounters_.empty()) return;
  for (InternalErrorTypes type : intermittent_) {
    auto it = classCounters_.find(type);
    if (it == classCounters_.end()) continue;
    DLELog(kiva::INFO, "resetting intermitent error %d from to %d to 0", static_cast<int>(type),
           static_cast<int>(it->second));
    classCounters_.erase(it);
  }
}

// The fields set first are the default answer, a pause the user may retry; a case that leaves
// errorAction alone therefore pauses.
DLEErrorAction DLEErrorHandler::processErrorPacket(const InternalErrorPacket& packet) {
  lastError_.extendedErrorCode = packet.errorCode;
  lastError_.errorMessage = packet.errorMessage;
  lastError_.isUserRetryable = true;
  lastError_.errorAction = DLE_ACTION_PAUSE;
  // Counts this packet too, so n is 1 at the first error of a type.
  const uint64_t n = ++classCounters_[packet.errorType];

  auto counted = [&](ErrorTypes code, const char* overshoot, bool resetCounter) {
    lastError_.errorType = code;
    // Errors 1 to 12 are retried; the 13th keeps the default pause.
    if (n < 13) {
      lastError_.errorAction = DLE_ACTION_RETRY;
      return;
    }
    // With the reset, the errors after a pause get 12 new retries. Without it, each further error
    // pauses again until resetErrorStates clears the count.
    if (resetCounter) {
      classCounters_[packet.errorType] = 0;
      DLELog(kiva::INFO, overshoot, static_cast<int>(n));
    } else {
      DLELog(kiva::ERROR, overshoot, static_cast<int>(n));
    }
  };

  switch (packet.errorType) {
    case ERROR_NO_INTERNAL_ERROR:
      lastError_.errorType = ERROR_NONE;
      lastError_.errorAction = DLE_ACTION_NONE;
      break;
    // Passes lastError_ itself, so the packet's message is replaced by one made from the code and
    // path.
    case ERROR_PLATFORM_FILE:
      getErrorPktFromPlatformErrorCodes(packet.errorCode, lastError_, packet.filePath);
      break;
    // This type and the three after it pause at the first error, with no retries counted.
    case ERROR_FILE_ACCESS_DENIED: lastError_.errorType = ERROR_WRITE_PERMISSION; break;
    case ERROR_FILE_DISK_FULL: lastError_.errorType = ERROR_OUTPUT_DISK_FULL; break;
    case ERROR_HTTP_PROXY_AUTH: lastError_.errorType = ERROR_PROXY_AUTHENTICATION_REQUIRED; break;
    case ERROR_DEAD_CONNECTIONS: lastError_.errorType = ERROR_SERVER_UNRESPONSIVE; break;
    case ERROR_HTTP_BAD_URL:
      lastError_.errorType = ERROR_HTTP_INVALID_URL;
      lastError_.isUserRetryable = false;
      lastError_.errorAction = DLE_ACTION_FATAL;
      break;
    case ERROR_HTTP_CLIENT_AUTH:
      lastError_.errorType = ERROR_CLIENT_AUTHENTICATION_REQUIRED;
      lastError_.isUserRetryable = false;
      lastError_.errorAction = DLE_ACTION_FATAL;
      DLELog(kiva::INFO, "Setting Fatal error for status code 401");
      break;
    case ERROR_HTTP_SERVER_UNREACHABLE:
      counted(ERROR_NETWORK_UNAVAILABLE, "Retry count overshoot for ERROR_HTTP_SERVER_UNREACHABLE - %d",
              false);
      break;
    case ERROR_HTTP_CONNECTION_ERR:
      counted(ERROR_SERVER_UNRESPONSIVE, "Retry count overshoot for ERROR_HTTP_CONNECTION_ERR - %d",
              true);
      break;
    case http_timeout_error:
      counted(ERROR_SERVER_UNRESPONSIVE, "Retry count overshoot for http_timeout_error - %d", true);
      break;
    // Both types report the same error but keep separate counts, as the counter is keyed by the
    // packet's type.
    case ERROR_HTTP_INTERMITTENT:
    case ERROR_HTTP_PARSE_FAILURE:
      counted(ERROR_HTTP_FAILURE, "Retry count overshoot for ERROR_HTTP_INTERMITTENT - %d", true);
      break;
    case http_backoff_error: {
      lastError_.errorType = ERROR_HTTP_FAILURE;
      // The third backoff error pauses instead of waiting, and the next one starts again at the
      // short wait.
      if (n >= 3) {
        classCounters_[packet.errorType] = 0;
        DLELog(kiva::INFO, "Retry count overshoot for http_backoff_error - %d", static_cast<int>(n));
        break;
      }
      static std::mt19937 random(static_cast<unsigned>(time(nullptr)));
      // The first wait is 10 to 14 seconds, the second 30 to 39; the random part spreads out
      // downloads that failed together.
      uint64_t wait = n == 1 ? 10 + random() % 5 : 30 + random() % 10;
      // A requested delay can only lengthen the wait: 60 replaces a wait of 12, while 5 is
      // ignored.
      if (packet.retryAfterSeconds > wait) wait = packet.retryAfterSeconds;
      lastError_.retryAfterSeconds = wait;
      lastError_.errorAction = DLE_ACTION_WAIT_AND_RESUME;
      DLELog(kiva::INFO, "Retrying in http_backoff_error. Retry Count- %d, Retry Val- %d",
             static_cast<int>(n), static_cast<int>(wait));
      break;
    }
    case ERROR_SEGMENT_VALIDATION_FAILURE: {
      lastError_.errorType = ERROR_DOWNLOAD_FILE_INVALID;
      // Counted per segment, so failures spread over many segments do not use up each other's
      // retries.
      const uint64_t count = ++segmentCounters_[packet.segmentIndex];
      if (count < 11) {
        lastError_.errorAction = DLE_ACTION_RETRY;
      } else {
        // The 11th failure of one segment is fatal, though still marked as retryable by the user;
        // the cleared count gives such a retry its full 10 attempts.
        segmentCounters_[packet.segmentIndex] = 0;
        lastError_.errorAction = DLE_ACTION_FATAL;
        DLELog(kiva::INFO, "Retry count overshoot for ERROR_SEGMENT_VALIDATION_FAILURE - %d",
               static_cast<int>(count));
      }
      break;
    }
    case ERROR_FILE_TOO_LARGE:
      lastError_.errorType = ERROR_DOWNLOAD_FILE_INVALID;
      lastError_.isUserRetryable = false;
      lastError_.errorAction = DLE_ACTION_FATAL;
      break;
    default:  // 4, 5, 15, 17, 19 and anything unknown
      lastError_.errorType = ERROR_HTTP_FAILURE;
      lastError_.isUserRetryable = false;
      lastError_.errorAction = DLE_ACTION_FATAL;
      break;
  }
  return lastError_.errorAction;
}
