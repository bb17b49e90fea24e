#pragma once
// Installer media made from this build: the engine bundle and the built
// stand-ins of the tools and libraries it ships with.

#include <filesystem>
#include <memory>
#include <string>

#include "testing/InstallerMedia.h"
#include "testing/Sandbox.h"

namespace engine_run {

inline lumora::testing::InstallerMedia::Options builtMediaOptions() {
  lumora::testing::InstallerMedia::Options o;
  o.engineBundle = INSTALLENGINE_BUNDLE;
  o.codesignTool = CODESIGN_STANDIN;
  o.dittoTool = DITTO_STANDIN;
  o.packageLibrary = ZARVOPKR_STANDIN;
  o.productLibrary = VXIM_STANDIN;
  o.statusLibrary = VXPKR_STANDIN;
  o.desktopApp = DESKTOPAPP_STANDIN;
  o.coreExtensions = {CMDCNTR_COREEXT, ANALYTICS_COREEXT};
  return o;
}

// The media in `box`, signed with identities kept in `workDir`/signing.
inline std::unique_ptr<lumora::testing::InstallerMedia> makeBuiltMedia(
    lumora::testing::Sandbox& box, const std::string& workDir,
    const lumora::testing::InstallerMedia::Options& o) {
  std::filesystem::create_directories(workDir + "/signing");
  return std::make_unique<lumora::testing::InstallerMedia>(box, workDir + "/signing", o);
}

}  // namespace engine_run
