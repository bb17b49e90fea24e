// The hardware measurements (display list, renderers, volumes, memory,
// processor features) and the summary file they make in a sandbox, with the
// system_profiler stand-in answering through its pipe.

#include <gtest/gtest.h>
#include <json/json.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/renderers/Renderers.h"
#include "platform/root/MachineFiles.h"
#include "testing/OtherUser.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/ui/CompatibilityCheck.h"
#include "webinstaller/ui/HardwareUtils.h"
#include "webinstaller/ui/JsonText.h"
#include "webinstaller/ui/tests/SignInSupport.h"

namespace fs = std::filesystem;
namespace hw = KIVAUtils::HardwareUtils;
using Records = std::vector<hw::DisplayRecord>;

namespace {

// Nothing is escaped here or in the helpers built on it, so callers must pass finished markup: a
// bare "&" or "<" in a model name would make the whole fixture unreadable as a property list.
std::string plistOf(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

std::string str(const std::string& key, const std::string& value) {
  return "<key>" + key + "</key><string>" + value + "</string>";
}

// An empty resolution leaves the key out instead of writing an empty string, so display("") stands
// for a display that reports no size. A display that isn't main gets no key at all, not a "no"
// value.
std::string display(const std::string& resolution, bool main = false) {
  return "<dict>" + (resolution.empty() ? "" : str("_spdisplays_resolution", resolution)) +
         (main ? str("spdisplays_main", "spdisplays_yes") : "") + "</dict>";
}

// One graphics processor; `displays` empty leaves the display list out.
std::string gpu(const std::string& model, const std::string& vram, const std::vector<std::string>& displays) {
  std::string list;
  for (const std::string& d : displays) list += d;
  // An empty vram also drops its key, which pairs with record() leaving vRAMInMB out of the
  // expected result.
  return "<dict>" + str("sppci_model", model) + (vram.empty() ? "" : str("spdisplays_vram", vram)) +
         (displays.empty() ? "" : "<key>spdisplays_ndrvs</key><array>" + list + "</array>") + "</dict>";
}

// The nesting the reader has to walk: an outer array, its first dictionary, that dictionary's
// "_items" array, then one dictionary per processor. The failing cases of the DisplayList test
// each break one of these levels.
std::string displayList(const std::vector<std::string>& gpus) {
  std::string items;
  for (const std::string& g : gpus) items += g;
  return plistOf("<array><dict>" + str("_dataType", "SPDisplaysDataType") + "<key>_items</key><array>" + items +
                 "</array></dict></array>");
}

// Records compare equal only when they hold the same members, so an empty vram must omit vRAMInMB
// altogether. Setting it to "" would demand an empty member from the reader.
hw::DisplayRecord record(const std::string& model, const std::string& vram, const std::string& width,
                         const std::string& height, const std::string& primary) {
  hw::DisplayRecord r{{"gpuModelName", model}, {"widthInPixels", width}, {"heightInPixels", height},
                      {"isPrimary", primary}};
  if (!vram.empty()) r["vRAMInMB"] = vram;
  return r;
}

// Sizes are scaled by thousands: "4 GB" becomes 4000, while "2048 KB" is divided and keeps six
// decimals, 2.048000. A size that isn't exactly two words yields no vRAMInMB. Each display gives a
// record repeating its processor's model and memory, and a processor without displays still gives
// one record of zeros. "1920 x 1080 @ 60 Hz" loses its refresh rate, but "1600 Retina" keeps its
// suffix. If either half of the resolution is missing, both sides read "0".
TEST(DisplayList, FixturesGiveTheirRecords) {
  const struct {
    const char* name;
    std::string output;
    bool ok;
    Records records;
  } cases[] = {
      {"megabytes", displayList({gpu("A", "1536 MB", {})}), true, {record("A", "1536", "0", "0", "false")}},
      {"gigabytes", displayList({gpu("A", "4 GB", {})}), true, {record("A", "4000", "0", "0", "false")}},
      {"kilobytes", displayList({gpu("A", "2048 KB", {})}), true, {record("A", "2.048000", "0", "0", "false")}},
      {"no split in two", displayList({gpu("A", "1536MB", {}), gpu("B", "1 2 GB", {})}), true,
       {record("A", "", "0", "0", "false"), record("B", "", "0", "0", "false")}},
      {"second vram key",
       displayList({"<dict>" + str("sppci_model", "A") + str("_spdisplays_vram", "2 GB") + "</dict>"}), true,
       {record("A", "2000", "0", "0", "false")}},
      {"retina", displayList({gpu("A", "", {display("2560 x 1600 Retina", true)})}), true,
       {record("A", "", "2560", "1600 Retina", "true")}},
      {"refresh rate", displayList({gpu("A", "", {display("1920 x 1080 @ 60 Hz")})}), true,
       {record("A", "", "1920", "1080", "false")}},
      {"main, then no resolution",
       displayList({gpu("A", "8 GB", {display("2560 x 1440", true), display("")}), gpu("B", "", {display("800 x 600")})}),
       true,
       {record("A", "8000", "2560", "1440", "true"), record("A", "8000", "0", "0", "false"),
        record("B", "", "800", "600", "false")}},
      {"odd resolution", displayList({gpu("A", "", {display("wide"), display(" x 600")})}), true,
       {record("A", "", "0", "0", "false"), record("A", "", "0", "0", "false")}},
      {"empty processor skipped", displayList({"<dict/>", gpu("B", "", {})}), true, {record("B", "", "0", "0", "false")}},
      {"empty array", plistOf("<array/>"), false, {}},
      {"empty first dictionary", plistOf("<array><dict/></array>"), false, {}},
      {"empty items", plistOf("<array><dict><key>_items</key><array/></dict></array>"), false, {}},
      {"no property list", "system_profiler: something went wrong\n", false, {}},
      {"root not an array", plistOf("<dict/>"), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Records records;
    // Cases with ok false also expect an empty list, so a failed read must leave no partial
    // records behind.
    EXPECT_EQ(hw::readDisplayList(c.output, records), c.ok);
    EXPECT_EQ(records, c.records);
  }
}

// A renderer that answers -1 is passed over, so 2, -1, 4 gives "4". When all answer -1, or the
// query itself fails, the text is "0" rather than empty, even though the failing case lists a
// version 4.
TEST(Renderers, HighestMajorVersionOfThoseThatAnswer) {
  const struct {
    const char* facts;
    const char* version;
  } cases[] = {
      {"<key>MajorVersions</key><array><integer>-1</integer><integer>-1</integer></array>", "0"},
      {"<key>QueryFails</key><true/><key>MajorVersions</key><array><integer>4</integer></array>", "0"},
      {"<key>MajorVersions</key><array><integer>2</integer><integer>-1</integer><integer>4</integer></array>", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.facts);
    // A new sandbox for each case keeps the facts of one round from reaching the next. The facts
    // file has to be in place before the version is asked for.
    lumora::testing::Sandbox box;
    box.writeFile(lumora::platform::renderers::kRendererFactsPlist, plistOf(std::string("<dict>") + c.facts + "</dict>"));
    EXPECT_EQ(hw::highestOpenGLVersion(), c.version);
  }
}

// The two texts use different units. Free space is counted in units of 1000000000 bytes with two
// decimals, so 17004999999 bytes read "17.00". Memory is counted in units of 2^30 bytes and cut to
// a whole number, so eight and a half units read "8", not "9".
TEST(Measurements, FreeSpaceAndMemoryTexts) {
  EXPECT_EQ(hw::freeSpaceText(1500000000ull), "1.50");
  EXPECT_EQ(hw::freeSpaceText(17000000000ull + 4999999ull), "17.00");
  EXPECT_EQ(hw::freeSpaceText(0), "0.00");
  EXPECT_EQ(hw::memoryText(17179869184ull), "16");
  EXPECT_EQ(hw::memoryText(8ull << 30), "8");
  EXPECT_EQ(hw::memoryText((17ull << 30) / 2), "8");
  // The expected value comes from the page count and page size of the machine running the test, so
  // no fixed amount of memory is assumed.
  std::string ram;
  ASSERT_TRUE(hw::GetMachineRAM(ram, nullptr));
  EXPECT_EQ(ram, hw::memoryText(static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE))));
}

// The lookup uses at(), so a value without a name raises an exception instead of quietly giving an
// empty one. The cast makes such a value, since no enumerator in use here is 3.
TEST(Measurements, UnknownArchitectureValueThrows) {
  EXPECT_EQ(hw::OSArchitectureNames().at(KIVAUtils::OSUtils::OS_ARCH_X64), "OS_ARCH_X64");
  EXPECT_THROW(hw::OSArchitectureNames().at(static_cast<KIVAUtils::OSUtils::OSArchitecture>(3)), std::out_of_range);
}

// A CPUID that answers from a table; leaves it lacks read as zeros.
struct FakeCpu {
  // Keyed by leaf and subleaf together. Tests fill it through operator[], which starts a new entry
  // as zeros, so they set only the bits they care about.
  std::map<std::pair<uint32_t, uint32_t>, hw::CpuidRegisters> leaves;
  // The returned function holds a pointer to this object, not a copy of the table: the FakeCpu
  // must outlive it, and leaves changed later are seen by later calls.
  hw::CpuidFunction function() const {
    return [this](uint32_t leaf, uint32_t subleaf, hw::CpuidRegisters& out) {
      const auto found = leaves.find({leaf, subleaf});
      out = found == leaves.end() ? hw::CpuidRegisters{} : found->second;
      // Each query succeeds, so in these tests only the limits reported by leaves 0 and 0x80000000
      // can tell the code to stop reading.
      return true;
    };
  }
};

FakeCpu cpuWith(uint32_t highest, uint32_t highestExtended) {
  FakeCpu cpu;
  // "GenuineIntel" in EBX, EDX, ECX.
  cpu.leaves[{0, 0}] = {highest, 0x756e6547, 0x6c65746e, 0x49656e69};
  // Extended leaves have a limit of their own, separate from the one in leaf 0. Both are returned
  // in EAX, the first register of the initializer.
  cpu.leaves[{0x80000000, 0}] = {highestExtended, 0, 0, 0};
  return cpu;
}

// Sets one bit at a time and expects exactly one name back, which shows both that the bit is the
// right one and that no feature waits for another's bit: HW_AVX2 is listed even with HW_AVX clear.
// The rows also stand in the order in which the features must be reported, so a new feature has to
// be inserted at its place in that order.
TEST(SIMD, EachFeatureHasItsBit) {
  // Indexes into the register pointer arrays below, so the order must stay EAX, EBX, ECX, EDX.
  enum { A, B, C, D };
  const struct {
    const char* name;
    uint32_t leaf, subleaf;
    int reg, bit;
  } bits[] = {
      {"HW_MMX", 1, 0, D, 23}, {"HW_SSE", 1, 0, D, 25}, {"HW_SSE2", 1, 0, D, 26}, {"HW_SSE3", 1, 0, C, 0},
      {"HW_SSSE3", 1, 0, C, 9}, {"HW_SSE41", 1, 0, C, 19}, {"HW_SSE42", 1, 0, C, 20}, {"HW_AES", 1, 0, C, 25},
      {"HW_AVX", 1, 0, C, 28}, {"HW_FMA3", 1, 0, C, 12}, {"HW_RDRAND", 1, 0, C, 30}, {"HW_AVX2", 7, 0, B, 5},
      {"HW_BMI1", 7, 0, B, 3}, {"HW_BMI2", 7, 0, B, 8}, {"HW_ADX", 7, 0, B, 19}, {"HW_MPX", 7, 0, B, 14},
      {"HW_SHA", 7, 0, B, 29}, {"HW_RDSEED", 7, 0, B, 18}, {"HW_PREFETCHWT1", 7, 0, C, 0},
      {"HW_RDPID", 7, 0, C, 22}, {"HW_AVX512_F", 7, 0, B, 16}, {"HW_AVX512_CD", 7, 0, B, 28},
      {"HW_AVX512_PF", 7, 0, B, 26}, {"HW_AVX512_ER", 7, 0, B, 27}, {"HW_AVX512_VL", 7, 0, B, 31},
      {"HW_AVX512_BW", 7, 0, B, 30}, {"HW_AVX512_DQ", 7, 0, B, 17}, {"HW_AVX512_IFMA", 7, 0, B, 21},
      {"HW_AVX512_VBMI", 7, 0, C, 1}, {"HW_AVX512_VPOPCNTDQ", 7, 0, C, 14}, {"HW_AVX512_4FMAPS", 7, 0, D, 3},
      {"HW_AVX512_4VNNIW", 7, 0, D, 2}, {"HW_AVX512_VNNI", 7, 0, C, 11}, {"HW_AVX512_VBMI2", 7, 0, C, 6},
      {"HW_GFNI", 7, 0, C, 8}, {"HW_VAES", 7, 0, C, 9}, {"HW_AVX512_VPCLMUL", 7, 0, C, 10},
      {"HW_AVX512_BITALG", 7, 0, C, 12}, {"HW_AVX512_BF16", 7, 1, A, 5}, {"HW_x64", 0x80000001, 0, D, 29},
      {"HW_ABM", 0x80000001, 0, C, 5}, {"HW_SSE4a", 0x80000001, 0, C, 6}, {"HW_FMA4", 0x80000001, 0, C, 16},
      {"HW_XOP", 0x80000001, 0, C, 11},
  };
  // Catches a row lost or added by accident. Change the number along with the table.
  ASSERT_EQ(std::size(bits), 44u);
  // Gathers the bits of all rows across the loop, for the order check after it.
  FakeCpu all = cpuWith(7, 0x80000001);
  for (const auto& b : bits) {
    SCOPED_TRACE(b.name);
    FakeCpu cpu = cpuWith(7, 0x80000001);
    // operator[] may insert the leaf, but references into a std::map stay valid across later
    // insertions, so the pointers taken from r and every remain good.
    hw::CpuidRegisters& r = cpu.leaves[{b.leaf, b.subleaf}];
    hw::CpuidRegisters& every = all.leaves[{b.leaf, b.subleaf}];
    uint32_t* regs[] = {&r.eax, &r.ebx, &r.ecx, &r.edx};
    uint32_t* everyRegs[] = {&every.eax, &every.ebx, &every.ecx, &every.edx};
    *regs[b.reg] |= 1u << b.bit;
    *everyRegs[b.reg] |= 1u << b.bit;
    std::vector<std::string> features;
    std::string vendor;
    EXPECT_TRUE(hw::detectSIMDInstructions(1, cpu.function(), features, vendor));
    EXPECT_EQ(features, std::vector<std::string>{b.name});
    EXPECT_EQ(vendor, "GenuineIntel");
  }
  std::vector<std::string> features, order;
  std::string vendor;
  EXPECT_TRUE(hw::detectSIMDInstructions(1, all.function(), features, vendor));
  for (const auto& b : bits) order.push_back(b.name);
  // With all bits set, the list must match the table's order, not just its contents.
  EXPECT_EQ(features, order);
}

// A leaf is read only if the matching limit reaches it. With a highest leaf of 6, leaf 1 gives
// HW_SSE2 but leaf 7 is left alone even though its bit is set. The extended range counts
// separately: a highest leaf of 0 with 0x80000001 still gives HW_x64. Only when neither range
// offers a feature leaf does detection return false.
TEST(SIMD, LeafLimitsDecideWhatIsRead) {
  const struct {
    const char* name;
    uint32_t highest, highestExtended;
    bool ok;
    std::vector<std::string> features;
  } cases[] = {
      {"no leaves", 0, 0x80000000, false, {}},
      {"leaf 1 only", 6, 0x80000000, true, {"HW_SSE2"}},
      {"extended only", 0, 0x80000001, true, {"HW_x64"}},
      {"all", 7, 0x80000008, true, {"HW_SSE2", "HW_AVX2", "HW_x64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCpu cpu = cpuWith(c.highest, c.highestExtended);
    // The same three bits are set in each case, so any difference in the result comes from the
    // limits alone.
    cpu.leaves[{1, 0}].edx = 1u << 26;
    cpu.leaves[{7, 0}].ebx = 1u << 5;
    cpu.leaves[{0x80000001, 0}].edx = 1u << 29;
    std::vector<std::string> features;
    std::string vendor;
    EXPECT_EQ(hw::detectSIMDInstructions(1, cpu.function(), features, vendor), c.ok);
    EXPECT_EQ(features, c.features);
    // The vendor comes from leaf 0 and is filled in even for the case that returns false.
    EXPECT_EQ(vendor, "GenuineIntel");
  }
}

TEST(SIMD, ArmGetsNoListAndKeepsTheVendor) {
  FakeCpu cpu = cpuWith(7, 0x80000001);
  // With every bit of this register set, any reading of leaf 1 would show up as features in the
  // list.
  cpu.leaves[{1, 0}].edx = ~0u;
  std::vector<std::string> features;
  // A value that can't come from the fake processor, so a write to vendor would be noticed. Arm
  // still returns true: having no list is not a failure there.
  std::string vendor = "untouched";
  EXPECT_TRUE(hw::detectSIMDInstructions(KIVAUtils::OSUtils::OS_ARCH_ARM64, cpu.function(), features, vendor));
  EXPECT_TRUE(features.empty());
  EXPECT_EQ(vendor, "untouched");
}

// Checks the real CPUID path against the kernel's own view of the processor. The kernel uses other
// names, such as "lm" for HW_x64, hence the pairs at the end.
TEST(SIMD, ThisMachineAgreesWithProcCpuinfo) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "CPUID is read on x86_64 only";
#endif
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(in, line))
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line.substr(line.find(':') + 1));
      for (std::string w; words >> w;) flags.insert(w);
      // The file repeats the flags for each logical processor, and the first set is enough.
      break;
    }
  if (flags.empty()) GTEST_SKIP() << "no flags in /proc/cpuinfo";
  std::vector<std::string> features;
  std::string vendor;
  ASSERT_TRUE(hw::GetSIMDInstructions(KIVAUtils::OSUtils::OS_ARCH_X64, features, vendor));
  // The vendor is three registers of four characters each.
  EXPECT_EQ(vendor.size(), 12u);
  const std::set<std::string> found(features.begin(), features.end());
  const std::pair<const char*, const char*> names[] = {
      {"mmx", "HW_MMX"}, {"sse2", "HW_SSE2"}, {"ssse3", "HW_SSSE3"}, {"sse4_2", "HW_SSE42"},
      {"aes", "HW_AES"}, {"avx", "HW_AVX"},  {"avx2", "HW_AVX2"},   {"lm", "HW_x64"}};
  // Both sides are sets, so each count is 0 or 1 and the comparison fails in both directions: a
  // feature the kernel lists but detection misses, and one detection invents.
  for (const auto& [flag, name] : names) EXPECT_EQ(flags.count(flag), found.count(name)) << flag;
}

// A sandbox whose graphics come from a display-list fixture through the
// system_profiler stand-in and whose renderers report version 3.
class Summary : public ::testing::Test {
 protected:
  explicit Summary(const std::string& consoleUser = "") : box(options(consoleUser)) {}
  // Static because it runs while box is being constructed, before the fixture's members can be
  // used.
  static lumora::testing::Sandbox::Options options(const std::string& consoleUser) {
    lumora::testing::Sandbox::Options o;
    o.consoleUser = consoleUser;
    return o;
  }
  // Gives the defaults for each test: one display and renderer version 3. A test that needs
  // something else calls useDisplays() or useScenario() again, which writes the same files anew.
  void SetUp() override {
    box.installProgram("/usr/sbin/system_profiler", SYSTEM_PROFILER_STANDIN);
    box.writeFile(lumora::platform::renderers::kRendererFactsPlist,
                  plistOf("<dict><key>MajorVersions</key><array><integer>3</integer></array></dict>"));
    useDisplays(displayList({gpu("Model A", "1536 MB", {display("2560 x 1600 Retina", true)})}));
  }
  // The environment belongs to the whole process, so a variable left set would point later tests
  // at a scenario from a sandbox that is gone.
  void TearDown() override { unsetenv("LUMORA_SYSTEM_PROFILER_SCENARIO"); }
  void useDisplays(const std::string& fixture) {
    const std::string file = box.writeFile("/tmp/displays.plist", fixture);
    useScenario("<dict>" + str("DisplaysFixture", file) + "</dict>");
  }
  // The scenario is replaced as a whole, so a test passing DrmFolder here also drops the
  // DisplaysFixture set by SetUp().
  void useScenario(const std::string& dict) {
    setenv("LUMORA_SYSTEM_PROFILER_SCENARIO", box.writeFile("/tmp/profiler-scenario.plist", plistOf(dict)).c_str(), 1);
  }
  // A path as seen inside the sandbox. It can go to the box's own methods as it is, but direct
  // filesystem calls need box.path() around it.
  std::string folder() const { return "/Users/" + box.consoleUser() + "/Library/Logs/Lumora/ZQZ"; }
  // Uses EXPECT rather than ASSERT because a fatal assertion can't be used in a function that
  // returns a value. On unreadable text the caller still gets a Json::Value, and the raw summary
  // is printed.
  Json::Value fetch(std::string& summary) {
    EXPECT_TRUE(hw::FetchHardwareSummary(summary, nullptr));
    Json::Value parsed;
    EXPECT_TRUE(webinstaller::parseJson(summary, parsed)) << summary;
    return parsed;
  }

  lumora::testing::Sandbox box;
};

// Walks objects and arrays down to their leaves, where a number, a boolean or a null fails alike.
// The path grows on the way, so a bad display flag is reported as ".displays[].isPrimary".
void expectLeavesAreStrings(const Json::Value& v, const std::string& where) {
  if (v.isObject()) {
    for (const std::string& name : v.getMemberNames()) expectLeavesAreStrings(v[name], where + "." + name);
  } else if (v.isArray()) {
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) expectLeavesAreStrings(v[i], where + "[]");
  } else {
    EXPECT_TRUE(v.isString()) << where;
  }
}

TEST_F(Summary, OneLineOfStringsInTheWritersOrder) {
  std::string summary;
  const Json::Value s = fetch(summary);
  ASSERT_FALSE(summary.empty());
  // The first line break found must be the last character, so the text is a single line ending in
  // a newline. The check for emptiness above keeps size() - 1 from wrapping round.
  EXPECT_EQ(summary.find('\n'), summary.size() - 1);
  Json::FastWriter writer;
  // Parsing and writing back must reproduce the text byte for byte, so any extra space or
  // differently ordered member shows up.
  EXPECT_EQ(summary, writer.write(s)) << "compact, members in the writer's order";
  expectLeavesAreStrings(s, "");
  EXPECT_EQ(s["os"]["type"].asString(), "mac");
  EXPECT_EQ(s["os"]["version"].asString(), "12.6.0");
  EXPECT_EQ(s["os"]["name"].asString(), "Mac OS 12.6.0");
  EXPECT_TRUE(std::regex_match(s["dpiRatio"].asString(), std::regex("[0-9]+\\.[0-9]{6}"))) << s["dpiRatio"];
  EXPECT_EQ(s["openGLVersion"].asString(), "3");
  std::string ram;
  hw::GetMachineRAM(ram, nullptr);
  EXPECT_EQ(s["ramInGB"].asString(), ram);
  EXPECT_TRUE(s["processor"].isMember("name"));
  Json::Value display(Json::objectValue);
  display["gpuModelName"] = "Model A";
  display["vRAMInMB"] = "1536";
  display["widthInPixels"] = "2560";
  display["heightInPixels"] = "1600 Retina";
  display["isPrimary"] = "true";
  Json::Value displays(Json::arrayValue);
  displays.append(display);
  // Compares the whole array, so an additional display or an unexpected member fails too.
  EXPECT_EQ(s["displays"], displays);
  ASSERT_EQ(s["volumes"].size(), 1u);
  EXPECT_EQ(s["volumes"][0]["name"].asString(), "Macintosh HD");
  EXPECT_EQ(s["volumes"][0]["isPrimary"].asString(), "true");
  EXPECT_TRUE(std::regex_match(s["volumes"][0]["freeSpaceInGB"].asString(), std::regex("[0-9]+\\.[0-9]{2}")));
  EXPECT_FALSE(s.isMember("zqzVersion")) << "no desktop app";
  // The saved file holds exactly the text handed to the caller, final newline included.
  EXPECT_EQ(box.readFile(folder() + "/hardwareConfig.json"), summary);
}

TEST_F(Summary, TheInstalledDesktopAppGivesItsVersion) {
  std::string app;
  ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_LUMORA_UTILITIES, app));
  fs::create_directories(app + "/ZQZ/Lumora.app/Contents");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the summary is fetched.
  std::ofstream(app + "/ZQZ/Lumora.app/Contents/Info.plist")
      << plistOf("<dict>" + str("CFBundleShortVersionString", "6.3.1") + "</dict>");
  std::string summary;
  EXPECT_EQ(fetch(summary)["zqzVersion"].asString(), "6.3.1");
}

// The system volume is called "Data Disk" here, and "Data" counts as primary because its name is
// contained in that one. "Macintosh HD" is not contained in it and loses the mark it has in the
// default setup.
TEST_F(Summary, AVolumeNamedByPartOfTheSystemVolumesNameIsPrimary) {
  box.writeFile(lumora::platform::files::kVolumeFactsPlist,
                plistOf("<dict><key>/</key><dict>" + str("VolumeName", "Data Disk") + "</dict></dict>"));
  // The link target is relative to /Volumes, so it leads to the sandbox's root and not to that of
  // the real machine.
  fs::create_directory_symlink("..", box.path("/Volumes/Data"));
  std::string summary;
  const Json::Value s = fetch(summary);
  // Keyed by name, so the test doesn't depend on the order in which the volumes are listed.
  std::map<std::string, std::string> primary;
  for (const Json::Value& v : s["volumes"]) primary[v["name"].asString()] = v["isPrimary"].asString();
  EXPECT_EQ(primary, (std::map<std::string, std::string>{{"Data", "true"}, {"Macintosh HD", "false"}}));
}

// A measurement that fails is left out rather than written empty, and the fetch as a whole still
// succeeds. The renderer facts still say version 3, yet openGLVersion is missing: it goes together
// with the display list. Memory and dpiRatio don't depend on either and stay.
TEST_F(Summary, FailedMeasurementsLeaveTheirMembersOut) {
  fs::remove(box.path("/Volumes/Macintosh HD"));
  useDisplays(plistOf("<array/>"));
  std::string summary;
  const Json::Value s = fetch(summary);
  EXPECT_FALSE(s.isMember("volumes"));
  EXPECT_FALSE(s.isMember("displays"));
  EXPECT_FALSE(s.isMember("openGLVersion"));
  EXPECT_TRUE(s.isMember("ramInGB"));
  EXPECT_TRUE(s.isMember("dpiRatio"));
}

// A marker that is accepted has its content returned in place of the measurement, and then no
// hardwareConfig.json is written. It has to be a regular file that neither group nor others can
// write; otherwise it is ignored and the measurement runs as usual.
TEST_F(Summary, MarkersThatMayBeTrustedReplaceTheMeasurement) {
  const std::string marker = folder() + "/HWCheckMarker.trace";
  const struct {
    const char* name;
    int mode;
    bool link;
    bool replaces;
  } cases[] = {
      {"plain", 0644, false, true},
      {"writable by others", 0666, false, false},
      {"writable by the group", 0664, false, false},
      {"a link to a file", 0644, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous round left, since the last check relies on whether this round wrote
    // the file. remove() accepts a missing file, and on a link it removes the link, not its
    // target.
    fs::remove(box.path(folder() + "/hardwareConfig.json"));
    fs::remove(box.path(marker));
    if (c.link) {
      const std::string target = box.writeFile("/tmp/elsewhere.trace", "{}");
      fs::create_symlink(target, box.path(marker));
    } else {
      box.writeFile(marker, "{}");
      // Set explicitly, because the mode a file gets at creation is cut by the process's umask and
      // 0666 might not survive it.
      chmod(box.path(marker).c_str(), static_cast<mode_t>(c.mode));
    }
    std::string summary;
    ASSERT_TRUE(hw::FetchHardwareSummary(summary, nullptr));
    EXPECT_EQ(summary == "{}", c.replaces) << summary;
    EXPECT_EQ(box.exists(folder() + "/hardwareConfig.json"), !c.replaces);
  }
}

// With a plain file where the Lumora folder belongs, ZQZ can't be created below it. Saving is
// secondary: the caller still gets the full summary.
TEST_F(Summary, AFolderThatCannotBeMadeLeavesTheSummaryUnwritten) {
  box.writeFile("/Users/" + box.consoleUser() + "/Library/Logs/Lumora", "a file in the way");
  std::string summary;
  const Json::Value s = fetch(summary);
  EXPECT_TRUE(s.isMember("os"));
  EXPECT_FALSE(box.exists(folder()));
}

// Covers a link at the file's place and then one at the folder's. In the first case the link is
// replaced by a regular file holding the summary and its target keeps its text. In the second
// nothing is saved, but the fetch still returns true.
TEST_F(Summary, LinksPlantedInTheFolderAreNotFollowed) {
  const std::string target = box.writeFile("/tmp/victim", "keep");
  box.makeDir(folder());
  fs::create_symlink(target, box.path(folder() + "/hardwareConfig.json"));
  std::string summary;
  fetch(summary);
  EXPECT_EQ(box.readFile("/tmp/victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(box.path(folder() + "/hardwareConfig.json")));
  EXPECT_EQ(box.readFile(folder() + "/hardwareConfig.json"), summary);

  // A linked summary folder: nothing is written through it.
  fs::remove_all(box.path(folder()));
  const std::string elsewhere = box.makeDir("/tmp/elsewhere");
  fs::create_directory_symlink(elsewhere, box.path(folder()));
  EXPECT_TRUE(hw::FetchHardwareSummary(summary, nullptr));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Runs with "nobody" as console user, so under root the process and the owner of the home folder
// are different users.
class SummaryOfAnotherUser : public Summary {
 protected:
  SummaryOfAnotherUser() : Summary("nobody") {}
};

TEST_F(SummaryOfAnotherUser, FoldersAndFileBelongToTheConsoleUser) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string lumora = box.makeDir("/Users/nobody/Library/Logs/Lumora");
  // Starts with a folder that is too open, so the test shows that an existing folder is corrected
  // to 0755 and given to the user, not just one newly made.
  chmod(lumora.c_str(), 0777);
  std::string summary;
  fetch(summary);
  const struct {
    std::string path;
    mode_t mode;
  } expected[] = {{lumora, 0755}, {box.path(folder()), 0755}, {box.path(folder() + "/hardwareConfig.json"), 0644}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.path);
    struct stat st {};
    // lstat() looks at the entry itself, so a link in its place would not pass with its target's
    // owner and mode.
    ASSERT_EQ(lstat(e.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, e.mode);
  }
}

TEST_F(SummaryOfAnotherUser, ALinkTheUserPutInTheHomeIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the home to another user";
  lumora::testing::OtherUser nobody;
  ASSERT_TRUE(lumora::testing::nobodyUser(nobody));
  const std::string home = box.path("/Users/nobody");
  const std::string library = box.makeDir("/Users/nobody/Library");
  // The home and Library must belong to the user, or the link below could not be created with that
  // user's rights.
  for (const std::string& dir : {home, library}) ASSERT_EQ(chown(dir.c_str(), nobody.uid, nobody.gid), 0);
  // Root's folder, laid out as the user's Logs folder would be.
  const std::string victim = box.makeDir("/private/victim/Lumora/ZQZ");
  box.writeFile("/private/victim/Lumora/ZQZ/notes", "root's own");
  const auto before = lumora::testing::folderSnapshot(box.path("/private/victim"));
  // The link is made under the other user's identity, so it is owned by that user as it would be
  // in a real home. It is created relative to fd, under the name "Logs".
  ASSERT_TRUE(lumora::testing::asOtherUser(nobody, library, [&](int fd) {
    return symlinkat(box.path("/private/victim").c_str(), fd, "Logs") == 0;
  }));
  std::string summary;
  EXPECT_TRUE(hw::FetchHardwareSummary(summary, nullptr));
  EXPECT_EQ(lumora::testing::folderSnapshot(box.path("/private/victim")), before);
}

// Traces the made-up device tree to its records. 17163091968 bytes divided by 1048576 give 16368,
// and the first line of "modes" gives the resolution. The disconnected HDMI connector adds no
// display, and card0's connected one becomes the primary. card1 has neither a PCI id nor a memory
// size, so it shows the bare driver name and no vRAMInMB. card2 has no connector and gives a
// record of zeros; renderD128 gives none.
TEST_F(Summary, TheStandInReadsTheDrmDevices) {
  const std::string drm = box.makeDir("/tmp/drm");
  auto put = [&](const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(drm + "/" + relative).parent_path());
    std::ofstream(drm + "/" + relative) << text;
  };
  put("card0/device/uevent", "DRIVER=amdgpu\nPCI_ID=1002:73BF\n");
  put("card0/device/mem_info_vram_total", "17163091968\n");
  put("card0-HDMI-A-1/status", "disconnected\n");
  put("card0-DP-1/status", "connected\n");
  put("card0-DP-1/modes", "2560x1440\n1920x1080\n");
  put("card1/device/uevent", "DRIVER=i915\n");
  put("card1-eDP-1/status", "connected\n");
  put("card1-eDP-1/modes", "1920x1200\n");
  put("card2/device/uevent", "DRIVER=simpledrm\n");
  put("renderD128/dev", "226:128\n");
  useScenario("<dict>" + str("DrmFolder", drm) + "</dict>");
  Records records;
  std::string version;
  ASSERT_TRUE(hw::GetGPUDetails(records, version, nullptr));
  EXPECT_EQ(version, "3");
  EXPECT_EQ(records, (Records{record("amdgpu (1002:73BF)", "16368", "2560", "1440", "true"),
                              record("i915", "", "1920", "1200", "false"),
                              record("simpledrm", "", "0", "0", "false")}));
}

// A product script that judges the summary's "os", "ramInGB" and "displays".
constexpr const char* kDisplayScript = R"JS(
function checkCompatibility(clientInfoJson, hardwareJson) {
  var hw = JSON.parse(hardwareJson);
  var failing = [];
  if (!hw.os || hw.os.type !== "mac" || !hw.os.osArch) failing.push({type: "os", message: "not a mac"});
  if (!(parseInt(hw.ramInGB, 10) >= 0)) failing.push({type: "ram", message: "no memory"});
  var wide = (hw.displays || []).some(function (d) {
    return d.isPrimary === "true" && parseInt(d.widthInPixels, 10) >= 1280;
  });
  if (!wide) failing.push({type: "display", message: "needs 1280 pixels"});
  return JSON.stringify(failing.length ? {checkResult: "fail", action: "block", failingList: failing}
                                       : {checkResult: "success"});
}
)JS";

class ScriptOnTheSummary : public signin_test::SignInFixture {};

TEST_F(ScriptOnTheSummary, TheProductScriptJudgesTheMeasuredSummary) {
  box.installProgram("/usr/sbin/system_profiler", SYSTEM_PROFILER_STANDIN);
  box.writeFile(lumora::platform::renderers::kRendererFactsPlist,
                plistOf("<dict><key>MajorVersions</key><array><integer>4</integer></array></dict>"));
  const struct {
    const char* name;
    std::string displays;
    webinstaller::ScriptCheckResult result;
    const char* failing;
  } cases[] = {
      {"wide main display", displayList({gpu("A", "4 GB", {display("800 x 600"), display("2560 x 1600", true)})}),
       webinstaller::SCRIPT_CHECK_PASS, ""},
      {"narrow main display", displayList({gpu("A", "4 GB", {display("1024 x 768", true), display("2560 x 1600")})}),
       webinstaller::SCRIPT_CHECK_BLOCK, "display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fixture = box.writeFile("/tmp/displays.plist", c.displays);
    setenv("LUMORA_SYSTEM_PROFILER_SCENARIO",
           box.writeFile("/tmp/scenario.plist", plistOf("<dict>" + str("DisplaysFixture", fixture) + "</dict>")).c_str(), 1);
    // Comes after the new fixture and scenario are written, and the check object is looked up
    // again afterwards rather than kept from the previous round.
    restart();
    webinstaller::CompatibilityCheck& check = *context->compatibilityCheck.get();
    ASSERT_TRUE(check.startFetchHardwareSummary(true));
    webinstaller::ScriptCheckOutcome outcome;
    std::string failing;
    EXPECT_EQ(check.runCompatibilityCheckScript(kDisplayScript, outcome, failing), c.result);
    EXPECT_EQ(failing, c.failing);
    // Without this, the narrow case could pass for the wrong reason: the script reports "display"
    // just the same when the summary has no displays at all.
    EXPECT_NE(check.hardwareSummaryJson.find("\"displays\""), std::string::npos) << check.hardwareSummaryJson;
  }
  // This fixture doesn't derive from Summary, whose TearDown() clears the variable, so the test
  // does it itself.
  unsetenv("LUMORA_SYSTEM_PROFILER_SCENARIO");
}

}  // namespace
