/*
 * Picks the product version to install and records why newer ones were passed over.
 * getLatestApplicableVersion drives the walk: a version with a script goes through
 * runCompatibilityCheckScript, one without goes through isOSVersionInRanges. The script check
 * needs hardwareSummaryJson, which startFetchHardwareSummary fills on its own thread or, if that
 * thread could not start, on the caller's. The evidence collects in two parameter maps, one with
 * plain keys and one with prefixed keys. Doubt favours installing: a script without a verdict or
 * an empty range list lets the version through.
 */
#include "webinstaller/ui/CompatibilityCheck.h"

#include <json/json.h>

#include "utility-services/settings/SettingsFile.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WXMUtils.h"
#include "webinstaller/ui/HardwareUtils.h"
#include "webinstaller/ui/JSUtils.h"
#include "webinstaller/ui/JsonText.h"
#include "webinstaller/ui/ProductsData.h"

namespace webinstaller {
namespace {

constexpr const char* kComponent = "CompatibilityCheck";
using KIVAUtils::StringUtils;

// Empty text when the system version cannot be read; the range checks then compare against that
// empty text.
std::string runningOSVersion() {
  KIVAUtils::OSUtils::OSVersion version;
  std::string text;
  if (KIVAUtils::OSUtils::GetCurrentOSVersion(version))
    KIVAUtils::OSUtils::GetOSVersionStringFromOSVersion(version, text);
  return text;
}

// The ingest map's error entries; the newest description stands first.
void addErrorEntries(CompatibilityCheck::Params& ingest, const char* code, const std::string& tag,
                     const std::string& version) {
  // A named variable because getErrorTypeString takes the value by address.
  const int type = 3;
  ingest["event.error_type"] = getErrorTypeString(&type);
  ingest["event.error_code"] = code;
  // Copied before the entry is overwritten. The code above keeps just the newest value, while the
  // description gathers the whole walk.
  const std::string earlier = ingest["event.error_desc"];
  std::string description = tag + version;
  // The two separators differ at the end of the text: the permissive form adds " | " only when
  // something follows, the other form adds its separator even to the first entry. Skipping 12.0 by
  // range and then accepting 11.5 with warnings gives "versionPermissive:11.5 |
  // VersionSkippedDueToOSRange:12.0 {{|}} ".
  if (tag == "versionPermissive:") {
    if (!earlier.empty()) description += " | " + earlier;
  } else {
    description += " {{|}} " + earlier;
  }
  ingest["event.error_desc"] = description;
}

}  // namespace

CompatibilityCheck::CompatibilityCheck()
    : scriptEvaluator([](const std::string& script, const std::string& function,
                         const std::vector<std::string>& args, std::string& result) {
        // The product's script runs at most the configured time.
        int64_t limitMs = KIVAUtils::SettingsFile::milliseconds(
            kWebInstallerSettingsPlist, kSettingCompatibilityScriptTimeLimitMs,
            KIVAUtils::JSUtils::kDefaultTimeLimitMs);
        // A zero or negative setting counts as unset, so configuration cannot turn the time limit
        // off this way.
        if (limitMs <= 0) limitMs = KIVAUtils::JSUtils::kDefaultTimeLimitMs;
        return KIVAUtils::JSUtils::executeScriptFunction(script, function, args, result, nullptr, limitMs);
      }) {}

// The thread writes hardwareSummaryJson, so it has to end before the members are destroyed.
CompatibilityCheck::~CompatibilityCheck() { hardwareSummaryThread.waitForFinish(); }

// Thread entry. It finds the object through the application context, not through its argument, so
// the context must already hold the check when the thread starts; otherwise nothing is fetched. It
// takes the synchronous path, which does the work on this thread.
void CompatibilityCheck::fetchHardwareSummaryThreadProc(void*) {
  if (CompatibilityCheck* check = ApplicationContext::getInstance()->compatibilityCheck.get())
    check->startFetchHardwareSummary(false);
}

// With asynchronous set, starts the thread and returns; otherwise fetches on the calling thread.
// False means only that the thread could not be created. A failed fetch is logged and still
// returns true, so callers cannot tell from the result whether hardwareSummaryJson was filled.
bool CompatibilityCheck::startFetchHardwareSummary(bool asynchronous) {
  if (asynchronous) {
    // An earlier fetch is joined first, so two threads never write hardwareSummaryJson at once.
    hardwareSummaryThread.waitForFinish();
    if (!hardwareSummaryThread.createNativeThread(&CompatibilityCheck::fetchHardwareSummaryThreadProc, nullptr)) {
      wxmLog(kiva::WARN, kComponent, "", "failed to create a new Fetch Hardware Summary Workflow thread.");
      // Leaves the fetch to runCompatibilityCheckScript, which makes it up on its own thread
      // before the first script needs the summary.
      hardwareSummaryPending = true;
      return false;
    }
    return true;
  }
  wxmLog(kiva::INFO, kComponent, "", "Fetching Hardware Summary");
  // The run's log is reached through the utility's log function, which
  // serialises it with the other threads' lines.
  if (!KIVAUtils::HardwareUtils::FetchHardwareSummary(hardwareSummaryJson, nullptr))
    wxmLog(kiva::ERROR, kComponent, "", "Failed to get HardwareUtils JSON");
  wxmLog(kiva::INFO, kComponent, "", "Fetching Hardware Summary done");
  return true;
}

// Runs one version's script and turns its JSON answer into a result. An empty script, a failed
// run, an unreadable answer or an unknown checkResult all give SCRIPT_CHECK_NO_VERDICT, which the
// caller treats as installable. failingTypes and the messages are appended to, so both must arrive
// empty; severity is set only for "warn" and "fail".
ScriptCheckResult CompatibilityCheck::runCompatibilityCheckScript(const std::string& script,
                                                                  ScriptCheckOutcome& outcome,
                                                                  std::string& failingTypes) {
  wxmLog(kiva::TRACE, kComponent, "", "Waiting to executing script for hardware checks");
  hardwareSummaryThread.waitForFinish();
  // Read after the join, and cleared after the one retry, so the scripts of later versions reuse
  // the same summary even if that retry failed.
  if (hardwareSummaryPending) {
    startFetchHardwareSummary(false);
    hardwareSummaryPending = false;
  }
  if (script.empty()) {
    wxmLog(kiva::WARN, kComponent, "", "Empty compatibilityCheckScript. Skipping check.");
    return SCRIPT_CHECK_NO_VERDICT;
  }
  Json::Value client(Json::objectValue);
  client["context"] = "WXM";
  client["locale"] = ApplicationContext::getInstance()->locale;
  const std::string clientInfoJsonString = compactJsonLine(client);
  wxmLog(kiva::INFO, kComponent, "", "clientInfoJsonString: %s:", clientInfoJsonString.c_str());

  wxmLog(kiva::TRACE, kComponent, "", "Executing script for hardware checks");
  std::string result;
  // Calling an empty std::function would throw, so a missing evaluator is handled like a failed
  // script. The argument order, client information and then hardware summary, is what the script's
  // checkCompatibility receives.
  if (!scriptEvaluator || !scriptEvaluator(script, "checkCompatibility", {clientInfoJsonString, hardwareSummaryJson}, result)) {
    wxmLog(kiva::WARN, kComponent, "",
           "Script execution for checking system requirements has failed. Assuming system requirements are satisfied");
    return SCRIPT_CHECK_NO_VERDICT;
  }
  wxmLog(kiva::INFO, kComponent, "", "Script execution for checking system requirements has succeeded with result: %s.",
         result.c_str());
  Json::Value answer;
  // An answer that is no object has no verdict either.
  if (!parseJson(result, answer) || !answer.isObject()) return SCRIPT_CHECK_NO_VERDICT;
  const std::string checkResult = jsonText(answer, "checkResult");
  if (checkResult == "success") return SCRIPT_CHECK_PASS;

  // The address goes into the logged answer only; outcome does not carry it.
  answer["systemRequirementURL"] = ApplicationContext::getInstance()->productsData
                                       ? ApplicationContext::getInstance()->productsData->getSystemRequirementURL()
                                       : std::string();
  wxmLog(kiva::INFO, kComponent, "", "New json as a result of js execution and sys Requiremnt url: %s.",
         compactJsonLine(answer).c_str());

  // On a non-const value, operator[] adds a null member when the list is missing; isArray() then
  // rejects it and no failures are recorded.
  const Json::Value& failing = answer["failingList"];
  if (failing.isArray()) {
    for (Json::ArrayIndex i = 0; i < failing.size(); ++i) {
      // Types are joined with " ,": "os" and "ram" become "os ,ram". Each entry adds one type and
      // one message, so the two stay in the same order.
      if (i > 0) failingTypes += " ,";
      failingTypes += jsonText(failing[i], "type");
      outcome.failingMessages.push_back(jsonText(failing[i], "message"));
    }
  }
  if (checkResult == "warn") {
    outcome.severity = 0;
    return SCRIPT_CHECK_PERMISSIVE;
  }
  if (checkResult == "fail") {
    outcome.severity = 1;
    // Only the action "block" ends the caller's walk; a "fail" with another action, or with none,
    // lets older versions be tried.
    return jsonText(answer, "action") == "block" ? SCRIPT_CHECK_BLOCK : SCRIPT_CHECK_SKIP_VERSION;
  }
  return SCRIPT_CHECK_NO_VERDICT;
}

// True when the running version lies in at least one range. A range is "lower-upper" with both
// ends included, or a single version that must match exactly. minimumOSVersionRequired gathers the
// lowest lower bound seen up to the first match. For ranges "10.15-11.0" and "12.0-13.0" and a
// running 11.5 the result is false with a minimum of 10.15.
bool CompatibilityCheck::isOSVersionInRanges(const std::vector<std::string>& ranges, const std::string& running,
                                             std::string& minimumOSVersionRequired) {
  // Only a list without entries passes here. A list holding nothing but empty strings skips each
  // one and ends in false, with no minimum set.
  if (ranges.empty()) {
    wxmLog(kiva::INFO, kComponent, "", "No range list to check. So assuming it to satisfy OS Requirements");
    return true;
  }
  auto updateMinimum = [&](const std::string& v) {
    // A positive comparison means the stored minimum is the later version, so the smaller one
    // replaces it, whatever the order of the ranges.
    if (minimumOSVersionRequired.empty() || StringUtils::CompareNumericalVersionStrings(minimumOSVersionRequired, v) > 0) {
      minimumOSVersionRequired = v;
      wxmLog(kiva::DEBUG, kComponent, "", "Updating minimumOSVersionRequired to: %s", v.c_str());
    }
  };
  for (const std::string& range : ranges) {
    wxmLog(kiva::DEBUG, kComponent, "", "Checking for Range is: %s", range.c_str());
    if (range.empty()) continue;
    std::vector<std::string> fields;
    StringUtils::SplitStrings(fields, range, "-");
    bool passes = false;
    if (fields.size() == 1) {
      updateMinimum(fields[0]);
      passes = StringUtils::CompareNumericalVersionStrings(running, fields[0]) == 0;
    } else if (fields.size() >= 2) {
      const std::string& lower = fields[0];
      const std::string& upper = fields[1];
      // An open lower end names no minimum; below, an empty bound on either side counts as met.
      if (!lower.empty()) updateMinimum(lower);
      const bool aboveLower = lower.empty() || StringUtils::CompareNumericalVersionStrings(lower, running) <= 0;
      const bool belowUpper = upper.empty() || StringUtils::CompareNumericalVersionStrings(running, upper) <= 0;
      passes = aboveLower && belowUpper;
    }
    if (passes) {
      wxmLog(kiva::DEBUG, kComponent, "", "Validated Range is: %s", range.c_str());
      return true;
    }
  }
  return false;
}

// Returns at the first version that can be installed or that blocks. minimumOSVersion is set only
// when the newest applicable version was refused for a system older than its ranges. outcome
// describes the version offered with warnings, or else the newest applicable one if its script
// refused it.
ApplicableVersionResult CompatibilityCheck::getLatestApplicableVersion(ScriptCheckOutcome& outcome,
                                                                       std::string& minimumOSVersion,
                                                                       Params& evqParams, Params& ingestParams) {
  const std::string running = runningOSVersion();
  ProductsData* products = ApplicationContext::getInstance()->productsData.get();
  // Without ProductsData the list is empty and the next test returns, so the loop can use products
  // unchecked.
  const std::vector<std::string> versions = products ? products->getProductVersions() : std::vector<std::string>();
  if (versions.empty()) {
    wxmLog(kiva::INFO, kComponent, "", "Product Version List is empty. So returning true for OS Checks ");
    return LATEST_VERSION_COMPATIBLE;
  }

  // True until the first applicable version is refused. Versions that are not applicable leave it
  // alone, so "latest" means the newest applicable version and not the first in the list.
  bool isLatest = true;
  auto installs = [&](const std::string& v) {
    if (isLatest)
      wxmLog(kiva::INFO, kComponent, "", "Latest product version '%s' can be installed", v.c_str());
    else
      wxmLog(kiva::INFO, kComponent, "", "Previous product version '%s' can be installed", v.c_str());
    evqParams["versionGettingInstalled"] = v;
    ingestParams["qzi.version_getting_installed"] = v;
    return isLatest ? LATEST_VERSION_COMPATIBLE : OLDER_VERSION_COMPATIBLE;
  };

  for (const std::string& v : versions) {
    if (!products->isVersionApplicable(v)) continue;
    if (isLatest) {
      evqParams["latestApplicableVersion"] = v;
      ingestParams["qzi.latest_applicable_version"] = v;
    }
    // The version goes into a parameter key with underscores for its dots: 12.0 gives
    // "failingParams_12_0".
    std::string k = v;
    StringUtils::Replace(k, ".", "_");
    wxmLog(kiva::DEBUG, kComponent, "", "Getting CompatibilityCheckScript for version '%s'", v.c_str());
    const std::string script = products->getCompatibilityCheckScript(v);

    if (script.empty()) {
      wxmLog(kiva::INFO, kComponent, "", "CompatibilityCheckScript not present for version '%s'. Getting OS Range List.",
             v.c_str());
      std::vector<std::string> ranges;
      products->getOSRangeList(v, ranges);
      std::string minimum;
      if (isOSVersionInRanges(ranges, running, minimum)) return installs(v);
      // A comma follows each version, the last one too: refusing 12.0 and 11.5 by range leaves
      // "12.0,11.5,".
      evqParams["versionsSkippedDueToOSRange"] += v + ",";
      ingestParams["qzi.versions_skipped_due_to_os_range"] += v + ",";
      addErrorEntries(ingestParams, "707", "VersionSkippedDueToOSRange:", v);
      if (isLatest) {
        // Tells a system that is too old from one in a gap between ranges. With a minimum of
        // 10.15, a running 10.14 reports that minimum; a running 11.5 that matched no range leaves
        // minimumOSVersion empty, since a newer minimum would not explain the refusal.
        if (StringUtils::CompareNumericalVersionStrings(running, minimum) < 0) {
          wxmLog(kiva::WARN, kComponent, "",
                 "Current OS '%s' is incompatibile for version '%s'. Minimum required OS is '%s'. Checking previous "
                 "versions.",
                 running.c_str(), v.c_str(), minimum.c_str());
          minimumOSVersion = minimum;
        } else {
          wxmLog(kiva::WARN, kComponent, "",
                 "Current OS '%s' is incompatibile for version '%s' and it lies in between required OS ranges. "
                 "Checking previous versions.",
                 running.c_str(), v.c_str());
        }
        isLatest = false;
      } else {
        wxmLog(kiva::WARN, kComponent, "", "Current OS '%s' is incompatibile for version '%s'. Checking previous versions.",
               running.c_str(), v.c_str());
      }
      continue;
    }

    // Fresh for each version, so messages from a refused version do not mix with those of the
    // next.
    ScriptCheckOutcome current;
    current.severity = -1;
    std::string failingTypes;
    const ScriptCheckResult result = runCompatibilityCheckScript(script, current, failingTypes);
    switch (result) {
      case SCRIPT_CHECK_PASS:
        return installs(v);
      // The version is installed all the same, but the error entries record that no script vouched
      // for it.
      case SCRIPT_CHECK_NO_VERDICT:
        wxmLog(kiva::WARN, kComponent, "", "Some error occured while executing script");
        evqParams["executionError"] = "true";
        ingestParams["qzi.execution_error"] = "true";
        addErrorEntries(ingestParams, "706", "ExecutionError:", v);
        return installs(v);
      case SCRIPT_CHECK_PERMISSIVE:
        wxmLog(kiva::WARN, kComponent, "", "Current system is permissive compatible for version '%s'. Showing confirmation.",
               v.c_str());
        evqParams["versionPermissive"] += v;
        ingestParams["qzi.version_permissive"] += v;
        if (!failingTypes.empty()) {
          evqParams["failingParams_" + k] = failingTypes;
          ingestParams["qzi.failing_params_" + k] = failingTypes;
        }
        addErrorEntries(ingestParams, "706", "versionPermissive:", v);
        // Replaces details kept from a refused newer version, so the warnings belong to the
        // version being offered.
        outcome = current;
        if (isLatest) {
          wxmLog(kiva::INFO, kComponent, "", "Latest version '%s' can be permissive installed", v.c_str());
          return LATEST_VERSION_PERMISSIVE;
        }
        wxmLog(kiva::INFO, kComponent, "", "Previous product version '%s' can be permissive installed", v.c_str());
        return OLDER_VERSION_PERMISSIVE;
      case SCRIPT_CHECK_BLOCK:
        wxmLog(kiva::WARN, kComponent, "", "Current system is incompatibile for version '%s'. Showing error.", v.c_str());
        evqParams["versionBlocking"] += v;
        ingestParams["qzi.version_blocking"] += v;
        evqParams["failingParams_" + k] = failingTypes;
        ingestParams["qzi.failing_params_" + k] = failingTypes;
        addErrorEntries(ingestParams, "706", "VersionBlocking:", v);
        // Blocking stops the walk without trying older versions. When an older version blocks,
        // outcome keeps what the newest applicable one left there, if anything.
        if (isLatest) outcome = current;
        return NO_VERSION_COMPATIBLE;
      // SCRIPT_CHECK_SKIP_VERSION lands here: the refusal is recorded and the loop goes on to the
      // next version.
      default:
        wxmLog(kiva::WARN, kComponent, "", "Current system is incompatibile for version '%s'. Checking previous versions.",
               v.c_str());
        evqParams["versionsSkippedDueToScript"] += v + ",";
        ingestParams["qzi.versions_skipped_due_to_script"] += v + ",";
        evqParams["failingParams_" + k] = failingTypes;
        ingestParams["qzi.failing_params_" + k] = failingTypes;
        addErrorEntries(ingestParams, "706", "VersionSkippedDueToScript:", v);
        // Only the first refusal is kept for the caller; later skips reach just the parameter
        // maps.
        if (isLatest) {
          outcome = current;
          isLatest = false;
        }
        break;
    }
  }
  // Also reached when no version in the list was applicable; outcome and minimumOSVersion are then
  // as the caller passed them.
  wxmLog(kiva::WARN, kComponent, "", "All the versions are incompatibile. Showing Error.");
  return NO_VERSION_COMPATIBLE;
}

}  // namespace webinstaller
