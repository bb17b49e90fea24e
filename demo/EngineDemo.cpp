// make demo, second part: one silent install by installengine from signed
// installer media in a kept system root under the build tree, offline, with
// the helper tool, package library and product install library stand-ins.
//
//   engine-demo <run folder>
//
// Says what the engine does as it happens (each state it enters and each
// progress step, with the seconds since it started), then a summary; exits 1
// when a check fails.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Narration.h"
#include "installengine/core/BootstrapperState.h"
#include "platform/plist/Plist.h"
#include "platform/servicemanagement/JobBless.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/InstallerMedia.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"
#include "testing/WaitUntil.h"

namespace fs = std::filesystem;
using lumora::testing::readWholeFile;

namespace {

using demo::check;

constexpr const char* kProduct = LUMORA_DEMO_PRODUCT;

bool saveHosts(lumora::testing::Sandbox& box, const char* file, const std::vector<std::string>& keys,
               const std::string& value) {
  lumora::platform::Plist hosts;
  for (const std::string& key : keys) hosts.setString(key, value);
  fs::create_directories(fs::path(box.path(file)).parent_path());
  return hosts.save(box.path(file));
}

std::string sql(const std::string& database, const std::string& statement) {
  std::string out = lumora::testing::sqliteShell(database, statement).output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  demo::streamLines();
  const std::string runFolder = argc > 1 ? argv[1] : "demo-run";
  // Every temporary folder of this run, the system root's included, lies here.
  demo::freshRunFolder(runFolder);

  lumora::testing::Sandbox::Options options;
  options.keep = true;
  options.osVersion = "12.6.1";
  lumora::testing::Sandbox box(options);
  demo::recordRoot(runFolder, box.root());

  // Offline: every service host and the network probe at a closed loopback port.
  const std::string closed = "127.0.0.1:" + std::to_string(lumora::testing::closedLoopbackPort());
  bool ok = saveHosts(box, "/private/var/db/lumora/InstallEngineHosts.plist",
                      {"ProductionAPIHost", "ProductionCDNHost", "StageAPIHost", "StageCDNHost", "QEAPIHost",
                       "QECDNHost", "ConnectivityProbeHost"},
                      closed) &&
            saveHosts(box, "/private/var/db/lumora/IngestHosts.plist", {"Stage", "Production"}, closed) &&
            saveHosts(box, "/private/var/db/lumora/MeridotIngestHosts.plist", {"Stage", "Production"}, closed) &&
            saveHosts(box, "/private/var/db/lumora/EVQHosts.plist", {"Development", "QA", "Stage", "Production"},
                      closed) &&
            saveHosts(box, "/private/var/db/lumora/PackageHosts.plist", {"Stage", "Production"}, closed) &&
            saveHosts(box, "/private/var/db/lumora/SignInSettings.plist",
                      {"ProductionIdentityServiceURL", "StageIdentityServiceURL", "ProductionDelegationServiceURL",
                       "StageDelegationServiceURL", "RedirectURL"},
                      "https://" + closed);
  box.writeFile("/private/var/db/lumora/Authorization", "allow\n");
  // The log at DEBUG, where the workflow names each state it enters.
  box.writeFile("/Users/" + box.consoleUser() + "/Library/Logs/zsu.debug", "");
  if (!ok) {
    std::printf("installengine demo: cannot write the service settings\n");
    return 1;
  }

  // The media: the shipped product, the built bundle and the stand-ins.
  const std::string signingWork = runFolder + "/signing";
  fs::create_directories(signingWork);
  lumora::testing::InstallerMedia::Options media;
  media.location = "/Volumes/Lumora Demo Product";
  media.engineBundle = LUMORA_DEMO_ENGINE_BUNDLE;
  media.codesignTool = LUMORA_DEMO_CODESIGN;
  // A window run copies the pages through ditto: the root is ready for one.
  media.dittoTool = LUMORA_DEMO_DITTO;
  media.packageLibrary = LUMORA_DEMO_ZARVOPKR;
  media.productLibrary = LUMORA_DEMO_VXIM;
  media.statusLibrary = LUMORA_DEMO_VXPKR;
  media.desktopApp = LUMORA_DEMO_DESKTOPAPP;
  media.driverXml = readWholeFile(std::string(kProduct) + "/Driver.xml");
  media.configXml = readWholeFile(std::string(kProduct) + "/Config.xml");
  media.applicationFiles = {{"DEMOPRODUCT", readWholeFile(std::string(kProduct) + "/Application.json")}};
  lumora::testing::InstallerMedia installer(box, signingWork, media);
  const std::string payload = installer.folder() + "/products/DEMOPRODUCT";
  fs::copy(std::string(kProduct) + "/payload", payload, fs::copy_options::recursive);
  installer.signFileList();

  box.installProgram("/usr/bin/open", LUMORA_DEMO_OPEN);
  box.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, LUMORA_DEMO_HELPERTOOL);
  box.allowHelperToolPrograms({}, {installer.folder()});

  setenv("LUMORA_ROOT", box.root().c_str(), 1);
  const std::string output = runFolder + "/installengine-output.txt";
  const std::string log = box.home() + "/Library/Logs/Lumora/ZQZ/ZarvoDownload/VXInstaller.log";
  std::printf("installengine demo: installengine --silent=1 from %s\n", installer.folder().c_str());
  int status = -1;
  {
    const demo::Span span("installengine");
    lumora::testing::ChildProcess engine({installer.executable(), "--silent=1"}, output);
    // The engine prints its progress in place and logs each state it enters
    // (both processes write the same log).
    const demo::Narrator narrator("installengine");
    demo::FileFollower printed(output), logged(log);
    static const std::regex entered("Sent state transition event with current state: ([0-9]+), current state pos: 0");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int lastPercent = -1;
    demo::followWhile(
        [&] { return engine.running() && std::chrono::steady_clock::now() < deadline; },
        [&] {
          for (const std::string& line : printed.newLines()) {
            const int percent = demo::progressPercent(line);
            if (percent >= 0 && percent != lastPercent) narrator.say("progress " + std::to_string(percent) + " %");
            if (percent >= 0) lastPercent = percent;
            else if (line.rfind("Exit Code: ", 0) == 0) narrator.say(line.substr(0, line.find_last_not_of(' ') + 1));
          }
          for (const std::string& line : logged.newLines()) {
            std::smatch m;
            if (std::regex_search(line, m, entered))
              narrator.say(std::string("state ") + getBootstrapperStateName(std::stoi(m[1])));
          }
        },
        engine.pid());
    status = engine.running() ? engine.stop() : engine.wait(0);
  }
  const int code = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  std::error_code error;

  // The helper daemon ends when its installed program goes.
  for (const auto& entry : fs::directory_iterator(box.path("/Library/PrivilegedHelperTools"), error))
    fs::remove(entry.path(), error);
  const bool helperEnded = lumora::testing::waitUntil([&] {
    for (const auto& entry : fs::directory_iterator(box.path("/private/var/run"), error)) {
      if (entry.path().extension() != ".pid") continue;
      std::ifstream in(entry.path());
      pid_t pid = 0;
      if (in >> pid && pid > 0 && kill(pid, 0) == 0) return false;
    }
    return true;
  });

  const std::string database = box.path("/Library/Application Support/Zarvo/vops/vxpkr.db");
  const std::string row =
      sql(database, "SELECT QRPCode, ProductVersion, ProcessorFamily, Status FROM product_installation_info;");
  const std::string where = " FROM product_installation_meta_info WHERE QRPCode = 'DEMOPRODUCT' AND Key = ";
  const std::string installDir = sql(database, "SELECT Value" + where + "'InstallDir';");
  const std::string name = sql(database, "SELECT Value" + where + "'Name';");
  size_t files = 0;
  // The library records the folder as the process saw it, under the root.
  const std::string installFolder =
      installDir.empty() || installDir.rfind(box.root(), 0) == 0 ? installDir : box.path(installDir);
  if (!installFolder.empty() && fs::is_directory(installFolder, error))
    for (const auto& entry : fs::recursive_directory_iterator(installFolder, error))
      if (entry.is_regular_file()) ++files;
  const std::string logText = fs::exists(log) ? readWholeFile(log) : "";

  std::printf("installengine demo\n");
  std::printf("  system root:      %s\n", box.root().c_str());
  std::printf("  exit code:        %d\n", code);
  std::printf("  product row:      %s\n", row.c_str());
  std::printf("  InstallDir:       %s\n", installDir.c_str());
  std::printf("  Name:             %s\n", name.c_str());
  std::printf("  installed files:  %zu\n", files);
  std::printf("  log:              %s\n", log.c_str());

  check(code == 0, "exit code 0");
  check(helperEnded, "the helper daemon ended");
  check(row == "DEMOPRODUCT|1.2.0|64Bit|1", "the product's row (code, version, processor family, Status 1)");
  check(name == "Lumora Demo Product", "the product's Name");
  check(!installDir.empty(), "the product's InstallDir");
  check(files == 4, "the install folder holds the product folder's 4 files (3 payload files and Application.json)");
  check(logText.find("Workflow end.") != std::string::npos, "the log ends the workflow");
  // The desktop app's stub and the update helper's registration record their starts.
  const std::string launches = box.path("/private/var/db/lumora/Launches");
  const std::string started = fs::exists(launches) ? readWholeFile(launches) : "";
  check(started.find("Lumora|") != std::string::npos && started.find("--showwindow=false") != std::string::npos,
        "the desktop app's stub started silently");
  const std::string productLaunches = box.path("/private/var/db/lumora/VXIM/Launches");
  check(fs::exists(productLaunches) && readWholeFile(productLaunches).find("DEMOPRODUCT|1.2.0") != std::string::npos,
        "the product was launched");
  return demo::failedChecks() == 0 ? 0 : 1;
}
