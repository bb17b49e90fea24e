#pragma once
// The asset of a package manifest (see FORMAT-manifest.md): what to download,
// where its validation file lies, how big it is, and its actions. An asset is
// read from its own <asset> XML text.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "download/packages/PackageAction.h"

namespace zarvo::PackageDownloadManager {

enum AssetType : int32_t {
  ASSET_TYPE_NONE = 0,
  ASSET_TYPE_BINARY = 2,
  ASSET_TYPE_DMG = 3,
  ASSET_TYPE_ZIP = 4,
};

class AssetBase {
 public:
  explicit AssetBase(AssetType type);
  AssetBase(const AssetBase&) = delete;
  AssetBase& operator=(const AssetBase&) = delete;

  virtual uint32_t getSequenceNumber();
  // The asset's URL: absolute and https, or a path still to be put behind the
  // request's base URL.
  virtual std::string getAssetPath();
  virtual std::string getValidationDataPath();
  virtual bool initialize(const std::string& assetXML);
  virtual std::string getAssetLocalPath();
  virtual void setAssetRequiredPaths(const std::string& localPath,
                                     const std::string& extractionFolder);
  virtual ~AssetBase();
  // Runs the actions in ascending sequence number: 0 all done, 1 an action is
  // not done yet (call again to go on with it), 2 an action failed (the next
  // call starts from the first action). `actionType` and `exitCode` describe
  // the last action run.
  virtual int32_t executeActions(int32_t& actionType, int64_t& exitCode);

  uint64_t getAssetSize() const { return assetSize_; }
  AssetType getAssetType() const { return assetType_; }
  void setCdnPath(const std::string& cdnPath) { cdnPath_ = cdnPath; }
  const std::string& getExtractionFolder() const { return extractionFolder_; }
  size_t actionCount() const { return actions_.size(); }
  // Whether the last extraction stopped because the disk had no room left.
  bool outOfSpace() const { return outOfSpace_; }

 protected:
  uint32_t sequenceNumber_ = 0;
  std::map<uint32_t, std::unique_ptr<ActionBase>> actions_;
  std::map<uint32_t, std::unique_ptr<ActionBase>>::iterator nextAction_;
  bool actionsRunning_ = false;
  AssetType assetType_;
  std::string cdnPath_;
  std::string assetPath_;
  std::string validationDataPath_;
  uint64_t assetSize_ = 0;
  ActionFactory actionFactory_;
  std::string localPath_;
  std::string extractionFolder_;
  bool outOfSpace_ = false;
};

class BinaryAsset : public AssetBase {
 public:
  BinaryAsset();
  ~BinaryAsset() override;
};

class CompressedAssetBase : public AssetBase {
 public:
  explicit CompressedAssetBase(AssetType type) : AssetBase(type) {}
  // 0 done, 2 failed (1 would mean: not done yet).
  virtual int32_t extract() = 0;
};

class ZIPAsset : public CompressedAssetBase {
 public:
  ZIPAsset();
  int32_t extract() override;
  virtual int32_t getNextAvailableFolderName(std::string& name);
};

class DMGAsset : public CompressedAssetBase {
 public:
  DMGAsset();
  int32_t extract() override;
  // Detaches the image when this asset mounted it.
  ~DMGAsset() override;

 private:
  bool mounted_ = false;
  bool mountedByThisAsset_ = true;
  std::string mountPath_;
};

class AssetFactory {
 public:
  virtual ~AssetFactory() = default;
  // An initialised asset, or null.
  virtual std::unique_ptr<AssetBase> create(const std::string& assetXML,
                                            const std::string& cdnPath);
};

// A whole manifest's text: the asset of its last <asset> element, made by
// `factory`, and its version. Null when the text is no manifest, has no
// version or no asset, or holds an asset element the factory refuses;
// `problem` then names the first two kinds of fault (empty for the others).
std::unique_ptr<AssetBase> readManifestText(const std::string& text, const std::string& cdnPath,
                                            AssetFactory& factory, std::string& version,
                                            std::string& problem);

// Numbers as atoi reads them: leading blanks and sign, then digits; anything
// else ends the number.
int64_t leadingNumber(const std::string& text);

}  // namespace zarvo::PackageDownloadManager
