#include "platform/system/SystemFacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/fileio/FileIO.h"
#include "platform/guard/Guarded.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"
#include "platform/url/PercentEncoding.h"

extern char** environ;

namespace lumora::platform {
namespace {

std::mutex& kernelRootMutex() {
  static std::mutex m;
  return m;
}

std::string& kernelRootValue() {
  static std::string value = "/";
  return value;
}

std::string& machineOverrideValue() {
  static std::string value;
  return value;
}

std::string kernelFile(const std::string& path) {
  const std::string root = kernelFilesRoot();
  return root == "/" ? path : root + path;
}

std::optional<std::string> readSmallFile(const std::string& path) {
  std::string content;
  if (!fileio::readFile(path, content)) return std::nullopt;
  return content;
}

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// /proc/cpuinfo as (key, value) pairs in file order.
std::vector<std::pair<std::string, std::string>> cpuInfo() {
  std::vector<std::pair<std::string, std::string>> entries;
  std::ifstream in(kernelFile("/proc/cpuinfo"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    entries.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return entries;
}

std::optional<std::string> firstCpuInfo(const char* key) {
  for (const auto& [k, v] : cpuInfo())
    if (k == key && !v.empty()) return v;
  return std::nullopt;
}

std::optional<int64_t> readInteger(const std::string& path) {
  const auto text = readSmallFile(path);
  if (!text) return std::nullopt;
  const std::string t = trim(*text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

std::optional<utsname> identify() {
  utsname u{};
  if (uname(&u) != 0) return std::nullopt;
  return u;
}

// The cpu type of a Mach-O or ELF image whose first bytes are `head`.
uint32_t read32(const unsigned char* p, bool bigEndian) {
  return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                   : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

std::vector<int32_t> imageArchitectures(const std::string& file) {
  std::vector<int32_t> types;
  std::ifstream in(file, std::ios::binary);
  if (!in) return types;
  unsigned char head[4096] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const size_t size = static_cast<size_t>(in.gcount());
  if (size < 8) return types;
  const uint32_t magicBE = read32(head, true);
  // Universal files keep their headers big-endian.
  if (magicBE == 0xCAFEBABE || magicBE == 0xCAFEBABF) {
    const size_t entry = magicBE == 0xCAFEBABE ? 20 : 32;
    const uint32_t count = read32(head + 4, true);
    if (count == 0 || count > 64) return types;  // a Java class file shares the magic
    for (uint32_t i = 0; i < count && 8 + (i + 1) * entry <= size; ++i)
      types.push_back(static_cast<int32_t>(read32(head + 8 + i * entry, true)));
    return types;
  }
  switch (magicBE) {
    case 0xFEEDFACE:
    case 0xFEEDFACF:  // big-endian thin image
      types.push_back(static_cast<int32_t>(read32(head + 4, true)));
      return types;
    case 0xCEFAEDFE:
    case 0xCFFAEDFE:  // little-endian thin image
      types.push_back(static_cast<int32_t>(read32(head + 4, false)));
      return types;
    default:
      break;
  }
  if (size >= 20 && std::memcmp(head, "\x7f" "ELF", 4) == 0) {
    const bool bigEndian = head[5] == 2;
    const unsigned machine = bigEndian ? (head[18] << 8 | head[19]) : (head[19] << 8 | head[18]);
    switch (machine) {
      case 3:  // EM_386
        types.push_back(kCpuTypeX86);
        break;
      case 62:  // EM_X86_64
        types.push_back(kCpuTypeX86_64);
        break;
      case 183:  // EM_AARCH64
        types.push_back(kCpuTypeArm64);
        break;
      default:
        break;
    }
  }
  return types;
}

std::string fileURL(const std::string& path) {
  return url::fileUrl(path, url::kUnreservedPath);
}

bool sessionBusReachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info;
  return runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> systemProductVersion() {
  const std::string file = sysPath(files::kSystemVersionPlist);
  struct stat info;
  if (stat(file.c_str(), &info) != 0 && errno == ENOENT) return std::string(kDefaultProductVersion);
  const auto plist = Plist::load(file);
  if (!plist) return std::nullopt;
  auto version = plist->getString("ProductVersion");
  if (!version || version->empty()) return std::nullopt;
  return version;
}

std::optional<std::string> kernelRelease() {
  const auto u = identify();
  if (!u) return std::nullopt;
  return std::string(u->release);
}

std::optional<std::string> machineName() {
  {
    std::lock_guard<std::mutex> hold(kernelRootMutex());
    if (!machineOverrideValue().empty()) return machineOverrideValue();
  }
  const auto u = identify();
  if (!u) return std::nullopt;
  const std::string machine = u->machine;
  if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0) return "i386";
  if (machine == "aarch64" || machine == "arm64") return std::string("arm64");
  return machine;
}

std::optional<int64_t> processTranslated() {
  const auto machine = machineName();
  if (machine && *machine == "arm64") return 1;
  return std::nullopt;
}

std::optional<std::string> cpuBrandString() {
  for (const char* key : {"model name", "Model", "Hardware"})
    if (auto v = firstCpuInfo(key)) return v;
  return std::nullopt;
}

std::optional<int64_t> cpuCoreCount() {
  const std::string base = kernelFile("/sys/devices/system/cpu");
  std::set<std::pair<int64_t, int64_t>> cores;
  if (DIR* dir = opendir(base.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
          name.find_first_not_of("0123456789", 3) != std::string::npos)
        continue;
      const std::string topology = base + "/" + name + "/topology/";
      const auto package = readInteger(topology + "physical_package_id");
      const auto core = readInteger(topology + "core_id");
      if (package && core) cores.emplace(*package, *core);
    }
    closedir(dir);
  }
  if (!cores.empty()) return static_cast<int64_t>(cores.size());
  std::set<std::string> packages;
  std::optional<int64_t> perPackage;
  for (const auto& [k, v] : cpuInfo()) {
    if (k == "physical id") packages.insert(v);
    if (k == "cpu cores" && !perPackage) perPackage = std::strtoll(v.c_str(), nullptr, 10);
  }
  if (perPackage && *perPackage > 0)
    return *perPackage * static_cast<int64_t>(packages.empty() ? 1 : packages.size());
  if (kernelFilesRoot() != "/") return std::nullopt;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<int64_t>(online);
  return std::nullopt;
}

std::optional<int64_t> cpuFrequencyHz() {
  const std::string cpufreq = kernelFile("/sys/devices/system/cpu/cpu0/cpufreq/");
  for (const char* name : {"base_frequency", "cpuinfo_max_freq"})
    if (auto kHz = readInteger(cpufreq + name); kHz && *kHz > 0) return *kHz * 1000;
  if (auto mhz = firstCpuInfo("cpu MHz")) {
    const double v = std::strtod(mhz->c_str(), nullptr);
    if (v > 0) return static_cast<int64_t>(v * 1e6 + 0.5);
  }
  return std::nullopt;
}

std::optional<uint64_t> physicalMemoryBytes() {
  std::ifstream in(kernelFile("/proc/meminfo"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 9, "MemTotal:") != 0) continue;
    char* end = nullptr;
    errno = 0;
    const unsigned long long kB = std::strtoull(line.c_str() + 9, &end, 10);
    if (errno != 0 || end == line.c_str() + 9 || kB == 0) return std::nullopt;
    return static_cast<uint64_t>(kB) * 1024;
  }
  return std::nullopt;
}

namespace {
std::optional<std::string> dmiText(const char* name) {
  auto text = readSmallFile(kernelFile(std::string("/sys/class/dmi/id/") + name));
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return text;
}
}  // namespace

std::optional<std::string> dmiProductSerial() { return dmiText("product_serial"); }
std::optional<std::string> dmiProductName() { return dmiText("product_name"); }

std::optional<std::string> defaultRouteInterface() {
  std::ifstream in(kernelFile("/proc/net/route"));
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // the column titles
  std::string best;
  unsigned long bestMetric = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refs, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refs >> use >> metric >> mask))
      continue;
    const unsigned long up = std::strtoul(flags.c_str(), nullptr, 16) & 0x1;  // RTF_UP
    if (!up || std::strtoul(destination.c_str(), nullptr, 16) != 0 ||
        std::strtoul(mask.c_str(), nullptr, 16) != 0)
      continue;
    const unsigned long m = std::strtoul(metric.c_str(), nullptr, 10);
    if (best.empty() || m < bestMetric) {
      best = iface;
      bestMetric = m;
    }
  }
  return best;
}

std::optional<std::array<uint8_t, 6>> interfaceHardwareAddress(const std::string& interface) {
  // The name comes from a kernel table; it must stay one path component.
  if (interface.empty() || interface == "." || interface == ".." ||
      interface.find('/') != std::string::npos)
    return std::nullopt;
  const auto text = readSmallFile(kernelFile("/sys/class/net/" + interface + "/address"));
  if (!text) return std::nullopt;
  std::array<uint8_t, 6> bytes{};
  const std::string t = trim(*text);
  if (t.size() != 17) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    if ((i < 5 && t[i * 3 + 2] != ':') || !std::isxdigit(static_cast<unsigned char>(t[i * 3])) ||
        !std::isxdigit(static_cast<unsigned char>(t[i * 3 + 1])))
      return std::nullopt;
    bytes[i] = static_cast<uint8_t>(std::strtoul(t.substr(i * 3, 2).c_str(), nullptr, 16));
  }
  return bytes;
}

std::string kernelFilesRoot() {
  std::lock_guard<std::mutex> hold(kernelRootMutex());
  return kernelRootValue();
}

void setKernelFilesRoot(const std::string& root) {
  std::lock_guard<std::mutex> hold(kernelRootMutex());
  std::string value = root.empty() ? "/" : root;
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  kernelRootValue() = value;
}

void setMachineNameOverride(const std::string& machine) {
  std::lock_guard<std::mutex> hold(kernelRootMutex());
  machineOverrideValue() = machine;
}

std::vector<int32_t> bundleExecutableArchitectures(const std::string& bundlePath) {
  if (bundlePath.empty()) return {};
  const auto info = Plist::load(bundlePath + "/Contents/Info.plist");
  if (!info) return {};
  const auto executable = info->getString("CFBundleExecutable");
  if (!executable || executable->empty() || executable->find('/') != std::string::npos)
    return {};
  return imageArchitectures(bundlePath + "/Contents/MacOS/" + *executable);
}

std::optional<int64_t> legacyLoginItemStatus(const std::string& itemPlist) {
  const auto facts = Plist::load(sysPath(kServiceManagementPlist));
  if (!facts) return 1;
  if (facts->getBool("Available").value_or(true) == false) return std::nullopt;
  if (const auto items = facts->getDict("LegacyItems"))
    if (const auto status = items->getInt(macPathOf(itemPlist))) return status;
  return 1;
}

bool revealInFileBrowser(const std::string& path) {
  if (path.empty()) return false;
  std::string absolute = path;
  if (absolute[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return false;
    absolute = std::string(cwd) + "/" + path;
  }
  if (!sessionBusReachable()) return true;  // no desktop session to show it in
  const std::string items = "array:string:" + fileURL(absolute);
  const char* argv[] = {"dbus-send",
                        "--session",
                        "--type=method_call",
                        "--dest=org.freedesktop.FileManager1",
                        "/org/freedesktop/FileManager1",
                        "org.freedesktop.FileManager1.ShowItems",
                        items.c_str(),
                        "string:",
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "dbus-send", &actions, nullptr,
                              const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    // The request is fire-and-forget, as on macOS; reap the sender when it ends.
    try {
      std::thread(lumora::guarded("dbus-send reaper", [pid] {
        int status;
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
      })).detach();
    } catch (...) {
    }
  }
  return true;
}

}  // namespace lumora::platform
