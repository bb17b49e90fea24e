// The installengine program run from installer media in a sandbox.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/volumes/Volumes.h"
#include "testing/ChildProcess.h"
#include "testing/InstallerMedia.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "utility/FileUtils.h"

namespace fs = std::filesystem;
using lumora::testing::ChildProcess;
using lumora::testing::InstallerMedia;
using lumora::testing::Sandbox;
using lumora::testing::TempDir;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct RunResult {
  int exitCode = -1;
  std::string output;
};

class EngineFixture : public ::testing::Test {
 public:
  EngineFixture() : work_("lumora-engine-media") {}

  InstallerMedia::Options mediaOptions() {
    InstallerMedia::Options o;
    o.engineBundle = INSTALLENGINE_BUNDLE;
    o.codesignTool = CODESIGN_STANDIN;
    return o;
  }
  InstallerMedia& media(const InstallerMedia::Options& o) {
    fs::create_directories(work_.path() + "/signing");
    media_ = std::make_unique<InstallerMedia>(box_, work_.path() + "/signing", o);
    return *media_;
  }
  InstallerMedia& media() { return media(mediaOptions()); }

  std::string logPath() const {
    return box_.home() + "/Library/Logs/Lumora/ZQZ/ZarvoDownload/VXInstaller.log";
  }
  std::string log() const { return slurp(logPath()); }

  // Runs the program with the sandbox as its root; its standard output and exit code.
  RunResult run(const std::string& executable, const std::vector<std::string>& args, int timeoutMs = 60000) {
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = work_.path() + "/out-" + std::to_string(++runs_) + ".txt";
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    ChildProcess child(argv, out);
    const int status = child.wait(timeoutMs);
    RunResult r;
    r.exitCode = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    r.output = slurp(out);
    return r;
  }

  // Polls the log for `text` while the program runs, then stops it.
  bool runUntilLogged(const std::string& executable, const std::vector<std::string>& args,
                      const std::string& text) {
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), args.begin(), args.end());
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    ChildProcess child(argv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      if (!child.running()) return log().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  Sandbox box_;
  TempDir work_;
  std::unique_ptr<InstallerMedia> media_;
  int runs_ = 0;
};

const std::string kBlanks = "          ";

struct ExitCase {
  const char* what;
  std::function<void(Sandbox&, InstallerMedia&)> arrange;
  int exitCode;
  std::string output;  // the whole standard output
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.what; }

const std::string kCorrupt =
    "Installer is corrupt. Please re-download the installer and try again.\nExit Code: 162" +
    kBlanks + "\n";

const ExitCase kExitCases[] = {
    {"NormalSilentRun", [](Sandbox&, InstallerMedia&) {}, 0, ""},
    {"OSBelowTheMinimum",
     [](Sandbox& box, InstallerMedia&) { box.setOSVersion("10.11.6", "15G31"); }, 1,
     "OS does not meet the minimum system requirements for this installer. Mac OS 10.12.0 is "
     "the minimum required for installation.\nExit Code: 1" + kBlanks + "\n"},
    {"DriverChangedAfterSigning",
     [](Sandbox&, InstallerMedia& m) { std::ofstream(m.driverPath(), std::ios::app) << "<!-- x -->\n"; },
     162, kCorrupt},
    {"NoSignedFileList",
     [](Sandbox&, InstallerMedia& m) { fs::remove(m.folder() + "/resources/AppInfo.json"); }, 162,
     kCorrupt},
    {"ComponentListNotInTheSignedList",
     [](Sandbox&, InstallerMedia& m) { m.signFileList({"common/osx10/packages/ApplicationInfo.xml"}); },
     162, kCorrupt},
    {"BundleNotSignedByTheMaker",
     [](Sandbox&, InstallerMedia& m) { fs::remove_all(m.bundle() + "/Contents/_CodeSignature"); }, 1,
     "The installation cannot continue as the installer file may be damaged. Download the "
     "installer file again.\nExit Code: 1" + kBlanks + "\n"},
    {"CaseSensitiveUserVolume",
     [](Sandbox& box, InstallerMedia&) {
       // The home is its own case-sensitive volume; the KIVA folder lies on it.
       std::string kiva;
       ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_USER_KIVA, kiva));
       fs::create_directories(kiva);
       lumora::platform::VolumeFacts facts;
       facts.name = "Home";
       facts.caseSensitive = true;
       ASSERT_TRUE(lumora::platform::recordVolume(box.home(), facts));
     },
     1,
     "Installation on case-sensitive volumes is not supported.Please choose a different volume "
     "for installation.\nExit Code: 1" + kBlanks + "\n"},
};

class ExitCodes : public EngineFixture, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodes, AndWhatTheUserSees) {
  const ExitCase& c = GetParam();
  InstallerMedia& m = media();
  c.arrange(box_, m);
  const RunResult r = run(m.executable(), {"--silent=1"});
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(InstallEngine, ExitCodes, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.what); });

}  // namespace

namespace {

struct ModeCase {
  const char* what;
  std::function<void(InstallerMedia&)> arrange;
  std::vector<std::string> args;
  std::string logged;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.what; }

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

const ModeCase kModeCases[] = {
    {"PipeNameBeatsUninstall", [](InstallerMedia&) {}, {"--pipename=MODE-TEST", "--uninstall=1"},
     "ESD Helper mode set."},
    {"Uninstall", [](InstallerMedia&) {}, {"--uninstall=1"}, "ESD Uninstall mode set."},
    {"Update", [](InstallerMedia&) {}, {"--update=1"}, "ESD Update mode set."},
    {"SuiteFile",
     [](InstallerMedia& m) { writeFile(m.folder() + "/products/SuiteInfo.xml", "<SuiteInfo/>"); },
     {}, "ESD Suite mode set."},
    {"DriverFile", [](InstallerMedia&) {}, {}, "ESD Product mode set."},
    {"NoProductFiles", [](InstallerMedia& m) { fs::remove_all(m.folder() + "/products"); }, {},
     "WXM Install mode set."},
    {"EmbeddedDataOption", [](InstallerMedia&) {}, {"--embeddedData=/nowhere/package.json"},
     "KELP Package Download mode is set via command line /nowhere/package.json"},
};

class ModeDecision : public EngineFixture, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeDecision, TakesTheFirstRuleThatHolds) {
  const ModeCase& c = GetParam();
  InstallerMedia& m = media();
  c.arrange(m);
  std::vector<std::string> args = c.args;
  args.push_back("--silent=1");
  EXPECT_TRUE(runUntilLogged(m.executable(), args, c.logged)) << log();
}

INSTANTIATE_TEST_SUITE_P(InstallEngine, ModeDecision, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.what); });

TEST_F(EngineFixture, ADriverSpelledInLowerCaseServesEveryCheck) {
  InstallerMedia::Options o = mediaOptions();
  o.driverName = "driver.xml";
  InstallerMedia& m = media(o);
  const RunResult r = run(m.executable(), {"--silent=1"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(log().find("ESD Product mode set."), std::string::npos);
  EXPECT_NE(log().find("Install configuration read from driver xml at path: '" + m.driverPath() + "'"),
            std::string::npos);
}

TEST_F(EngineFixture, OnlySilentOneIsASilentRun) {
  InstallerMedia& m = media();
  box_.setOSVersion("10.11.6", "15G31");
  for (const char* value : {"true", "yes"}) {
    const RunResult r = run(m.executable(), {std::string("--silent=") + value});
    EXPECT_EQ(r.exitCode, 1);
    // The dialog went to the (headless) alert, not to standard output.
    EXPECT_EQ(r.output, "Exit Code: 1" + kBlanks + "\n") << value;
  }
}

}  // namespace
