#pragma once
// What macOS answers about the running system, on Linux.
//
// - The system version is ProductVersion of files::kSystemVersionPlist under
//   the system root. Without that file the machine answers as macOS
//   kDefaultProductVersion; a file that is there but is no plist or has no
//   ProductVersion is an error.
// - The kernel and the machine come from uname; the processor from
//   /proc/cpuinfo and /sys/devices/system/cpu (read below kernelFilesRoot()).
// - The service-management answers come from kServiceManagementPlist under the
//   system root: a dictionary with
//     Available (bool, default true): whether the machine has service management;
//     LegacyItems (dictionary): raw login-item status by the item plist's macOS
//       path; an item not listed reports 1 (enabled), as a legacy login item
//       whose launch-agent plist is installed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora::platform {

inline constexpr const char* kDefaultProductVersion = "12.6";
inline constexpr const char* kServiceManagementPlist =
    "/private/var/db/lumora/ServiceManagement.plist";

// The system version text ("12.6", "10.15.7"); nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> systemProductVersion();

// uname's release ("6.1.0-18-amd64"); nullopt when uname fails.
std::optional<std::string> kernelRelease();

// uname's machine in macOS spelling: "i386" for every 32-bit Intel machine,
// "x86_64", "arm64" for aarch64; other machines as Linux names them.
std::optional<std::string> machineName();

// "sysctl.proc_translated": whether the process runs translated on an Arm
// machine. Linux runs our code natively, so the question that setting answers
// (is the hardware Arm?) gets 1 on arm64 machines; elsewhere the setting does
// not exist (nullopt).
std::optional<int64_t> processTranslated();

// "machdep.cpu.brand_string": /proc/cpuinfo's model name (or hardware name).
std::optional<std::string> cpuBrandString();
// "machdep.cpu.core_count": physical cores (distinct package and core ids),
// else cpuinfo's "cpu cores", else the processors online.
std::optional<int64_t> cpuCoreCount();
// The hardware CPU-frequency setting in Hz: cpufreq's base_frequency, else
// cpuinfo_max_freq (both in kHz), else cpuinfo's "cpu MHz"; nullopt when none.
std::optional<int64_t> cpuFrequencyHz();

// "hw.memsize": MemTotal of /proc/meminfo in bytes; nullopt when unreadable.
std::optional<uint64_t> physicalMemoryBytes();

// The machine's DMI serial number and product name (/sys/class/dmi/id), as
// the firmware gives them without the line end. The serial is readable by
// root only: nullopt for anyone else, and wherever the file is missing.
std::optional<std::string> dmiProductSerial();
std::optional<std::string> dmiProductName();

// The interface of the IPv4 default route (the main table's up route to
// 0.0.0.0/0 of lowest metric in /proc/net/route). nullopt when the table
// cannot be read; empty text when it holds no default route.
std::optional<std::string> defaultRouteInterface();
// The hardware address of a network interface as its six bytes; nullopt
// when the interface has none that is six bytes long.
std::optional<std::array<uint8_t, 6>> interfaceHardwareAddress(const std::string& interface);

// Tests answer as another machine: machineName() (and with it
// processTranslated() and the utility's architecture) gives `machine` ("arm64",
// "x86_64", ...) instead of uname's; empty restores uname.
void setMachineNameOverride(const std::string& machine);

// Where /proc and /sys are read from ("/" unless a test points it elsewhere;
// empty restores "/").
std::string kernelFilesRoot();
void setKernelFilesRoot(const std::string& root);

// Mach-O cpu types (as <mach/machine.h> numbers them).
inline constexpr int32_t kCpuTypeX86 = 7;
inline constexpr int32_t kCpuTypeX86_64 = 0x01000007;
inline constexpr int32_t kCpuTypeArm64 = 0x0100000C;

// The cpu types of a bundle's executable (Contents/MacOS/<CFBundleExecutable>
// of Contents/Info.plist), in the file's order: every slice of a Mach-O file,
// thin or universal; an ELF file gives its one machine in the same numbers.
// Empty when the path is no bundle or its executable is neither.
[[nodiscard]] std::vector<int32_t> bundleExecutableArchitectures(const std::string& bundlePath);

// The service-management status of the legacy login item whose plist lies at
// the macOS location itemPlist (0 not registered, 1 enabled, 2 requires
// approval, 3 not found); nullopt when the machine has no service management.
std::optional<int64_t> legacyLoginItemStatus(const std::string& itemPlist);

// Opens the desktop's file manager with the file selected (the freedesktop
// FileManager1 interface on the session bus, through dbus-send). False when
// no file URL can be made of the path; without a session bus nothing opens.
bool revealInFileBrowser(const std::string& path);

}  // namespace lumora::platform
