#pragma once
// The caller's handle of one package download: a request (manifest or single
// file) becomes downloaded, validated and extracted files, with progress and
// errors reported through the request's intercept and by polling.
//
//   LoggerBridge::GetInstance()->setLoggerInfo(logger, "PDM");   // optional
//   AssetDownloadHandle handle;
//   handle.initialize(input);       // 0, or -10 for a bad request
//   handle.startWorkflow();         // 0, -40, 30 or -1
//   every 100 ms: getCurrentProgress / getCurrentError; at status 2 the caller
//   may setDownloadPreference and resumeWorkflow, or closeWorkflow.

#include <cstdint>
#include <memory>

#include "download/packages/PDMTypes.h"

namespace zarvo::PackageDownloadManager {

class AssetDownloadManager;

class AssetDownloadHandle {
 public:
  AssetDownloadHandle();
  ~AssetDownloadHandle();
  AssetDownloadHandle(const AssetDownloadHandle&) = delete;
  AssetDownloadHandle& operator=(const AssetDownloadHandle&) = delete;

  int32_t initialize(const PDMInputStruct& input);
  int32_t startWorkflow();
  int32_t resumeWorkflow();
  int32_t closeWorkflow();
  int32_t setDownloadPreference(const DLEPrefStruct& preferences);
  void getCurrentProgress(PDMProgressStruct& progress);
  int32_t getCurrentError(PDMErrorStruct& error);

 private:
  std::unique_ptr<AssetDownloadManager> manager_;
};

}  // namespace zarvo::PackageDownloadManager
