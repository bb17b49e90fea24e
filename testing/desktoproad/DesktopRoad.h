#pragma once
// The desktop app's side end to end, in this process: installer media's
// sample install laid out by the package library, then the desktop app's
// host loading the core module as the service instance ("ZDCS") with the
// installed inventory (the command centre in bus mode, the analytics
// extension, the video player and the two container applets) and a daemon
// remote helper with short ping settings, headless. Each step returns
// what it saw and its checks; the end-to-end test asserts them, the demo
// prints them. The calling thread becomes the main run loop's thread.

#include <memory>
#include <string>
#include <vector>

#include "testing/Sandbox.h"

namespace lumora::testing {

class DesktopRoad {
 public:
  // Built files of this build tree.
  struct Built {
    std::string core;                  // Core.dylib
    std::string videoplayer;           // videoplayer.dylib
    std::string videoplayerResources;  // the applet's resources folder
    std::string qzdContainer;          // QZDContainer_JS.dylib
    std::string r7Container;           // R7Container_BL.dylib
    std::string commandCentre;         // CmdCntr_CoreExt.dylib
    std::string analytics;             // Analytics_CoreExt.dylib
    std::string packageLibrary;        // ZarvoPKR.dylib
    std::string desktopApp;            // the desktop app's program
    std::string engineBundle;          // installengine.app, which the media carries
    std::string codesign;              // the codesign stand-in
    std::string remoteHelper;          // the remote helper app's stand-in
  };
  struct Check {
    std::string what;
    bool ok;
  };
  struct Step {
    explicit Step(std::string t) : title(std::move(t)) {}
    std::string title;
    std::vector<std::pair<std::string, std::string>> facts;  // (label, value), for the demo's summary
    std::vector<Check> checks;
    bool ok() const;
    void check(bool ok, const std::string& what) { checks.push_back({what, ok}); }
    void fact(const std::string& label, const std::string& value) { facts.emplace_back(label, value); }
  };

  // `workDir` keeps the media's signing identities.
  DesktopRoad(Sandbox& box, const std::string& workDir, Built built);
  // Finalizes the module when a step left it running.
  ~DesktopRoad();
  DesktopRoad(const DesktopRoad&) = delete;
  DesktopRoad& operator=(const DesktopRoad&) = delete;

  // The media and its sample install.
  Step install();
  // The host loads and initializes the core module; the extensions load
  // and the daemon helper starts and reports.
  Step start();
  // From "QZDContainer_JS": the player loaded and opened; the page ready.
  Step openPlayer();
  // The page's messages reach the container applets.
  Step pageMessages();
  // The container asks for the video information and closes the player.
  Step askAndClose();
  // The helper answers pings and keeps its pid; killed, it is relaunched.
  Step helperKeptAlive();
  // finalize: the player gone, the extensions unloaded, no helper process
  // or thread left.
  Step finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumora::testing
