/*
 * Gives disk image packages their asset type; extract leaves the file untouched, logs its path and
 * returns 2.
 */
#include "download/LoggerBridge.h"
#include "download/PackageAsset.h"

namespace zarvo::PackageDownloadManager {

DMGAsset::DMGAsset() : CompressedAssetBase(ASSET_TYPE_DMG) {}

DMGAsset::~DMGAsset() = default;

int32_t DMGAsset::extract() {
  pdmWarn("DMGAsset", "Disk image assets cannot be mounted yet: %s", localPath_.c_str());
  return 2;
}

}  // namespace zarvo::PackageDownloadManager
