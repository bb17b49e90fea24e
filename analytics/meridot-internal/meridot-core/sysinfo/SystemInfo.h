#pragma once
// What the machine says about itself in every analytics event. Each function
// returns true when it produced a value and false when the value is not
// available (the caller leaves the key out); `out` is written only where the
// function says so. Failures are logged (category "sysinfo"); nothing throws.
// Any thread may call them.

#include <cstdint>
#include <string>

namespace meridot::sysinfo {

// The DMI serial number; "unknown" and false when it cannot be read (it is
// readable by root only) or is 32 bytes or longer.
bool getDeviceId(std::string& out);
// The DMI product name.
bool getDeviceModel(std::string& out);
// OS name, "-", architecture ("x86", "ARM", ...), ":", address width;
// computed once: "Mac-x86:64" on x86_64.
bool getPlatformInfo(std::string& out);
// "Mac".
bool getOSName(std::string& out);
// major.minor.patch of the system version ("12.6" gives "12.6.0").
bool getOSVersion(std::string& out);
bool getCPUSummary(std::string& out);
bool getCPUSpeed(uint64_t& out);  // hertz
bool getRAMSize(uint64_t& out);   // bytes
// Total size of the volume of "/" in bytes; 0 (and still true) on failure.
bool getDiskSize(uint64_t& out);
// Width "x" height of the main display in pixels.
bool getScreenResolution(std::string& out);
// The hardware address of the default-route interface in "%02x:" form; false
// and empty `out` when there is no such interface or its address is all zeros.
bool getPrimaryMACAddress(std::string& out);
bool getLocale(std::string& out);
// The web view's default user agent, read once on the main thread: from
// another thread it waits up to 2000 ms for the main run loop, else it gives
// "unknown", which then stays for the process.
bool getUserAgent(std::string& out);
// Not available: false, `out` untouched.
bool getConnectionType(std::string& out);
bool getPenTouchSupport(std::string& out);

void setOnline(bool online);
// The flag set last (false until the network monitor reports online).
bool isOnline(bool& out);

}  // namespace meridot::sysinfo
