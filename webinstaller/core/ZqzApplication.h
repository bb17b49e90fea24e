#pragma once
// ZqzApplication: the application list of the package service, which names
// the packages of a desktop-app install, or the desktop app's own
// application document on local media. A parse overwrites the fields whose
// elements it finds; only totalAssetSize is reset by a list parse.

#include <cstdint>
#include <string>

namespace webinstaller {

struct ZqzApplication {
  // The list parse: 0 success; 1 unreadable or incomplete, or for another
  // platform; 2 not two or three applications.
  int parseApplicationInfoXML(const std::string& listPath);
  // Version and platform of a single-application document; false only when
  // the file is no readable XML document.
  bool parseApplicationInfoFromPath(const std::string& path);

  std::string qbtVersion;
  std::string qbtManifestUrl;
  std::string zqzApplicationXml;
  std::string zqzVersion;
  std::string zqzPlatform;
  uint64_t totalAssetSize = 0;
};

}  // namespace webinstaller
