#pragma once
// CompatibilityCheck: the compatibility check. The application context owns
// one; a shell until its work is built: the latest version is compatible.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace webinstaller {

// The failure details of a script check.
struct ScriptCheckOutcome {
  int32_t severity = -1;  // -1 nothing recorded, 0 warn, 1 fail
  std::vector<std::string> failingMessages;
};

enum ApplicableVersionResult : int32_t {
  LATEST_VERSION_COMPATIBLE = 0,
  NO_VERSION_COMPATIBLE = 1,
  OLDER_VERSION_COMPATIBLE = 2,
  LATEST_VERSION_PERMISSIVE = 3,
  OLDER_VERSION_PERMISSIVE = 4,
};

class CompatibilityCheck {
 public:
  using Params = std::map<std::string, std::string>;

  CompatibilityCheck() = default;
  ~CompatibilityCheck() = default;
  CompatibilityCheck(const CompatibilityCheck&) = delete;
  CompatibilityCheck& operator=(const CompatibilityCheck&) = delete;

  void startFetchHardwareSummary(bool) {}
  ApplicableVersionResult getLatestApplicableVersion(ScriptCheckOutcome&, std::string&, Params&,
                                                     Params&) {
    return LATEST_VERSION_COMPATIBLE;
  }
};

}  // namespace webinstaller
