#pragma once
// The shared state of one package workflow: the request, the paths, the
// progress and error records, the asset and its validator. The manager
// thread works on it inside the workflow lock; the progress and error
// records also have a small lock of their own, so that a caller can copy
// them without waiting for a state step.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "download/packages/PDMTypes.h"
#include "download/packages/PackageAsset.h"
#include "utility-services/validators/ValidatorFactory.h"

namespace zarvo::PackageDownloadManager {

class AssetGlobalData {
 public:
  AssetGlobalData();
  // In workflow type 0 deletes the working folder with its contents.
  ~AssetGlobalData();
  AssetGlobalData(const AssetGlobalData&) = delete;
  AssetGlobalData& operator=(const AssetGlobalData&) = delete;

  // 0, or -10 when the request fails its checks (the earlier one stays).
  int32_t initialize(const PDMInputStruct& input);
  bool IsDataInitialized() const { return initialized; }
  static bool validateAssetInfo(const PDMAssetInfo& info);

  // The text after the last "/" of the URL, or the whole URL.
  static void getFileNameFromURL(const std::string& url, std::string& name);
  // Workflow preparation: base URL, working folder, and the paths of type 1.
  bool setMetaDataForTheWorkflow();
  // Loads the validation file into the validator and completes the asset URL.
  bool loadValidationData();
  // True when the asset's code signature names the maker (or, when forced,
  // the request does not ask for the check).
  bool validateAssetSignature(bool forced);

  void updateProgressForState(int32_t state, int32_t percent, bool done);
  void callIntercept(PDMInterceptType type);
  void updateExtractionProgress(uint64_t bytes);

  // The progress and error records, changed and copied under their lock.
  void setStatus(int32_t status);
  int32_t getStatus();
  void setTotalSize(uint64_t size);
  void setError(const PDMErrorStruct& error);
  void copyProgress(PDMProgressStruct& out);
  void copyError(PDMErrorStruct& out);

  int32_t accumulatedPercent = 0;
  bool initialized = false;
  PDMProgressStruct progress;
  uint64_t extendedErrorCode = 0;
  PDMErrorStruct error{PDM_ERROR_NONE, true, ""};
  PDMAssetInfo assetInfo;
  DLEPrefStruct preferences;
  std::string baseURL;
  std::string workingFolder;
  std::string manifestURL;
  std::string manifestVersion;
  std::string manifestPath;
  std::string manifestXML;
  std::string validationURL;
  std::string validationFilePath;
  std::string assetURL;
  std::string headCallURL;
  std::string assetFileName;
  std::string assetLocalPath;
  AssetFactory assetFactory;
  ValidatorFactory validatorFactory;
  std::unique_ptr<ValidatorBase> validator;
  std::unique_ptr<AssetBase> asset;

 private:
  std::mutex recordsLock_;
};

}  // namespace zarvo::PackageDownloadManager
