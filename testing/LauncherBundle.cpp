#include "testing/LauncherBundle.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace lumora::testing {

std::string layLauncherBundle(Sandbox& box, const std::string& builtBundle,
                              const LauncherBundle& layout) {
  namespace fs = std::filesystem;
  const std::string folder = box.makeDir(layout.folder);
  const fs::path bundle = fs::path(folder) / "launcher.app";
  fs::copy(builtBundle, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const std::string& name : layout.besideFolders) box.makeDir(layout.folder + "/" + name);
  const std::string resources = layout.folder + "/launcher.app/Contents/Resources/";
  auto apply = [&](const std::string& name, const std::string& content) {
    if (content.empty()) return;
    if (content == "-")
      std::remove(box.path(resources + name).c_str());
    else
      box.writeFile(resources + name, content);
  };
  apply("productInfo.xml", layout.productInfo);
  apply("systemCheck.xml", layout.systemCheck);
  return (bundle / "Contents/MacOS/launcher").string();
}

}  // namespace lumora::testing
