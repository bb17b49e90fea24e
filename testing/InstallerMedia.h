#pragma once
// Installer media of the install engine in a sandbox: the engine bundle
// beside "products" (a driver file), "resources" (the signed file list
// "AppInfo.json", "Config.xml", "<platform>/ZarvoPKR.dylib", which the engine
// checks and loads, and the same library as "ZarvoPKR.dylib", the copy
// shipped beside the installer that the elevated launch hands the helper) and
// "common/<platform>/packages/ApplicationInfo.xml", optionally a suite file
// and products' application files, code-signed by the
// maker's identity whose root is made an anchor of the sandbox.
//
// Given the package library's stand-in, the packages lie beside
// ApplicationInfo.xml in the stand-in's layout (standins/libraries/zarvopkr/README.md):
// "ZQZ.zip" (package "ZQZK", the name the launcher reads the installed
// version by) lays out "ZQZ/Lumora.app" in the desktop app's folder, and
// "DesktopCommon.zip" lays out "Core/ZarvoPKR.dylib" and the runtime folder
// "VXBox" (a signed copy of the engine bundle, VXIM.dylib, VXPKR.dylib and a
// "Zarvo Update Helper.app" stub) in the desktop common folder.

#include <string>
#include <utility>
#include <vector>

#include "testing/CodeSigning.h"
#include "testing/Sandbox.h"

namespace lumora::testing {

class InstallerMedia {
 public:
  struct Options {
    std::string engineBundle;  // the built installengine.app
    std::string codesignTool;  // the codesign stand-in, installed as /usr/bin/codesign
    std::string dittoTool;     // the ditto stand-in, installed as /usr/bin/ditto when set
    std::string location = "/Users/Shared/Media";  // macOS path of the application folder
    std::string platform = "osx10";
    // Empty: a small product. driverName spells the file ("Driver.xml", "driver.xml").
    std::string driverXml;
    std::string driverName = "Driver.xml";
  // The user-interface settings "resources/Config.xml"; empty: "<Config/>".
  std::string configXml;
    std::string signer = "Zarvo Systems Inc.";
    // Built stand-ins; empty packageLibrary: a placeholder library file and
    // an application document without packages.
    std::string packageLibrary;  // ZarvoPKR.dylib
    std::string productLibrary;  // VXIM.dylib
    std::string statusLibrary;   // VXPKR.dylib
    std::string desktopApp;      // the program of Lumora.app and the update helper
    std::string desktopAppVersion = "5.9.0.1";
    // The remote helper app's stand-in: with the package library, "ZQZ.zip"
    // also lays out "ZQZ/Lumora Helper.app" (program "Lumora Helper").
    std::string remoteHelper;
    // Built core extension modules, each named "<name>_CoreExt.dylib": with
    // the package library, "ZQZ.zip" also lays out the desktop app folder's
    // sample applet inventory, "CoreExtensions/<file>" and the package's
    // description "Applets/ZQZK.xml" listing them (type "CoreExt", version
    // "1.0"; standins/libraries/zarvopkr/README.md).
    std::vector<std::string> coreExtensions;
    // Built applet modules of the sample inventory (the video player, the
    // container applets' stand-ins): with the package library, "ZQZ.zip"
    // also lays out "<name>/<module file>" and, when `resources` is set, that
    // folder as "<name>/resources" beside it (the applet's folder), and lists
    // each in "Applets/ZQZK.xml" (version "1.0").
    struct Applet {
      std::string name;       // the registration name ("videoplayer")
      std::string type;       // "BL", "JS", ...: the applet ID is <name>_<type>
      std::string module;     // the built module
      std::string resources;  // optional folder
    };
    std::vector<Applet> applets;
    // A suite medium: written as "products/SuiteInfo.xml" when not empty.
    std::string suiteXml;
    // Application files: (product folder, JSON text), each written as
    // "products/<folder>/Application.json".
    std::vector<std::pair<std::string, std::string>> applicationFiles;
    // Built programs placed beside the engine in the bundle's Contents/MacOS
    // (under their own names) before the bundle is signed.
    std::vector<std::string> bundlePrograms;
  };

  // Builds, code-signs and signs the media; throws std::runtime_error on failure.
  InstallerMedia(Sandbox& sandbox, const std::string& workDir, const Options& options);

  std::string folder() const { return folder_; }                // the application folder
  std::string bundle() const { return folder_ + "/installengine.app"; }
  std::string executable() const { return bundle() + "/Contents/MacOS/installengine"; }
  std::string driverPath() const;
  // Rewrites "AppInfo.json" with the signed digest of every file of the
  // media but those listed (relative paths), e.g. after a fixture changed.
  void signFileList(const std::vector<std::string>& leaveOut = {});
  // "common/<platform>", the package library's source folder.
  std::string packagesSource() const;
  // A signing identity of the maker (trusted) or of a stranger.
  std::string identity(bool trusted = true);
  const Options& options() const { return options_; }

 private:
  Sandbox& sandbox_;
  Options options_;
  void layOutPackages();

  CodeSigning signing_;
  std::string folder_;
};

}  // namespace lumora::testing
