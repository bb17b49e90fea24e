/*
 * Checks what the sysinfo getters return when the kernel files, OS settings and display size
 * behind them are replaced by fixtures. A typical test writes files below the sandbox's /kernel,
 * calls a getter and compares both the bool result and the out argument, because getters differ in
 * what a failure does to out. The user agent tests do without the fixture: their result depends on
 * whether a thread is running the main run loop.
 */
#include "analytics/meridot-internal/meridot-core/sysinfo/SystemInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "platform/display/Display.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/SystemFacts.h"
#include "testing/Sandbox.h"

namespace meridot::sysinfo {
namespace {

namespace lp = lumora::platform;
using lumora::testing::Sandbox;
using meridot::testing::InstalledLogger;
using namespace std::chrono_literals;

// A sandbox whose /proc and /sys are the fixture files under "/kernel".
class SystemInfoTest : public ::testing::Test {
 protected:
  // The root is set through a free function, so it outlasts the test object. TearDown replaces it
  // while the sandbox member still exists.
  void SetUp() override { lp::setKernelFilesRoot(sandbox.path("/kernel")); }
  void TearDown() override { lp::setKernelFilesRoot(""); }
  void kernelFile(const std::string& path, const std::string& content) {
    sandbox.writeFile("/kernel" + path, content);
  }
  // Empty content: no such file.
  void replaceKernelFile(const std::string& path, const std::string& content) {
    // Removes what the previous case left, so a case with empty content finds no file. When there
    // is nothing to remove, the call just fails and its result is not used.
    std::remove(sandbox.path("/kernel" + path).c_str());
    if (!content.empty()) kernelFile(path, content);
  }

  Sandbox sandbox;
  InstalledLogger installed{meridot_loglevel_trace};
};

const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST_F(SystemInfoTest, DeviceIdIsTheSerialWhenItFitsThirtyTwoBytes) {
  struct Case {
    const char* name;
    std::string serial;  // empty: no file
    bool expected;
    std::string value;
  };
  // The longest serial accepted has 31 characters; one of 32 is refused whole, not cut short. The
  // newline at the end of the file is not part of the value.
  const std::string s31(31, 'C'), s32(32, 'C');
  const Case cases[] = {
      {"31 bytes", s31 + "\n", true, s31},
      {"32 bytes", s32 + "\n", false, "unknown"},
      {"40 bytes", std::string(40, 'C'), false, "unknown"},
      {"unreadable", "", false, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replaceKernelFile("/sys/class/dmi/id/product_serial", c.serial);
    // Shows that a failure writes to out here: "before" has to become "unknown".
    std::string out = "before";
    EXPECT_EQ(getDeviceId(out), c.expected);
    EXPECT_EQ(out, c.value);
  }
}

TEST_F(SystemInfoTest, ModelIsTheProductNameAndAMissingOneLeavesOutUntouched) {
  std::string out = "before";
  // Unlike the device id, a failed model lookup puts no placeholder in out.
  EXPECT_FALSE(getDeviceModel(out));
  EXPECT_EQ(out, "before");
  EXPECT_EQ(installed.log->count("error: sysinfo: Failed to get machine model"), 1u);
  kernelFile("/sys/class/dmi/id/product_name", "Example Book Pro\n");
  EXPECT_TRUE(getDeviceModel(out));
  EXPECT_EQ(out, "Example Book Pro");
}

TEST_F(SystemInfoTest, HardwareAddressOfTheDefaultRouteInterface) {
  struct Case {
    const char* name;
    std::string routes;  // empty: no route table
    bool expected;
    std::string value;
  };
  // The columns follow kRouteHeader. A default route has Destination and Mask 00000000, and Flags
  // must contain the up bit 0001, as 0003 does.
  const std::string eth0Default = "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  const std::string lanOnly = "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
  const std::string loDefault = "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
  // Differs from eth0Default in Flags alone: 0002 lacks the up bit, so this route must not count.
  const std::string downDefault = "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n";
  // Metric 50 beats the 100 of eth0Default. The case lists this route second, so taking the first
  // default route found would fail.
  const std::string wlanCheaper = "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n";
  const Case cases[] = {
      {"default route via eth0", kRouteHeader + lanOnly + eth0Default, true, "0a:1b:2c:3d:4e:5f"},
      {"lowest metric wins", kRouteHeader + eth0Default + wlanCheaper, true, "02:00:00:00:00:01"},
      {"no default route", kRouteHeader + lanOnly, false, ""},
      {"default route down", kRouteHeader + downDefault, false, ""},
      {"all-zero address", kRouteHeader + loDefault, false, ""},
      {"no route table", "", false, ""},
  };
  // The upper-case 0A must come back as 0a.
  kernelFile("/sys/class/net/eth0/address", "0A:1b:2c:3d:4e:5f\n");
  kernelFile("/sys/class/net/wlan0/address", "02:00:00:00:00:01\n");
  kernelFile("/sys/class/net/lo/address", "00:00:00:00:00:00\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replaceKernelFile("/proc/net/route", c.routes);
    std::string out = "before";
    EXPECT_EQ(getPrimaryMACAddress(out), c.expected);
    // A failure empties out here, where the model getter leaves it as it was.
    EXPECT_EQ(out, c.value);
  }
  // Two of the six cases succeed, and the other four log one line each.
  EXPECT_EQ(installed.log->count("error: sysinfo: GetMACAddress returned 0x00000005"), 4u);
}

TEST_F(SystemInfoTest, ProcessorMemoryAndTheirFailures) {
  std::string text = "before";
  uint64_t number = 7;
  // No kernel file has been written yet, so all three reads fail, and neither variable may change.
  EXPECT_FALSE(getCPUSummary(text));
  EXPECT_FALSE(getCPUSpeed(number));
  EXPECT_FALSE(getRAMSize(number));
  EXPECT_EQ(text, "before");
  EXPECT_EQ(number, 7u);
  for (const char* line :
       {"Failed to get cpu summary", "Failed to get cpu frequency", "Failed to get ram size"})
    EXPECT_EQ(installed.log->count(std::string("error: sysinfo: ") + line), 1u) << line;
  kernelFile("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz\n");
  kernelFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3000000\n");
  kernelFile("/proc/meminfo", "MemTotal:       16318480 kB\nMemFree:          123 kB\n");
  EXPECT_TRUE(getCPUSummary(text));
  EXPECT_EQ(text, "Example CPU @ 3.00GHz");
  EXPECT_TRUE(getCPUSpeed(number));
  // The cpufreq file holds kHz: 3000000 * 1000 = 3000000000 Hz.
  EXPECT_EQ(number, 3000000000u);
  EXPECT_TRUE(getRAMSize(number));
  // MemTotal counts units of 1024 bytes, so the result is 16710123520. The uint64_t keeps the
  // product from overflowing a 32-bit int.
  EXPECT_EQ(number, uint64_t{16318480} * 1024);
}

TEST_F(SystemInfoTest, FixedAndUnavailableValues) {
  std::string text;
  EXPECT_TRUE(getOSName(text));
  EXPECT_EQ(text, "Mac");
  EXPECT_TRUE(getPlatformInfo(text));
  const auto machine = lp::machineName().value_or("");
  const std::string expected = machine == "arm64" ? "Mac-ARM:64" : "Mac-x86:64";
  // The expected text above falls back to x86 for any name but arm64, so it is compared only on
  // the two machines it fits.
  if (machine == "x86_64" || machine == "arm64") {
    EXPECT_EQ(text, expected);
  }
  uint64_t disk = 0;
  EXPECT_TRUE(getDiskSize(disk));
  EXPECT_GT(disk, 0u);
  EXPECT_TRUE(getScreenResolution(text));
  // This is the answer before the test sets a size. The next call must follow the new size, so the
  // getter may not keep its first result.
  EXPECT_EQ(text, "1920x1080");
  lp::display::headless::setMainDisplayPixelSize(2560, 1440);
  EXPECT_TRUE(getScreenResolution(text));
  EXPECT_EQ(text, "2560x1440");
  lp::display::headless::setMainDisplayPixelSize(0, 0);
  text = "before";
  // Neither value is available: both getters return false and leave text alone.
  EXPECT_FALSE(getConnectionType(text));
  EXPECT_FALSE(getPenTouchSupport(text));
  EXPECT_EQ(text, "before");
}

TEST_F(SystemInfoTest, OSVersionAndLocaleComeFromTheRoot) {
  struct Case {
    const char* productVersion;
    const char* expected;
  };
  // Missing parts are filled with zeros, so 14 becomes 14.0.0, while three parts pass unchanged.
  for (const auto& c : {Case{"11.6", "11.6.0"}, Case{"10.15.7", "10.15.7"}, Case{"14", "14.0.0"}}) {
    sandbox.setOSVersion(c.productVersion, "20G165");
    std::string out;
    EXPECT_TRUE(getOSVersion(out));
    EXPECT_EQ(out, c.expected);
  }
  // The two arguments are spelled differently, de-DE and de_DE, so the check below shows that the
  // locale is returned and not the first language.
  sandbox.setPreferredLanguages({"de-DE", "en"}, "de_DE");
  std::string locale;
  EXPECT_TRUE(getLocale(locale));
  EXPECT_EQ(locale, "de_DE");
}

TEST_F(SystemInfoTest, OnlineFlagIsFalseUntilSet) {
  bool online = true;
  // The return value is true whether the flag is on or off; the state itself is in the argument.
  EXPECT_TRUE(isOnline(online));
  EXPECT_FALSE(online);
  setOnline(true);
  EXPECT_TRUE(isOnline(online));
  EXPECT_TRUE(online);
  setOnline(false);
  isOnline(online);
  EXPECT_FALSE(online);
}

TEST(SystemInfoUserAgent, ABlockedMainLoopGivesUnknownOnceAndForAll) {
  // Nobody pumps the main run loop in this process.
  const auto start = std::chrono::steady_clock::now();
  std::string agent;
  EXPECT_TRUE(getUserAgent(agent));
  const auto first = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(agent, "unknown");
  // The lower bound shows that the call really waited for the main loop, and the wide upper one
  // leaves room for a loaded machine. The second call has to finish within 500 ms, so it cannot go
  // through the same wait again.
  EXPECT_GE(first, 1900ms);
  EXPECT_LT(first, 15s);
  const auto again = std::chrono::steady_clock::now();
  agent.clear();
  EXPECT_TRUE(getUserAgent(agent));
  EXPECT_EQ(agent, "unknown");
  EXPECT_LT(std::chrono::steady_clock::now() - again, 500ms);
}

TEST(SystemInfoUserAgent, APumpedMainLoopAnswersTheWebViewsText) {
  auto& main = lp::RunLoop::main();
  std::atomic<bool> done{false};
  std::string agent;
  // Asks from a second thread while this one runs the main loop, which must turn for the answer to
  // arrive. agent is a plain string, so it is read only after the join.
  std::thread asker([&] {
    getUserAgent(agent);
    done = true;
  });
  EXPECT_TRUE(main.runUntil([&] { return done.load(); }, 20s));
  asker.join();
  EXPECT_EQ(agent, lp::display::kDefaultWebViewUserAgent);
  // The main thread itself asks without a hop.
  std::string again;
  EXPECT_TRUE(getUserAgent(again));
  EXPECT_EQ(again, agent);
}

}  // namespace
}  // namespace meridot::sysinfo
