#pragma once
// The download engine's interface: the exported functions, the handle, the
// records a caller fills or receives, the callback interface and the result
// codes. The engine downloads one file per handle, in ranged segments over
// parallel connections or as one stream, with a resume file beside it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Results of the exported functions and handle operations.
enum dle_status : int32_t {
  DLE_SUCCESS = 0,
  DLE_NOT_RUNNING = 10,         // pauseDownload while not running
  DLE_RUNNING = 20,             // setPreference while running
  DLE_ALREADY_DONE = 30,        // reference or handle exists, already initialised or started
  DLE_FAILURE = -1,
  DLE_SIZE_REQUEST_FAILED = -2,  // also: jobs not created, ETag not fetched
  DLE_INVALID_PARAM = -3,
  DLE_NOT_INITIALIZED = -4,
  DLE_FILE_CHANGED_ON_SERVER = -999,
};

// The public error codes of ErrorStruct, named as the event reports spell them.
enum ErrorTypes : int32_t {
  ERROR_NONE = 0,
  ERROR_HTTP_INVALID_URL = -4,
  ERROR_CLIENT_AUTHENTICATION_REQUIRED = -7,
  ERROR_PROXY_AUTHENTICATION_REQUIRED = -8,
  ERROR_UNKNOWN = -9,
  ERROR_INVALID_CONFIGURATION = -10,
  ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED = -15,
  ERROR_WRITE_PERMISSION = -20,
  ERROR_OUTPUT_DISK_FULL = -30,
  ERROR_HTTP_FAILURE = -40,
  ERROR_SERVER_UNRESPONSIVE = -45,
  ERROR_NETWORK_UNAVAILABLE = -50,
  ERROR_BITS_SWAPPED_ON_SERVER = -55,
  ERROR_DOWNLOAD_FILE_INVALID = -60,
  ERROR_FILE_HANDLING = -70,
  ERROR_BAD_PATH_NAME = -80,
  ERROR_PATH_TOO_LONG = -90,
  ERROR_RENAME_FAILED = -100,
};

// What the engine did or does about an error.
enum DLEErrorAction : int32_t {
  DLE_ACTION_PAUSE = 0,
  DLE_ACTION_RETRY = 1,
  DLE_ACTION_FATAL = 2,
  DLE_ACTION_STOP_AND_CLEANUP = 3,
  DLE_ACTION_FILE_CHANGED = 4,  // set with ERROR_BITS_SWAPPED_ON_SERVER
  DLE_ACTION_WAIT_AND_RESUME = 5,
  DLE_ACTION_RETRY_LIMIT_REACHED = 6,
  DLE_ACTION_NONE = 7,
};

struct ErrorStruct {
  ErrorTypes errorType = ERROR_NONE;
  uint64_t extendedErrorCode = 0;  // the platform, HTTP or engine code
  std::string errorMessage;
  uint64_t retryAfterSeconds = 0;
  bool isUserRetryable = true;
  DLEErrorAction errorAction = DLE_ACTION_PAUSE;
};

enum DLEDownloadState : int32_t {
  DLE_STATE_PAUSING = 0,
  DLE_STATE_PAUSED = 1,
  DLE_STATE_STOPPING = 2,
  DLE_STATE_IDLE = 3,
  DLE_STATE_RUNNING = 4,
  DLE_STATE_COMPLETED = 5,
  DLE_STATE_FINISH_FAILED = 6,
  DLE_STATE_FAILED = 7,
};

struct DLEProgressInfo {
  uint64_t bytesDownloaded = 0;  // bytes of completed segments
  int32_t reserved = 0;
  int32_t downloadState = DLE_STATE_IDLE;
};

struct DLEPrefStruct {
  bool useNewAdaptiveAlgorithm = false;
  bool redfinchDownload = false;
  bool fetchTailFirst = false;
  uint64_t readChunkSize = 131072;
  std::string proxyUserName;
  std::string proxyPassword;
  std::string serverUserName;  // kept, never sent
  std::string serverPassword;  // kept, never sent
  uint64_t segmentSize = 2097152;
  uint64_t threadCount = 0;
  uint64_t startAddress = 0;
  uint64_t bytesToDownload = 0;
  bool singleStreamDownload = false;
  std::map<std::string, std::string> customHTTPHeaders;
  bool noRetrialOnSpecificHTTPErrors = false;
  uint64_t maxRetryAfterSeconds = 60;
  bool replaceCustomHTTPHeaders = false;
  bool isURLAlreadyEscaped = false;
  // The largest file the download may make (as sent and, for a gzip answer,
  // inflated); a larger one ends it with ERROR_DOWNLOAD_FILE_INVALID. 0: any.
  uint64_t maxFileBytes = 0;
};

struct DLEInputStruct {
  std::string serverfullpath;             // scheme://host[:port]/path; required
  std::string serverfullpathForHeadCall;  // optional address for the size request
  std::string targetFolder;
  std::string targetFileName;  // empty: the address's last path component
  std::string userAgent;       // empty: "Lumora"
  DLEPrefStruct preferences;
  bool adaptiveDownload = true;
  bool resumeEnabled = true;
};

// The data of INTERCEPT_VALIDATE_SEGMENT and INTERCEPT_SEGMENT_STORED.
struct DLESegmentRecord {
  uint64_t length;
  uint64_t index;
  uint8_t* buffer;
};

// The data of INTERCEPT_QUEUE_STATS.
struct DLEQueueStats {
  uint32_t fileWritingJobsWaiting;
  uint32_t activeConnections;
  uint32_t downloadJobsWaiting;
};

// The data of INTERCEPT_THREAD_STATS.
struct DLEThreadStats {
  uint32_t connectionIndex;
  int32_t workerState;
  uint64_t bytesHandedToWriter;
};

// The caller's callback. Events arrive on the engine's threads while the
// download's intercept lock is held: execute must be quick and must not call
// the handle's operations.
class IDleIntercept {
 public:
  enum InterceptType : int32_t {
    INTERCEPT_MESSAGE = 1,
    INTERCEPT_VALIDATE_SEGMENT = 2,
    INTERCEPT_SEGMENT_STORED = 3,
    INTERCEPT_DOWNLOAD_COMPLETE = 4,
    INTERCEPT_DOWNLOAD_STARTED = 6,
    INTERCEPT_ERROR = 7,
    INTERCEPT_PROGRESS = 8,
    INTERCEPT_QUEUE_STATS = 9,
    INTERCEPT_THREAD_STATS = 10,
    INTERCEPT_ADAPTIVE_STATS = 11,
  };
  // For types 2 and 3, 0 means the segment is valid; -5 ends the dispatch.
  virtual int32_t execute(InterceptType type, void* data, uint32_t size) = 0;

 protected:
  ~IDleIntercept() = default;
};

// The library reference: shows that createDLELibRef ran.
struct DLELibraryStruct {
  uint64_t reserved = 0;
};

class FileDownloadManager;

// One download; every operation forwards to its download manager.
class DLEFileDownloadHandle {
 public:
  DLEFileDownloadHandle();
  ~DLEFileDownloadHandle();
  DLEFileDownloadHandle(const DLEFileDownloadHandle&) = delete;
  DLEFileDownloadHandle& operator=(const DLEFileDownloadHandle&) = delete;

  dle_status initFileDownloader(const DLEInputStruct& input);
  dle_status startDownload();
  dle_status pauseDownload();
  dle_status resumeDownload();
  dle_status setPreference(const DLEPrefStruct& preferences);
  dle_status getFileSize(uint64_t& size, bool& rangesSupported);
  dle_status registerIntercept(IDleIntercept::InterceptType type, IDleIntercept* intercept);
  dle_status getLastError(ErrorStruct& error);
  dle_status closeDownloader();

 private:
  std::unique_ptr<FileDownloadManager> manager_;
};

// The exported functions; each takes its pointer by reference to set or
// clear it. The engine's version text.
inline constexpr const char* kDLEVersion = "5.9.0.13";
dle_status createDLELibRef(DLELibraryStruct*& libRef);
// Defined with the download manager.
dle_status createFileDownloader(DLELibraryStruct*& libRef, DLEFileDownloadHandle*& handle);
dle_status closeFileDownloader(DLEFileDownloadHandle*& handle);
dle_status closeDLELibRef(DLELibraryStruct*& libRef);
