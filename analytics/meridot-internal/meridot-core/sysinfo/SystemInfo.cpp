/*
 * Turns what the platform layer reports into the strings and numbers an analytics event carries.
 * Several getters share `answer`, which logs a missing value and leaves the caller's variable
 * alone, while others substitute a fallback text or number of their own. The platform string and
 * the user agent are built on the first request and kept in function-local statics, so whatever
 * that first call obtained, a fallback included, is what later calls return. The one piece of
 * state that changes afterwards is the online flag.
 */
#include "analytics/meridot-internal/meridot-core/sysinfo/SystemInfo.h"

#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/utils/AsyncHelper.h"
#include "analytics/tenra/Executors.h"
#include "analytics/tenra/Future.h"
#include "platform/display/Display.h"
#include "platform/locale/PreferredLanguages.h"
#include "platform/root/SystemRoot.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/SystemFacts.h"

#define SYSINFO_LOG(level, function, ...) \
  MERIDOT_LOG(meridot_loglevel_##level, "sysinfo", function, __FILE__, __LINE__, __VA_ARGS__)

namespace meridot::sysinfo {
namespace {

namespace lp = lumora::platform;

// Written by setOnline and read by isOnline, possibly on different threads, hence atomic.
std::atomic<bool> _g_isOnline{false};

// The serial number went into a 32-byte buffer with its terminating zero.
constexpr size_t kSerialBufferSize = 32;

// The x86 names are matched whole and the other families by prefix, so "armv7l" gives "ARM". Width
// is not told here: "x86_64" and "i386" both give "x86", and addressWidth separates them.
std::string architectureName() {
  const auto machine = lp::machineName();
  if (!machine) return "unknown";
  if (*machine == "x86_64" || *machine == "i386") return "x86";
  if (*machine == "arm64" || machine->compare(0, 3, "arm") == 0) return "ARM";
  if (machine->compare(0, 5, "sparc") == 0) return "SPARC";
  if (machine->compare(0, 3, "ppc") == 0) return "POWERPC";
  return "unknown";
}

// Whether the processor runs 64-bit code, as its machine name tells.
std::string addressWidth() {
  const auto machine = lp::machineName();
  if (!machine) {
    SYSINFO_LOG(error, "getOSBitVersion", "Failed");
    return "unknown";
  }
  // The size test keeps size() - 2 from wrapping below zero, which would make compare throw.
  // "x86_64" ends in "64" and gives "64"; "i386" ends in "86" and gives "32".
  return machine->size() > 2 && machine->compare(machine->size() - 2, 2, "64") == 0 ? "64" : "32";
}

// Writes a value the platform answered into `out`; without one, logs the
// failure and leaves `out` as it was.
template <typename Out, typename Value>
bool answer(const std::optional<Value>& value, Out& out, const char* function,
            const char* failure) {
  // A negative number counts as no answer: cast to uint64_t, -1 would become 18446744073709551615.
  // No string sorts below the empty one, so a text that is present passes even when empty.
  if (!value || *value < Value{}) {
    SYSINFO_LOG(error, function, "%s", failure);
    return false;
  }
  out = static_cast<Out>(*value);
  return true;
}

}  // namespace

bool getDeviceId(std::string& out) {
  const auto serial = lp::dmiProductSerial();
  // A serial of 31 characters passes and one of 32 does not, as the zero needs the last byte.
  // Unlike `answer`, this path overwrites `out` although it returns false.
  if (!serial || serial->size() >= kSerialBufferSize) {
    out = "unknown";
    return false;
  }
  out = *serial;
  return true;
}

bool getDeviceModel(std::string& out) {
  return answer(lp::dmiProductName(), out, "getDeviceModel", "Failed to get machine model");
}

bool getPlatformInfo(std::string& out) {
  static const std::string _g_platformInfo = [] {
    std::string os;
    getOSName(os);
    return os + "-" + architectureName() + ":" + addressWidth();
  }();
  out = _g_platformInfo;
  return true;
}

bool getOSName(std::string& out) {
  out = "Mac";
  return true;
}

bool getOSVersion(std::string& out) {
  long numbers[3] = {0, 0, 0};
  if (const auto version = lp::systemProductVersion()) {
    const char* p = version->c_str();
    for (long& n : numbers) {
      char* end = nullptr;
      n = std::strtol(p, &end, 10);
      // strtol leaves `end` at the first character it cannot use. For "13.4" that is the dot after
      // 13, then the terminating zero after 4, which ends the loop with 13, 4, 0. A part without
      // digits leaves `end` at `p` and counts as 0.
      if (end == p || *end != '.') break;
      p = end + 1;
    }
  } else {
    // The zeros stand in this case, so the caller gets "0.0.0" and true.
    SYSINFO_LOG(error, "getOSVersion", "Error getting system Major version");
    SYSINFO_LOG(error, "getOSVersion", "Error getting system Minor version");
    SYSINFO_LOG(error, "getOSVersion", "Error getting system BugFix version");
  }
  out = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
        std::to_string(numbers[2]);
  return true;
}

bool getCPUSummary(std::string& out) {
  return answer(lp::cpuBrandString(), out, "getCPUSummary", "Failed to get cpu summary");
}

bool getCPUSpeed(uint64_t& out) {
  return answer(lp::cpuFrequencyHz(), out, "getCPUSpeed", "Failed to get cpu frequency");
}

bool getRAMSize(uint64_t& out) {
  return answer(lp::physicalMemoryBytes(), out, "getRAMSize", "Failed to get ram size");
}

bool getDiskSize(uint64_t& out) {
  struct statvfs info {};
  if (statvfs(lp::sysPath("/").c_str(), &info) != 0) {
    SYSINFO_LOG(error, "getDiskSize", "failed to get disk size");
    out = 0;
    return true;
  }
  // f_blocks counts units of f_frsize bytes. Both are widened before the multiplication, since the
  // product soon outgrows 32 bits: 2000000 blocks of 4096 bytes are 8192000000 bytes.
  out = static_cast<uint64_t>(info.f_blocks) * static_cast<uint64_t>(info.f_frsize);
  return true;
}

bool getScreenResolution(std::string& out) {
  const auto size = lp::display::mainDisplayPixelSize();
  out = std::to_string(size.width) + "x" + std::to_string(size.height);
  return true;
}

bool getPrimaryMACAddress(std::string& out) {
  std::optional<std::array<uint8_t, 6>> address;
  if (const auto interface = lp::defaultRouteInterface(); interface && !interface->empty())
    address = lp::interfaceHardwareAddress(*interface);
  const bool allZero = address && *address == std::array<uint8_t, 6>{};
  if (!address || allZero) {
    // The kernel's general failure code, as when no primary interface matched.
    SYSINFO_LOG(error, "getPrimaryMACAddress", "GetMACAddress returned 0x%08x\n", 5u);
    out.clear();
    return false;
  }
  // Six pairs of digits, five colons and the terminating zero make 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", (*address)[0], (*address)[1],
                (*address)[2], (*address)[3], (*address)[4], (*address)[5]);
  SYSINFO_LOG(trace, "getPrimaryMACAddress", "This system's built-in MAC address is %s", text);
  out = text;
  return true;
}

bool getLocale(std::string& out) {
  out = lp::currentLocaleIdentifier();
  return true;
}

bool getUserAgent(std::string& out) {
  static const std::string _g_UserAgent = []() -> std::string {
    // The main thread reads the value directly: a task queued for it could not run while it sat
    // waiting for that task.
    if (lp::RunLoop::main().isCurrent()) return lp::display::defaultWebViewUserAgent();
    auto future =
        tenra::async(tenra::main_executor, [] { return lp::display::defaultWebViewUserAgent(); });
    return waitFor(std::move(future), std::string("unknown"), "userAgent",
                   std::chrono::milliseconds(50), std::chrono::milliseconds(2000));
  }();
  out = _g_UserAgent;
  return true;
}

bool getConnectionType(std::string&) { return false; }

bool getPenTouchSupport(std::string&) { return false; }

void setOnline(bool online) { _g_isOnline.store(online); }

bool isOnline(bool& out) {
  out = _g_isOnline.load();
  return true;
}

}  // namespace meridot::sysinfo
