// make demo, web installer part: the web installer's main road twice, each
// in a kept system root of its own under the run folder. As root: the
// services simulator (https, loopback) serves the identity, feature,
// product, package-service, library and desktop-app package routes (the
// shipped sample's bundle as the desktop app's content, demo/product/ as the
// product the setup tool installs); the web installer image is built and
// attached under the root's Volumes; root blesses the helper tool; then
// "nobody", the console user, starts Install.app from the volume. Run 1 is
// headless with the scripted page answering as a user; run 2 draws real GTK
// windows on an X server of its own with the project's page in its test
// mode, and the welcome screen is kept as a PNG.
//
//   webinstaller-demo <run folder> [headless]   (headless: run 1 only)
//
// Prints each run's output and a summary; exits 1 when a check fails.
// Without root it says so and runs nothing.
//
//   webinstaller-demo <folder> serve
//
// Lays the same machine for a run by hand and keeps its services up: it
// ends once the machine is ready (0) or could not be made (1), leaving a
// server behind that stops, with whatever the runs left, on SIGTERM or
// SIGINT to the pid in <folder>/server.pid. <folder>/environment holds the
// run's settings for a shell to source (the installer's path in
// LUMORA_INSTALLER); <folder>/server.log what the server said.
//
//   webinstaller-demo <folder> stop
//
// Stops that server and waits for its end: 0 once everything stopped.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Narration.h"
#include "Serving.h"
#include "testing/Files.h"
#include "testing/ScriptedUser.h"
#include "testing/SqliteShell.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/webinstaller/WebInstallerWorld.h"
#include "testing/x11/FakeUser.h"

namespace fs = std::filesystem;
using lumora::testing::readWholeFile;
using lumora::testing::WebInstallerWorld;

namespace {

using demo::check;
using demo::contains;
using demo::firstLineWith;
using demo::lines;


// Says each state the installer's processes run, as the log shows it.
class StateNarration {
 public:
  StateNarration(const std::string& who, const std::string& log) : narrator_(who), log_(log) {}
  void operator()() {
    static const std::regex performing("\\| ([0-9]+) \\| [0-9]+ \\| Performing operations for state: ([A-Z0-9_]+)");
    for (const std::string& line : log_.newLines()) {
      std::smatch m;
      if (!std::regex_search(line, m, performing)) continue;
      const std::string key = m[1].str() + " " + m[2].str();
      if (key == last_) continue;
      last_ = key;
      narrator_.say("process " + m[1].str() + ": " + m[2].str());
    }
  }

 private:
  demo::Narrator narrator_;
  demo::FileFollower log_;
  std::string last_;
};

WebInstallerWorld::Built builtPieces() {
  WebInstallerWorld::Built b;
  b.bundle = LUMORA_DEMO_WEBINSTALLER_BUNDLE;
  b.codesign = LUMORA_DEMO_CODESIGN;
  b.hdiutil = LUMORA_DEMO_HDIUTIL;
  b.ditto = LUMORA_DEMO_DITTO;
  b.launchctl = LUMORA_DEMO_LAUNCHCTL;
  b.open = LUMORA_DEMO_OPEN;
  b.helperTool = LUMORA_DEMO_HELPERTOOL;
  b.packageLibrary = LUMORA_DEMO_ZARVOPKR;
  b.desktopApp = LUMORA_DEMO_DESKTOPAPP;
  b.launcherBundle = LUMORA_DEMO_LAUNCHER_BUNDLE;
  b.busWrapper = LUMORA_DEMO_FERROXWRAPPER;
  b.setup = LUMORA_DEMO_SETUP;
  b.productInstallLibrary = LUMORA_DEMO_VXPKR;
  b.helperProcess = LUMORA_DEMO_ZORHELPER;
  return b;
}

// The value of the first "|"-separated field of `line` that starts with `key`.
std::string fieldValue(const std::string& line, const std::string& key) {
  const size_t at = line.find("|" + key);
  if (at == std::string::npos) return std::string();
  const size_t from = at + 1 + key.size();
  return line.substr(from, line.find('|', from) - from);
}

// One run of the road in `folder`; GTK on `display` when given. `dims` is
// the installer window's frame as the desktop app gets it.
// The demo's machine, kept in `folder`: the sample desktop app and product.
WebInstallerWorld::Options demoWorld(const std::string& folder) {
  WebInstallerWorld::Options options;
  options.built = builtPieces();
  options.workDir = folder + "/work";
  options.keepRoot = true;
  options.productCode = "DEMOPRODUCT";
  options.desktopAppContent = std::string(LUMORA_DEMO_SAMPLE) + "/Sample.app";
  options.productFolder = LUMORA_DEMO_PRODUCT;
  return options;
}

void runRoad(const std::string& name, const std::string& folder, const std::string& display,
             const std::string& snapshot, const std::string& dims) {
  std::printf("\n  run %s: Install.app from the volume, as \"nobody\"%s\n", name.c_str(),
              display.empty() ? ", headless, the scripted page answering"
                              : (", GTK on display " + display + ", a scripted user answering the project's page").c_str());
  fs::create_directories(folder);
  const WebInstallerWorld::Options options = demoWorld(folder);
  std::unique_ptr<WebInstallerWorld> world;
  try {
    world = std::make_unique<WebInstallerWorld>(options);
  } catch (const std::exception& e) {
    check(false, std::string("the machine of run ") + name + ": " + e.what());
    return;
  }
  demo::recordRoot(folder, world->box->root());
  std::string error;
  const bool blessed = world->blessHelperAsRoot(error);
  check(blessed, "root blessed the helper tool: " + error);

  WebInstallerWorld::RunOptions run;
  run.display = display;
  run.outputFile = folder + "/webinstaller-output.txt";
  bool kept = snapshot.empty(), answered = snapshot.empty();
  // The scripted user looks at each screen a moment before it answers.
  if (!display.empty()) run.screenPauseMs = 2000;
  StateNarration narration("webinstaller " + name, world->userLogPath());
  bool stubs = false;
  run.poll = [&] {
    narration();
    // Without the state handlers the workflow never leaves its first state.
    stubs = WebInstallerWorld::stuckInItsFirstState(readWholeFile(world->userLogPath()));
    if (stubs) return false;
    const std::string log = answered ? "" : readWholeFile(world->userLogPath());
    if (!answered && contains(log, "Sending message to UI: showWelcomeScreen")) {
      // Taken again until the page answers: the last one is the welcome screen drawn.
      answered = contains(log, "Processing message from view: welcomeContinue");
      if (!answered) kept = saveScreen(display, snapshot) && lumora::testing::pngHoldsColour(snapshot, lumora::testing::kPageBarColour);
    }
    return true;
  };
  WebInstallerWorld::Run result;
  if (blessed) {
    const demo::Span span("webinstaller");
    result = world->run(run);
  }

  // The clean-up copy asks for the detach and deletes the image after the
  // installer ended (the volume itself stays root's in this machine).
  const bool detached = lumora::testing::waitUntil(
      [&] {
        return contains(readWholeFile(world->userLogPath()), "Successfully deleted installer dmg file") &&
               !fs::exists(world->image->imagePath());
      },
      std::chrono::seconds(60));
  const bool leftNothing = lumora::testing::waitUntil([&] { return world->leftovers().empty(); },
                                                      std::chrono::seconds(30));
  const std::string log = readWholeFile(world->userLogPath());
  const std::string helperLog = world->read(WebInstallerWorld::kHelperLog);
  const std::string nobody = std::to_string(world->consoleUid());
  const std::string childStart = firstLineWith(helperLog, "createProcess from uid " + nobody);
  const size_t organisations =
      world->identity->received(lumora::standins::sim::IdentityServices::kOrganizations).size();
  // The identity client exchanges the redirect's code for the device token.
  size_t tokens = 0;
  for (const std::string& call : lines(readWholeFile(world->identityRecord)))
    if (contains(call, "\"call\":\"processAuthorizationResult") && contains(call, WebInstallerWorld::kSignInCode))
      ++tokens;
  std::string version;
  for (const auto& r : world->server->requests())
    if (r.path == lumora::standins::sim::kProductCataloguePath && contains(r.query, "qrpCode=DEMOPRODUCT"))
      version = "asked";
  size_t files = 0;
  std::error_code ec;
  for (const auto& entry :
       fs::recursive_directory_iterator(world->box->path(WebInstallerWorld::kDesktopAppFolder), ec))
    if (entry.is_regular_file()) ++files;
  const bool sample = world->box->exists(std::string(WebInstallerWorld::kDesktopAppFolder) +
                                         "/ZQZ/Lumora.app/Contents/Resources/readme.txt");
  const auto row = lumora::testing::sqliteShell(
      world->box->path(WebInstallerWorld::kProductDatabase),
      "SELECT QRPCode, ProductVersion, Status FROM product_installation_info;");
  std::vector<std::string> apps;
  for (const std::string& line : lines(world->read(WebInstallerWorld::kLaunches)))
    if (line.rfind("Lumora|", 0) == 0) apps.push_back(line);
  const std::string agent = firstLineWith(world->read("/private/var/db/lumora/LaunchctlRecord"), "|load|");
  const bool stopped = world->stopEverything();

  check(!stubs, "run " + name + ": the workflow left its first state (are its state handlers built?)");
  std::printf("  --- standard output of run %s ---\n%s  ---\n", name.c_str(), result.output.c_str());
  std::printf("  system root:        %s\n", world->box->root().c_str());
  std::printf("  exit code:          %d\n", result.exitCode);
  std::printf("  child's start:      %s\n", childStart.c_str());
  std::printf("  sign-in requests:   %zu organisations at the simulator, %zu code exchanges by the identity client\n",
              organisations, tokens);
  std::printf("  product versions:   26.1 (macOS 13 or later) and 25.4 (11.0 to 14.9) offered, %s\n",
              version == "asked" ? "asked for by the product's code" : "never asked for");
  std::printf("  desktop app files:  %zu under Applications/Utilities/Zarvo Lumora%s\n", files,
              sample ? " (the sample's readme among them)" : "");
  std::printf("  product row:        %s", row.output.empty() ? "(none)\n" : row.output.c_str());
  for (const std::string& app : apps) std::printf("  desktop app start:  %s\n", app.c_str());
  std::printf("  launch agent:       %s\n", agent.c_str());
  if (!snapshot.empty()) std::printf("  welcome snapshot:   %s\n", snapshot.c_str());
  std::printf("  log:                %s\n", world->userLogPath().c_str());

  check(result.exitCode == 0, "run " + name + ": exit code 0");
  check(!childStart.empty() && contains(helperLog, world->program() + " (3 arguments"),
        "run " + name + ": the child started through the helper tool with three arguments");
  check(organisations > 0 && tokens > 0, "run " + name + ": the sign-in requests reached the simulator");
  check(version == "asked", "run " + name + ": the product's versions asked for by its code");
  check(files > 0 && sample, "run " + name + ": the desktop app with the sample's content");
  check(row.status == 0 && row.output.rfind("DEMOPRODUCT|", 0) == 0 && contains(row.output, "|1\n"),
        "run " + name + ": the product's row in vxpkr.db");
  // Whole command lines: hidden with the product request, then visible
  // where the installer's window stands.
  const std::string first = apps.empty() ? std::string() : apps.front();
  const std::string common = "Lumora|" + nobody + "|--mode=QZDI|--qbtWorkflowID=" +
                             fieldValue(first, "--qbtWorkflowID=") + "|--qbtInstallerWorkflowID=" +
                             fieldValue(first, "--qbtInstallerWorkflowID=") + "|--skipQZDUpdate=true";
  check(apps.size() >= 2 && !fieldValue(first, "--qbtWorkflowID=").empty() &&
            first == common + "|--showwindow=false|--appletID=AppsPanel_BL|--appletVersion=1.0|--inputXmlPath=" +
                         fieldValue(first, "--inputXmlPath=") + "|--zdsPrelaunched=true" &&
            apps.back() == common + "|" + dims + "|--zdsPrelaunched=true",
        "run " + name + ": the desktop app started as nobody, hidden then visible with " + dims);
  check(agent.rfind(nobody + "|load|", 0) == 0, "run " + name + ": the launch agent loaded as nobody");
  check(detached, "run " + name + ": the clean-up copy asked for the detach and deleted the image");
  check(kept, "run " + name + ": the welcome screen kept as the page drew it");
  check(leftNothing && stopped, "run " + name + ": nothing left running");
}


// The machine of a run by hand, served from `runFolder` until stopped.
int serve(const std::string& runFolder) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "webinstaller-demo: only root lays the console user's machine\n");
    return 1;
  }
  const std::string folder = demo::freshRunFolder(runFolder);
  unsetenv("LUMORA_ZARVOPKR_SCENARIO");
  std::unique_ptr<WebInstallerWorld> world;
  auto lay = [&] {
    const WebInstallerWorld::Options options = demoWorld(folder);
    try {
      world = std::make_unique<WebInstallerWorld>(options);
    } catch (const std::exception& e) {
      std::printf("webinstaller-demo: %s\n", e.what());
      return false;
    }
    demo::recordRoot(folder, world->box->root());
    std::string error;
    if (!world->blessHelperAsRoot(error)) {
      std::printf("webinstaller-demo: root could not bless the helper tool: %s\n", error.c_str());
      return false;
    }
    // GTK's and WebKit's per-user folders, the console user's, as a GTK run of the world has them.
    const std::string home = world->box->home();
    for (const char* below : {"/.config", "/.cache", "/.local/share", "/.runtime"}) {
      fs::create_directories(home + below);
      ::chmod((home + below).c_str(), 0700);
    }
    const passwd* user = getpwuid(world->consoleUid());
    if (!user) return false;
    (void)::lchown(home.c_str(), user->pw_uid, user->pw_gid);
    for (const auto& entry : fs::recursive_directory_iterator(home))
      (void)::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid);
    const std::string script = lumora::testing::writeScriptedUser(world->box->path("/Users/Shared"), 1000);
    ::chmod(script.c_str(), 0644);
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"LUMORA_ROOT", world->box->root()},
        {"LUMORA_INSTALLER", world->program()},
        {"HOME", home},
        {"LUMORA_IDENTITY_SCENARIO", world->identityScenario},
        {"LUMORA_DESKTOPAPP_SCENARIO", world->desktopAppScenario},
        {"LUMORA_WEBVIEW_SCENARIO", world->webviewScenario},
        {"LUMORA_WEBVIEW_TEST_SCRIPT", script},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_RUNTIME_DIR", home + "/.runtime"},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"}};
    std::ofstream environment(folder + "/environment", std::ios::trunc);
    environment << "# The web installer's run by hand; its services run while the server does.\n";
    for (const auto& [name, value] : settings)
      environment << "export " << name << "=" << demo::shellQuoted(value) << "\n";
    environment.close();
    std::printf("webinstaller-demo: the machine at %s, its services at %s\n", world->box->root().c_str(),
                world->server->baseURL().c_str());
    return static_cast<bool>(environment);
  };
  auto takeDown = [&] {
    const bool stopped = !world || world->stopEverything();
    world.reset();
    return stopped;
  };
  if (demo::serveInBackground(folder, lay, takeDown) != 0) return 1;
  std::printf("the web installer's machine is served; its settings: %s/environment\n", folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  demo::streamLines();
  const std::string runFolder = argc > 1 ? argv[1] : "webinstaller-run";
  if (argc > 2 && std::string(argv[2]) == "serve") return serve(runFolder);
  if (argc > 2 && std::string(argv[2]) == "stop") return demo::stopServing(runFolder);
  // "headless": the first run only, without the GTK one.
  const bool headlessOnly = argc > 2 && std::string(argv[2]) == "headless";
  std::printf("web installer demo\n");
  if (geteuid() != 0) {
    std::printf("  skipped: the console user's installer and its helper tool are set up by root "
                "(run make demo as root)\n");
    return 0;
  }
  const std::string folder = demo::freshRunFolder(runFolder);
  unsetenv("LUMORA_ZARVOPKR_SCENARIO");

  // The headless main window: 880 x 620, centred on the 1440 x 900 screen.
  runRoad("1", folder + "/headless", "", "", "--dims=280:126:880:620:0");
  if (!headlessOnly) {
    lumora::testing::XServer x;
    if (!x.running()) {
      check(false, "no X server for run 2: " + x.error());
    } else {
      // Centred at x 200 of the 1280 x 800 screen, the content below the
      // window's own menu bar.
      runRoad("2", folder + "/gtk", x.display(), folder + "/webinstaller-welcome.png", "--dims=200:79:880:620:0");
    }
  }
  std::printf("%s\n", demo::failedChecks() == 0 ? "  all checks passed" : "  some checks failed");
  return demo::failedChecks() == 0 ? 0 : 1;
}
