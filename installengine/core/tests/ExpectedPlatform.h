#pragma once
// The platform text the engine should give on this machine: "macarm64" on
// arm64 hardware (which answers as Apple silicon), else "osx10".

#include <sys/utsname.h>

#include <string>

inline std::string expectedPlatform() {
  utsname u{};
  uname(&u);
  const std::string machine = u.machine;
  return machine == "aarch64" || machine == "arm64" ? "macarm64" : "osx10";
}
