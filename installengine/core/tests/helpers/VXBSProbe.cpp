// Runs one of the engine's own-location helpers as a program of its own, so
// that tests can start it from a bundle in a disk image or a temporary copy.
//   VXBSProbe kelp          prints the package data; exit 0, or 1 when none
//   VXBSProbe delete-self   exit 0 when deleteSelfDirInTemp deleted its folder

#include <cstdio>
#include <string>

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
  std::fprintf(stderr, "usage: %s kelp|delete-self\n", argv[0]);
  return 2;
}
