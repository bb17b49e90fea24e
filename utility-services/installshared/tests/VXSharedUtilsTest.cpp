// The shared engine utilities, on this machine and as another machine.

#include "utility-services/installshared/VXSharedUtils.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

#include "platform/system/SystemFacts.h"

namespace {

TEST(VXSharedUtils, PlatformStringFollowsTheArchitecture) {
  utsname u{};
  uname(&u);
  const std::string machine = u.machine;
  // Starts with a value that no architecture yields, so a call that leaves the string untouched
  // fails the check.
  std::string platform = "before";
  getPlatformString(platform);
  EXPECT_EQ(platform, machine == "aarch64" || machine == "arm64" ? "macarm64" : "osx10");

  const std::pair<const char*, const char*> machines[] = {
      {"arm64", "macarm64"}, {"x86_64", "osx10"}};
  for (const auto& [name, expected] : machines) {
    lumora::platform::setMachineNameOverride(name);
    getPlatformString(platform);
    EXPECT_EQ(platform, expected) << name;
  }
  // The last pass leaves "x86_64" in force, and the setting outlives this test, so it is replaced
  // before any other test runs.
  lumora::platform::setMachineNameOverride("");
}

}  // namespace
