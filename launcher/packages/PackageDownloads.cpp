/*
 * Runs two downloads through an AssetDownloadHandle and returns once each has ended: the single
 * file applications.xml and the library's package. Both take their common settings from inputFor,
 * start a workflow and then poll status and error on the calling thread, so the caller is blocked
 * for the whole transfer. They part ways when the workflow pauses on an error: the list download
 * ends there, while the library download asks onPause and may resume. The outcome is copied into a
 * DownloadResult after the loop.
 */
#include "launcher/packages/PackageDownloads.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "download/packages/AssetDownloadHandle.h"
#include "download/packages/LoggerBridge.h"
#include "launcher/utilities/LauncherSettings.h"
#include "platform/fileio/FileIO.h"
#include "platform/pauses/Pauses.h"
#include "utility/FileUtils.h"

namespace pdm = zarvo::PackageDownloadManager;

namespace qbt {

int32_t PdmProgressPrinter::execute(pdm::PDMInterceptType& type, void* data, uint32_t) {
  // The data is read as an int for a progress report only; other intercept types and a null
  // pointer are passed over.
  if (type == pdm::PDM_INTERCEPT_PROGRESS && data) {
    pdm::pdmInfo("Progress of PDM is %d", *static_cast<int*>(data));
  }
  return 0;
}

namespace {

// Static lifetime keeps the address stored in each input valid for as long as a workflow can
// report to it.
PdmProgressPrinter printer;

// The logger goes to a shared bridge, not into the input, so a source without one leaves the
// bridge as an earlier download set it.
pdm::PDMInputStruct inputFor(const DownloadSource& source, int32_t workflowType) {
  if (source.logger) pdm::LoggerBridge::GetInstance()->setLoggerInfo(source.logger, "PDM");
  pdm::PDMInputStruct input;
  input.assetInfo.workflowType = workflowType;
  input.assetInfo.initiatorURL = source.url;
  input.assetInfo.operationURL = source.folder;
  input.assetInfo.intercept = &printer;
  input.assetInfo.validateSignature = false;
  input.preferences.customHTTPHeaders["x-api-key"] = launcher::packageServiceApiKey();
  // The user name decides: a password without one is not passed on.
  if (!source.proxyUserName.empty()) {
    input.preferences.proxyUserName = source.proxyUserName;
    input.preferences.proxyPassword = source.proxyPassword;
  }
  return input;
}

namespace pauses = lumora::platform::pauses;
constexpr std::chrono::milliseconds kPollPeriod(100);

}  // namespace

// Blocks until the workflow finishes, fails or pauses. When the old file can't be deleted or the
// workflow can't start, the result carries PDM_ERROR_DOWNLOAD with started still false.
DownloadResult downloadApplicationList(const DownloadSource& source, bool afterNetworkError) {
  if (afterNetworkError) std::this_thread::sleep_for(std::chrono::seconds(1));
  pdm::PDMInputStruct input = inputFor(source, pdm::PDM_WORKFLOW_FILE_DOWNLOAD);
  input.assetInfo.fileName = "applications.xml";
  input.preferences.singleStreamDownload = true;
  // The list is read whole: no larger than a document the reader takes.
  input.preferences.maxFileBytes = lumora::platform::fileio::kMaxDocumentBytes;
  const std::string path = KIVAUtils::FileUtils::JoinedPath(source.folder, {"applications.xml"});

  DownloadResult result;
  // An old list that stays could be read as this download's.
  if (!KIVAUtils::FileUtils::DeleteFileAtPath(path)) {
    result.errorType = pdm::PDM_ERROR_DOWNLOAD;
    return result;
  }
  pdm::AssetDownloadHandle handle;
  // Checked: a download that never started would be polled for ever.
  if (handle.initialize(input) != 0 || handle.startWorkflow() != 0) {
    result.errorType = pdm::PDM_ERROR_DOWNLOAD;
    return result;
  }
  result.started = true;
  pdm::PDMProgressStruct progress;
  pdm::PDMErrorStruct error;
  pauses::Poll poll(pauses::kDownloadPoll);
  for (;;) {
    handle.getCurrentProgress(progress);
    handle.getCurrentError(error);
    // A pause counts as an end here, since nothing in this loop resumes the workflow and the
    // polling would go on without it.
    if (progress.status == pdm::PDM_STATUS_PAUSED_BY_ERROR ||
        progress.status == pdm::PDM_STATUS_FATAL_ERROR || progress.status == pdm::PDM_STATUS_FINISHED)
      break;
    poll.wait(kPollPeriod);
  }
  poll.found();
  handle.getCurrentError(error);
  result.errorType = error.errorType;
  result.recoverable = error.recoverable;
  return result;
}

// A failed start leaves errorType at 0, unlike in downloadApplicationList, so the caller must look
// at started before it reads the error.
DownloadResult downloadPackageLibrary(const DownloadSource& source,
                                      const std::function<PauseAnswer()>& onPause) {
  pdm::PDMInputStruct input = inputFor(source, pdm::PDM_WORKFLOW_MANIFEST_DOWNLOAD);
  DownloadResult result;
  pdm::AssetDownloadHandle handle;
  if (handle.initialize(input) != 0 || handle.startWorkflow() != 0) return result;
  result.started = true;
  pdm::PDMProgressStruct progress;
  pdm::PDMErrorStruct error;
  pauses::Poll poll(pauses::kDownloadPoll);
  for (;;) {
    handle.getCurrentProgress(progress);
    handle.getCurrentError(error);
    if (progress.status == pdm::PDM_STATUS_FATAL_ERROR || progress.status == pdm::PDM_STATUS_FINISHED)
      break;
    if (progress.status == pdm::PDM_STATUS_PAUSED_BY_ERROR) {
      // Without a callback a pause ends the download just as kStop does: the workflow is not
      // closed and result.closed stays false.
      if (!onPause) break;
      const PauseAnswer answer = onPause();
      if (answer.action == PauseAnswer::kStop) break;
      if (answer.action == PauseAnswer::kClose) {
        handle.closeWorkflow();
        result.closed = true;
        break;
      }
      // kKeepPolling matches no branch and falls through to the wait. If the status is still
      // paused at the next poll, onPause is asked again, so it must cope with being called every
      // 100 ms or so.
      if (answer.action == PauseAnswer::kResume) {
        // Fresh credentials have to be set before the resume so that the resumed transfer can use
        // them; an empty user name leaves the earlier preferences alone.
        if (!answer.proxyUserName.empty()) {
          DLEPrefStruct preferences;
          preferences.proxyUserName = answer.proxyUserName;
          preferences.proxyPassword = answer.proxyPassword;
          handle.setDownloadPreference(preferences);
        }
        handle.resumeWorkflow();
      }
    }
    poll.wait(kPollPeriod);
  }
  poll.found();
  // onPause may have taken a long time, so the error is read as it stands now and not as it was
  // before the question.
  handle.getCurrentError(error);
  result.errorType = error.errorType;
  result.recoverable = error.recoverable;
  return result;
}

}  // namespace qbt
