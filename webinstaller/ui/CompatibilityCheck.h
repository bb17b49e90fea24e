#pragma once
// CompatibilityCheck: which published version of the product this machine
// can run. It walks the versions from the newest down, running each
// version's compatibility script over the hardware summary, or testing the
// OS range when the version has none; the first version that passes,
// blocks or passes with warnings decides. The application context owns one.
//
// The workflow thread makes every call; hardwareSummaryThread writes
// hardwareSummaryJson, read only after joining it (the join is the
// hand-over).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "utility/NativeThread.h"

namespace webinstaller {

// The web installer's setting (kWebInstallerSettingsPlist) for the longest a
// product's compatibility script may run, in milliseconds; a script still
// running then is stopped and counts as failed.
inline constexpr const char* kSettingCompatibilityScriptTimeLimitMs = "CompatibilityScriptTimeLimitMs";


// The failure details of a script check.
struct ScriptCheckOutcome {
  int32_t severity = -1;  // -1 nothing recorded, 0 warn, 1 fail
  std::vector<std::string> failingMessages;
};

enum ScriptCheckResult : int32_t {
  SCRIPT_CHECK_PASS = 0,
  SCRIPT_CHECK_PERMISSIVE = 1,
  SCRIPT_CHECK_NO_VERDICT = 2,
  SCRIPT_CHECK_BLOCK = 3,
  SCRIPT_CHECK_SKIP_VERSION = 5,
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
  // (script, function name, arguments, result) → true with the function's
  // text; KIVAUtils::JSUtils::executeScriptFunction unless a test sets
  // another.
  using ScriptEvaluator = std::function<bool(const std::string&, const std::string&,
                                             const std::vector<std::string>&, std::string&)>;

  CompatibilityCheck();
  // Joins hardwareSummaryThread.
  ~CompatibilityCheck();
  CompatibilityCheck(const CompatibilityCheck&) = delete;
  CompatibilityCheck& operator=(const CompatibilityCheck&) = delete;

  bool startFetchHardwareSummary(bool asynchronous);
  static void fetchHardwareSummaryThreadProc(void* unused);
  ScriptCheckResult runCompatibilityCheckScript(const std::string& script, ScriptCheckOutcome& outcome,
                                                std::string& failingTypes);
  bool isOSVersionInRanges(const std::vector<std::string>& ranges, const std::string& running,
                           std::string& minimumOSVersionRequired);
  // `outcome` arrives with severity -1 and `minimumOSVersion` empty.
  ApplicableVersionResult getLatestApplicableVersion(ScriptCheckOutcome& outcome, std::string& minimumOSVersion,
                                                     Params& evqParams, Params& ingestParams);

  bool hardwareSummaryPending = false;
  std::string hardwareSummaryJson;
  KIVAUtils::NativeThread hardwareSummaryThread;
  ScriptEvaluator scriptEvaluator;
};

}  // namespace webinstaller
