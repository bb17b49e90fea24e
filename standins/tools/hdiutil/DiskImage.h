#pragma once
// The disk-image files of the `hdiutil` stand-in. An image is
//   [data fork: a ZIP of the volume's files][XML property list][trailer]
// where the trailer is the last 512 bytes, laid out as a UDIF trailer:
//   0 "koly", 4 version 4 (be32), 8 header size 512 (be32),
//   24 data fork offset (be64), 32 data fork length (be64),
//   216 XML offset (be64), 224 XML length (be64); everything else zero.
// The XML property list is a dictionary; "lumora-volume-name" names the
// volume, and images may carry further keys (installers keep their own data
// there).

#include <cstdint>
#include <string>

#include "platform/plist/Plist.h"

namespace lumora::standins::diskimage {

constexpr const char* kVolumeNameKey = "lumora-volume-name";

// Packs `sourceFolder` (files, folders, links, modes) into an image.
bool create(const std::string& sourceFolder, const std::string& volumeName,
            const std::string& imagePath, const platform::Plist& extraKeys, std::string& error);

struct Image {
  uint64_t dataOffset = 0;
  uint64_t dataLength = 0;
  std::string volumeName;
  platform::Plist properties;
};

// Reads and checks the trailer and the property list.
bool read(const std::string& imagePath, Image& image, std::string& error);

// Copies the data fork (a ZIP archive) to `zipPath`.
bool extractDataFork(const std::string& imagePath, const Image& image, const std::string& zipPath,
                     std::string& error);

}  // namespace lumora::standins::diskimage
