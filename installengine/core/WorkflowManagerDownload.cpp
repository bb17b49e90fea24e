// The package download of package-download mode: one file through the
// package download manager, polled every 300 ms on the download thread.

#include <chrono>
#include <memory>
#include <thread>

#include "download/packages/AssetDownloadHandle.h"
#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/ProgressManager.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXPKRHelperUtils.h"
#include "installengine/core/WorkflowManager.h"
#include "platform/pauses/Pauses.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"

using installengine::WorkflowManager;

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;
namespace pdm = zarvo::PackageDownloadManager;

namespace {

constexpr const char* kComponent = "WorkflowManager";

template <typename... Args>
void wmLog(int level, const char* format, Args... args) {
  installengine::engineLog(level, kComponent, "", format, args...);
}

// "" without a name: the folder itself is never renamed or deleted.
std::string inFolder(const std::string& folder, const std::string& name) {
  return FileUtils::JoinedPath(folder, {name});
}

// The last path component of an outside name; "" when nothing usable remains.
std::string plainFileName(const std::string& name) {
  // Package names come from outside, so they are cut down to one component before they are joined
  // to the download folder: "a/b/Setup.pkg" becomes "Setup.pkg", while "Setup/" leaves nothing
  // after the slash and gives "".
  const size_t slash = name.find_last_of('/');
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "";
  return last;
}

}  // namespace

// Runs on the download thread, with the manager as its argument. It downloads to a GUID name in
// the package folder, polls the engine until it finishes, fails or is cancelled, and renames the
// file at the end. Errors go to the view, and the thread then blocks in waitUserAction until a
// click answers. Whatever the outcome, stateResult is settled first and helperActionEvent is set
// last, so a thread woken by that event finds the result in place; a return without the event
// would leave it waiting.
void WorkflowManager::downloadPackageProc(void* workflowManager) {
  auto* self = static_cast<WorkflowManager*>(workflowManager);
  PackageEntry* package = self->metaData ? self->metaData->getPackageData() : nullptr;
  ConfigXml* config = self->configXml;
  // The resumable flag goes to the view with the error code: true where a retry resumes this same
  // download, false where this run of the download is over.
  auto report = [self](int code, bool resumable) {
    std::string data;
    getMessageXMLForError(data, code, resumable, "", "");
    self->sendMessage(MessageTarget::View, "downloadPackageError", data);
  };
  const std::string folder = config->getPackageDownloadLocation();
  wmLog(kiva::INFO, "Starting the download for package %s", package ? package->getDownloadFileName().c_str() : "");

  // The file gets its real name only after it has finished. Until then the GUID keeps it apart
  // from other files in the folder and gives the cleanup an exact name to delete.
  std::string guid;
  StringUtils::GUIDString(guid);
  auto request = std::make_unique<pdm::PDMInputStruct>();
  request->assetInfo.workflowType = pdm::PDM_WORKFLOW_FILE_DOWNLOAD;
  request->assetInfo.initiatorURL = package ? package->getDownloadUrl() : "";
  request->assetInfo.headCallURL = package ? package->getHeadUrl() : "";
  request->assetInfo.operationURL = folder;
  request->assetInfo.fileName = guid;
  request->assetInfo.addUserAgent = false;
  request->assetInfo.validateSignature = false;
  const int64_t size = StringUtils::NativeStringToLong(package ? package->getDownloadFileSize() : "");
  // A negative size cast to an unsigned type would turn into a huge number, so anything not above
  // 0 is passed on as 0.
  request->assetInfo.fileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
  request->preferences = DLEPrefStruct();
  request->preferences.redfinchDownload = true;
  request->preferences.singleStreamDownload = true;
  request->preferences.isURLAlreadyEscaped = true;
  request->preferences.proxyUserName = config->getValueForKey("proxyUserName");
  request->preferences.proxyPassword = config->getValueForKey("proxyPassword");

  auto handle = std::make_unique<pdm::AssetDownloadHandle>();
  if (handle->initialize(*request) != 0) {
    wmLog(kiva::ERROR, "Failed to initialize download engine");
    report(113, false);
    // The view already shows the error here, so the thread waits for the click. A retry click
    // leaves RESULT_RETRY in stateResult and a cancel sets terminateRequested; the helper event
    // then passes that outcome on.
    self->waitUserAction();
    KIVAUtils::EventUtils::SetEvnt(self->helperActionEvent);
    return;
  }
  if (handle->startWorkflow() != 0) {
    wmLog(kiva::ERROR, "Failed to start download engine");
    report(113, false);
    self->waitUserAction();
    KIVAUtils::EventUtils::SetEvnt(self->helperActionEvent);
    return;
  }

  int forcedRetries = 0;
  int lastForcedPercent = -1;
  // Ends a download that cannot be resumed. The engine is closed before its files are deleted.
  // Errors 119 and 113 each get one silent new run through RESULT_RETRY, remembered in the manager
  // because this function's locals do not survive into the next run. For example, a first 119 sets
  // its flag and asks for a retry without a message; a second 119 finds the flag set, clears all
  // three flags and is reported to the user.
  auto fatal = [&](int code) {
    wmLog(kiva::FATAL, "Fatal Error '%d' occurred while download", code);
    wmLog(kiva::DEBUG, "Closing package download");
    handle->closeWorkflow();
    self->performDownloadCancelCleanup(guid);
    if (code == 119 && !self->retriedDownloadError119) {
      wmLog(kiva::INFO, "Download for current package failed with error 119, retrying once more with single stream");
      self->retriedDownloadError119 = true;
      self->singleStreamDownload = true;
      self->stateResult = RESULT_RETRY;
    } else if (code == 113 && !self->retriedDownloadError113) {
      wmLog(kiva::INFO, "Download for current package failed with error 113, retrying once more with single stream");
      self->retriedDownloadError113 = true;
      self->singleStreamDownload = true;
      self->stateResult = RESULT_RETRY;
    } else {
      // Clearing the flags gives a retry the user asks for its own silent attempts again.
      self->retriedDownloadError113 = self->retriedDownloadError119 = self->singleStreamDownload = false;
      report(code, false);
      self->waitUserAction();
    }
  };

  lumora::platform::pauses::Poll poll(lumora::platform::pauses::kDownloadPoll);
  for (;;) {
    poll.wait(std::chrono::milliseconds(300));
    pdm::PDMErrorStruct error;
    handle->getCurrentError(error);
    const int code = VX::getPDMErrorCode(error);
    pdm::PDMProgressStruct progress;
    handle->getCurrentProgress(progress);

    // Cancel is checked before the status, so it wins even when the same look would have found the
    // download finished. A cancel given while the thread waited for the user also ends up here:
    // the wait returns, the loop goes round once more and the flag is seen.
    if (self->terminateRequested) {
      handle->closeWorkflow();
      self->performDownloadCancelCleanup(guid);
      break;
    }
    if (progress.status == pdm::PDM_STATUS_RUNNING && code == 0) {
      // Progress beyond the point of the last forced resume earns a new set of retries. If the
      // last one was forced at 40 percent, running at 40 keeps the count and running at 41 sets it
      // back to 0.
      if (progress.percent != lastForcedPercent) forcedRetries = 0;
      self->progressManager->normalizeAndUpdateProgress(progress.percent, -1, "");
      continue;
    }
    bool done = false;
    if (progress.status == pdm::PDM_STATUS_PAUSED_BY_ERROR ||
        (progress.status == pdm::PDM_STATUS_RUNNING && code != 0)) {
      // After three forced resumes without progress, the next 119 is treated as unrecoverable,
      // whatever the engine says, and goes to fatal.
      if (forcedRetries >= 3 && code == 119) error.recoverable = false;
      if (!error.recoverable) {
        fatal(code);
        break;
      }
      wmLog(kiva::ERROR, "Retryable error '%d' occurred while download", code);
      // Error 119 skips the user and falls through to the forced resume below the status checks;
      // other recoverable errors wait for a click.
      if (code != 119) {
        report(code, true);
        self->waitUserAction();
        DLEPrefStruct preferences;
        // The credentials are read again because the user may have just entered new ones:
        // updateProxy stores them in the configuration before the retry click wakes this thread.
        preferences.proxyUserName = config->getValueForKey("proxyUserName");
        preferences.proxyPassword = config->getValueForKey("proxyPassword");
        handle->setDownloadPreference(preferences);
        wmLog(kiva::DEBUG, "Resuming package download");
        handle->resumeWorkflow();
        continue;
      }
    } else if (progress.status == pdm::PDM_STATUS_FATAL_ERROR) {
      fatal(code);
      break;
    } else if (progress.status == pdm::PDM_STATUS_FINISHED) {
      if (self->performDownloadCompleteAction(guid)) {
        // A retry answered earlier would run the finished download again.
        self->stateResult = RESULT_CONTINUE;
      } else {
        report(113, false);
        self->waitUserAction();
      }
      wmLog(kiva::DEBUG, "Package download completed");
      done = true;
    }
    if (forcedRetries < 3 && code == 119) {
      lastForcedPercent = progress.percent;
      ++forcedRetries;
      // The pause grows with the count: 1, 2 and then 3 seconds, 6 in all before the error becomes
      // fatal.
      std::this_thread::sleep_for(std::chrono::seconds(forcedRetries));
      wmLog(kiva::DEBUG, "Attempting a force retry for the '%d' time", forcedRetries);
      handle->resumeWorkflow();
    }
    if (done) break;
  }
  // Every way out of the loop is the look that found the end.
  poll.found();
  // The engine handle is released before the event is set, so the download is fully gone by the
  // time the waiting side moves on.
  handle.reset();
  request.reset();
  KIVAUtils::EventUtils::SetEvnt(self->helperActionEvent);
}

// Renames the finished download from its GUID name to the package's file name and records the name
// it ended up with. False means the file still has its GUID name because the rename could not be
// done; the caller then reports error 113.
bool WorkflowManager::performDownloadCompleteAction(const std::string& fileName) {
  PackageEntry* package = metaData ? metaData->getPackageData() : nullptr;
  const std::string folder = configXml->getPackageDownloadLocation();
  const std::string wanted = plainFileName(package ? package->getDownloadFileName() : "");
  if (wanted.empty()) {
    // Nothing usable to name it after: it keeps the name it was downloaded under.
    wmLog(kiva::WARN, "The package's file name is not usable; the download keeps the name %s",
          fileName.c_str());
    // The package entry must name the file that is really on disk, so it takes over the GUID name.
    if (package) package->setDownloadFileName(fileName);
    return true;
  }
  // An existing file of the same name is not overwritten: the target gets a name that is still
  // free in the folder.
  const std::string target = FileUtils::GetUniquifiedFileInDirectory(folder, wanted);
  const std::string download = inFolder(folder, fileName);
  if (download.empty()) {
    wmLog(kiva::ERROR, "No path for the download named '%s'", fileName.c_str());
    return false;
  }
  if (!FileUtils::RenamePathToPath(download, target)) {
    wmLog(kiva::ERROR, "Failed to rename the download %s to %s", fileName.c_str(), target.c_str());
    return false;
  }
  // The unique name can differ from the wanted one, so the name is read back from the target path
  // before it is stored in the package.
  std::string name;
  FileUtils::GetFileNameFromPath(target, name);
  if (package) package->setDownloadFileName(name);
  return true;
}

// Deletes what a cancelled or failed download leaves behind. For the name "X" these are "X",
// "X.zordownload" and "X.zordownload.zord". The engine has to be closed first, which both callers
// do.
void WorkflowManager::performDownloadCancelCleanup(const std::string& fileName) {
  const std::string folder = configXml->getPackageDownloadLocation();
  const std::string partial = inFolder(folder, fileName + ".zordownload");
  // Best effort: what stays is only a cancelled download's leftovers.
  (void)FileUtils::DeleteFileAtPath(inFolder(folder, fileName));
  (void)FileUtils::DeleteFileAtPath(partial);
  (void)FileUtils::DeleteFileAtPath(partial + ".zord");
  wmLog(kiva::INFO, "Path for deleting file %s", partial.c_str());
}
