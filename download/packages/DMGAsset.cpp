/*
 * Unpacks a disk image by mounting it under the temp path and copying its contents to the
 * extraction folder. The mount outlives extract and is released by the destructor.
 */
#include "download/packages/LoggerBridge.h"
#include "download/packages/PackageAsset.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"

namespace zarvo::PackageDownloadManager {

using KIVAUtils::FileUtils;

DMGAsset::DMGAsset() : CompressedAssetBase(ASSET_TYPE_DMG) {}

DMGAsset::~DMGAsset() {
  // Best effort: a destructor has nobody to tell.
  if (mounted_ && !mountPath_.empty()) (void)FileUtils::UnmountDmgAtPath(mountPath_);
}

int32_t DMGAsset::extract() {
  std::string mountPoint;
  std::string guid;
  // The GUID gives each attempt its own mount point; any failure here returns 2, as mount and copy
  // failures do.
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, mountPoint) ||
      !KIVAUtils::StringUtils::GUIDString(guid) || !FileUtils::AppendPath(mountPoint, guid)) {
    pdmError("DMGAsset", "Could not make a mount point for %s", localPath_.c_str());
    return 2;
  }
  // A repeated call reuses the existing mount and only copies again.
  if (!mounted_) {
    mounted_ = FileUtils::MountDmgAtPath(localPath_, mountPoint, mountPath_, false,
                                         mountedByThisAsset_);
  }
  if (!mounted_) return 2;
  return UtilCopySourceFolderToDestinationFolder(mountPath_, extractionFolder_, false) ? 0 : 2;
}

}  // namespace zarvo::PackageDownloadManager
