/*
 * Takes a package request from first checks to the paths, URLs and records that the workflow steps
 * share. initialize stores a request once it passes validation, setMetaDataForTheWorkflow then
 * derives the base URL and working folder from it, and loadValidationData uses that base URL
 * together with an asset and a validation file path set beforehand. Progress arrives as a
 * percentage of one state and is folded into a single overall figure, with the caller's intercept
 * told of each rise. The progress and error records are written here under recordsLock_; the other
 * fields have no lock of their own.
 */
#include "download/packages/AssetGlobalData.h"

#include "download/packages/LoggerBridge.h"
#include "download/packages/PackageURL.h"
#include "utility-services/crypto/CryptUtils.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"

namespace zarvo::PackageDownloadManager {
namespace {
const char kComponent[] = "PackageDownloadManager";
}  // namespace

AssetGlobalData::AssetGlobalData() = default;

// Only the manifest download workflow owns its folder, a fresh one under the temp path. The other
// workflows work in the caller's operationURL, which must survive this object. workingFolder stays
// empty if preparation never finished, and then nothing is deleted.
AssetGlobalData::~AssetGlobalData() {
  if (assetInfo.workflowType == PDM_WORKFLOW_MANIFEST_DOWNLOAD && !workingFolder.empty())
    (void)KIVAUtils::FileUtils::DeleteDirectoryAtPath(workingFolder, true);  // best effort
  asset.reset();
  validator.reset();
}

// The two workflows counted as fromData carry their manifest in initiatorData, so they may leave
// the initiator URL empty but not the data. operationURL is required for every type.
bool AssetGlobalData::validateAssetInfo(const PDMAssetInfo& info) {
  const bool fromData = info.workflowType == PDM_WORKFLOW_MANIFEST_DATA ||
                        info.workflowType == PDM_WORKFLOW_OVERLAPPED;
  if (info.initiatorURL.empty() && !fromData) {
    pdmError(kComponent, "Failed to Init PDM instance as the initiator URL is empty");
    return false;
  }
  if (info.operationURL.empty()) {
    pdmError(kComponent, "Failed to Init PDM instance as the operation URL is empty");
    return false;
  }
  if (fromData && info.initiatorData.empty()) {
    pdmError(kComponent, "Failed to Init PDM instance as the initiator data is empty");
    return false;
  }
  // What these workflows fetch from the initiator URL is the package's
  // manifest or code: only from an authenticated server.
  std::string secure;
  if ((info.workflowType == PDM_WORKFLOW_MANIFEST_DOWNLOAD ||
       info.workflowType == PDM_WORKFLOW_FILE_DOWNLOAD) &&
      !secureURL(info.initiatorURL, secure)) {
    pdmError(kComponent, "Failed to Init PDM instance as the initiator URL is not an https URL");
    return false;
  }
  return true;
}

// Validation runs before the first assignment, so a refused request changes no field.
int32_t AssetGlobalData::initialize(const PDMInputStruct& input) {
  if (!validateAssetInfo(input.assetInfo)) return -10;
  assetInfo = input.assetInfo;
  std::string secure;
  // A data workflow can get here with an empty or non-https initiator URL. That is no error: the
  // URL is then kept as given.
  if (secureURL(assetInfo.initiatorURL, secure)) assetInfo.initiatorURL = secure;
  preferences = input.preferences;
  initialized = true;
  return 0;
}

void AssetGlobalData::getFileNameFromURL(const std::string& url, std::string& name) {
  const size_t slash = url.rfind('/');
  name = slash == std::string::npos ? url : url.substr(slash + 1);
}

bool AssetGlobalData::setMetaDataForTheWorkflow() {
  using KIVAUtils::FileUtils;
  const size_t slash = assetInfo.initiatorURL.rfind('/');
  baseURL = slash == std::string::npos ? std::string() : assetInfo.initiatorURL.substr(0, slash);
  switch (assetInfo.workflowType) {
    case PDM_WORKFLOW_MANIFEST_DATA:
    case PDM_WORKFLOW_OVERLAPPED: {
      bool isDirectory = false;
      // The data workflows need an existing directory and never create one, unlike the file
      // download below.
      if (!FileUtils::PathExists(assetInfo.operationURL, isDirectory) || !isDirectory) {
        pdmError(kComponent, "operation location does not exist.");
        return false;
      }
      manifestXML = assetInfo.initiatorData;
      workingFolder = assetInfo.operationURL;
      return true;
    }
    case PDM_WORKFLOW_FILE_DOWNLOAD: {
      bool isDirectory = false;
      if (!FileUtils::PathExists(assetInfo.operationURL, isDirectory)) {
        pdmTrace("operation location does not exist so making one.");
        if (!FileUtils::CreateDirectoryAtPathEx(assetInfo.operationURL)) {
          pdmError(kComponent, "Filed to create directory at path: %s",
                   assetInfo.operationURL.c_str());
          return false;
        }
      } else if (!isDirectory) {
        pdmError(kComponent, "Filed to create directory at path: %s",
                 assetInfo.operationURL.c_str());
        return false;
      }
      assetURL = assetInfo.initiatorURL;
      headCallURL = assetInfo.headCallURL;
      workingFolder = assetInfo.operationURL;
      assetFileName = assetInfo.fileName;
      // A file name in the request wins; the URL's last segment is only the fallback.
      if (assetFileName.empty()) getFileNameFromURL(assetURL, assetFileName);
      assetLocalPath = KIVAUtils::FileUtils::JoinedPath(workingFolder, {assetFileName});
      return true;
    }
    case PDM_WORKFLOW_MANIFEST_DOWNLOAD: {
      manifestURL = assetInfo.initiatorURL;
      std::string folder;
      if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, folder)) {
        pdmError(kComponent, "Failed to get temp location for download operations");
        return false;
      }
      std::string guid;
      // An empty GUID must fail here. Appending it could leave folder naming the temp directory
      // itself, which the destructor would later delete with its contents.
      if (!KIVAUtils::StringUtils::GUIDString(guid) || guid.empty()) {
        pdmError(kComponent, "Failed to generate GUIDString for download operations");
        return false;
      }
      pdmTrace("GUID String generated for download operations is %s", guid.c_str());
      if (!FileUtils::AppendPath(folder, guid)) {
        pdmError(kComponent, "Failed to append GUID String to temp path");
        return false;
      }
      if (!FileUtils::CreateDirectoryAtPathEx(folder)) {
        pdmError(kComponent, "Failed to create directory at %s", folder.c_str());
        return false;
      }
      // Set only once the directory exists, so a failure above leaves the destructor nothing to
      // remove.
      workingFolder = folder;
      return true;
    }
    default:
      return true;
  }
}

bool AssetGlobalData::loadValidationData() {
  validator.reset();
  validator = validatorFactory.createFromPath(validationFilePath);
  if (!validator) {
    pdmWarn(kComponent, "Validation data for asset sequence number %u could not be initialized",
            asset ? asset->getSequenceNumber() : 0u);
    return false;
  }
  // The asset must already be set when this runs; a null one fails just like a size mismatch.
  if (!asset || validator->getFileSize() != asset->getAssetSize()) {
    pdmError(kComponent, "The size of asset does not match with the size in the validator");
    return false;
  }
  // An absolute asset URL is used as it stands, and only a relative one gets the base. The https
  // check follows the join, so it covers both kinds.
  if (!looksAbsolute(assetURL)) assetURL = baseURL + assetURL;
  std::string secure;
  if (!secureURL(assetURL, secure)) {
    pdmError(kComponent, "Asset URL is not an https URL: %s", assetURL.c_str());
    return false;
  }
  assetURL = secure;
  return true;
}

bool AssetGlobalData::validateAssetSignature(bool forced) {
  if (forced && !assetInfo.validateSignature) return true;
  std::string chain;
  // A signature chain that cannot be read counts as a failed check, not as an unsigned asset to
  // let through.
  if (KIVAUtils::CryptUtils::GetFileDSCANameChain(assetLocalPath, chain) != 0) return false;
  if (KIVAUtils::CryptUtils::VerifyZarvoChainCertificate(chain)) return true;
  pdmError("validateAssetSignature",
           "ZOR Helper: Process certificate didnt match to Zarvo certificate!");
  return false;
}

// Each state owns a fixed share of the total, and the shares of a workflow add up to 100: 95 + 5
// for the data types, 5 + 5 + 70 + 20 for the manifest download. For example, with states 0 and 2
// done accumulatedPercent is 10, and state 6 at 50 adds 35, giving 45. States without a share add
// 0.
void AssetGlobalData::updateProgressForState(int32_t state, int32_t percent, bool done) {
  const int32_t q = done ? 100 : percent;
  int32_t share = 0;
  switch (assetInfo.workflowType) {
    case PDM_WORKFLOW_MANIFEST_DATA:
    case PDM_WORKFLOW_OVERLAPPED:
      if (state == 6) share = q * 95 / 100;
      if (state == 2) share = q / 20;
      break;
    case PDM_WORKFLOW_FILE_DOWNLOAD:
      if (state == 6) share = q;
      break;
    case PDM_WORKFLOW_MANIFEST_DOWNLOAD:
      if (state == 0 || state == 2) share = q / 20;
      if (state == 6) share = q * 70 / 100;
      if (state == 9) share = q / 5;
      break;
    default:
      break;
  }
  bool rose = false;
  {
    std::lock_guard<std::mutex> guard(recordsLock_);
    // The reported percentage never falls, and an unchanged value brings no callback. Integer
    // division makes this common: q / 20 stays 0 until q reaches 20.
    if (accumulatedPercent + share > progress.percent) {
      progress.percent = accumulatedPercent + share;
      rose = true;
    }
  }
  // Called after the guard is released: recordsLock_ is not recursive, so a callback that copied
  // the progress would otherwise deadlock.
  if (rose) callIntercept(PDM_INTERCEPT_PROGRESS);
  // Finish each state once only, since a second done call would add its share again.
  if (done) accumulatedPercent += share;
}

// Without an intercept, or for a type other than progress and error, nothing is called.
void AssetGlobalData::callIntercept(PDMInterceptType type) {
  IPdmIntercept* intercept = assetInfo.intercept;
  if (!intercept) return;
  PDMInterceptType kind = type;
  try {
    if (type == PDM_INTERCEPT_PROGRESS)
      intercept->execute(kind, &progress, sizeof progress);
    else if (type == PDM_INTERCEPT_ERROR)
      intercept->execute(kind, &error, sizeof error);
  } catch (...) {
    // The caller's callback never ends the workflow.
  }
}

// The count replaces the old one, so callers pass the running total, not an increment. No callback
// follows.
void AssetGlobalData::updateExtractionProgress(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(recordsLock_);
  progress.extractedSize = bytes;
}

void AssetGlobalData::setStatus(int32_t status) {
  std::lock_guard<std::mutex> guard(recordsLock_);
  progress.status = status;
}

int32_t AssetGlobalData::getStatus() {
  std::lock_guard<std::mutex> guard(recordsLock_);
  return progress.status;
}

void AssetGlobalData::setTotalSize(uint64_t size) {
  std::lock_guard<std::mutex> guard(recordsLock_);
  progress.totalSize = size;
}

// Only stores the record; telling the caller takes a separate callIntercept with
// PDM_INTERCEPT_ERROR.
void AssetGlobalData::setError(const PDMErrorStruct& record) {
  std::lock_guard<std::mutex> guard(recordsLock_);
  error = record;
}

// The whole record is copied under one lock, so status, sizes and percent belong to the same
// moment.
void AssetGlobalData::copyProgress(PDMProgressStruct& out) {
  std::lock_guard<std::mutex> guard(recordsLock_);
  out = progress;
}

void AssetGlobalData::copyError(PDMErrorStruct& out) {
  std::lock_guard<std::mutex> guard(recordsLock_);
  out = error;
}

}  // namespace zarvo::PackageDownloadManager
