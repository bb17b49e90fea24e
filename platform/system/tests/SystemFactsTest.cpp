#include "platform/system/SystemFacts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "testing/Sandbox.h"

namespace lp = lumora::platform;
using lumora::testing::Sandbox;

namespace {

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string le32(uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string universal(const std::vector<uint32_t>& types) {
  std::string data = be32(0xCAFEBABE) + be32(static_cast<uint32_t>(types.size()));
  for (size_t i = 0; i < types.size(); ++i)
    data += be32(types[i]) + be32(3) + be32(4096 * (i + 1)) + be32(16) + be32(12);
  return data;
}

std::string thin64(uint32_t type) { return le32(0xFEEDFACF) + le32(type) + le32(3) + le32(2); }

std::string elf(uint16_t machine) {
  std::string data = "\x7f" "ELF";
  data += std::string{char(2), char(1), char(1)};
  data.resize(18, '\0');
  data += std::string{char(machine & 0xff), char(machine >> 8)};
  data.resize(64, '\0');
  return data;
}

std::string makeBundle(Sandbox& sandbox, const std::string& name, const std::string& image) {
  lp::Plist info;
  info.setString("CFBundleExecutable", name);
  const std::string bundle = sandbox.makeDir("/Applications/" + name + ".app");
  sandbox.makeDir("/Applications/" + name + ".app/Contents/MacOS");
  EXPECT_TRUE(info.save(bundle + "/Contents/Info.plist"));
  sandbox.writeFile("/Applications/" + name + ".app/Contents/MacOS/" + name, image);
  return bundle;
}

}  // namespace

TEST(SystemFacts, VersionComesFromTheRootsSystemVersionPlist) {
  Sandbox sandbox;
  sandbox.setOSVersion("10.15.7", "19H15");
  EXPECT_EQ(lp::systemProductVersion().value_or(""), "10.15.7");
  sandbox.writeFile(lp::files::kSystemVersionPlist, "not a plist");
  EXPECT_FALSE(lp::systemProductVersion());
  lp::Plist noVersion;
  noVersion.setString("ProductName", "macOS");
  ASSERT_TRUE(noVersion.save(sandbox.path(lp::files::kSystemVersionPlist)));
  EXPECT_FALSE(lp::systemProductVersion());
  std::remove(sandbox.path(lp::files::kSystemVersionPlist).c_str());
  EXPECT_EQ(lp::systemProductVersion().value_or(""), lp::kDefaultProductVersion);
}

TEST(SystemFacts, MachineAndKernelFromUname) {
  const auto machine = lp::machineName();
  ASSERT_TRUE(machine);
#if defined(__x86_64__)
  EXPECT_EQ(*machine, "x86_64");
  EXPECT_FALSE(lp::processTranslated());
#elif defined(__aarch64__)
  EXPECT_EQ(*machine, "arm64");
  EXPECT_EQ(lp::processTranslated().value_or(0), 1);
#endif
  EXPECT_FALSE(lp::kernelRelease().value_or("").empty());
}

TEST(SystemFacts, ProcessorFromKernelFiles) {
  Sandbox sandbox;
  lp::setKernelFilesRoot(sandbox.path("/kernel"));
  sandbox.writeFile("/kernel/proc/cpuinfo",
                    "processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz\nphysical id\t: 0\n"
                    "cpu MHz\t\t: 2995.5\ncpu cores\t: 4\n\nprocessor\t: 1\n"
                    "model name\t: Example CPU @ 3.00GHz\nphysical id\t: 1\ncpu cores\t: 4\n");
  EXPECT_EQ(lp::cpuBrandString().value_or(""), "Example CPU @ 3.00GHz");
  EXPECT_EQ(lp::cpuCoreCount().value_or(0), 8);  // two packages of four
  EXPECT_EQ(lp::cpuFrequencyHz().value_or(0), 2995500000);
  // Topology and cpufreq win over cpuinfo when present: two threads per core.
  for (int cpu = 0; cpu < 4; ++cpu) {
    const std::string dir = "/kernel/sys/devices/system/cpu/cpu" + std::to_string(cpu);
    sandbox.writeFile(dir + "/topology/physical_package_id", "0\n");
    sandbox.writeFile(dir + "/topology/core_id", std::to_string(cpu / 2) + "\n");
  }
  sandbox.writeFile("/kernel/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3600000\n");
  EXPECT_EQ(lp::cpuCoreCount().value_or(0), 2);
  EXPECT_EQ(lp::cpuFrequencyHz().value_or(0), 3600000000);
  sandbox.writeFile("/kernel/proc/cpuinfo", "processor\t: 0\n");
  sandbox.writeFile("/kernel/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "");
  EXPECT_FALSE(lp::cpuBrandString());
  EXPECT_FALSE(lp::cpuFrequencyHz());
  lp::setKernelFilesRoot("");
  EXPECT_EQ(lp::kernelFilesRoot(), "/");
}

TEST(SystemFacts, BundleArchitecturesOfEveryImageKind) {
  Sandbox sandbox;
  struct Case {
    const char* name;
    std::string image;
    std::vector<int32_t> expected;
  } cases[] = {
      {"Universal", universal({0x01000007, 0x0100000C}), {lp::kCpuTypeX86_64, lp::kCpuTypeArm64}},
      {"Legacy", universal({7, 0x01000007}), {lp::kCpuTypeX86, lp::kCpuTypeX86_64}},
      {"Thin", thin64(0x0100000C), {lp::kCpuTypeArm64}},
      {"Elf", elf(62), {lp::kCpuTypeX86_64}},
      {"ElfArm", elf(183), {lp::kCpuTypeArm64}},
      {"Script", "#!/bin/sh\necho hi\n", {}},
      {"JavaClass", be32(0xCAFEBABE) + be32(0x00000034), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lp::bundleExecutableArchitectures(makeBundle(sandbox, c.name, c.image)), c.expected)
        << c.name;
  EXPECT_TRUE(lp::bundleExecutableArchitectures(sandbox.makeDir("/Applications/Empty")).empty());
  EXPECT_TRUE(lp::bundleExecutableArchitectures("").empty());
}

TEST(SystemFacts, LegacyLoginItemStatusFromTheServiceManagementFacts) {
  Sandbox sandbox;
  const std::string item = sandbox.path("/Library/LaunchAgents/com.example.plist");
  EXPECT_EQ(lp::legacyLoginItemStatus(item).value_or(-1), 1);  // no facts: enabled
  lp::Plist facts, items;
  items.setInt("/Library/LaunchAgents/com.example.plist", 2);
  facts.setDict("LegacyItems", items);
  ASSERT_TRUE(facts.save(sandbox.path(lp::kServiceManagementPlist)));
  EXPECT_EQ(lp::legacyLoginItemStatus(item).value_or(-1), 2);
  EXPECT_EQ(lp::legacyLoginItemStatus(sandbox.path("/Library/LaunchAgents/other.plist"))
                .value_or(-1),
            1);
  facts.setBool("Available", false);
  ASSERT_TRUE(facts.save(sandbox.path(lp::kServiceManagementPlist)));
  EXPECT_FALSE(lp::legacyLoginItemStatus(item));
}

TEST(SystemFacts, RevealNeedsAPath) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(lp::revealInFileBrowser(""));
  EXPECT_TRUE(lp::revealInFileBrowser("/Applications/Lumora.app"));
}
