// Package manifests as the package download reads them: the whole manifest
// text, the same bytes as one asset element, and as an asset address.
#include <cstdint>
#include <string>

#include "download/packages/PackageAsset.h"
#include "download/packages/PackageURL.h"
#include "fuzz/FuzzSupport.h"

namespace pdm = zarvo::PackageDownloadManager;

namespace {

void touch(pdm::AssetBase& asset) {
  asset.getAssetPath();
  asset.getValidationDataPath();
  asset.getAssetSize();
  asset.getSequenceNumber();
  asset.actionCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (lumora::fuzz::silenceXmlErrors(), true);
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  pdm::AssetFactory factory;
  std::string version;
  std::string problem;
  if (auto asset = pdm::readManifestText(text, "https://cdn.example", factory, version, problem))
    touch(*asset);
  if (auto asset = factory.create(text, "https://cdn.example")) touch(*asset);
  std::string normalised;
  pdm::secureURL(pdm::upgradeAssetURL(text), normalised);
  pdm::looksAbsolute(text);
  return 0;
}
