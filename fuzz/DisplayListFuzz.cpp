// A display list through the hardware summary's reader: every record it
// yields holds the five members' defaults or values, with width and height
// never empty, and a list that is refused yields no record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "webinstaller/ui/HardwareUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<KIVAUtils::HardwareUtils::DisplayRecord> displays;
  const bool ok = KIVAUtils::HardwareUtils::readDisplayList(text, displays);
  if (!ok && !displays.empty()) std::abort();
  for (const auto& record : displays) {
    for (const char* member : {"widthInPixels", "heightInPixels", "isPrimary"})
      if (record.find(member) == record.end()) std::abort();
    const std::string& primary = record.at("isPrimary");
    if (primary != "true" && primary != "false") std::abort();
    if (record.at("widthInPixels").empty() || record.at("heightInPixels").empty()) std::abort();
    for (const auto& [key, value] : record)
      if (key != "gpuModelName" && key != "vRAMInMB" && key != "widthInPixels" && key != "heightInPixels" &&
          key != "isPrimary")
        std::abort();
  }
  return 0;
}
