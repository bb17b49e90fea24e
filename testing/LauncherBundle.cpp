/*
 * Prepares a sandbox for a launcher run. One function copies the built bundle in and changes its
 * resources, the other writes host settings that name a closed loopback port. Neither uses a
 * result of the other, so a test can call them in either order before it starts the launcher.
 */
#include "testing/LauncherBundle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/plist/Plist.h"

namespace lumora::testing {

std::string layLauncherBundle(Sandbox& box, const std::string& builtBundle,
                              const LauncherBundle& layout) {
  namespace fs = std::filesystem;
  const std::string folder = box.makeDir(layout.folder);
  const fs::path bundle = fs::path(folder) / "launcher.app";
  fs::copy(builtBundle, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const std::string& name : layout.besideFolders) box.makeDir(layout.folder + "/" + name);
  const std::string resources = layout.folder + "/launcher.app/Contents/Resources/";
  // Empty content keeps the file that came with the bundle. The result of remove is ignored, so
  // "-" also works for a file the bundle does not have.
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

void keepLauncherServicesOnLoopback(Sandbox& box) {
  // A port the system gave and took back: connections to it are refused.
  int port = 9;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still zero here, which asks the system for a free port, and getsockname reads back
  // the one it chose. If a call fails, port keeps its starting value of 9.
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (s >= 0) close(s);
  const std::string closed = "127.0.0.1:" + std::to_string(port);
  const std::pair<const char*, std::vector<const char*>> settings[] = {
      {"/private/var/db/lumora/MeridotIngestHosts.plist", {"Stage", "Production"}},
      {"/private/var/db/lumora/LauncherHosts.plist", {"PackageServiceHost"}},
  };
  for (const auto& [file, keys] : settings) {
    lumora::platform::Plist hosts;
    // Starts from the settings already in the file, so keys other than the ones set below survive.
    if (auto existing = lumora::platform::Plist::load(box.path(file))) hosts = *existing;
    for (const char* key : keys) hosts.setString(key, closed);
    box.makeDir(std::filesystem::path(file).parent_path().string());
    if (!hosts.save(box.path(file))) throw std::runtime_error(std::string("cannot write ") + file);
  }
}

}  // namespace lumora::testing
