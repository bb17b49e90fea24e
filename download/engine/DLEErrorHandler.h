#pragma once
// The download engine's internal errors and the one place that turns them
// into public codes, recoverable flags, messages and actions, with bounded
// retries per class.

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "download/engine/DLEFileCodes.h"
#include "download/engine/DLEInterface.h"
#include "download/engine/Private.h"

enum InternalErrorTypes : int32_t {
  ERROR_NO_INTERNAL_ERROR = 0,
  ERROR_PLATFORM_FILE = 1,
  ERROR_FILE_ACCESS_DENIED = 2,
  ERROR_FILE_DISK_FULL = 3,
  ERROR_INTERNAL_FATAL = 4,
  ERROR_HTTP_FATAL = 5,
  ERROR_HTTP_BAD_URL = 6,
  ERROR_HTTP_SERVER_UNREACHABLE = 7,
  ERROR_HTTP_CONNECTION_ERR = 8,
  http_timeout_error = 9,
  ERROR_HTTP_CLIENT_AUTH = 10,
  ERROR_HTTP_PROXY_AUTH = 11,
  ERROR_HTTP_INTERMITTENT = 12,
  http_backoff_error = 13,
  ERROR_HTTP_PARSE_FAILURE = 14,
  ERROR_HTTP_REDIRECT_LOOP = 15,
  ERROR_DEAD_CONNECTIONS = 16,
  ERROR_HTTP_UNKNOWN = 17,
  ERROR_SEGMENT_VALIDATION_FAILURE = 18,
  ERROR_HTTP_NOT_INITIALIZED = 19,
  ERROR_FILE_TOO_LARGE = 20,  // past the download's maxFileBytes
};

struct InternalErrorPacket {
  InternalErrorTypes errorType = ERROR_NO_INTERNAL_ERROR;
  uint64_t errorCode = 0;  // HTTP status, stream code, errno, Cocoa code or engine code
  uint64_t retryAfterSeconds = 0;  // http_backoff_error only
  std::string errorMessage;
  uint64_t segmentIndex = 0;  // ERROR_SEGMENT_VALIDATION_FAILURE only
  std::string filePath;       // ERROR_PLATFORM_FILE only: the file it concerns
};

class DLEErrorHandler {
 public:
  DLEErrorHandler();

  DLEErrorAction processErrorPacket(const InternalErrorPacket& packet);
  void getLastErrorPacket(ErrorStruct& out) const;
  void resetErrorStates();
  void resetIntermitentErrors();

  static bool IsErrorCategoryFatal(InternalErrorTypes type);
  static void getErrorPktFromPlatformErrorCodes(uint64_t platformCode, ErrorStruct& out,
                                                const std::string& path);
  static uint64_t mapMacExceptionIntoFileHandleGQEErrorCodes(const std::string& path,
                                                             uint64_t size);

 private:
  std::list<InternalErrorTypes> intermittent_;
  ErrorStruct lastError_;
  std::map<InternalErrorTypes, uint64_t> classCounters_;
  std::map<uint64_t, uint64_t> segmentCounters_;
};
