/*
 * Tests the system queries against facts laid down in a sandbox: the OS version file, application
 * bundles, the service management list and kernel files. Version texts are parsed into three
 * numbers and printed back, and the same numbers drive comparison and the choice of architectures.
 * Output arguments are often preset to a value the call should replace, or should leave alone on
 * failure. Settings such as TZ and the file roots belong to the whole process, so they affect
 * later tests as well.
 */
#include "utility/OSUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "platform/system/SystemFacts.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"

using KIVAUtils::OSUtils;
using lumora::testing::RecordingLogger;
using lumora::testing::Sandbox;
namespace lp = lumora::platform;

namespace {

OSUtils::OSVersion v(int64_t major, int64_t minor, int64_t patch) {
  OSUtils::OSVersion version;
  version.major = major;
  version.minor = minor;
  version.patch = patch;
  return version;
}

std::string text(const OSUtils::OSVersion& version) {
  std::string s;
  OSUtils::GetOSVersionStringFromOSVersion(version, s);
  return s;
}

// Big-endian whatever the host's byte order. The braces build a string of exactly four characters,
// so zero bytes are kept: 3 becomes 00 00 00 03.
std::string be32(uint32_t x) { return {char(x >> 24), char(x >> 16), char(x >> 8), char(x)}; }

// A bundle whose executable is a universal image with these cpu types.
std::string universalBundle(Sandbox& sandbox, const std::vector<uint32_t>& types) {
  // Only the header is written: 8 bytes for the magic and the count, then five 32-bit words per
  // type, of which the first is the cpu type. Three types make 8 + 3 * 20 = 68 bytes, with no
  // program code behind them.
  std::string image = be32(0xCAFEBABE) + be32(static_cast<uint32_t>(types.size()));
  for (size_t i = 0; i < types.size(); ++i)
    image += be32(types[i]) + be32(3) + be32(4096 * (i + 1)) + be32(16) + be32(12);
  lp::Plist info;
  info.setString("CFBundleExecutable", "Lumora");
  sandbox.makeDir("/Applications/Lumora.app/Contents/MacOS");
  EXPECT_TRUE(info.save(sandbox.path("/Applications/Lumora.app/Contents/Info.plist")));
  sandbox.writeFile("/Applications/Lumora.app/Contents/MacOS/Lumora", image);
  return sandbox.path("/Applications/Lumora.app");
}

}  // namespace

TEST(OSUtils, VersionTextsParseAndPrint) {
  struct Case {
    const char* input;
    int64_t major, minor, patch;
    const char* printed;
  } cases[] = {
      {"10.15", 10, 15, 0, "10.15.0"},     {"11.2.3.4", 11, 2, 3, "11.2.3"},
      {"10..5", 10, 5, 0, "10.5.0"},       {"", 0, 0, 0, "0.0.0"},
      {"12.x.1", 12, 0, 1, "12.0.1"},      {".13.", 13, 0, 0, "13.0.0"},
      {"14.6.1", 14, 6, 1, "14.6.1"},
  };
  for (const Case& c : cases) {
    // Starting from 9.9.9 shows that all three fields are overwritten. Empty pieces are skipped,
    // so "10..5" gives 10.5.0, while a piece that is no number counts as 0, so "12.x.1" gives
    // 12.0.1. Pieces past the third are dropped.
    OSUtils::OSVersion version = v(9, 9, 9);
    EXPECT_TRUE(OSUtils::GetOSVersionFromOSVersionString(c.input, version));
    EXPECT_EQ(version.major, c.major) << c.input;
    EXPECT_EQ(version.minor, c.minor) << c.input;
    EXPECT_EQ(version.patch, c.patch) << c.input;
    EXPECT_EQ(text(version), c.printed) << c.input;
  }
  std::string name;
  EXPECT_TRUE(OSUtils::GetCurrentOSName(v(10, 15, 7), name));
  EXPECT_EQ(name, "Mac OS 10.15.7");
}

TEST(OSUtils, CompareAndRange) {
  struct Case {
    OSUtils::OSVersion a, b;
    int32_t compared;
  } cases[] = {
      {v(10, 15, 7), v(11, 0, 0), -1}, {v(11, 0, 0), v(10, 15, 7), 1},
      {v(12, 6, 0), v(12, 6, 0), 0},   {v(12, 6, 1), v(12, 6, 0), 1},
      {v(12, 5, 9), v(12, 6, 0), -1},
  };
  // The first field that differs decides, from major to patch: 12.5.9 is below 12.6.0 although its
  // patch is higher.
  for (const Case& c : cases)
    EXPECT_EQ(OSUtils::CompareOSVersion(c.a, c.b), c.compared) << text(c.a) << " vs " << text(c.b);
  // Both ends belong to the range, so 13.0.0 is inside and 13.0.1 is the first patch outside.
  const auto low = v(10, 12, 0), high = v(13, 0, 0);
  EXPECT_TRUE(OSUtils::IsOSVersionInRange(low, low, high));
  EXPECT_TRUE(OSUtils::IsOSVersionInRange(high, low, high));
  EXPECT_TRUE(OSUtils::IsOSVersionInRange(v(11, 4, 0), low, high));
  EXPECT_FALSE(OSUtils::IsOSVersionInRange(v(10, 11, 6), low, high));
  EXPECT_FALSE(OSUtils::IsOSVersionInRange(v(13, 0, 1), low, high));
}

TEST(OSUtils, CurrentVersionFromTheSandbox) {
  Sandbox sandbox;
  sandbox.setOSVersion("10.15.7", "19H15");
  OSUtils::OSVersion version;
  ASSERT_TRUE(OSUtils::GetCurrentOSVersion(version));
  EXPECT_EQ(text(version), "10.15.7");
  std::string s;
  ASSERT_TRUE(OSUtils::GetCurrentOSVersionString(s, false));
  EXPECT_EQ(s, "10.15.7");
  ASSERT_TRUE(OSUtils::GetCurrentOSVersionString(s, true));
  EXPECT_EQ(s, "10.15.7:64");
  // Overwrites the version file in place; the next query has to fail, which also shows that the
  // earlier answer is not simply repeated.
  sandbox.writeFile("/System/Library/CoreServices/SystemVersion.plist", "garbage");
  EXPECT_FALSE(OSUtils::GetCurrentOSVersion(version));
  // On failure the caller's string is left alone, neither cleared nor half filled.
  s = "kept";
  EXPECT_FALSE(OSUtils::GetCurrentOSVersionString(s, true));
  EXPECT_EQ(s, "kept");
}

TEST(OSUtils, MachineQueries) {
  OSUtils::OSBitness bitness = OSUtils::OS_BITNESS_32;
  ASSERT_TRUE(OSUtils::GetCurrentOSBitness(bitness));
  EXPECT_EQ(bitness, sizeof(void*) == 8 ? OSUtils::OS_BITNESS_64 : OSUtils::OS_BITNESS_32);
  // Neither branch below expects x86, so a call that returned true without writing a value would
  // be caught.
  OSUtils::OSArchitecture architecture = OSUtils::OS_ARCH_X86;
  EXPECT_TRUE(OSUtils::GetCurrentOSArchitecture(architecture));
#if defined(__aarch64__)
  EXPECT_EQ(architecture, OSUtils::OS_ARCH_ARM64);
#else
  EXPECT_EQ(architecture, OSUtils::OS_ARCH_X64);
#endif
  std::string kernel;
  EXPECT_TRUE(OSUtils::GetOSKernelVersion(kernel));
  EXPECT_FALSE(kernel.empty());
  EXPECT_TRUE(OSUtils::IsIntelArchitectureLoadable());
  EXPECT_EQ(OSUtils::OSArchitectureNames().at(OSUtils::OS_ARCH_ARM64), "OS_ARCH_ARM64");
  EXPECT_EQ(OSUtils::OSArchitectureNames().size(), 3u);
}

TEST(OSUtils, ApplicationArchitecturesFollowTheSystemVersion) {
  Sandbox sandbox;
  const std::string bundle = universalBundle(sandbox, {0x01000007, 0x0100000C, 18 /* ppc */});
  std::vector<OSUtils::OSArchitecture> found;
  // On 11.0 both known types are reported in the order of the image, and the third is left out.
  sandbox.setOSVersion("11.0", "20A2411");
  EXPECT_TRUE(OSUtils::getApplicationArchitectures(bundle, found));
  EXPECT_EQ(found, (std::vector<OSUtils::OSArchitecture>{OSUtils::OS_ARCH_X64,
                                                         OSUtils::OS_ARCH_ARM64}));
  found.clear();
  // The bundle is the same; only the system version has changed. Below 11 the arm64 part is not
  // reported, since that system could not run it.
  sandbox.setOSVersion("10.15.7", "19H15");
  EXPECT_TRUE(OSUtils::getApplicationArchitectures(bundle, found));
  EXPECT_EQ(found, std::vector<OSUtils::OSArchitecture>{OSUtils::OS_ARCH_X64});
  found.clear();
  EXPECT_FALSE(OSUtils::getApplicationArchitectures(sandbox.path("/Applications/None.app"), found));
  EXPECT_TRUE(found.empty());
}

TEST(OSUtils, TimeZoneOffsetIsTheStandardOffset) {
  struct Case {
    const char* zone;
    int64_t offsetMs;
  } cases[] = {
      {"UTC0", 0},
      {"XXX-1", 3600000},          // UTC+1 without daylight saving
      {"XXX+5:30", -19800000},     // west of UTC
      {"CET-1CEST,M3.5.0,M10.5.0/3", 3600000},  // daylight saving is left out
  };
  const char* before = getenv("TZ");
  // Copied because setenv may change or move the text that getenv pointed to.
  const std::string saved = before ? before : "";
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    // Makes the C library read TZ again after the change.
    tzset();
    // Preset to 1 so that the expected 0 for UTC must really have been written. The sign in TZ
    // runs the other way round: "XXX+5:30" lies west, giving -(5 * 3600 + 30 * 60) * 1000 =
    // -19800000 ms.
    int64_t offset = 1;
    EXPECT_TRUE(OSUtils::GetTimeZoneOffset(offset));
    EXPECT_EQ(offset, c.offsetMs) << c.zone;
  }
  if (before)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(OSUtils, LoginItemStatusCodes) {
  Sandbox sandbox;
  RecordingLogger logger;
  const std::string item = "/Library/LaunchAgents/com.zarvo.ZarvoLumora.plist";
  // The launch-agent file is looked for first; without it the answer is 8 and the service list
  // does not matter.
  EXPECT_EQ(OSUtils::GetLoginItemStatus(&logger), 8);  // no launch-agent plist
  EXPECT_TRUE(logger.contains("Inside GetLoginItemStatus, infoPlistPath: " + sandbox.path(item) +
                              " not found"));
  sandbox.writeFile(item, "<plist/>");
  struct Case {
    int64_t raw;
    int32_t status;
  } cases[] = {{0, 3}, {1, 4}, {2, 5}, {3, 3}, {9, 1}};
  // The list is saved anew for every raw value and keyed by the path without the sandbox root. Raw
  // 0 and 3 both give 3, and 9, which the service does not define, gives 1.
  for (const Case& c : cases) {
    lp::Plist facts, items;
    items.setInt(item, c.raw);
    facts.setDict("LegacyItems", items);
    ASSERT_TRUE(facts.save(sandbox.path(lp::kServiceManagementPlist)));
    logger.clear();
    EXPECT_EQ(OSUtils::GetLoginItemStatus(&logger), c.status) << c.raw;
    EXPECT_TRUE(logger.contains("Inside GetLoginItemStatus, SMAppServiceStatus " +
                                std::to_string(c.raw)));
  }
  lp::Plist noService;
  // The item file is still there, so the answer 7 comes from the missing service alone.
  noService.setBool("Available", false);
  ASSERT_TRUE(noService.save(sandbox.path(lp::kServiceManagementPlist)));
  logger.clear();
  EXPECT_EQ(OSUtils::GetLoginItemStatus(&logger), 7);
  const auto records = logger.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "Inside GetLoginItemStatus");
  EXPECT_EQ(records[1].level, 30);
  EXPECT_EQ(records[1].caller2, "OSUtils");
  EXPECT_EQ(records[1].message,
            "Inside GetLoginItemStatus, SMAppService|statusForLegacyURL Framework not found");
}

TEST(OSUtils, LoginItemStatusWithoutALibraryFolder) {
  Sandbox sandbox;
  // A root below a plain file: no Library folder can exist or be made there.
  sandbox.writeFile("/blocker", "");
  // Moves the system root after the sandbox has set its own, so the Library lookup itself fails.
  // The code is 8 as for a missing item file; only the message tells the two apart.
  lp::setSystemRoot(sandbox.path("/blocker/root"));
  RecordingLogger logger;
  EXPECT_EQ(OSUtils::GetLoginItemStatus(&logger), 8);
  EXPECT_TRUE(logger.contains("Inside GetLoginItemStatus, PATH_TYPE_LIBRARY: " +
                              sandbox.path("/blocker/root/Library") + " not found"));
}

TEST(OSUtils, RosettaPromptIsNotNeededOnIntel) {
  RecordingLogger logger;
  EXPECT_FALSE(OSUtils::ShowRosettaInstallPrompt("/Applications/Old.app", &logger));
  const auto records = logger.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 50);
  EXPECT_EQ(records[0].message,
            "Inside ShowRosettaInstallPrompt, Intel platform, Rosetta not required");
}

TEST(OSUtils, OpenFileInFinderNeedsAPath) {
  // Takes away the usual ways to a desktop session bus. The call still returns true for a path, so
  // true does not prove that a window opened. The variables are not set again for later tests.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(OSUtils::OpenFileInFinder(""));
  EXPECT_TRUE(OSUtils::OpenFileInFinder("/Users/Shared/readme.txt"));
}

TEST(CPUUtils, DetailsLeaveOutWhatCannotBeRead) {
  Sandbox sandbox;
  // Only EXPECT follows, so even after a failed check the last line is reached and the kernel root
  // stops pointing into this sandbox.
  lp::setKernelFilesRoot(sandbox.path("/kernel"));
  sandbox.writeFile("/kernel/proc/cpuinfo",
                    "processor\t: 0\nmodel name\t: Example CPU\ncpu cores\t: 6\n");
  // One key the call fills and one it does not know: the first must be replaced and the second
  // must survive.
  std::map<std::string, std::string> details{{"name", "old"}, {"other", "kept"}};
  EXPECT_TRUE(KIVAUtils::HardwareUtils::CPUUtils::GetCPUDetails(details));
  EXPECT_EQ(details["name"], "Example CPU");
  EXPECT_EQ(details["numberOfCores"], "6");
  // Uses count because operator[] would itself add the missing key.
  EXPECT_EQ(details.count("frequencyInGHz"), 0u);  // no frequency setting
  EXPECT_EQ(details["other"], "kept");
  // The kernel gives this value in kHz: 2904000 / 1000000 = 2.904, printed with two decimals as
  // 2.90.
  sandbox.writeFile("/kernel/sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "2904000\n");
  EXPECT_TRUE(KIVAUtils::HardwareUtils::CPUUtils::GetCPUDetails(details));
  EXPECT_EQ(details["frequencyInGHz"], "2.90");
  lp::setKernelFilesRoot("");
}
