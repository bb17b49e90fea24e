/*
 * Gathers facts about the machine: graphics processors and displays, OpenGL version, free disk
 * space, memory and processor instruction sets. Most functions return false when the source cannot
 * be read and hand numbers back as text. The reading of system_profiler output and of CPUID
 * registers is separated from the calls that obtain them: GetGPUDetails runs the tool and passes
 * its output to readDisplayList, and GetSIMDInstructions passes the real CPUID instruction to
 * detectSIMDInstructions. Plist nodes used along the way are borrowed from the parsed tree and
 * stay valid only while that tree lives.
 */
#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/plist/Plist.h"
#include "platform/renderers/Renderers.h"
#include "platform/root/SystemRoot.h"
#include "platform/task/Task.h"
#include "platform/volumes/Volumes.h"
#include "utility/LogHooks.h"
#include "utility/LogLevel.h"
#include "utility/FileUtils.h"
#include "webinstaller/ui/HardwareUtils.h"

namespace lp = lumora::platform;

namespace KIVAUtils {
namespace HardwareUtils {
namespace {

constexpr const char* kComponent = "HardwareUtils";

// Returns at least one part: text without the separator comes back whole, and empty text gives one
// empty part. The separator must not be empty, since the search would then stop advancing.
std::vector<std::string> splitAt(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

// Gives an empty string for a missing key as well as for a value of another type, so callers need
// only one test.
std::string textOf(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::string();
  char* value = nullptr;
  // libplist hands back an allocated copy, which is why it is copied into a std::string and then
  // freed here.
  plist_get_string_val(node, &value);
  std::string text = value ? value : "";
  free(value);
  return text;
}

bool isEmptyDict(plist_t node) {
  return plist_get_node_type(node) == PLIST_DICT && plist_dict_get_size(node) == 0;
}

// The result is a node inside the dictionary's tree, so the caller must not free it. Null stands
// for both a missing key and a value that is no array.
plist_t arrayOf(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  return node && plist_get_node_type(node) == PLIST_ARRAY ? node : nullptr;
}

// Expects a number and a unit separated by one space: "2 GB" becomes "2000", "512 KB" becomes
// "0.512000" and "1536 MB" becomes "1536". Text with more or fewer parts gives an empty result,
// and the caller then leaves the memory field out.
std::string videoMemoryInMB(const std::string& text) {
  const std::vector<std::string> parts = splitAt(text, " ");
  if (text.empty() || parts.size() != 2) return std::string();
  if (parts[1] == "GB") return parts[0] + "000";
  if (parts[1] == "KB") {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", std::strtod(parts[0].c_str(), nullptr) / 1000);
    return buffer;
  }
  return parts[0];
}

// Appends one record per display, starting from a copy of the processor's fields. A display
// without a readable size keeps the "0" defaults and is still listed.
void addDisplay(plist_t display, const DisplayRecord& processor, std::vector<DisplayRecord>& displays) {
  DisplayRecord record = processor;
  if (plist_get_node_type(display) == PLIST_DICT) {
    if (textOf(display, "spdisplays_main") == "spdisplays_yes") record["isPrimary"] = "true";
    const std::string resolution = textOf(display, "_spdisplays_resolution");
    const std::vector<std::string> parts = splitAt(resolution, " x ");
    if (!resolution.empty() && parts.size() == 2) {
      const std::string width = parts[0];
      // From "2560 x 1440 @ 60.00Hz" the second part is "1440 @ 60.00Hz", cut at " @ " to "1440".
      // Without a refresh rate find returns npos and substr keeps the whole part.
      const std::string height = parts[1].substr(0, parts[1].find(" @ "));
      // Width and height are set together or not at all, so a record cannot mix a real value with
      // a default one.
      if (!width.empty() && !height.empty()) {
        record["widthInPixels"] = width;
        record["heightInPixels"] = height;
      }
    }
  }
  displays.push_back(record);
}

// On processors without CPUID this returns false and leaves the registers as they were; the caller
// must not read them then.
bool cpuidInstruction(uint32_t leaf, uint32_t subleaf, CpuidRegisters& out) {
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(leaf, subleaf, out.eax, out.ebx, out.ecx, out.edx);
  return true;
#else
  (void)leaf;
  (void)subleaf;
  (void)out;
  return false;
#endif
}

enum Register { EAX, EBX, ECX, EDX };

// Says where CPUID reports one feature: the leaf and subleaf to query, the register to look in and
// the bit, 0 to 31, within it.
struct FeatureBit {
  const char* name;
  uint32_t leaf;
  uint32_t subleaf;
  Register reg;
  int bit;
};

// The table order is the order in which names are reported. detectSIMDInstructions queries only
// the leaf and subleaf pairs 1/0, 7/0, 7/1 and 0x80000001/0, so an entry for any other pair also
// needs a query there, or its feature would not be found.
constexpr FeatureBit kFeatures[] = {
    {"HW_MMX", 1, 0, EDX, 23},          {"HW_SSE", 1, 0, EDX, 25},
    {"HW_SSE2", 1, 0, EDX, 26},         {"HW_SSE3", 1, 0, ECX, 0},
    {"HW_SSSE3", 1, 0, ECX, 9},         {"HW_SSE41", 1, 0, ECX, 19},
    {"HW_SSE42", 1, 0, ECX, 20},        {"HW_AES", 1, 0, ECX, 25},
    {"HW_AVX", 1, 0, ECX, 28},          {"HW_FMA3", 1, 0, ECX, 12},
    {"HW_RDRAND", 1, 0, ECX, 30},       {"HW_AVX2", 7, 0, EBX, 5},
    {"HW_BMI1", 7, 0, EBX, 3},          {"HW_BMI2", 7, 0, EBX, 8},
    {"HW_ADX", 7, 0, EBX, 19},          {"HW_MPX", 7, 0, EBX, 14},
    {"HW_SHA", 7, 0, EBX, 29},          {"HW_RDSEED", 7, 0, EBX, 18},
    {"HW_PREFETCHWT1", 7, 0, ECX, 0},   {"HW_RDPID", 7, 0, ECX, 22},
    {"HW_AVX512_F", 7, 0, EBX, 16},     {"HW_AVX512_CD", 7, 0, EBX, 28},
    {"HW_AVX512_PF", 7, 0, EBX, 26},    {"HW_AVX512_ER", 7, 0, EBX, 27},
    {"HW_AVX512_VL", 7, 0, EBX, 31},    {"HW_AVX512_BW", 7, 0, EBX, 30},
    {"HW_AVX512_DQ", 7, 0, EBX, 17},    {"HW_AVX512_IFMA", 7, 0, EBX, 21},
    {"HW_AVX512_VBMI", 7, 0, ECX, 1},   {"HW_AVX512_VPOPCNTDQ", 7, 0, ECX, 14},
    {"HW_AVX512_4FMAPS", 7, 0, EDX, 3}, {"HW_AVX512_4VNNIW", 7, 0, EDX, 2},
    {"HW_AVX512_VNNI", 7, 0, ECX, 11},  {"HW_AVX512_VBMI2", 7, 0, ECX, 6},
    {"HW_GFNI", 7, 0, ECX, 8},          {"HW_VAES", 7, 0, ECX, 9},
    {"HW_AVX512_VPCLMUL", 7, 0, ECX, 10}, {"HW_AVX512_BITALG", 7, 0, ECX, 12},
    {"HW_AVX512_BF16", 7, 1, EAX, 5},   {"HW_x64", 0x80000001, 0, EDX, 29},
    {"HW_ABM", 0x80000001, 0, ECX, 5},  {"HW_SSE4a", 0x80000001, 0, ECX, 6},
    {"HW_FMA4", 0x80000001, 0, ECX, 16}, {"HW_XOP", 0x80000001, 0, ECX, 11},
};

// The default branch stands for EDX, so each path returns a value.
uint32_t registerOf(const CpuidRegisters& r, Register reg) {
  switch (reg) {
    case EAX: return r.eax;
    case EBX: return r.ebx;
    case ECX: return r.ecx;
    default: return r.edx;
  }
}

}  // namespace

const std::map<OSUtils::OSArchitecture, std::string>& OSArchitectureNames() {
  return OSUtils::OSArchitectureNames();
}

// Every false return comes before the first record is added, so a failure leaves displays
// unchanged. True can still come with no records, when each item was skipped.
bool readDisplayList(const std::string& output, std::vector<DisplayRecord>& displays) {
  const auto list = lp::Plist::parse(output);
  if (!list) return false;
  plist_t root = list->raw();
  if (plist_get_node_type(root) != PLIST_ARRAY || plist_array_get_size(root) == 0) return false;
  // Only the first element of the root array is read; the tool is asked for a single data type.
  plist_t first = plist_array_get_item(root, 0);
  if (plist_get_node_type(first) != PLIST_DICT || plist_dict_get_size(first) == 0) return false;
  plist_t items = arrayOf(first, "_items");
  if (!items || plist_array_get_size(items) == 0) return false;
  for (uint32_t i = 0; i < plist_array_get_size(items); ++i) {
    plist_t item = plist_array_get_item(items, i);
    if (plist_get_node_type(item) != PLIST_DICT || isEmptyDict(item)) continue;
    DisplayRecord processor;
    const std::string model = textOf(item, "sppci_model");
    if (!model.empty()) processor["gpuModelName"] = model;
    std::string vram = textOf(item, "spdisplays_vram");
    // The memory size can stand under either of two keys, and the second is tried only when the
    // first gives nothing.
    if (vram.empty()) vram = textOf(item, "_spdisplays_vram");
    const std::string inMB = videoMemoryInMB(vram);
    if (!inMB.empty()) processor["vRAMInMB"] = inMB;
    // These defaults make the size and primary fields present in each record, even when no display
    // supplies them.
    processor["widthInPixels"] = "0";
    processor["heightInPixels"] = "0";
    processor["isPrimary"] = "false";
    // Every display starts from the processor's record, so a display
    // inherits nothing from the one listed before it.
    plist_t list = arrayOf(item, "spdisplays_ndrvs");
    // A graphics processor with no display attached is still reported, as one record of size 0 by
    // 0 that is not primary.
    if (!list || plist_array_get_size(list) == 0) {
      displays.push_back(processor);
      continue;
    }
    for (uint32_t d = 0; d < plist_array_get_size(list); ++d)
      addDisplay(plist_array_get_item(list, d), processor, displays);
  }
  return true;
}

// Takes the maximum over the renderers and skips those without a version. When none is known the
// result is "0", not an empty string.
std::string highestOpenGLVersion() {
  int highest = 0;
  if (const auto versions = lp::renderers::majorGLVersions())
    for (const auto& version : *versions)
      if (version) highest = std::max(highest, *version);
  return std::to_string(highest);
}

bool GetGPUDetails(std::vector<DisplayRecord>& displays, std::string& openGLVersion, void* /*logger*/) {
  // Set before the tool runs, so the caller has the OpenGL version even if the function then
  // returns false.
  openGLVersion = highestOpenGLVersion();
  std::string output;
  int status = 0;
  // The exit status is not looked at. Empty output is a failure, and anything else is judged by
  // whether readDisplayList can parse it.
  if (!lp::Task::run(lp::sysPath("/usr/sbin/system_profiler"), {"-xml", "SPDisplaysDataType"},
                     lp::Task::Output::kOutputAndError, output, status) ||
      output.empty())
    return false;
  return readDisplayList(output, displays);
}

// Uses decimal gigabytes with two places: 250000000000 bytes become "250.00". memoryText counts in
// units of 2^30 instead, so the two results cannot be compared directly.
std::string freeSpaceText(uint64_t freeBytes) {
  const float gigabytes = static_cast<float>(static_cast<double>(freeBytes) / 1e9);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2lf", static_cast<double>(gigabytes));
  return buffer;
}

bool GetFreeSpaceOnVolumes(std::map<std::string, std::string>& volumes) {
  const std::string folder = lp::sysPath("/Volumes");
  // The names are collected first so that the directory is closed again before any volume is
  // queried.
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
        names.push_back(entry->d_name);
    closedir(dir);
  }
  if (names.empty()) return false;
  for (const std::string& name : names) {
    struct statvfs stats {};
    // A volume that cannot be queried is left out and the others still count. The function returns
    // true as soon as the folder held any name, even if the map stays empty.
    if (statvfs(KIVAUtils::FileUtils::JoinedPath(folder, {name}).c_str(), &stats) != 0) continue;
    // f_bavail counts the blocks an ordinary user may still fill, in units of f_frsize. The cast
    // keeps the product in 64 bits whatever width the field has.
    volumes[name] = freeSpaceText(static_cast<uint64_t>(stats.f_bavail) * stats.f_frsize);
  }
  return true;
}

bool GetSystemDrive(std::string& volumeName, void* /*logger*/) {
  lp::VolumeFacts facts;
  if (!lp::volumeFactsOfPath(lp::sysPath("/"), facts)) return false;
  volumeName = facts.name;
  return true;
}

// The shift divides by 2^30 and rounds down: 17179869184 bytes give "16", and one byte less gives
// "15".
std::string memoryText(uint64_t bytes) { return std::to_string(bytes >> 30); }

bool GetMachineRAM(std::string& gigabytes, void* /*logger*/) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1, which would turn into a huge number once cast to unsigned.
  if (pages <= 0 || pageSize <= 0) return false;
  gigabytes = memoryText(static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize));
  return true;
}

// Takes the CPUID call as a parameter, so the decoding works on whatever registers that function
// supplies. On Arm it succeeds with no features and no vendor, which callers must tell apart from
// a failure.
bool detectSIMDInstructions(int osArchitecture, const CpuidFunction& cpuid,
                            std::vector<std::string>& features, std::string& vendorName) {
  if (osArchitecture == OSUtils::OS_ARCH_ARM64) {
    UtilLog(nullptr, kiva::INFO, kComponent, " Fetching SIMD instructions for Arm Architecture is not supported");
    return true;
  }
  UtilLog(nullptr, kiva::INFO, kComponent, "Detecting CPU SIMD instructions for Non Arm Architecture");
  CpuidRegisters leaf0, extended;
  // Leaf 0 gives the highest basic leaf and the vendor text. Without it nothing else can be
  // decoded, so only this query ends the function.
  if (!cpuid(0, 0, leaf0)) return false;
  cpuid(0x80000000, 0, extended);
  char vendor[13] = {};
  // The vendor text lies in EBX, EDX, ECX in that order, lowest byte first. An EBX of 0x756e6547
  // gives 0x47, 0x65, 0x6e, 0x75, which reads "Genu". The thirteenth byte stays zero and ends the
  // string.
  for (int i = 0; i < 4; ++i) {
    vendor[i] = static_cast<char>(leaf0.ebx >> (8 * i));
    vendor[4 + i] = static_cast<char>(leaf0.edx >> (8 * i));
    vendor[8 + i] = static_cast<char>(leaf0.ecx >> (8 * i));
  }
  vendorName = vendor;  // the 12 bytes, up to a NUL among them
  const uint32_t highest = leaf0.eax;
  const uint32_t highestExtended = extended.eax;
  std::map<std::pair<uint32_t, uint32_t>, CpuidRegisters> leaves;
  // A leaf above the reported maximum can return data belonging to another leaf, so each one is
  // queried only when the processor announces it. Leaves not queried are absent from the map, and
  // their features are passed over below.
  if (highest >= 1) cpuid(1, 0, leaves[{1, 0}]);
  if (highest >= 7) {
    cpuid(7, 0, leaves[{7, 0}]);
    cpuid(7, 1, leaves[{7, 1}]);
  }
  if (highestExtended >= 0x80000001) cpuid(0x80000001, 0, leaves[{0x80000001, 0}]);
  for (const FeatureBit& feature : kFeatures) {
    const auto found = leaves.find({feature.leaf, feature.subleaf});
    // The shift binds tighter than the "&", so this tests a single bit. For HW_AVX2, bit 5 of EBX
    // in leaf 7, a register value of 0x20 shifted right by 5 leaves 1 and the name is added.
    if (found != leaves.end() && (registerOf(found->second, feature.reg) >> feature.bit & 1u))
      features.push_back(feature.name);
  }
  // False here means that neither feature range was available. vendorName has been filled by then
  // all the same.
  return highest >= 1 || highestExtended >= 0x80000001;
}

bool GetSIMDInstructions(int osArchitecture, std::vector<std::string>& features, std::string& vendorName) {
  return detectSIMDInstructions(osArchitecture, cpuidInstruction, features, vendorName);
}

int getCachedOSArchitecture() {
  // Determined on the first call and kept for the life of the process; C++ makes this
  // initialisation happen once even with several threads. X64 is the starting value in case the
  // call sets nothing.
  static const int architecture = [] {
    OSUtils::OSArchitecture value = OSUtils::OS_ARCH_X64;
    OSUtils::GetCurrentOSArchitecture(value);
    return static_cast<int>(value);
  }();
  return architecture;
}

}  // namespace HardwareUtils
}  // namespace KIVAUtils
