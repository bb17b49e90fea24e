#pragma once
// A sandbox in which the launcher installs the desktop app: the https
// simulator with the package service's list and packages (test CA trusted
// under the root), the code-signing anchor and tool, and the launcher
// bundle whose product information names the simulator's list.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/CodeSigning.h"
#include "testing/Files.h"
#include "testing/LauncherBundle.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/desktopapp/DesktopAppPackages.h"
#include "testing/net/TestCertificates.h"
#include "utility/FileUtils.h"

namespace install_world {

namespace fs = std::filesystem;
namespace sim = lumora::standins::sim;
using lumora::testing::DesktopAppPackages;

constexpr const char* kLog = "/Library/Logs/Lumora/ZQZ/ZQZ.log";
constexpr const char* kRecords = "/private/var/db/lumora/ZarvoPKR";
constexpr const char* kDesktopApp =
    "/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora";
constexpr const char* kInstalledLibrary =
    "/Library/Application Support/Zarvo/Zarvo Desktop Common/Core/ZarvoPKR.dylib";

struct LauncherRun {
  int exitCode = -1;
  std::string output;
  std::string log;
};

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The states the log shows entered, in order.
inline std::vector<int> statesOf(const std::string& log) {
  std::vector<int> states;
  static const std::regex line("Running state ([0-9]+)\n");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    states.push_back(std::stoi((*it)[1]));
  return states;
}

class InstallWorld {
 public:
  // `launcherInPackage`: the desktop-app package carries the built launcher.
  explicit InstallWorld(const DesktopAppPackages::Options& given = {},
                        bool launcherInPackage = false) {
    setenv("LUMORA_ROOT", box.root().c_str(), 1);
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    lumora::testing::keepLauncherServicesOnLoopback(box);
    fs::create_directories(work.path() + "/signing");
    signing = std::make_unique<lumora::testing::CodeSigning>(work.path() + "/signing");
    signing->trustUnderSystemRoot();
    box.installProgram("/usr/bin/codesign", CODESIGN_STANDIN);
    sim::ServicesSimulator::Options options;
    options.fixturesDir = work.path() + "/fixtures";
    if (!sim::startOverTls(work.path() + "/certs", certs, server, options))
      throw std::runtime_error(server->lastError());
    service = std::make_unique<sim::PackageService>(*server, options.fixturesDir);
    DesktopAppPackages::Options o = given;
    if (o.packageLibrary.empty()) o.packageLibrary = ZARVOPKR_STANDIN;
    o.desktopApp = STANDIN_DESKTOPAPP;
    if (launcherInPackage) o.launcherBundle = LAUNCHER_BUNDLE;
    o.codesignTool = CODESIGN_STANDIN;
    packages = std::make_unique<DesktopAppPackages>(*server, *service, *signing,
                                                    work.path() + "/packages", o);
  }

  // While the returned hold lasts (at most 60 s) the application list is not
  // answered, so the window stays at "Initializing Installer".
  class ListHold {
   public:
    explicit ListHold(std::shared_ptr<std::atomic<bool>> released) : released_(std::move(released)) {}
    ListHold(const ListHold&) = delete;
    ListHold& operator=(const ListHold&) = delete;
    ~ListHold() { release(); }
    void release() { *released_ = true; }

   private:
    std::shared_ptr<std::atomic<bool>> released_;
  };
  ListHold holdApplicationList() {
    auto released = std::make_shared<std::atomic<bool>>(false);
    server->addRoute("GET", "/applications", [released](const sim::RecordedRequest&, sim::Response&) {
      lumora::testing::waitUntil([&] { return released->load(); }, std::chrono::seconds(60),
                                 std::chrono::milliseconds(10));
      return false;
    });
    return ListHold(released);
  }

  // The launcher bundle whose product information names the simulator's list.
  lumora::testing::LauncherBundle bundle() const {
    lumora::testing::LauncherBundle layout;
    layout.productInfo =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<product_info><packageserviceurl>" +
        service->applicationListURL() +
        "</packageserviceurl><zorurl>https://127.0.0.1:1/zor.xml</zorurl><locale>en_US</locale>"
        "<product_name>Lumora desktop</product_name></product_info>\n";
    return layout;
  }

  // Lays the bundle out and returns its program.
  std::string layBundle(const lumora::testing::LauncherBundle& layout) {
    return lumora::testing::layLauncherBundle(box, LAUNCHER_BUNDLE, layout);
  }

  LauncherRun run(const lumora::testing::LauncherBundle& layout, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {layBundle(layout)};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string output = box.root() + "/launcher-output.txt";
    std::remove(output.c_str());
    std::remove(box.path(kLog).c_str());
    LauncherRun run;
    {
      lumora::testing::ChildProcess child(argv, output);
      const int status = child.wait(240000);
      if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    }
    run.output = lumora::testing::readWholeFile(output);
    run.log = box.exists(kLog) ? box.readFile(kLog) : "";
    return run;
  }

  // Places the stand-in at `version` as the installed library, signed by
  // `signer` (unsigned when empty).
  void installLibrary(const std::string& version, const std::string& signer = DesktopAppPackages::kSigner,
                      bool trusted = true) {
    const std::string target = box.path(kInstalledLibrary);
    DesktopAppPackages::libraryAtVersion(ZARVOPKR_STANDIN, version, target);
    if (!signer.empty()) {
      ASSERT_TRUE(lumora::testing::CodeSigning::sign(CODESIGN_STANDIN,
                                                     signing->identity(signer, trusted), target));
    }
  }

  // Lines of one of the package library's records.
  std::vector<std::string> records(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream in(box.path(std::string(kRecords) + "/" + name));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The requests the package service's list route received.
  std::vector<sim::RecordedRequest> listRequests() const {
    std::vector<sim::RecordedRequest> out;
    for (const auto& r : server->requests())
      if (r.path == "/applications") out.push_back(r);
    return out;
  }

  // The run temporary folders (GUID names) in the root's tmp.
  std::set<std::string> runFolders() const {
    static const std::regex guid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(box.path("/tmp"), ec))
      if (e.is_directory() && std::regex_match(e.path().filename().string(), guid))
        out.insert(e.path().filename().string());
    return out;
  }

  lumora::testing::Sandbox box;
  lumora::testing::TempDir work;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<lumora::testing::CodeSigning> signing;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::PackageService> service;
  std::unique_ptr<DesktopAppPackages> packages;
};

}  // namespace install_world
