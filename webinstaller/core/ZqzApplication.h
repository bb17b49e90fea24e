#pragma once
// ZqzApplication: the parsed application description of the desktop app
// (its version and platform among its packages). A shell until the
// application list is read.

#include <string>

namespace webinstaller {

struct ZqzApplication {
  std::string zqzVersion;
  std::string zqzPlatform;
};

}  // namespace webinstaller
