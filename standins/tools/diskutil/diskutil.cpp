// diskutil info <path>
//
// Describes the volume that holds the path, from the platform's volume facts
// under the system root (LUMORA_ROOT). Exit status 0, or 1 when the path
// names nothing.

#include <cstdio>
#include <string>

#include "platform/volumes/Volumes.h"

namespace lp = lumora::platform;

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "info") {
    std::fprintf(stderr, "Usage: diskutil info <path>\n");
    return 1;
  }
  lp::FileSystemStats stats;
  if (!lp::fileSystemStats(argv[2], stats)) {
    std::fprintf(stderr, "Could not find disk: %s\n", argv[2]);
    return 1;
  }
  const lp::VolumeFacts facts = lp::volumeFactsAt(stats.mountedOn);
  std::string device = facts.deviceEntry.empty() ? stats.mountedFrom : facts.deviceEntry;
  if (device.compare(0, 5, "/dev/") == 0) device.erase(0, 5);
  std::printf("   Device Identifier:         %s\n", device.c_str());
  std::printf("   Device Node:               /dev/%s\n", device.c_str());
  std::printf("   Volume Name:               %s\n", facts.name.c_str());
  std::printf("   Mounted:                   Yes\n");
  std::printf("   Mount Point:               %s\n", stats.mountedOn.c_str());
  std::printf("   File System Personality:   %s\n", stats.typeName.c_str());
  std::printf("   Removable Media:           %s\n", facts.removable ? "Removable" : "Fixed");
  std::printf("   Solid State:               %s\n", facts.solidState ? "Yes" : "No");
  return 0;
}
