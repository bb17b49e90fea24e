#pragma once
// The machine of the web installer's main road, for its tests and the demo:
// a sandbox root (macOS 12.6.1, an unprivileged console user, authorisation
// "allow"), the services simulator over https on loopback with every route
// the road calls (identity, organisations and device token, feature flags,
// the product catalogue, the package service's list with the package
// library's and the desktop app's packages, ingest), the web installer image
// built and attached under the root's Volumes, the tools the road starts
// (launchctl, open, ditto, the setup tool with its library), the helper
// tool's allow-list naming the media's folder and the desktop app's launcher,
// and the stand-ins' scenarios.
//
// Runs of the installer go through run(): as the console user or as root,
// without a shell, with the world's environment; the world stops the helper
// tool and every program the runs left behind when it ends.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/services-sim/Identity.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/ProductCatalogue.h"
#include "testing/services-sim/ScriptedService.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/services-sim/SignIn.h"
#include "testing/CodeSigning.h"
#include "testing/Sandbox.h"
#include "testing/desktopapp/DesktopAppPackages.h"
#include "testing/net/TestCertificates.h"
#include "testing/webinstaller/WebInstallerImage.h"

namespace lumora::testing {

class WebInstallerWorld {
 public:
  struct Built {
    std::string bundle;            // Install.app
    std::string codesign, hdiutil, ditto, launchctl, open;
    std::string helperTool;        // the privileged helper tool stand-in
    std::string packageLibrary;    // ZarvoPKR stand-in
    std::string desktopApp;        // the desktop app / desktop service stub
    std::string launcherBundle;    // launcher.app (the helper's re-install)
    std::string busWrapper;        // FerroxWrapper stand-in
    std::string setup, productInstallLibrary;  // the setup tool and VXPKR stand-in
    std::string helperProcess;     // the Install Helper stand-in
  };
  struct Options {
    Built built;
    std::string workDir;  // certificates, packages and the image are made here
    bool keepRoot = false;
    std::string consoleUser = "nobody";
    // The product of the image's details (neither desktop-app-only nor in-app).
    std::string productCode = "LMPH";
    // Local (ESD) media: a desktop-app-only image with these products.
    bool esd = false;
    std::vector<std::string> esdProducts;
    // A bundle whose files the desktop app carries (empty: none).
    std::string desktopAppContent;
    // The product the desktop service installs through the setup tool: a
    // folder with "Driver.xml" and a "payload/" (empty: a one-file product).
    std::string productFolder;
  };

  // Builds the machine; throws std::runtime_error when a part cannot be made.
  explicit WebInstallerWorld(const Options& options);
  ~WebInstallerWorld();
  WebInstallerWorld(const WebInstallerWorld&) = delete;
  WebInstallerWorld& operator=(const WebInstallerWorld&) = delete;

  // Installs and starts the helper tool as root, as an administrator's
  // earlier run leaves it; false with the reason in `error`.
  bool blessHelperAsRoot(std::string& error);

  struct Run {
    int exitCode = -1;  // -1: killed at the deadline or not started
    std::string output;
  };
  struct RunOptions {
    std::vector<std::string> args;
    bool asConsoleUser = true;
    // GTK under the X server of `display`, with the scripted user
    // (testing/ScriptedUser.h) taking every screen's default after
    // `screenPauseMs` on each.
    std::string display;
    int screenPauseMs = 0;
    int seconds = 300;
    // Called every 25 ms while the run lasts (may be empty); false ends
    // the run at once (its process group killed, exit code -1).
    std::function<bool()> poll;
    // Called with poll (for tests that watch the run).
    std::function<void()> afterEach;
    // More environment ("NAME=value"; a name given here wins).
    std::vector<std::string> environment;
    // Where the output goes (empty: a file of the work folder).
    std::string outputFile;
  };
  Run run(const RunOptions& options);

  // The installer's program on the attached volume.
  std::string program() const { return image->executableOnVolume(); }
  std::string volume() const { return image->mountPoint(); }
  // A file under the root ("" when it does not exist).
  std::string read(const std::string& macPath) const;
  // The console user's WXM.log, and root's (the elevated child's).
  std::string userLogPath() const;
  std::string rootLogPath() const;
  uid_t consoleUid() const { return uid_; }
  // Processes whose executable lies under the root, but the helper tool.
  std::vector<pid_t> leftovers() const;
  // Stops the helper tool and any leftover; true when none remains.
  bool stopEverything();

  // Whether a log shows the workflow running its first state over and over
  // and no other, as it does while the state handlers do nothing.
  static bool stuckInItsFirstState(const std::string& log);

  // The product's driver file the desktop service hands to the setup tool.
  std::string productDriver() const { return productDriver_; }
  std::string productCode() const { return productCode_; }

  static constexpr const char* kHelperLabel = "com.zarvo.zqz.installer.v2";
  static constexpr const char* kHelperLog = "/Library/Logs/com.zarvo.zqz.installer.v2.log";
  static constexpr const char* kLaunches = "/private/var/db/lumora/Launches";
  static constexpr const char* kProductRequest = "/private/var/db/lumora/ProductRequest";
  static constexpr const char* kAppsLogic = "/private/var/db/lumora/DesktopApp/AppsLogic";
  static constexpr const char* kDesktopAppFolder = "/Applications/Utilities/Zarvo Lumora";
  static constexpr const char* kUtilsLauncher =
      "/Applications/Utilities/Zarvo Lumora/Utils/launcher.app/Contents/MacOS/launcher";
  static constexpr const char* kProductDatabase = "/Library/Application Support/Zarvo/vops/vxpkr.db";
  static constexpr const char* kSignInRedirectPath = "/signin/web/";
  static constexpr const char* kSignInPagePath = "/signin/pavo";
  static constexpr const char* kSignInCode = "wxm-road-code-5b1e";

  std::unique_ptr<Sandbox> box;
  std::unique_ptr<TestCertificates> certs;
  std::unique_ptr<CodeSigning> signing;
  std::unique_ptr<standins::sim::ServicesSimulator> server;
  std::unique_ptr<standins::sim::PackageService> packageService;
  std::unique_ptr<DesktopAppPackages> packages;
  std::unique_ptr<standins::sim::ProductCatalogueService> catalogue;
  std::unique_ptr<standins::sim::ScriptedService> features;
  std::unique_ptr<standins::sim::SignInService> signIn;
  std::unique_ptr<standins::sim::IdentityServices> identity;
  std::unique_ptr<standins::sim::IngestService> ingest;
  std::unique_ptr<WebInstallerImage> image;

  // The stand-ins' scenario files and the identity client's record.
  std::string webviewScenario, identityScenario, identityRecord, desktopAppScenario;

 private:
  void layMachine();
  void publishServices();
  void writeScenarios();
  void buildImage();
  std::vector<std::string> environment(const RunOptions& options) const;

  Options options_;
  std::string work_;
  std::string productDriver_;
  std::string productCode_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int runs_ = 0;
};

// The page's own top bar: seen on the screen only once the web view has drawn the page.
constexpr uint32_t kPageBarColour = 0x1f2a44;

// Whether the PNG file at `path` holds a pixel of `rgb` (false when it does not decode).
bool pngHoldsColour(const std::string& path, uint32_t rgb);

}  // namespace lumora::testing
