/*
 * Runs one package download as a list of states on a thread of its own. The workflow type picks
 * the list, an executor holds the position in it, and the thread wakes at least every tick or so,
 * takes lock_ and runs the current state once. A handler finishes the state, which stores its
 * results in data_ and moves the position, or records an error, or leaves the position so that the
 * state runs again. Client calls steer the thread through status_ under the same lock, while
 * progress and error polls read data_ without taking it.
 */
#include "download/packages/AssetDownloadManager.h"

#include <chrono>
#include <thread>

#include "download/packages/HTTPUserAgent.h"
#include "download/packages/LoggerBridge.h"
#include "download/packages/PackageURL.h"
#include "platform/fileio/FileIO.h"
#include "platform/pauses/Pauses.h"
#include "utility-services/crypto/CryptUtils.h"
#include "utility/FileUtils.h"

namespace zarvo::PackageDownloadManager {
namespace {

const char kComponent[] = "PackageDownloadManager";
constexpr int kTickMs = 100;
// The engine's bounds for a segment; the extractor must count in the
// segments the engine really uses.
constexpr uint64_t kEngineMinSegment = 65536;
constexpr uint64_t kEngineMaxSegment = 4194304;

// Used from both sides: the thread leaves its loop at these statuses, and startWorkflow accepts a
// new run at them. A status added here must fit both uses.
bool stopsTheThread(int32_t status) {
  return status == PDM_STATUS_FATAL_ERROR || status == PDM_STATUS_IDLE ||
         status == PDM_STATUS_FINISHED;
}

}  // namespace

// ---- State lists and executor ----

PDMWorkflowGenerator::PDMWorkflowGenerator() {
  lists_[PDM_WORKFLOW_MANIFEST_DOWNLOAD] = {DOWNLOAD_ASSET_MANIFEST, MANIFEST_PARSING,
                                            DOWNLOAD_ASSET_VALIDATION, VALIDATION_PARSING,
                                            ASSET_DOWNLOAD, ASSET_EXECUTION, WORKFLOW_COMPLETE};
  // There is no manifest and no validation file in this list, so the signature check is its own
  // step after the download.
  lists_[PDM_WORKFLOW_FILE_DOWNLOAD] = {ASSET_DOWNLOAD, ASSET_SIGNATURE_VALIDATION,
                                        WORKFLOW_COMPLETE};
  // The manifest text comes with the request, so the list begins with parsing. The check for an
  // asset already on disk must follow the validation parsing, because it needs the validator and
  // the file name.
  lists_[PDM_WORKFLOW_MANIFEST_DATA] = {MANIFEST_PARSING, DOWNLOAD_ASSET_VALIDATION,
                                        VALIDATION_PARSING, CHECK_DOWNLOADED_BITS, ASSET_DOWNLOAD,
                                        ASSET_EXECUTION, WORKFLOW_COMPLETE};
  // The extractor is started before the asset download so that both run side by side. The close
  // state after the download then waits for the extractor to end before the asset's actions run.
  lists_[PDM_WORKFLOW_OVERLAPPED] = {MANIFEST_PARSING, DOWNLOAD_ASSET_VALIDATION,
                                     VALIDATION_PARSING, CHECK_DOWNLOADED_BITS,
                                     OVERLAPPED_EXTRACTION_START, ASSET_DOWNLOAD,
                                     OVERLAPPED_EXTRACTION_CLOSE, ASSET_EXECUTION,
                                     WORKFLOW_COMPLETE};
}

// The pointer must be an AssetDownloadManager, since the cast is unchecked. The list has to be
// chosen before the executor is asked for a state.
bool PDMWorkflowGenerator::generateWorkflow(void* manager) {
  if (!manager) return false;
  stateList_ = lists_[static_cast<AssetDownloadManager*>(manager)->getWorkflowType()];
  return true;
}

void PDMWorkflowManager::execute(int32_t state, void* manager) {
  executingState_ = state;
  manager_ = static_cast<AssetDownloadManager*>(manager);
  if (manager_) manager_->executeState(state);
}

// Runs the state at the current position without moving on, so an unfinished state is run again on
// the next wake. A result of 1 means the position is past the end, which the thread takes as the
// end of the workflow.
int32_t StateExecutor::execute(WorkflowManagerBase* workflowManager, void* data) {
  if (!workflowManager) return 0;
  const auto& list = generator_->getStateMachineForExecution();
  if (position_ >= list.size()) return 1;
  workflowManager->execute(list[position_], data);
  return 0;
}

// At the end of the list it returns 1 and leaves state as the caller set it.
int32_t StateExecutor::getCurrentState(int32_t& state) {
  const auto& list = generator_->getStateMachineForExecution();
  if (position_ >= list.size()) return 1;
  state = list[position_];
  return 0;
}

void StateExecutor::moveToNextStateForOutput(int32_t /*unused*/) { ++position_; }

// ---- The manager ----

AssetDownloadManager::AssetDownloadManager()
    : executor_(&generator_), extractor_(std::make_unique<FileExtractManager>()), lock_("") {
  // Downloader and extractor signal the same event the thread sleeps on, so the end of either
  // one's work cuts the tick short.
  downloader_.setWake(wake_.event);
  extractor_->setWake(wake_.event);
}

AssetDownloadManager::~AssetDownloadManager() {
  // Sets the idle status and gives the lock back on return. The wait below must happen without the
  // lock, because the thread needs it to see that status and leave.
  closeWorkflow();
  pdmTrace("Workflow closed, waiting for manager thread.");
  if (threadStarted_) {
    int32_t error = 0;
    if (!thread_.waitForFinish(&error))
      pdmWarn(kComponent, "Failed to wait for the thread. Error Code : %d", error);
    threadStarted_ = false;
  }
  // No engine thread may report to the extractor once it is gone.
  downloader_.closeDownloader();
  extractor_.reset();
}

// Keeps two copies in step: status_ is what the thread and the client calls test under lock_, and
// data_ holds the one for polls that do not take that lock.
void AssetDownloadManager::setStatus(int32_t status) {
  status_ = status;
  data_.setStatus(status);
}

int32_t AssetDownloadManager::initialize(const PDMInputStruct& input) {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  const int32_t result = data_.initialize(input);
  // A rejected request leaves prepared_ as it was; an accepted one makes the next start set up its
  // folders anew.
  if (result == 0) prepared_ = false;
  return result;
}

// Returns -40 without a request, 30 if a run is under way, -1 if setup or the thread fails, and 0
// once started. It does not touch the executor's position, so a restart after a fatal error tries
// the failed state again.
int32_t AssetDownloadManager::startWorkflow() {
  {
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    if (!data_.IsDataInitialized()) return -40;
    if (!stopsTheThread(status_)) {
      pdmInfo("PDM is either running already or closed");
      return 30;
    }
  }
  // A thread of an earlier run ends by itself at these statuses; it needs the
  // lock to see them.
  if (threadStarted_) {
    thread_.waitForFinish();
    threadStarted_ = false;
  }
  // The status is tested a second time because the lock was free during the wait, and another call
  // may have started a run meanwhile.
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  if (!stopsTheThread(status_)) {
    pdmInfo("PDM is either running already or closed");
    return 30;
  }
  if (!generator_.generateWorkflow(this)) {
    pdmError(kComponent, "Failed to generate workflow");
    return -1;
  }
  // Prepared once per request: a restart goes on in the same folders.
  if (!prepared_) {
    // On failure prepared_ stays false, so the next start tries the setup again.
    if (!data_.setMetaDataForTheWorkflow()) return -1;
    prepared_ = true;
  }
  // The thread waits for this lock before its first step, so the status is
  // running before anyone can see or close the new run.
  if (!thread_.createNativeThread(&AssetDownloadManager::threadMain, this)) {
    pdmError(kComponent, "Could not make manager thread");
    pdmError(kComponent, "Failed to run the thread for the workflow");
    return -1;
  }
  threadStarted_ = true;
  setStatus(PDM_STATUS_RUNNING);
  return 0;
}

int32_t AssetDownloadManager::resumeWorkflow() {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  if (!data_.IsDataInitialized()) return -40;
  // Only a paused run can be resumed. Its thread is still alive and ticking, so no new one is
  // made; once the status is running, the next round executes the state that failed.
  if (status_ != PDM_STATUS_PAUSED_BY_ERROR) {
    pdmInfo(
        "PDM is not paused or paused by error so it might be running/stopped so no need to "
        "resume. State is %d",
        status_);
    return -1;
  }
  handleClientAction({PDMClientAction::RESUME});
  setStatus(PDM_STATUS_RUNNING);
  data_.setError(PDMErrorStruct(PDM_ERROR_NONE, true, ""));
  return 0;
}

// Calling it again is harmless: at a stopped status it returns 0 and does nothing. The thread
// holds lock_ while it runs a step, so a close during a long step, such as the asset's actions,
// waits until that step returns.
int32_t AssetDownloadManager::closeWorkflow() {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  if (!data_.IsDataInitialized()) return -40;
  if (stopsTheThread(status_)) {
    pdmTrace("PDM is already complete so no need to cancel.");
    return 0;
  }
  handleClientAction({PDMClientAction::CANCEL});
  setStatus(PDM_STATUS_IDLE);
  // Ends the thread's sleep now instead of at the next tick, which shortens the wait in the
  // destructor.
  if (wake_.event) KIVAUtils::EventUtils::SetEvnt(wake_.event);
  return 0;
}

// Replaces the whole struct. prepareDownload reads it when a download is set up, so one already
// set up keeps its values; the proxy name and password are the exception, as a resume passes them
// on directly.
int32_t AssetDownloadManager::setDownloadPreference(const DLEPrefStruct& preferences) {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  data_.preferences = preferences;
  return 0;
}

void AssetDownloadManager::getCurrentProgress(PDMProgressStruct& progress) {
  // lock_ is not taken, so a poll need not wait for a step the thread is running under it.
  data_.copyProgress(progress);
}

int32_t AssetDownloadManager::getCurrentError(PDMErrorStruct& error) {
  data_.copyError(error);
  return 0;
}

// Entry point in the form the thread call needs. The object must outlive the thread, which the
// destructor ensures by waiting for it.
void AssetDownloadManager::threadMain(void* self) {
  static_cast<AssetDownloadManager*>(self)->runManagerThread();
}

void AssetDownloadManager::runManagerThread() {
  namespace pauses = lumora::platform::pauses;
  PDMWorkflowManager workflowManager;
  // A wake after a step that found the download or the extraction still
  // running waits on that work rather than on the workflow's own pace; the
  // end of that work (or a close) wakes the thread before its tick.
  bool waited = false;
  for (;;) {
    {
      pauses::Recorded wake(waited ? pauses::kPackageTickWaiting : pauses::kPackageTick);
      // The wait comes before the lock, so client calls can get in between two steps. Without an
      // event, or on result 2, the thread sleeps a tick by itself; with no event and no sleep the
      // loop would spin.
      if (!wake_.event || KIVAUtils::EventUtils::WaitforEvent(wake_.event, kTickMs) == 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
    }
    KIVAUtils::AutoAcquireCriticalSection guard(lock_);
    if (stopsTheThread(status_)) return;
    // A paused thread keeps ticking without running any step, so a resume has to change just the
    // status.
    if (status_ == PDM_STATUS_PAUSED_BY_ERROR) continue;
    int32_t result = 0;
    // Cleared before each step, since a handler only ever sets it.
    waitedOnWork_ = false;
    try {
      result = executor_.execute(&workflowManager, this);
      waited = waitedOnWork_;
    } catch (...) {
      // The record is not recoverable, so the status becomes fatal and the next round leaves the
      // loop at the check above.
      setPDMInErrorState(PDMErrorStruct(PDM_ERROR_DOWNLOAD, false, ""), false);
      continue;
    }
    // The end shows one round after the last state. The file list has three states: once
    // WORKFLOW_COMPLETE has moved the position from 2 to 3, the next call finds 3 >= 3 and returns
    // 1. An overlapped run then reports how its extraction ended instead of plain completion.
    if (result == 1) {
      int32_t finished = PDM_STATUS_FINISHED;
      if (getWorkflowType() == PDM_WORKFLOW_OVERLAPPED)
        finished = extractor_->getState() == FileExtractManager::EXTRACTOR_FAILED
                       ? PDM_STATUS_EXTRACTION_FAILED
                       : PDM_STATUS_EXTRACTION_COMPLETE;
      setStatus(finished);
      return;
    }
  }
}

// ---- State handlers ----

void AssetDownloadManager::executeState(int32_t state) {
  // Remembered because doStateCompleteWork, prepareDownload and updatePDMProgress choose their
  // work by it.
  executingState_ = state;
  switch (state) {
    case DOWNLOAD_ASSET_MANIFEST:
    case DOWNLOAD_ASSET_VALIDATION:
    case ASSET_DOWNLOAD:
      handleDownloadState();
      break;
    case MANIFEST_PARSING:
      if (readManifest())
        doStateCompleteWork();
      else
        setPDMInErrorState(PDMErrorStruct(PDM_ERROR_MANIFEST, false, ""), false);
      break;
    case VALIDATION_PARSING:
      if (data_.loadValidationData()) {
        doStateCompleteWork();
        if (data_.asset) pdmTrace("Download Start %s", packageName().c_str());
      } else {
        setPDMInErrorState(PDMErrorStruct(PDM_ERROR_MANIFEST, false, ""), false);
      }
      break;
    case CHECK_DOWNLOADED_BITS:
      checkDownloadedBits();
      break;
    case OVERLAPPED_EXTRACTION_START:
      // If the asset was found valid on disk, the extractor is told at once that the whole file is
      // there.
      startExtractor(assetAlreadyValid_);
      doStateCompleteWork();
      break;
    case OVERLAPPED_EXTRACTION_CLOSE: {
      const int32_t extractor = extractor_->getState();
      // The count is read after the state, so the number stored with a finished state is not older
      // than that state.
      data_.updateExtractionProgress(extractor_->getBytesWritten());
      // A failed extraction also moves on; the failure shows in the final status, which the thread
      // takes from the extractor.
      if (extractor == FileExtractManager::EXTRACTOR_COMPLETE ||
          extractor == FileExtractManager::EXTRACTOR_FAILED) {
        doStateCompleteWork();
      } else if (extractor == FileExtractManager::EXTRACTOR_CLOSE_ASKED ||
                 extractor == FileExtractManager::EXTRACTOR_NEW) {
        // Closed before it finished (a cancel, a download prepared anew):
        // the whole file is on disk now, so it is extracted from there.
        startExtractor(true);
      } else {
        waitedOnWork_ = true;
      }
      break;
    }
    case ASSET_SIGNATURE_VALIDATION:
      if (data_.validateAssetSignature(true))
        doStateCompleteWork();
      else
        setPDMInErrorState(PDMErrorStruct(PDM_ERROR_SIGNATURE, false, ""), false);
      break;
    case ASSET_EXECUTION: {
      if (!data_.asset) {
        pdmError(kComponent, "asset parameter is null.");
        setPDMInErrorState(PDMErrorStruct(PDM_ERROR_ACTION, false, ""), false);
        break;
      }
      const std::string name = packageName();
      pdmTrace("Download END %s", name.c_str());
      pdmTrace("Extraction Start %s", name.c_str());
      int32_t actionType = ACTION_TYPE_NONE;
      int64_t exitCode = 0;
      // A result of 2 is the failure; any other value completes the state. If actionType is still
      // ACTION_TYPE_NONE at that point, the failure is reported with its own error type.
      if (data_.asset->executeActions(actionType, exitCode) == 2) {
        // A full disk is named as one, not as a failed action: its error
        // type is the download engine's, which every caller maps to its
        // disk-space error.
        if (data_.asset->outOfSpace())
          setPDMInErrorState(PDMErrorStruct(ERROR_OUTPUT_DISK_FULL, false,
                                            "No space left on the disk to extract " + name),
                             false);
        else
          setPDMInErrorState(PDMErrorStruct(actionType == ACTION_TYPE_NONE ? PDM_ERROR_ACTION_TYPE_0
                                                                          : PDM_ERROR_ACTION,
                                            false, ""),
                             false);
      } else {
        doStateCompleteWork();
        pdmTrace("Extraction End %s", name.c_str());
      }
      break;
    }
    case WORKFLOW_COMPLETE:
      doStateCompleteWork();
      break;
    default:
      // The position does not move here, so an unknown state would come up again every round. A
      // state added to a list needs its own case.
      pdmWarn(kComponent, "Unknown state %d received by PDM workflow Manager", state);
      break;
  }
}

void AssetDownloadManager::checkDownloadedBits() {
  data_.assetLocalPath =
      KIVAUtils::FileUtils::JoinedPath(data_.workingFolder, {data_.assetFileName});
  if (data_.validator && data_.validator->isAssetValid(data_.assetLocalPath)) {
    pdmInfo("Asset is already downloaded and validated at '%s'", data_.assetLocalPath.c_str());
    doStateCompleteWork();
    // An overlapped run may not move twice as the code below does: the state after this one is the
    // extraction start, which would be skipped in place of the download.
    if (getWorkflowType() == PDM_WORKFLOW_OVERLAPPED) {
      // The extraction start comes next: it unpacks the file on disk, and the
      // asset download finishes without fetching anything.
      assetAlreadyValid_ = true;
      return;
    }
    // The progress is set by hand because executingState_ is still CHECK_DOWNLOADED_BITS, so
    // neither completion call runs the branch for the asset download. In the manifest data list
    // the two calls move the position from 3 over 4 to 5, the asset execution.
    data_.updateProgressForState(ASSET_DOWNLOAD, 100, true);
    doStateCompleteWork();  // the asset download is skipped
    return;
  }
  assetAlreadyValid_ = false;
  // The download that follows writes the same path and reports its own failure.
  if (!KIVAUtils::FileUtils::DeleteFileAtPath(data_.assetLocalPath))
    pdmWarn(kComponent, "Could not delete the invalid asset at '%s'", data_.assetLocalPath.c_str());
  doStateCompleteWork();
}

// The validator's size wins over the preference, and the result is held within the engine's
// bounds: 20000 becomes 65536, 8388608 becomes 4194304, and 1000000 stays.
uint64_t AssetDownloadManager::engineSegmentSize() const {
  uint64_t size = data_.validator ? data_.validator->getSegmentSize()
                                  : data_.preferences.segmentSize;
  if (size < kEngineMinSegment) size = kEngineMinSegment;
  if (size > kEngineMaxSegment) size = kEngineMaxSegment;
  return size;
}

void AssetDownloadManager::startExtractor(bool wholeFileOnDisk) {
  extractor_->initialize(data_.assetURL, data_.workingFolder, data_.assetFileName);
  extractor_->setExtractionParameters(data_.assetInfo.extractionFolder,
                                      data_.assetInfo.entryEncoding,
                                      data_.asset ? data_.asset->getAssetSize() : 0,
                                      engineSegmentSize());
  // Said before the start, so the extractor does not begin by waiting for segments that no
  // download will report.
  if (wholeFileOnDisk) extractor_->downloadComplete();
  extractor_->startManager();
}

void AssetDownloadManager::closeExtractor() {
  if (extractor_) extractor_->closeExtractor();
}

// Reads the manifest from disk if this workflow downloaded it, otherwise from the request. data_
// is changed only after the text has been accepted, so a failure leaves its earlier asset and
// version in place.
bool AssetDownloadManager::readManifest() {
  std::string text = data_.manifestXML;
  if (getWorkflowType() == PDM_WORKFLOW_MANIFEST_DOWNLOAD &&
      !KIVAUtils::FileUtils::LoadContentOfFileAtPath(data_.manifestPath, text)) {
    pdmError(kComponent, "Could not read the manifest at %s", data_.manifestPath.c_str());
    return false;
  }
  std::string version;
  std::string problem;
  std::unique_ptr<AssetBase> asset = readManifestText(text, data_.assetInfo.cdnBaseURL,
                                                      data_.assetFactory, version, problem);
  if (!asset) {
    if (!problem.empty()) pdmError(kComponent, "%s", problem.c_str());
    return false;
  }
  data_.manifestVersion = version;
  data_.asset = std::move(asset);
  // Read through data_.asset, because the local pointer is null after the move.
  data_.setTotalSize(data_.asset->getAssetSize());
  return true;
}

std::string AssetDownloadManager::packageName() const {
  std::string name;
  AssetGlobalData::getFileNameFromURL(data_.assetURL, name);
  const size_t dot = name.rfind('.');
  // Cuts at the last dot: app.tar.zip becomes app.tar, and a name without a dot stays whole.
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// ---- Downloads ----

bool AssetDownloadManager::prepareDownload() {
  // A copy, so that the single stream and the size limit set for the two small documents do not
  // carry over to the asset download.
  DLEPrefStruct preferences = data_.preferences;
  switch (executingState_) {
    case DOWNLOAD_ASSET_MANIFEST:
      if (!downloader_.initialize(data_.manifestURL, data_.workingFolder, "manifest.xml", ""))
        return false;
      preferences.singleStreamDownload = true;
      // Read whole afterwards: no larger than a document the reader takes.
      preferences.maxFileBytes = lumora::platform::fileio::kMaxDocumentBytes;
      downloader_.setDownloadPreferences(preferences);
      // The same downloader serves all three download states, so each case sets both validator and
      // extractor, to null where it has none.
      downloader_.setValidator(nullptr);
      downloader_.setExtractor(nullptr);
      return true;
    case DOWNLOAD_ASSET_VALIDATION:
      // Types 2 and 3 work in the caller's folder, where an interrupted run
      // leaves its validation file: it is fetched afresh, never trusted.
      if (!KIVAUtils::FileUtils::DeleteFileAtPath(
              KIVAUtils::FileUtils::JoinedPath(data_.workingFolder, {"validation.xml"}))) {
        pdmError(kComponent, "Could not delete the old validation file in '%s'",
                 data_.workingFolder.c_str());
        return false;
      }
      if (!downloader_.initialize(data_.validationURL, data_.workingFolder, "validation.xml", ""))
        return false;
      preferences.singleStreamDownload = true;
      preferences.fetchTailFirst = false;
      preferences.maxFileBytes = lumora::platform::fileio::kMaxDocumentBytes;
      if (data_.assetInfo.addUserAgent)
        preferences.customHTTPHeaders["User-Agent"] =
            zarvo::Lumora::HTTPUserAgent::getHTTPUserAgentForFQC();
      downloader_.setDownloadPreferences(preferences);
      downloader_.setValidator(nullptr);
      downloader_.setExtractor(nullptr);
      return true;
    case ASSET_DOWNLOAD:
    default:
      if (!downloader_.initialize(data_.assetURL, data_.workingFolder, data_.assetFileName,
                                  data_.headCallURL))
        return false;
      // With a single segment there is nothing to fetch in parallel, so one stream does the job.
      if (getWorkflowType() == PDM_WORKFLOW_MANIFEST_DOWNLOAD &&
          !preferences.singleStreamDownload && data_.validator &&
          data_.validator->getSegmentCount() == 1)
        preferences.singleStreamDownload = true;
      downloader_.setDownloadPreferences(preferences);
      // The downloader gets a plain pointer while data_ keeps ownership, so the validator must not
      // be replaced while a download uses it.
      downloader_.setValidator(data_.validator.get());
      downloader_.setExtractor(getWorkflowType() == PDM_WORKFLOW_OVERLAPPED ? extractor_.get()
                                                                             : nullptr);
      // The manifest's size comes first, then the one from the request. A request size of 0 counts
      // as unknown and is not passed on.
      if (preferences.singleStreamDownload) {
        if (data_.asset)
          downloader_.setTotalSize(data_.asset->getAssetSize());
        else if (data_.assetInfo.fileSize != 0)
          downloader_.setTotalSize(data_.assetInfo.fileSize);
      }
      return true;
  }
}

void AssetDownloadManager::handleDownloadState() {
  // Taken when the asset on disk passed its check in an overlapped run: the state completes
  // without the downloader being set up.
  if (executingState_ == ASSET_DOWNLOAD && assetAlreadyValid_) {
    doStateCompleteWork();
    return;
  }
  // Setup runs only while the downloader is not initialized; later rounds of the same download go
  // straight to the switch.
  if (!downloader_.isDownloaderInitialized() && !prepareDownload()) {
    handleDownloadError();
    return;
  }
  bool ok = true;
  // One step per round: preparing, starting and watching happen on separate wakes, with the lock
  // free in between.
  switch (downloader_.getCurrentState()) {
    case FileDownloader::DOWNLOADER_NO_HANDLE:
    case FileDownloader::DOWNLOADER_HANDLE_CREATED:
    case FileDownloader::DOWNLOADER_HANDLE_INITIALIZED:
      ok = downloader_.performPreDownloadSteps();
      break;
    case FileDownloader::DOWNLOADER_READY:
      ok = downloader_.start();
      break;
    case FileDownloader::DOWNLOADER_DOWNLOADING:
      updatePDMProgress(static_cast<int32_t>(downloader_.getProgressPercentage()));
      break;
    case FileDownloader::DOWNLOADER_COMPLETE:
      pdmTrace("Download Complete for the file");
      break;
    case FileDownloader::DOWNLOADER_PAUSED:
      break;
    // Both kinds end in handleDownloadError, which asks the downloader whether the error can be
    // resumed.
    case FileDownloader::DOWNLOADER_RECOVERABLE_ERROR:
    case FileDownloader::DOWNLOADER_FATAL_ERROR:
      pdmWarn(kComponent, "Manifest file could not be downloaded");
      ok = false;
      break;
    default:
      break;
  }
  if (!ok) {
    handleDownloadError();
    return;
  }
  // The state is asked again because the step above may have changed it, for instance from ready
  // to downloading.
  if (downloader_.getCurrentState() == FileDownloader::DOWNLOADER_COMPLETE)
    doStateCompleteWork();
  else if (downloader_.getCurrentState() == FileDownloader::DOWNLOADER_DOWNLOADING)
    waitedOnWork_ = true;
}

// Translates the engine's error type for the caller. -90 becomes PDM_ERROR_FILE_SYSTEM, -60 passes
// through unchanged, and an unlisted value such as -5 becomes PDM_ERROR_DOWNLOAD. The message
// still carries the engine's own number.
void AssetDownloadManager::handleDownloadError() {
  const int32_t engineType = downloader_.getErrorType();
  int32_t type = PDM_ERROR_DOWNLOAD;
  switch (engineType) {
    case -100:
      pdmInfo(
          "File already exist. This should not happen because packages is downloaded in new GUID "
          "folder and file is send by client so should not be there already.");
      type = PDM_ERROR_FILE_SYSTEM;
      break;
    case -90:
    case -80:
    case -70:
      type = PDM_ERROR_FILE_SYSTEM;
      break;
    case -60:
    case -50:
    case -45:
    case -30:
    case -20:
    case -15:
    case -10:
    case -8:
    case -4:
      type = engineType;
      break;
    default:
      type = PDM_ERROR_DOWNLOAD;
      break;
  }
  std::string message;
  KIVAUtils::ErrorUtils::AddComponentError("G", engineType, message);
  PDMErrorStruct record(type, downloader_.isErrorResumable(), message);
  // Stored before setPDMInErrorState runs, which reads it from data_ to add it to the message.
  data_.extendedErrorCode = downloader_.getExtendedErrorCode();
  record.url = downloader_.getCurrentURL();
  setPDMInErrorState(record, true);
}

// The record is taken by value because its message is extended here. Codes are added from the
// inside out: the engine's is already there for a download error, then comes the extended code,
// then the final type.
void AssetDownloadManager::setPDMInErrorState(PDMErrorStruct record, bool addExtendedCode) {
  if (addExtendedCode)
    KIVAUtils::ErrorUtils::AddComponentError("PS", static_cast<int>(data_.extendedErrorCode),
                                             record.message);
  KIVAUtils::ErrorUtils::AddComponentError("P", record.errorType, record.message);
  // The record first: a client that sees the error status finds its error.
  data_.setError(record);
  // This choice decides the thread's fate: paused keeps it ticking for a resume, fatal makes it
  // leave on the next round.
  setStatus(record.recoverable ? PDM_STATUS_PAUSED_BY_ERROR : PDM_STATUS_FATAL_ERROR);
  data_.callIntercept(PDM_INTERCEPT_ERROR);
}

void AssetDownloadManager::updatePDMProgress(int32_t percent) {
  data_.updateProgressForState(executingState_, percent, false);
  if (executingState_ == ASSET_DOWNLOAD && data_.preferences.fetchTailFirst && extractor_)
    data_.updateExtractionProgress(extractor_->getBytesWritten());
}

// Hands the results of the finished state to the states after it, then moves the position by one.
// It must run once per finished state: a second call skips a state, and a missing one repeats it.
void AssetDownloadManager::doStateCompleteWork() {
  switch (executingState_) {
    case DOWNLOAD_ASSET_MANIFEST:
      data_.manifestPath = KIVAUtils::FileUtils::JoinedPath(data_.workingFolder, {"manifest.xml"});
      downloader_.closeDownloader();
      data_.updateProgressForState(DOWNLOAD_ASSET_MANIFEST, 100, true);
      pdmTrace("DOWNLOAD_ASSET_MANIFEST done");
      break;
    case MANIFEST_PARSING:
      // The two URLs taken here are what the validation and asset downloads fetch later.
      if (data_.asset) {
        data_.validationURL = data_.asset->getValidationDataPath();
        data_.assetURL = data_.asset->getAssetPath();
      }
      pdmTrace("Pasring manifest state done");
      break;
    case DOWNLOAD_ASSET_VALIDATION:
      data_.validationFilePath =
          KIVAUtils::FileUtils::JoinedPath(data_.workingFolder, {"validation.xml"});
      downloader_.closeDownloader();
      data_.updateProgressForState(DOWNLOAD_ASSET_VALIDATION, 100, true);
      pdmTrace("DOWNLOAD_ASSET_VALIDATION state done");
      break;
    case VALIDATION_PARSING:
      // A name given in the request wins; otherwise it is taken from the asset's URL. The path
      // built from it is where the download writes and the asset's actions read.
      data_.assetFileName = data_.assetInfo.fileName;
      if (data_.assetFileName.empty())
        AssetGlobalData::getFileNameFromURL(data_.assetURL, data_.assetFileName);
      data_.assetLocalPath =
      KIVAUtils::FileUtils::JoinedPath(data_.workingFolder, {data_.assetFileName});
      if (data_.asset)
        data_.asset->setAssetRequiredPaths(data_.assetLocalPath, data_.assetInfo.operationURL);
      pdmTrace("validation parsing done done");
      break;
    case OVERLAPPED_EXTRACTION_START:
      pdmTrace("asset overlapped extraction started");
      break;
    case ASSET_DOWNLOAD:
      downloader_.closeDownloader();
      // If the asset was already valid, startExtractor has made this call before, so the extractor
      // can receive it twice in one run.
      if (getWorkflowType() == PDM_WORKFLOW_OVERLAPPED) extractor_->downloadComplete();
      data_.updateProgressForState(ASSET_DOWNLOAD, 100, true);
      pdmTrace("Asset download state done");
      break;
    case OVERLAPPED_EXTRACTION_CLOSE:
      pdmTrace("asset overlapped extraction completed");
      break;
    case ASSET_SIGNATURE_VALIDATION:
      pdmTrace("asset signature validation done");
      break;
    case ASSET_EXECUTION:
      data_.updateProgressForState(ASSET_EXECUTION, 100, true);
      pdmTrace("asset execution state done");
      break;
    default:
      break;
  }
  // Reached from the default branch too, so states without results of their own still move on.
  executor_.moveToNextStateForOutput();
}

void AssetDownloadManager::handleClientAction(PDMClientAction action) {
  int32_t state = 0;
  // The executor is asked rather than executingState_, because after a completed step its position
  // already names the next state.
  if (executor_.getCurrentState(state) == 1) {
    pdmTrace("State machine is going to end so no need to handle any client action on that.");
    return;
  }
  const bool downloadState =
      state == DOWNLOAD_ASSET_MANIFEST || state == DOWNLOAD_ASSET_VALIDATION ||
      state == ASSET_DOWNLOAD;
  if (action.action == PDMClientAction::CANCEL) {
    // In the other states nothing is closed here; the idle status set by closeWorkflow ends the
    // run after the current step.
    if (downloadState) {
      downloader_.closeDownloader();
      closeExtractor();
    }
    return;
  }
  if (action.action != PDMClientAction::RESUME) return;
  // This takes effect when prepareDownload next sets up a download. For the manifest it sets a
  // single stream again in its own copy, so the change to false matters for the asset.
  if (state == DOWNLOAD_ASSET_MANIFEST || state == ASSET_DOWNLOAD)
    data_.preferences.singleStreamDownload = false;
  else if (state == DOWNLOAD_ASSET_VALIDATION)
    data_.preferences.singleStreamDownload = true;
  // Passed on before resume, so that credentials the caller set during the pause are used for the
  // retry.
  downloader_.setProxyCredentials(data_.preferences.proxyUserName,
                                  data_.preferences.proxyPassword);
  const int32_t downloaderState = downloader_.getCurrentState();
  switch (downloaderState) {
    case FileDownloader::DOWNLOADER_PAUSED:
    case FileDownloader::DOWNLOADER_RECOVERABLE_ERROR:
      downloader_.resume();
      break;
    // Such a download cannot go on, so it is closed and set up again by the next round. In an
    // overlapped run the closed extractor is started again by the close state, once the whole file
    // is on disk.
    case FileDownloader::DOWNLOADER_FATAL_ERROR:
      downloader_.closeDownloader();
      closeExtractor();
      break;
    default:
      pdmTrace(
          "State of file downloader is %d so not taking any step to resume, just resuming the "
          "state machine",
          downloaderState);
      break;
  }
}

}  // namespace zarvo::PackageDownloadManager
