#pragma once
// The built programs and stand-ins a test world of the web installer runs,
// named by the test target's compile definitions.

#include "testing/webinstaller/WebInstallerWorld.h"

inline lumora::testing::WebInstallerWorld::Built builtPieces() {
  lumora::testing::WebInstallerWorld::Built b;
  b.bundle = WEBINSTALLER_BUNDLE;
  b.codesign = CODESIGN_STANDIN;
  b.hdiutil = HDIUTIL_STANDIN;
  b.ditto = DITTO_STANDIN;
  b.launchctl = LAUNCHCTL_STANDIN;
  b.open = OPEN_STANDIN;
  b.helperTool = HELPERTOOL_PROGRAM;
  b.packageLibrary = ZARVOPKR_STANDIN;
  b.desktopApp = DESKTOPAPP_STANDIN;
  b.launcherBundle = LAUNCHER_BUNDLE;
  b.busWrapper = FERROX_WRAPPER_STANDIN;
  b.setup = SETUP_PROGRAM;
  b.productInstallLibrary = VXPKR_STANDIN;
  b.helperProcess = ZORHELPER_STANDIN;
  return b;
}
