// The desktop app (and, under their names, the desktop service, the older
// application manager and the update helper): appends one line to
// <root>/private/var/db/lumora/Launches (LUMORA_ROOT of the environment, "/"
// without it): its program name, its real user id and its arguments, "|"
// between, and its working folder as one line to LaunchFolders beside it;
// then serves the plug-in agent when asked to (PluginService.h) and ends
// with status 0.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "standins/desktopapp/PluginService.h"

int main(int argc, char** argv) {
  const char* root = std::getenv("LUMORA_ROOT");
  std::string folder = root && *root ? root : "";
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  folder += "/private/var/db/lumora";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string line = std::filesystem::path(argv[0]).filename().string() + "|" + std::to_string(getuid());
  for (int i = 1; i < argc; ++i) line += std::string("|") + argv[i];
  std::ofstream(folder + "/Launches", std::ios::app) << line << "\n";
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  std::ofstream(folder + "/LaunchFolders", std::ios::app) << (ec ? "" : cwd.string()) << "\n";
  return lumora::standins::desktopapp::runPluginService(argc, argv);
}
