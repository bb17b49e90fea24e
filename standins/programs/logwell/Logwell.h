#pragma once
// What the log-collector tool's stand-in leaves behind, for the tests that
// read it.

namespace lumora::standins::logwell {

// The scenario: a property list named by this variable (see logwell.cpp).
inline constexpr const char* kScenarioVariable = "LUMORA_LOGWELL_SCENARIO";
// One record per run, "<pid>.txt", in this folder under the system root; the
// folder must exist and be writable by the user the tool runs as.
inline constexpr const char* kRecordFolder = "/private/var/db/lumora/Logwell";
// The archive's name: this, "_", the tool's pid, "_", seconds since the epoch, ".zip".
inline constexpr const char* kArchivePrefix = "ZarvoLogs";

}  // namespace lumora::standins::logwell
