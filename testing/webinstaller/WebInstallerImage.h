#pragma once
// A web installer disk image in a sandbox: the built Install.app, signed by
// the maker's test identity (whose root becomes an anchor of the sandbox), in
// an image made with the hdiutil stand-in's format whose property list holds
// "ProductDetails", the Base64 of a JSON text. Local (ESD) media add
// "packages/ApplicationInfo.xml" with its packages in the package library
// stand-in's kind-1 form, "resources/ZarvoPKR.dylib" (the signed stand-in)
// and "products/products.xml" with one driver file per product.
//
// The image is attached through the hdiutil stand-in installed as the root's
// /usr/bin/hdiutil, so the volume lies in the root's Volumes folder and
// counts as removable.

#include <string>
#include <vector>

#include "testing/CodeSigning.h"
#include "testing/Sandbox.h"

namespace lumora::testing {

class WebInstallerImage {
 public:
  struct Options {
    std::string bundle;        // the built Install.app
    std::string codesignTool;  // installed as /usr/bin/codesign
    std::string hdiutilTool;   // installed as /usr/bin/hdiutil
    std::string volumeName = "Lumora Installer";
    // macOS location of the image file.
    std::string imageLocation = "/Users/Shared/Downloads/Lumora Installer.dmg";
    // The JSON text embedded as "ProductDetails"; empty: no such key.
    std::string productDetails;
    // Built programs put beside the program in Contents/MacOS before signing.
    std::vector<std::string> bundlePrograms;
    // Replaces the bundle's Contents/Resources/config.xml when not empty.
    std::string configXml;
    // Leaves the page out of the bundle: an interactive parent then ends at launch.
    bool withoutPage = false;
    // Local media beside the bundle.
    bool esd = false;
    std::string packageLibrary;  // the built package library stand-in
    std::string desktopApp;      // the desktop app's program (a stub when empty)
    std::vector<std::string> products;  // product codes, one driver file each
    std::string desktopAppVersion = "5.9.0.1";
  };

  // Builds the image; throws std::runtime_error on failure.
  WebInstallerImage(Sandbox& sandbox, const std::string& workDir, const Options& options);

  std::string imagePath() const { return imagePath_; }
  // Attaches the image; the mount point (a path on this machine).
  std::string attach();
  std::string mountPoint() const { return mountPoint_; }
  std::string bundleOnVolume() const { return mountPoint_ + "/Install.app"; }
  std::string executableOnVolume() const { return bundleOnVolume() + "/Contents/MacOS/Install"; }
  // The staged, signed folder the image was made from.
  std::string stagedFolder() const { return stage_; }

  // Rewrites the image's property list as `text` (the trailer follows it).
  void replacePropertyList(const std::string& text);
  // Points the trailer's property-list offset and length anywhere.
  void setTrailerPropertyList(uint64_t offset, uint64_t length);

  // Signs a file (a library, a bundle) with the maker's test identity.
  void sign(const std::string& path);
  // Lays the signed, built bundle out in `folder` (a path on this machine),
  // as a download would leave it; returns the bundle's path.
  std::string layOutBundle(const std::string& folder);

 private:
  Sandbox& sandbox_;
  Options options_;
  CodeSigning signing_;
  std::string identity_;
  std::string stage_;
  std::string imagePath_;
  std::string mountPoint_;
};

// The Base64 text of `bytes` (standard alphabet, "=" padding).
std::string base64(const std::string& bytes);

}  // namespace lumora::testing
