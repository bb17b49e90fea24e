// Asset elements of a package manifest, as the package download reads them,
// and the same bytes as an asset address.
#include <cstdint>
#include <string>

#include "download/packages/PackageAsset.h"
#include "download/packages/PackageURL.h"
#include "fuzz/FuzzSupport.h"

namespace pdm = zarvo::PackageDownloadManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (lumora::fuzz::silenceXmlErrors(), true);
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  pdm::AssetFactory factory;
  if (auto asset = factory.create(text, "https://cdn.example")) {
    asset->getAssetPath();
    asset->getValidationDataPath();
    asset->getAssetSize();
  }
  std::string normalised;
  pdm::secureURL(pdm::upgradeAssetURL(text), normalised);
  pdm::looksAbsolute(text);
  return 0;
}
