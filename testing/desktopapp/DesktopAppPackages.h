#pragma once
// The desktop app's packages on the services simulator, as the launcher's
// package service publishes them: the application list (at
// PackageService::applicationListURL) with the desktop app's entry "Lumora"
// and the package library's entry "QZQBT", their `cdn/secure` the
// simulator's address, every manifest address beginning with "/", every
// package's `assetSize` its archive's size.
//
// Packages of the desktop app (laid out by the package library stand-in):
// "ZQZK" (install folder LumoraUtilities, PathType 37) holds the stub at
// "ZQZ/Lumora.app" and the built launcher at "Utils/launcher.app";
// "DesktopCommon" (35) the signed library at "Core/ZarvoPKR.dylib" and the
// stub as the desktop service "ZDS/Zarvo Desktop Service.app" and, on
// request, the signed message-bus wrapper "TKW/FerroxWrapper.dylib"; "ZOR" (29)
// the stub as the older manager "core/Zarvo Application Manager.app"
// (program "VonApp"); "LaunchAgent" (17) "com.zarvo.ZarvoLumora.plist".
// On request the helper process lies in DesktopCommon and ZOR, and the setup
// tool with its library in DesktopCommon's "VXBox" (Options).
// The library's own package "qzqbt" is a ZIP with "QZQBT/ZarvoPKR.pkrx" (and
// a second ".pkrx" and a library at the top on request) beside
// "QZQBT/ZarvoPKR.dylib", the signed stand-in at the version the test picks.

#include <string>

#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/CodeSigning.h"

namespace lumora::testing {

class DesktopAppPackages {
 public:
  struct Options {
    std::string packageLibrary;  // the built stand-in
    std::string desktopApp;      // the built stub program
    std::string launcherBundle;  // the built launcher.app; empty: none in the package
    // The built helper-process stand-in, signed by the maker and laid out as
    // "ElevationManager/Zarvo Installer" (DesktopCommon) and
    // "QZM/Utilities/ZORHelper" (ZOR); empty: none.
    std::string helperProcess;
    // The built setup tool and the product install library stand-in, laid
    // out as "VXBox/Setup" and "VXBox/VXPKR.dylib" (DesktopCommon); empty: none.
    std::string setupProgram;
    std::string productInstallLibrary;
    // A bundle whose files (but its Info.plist and program) the desktop
    // app's bundle carries; empty: none.
    std::string desktopAppContent;
    std::string codesignTool;    // the codesign stand-in
    std::string busWrapper;      // the built message-bus wrapper stand-in; empty: none
    std::string desktopAppVersion = "5.9.0.374";
    // The version the list gives for the library, and the one the
    // downloaded library's section carries (the stand-in's length: 8).
    std::string listedLibraryVersion = "5.2.0.10";
    std::string downloadedLibraryVersion = "5.2.0.10";
    // ".pkrx" files in the library's package; with more than one the
    // package also holds a library at its top, at topLibraryVersion.
    int pkrxFiles = 1;
    std::string topLibraryVersion = "5.2.0.13";
    bool libraryEntry = true;  // whether the list has the "QZQBT" entry
    std::string countryCode;   // the list's metaData/countryCode when set
  };

  // Builds the packages in `workDir`, signs the libraries with the maker's
  // identity of `signing` (whose root must be trusted by the caller) and
  // publishes the packages and the list on `packages`; throws
  // std::runtime_error on failure.
  DesktopAppPackages(standins::sim::ServicesSimulator& simulator,
                     standins::sim::PackageService& packages, CodeSigning& signing,
                     const std::string& workDir, const Options& options);

  const std::string& applicationList() const { return list_; }

  // A copy of the built library at `target` whose "__info_plist" section
  // carries `version` (as long as the built one's); throws when it cannot.
  static void libraryAtVersion(const std::string& built, const std::string& version,
                               const std::string& target);
  static constexpr const char* kSigner = "Zarvo Systems Inc.";
  // The version the wrapper stand-in's section carries.
  static constexpr const char* kBusWrapperVersion = "3.1.0.25";

 private:
  std::string list_;
};

}  // namespace lumora::testing
