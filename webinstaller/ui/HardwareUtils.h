#pragma once
// The machine's hardware summary for the compatibility script: one JSON
// object on one line, also kept in the user's log folder, where a marker
// file may replace it with a text of a tester's choosing. And the
// measurements behind it: graphics and displays, volumes, memory, processor
// features.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "utility/OSUtils.h"

namespace KIVAUtils {
namespace HardwareUtils {

// One display of a graphics processor: "gpuModelName", "vRAMInMB",
// "widthInPixels", "heightInPixels", "isPrimary".
using DisplayRecord = std::map<std::string, std::string>;

// The folder of the marker and of the written summary: the login user's
// Logs folder, "Lumora", "ZQZ"; empty when it cannot be resolved.
std::string hardwareSummaryFolder();

// Fills `summary` (the marker's content when "HWCheckMarker.trace" exists
// and may be trusted, else the measured object, then written to
// "hardwareConfig.json"). False only when the measurement threw. `logger`
// is a kiva::AbstractLogger* or null.
bool FetchHardwareSummary(std::string& summary, void* logger);

// The names of the architecture values; `at` throws for any other value.
const std::map<OSUtils::OSArchitecture, std::string>& OSArchitectureNames();

// The displays of every graphics processor, from "/usr/sbin/system_profiler"
// under the root, and the renderers' highest OpenGL major version ("0" when
// none answers; kept when the display list cannot be read).
bool GetGPUDetails(std::vector<DisplayRecord>& displays, std::string& openGLVersion, void* logger);
// The display-list rules alone, on the tool's output.
bool readDisplayList(const std::string& output, std::vector<DisplayRecord>& displays);
// The renderers' highest major version as text: "0" when none answers.
std::string highestOpenGLVersion();

// Free space text of every entry of "/Volumes", by name; false when it lists nothing.
bool GetFreeSpaceOnVolumes(std::map<std::string, std::string>& volumes);
// Bytes / 10^9 in single precision, "%.2lf".
std::string freeSpaceText(uint64_t freeBytes);
// The name of the volume that holds "/".
bool GetSystemDrive(std::string& volumeName, void* logger);
bool GetMachineRAM(std::string& gigabytes, void* logger);
// Whole GiB, truncated.
std::string memoryText(uint64_t bytes);

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
// Runs CPUID for a leaf and subleaf; false when the processor has none.
using CpuidFunction = std::function<bool(uint32_t leaf, uint32_t subleaf, CpuidRegisters& out)>;

// The SIMD and extension features of the processor in their fixed order and
// its vendor text; nothing for OS_ARCH_ARM64.
bool GetSIMDInstructions(int osArchitecture, std::vector<std::string>& features, std::string& vendorName);
// The same over a given CPUID.
bool detectSIMDInstructions(int osArchitecture, const CpuidFunction& cpuid,
                            std::vector<std::string>& features, std::string& vendorName);
// GetCurrentOSArchitecture, read once per process.
int getCachedOSArchitecture();

}  // namespace HardwareUtils
}  // namespace KIVAUtils
