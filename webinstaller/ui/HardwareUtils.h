#pragma once
// The machine's hardware summary for the compatibility script: one JSON
// object on one line, also kept in the user's log folder, where a marker
// file may replace it with a text of a tester's choosing.

#include <string>

namespace KIVAUtils {
namespace HardwareUtils {

// The folder of the marker and of the written summary: the login user's
// Logs folder, "Lumora", "ZQZ"; empty when it cannot be resolved.
std::string hardwareSummaryFolder();

// Fills `summary` (the marker's content when "HWCheckMarker.trace" exists
// and reads, else the measured object, then written to
// "hardwareConfig.json"). False only when the measurement threw. `logger`
// is a kiva::AbstractLogger* or null.
bool FetchHardwareSummary(std::string& summary, void* logger);

}  // namespace HardwareUtils
}  // namespace KIVAUtils
