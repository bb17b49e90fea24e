#pragma once
// Lays a built launcher bundle into a sandbox, with the folders beside it
// that decide its installation mode and variants of its resources.

#include <string>
#include <vector>

#include "testing/Sandbox.h"

namespace lumora::testing {

struct LauncherBundle {
  // The macOS location of the folder that holds launcher.app.
  std::string folder = "/Users/Shared/LauncherRun";
  // Folders made beside the bundle: "packages", "payloads", "resources".
  std::vector<std::string> besideFolders;
  // Replaces Contents/Resources/productInfo.xml; "-" removes it.
  std::string productInfo;
  // Replaces Contents/Resources/systemCheck.xml; "-" removes it.
  std::string systemCheck;
};

// Copies `builtBundle` to <folder>/launcher.app under the sandbox and applies
// the layout; returns the path of its executable on this machine.
std::string layLauncherBundle(Sandbox& box, const std::string& builtBundle,
                              const LauncherBundle& layout);

// Points the services a launcher run reaches (the ingest collector, the
// package service) at a loopback port nobody listens on, so no run leaves
// the machine.
void keepLauncherServicesOnLoopback(Sandbox& box);

}  // namespace lumora::testing
