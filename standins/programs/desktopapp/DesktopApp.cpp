// The desktop app (and, under their names, the desktop service, the older
// application manager and the update helper): appends one line to
// <root>/private/var/db/lumora/Launches (LUMORA_ROOT of the environment, "/"
// without it): its program name, its real user id and its arguments, "|"
// between, and its working folder as one line to LaunchFolders beside it;
// given "--inputXmlPath=<file>", the file's text (or "unreadable") replaces
// ProductRequest beside them; then ends with status 0. Given "--hostConfig=<file>" it then hosts the
// core module until it is told to quit (DesktopAppHost.h); otherwise it
// plays its part toward the web installer when its scenario asks
// (AppsLogic.h), or serves the plug-in agent when asked to (PluginService.h).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "standins/programs/desktopapp/AppsLogic.h"
#include "standins/programs/desktopapp/DesktopAppHost.h"
#include "standins/programs/desktopapp/PluginService.h"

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
  const std::string inputOption = "--inputXmlPath=";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind(inputOption, 0) != 0) continue;
    std::ifstream in(argument.substr(inputOption.size()), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(folder + "/ProductRequest", std::ios::trunc) << (in.is_open() ? text : "unreadable");
  }
  const std::string hostOption = "--hostConfig=";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind(hostOption, 0) != 0) continue;
    lumora::standins::HostConfiguration configuration;
    if (!configuration.load(argument.substr(hostOption.size()))) return 2;
    return lumora::standins::DesktopAppHost::runHostProcess(configuration);
  }
  const int appsLogic = lumora::standins::desktopapp::runAppsLogic(argc, argv);
  if (appsLogic >= 0) return appsLogic;
  return lumora::standins::desktopapp::runPluginService(argc, argv);
}
