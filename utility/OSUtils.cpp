/*
 * Answers questions about the running system by turning raw facts from the platform layer into the
 * class's own types, text and status codes. Versions share one form, three numbers: the running
 * version's text is parsed into them, and comparison, range tests and formatting work on them. A
 * platform fact that cannot be read arrives as an empty optional, which the code here turns into
 * false, a default or a status code of its own.
 */
#include "utility/OSUtils.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "platform/root/SystemRoot.h"
#include "platform/system/SystemFacts.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/StringUtils.h"

namespace lp = lumora::platform;

namespace KIVAUtils {
namespace {

constexpr const char* kComponent = "OSUtils";

// Follows symbolic links, so a dangling link counts as missing, as does a path that cannot be
// reached for lack of permission.
bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The machine-wide Library folder. When the lookup fails, its location (which
// then does not exist) still names it in the log.
std::string libraryFolder(void* logger) {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LIBRARY, path, logger))
    path = lp::sysPath("/Library");
  return path;
}

}  // namespace

const std::map<OSUtils::OSArchitecture, std::string>& OSUtils::OSArchitectureNames() {
  static const std::map<OSArchitecture, std::string> names = {
      {OS_ARCH_X86, "OS_ARCH_X86"}, {OS_ARCH_X64, "OS_ARCH_X64"}, {OS_ARCH_ARM64, "OS_ARCH_ARM64"}};
  return names;
}

bool OSUtils::GetCurrentOSVersion(OSVersion& version) {
  const auto text = lp::systemProductVersion();
  if (!text) return false;
  return GetOSVersionFromOSVersionString(*text, version);
}

bool OSUtils::GetOSVersionFromOSVersionString(const std::string& text, OSVersion& version) {
  std::vector<std::string> pieces;
  StringUtils::SplitStrings(pieces, text, ".");
  int64_t numbers[3] = {0, 0, 0};
  size_t used = 0;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (used == 3) break;
    numbers[used++] = std::strtoll(piece.c_str(), nullptr, 10);
  }
  version.major = numbers[0];
  version.minor = numbers[1];
  version.patch = numbers[2];
  return true;
}

bool OSUtils::GetOSVersionStringFromOSVersion(const OSVersion& version, std::string& text) {
  text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
  return true;
}

bool OSUtils::GetCurrentOSVersionString(std::string& text, bool withBitness) {
  OSVersion version;
  if (!GetCurrentOSVersion(version)) return false;
  // Built apart from the output, so that text keeps its old value when the bitness cannot be read.
  // With it, 14.2.1 becomes "14.2.1:64", because the enum's values are the bit counts themselves.
  std::string result;
  GetOSVersionStringFromOSVersion(version, result);
  if (withBitness) {
    OSBitness bitness;
    if (!GetCurrentOSBitness(bitness)) return false;
    result += ":" + std::to_string(static_cast<int32_t>(bitness));
  }
  text = result;
  return true;
}

bool OSUtils::GetCurrentOSName(const OSVersion& version, std::string& name) {
  name = StringUtils::StdStringFromStringWithFormat("Mac OS %ld.%ld.%ld",
                                                    static_cast<long>(version.major),
                                                    static_cast<long>(version.minor),
                                                    static_cast<long>(version.patch));
  return true;
}

bool OSUtils::GetOSKernelVersion(std::string& text) {
  const auto release = lp::kernelRelease();
  if (!release) return false;
  text = *release;
  return true;
}

int32_t OSUtils::CompareOSVersion(const OSVersion& a, const OSVersion& b) {
  const int64_t left[3] = {a.major, a.minor, a.patch};
  const int64_t right[3] = {b.major, b.minor, b.patch};
  // The most significant number comes first and the first difference decides: 10.15.7 against
  // 11.0.0 gives -1 at once, and 15 is never compared with 0.
  for (int i = 0; i < 3; ++i) {
    if (left[i] > right[i]) return 1;
    if (left[i] < right[i]) return -1;
  }
  return 0;
}

bool OSUtils::IsOSVersionInRange(const OSVersion& version, const OSVersion& lowest,
                                 const OSVersion& highest) {
  // Both bounds are exact down to the patch number: a highest version of 12.6.0 leaves out 12.6.1.
  return CompareOSVersion(version, lowest) >= 0 && CompareOSVersion(version, highest) <= 0;
}

bool OSUtils::GetCurrentOSBitness(OSBitness& bitness) {
  const auto machine = lp::machineName();
  if (!machine) return false;
  bitness = *machine == "i386" ? OS_BITNESS_32 : OS_BITNESS_64;
  return true;
}

bool OSUtils::GetCurrentOSArchitecture(OSArchitecture& architecture) {
  const auto translated = lp::processTranslated();
  // A missing answer about translation counts as not translated.
  architecture = translated && *translated == 1 ? OS_ARCH_ARM64 : OS_ARCH_X64;
  return true;
}

bool OSUtils::getApplicationArchitectures(const std::string& bundlePath,
                                          std::vector<OSArchitecture>& architectures) {
  OSVersion version;
  // An unreadable system version counts as older than 11, so arm64 is then left out; a bundle with
  // nothing but arm64 code adds no entry in that case.
  const bool arm64Known = GetCurrentOSVersion(version) && version.major >= 11;
  for (int32_t type : lp::bundleExecutableArchitectures(bundlePath)) {
    if (type == lp::kCpuTypeX86_64)
      architectures.push_back(OS_ARCH_X64);
    else if (type == lp::kCpuTypeX86)
      architectures.push_back(OS_ARCH_X86);
    else if (type == lp::kCpuTypeArm64 && arm64Known)
      architectures.push_back(OS_ARCH_ARM64);
  }
  return !architectures.empty();
}

bool OSUtils::IsIntelArchitectureLoadable() { return true; }

bool OSUtils::ShowRosettaInstallPrompt(const std::string& /*intelProgramPath*/, void* logger) {
  UtilLog(logger, 50, kComponent,
          "Inside ShowRosettaInstallPrompt, Intel platform, Rosetta not required");
  return false;
}

bool OSUtils::GetTimeZoneOffset(int64_t& offsetMs) {
  const time_t now = time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  utc.tm_isdst = 0;  // standard time: the offset leaves daylight saving out
  // mktime reads the UTC clock fields as local standard time, so the result is off from now by
  // exactly the zone's offset. One hour east of UTC at 12:00 UTC, the fields say 12:00, which as
  // local time is 11:00 UTC; the difference is 3600 seconds, giving 3600000.
  const time_t asLocal = mktime(&utc);
  offsetMs = static_cast<int64_t>(difftime(now, asLocal)) * 1000;
  return true;
}

int32_t OSUtils::GetLoginItemStatus(void* logger) {
  UtilLog(logger, 30, kComponent, "Inside GetLoginItemStatus");
  const std::string library = libraryFolder(logger);
  if (!exists(library)) {
    UtilLog(logger, 50, kComponent, "Inside GetLoginItemStatus, PATH_TYPE_LIBRARY: %s not found",
            library.c_str());
    return 8;
  }
  const std::string infoPlistPath = library + "/LaunchAgents/com.zarvo.ZarvoLumora.plist";
  if (!exists(infoPlistPath)) {
    UtilLog(logger, 50, kComponent, "Inside GetLoginItemStatus, infoPlistPath: %s not found",
            infoPlistPath.c_str());
    return 8;
  }
  // An empty optional means that the service could not be asked at all, which is kept apart from
  // every status it can answer with.
  const auto status = lp::legacyLoginItemStatus(infoPlistPath);
  if (!status) {
    UtilLog(logger, 30, kComponent,
            "Inside GetLoginItemStatus, SMAppService|statusForLegacyURL Framework not found");
    return 7;
  }
  UtilLog(logger, 30, kComponent, "Inside GetLoginItemStatus, SMAppServiceStatus %d",
          static_cast<int>(*status));
  switch (*status) {
    case 0:  // not registered
    case 3:  // not found
      return 3;
    case 1:  // enabled
      return 4;
    case 2:  // requires approval
      return 5;
    default:
      return 1;
  }
}

bool OSUtils::OpenFileInFinder(const std::string& path) { return lp::revealInFileBrowser(path); }

namespace HardwareUtils {

bool CPUUtils::GetCPUDetails(std::map<std::string, std::string>& details, void* /*logger*/) {
  if (auto brand = lp::cpuBrandString(); brand && !brand->empty())
    details["name"] = brand->substr(0, 999);  // the brand buffer holds 1000 bytes
  if (auto cores = lp::cpuCoreCount()) details["numberOfCores"] = std::to_string(*cores);
  // Hertz to gigahertz with two decimals: 2400000000 gives "2.40".
  if (auto hz = lp::cpuFrequencyHz())
    details["frequencyInGHz"] =
        StringUtils::StdStringFromStringWithFormat("%.2lf", static_cast<double>(*hz) / 1e9);
  return true;
}

}  // namespace HardwareUtils
}  // namespace KIVAUtils
