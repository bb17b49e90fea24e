#pragma once
// Whether the running system is recent enough for the product, read from the
// bundle's system check file or a built-in default, and whether it supports
// the desktop app at all.

#include <cstdint>
#include <memory>
#include <string>

#include "utility-services/logging/Logger.h"

class SystemCheck {
 public:
  SystemCheck();
  ~SystemCheck();
  SystemCheck(const SystemCheck&) = delete;
  SystemCheck& operator=(const SystemCheck&) = delete;

  // `source` is a path (isPath) or the XML text; with useDefault nothing is
  // read and 10.9.0 is required.
  bool initialize(const std::string& source, bool isPath, bool useDefault);
  // initialize, then also requires the desktop app's element.
  bool initializeZQZK(const std::string& source, bool isPath, bool useDefault);
  // The running version is at least the required one.
  bool systemCheckPass();
  // The required version as shown to the user ("10.12.6").
  std::string getOSName() const { return requiredVersionText_; }
  // macOS 10.7 and later.
  bool isZqzkSupported();
  static bool utilIsCurrentOSWindows(bool& isWindows) {
    isWindows = false;
    return true;
  }

  int64_t requiredVersion() const { return requiredVersion_; }

 private:
  std::string major_;
  std::string minor_;
  std::string servicePack_;
  int64_t requiredVersion_ = 0;
  std::string zqzkMinor_;
  std::string zqzkMajor_;
  std::string requiredVersionText_;
  std::unique_ptr<kiva::Logger> logger_;
};
