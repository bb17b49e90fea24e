// Disk-image files: the 512-byte trailer and the property list it points
// at, read by the hdiutil stand-in (with its data fork copied out) and by
// the utility core's embedded-data reader.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/plist/Plist.h"
#include "standins/tools/hdiutil/DiskImage.h"
#include "utility/FileUtils.h"

namespace diskimage = lumora::standins::diskimage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (lumora::fuzz::silenceXmlErrors(), true);
  (void)quiet;
  static const std::string image = lumora::fuzz::scratchDir() + "/image.dmg";
  static const std::string fork = lumora::fuzz::scratchDir() + "/fork.zip";
  if (!lumora::fuzz::writeFile(image, data, size)) return 0;
  diskimage::Image read;
  std::string error;
  if (diskimage::read(image, read, error)) {
    read.properties.toXml();
    diskimage::extractDataFork(image, read, fork, error);
  }
  std::string embedded;
  if (KIVAUtils::FileUtils::GetEmbeddedDataFromDMG(image, embedded))
    if (auto plist = lumora::platform::Plist::parse(embedded))
      plist->getString(diskimage::kVolumeNameKey);
  return 0;
}
