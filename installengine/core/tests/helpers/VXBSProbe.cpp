// Runs one of the engine's own-location helpers as a program of its own, so
// that tests can start it from a bundle in a disk image or a temporary copy.
//   VXBSProbe kelp          prints the package data; exit 0, or 1 when none
//   VXBSProbe delete-self   exit 0 when deleteSelfDirInTemp deleted its folder
//   VXBSProbe verify-list M prints getFilePathsToBeVerified of mode M, a line each
//   VXBSProbe pkr-path      prints getPKRLibraryPath; exit 1 when it fails

#include <cstdio>
#include <string>

#include <cstdlib>
#include <vector>

#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXBSUtilsMac.h"

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "kelp") {
    std::string self, data;
    getAppSelfPath(self);
    if (!getKelpPackageDownloadMetaData(self, data)) return 1;
    std::fwrite(data.data(), 1, data.size(), stdout);
    return 0;
  }
  if (verb == "delete-self") return deleteSelfDirInTemp() ? 0 : 1;
  if (verb == "verify-list" && argc > 2) {
    std::vector<std::string> paths;
    getFilePathsToBeVerified(static_cast<ApplicationMode>(std::atoi(argv[2])), paths);
    for (const std::string& path : paths) std::printf("%s\n", path.c_str());
    return 0;
  }
  if (verb == "pkr-path") {
    std::string path;
    if (!getPKRLibraryPath(path)) return 1;
    std::printf("%s\n", path.c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: %s kelp|delete-self|verify-list <mode>|pkr-path\n", argv[0]);
  return 2;
}
