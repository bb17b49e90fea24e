// Executable and library files: the library version of a Mach-O image
// (thin or universal) or an ELF library's "__info_plist" section, and the
// architectures of a bundle's executable.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/system/SystemFacts.h"
#include "utility/FileUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (lumora::fuzz::silenceXmlErrors(), true);
  (void)quiet;
  // A bundle whose executable is the input.
  static const std::string bundle = [] {
    const std::string path = lumora::fuzz::scratchDir() + "/Lib.app";
    const std::string info =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleExecutable</key><string>Lib</string></dict></plist>\n";
    std::filesystem::create_directories(path + "/Contents/MacOS");
    if (!lumora::fuzz::writeFile(path + "/Contents/Info.plist",
                                 reinterpret_cast<const uint8_t*>(info.data()), info.size()))
      std::abort();
    return path;
  }();
  const std::string executable = bundle + "/Contents/MacOS/Lib";
  if (!lumora::fuzz::writeFile(executable, data, size)) return 0;
  KIVAUtils::StringUtils::PackageVersion version{};
  // Only the readers' survival is checked, not what they find.
  (void)KIVAUtils::FileUtils::GetDynamicLibraryVersion(executable, version);
  (void)KIVAUtils::FileUtils::GetUniversalDynamicLibraryVersion(executable, version);
  (void)lumora::platform::bundleExecutableArchitectures(bundle);
  return 0;
}
