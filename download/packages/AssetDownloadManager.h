#pragma once
// The engine room behind a package download handle: the manager thread that
// wakes every 100 ms and runs at most one state step under the workflow
// lock, the state handlers, the workflow status, resume and cancel, and the
// error state with its trail ("P:<type>,PS:<extended code>,G:<engine type>").

#include <cstdint>
#include <memory>

#include "download/packages/AssetGlobalData.h"
#include "download/packages/FileDownloader.h"
#include "download/packages/FileExtractManager.h"
#include "download/packages/PDMTypes.h"
#include "download/packages/PDMWorkflow.h"
#include "utility/NativeCriticalSection.h"
#include "utility/NativeThread.h"

namespace zarvo::PackageDownloadManager {

class AssetDownloadManager {
 public:
  struct PDMClientAction {
    enum : int32_t { RESUME = 1, CANCEL = 2 };
    int32_t action;
  };

  AssetDownloadManager();
  // Closes the workflow, waits for the manager thread and releases everything.
  ~AssetDownloadManager();
  AssetDownloadManager(const AssetDownloadManager&) = delete;
  AssetDownloadManager& operator=(const AssetDownloadManager&) = delete;

  int32_t initialize(const PDMInputStruct& input);
  int32_t startWorkflow();
  int32_t resumeWorkflow();
  int32_t closeWorkflow();
  int32_t setDownloadPreference(const DLEPrefStruct& preferences);
  // Copies of the records, without waiting for a state step.
  void getCurrentProgress(PDMProgressStruct& progress);
  int32_t getCurrentError(PDMErrorStruct& error);

  int32_t getWorkflowType() const { return data_.assetInfo.workflowType; }
  // One state step, on the manager thread inside the workflow lock.
  void executeState(int32_t state);

 private:
  static void threadMain(void* self);
  void runManagerThread();
  void setStatus(int32_t status);

  void handleDownloadState();
  bool prepareDownload();
  void handleDownloadError();
  void doStateCompleteWork();
  void setPDMInErrorState(PDMErrorStruct record, bool addExtendedCode);
  void updatePDMProgress(int32_t percent);
  void handleClientAction(PDMClientAction action);
  bool readManifest();
  void checkDownloadedBits();
  void startExtractor(bool wholeFileOnDisk);
  void closeExtractor();
  std::string packageName() const;
  uint64_t engineSegmentSize() const;

  // Declared first so that it outlives the downloader and the extractor,
  // whose threads set it when their work ends.
  struct WakeEvent {
    KIVA_Event_t event = KIVAUtils::EventUtils::CreateEvnt();
    ~WakeEvent() { if (event) KIVAUtils::EventUtils::DestroyEvent(event); }
  } wake_;
  AssetGlobalData data_;
  PDMWorkflowGenerator generator_;
  KIVAUtils::NativeThread thread_{false};
  StateExecutor executor_;
  FileDownloader downloader_;
  std::unique_ptr<FileExtractManager> extractor_;
  int32_t status_ = PDM_STATUS_IDLE;
  KIVAUtils::NativeCriticalSection lock_;

  int32_t executingState_ = -1;
  bool waitedOnWork_ = false;  // the last step found its download or extraction running
  bool threadStarted_ = false;
  bool prepared_ = false;
  // Type 3: the asset on disk was valid, so it is extracted, not downloaded.
  bool assetAlreadyValid_ = false;
};

}  // namespace zarvo::PackageDownloadManager
