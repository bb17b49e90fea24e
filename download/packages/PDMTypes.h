#pragma once
// The package download manager's public records: the request, the progress
// and error reports, the error codes and the callback interface.

#include <cstdint>
#include <string>

#include "download/engine/DLEInterface.h"

namespace zarvo::PackageDownloadManager {

class IPdmIntercept;

// Workflow types (PDMAssetInfo::workflowType).
enum PDMWorkflowType : int32_t {
  PDM_WORKFLOW_MANIFEST_DOWNLOAD = 0,  // manifest from initiatorURL, asset into a temporary folder
  PDM_WORKFLOW_FILE_DOWNLOAD = 1,      // one file, then its code signature
  PDM_WORKFLOW_MANIFEST_DATA = 2,      // manifest from initiatorData, asset into operationURL
  PDM_WORKFLOW_OVERLAPPED = 3,         // as 2, a ZIP extracted while it downloads
};

// Workflow status (PDMProgressStruct::status).
enum PDMWorkflowStatus : int32_t {
  PDM_STATUS_PAUSED_BY_ERROR = 2,
  PDM_STATUS_FATAL_ERROR = 4,
  PDM_STATUS_IDLE = 8,
  PDM_STATUS_RUNNING = 16,
  PDM_STATUS_FINISHED = 32,
  PDM_STATUS_EXTRACTION_FAILED = 64,
  PDM_STATUS_EXTRACTION_COMPLETE = 128,
};

enum PDMErrorTypes : int32_t {
  PDM_ERROR_NONE = 0,
  PDM_ERROR_MANIFEST = -3,  // manifest or validation file not usable
  // -4, -8, -10, -15, -20, -30, -45, -50, -60: the engine's error type itself.
  PDM_ERROR_FILE_SYSTEM = -190,
  PDM_ERROR_ACTION_TYPE_0 = -201,
  PDM_ERROR_DOWNLOAD = -210,
  PDM_ERROR_SIGNATURE = -220,
  PDM_ERROR_ACTION = -230,
};

enum PDMInterceptType : int32_t {
  PDM_INTERCEPT_PROGRESS = 0,
  PDM_INTERCEPT_ERROR = 1,
};

struct PDMAssetInfo {
  int32_t workflowType = PDM_WORKFLOW_FILE_DOWNLOAD;
  std::string cdnBaseURL;
  std::string initiatorURL;
  std::string headCallURL;
  std::string initiatorData;
  std::string operationURL;
  std::string fileName;
  std::string extractionFolder;
  int32_t entryEncoding = -1;
  bool validateSignature = true;
  bool addUserAgent = false;
  IPdmIntercept* intercept = nullptr;  // borrowed
  uint64_t fileSize = 0;
};

struct PDMInputStruct {
  PDMAssetInfo assetInfo;
  DLEPrefStruct preferences;
};

struct PDMProgressStruct {
  int32_t percent = -1;
  uint64_t totalSize = 0;
  int32_t status = PDM_STATUS_IDLE;
  uint64_t extractedSize = 0;
};

struct PDMErrorStruct {
  PDMErrorStruct(int32_t type = PDM_ERROR_NONE, bool isRecoverable = true,
                 std::string text = std::string())
      : errorType(static_cast<PDMErrorTypes>(type)),
        recoverable(isRecoverable),
        message(std::move(text)) {}

  PDMErrorTypes errorType;
  bool recoverable;
  std::string message;  // the error trail, newest entry first
  std::string url;
};

// The caller's callback. It runs on the manager thread while the workflow
// lock is held: it must return promptly and must not call the handle's
// locking operations. `data` points into the manager's own records.
class IPdmIntercept {
 public:
  virtual int32_t execute(PDMInterceptType& type, void* data, uint32_t size) = 0;

 protected:
  ~IPdmIntercept() = default;
};

}  // namespace zarvo::PackageDownloadManager
