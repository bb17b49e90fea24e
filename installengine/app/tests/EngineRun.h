#pragma once
// Whole runs of installengine from signed installer media in a sandbox: the
// real parent, its child started through the helper-tool stand-in, the
// runtime-folder copy, and the package library and product install library
// stand-ins. Every service host is a closed loopback port unless a test
// points them elsewhere; the log at DEBUG names every state the workflow
// entered.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "BuiltMedia.h"
#include "installengine/core/BootstrapperState.h"
#include "platform/plist/Plist.h"
#include "platform/servicemanagement/JobBless.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/InstallerMedia.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace engine_run {

namespace fs = std::filesystem;
using lumora::testing::ChildProcess;
using lumora::testing::InstallerMedia;
using lumora::testing::readWholeFile;
using lumora::testing::Sandbox;
using lumora::testing::sqliteShell;
using lumora::testing::TempDir;

inline constexpr const char* kDriver =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<DriverInfo><ProductInfo><QRPCode>TESTPRODUCT</QRPCode><Name>Test Product</Name>"
    "<TabulaVersion>1.0</TabulaVersion><Platform>osx10-64</Platform>"
    "<EsdDirectory>./TESTPRODUCT</EsdDirectory><BaseVersion>1.0</BaseVersion>"
    "<MinimumSupportedRuntimeVersion>10.0.0.0</MinimumSupportedRuntimeVersion>"
    "</ProductInfo><RequestInfo/></DriverInfo>\n";

inline std::string uiConfig(bool skipLaunch) {
  return std::string("<Config><UIConfig><HidePIIScreen>true</HidePIIScreen><SkipLaunch>") +
         (skipLaunch ? "true" : "false") + "</SkipLaunch></UIConfig></Config>\n";
}

class EngineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    pointServicesAt("127.0.0.1:" + std::to_string(lumora::testing::closedLoopbackPort()));
    box_.writeFile("/private/var/db/lumora/Authorization", "allow\n");
    box_.installProgram("/usr/bin/open", OPEN_STANDIN);
    // The log at DEBUG: the workflow logs each state it tracks.
    box_.writeFile("/Users/" + box_.consoleUser() + "/Library/Logs/zsu.debug", "");
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
  }
  void TearDown() override {
    // The helper daemon ends when its installed program goes.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(box_.path("/Library/PrivilegedHelperTools"), ec))
      fs::remove(entry.path(), ec);
    unsetenv("LUMORA_ROOT");
  }

  // Every service host and the network probe at `host` ("address:port", https).
  void pointServicesAt(const std::string& host) {
    saveHosts("/private/var/db/lumora/InstallEngineHosts.plist",
              {"ProductionAPIHost", "ProductionCDNHost", "StageAPIHost", "StageCDNHost", "QEAPIHost",
               "QECDNHost", "ConnectivityProbeHost"},
              host);
    saveHosts("/private/var/db/lumora/IngestHosts.plist", {"Stage", "Production"}, host);
    saveHosts("/private/var/db/lumora/MeridotIngestHosts.plist", {"Stage", "Production"}, host);
    saveHosts("/private/var/db/lumora/EVQHosts.plist", {"Development", "QA", "Stage", "Production"}, host);
    saveHosts("/private/var/db/lumora/SignInSettings.plist",
              {"ProductionIdentityServiceURL", "StageIdentityServiceURL", "ProductionDelegationServiceURL",
               "StageDelegationServiceURL", "RedirectURL"},
              "https://" + host);
  }
  void saveHosts(const char* file, const std::vector<std::string>& keys, const std::string& value) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& key : keys) values.emplace_back(key, value);
    saveSettings(file, values);
  }
  // The property list `file` of the sandbox with the string `values`, in order.
  void saveSettings(const char* file, const std::vector<std::pair<std::string, std::string>>& values) {
    lumora::platform::Plist plist;
    for (const auto& [key, value] : values) plist.setString(key, value);
    fs::create_directories(fs::path(box_.path(file)).parent_path());
    ASSERT_TRUE(plist.save(box_.path(file)));
  }

  void makeMedia(const std::string& config, const std::string& suiteXml = "",
                 const std::string& driverXml = kDriver) {
    InstallerMedia::Options o = builtMediaOptions();
    o.driverXml = driverXml;
    o.configXml = config;
    o.suiteXml = suiteXml;
    media_ = makeBuiltMedia(box_, work_.path(), o);
    box_.writeFile("/Users/Shared/Media/products/TESTPRODUCT/Contents/app.txt", "product");
    box_.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, HELPERTOOL_PROGRAM);
    box_.allowHelperToolPrograms({}, {media_->folder()});
  }

  // Runs the engine from the media; its exit code (-1 when it did not end
  // within `timeoutMs`). A web install takes 30 s alone and over 200 s
  // beside sixteen other tests: the bound only catches a run that hangs.
  int run(const std::vector<std::string>& arguments, int timeoutMs = 600000) {
    std::vector<std::string> argv{media_->executable()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess engine(argv, work_.path() + "/output.txt");
    const int status = engine.wait(timeoutMs);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string log() const {
    const std::string path = box_.home() + "/Library/Logs/Lumora/ZQZ/ZarvoDownload/VXInstaller.log";
    return fs::exists(path) ? readWholeFile(path) : "";
  }
  // The states the workflow entered after INIT, in order.
  std::vector<int> statesEntered() const {
    static const std::regex tracked("Sent state transition event with current state: (\\d+), current state pos: 0");
    std::vector<int> states;
    const std::string text = log();
    for (std::sregex_iterator it(text.begin(), text.end(), tracked), end; it != end; ++it)
      states.push_back(std::stoi((*it)[1]));
    return states;
  }
  // Temporary copies of the engine (GUID folders of the root's tmp holding the bundle).
  std::vector<std::string> tempCopies() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(box_.path("/tmp"), ec))
      if (e.path().filename().string().size() == 36 && fs::exists(e.path() / "installengine.app"))
        found.push_back(e.path());
    return found;
  }
  size_t workflowEnds() const {
    const std::string text = log();
    size_t ends = 0;
    for (size_t at = text.find("Workflow end."); at != std::string::npos; at = text.find("Workflow end.", at + 1))
      ++ends;
    return ends;
  }
  std::string database() const { return box_.path("/Library/Application Support/Zarvo/vops/vxpkr.db"); }

  Sandbox box_;
  TempDir work_{"lumora-engine-run"};
  std::unique_ptr<InstallerMedia> media_;
};

}  // namespace engine_run
