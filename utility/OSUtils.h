#pragma once
// Questions about the running system: its version and names, version
// comparison, bitness and processor architecture, the architectures of an
// application bundle, the time-zone offset and the desktop app's legacy login
// item. All static; nothing is kept between calls.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KIVAUtils {

class OSUtils {
 public:
  struct OSVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
  };

  enum OSBitness : int32_t {
    OS_BITNESS_32 = 32,
    OS_BITNESS_64 = 64,
  };

  enum OSArchitecture : int32_t {
    OS_ARCH_X86 = 0,    // 32-bit Intel
    OS_ARCH_X64 = 1,    // 64-bit Intel
    OS_ARCH_ARM64 = 2,  // Apple silicon
  };

  // "OS_ARCH_X86", "OS_ARCH_X64", "OS_ARCH_ARM64": the names configuration and
  // messages use.
  static const std::map<OSArchitecture, std::string>& OSArchitectureNames();

  // False when the running version cannot be read.
  static bool GetCurrentOSVersion(OSVersion& version);
  // Up to three "."-separated decimal numbers; empty pieces are skipped, a
  // missing or non-numeric piece gives 0. Always true.
  static bool GetOSVersionFromOSVersionString(const std::string& text, OSVersion& version);
  // "major.minor.patch". Always true.
  static bool GetOSVersionStringFromOSVersion(const OSVersion& version, std::string& text);
  // The running version, with ":32" or ":64" appended when asked.
  static bool GetCurrentOSVersionString(std::string& text, bool withBitness);
  // "Mac OS major.minor.patch". Always true.
  static bool GetCurrentOSName(const OSVersion& version, std::string& name);
  // The kernel release; false when it cannot be read.
  static bool GetOSKernelVersion(std::string& text);
  // 1 when a is later than b, 0 when equal, -1 when earlier.
  static int32_t CompareOSVersion(const OSVersion& a, const OSVersion& b);
  // lowest <= version <= highest.
  static bool IsOSVersionInRange(const OSVersion& version, const OSVersion& lowest,
                                 const OSVersion& highest);
  // 32 when the machine is "i386", else 64; false when it cannot be read.
  static bool GetCurrentOSBitness(OSBitness& bitness);
  // OS_ARCH_ARM64 when the process runs translated, else OS_ARCH_X64. Always true.
  static bool GetCurrentOSArchitecture(OSArchitecture& architecture);
  // Appends the architectures of the bundle's executable in its order
  // (x86_64, i386, and arm64 from macOS 11 on); true when the list is not empty.
  static bool getApplicationArchitectures(const std::string& bundlePath,
                                          std::vector<OSArchitecture>& architectures);
  static bool IsIntelArchitectureLoadable();
  // No prompt is needed on an Intel processor: logs so and returns false.
  static bool ShowRosettaInstallPrompt(const std::string& intelProgramPath, void* logger = nullptr);
  // The local standard-time offset from UTC in milliseconds, positive east of
  // UTC (daylight saving is not counted). Always true.
  static bool GetTimeZoneOffset(int64_t& offsetMs);
  // Status code of the desktop app's legacy login item: 3 not registered or
  // not found, 4 enabled, 5 requires approval, 1 any other answer, 7 no
  // service management, 8 the Library folder or the item's plist is missing.
  static int32_t GetLoginItemStatus(void* logger = nullptr);
  // Reveals the file in a file-browser window; false when the request cannot be built.
  static bool OpenFileInFinder(const std::string& path);
};

namespace HardwareUtils {

class CPUUtils {
 public:
  // Adds "name", "numberOfCores" and "frequencyInGHz" ("%.2lf"), each only
  // when it can be read and is not empty (an existing key is overwritten).
  // Always true.
  static bool GetCPUDetails(std::map<std::string, std::string>& details, void* logger = nullptr);
};

}  // namespace HardwareUtils
}  // namespace KIVAUtils
