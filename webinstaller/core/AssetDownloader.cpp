// Package-service address, application-list and package downloads through
// the package download manager.
#include "platform/pauses/Pauses.h"
#include "webinstaller/core/AssetDownloader.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "download/packages/AssetDownloadHandle.h"
#include "download/packages/LoggerBridge.h"
#include "sdk/pkr/PKRLibraryInterface.h"
#include "utility-services/installshared/VXSharedUtils.h"
#include "utility/FileUtils.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "utility-services/logging/Logger.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WXMUtils.h"
#include "webinstaller/core/WorkflowEvents.h"

namespace webinstaller {

namespace pdm = zarvo::PackageDownloadManager;
using KIVAUtils::FileUtils;

namespace {

// Builds the package service's address and fetches the application list and package manifests
// through the download engine. Both downloads fill an input structure, start a handle and block
// the calling thread in a polling loop until the engine reports an end. Failures are translated to
// workflow error codes and handed to the run's workflow, and the caller gets false. The object
// registers itself as the engine's intercept, so progress arrives in execute while the loop waits.
// A package download may be tried a second time with other transfer settings; the list is tried
// once.
constexpr const char* kComponent = "AssetDownloader";
constexpr const char* kListName = "applications.xml";

void pointEngineLogAtContext() {
  pdm::LoggerBridge::GetInstance()->setLoggerInfo(run::logger(), "Bootstrapper");
}

void setProxy(DLEPrefStruct& preferences) {
  std::string user, password;
  run::proxyCredentials(user, password);
  // Without a user name the engine's proxy settings stay at their defaults, and a password alone
  // is not passed on.
  if (user.empty()) return;
  preferences.proxyUserName = user;
  preferences.proxyPassword = password;
}

// Polls every 100 ms until the download pauses with an error, stops or is
// done; the last status and error.
void waitForEnd(pdm::AssetDownloadHandle& handle, pdm::PDMProgressStruct& progress,
                pdm::PDMErrorStruct& error) {
  namespace pauses = lumora::platform::pauses;
  constexpr auto kPoll = std::chrono::milliseconds(100);
  // The wait before the look that found the end held the road back, and so
  // does the one after it.
  pauses::Poll poll(pauses::kDownloadPoll);
  for (;;) {
    // The status is read before the error, so an error seen with an ended status was read after
    // that end. The loop has no time limit and relies on the engine reaching one of the three
    // states.
    handle.getCurrentProgress(progress);
    handle.getCurrentError(error);
    const bool ended = progress.status == pdm::PDM_STATUS_PAUSED_BY_ERROR ||
                       progress.status == pdm::PDM_STATUS_FATAL_ERROR ||
                       progress.status == pdm::PDM_STATUS_FINISHED;
    if (ended) {
      poll.found();
      pauses::pause(pauses::kDownloadPoll, kPoll);
      return;
    }
    poll.wait(kPoll);
  }
}

// Takes workflow codes, as returned by workflowErrorForDownloadError, not the engine's own error
// types.
bool retriedCode(int32_t code) {
  return code == 201 || code == 204 || code == 205 || code == 207 || code == 214;
}

}  // namespace

std::string AssetDownloader::joinQuery(const std::string& base,
                                       const std::multimap<std::string, std::string>& query) {
  std::string url = base;
  // The first pair is joined with "?" and the others with "&", so the base must not carry a query
  // already. Nothing is escaped here; callers pass values that are ready for a URL. Pairs name=A,
  // name=B and platform=P on base U give "U?name=A&name=B&platform=P".
  bool first = true;
  for (const auto& [key, value] : query) {
    url += first ? "?" : "&";
    url += key + "=" + value;
    first = false;
  }
  return url;
}

std::string AssetDownloader::getResolvedPackageServiceUrl() {
  // A multimap lets "name" occur several times. Keys come out sorted, and equal keys keep the
  // order in which they were added.
  std::multimap<std::string, std::string> query;
  query.emplace("name", "Lumora");
  query.emplace("name", "QZQBT");
  if (WXMUtils::isLwtFeatureOn()) query.emplace("name", "QZLWT");
  std::string platform;
  getPlatformString(platform);
  query.emplace("platform", platform);
  KIVAUtils::OSUtils::OSVersion os{};
  std::string osVersion;
  if (KIVAUtils::OSUtils::GetCurrentOSVersion(os))
    KIVAUtils::OSUtils::GetOSVersionStringFromOSVersion(os, osVersion);
  if (!osVersion.empty()) query.emplace("osVersion", osVersion);
  // The version comes from the feature service: escaped, so that it cannot
  // add parameters of its own.
  std::string version = run::zqzVersion();
  // Encodes the local copy in place. If encoding fails the parameter is left out, rather than sent
  // unescaped.
  if (!version.empty() && KIVAUtils::StringUtils::GetURLEncodedString(version))
    query.emplace("version", version);
  const std::string url = joinQuery(run::config().getPackageServiceUrl(), query);
  wxmLog(kiva::INFO, kComponent, "", "The resolved URL for package service is %s", url.c_str());
  return url;
}

bool AssetDownloader::downloadApplicationXml(std::string& outputPath) {
  WorkflowEvents* workflow = run::workflow();
  pointEngineLogAtContext();
  pdm::PDMInputStruct input;
  input.assetInfo.workflowType = pdm::PDM_WORKFLOW_FILE_DOWNLOAD;
  input.assetInfo.initiatorURL = getResolvedPackageServiceUrl();
  input.assetInfo.operationURL = run::tempLocation();
  input.assetInfo.fileName = kListName;
  input.assetInfo.validateSignature = false;
  input.assetInfo.intercept = this;
  input.preferences.singleStreamDownload = true;
  setProxy(input.preferences);

  // Built from the same folder and file name the engine receives. It is set before the download
  // starts, so callers must go by the return value and not by a filled path.
  outputPath = FileUtils::JoinedPath(input.assetInfo.operationURL, {kListName});
  // An old list that stays could be read as this download's.
  if (!FileUtils::DeleteFileAtPath(outputPath)) {
    wxmLog(kiva::ERROR, kComponent, "", "Could not delete the old application list %s",
           outputPath.c_str());
    workflow->handleWorkflowError(1, false);
    return false;
  }

  pdm::AssetDownloadHandle handle;
  // A refused or unstarted download would stay idle for ever: it fails now.
  if (handle.initialize(input) != 0 || handle.startWorkflow() != 0) {
    wxmLog(kiva::ERROR, kComponent, "", "Failed to start the application list download");
    workflow->handleWorkflowError(1, false);
    return false;
  }
  pdm::PDMProgressStruct progress;
  pdm::PDMErrorStruct error;
  waitForEnd(handle, progress, error);
  // Success is judged by the error type, not by the final status.
  if (error.errorType == pdm::PDM_ERROR_NONE) return true;
  workflow->handleWorkflowError(workflowErrorForDownloadError(error.errorType),
                                error.recoverable);
  return false;
}

bool AssetDownloader::downloadPackage(const std::string& manifestUrl,
                                      const std::string& destinationFolder, bool isRetry) {
  WorkflowEvents* workflow = run::workflow();
  pointEngineLogAtContext();
  pdm::PDMInputStruct input;
  input.assetInfo.workflowType = pdm::PDM_WORKFLOW_MANIFEST_DOWNLOAD;
  input.assetInfo.initiatorURL = manifestUrl;
  input.assetInfo.operationURL = destinationFolder;
  input.assetInfo.validateSignature = false;
  input.assetInfo.intercept = this;
  // The first attempt turns both transfer settings on and the retry turns both off, so a second
  // try does not repeat the same way of downloading.
  input.preferences.redfinchDownload = !isRetry;
  input.preferences.singleStreamDownload = !isRetry;
  setProxy(input.preferences);

  pdm::AssetDownloadHandle handle;
  // Shared exit for a handle that never got going. It records a specific error text, reports code
  // 1 as not recoverable and returns false for the caller to pass on. These failures are not
  // retried.
  auto refuse = [&](const char* line, const char* errorText) {
    wxmLog(kiva::ERROR, kComponent, "", "%s", line);
    workflow->setErrorCode(errorText);
    workflow->handleWorkflowError(1, false);
    return false;
  };
  if (handle.initialize(input) != 0)
    return refuse("Failed to initialize QZQBT asset downloader", "QZQBTDownloadInitFailure");
  if (handle.startWorkflow() != 0)
    return refuse("Failed to start QZQBT asset download", "QZQBTDownloadFailure");

  pdm::PDMProgressStruct progress;
  pdm::PDMErrorStruct error;
  waitForEnd(handle, progress, error);
  const int32_t type = error.errorType;
  if (progress.status == pdm::PDM_STATUS_PAUSED_BY_ERROR)
    wxmLog(kiva::ERROR, kComponent, "", "PDM paused with error in downloading PKR with error %d", type);
  else if (progress.status == pdm::PDM_STATUS_FATAL_ERROR)
    wxmLog(kiva::ERROR, kComponent, "", "PDM stopped with fatal error in downloading PKR with error %d",
           type);
  else
    wxmLog(kiva::INFO, kComponent, "", "PDM completed with error in downloading PKR with error %d", type);
  if (type == pdm::PDM_ERROR_NONE) return true;

  const int32_t code = workflowErrorForDownloadError(type);
  // The isRetry flag limits the recursion to one level. A first failure with code 205 is only
  // logged and tried again; if the retry also ends with 205, it is reported to the workflow. A
  // code outside the list, such as 202, is reported at once.
  if (!isRetry && retriedCode(code)) {
    wxmLog(kiva::ERROR, kComponent, "", "Failed to download asset with error %d", code);
    return downloadPackage(manifestUrl, destinationFolder, true);
  }
  workflow->handleWorkflowError(code, error.recoverable);
  return false;
}

int32_t AssetDownloader::execute(pdm::PDMInterceptType& type, void* data, uint32_t) {
  // The cast is valid only for progress calls that carry data, so the type is tested first. Other
  // intercepts are left untouched and also answered with 0.
  if (type == pdm::PDM_INTERCEPT_PROGRESS && data) {
    const auto* progress = static_cast<const pdm::PDMProgressStruct*>(data);
    // Logged, not printed: standard output is kept for what a person reads.
    wxmLog(kiva::INFO, kComponent, "", "Progress of PDM is %d", progress->percent);
  }
  return 0;
}

}  // namespace webinstaller
