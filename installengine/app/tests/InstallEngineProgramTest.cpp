// The installengine program run from installer media in a sandbox.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BuiltMedia.h"
#include "platform/processes/Processes.h"
#include "platform/volumes/Volumes.h"
#include "testing/ChildProcess.h"
#include "testing/ForkedChild.h"
#include "testing/InstallerMedia.h"
#include "testing/PrivilegedStarter.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"
#include "utility-services/bridge/CommBridgeImpl.h"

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

  // With the library stand-ins a silent run goes on to install the desktop
  // app and the product.
  InstallerMedia::Options mediaOptions() { return engine_run::builtMediaOptions(); }
  InstallerMedia& media(const InstallerMedia::Options& o) {
    media_ = engine_run::makeBuiltMedia(box_, work_.path(), o);
    return *media_;
  }
  InstallerMedia& media() { return media(mediaOptions()); }

  std::string logPath() const {
    return box_.home() + "/Library/Logs/Lumora/ZQZ/ZarvoDownload/VXInstaller.log";
  }
  std::string log() const { return slurp(logPath()); }

  // Runs the program with the sandbox as its root; its standard output and exit code.
  RunResult run(const std::string& executable, const std::vector<std::string>& args, int timeoutMs = 180000) {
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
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
    // The silent view's own lines: a line break, a carriage return at "quit", its exit code.
    {"NormalSilentRun", [](Sandbox&, InstallerMedia&) {}, 0, "\n\rExit Code: 0" + kBlanks + "\n"},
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
  // The install's progress lines are not what the start-up checks show.
  static const std::regex progress("\rProgress: [0-9]+%");
  EXPECT_EQ(std::regex_replace(r.output, progress, ""), c.output);
}

// The silent view prepares the pages and fills the product's shared folder
// on its way to the end of the run.
TEST_F(EngineFixture, ASilentRunPreparesThePagesAndTheSharedFolder) {
  InstallerMedia& m = media();
  const std::string images = m.folder() + "/resources/content/images";
  fs::create_directories(images);
  std::ofstream(images + "/appIcon.png") << "product icon";
  fs::create_directories(m.folder() + "/resources/carousel");
  std::ofstream(m.folder() + "/resources/carousel/index.html") << "<carousel>";
  const RunResult r = run(m.executable(), {"--silent=1"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> pages;
  for (const auto& e : fs::directory_iterator(box_.path("/tmp")))
    if (fs::exists(e.path() / "main.html")) pages.push_back(e.path());
  ASSERT_EQ(pages.size(), 1u) << log();
  EXPECT_TRUE(fs::exists(pages[0] + "/Dictionary/en_US.json"));
  EXPECT_TRUE(fs::exists(pages[0] + "/carousel.zip"));
  EXPECT_EQ(slurp(pages[0] + "/images/productIcon.png"), "product icon");
  EXPECT_EQ(slurp(pages[0] + "/carousel/index.html"), "<carousel>");
  std::vector<std::string> shared;
  for (const auto& e : fs::directory_iterator(box_.path("/Users/Shared/Zarvo/Installer/Icons")))
    shared.push_back(e.path().filename());
  ASSERT_EQ(shared.size(), 1u);
  const std::string folder = box_.path("/Users/Shared/Zarvo/Installer/Icons/" + shared[0]);
  EXPECT_EQ(slurp(folder + "/appIcon.png"), "product icon");
  EXPECT_EQ(slurp(folder + "/carousel/index.html"), "<carousel>");
  EXPECT_EQ(fs::status(box_.path("/Users/Shared/Zarvo/Installer")).permissions() & fs::perms::all,
            fs::perms::all);
}

// A run with a user interface on the headless backend: the page of a
// scenario file reports "documentReady" once the main page loads.
TEST_F(EngineFixture, AUIRunOnTheHeadlessBackendReachesUILoaded) {
  InstallerMedia& m = media();
  const std::string scenario = work_.path() + "/page.json";
  std::ofstream(scenario) << R"({"load": [{"bridge": ["messageFromHtml", "documentReady", "{}"]}]})";
  setenv("LUMORA_WEBVIEW_SCENARIO", scenario.c_str(), 1);
  unsetenv("LUMORA_UI");
  const bool loaded = runUntilLogged(m.executable(), {}, "UI loaded");
  unsetenv("LUMORA_WEBVIEW_SCENARIO");
  // "UI loaded" is logged as "UILoaded" goes to the workflow.
  EXPECT_TRUE(loaded) << log();
}

// A run with a user interface on the GTK backend with the project's pages:
// the page's script reports "documentReady", the workflow gets "UILoaded",
// and the run ends inside the application's termination (offline, no
// screen of this run waits for the user).
TEST_F(EngineFixture, AUIRunOnTheGtkBackendLoadsThePagesAndEndsInTheTermination) {
  lumora::testing::XServer x;
  if (!x.running()) GTEST_SKIP() << x.error();
  InstallerMedia& m = media();
  setenv("LUMORA_UI", "gtk", 1);
  const RunResult r = run(m.executable(), {}, 90000);
  unsetenv("LUMORA_UI");
  const std::string text = log();
  const size_t loaded = text.find("UI loaded");
  ASSERT_NE(loaded, std::string::npos) << text;
  EXPECT_NE(text.find("Workflow end.", loaded), std::string::npos);
  EXPECT_EQ(r.exitCode, 0) << r.output;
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
  // A run with screens on the headless backend: a scripted page stands in.
  const std::string scenario = work_.path() + "/page.json";
  std::ofstream(scenario) << "{}";
  setenv("LUMORA_WEBVIEW_SCENARIO", scenario.c_str(), 1);
  for (const char* value : {"true", "yes"}) {
    const RunResult r = run(m.executable(), {std::string("--silent=") + value});
    EXPECT_EQ(r.exitCode, 1);
    // The dialog went to the (headless) alert, not to standard output.
    EXPECT_EQ(r.output, "Exit Code: 1" + kBlanks + "\n") << value;
  }
  unsetenv("LUMORA_WEBVIEW_SCENARIO");
}

}  // namespace

#include "installengine/core/VXPKRDBHelper.h"
#include "installengine/core/MessageGateway.h"
#include "testing/SqliteShell.h"

namespace {

constexpr const char* kDbFile = "/Library/Application Support/Zarvo/vops/vxpkr.db";

class UninstallFixture : public EngineFixture {
 public:
  void database(const std::string& sql) {
    { VX::VXPKRDBHelper keep(kDBOpenModeReadWrite, false); }
    const lumora::testing::ShellResult r = lumora::testing::sqliteShell(box_.path(kDbFile), sql);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // An installed product 24.1 on base version 24, named "Photo Tool".
  void installedProduct(int status) {
    database("INSERT INTO product_installation_info VALUES ('PHSP', '24.1', '64Bit', " +
             std::to_string(status) +
             ");"
             "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24', '64Bit', "
             "'LatestInstalledVersion', '24.1');"
             "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24.1', '64Bit', "
             "'Name', 'Photo Tool');");
  }
  // The logged "Command line arguments as XML" documents, one per process.
  std::vector<std::string> argumentLines() const {
    std::vector<std::string> blocks;
    const std::string text = log();
    for (size_t at = text.find("Command line arguments as XML"); at != std::string::npos;
         at = text.find("Command line arguments as XML", at + 1))
      blocks.push_back(text.substr(at, text.find("</CommandLineArguments>", at) - at));
    return blocks;
  }
  // Folders in the root's tmp whose name is a GUID and that hold a bundle (the
  // view's resource folders have GUID names too).
  std::vector<std::string> tempCopies() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(box_.path("/tmp")))
      if (e.path().filename().string().size() == 36 && e.is_directory() &&
          fs::exists(e.path() / "installengine.app"))
        found.push_back(e.path());
    return found;
  }
  // The copy logged its start in its temporary folder and its end, and the folder is gone.
  bool copyEnded() const {
    const std::string text = log();
    size_t ends = 0;
    for (size_t at = text.find("Workflow end."); at != std::string::npos; at = text.find("Workflow end.", at + 1))
      ++ends;
    // The first process, the copy, and the copy's worker end (the worker only once elevated).
    return text.find("App already running from temp location") != std::string::npos && ends >= 2 &&
           tempCopies().empty();
  }
  bool eventually(const std::function<bool()>& done) {
    return lumora::testing::waitUntil(done, std::chrono::seconds(60));
  }
};

const std::vector<std::string> kUninstallArgs = {
    "--uninstall=1", "--silent=1", "--qrpCode=PHSP", "--baseVersion=24", "--productPlatform=osx10-64",
    "--proxyUserName=proxyuser", "--proxyPassword=s3cret-pass"};

TEST_F(UninstallFixture, RelaunchesFromItsTemporaryCopyWithoutCredentialsOnTheCommandLine) {
  InstallerMedia& m = media();
  installedProduct(1);
  const RunResult first = run(m.executable(), kUninstallArgs);
  EXPECT_EQ(first.exitCode, 0) << first.output;
  // The copy runs, finds itself in its GUID folder, and removes that folder at its end.
  ASSERT_TRUE(eventually([&] { return copyEnded(); })) << log();
  EXPECT_NE(log().find("Copied and launched self to run from temp location."), std::string::npos);
  EXPECT_NE(log().find("App already running from temp location"), std::string::npos);
  const std::vector<std::string> lines = argumentLines();
  // The first process, the copy, then the copy's worker.
  ASSERT_GE(lines.size(), 2u) << log();
  // The copy got the version completed from the database, and no credentials.
  EXPECT_NE(lines[1].find("<tabulaVersion>24.1</tabulaVersion>"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("<qrpCode>PHSP</qrpCode>"), std::string::npos);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("proxyUserName"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].find("proxyPassword"), std::string::npos) << lines[i];
  }
  EXPECT_EQ(log().find("s3cret-pass"), std::string::npos);
  // The original media is untouched.
  EXPECT_TRUE(fs::exists(m.executable()));
}

// The copy to the temporary folder checks the same free space as the run
// that makes it: with room for the check but not for the copy beside it, the
// first run refuses with the disk-space dialog instead of starting a copy
// that would refuse.
TEST_F(UninstallFixture, NoRoomForTheCopyAndItsCheckRefusesBeforeCopying) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small temporary folder";
  InstallerMedia& m = media();
  installedProduct(1);
  uint64_t bundle = 0;
  for (const auto& e : fs::recursive_directory_iterator(m.bundle()))
    if (e.is_regular_file() && !e.is_symlink()) bundle += e.file_size();
  const std::string tmp = box_.path("/tmp");
  const uint64_t size = 104857600 + bundle / 2;
  if (mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + std::to_string(size)).c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{tmp};
  fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
  const RunResult first = run(m.executable(), kUninstallArgs);
  EXPECT_EQ(first.exitCode, 1) << first.output << log();
  EXPECT_NE(first.output.find("Installation cannot proceed due to insufficient disk space."), std::string::npos)
      << first.output;
  EXPECT_EQ(log().find("Copied and launched self to run from temp location."), std::string::npos) << log();
  EXPECT_TRUE(tempCopies().empty());
}

TEST_F(UninstallFixture, AFolderNamedTmpElsewhereIsNotTheTemporaryCopy) {
  InstallerMedia::Options o = mediaOptions();
  o.location = "/Users/" + box_.consoleUser() + "/Downloads/tmp/Media";
  InstallerMedia& m = media(o);
  installedProduct(1);
  const RunResult first = run(m.executable(), kUninstallArgs);
  EXPECT_EQ(first.exitCode, 0) << first.output;
  ASSERT_TRUE(eventually([&] { return copyEnded(); })) << log();
  EXPECT_NE(log().find("Copied and launched self to run from temp location."), std::string::npos);
  EXPECT_TRUE(fs::exists(m.executable()));
  EXPECT_TRUE(fs::exists(box_.path("/Users/" + box_.consoleUser() + "/Downloads/tmp")));
}

TEST_F(UninstallFixture, ProductArgumentsMustNameAnInstalledProduct) {
  struct Case {
    const char* what;
    int status;  // -1: no product rows
    std::vector<std::string> args;
    std::string dialog;
  };
  const std::string notInstalled =
      "Specified product is not installed on this machine. Please quit the installer and start over.";
  const Case cases[] = {
      {"no qrpCode", -1, {"--uninstall=1", "--silent=1", "--baseVersion=24", "--productPlatform=osx10-64"},
       "Mandatory argument qrpCode is empty/not-specified. Please quit the installer and start over."},
      {"no version", -1, {"--uninstall=1", "--silent=1", "--qrpCode=PHSP", "--productPlatform=osx10-64"},
       "Mandatory argument tabulaVersion/baseVersion is empty/not-specified. Please quit the "
       "installer and start over."},
      {"no platform", -1, {"--update=1", "--silent=1", "--qrpCode=PHSP", "--tabulaVersion=24.1"},
       "Mandatory argument platform is empty/not-specified. Please quit the installer and start over."},
      {"status 2", 2, kUninstallArgs, notInstalled},
      {"not in the database", -1, kUninstallArgs, notInstalled},
  };
  InstallerMedia& m = media();
  bool created = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.status >= 0 && !created) {
      installedProduct(c.status);
      created = true;
    }
    if (c.status < 0 && created) {
      database("DELETE FROM product_installation_info; DELETE FROM product_installation_meta_info;");
    }
    const RunResult r = run(m.executable(), c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, c.dialog + "\nExit Code: 1" + kBlanks + "\n");
    EXPECT_TRUE(tempCopies().empty());
  }
}

// The program as the child of a parent played by the test.
TEST_F(EngineFixture, RunsAsTheChildOfAParentUntilQuit) {
  InstallerMedia& m = media();
  static MessageGateway* parent = nullptr;
  MessageGateway gateway;
  parent = &gateway;
  gateway.initialize("", [](MessageTarget target, const std::string& text) {
    if (target == MessageTarget::OtherProcess) parent->sendIPCMessage(text);
  });
  std::vector<std::string> argv{m.executable(), "--pipename=" + gateway.getPipeName(),
                                "--sourceFolder=" + m.folder()};
  setenv("LUMORA_ROOT", box_.root().c_str(), 1);
  ChildProcess child(argv);
  ASSERT_TRUE(gateway.connectOverIPC(true));
  gateway.sendMessage(MessageTarget::OtherProcess, "quit", "");
  const int status = child.wait(60000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  gateway.finalize();
  EXPECT_NE(log().find("ESD Helper mode set."), std::string::npos);
  EXPECT_NE(log().find("sourcePath for parent ESD " + m.folder()), std::string::npos);
  parent = nullptr;
}

}  // namespace

#include "testing/TestSigner.h"

namespace {

// The desktop app's signed container configuration beside a normal silent run.
TEST_F(EngineFixture, ASignedContainerConfigurationSwitchesTheEnvironmentAndAWrongSizeIsIgnored) {
  InstallerMedia& m = media();
  std::string folder;
  ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_LUMORA_UTILITIES, folder));
  fs::create_directories(folder);
  const std::string xml = folder + "/R7Config.xml";
  std::ofstream(xml) << "<R7Config><config><namespace name=\"wxm.bootstrapper\">"
                        "<property name=\"environment\">stage</property>"
                        "</namespace></config></R7Config>\n";
  const std::string digest = lumora::testing::TestSigner::fileDigest(xml, false);
  const std::string signature =
      lumora::testing::TestSigner::signMessage(digest, lumora::testing::TestSigner::containerPrivateKey());
  struct Case {
    const char* what;
    std::string size;
    std::string logged;
  };
  std::ostringstream hex;
  hex << "0x" << std::hex << fs::file_size(xml);
  const Case cases[] = {
      {"its size in hexadecimal", hex.str(), "R7Config properties read: 1; environment is 'stage'"},
      {"a size that differs", std::to_string(fs::file_size(xml) + 1),
       "Signature validation failed for R7Config file! VCE Return status : 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(logPath());
    std::ofstream(folder + "/R7Config.sig")
        << "<Signature><FileSize>" << c.size << "</FileSize><CheckSum>" << signature
        << "</CheckSum></Signature>\n";
    const RunResult r = run(m.executable(), {"--silent=1"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(log().find(c.logged), std::string::npos) << log();
  }
  EXPECT_EQ(log().find("R7Config properties read"), std::string::npos);
}

}  // namespace

#include "platform/plist/Plist.h"
#include "platform/task/Task.h"
#include "utility/StringUtils.h"

namespace {

// Installer media inside a disk image that carries package data.
TEST_F(EngineFixture, AnImageWithPackageDataIsAPackageDownload) {
  box_.installProgram("/usr/bin/hdiutil", HDIUTIL_STANDIN);
  InstallerMedia& m = media();
  const std::string package = R"({"packageName":"Kelp"})";
  std::string base64;
  KIVAUtils::StringUtils::EncodeDataInBase64(reinterpret_cast<const unsigned char*>(package.data()),
                                             static_cast<int32_t>(package.size()), base64);
  lumora::platform::Plist embed;
  embed.setString("PackageData", base64);
  ASSERT_TRUE(embed.save(box_.path("/Users/Shared/embed.plist")));
  const std::string image = box_.path("/Users/Shared/Kelp.dmg");
  std::string out;
  int status = -1;
  ASSERT_TRUE(lumora::platform::Task::run(
      box_.path("/usr/bin/hdiutil"),
      {"create", "-srcfolder", m.folder(), "-volname", "Kelp", "-ov", "-embed",
       box_.path("/Users/Shared/embed.plist"), image},
      lumora::platform::Task::Output::kOutputAndError, out, status));
  ASSERT_EQ(status, 0) << out;
  const std::string mount = box_.path("/Volumes/Kelp");
  std::string mounted;
  bool now = false;
  setenv("LUMORA_ROOT", box_.root().c_str(), 1);
  ASSERT_TRUE(KIVAUtils::FileUtils::MountDmgAtPath(image, mount, mounted, false, now));
  EXPECT_TRUE(runUntilLogged(mount + "/installengine.app/Contents/MacOS/installengine", {"--silent=1"},
                             "KELP Package Download mode is set."))
      << log();
  EXPECT_TRUE(KIVAUtils::FileUtils::UnmountDmgAtPath(mount));
}

}  // namespace

#include "installengine/core/tests/WorkflowHarness.h"

namespace {

// A parent's workflow, its states stood in for but for the lifecycle ones,
// runs from "UILoaded" to TERMINATE against the real program as its child,
// which ends on the "quit" that TERMINATE sends.
TEST_F(EngineFixture, AParentWorkflowRunsToTerminateAgainstTheRealChild) {
  InstallerMedia& m = media();
  workflow_test::Parent parent(ApplicationMode::EsdProduct);
  workflow_test::WorkflowProbe& workflow = parent.make();
  workflow.standInStates = true;
  std::unique_ptr<ChildProcess> child;
  workflow.standIns[LAUNCH_AND_ELEVATE_SELF] = [&](workflow_test::WorkflowProbe&) {
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    child = std::make_unique<ChildProcess>(std::vector<std::string>{
        m.executable(), "--pipename=" + parent.gateway.getPipeName(), "--sourceFolder=" + m.folder()});
    EXPECT_TRUE(parent.gateway.connectOverIPC(true));
    return -1;
  };
  workflow.standIns[CHECK_NETWORK_CONDITION] = [](workflow_test::WorkflowProbe&) { return 3; };
  workflow.startWorkflow(true);
  parent.gateway.sendMessage(MessageTarget::Workflow, "UILoaded", "");
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return workflow.finished.load(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(child);
  const int status = child->wait(60000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(parent.view->waitFor("quit"));
  EXPECT_EQ(workflow.statesRun().back(), LAUNCH_PRODUCT);
  EXPECT_NE(log().find("ESD Helper mode set."), std::string::npos);
}

}  // namespace

namespace {

TEST_F(EngineFixture, ASuiteMediumIsReadAndRunsSilently) {
  InstallerMedia::Options o = mediaOptions();
  o.suiteXml =
      "<SuiteInfo><SuiteName>Suite</SuiteName><TabulaVersion>1.0</TabulaVersion>"
      "<MinimumSupportedRuntimeVersion>10.0.0.0</MinimumSupportedRuntimeVersion>"
      "<SupportedLanguages><Locale>ja_JP</Locale></SupportedLanguages><ProductInfos>"
      "<ProductInfo><Name>Photo</Name><InstallerType>VX</InstallerType><InstallData><VXData>"
      "<QRPCode>PHSP</QRPCode><TabulaVersion>24.1</TabulaVersion><Platform>osx10-64</Platform>"
      "<EsdDirectory>PHSP</EsdDirectory><InstallSize>10</InstallSize></VXData></InstallData></ProductInfo>"
      "<ProductInfo><Name>Old</Name><InstallerType>KORB</InstallerType></ProductInfo>"
      "</ProductInfos></SuiteInfo>\n";
  o.applicationFiles = {{"PHSP", R"({"SupportedLanguages":{"Language":[{"locale":"ja_JP"}]}})"}};
  InstallerMedia& m = media(o);
  const RunResult r = run(m.executable(), {"--silent=1"});
  EXPECT_EQ(r.exitCode, 0) << r.output << log();
  EXPECT_NE(log().find("Install configuration read from suite xml at path: '" + m.folder() +
                       "/products/SuiteInfo.xml'"),
            std::string::npos)
      << log();
}

TEST_F(EngineFixture, AnArmProductStopsOnAnIntelMachine) {
  utsname u{};
  uname(&u);
  if (std::string(u.machine) == "aarch64") GTEST_SKIP() << "an Arm machine installs Arm products";
  InstallerMedia::Options o = mediaOptions();
  o.driverXml =
      "<DriverInfo><ProductInfo><QRPCode>PHSP</QRPCode><Name>Photo</Name><TabulaVersion>24.1</TabulaVersion>"
      "<Platform>macarm64</Platform><EsdDirectory>./PHSP</EsdDirectory></ProductInfo></DriverInfo>\n";
  InstallerMedia& m = media(o);
  const RunResult r = run(m.executable(), {"--silent=1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "The installation failed as architecture of your OS is not compatible with the Application "
            "you are trying to install.\nExit Code: 1" + kBlanks + "\n");
  EXPECT_NE(log().find("Unable to install MACARM64 product on intel based architecture"), std::string::npos);
}

}  // namespace

#include <signal.h>
#include <unistd.h>

#include "platform/auth/Authorization.h"
#include "platform/processes/Processes.h"
#include "platform/servicemanagement/JobBless.h"

namespace {

struct ElevationCase {
  const char* what;
  bool helperTool;    // the helper tool can be blessed
  bool sourceFolder;  // the parent names its media folder
  const char* user;   // empty: the test's (root)
  std::string parentLogged;
  std::string toolLogged;  // empty: the tool got no request
};

void PrintTo(const ElevationCase& c, std::ostream* os) { *os << c.what; }

const ElevationCase kElevationCases[] = {
    {"ThroughTheHelperToolWithThePackageLibrary", true, true, "",
     "Launch process was successful with retCode 0", "(1 arguments, 1 dependencies, waitForFinish false)"},
    {"ThroughTheHelperToolWithoutASourceFolder", true, false, "",
     "Launch process was successful with retCode 0", "(1 arguments, 0 dependencies, waitForFinish false)"},
    {"ThroughTheFallbackWhenBlessingFails", false, true, "", "AuthorizationExecuteWithPrivileges succeeded.", ""},
    // Blessing needs write access to the tools' folder; the fallback asks the
    // privileged starter, here one that refuses.
    {"NotAsAUserWhoIsNotRoot", true, true, "nobody",
     "AuthorizationExecuteWithPrivileges failed with status: -60005", ""},
};

// A parent built into the media's bundle elevates the bundle's real
// installengine; the child connects, answers and ends on "quit".
class ElevatedChild : public EngineFixture, public ::testing::WithParamInterface<ElevationCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "starting the elevated child needs root (CI runs as root)";
  }
  void TearDown() override {
    std::ifstream in(box_.path("/private/var/run/com.zarvo.zqz.installer.v2.pid"));
    pid_t pid = 0;
    in >> pid;
    if (pid <= 1) return;
    kill(pid, SIGTERM);
    lumora::testing::waitUntil([&] { return !lumora::platform::processes::isAlive(pid); });
  }
  std::string toolLog() const { return slurp(box_.path("/Library/Logs/com.zarvo.zqz.installer.v2.log")); }
};

TEST_P(ElevatedChild, ConnectsAsRootAndAnswersItsParent) {
  const ElevationCase& c = GetParam();
  InstallerMedia::Options o = mediaOptions();
  o.bundlePrograms = {ELEVATING_PARENT};
  InstallerMedia& m = media(o);
  writeFile(m.folder() + "/resources/ZarvoPKR.dylib", "package library\n");
  box_.writeFile(lumora::platform::auth::kSettingFile, "allow\n");
  if (c.helperTool)
    box_.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, HELPERTOOL_PROGRAM);
  box_.allowHelperToolPrograms({}, {m.folder()});

  std::vector<std::string> args;
  if (c.sourceFolder) args.push_back("--sourceFolder=" + m.folder());
  if (*c.user) {
    args.push_back(std::string("--asUser=") + c.user);
    fs::permissions(box_.root(), fs::perms(0755));
    lumora::testing::useStandInStarter(box_, lumora::testing::StarterAnswer::kRefuse);
  }
  const RunResult r = run(m.bundle() + "/Contents/MacOS/installengine_elevating_parent", args);
  if (*c.user) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("log: Failed to bless helper tool.\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("log: " + c.parentLogged + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("launched=0\n"), std::string::npos) << r.output;
    EXPECT_EQ(toolLog().find("createProcess"), std::string::npos) << toolLog();
    // The platform's privileged start was asked for the engine with its pipe.
    const auto requests = lumora::testing::starterRequests(box_);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 2u);
    EXPECT_EQ(requests[0][0], m.executable());
    EXPECT_EQ(requests[0][1].rfind("--pipename=", 0), 0u) << requests[0][1];
    return;
  }
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("log: " + c.parentLogged + "\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("launched=1\nconnected=1\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("answer=vxCancelComplete\n"), std::string::npos) << r.output;
  // The child's own log: its mode, and its end after the parent's "quit".
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return log().find("Workflow end.") != std::string::npos; },
                                         std::chrono::seconds(60)))
      << log();
  EXPECT_NE(log().find("ESD Helper mode set."), std::string::npos);
  if (c.toolLogged.empty()) {
    EXPECT_EQ(toolLog().find("createProcess"), std::string::npos) << toolLog();
    return;
  }
  EXPECT_NE(toolLog().find(m.executable() + " " + c.toolLogged), std::string::npos) << toolLog();
  EXPECT_NE(r.output.find("childUid=0\n"), std::string::npos) << r.output;
  // The package library named as a dependency is the one beside the media,
  // so the tool left it in place.
  EXPECT_EQ(slurp(m.folder() + "/resources/ZarvoPKR.dylib"), "package library\n");
}

INSTANTIATE_TEST_SUITE_P(InstallEngine, ElevatedChild, ::testing::ValuesIn(kElevationCases),
                         [](const ::testing::TestParamInfo<ElevationCase>& i) { return std::string(i.param.what); });

}  // namespace

#include <mutex>

#include "testing/ForkedChild.h"
#include "utility/XMLParser1.h"

namespace {

// The test as the parent of the real program: what the child answered.
struct Answers {
  static std::mutex mutex;
  static std::vector<std::string> names;
  static MessageGateway* gateway;
  static void dispatch(MessageTarget target, const std::string& text) {
    if (target == MessageTarget::OtherProcess) {
      gateway->sendIPCMessage(text);
      return;
    }
    KIVAUtils::XMLParser1 message;
    std::string name, data;
    if (!message.initWithXMLString(text)) return;
    message.stringValueForXQuery("/BootStrapMsg/MsgName", name);
    message.stringValueForXQuery("/BootStrapMsg/MsgData", data);
    std::string code;
    KIVAUtils::XMLParser1 error;
    if (error.initWithXMLString(data) &&
        error.stringValueForXQuery("/messageData/errorData/errorCode", code))
      name += " " + code;
    std::lock_guard<std::mutex> hold(mutex);
    names.push_back(name);
  }
  static std::vector<std::string> taken() {
    std::lock_guard<std::mutex> hold(mutex);
    return names;
  }
  static bool has(const std::string& name) {
    auto all = taken();
    return std::find(all.begin(), all.end(), name) != all.end();
  }
};
std::mutex Answers::mutex;
std::vector<std::string> Answers::names;
MessageGateway* Answers::gateway = nullptr;

TEST_F(EngineFixture, TheChildAnswersWhatItCanAndNothingElse) {
  InstallerMedia& m = media();
  MessageGateway gateway;
  Answers::gateway = &gateway;
  Answers::names.clear();
  gateway.initialize("", &Answers::dispatch);
  setenv("LUMORA_ROOT", box_.root().c_str(), 1);
  ChildProcess child({m.executable(), "--pipename=" + gateway.getPipeName()});
  ASSERT_TRUE(gateway.connectOverIPC(true));
  const auto send = [&](const std::string& name, const std::string& data) {
    gateway.sendMessage(MessageTarget::OtherProcess, name, data);
  };
  send("retryVXProduct", "<messageData><driverXMLData>&lt;DriverInfo/&gt;</driverXMLData></messageData>");
  send("retryVXProduct", "not xml <");
  send("installEverything", "");
  send("cancelVXProduct", "");
  send("launchSelfFromVXBox", "not xml <");
  // Nothing is loaded: the cancel is answered at once.
  ASSERT_TRUE(lumora::testing::waitUntil([] { return Answers::has("vxCancelComplete"); })) << log();
  send("quit", "");
  const int status = child.wait(60000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The bridge closes after every packet the child wrote was delivered; the
  // child's end after "quit" is no lost channel for the view.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return gateway.sendIPCMessage("<BootStrapMsg/>") != 0; }));
  std::vector<std::string> names = Answers::taken();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"launchSelfError 1", "vxCancelComplete"}));
  EXPECT_NE(log().find("Failed to launch self from VXBox due to incorrect launch arguments."), std::string::npos);
  gateway.finalize();
  Answers::gateway = nullptr;
}

TEST_F(EngineFixture, TheChildEndsWhenItsParentIsKilled) {
  InstallerMedia& m = media();
  std::string pipeName;
  KIVAUtils::StringUtils::GUIDString(pipeName);
  setenv("LUMORA_ROOT", box_.root().c_str(), 1);
  ChildProcess engine({m.executable(), "--pipename=" + pipeName});
  lumora::testing::ForkedChild parent([&](lumora::testing::ForkedChild& self) {
    MessageGateway gateway;
    gateway.initialize(pipeName, [](MessageTarget, const std::string&) {});
    if (!gateway.connectOverIPC(true)) return 1;
    self.tell('c');
    self.hear();
    return 0;
  });
  ASSERT_EQ(parent.expect(60000), 'c');
  parent.kill(SIGKILL);
  const int status = engine.wait(60000);
  ASSERT_TRUE(WIFEXITED(status)) << log();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(log().find("readPacket: Failed to ReadPacket"), std::string::npos);
  EXPECT_NE(log().find("Workflow end."), std::string::npos);
}

// A child whose parent is killed before it opened the channel stops waiting
// for it (the channel's own wait is ten minutes): the process it serves is
// the one the helper tool named, or else its own parent.
TEST_F(EngineFixture, TheChildStopsWaitingOnceTheProcessItServesIsGone) {
  using namespace std::chrono_literals;
  InstallerMedia& m = media();
  setenv("LUMORA_ROOT", box_.root().c_str(), 1);
  unsetenv(lumora::platform::processes::kRequesterPidVariable);
  // The child's own parent is this test's child; once it is killed, the
  // child is this process's to reap.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto waitingLogged = [&](size_t count) {
    return lumora::testing::waitUntil([&] {
      const std::string text = log();
      size_t seen = 0;
      for (size_t at = text.find("Waiting for the channel of process"); at != std::string::npos;
           at = text.find("Waiting for the channel of process", at + 1))
        ++seen;
      return seen >= count;
    }, 60s);
  };
  const auto endsWithin = [](pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    return lumora::testing::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
  };
  {
    SCOPED_TRACE("named as the requester");
    lumora::testing::ForkedChild served([](lumora::testing::ForkedChild& self) {
      self.tell('r');
      self.hear();
      return 0;
    });
    ASSERT_EQ(served.expect(), 'r');
    const std::string named = std::string(lumora::platform::processes::kRequesterPidVariable) + "=" +
                              std::to_string(served.pid());
    ChildProcess engine({m.executable(), "--pipename=SERVED-NAMED"}, "", {named});
    ASSERT_TRUE(waitingLogged(1)) << log();
    served.kill(SIGKILL);
    const int status = engine.wait(30000);
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << log();
    EXPECT_NE(log().find("The parent process " + std::to_string(served.pid()) + " has ended"),
              std::string::npos) << log();
  }
  {
    SCOPED_TRACE("its own parent");
    const std::string pidFile = work_.path() + "/engine.pid";
    lumora::testing::ForkedChild parent([&](lumora::testing::ForkedChild& self) {
      pid_t pid = 0;
      int error = 0;
      if (!lumora::platform::processes::spawn(m.executable(), {"--pipename=SERVED-PARENT"}, {}, pid, error))
        return 1;
      std::ofstream(pidFile) << pid << "\n";
      self.tell('s');
      self.hear();
      return 0;
    });
    ASSERT_EQ(parent.expect(), 's');
    const pid_t engine = static_cast<pid_t>(std::stol(slurp(pidFile)));
    ASSERT_TRUE(waitingLogged(2)) << log();
    parent.kill(SIGKILL);
    EXPECT_TRUE(endsWithin(engine, 30s)) << log();
    if (lumora::platform::processes::isAlive(engine)) kill(engine, SIGKILL);
    EXPECT_NE(log().find("The parent process " + std::to_string(parent.pid()) + " has ended"),
              std::string::npos) << log();
  }
}

// A root child serves the user who asked for it: a channel that user made
// is taken, one planted under the same name by another user is refused at
// once, whoever the console user is.
TEST_F(EngineFixture, ARootChildTakesOnlyTheChannelOfItsRequester) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make channels of other users";
  InstallerMedia& m = media();
  setenv("LUMORA_ROOT", box_.root().c_str(), 1);
  unsetenv(lumora::platform::processes::kRequesterPidVariable);
  fs::permissions(box_.root(), fs::perms(0755));
  const uid_t requester = 65534;  // nobody
  const uid_t attacker = 1;       // daemon
  box_.setConsoleUser("daemon");
  struct Case {
    const char* what;
    uid_t maker;
    bool taken;
  };
  const Case cases[] = {{"the requester's channel", requester, true},
                        {"a channel planted by another user", attacker, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(logPath());
    std::string name;
    KIVAUtils::StringUtils::GUIDString(name);
    // The channel's maker: 0 once the child joined it.
    lumora::testing::ForkedChild maker([&](lumora::testing::ForkedChild& self) {
      if (setgroups(0, nullptr) != 0 || setgid(c.maker) != 0 || setuid(c.maker) != 0) return 20;
      CommBridgeImpl bridge;
      self.tell('m');
      return bridge.initCommBridge(CommunicationBridge::kPipeContextParent, name, true, 60000,
                                   nullptr, nullptr) == 0 ? 0 : 1;
    });
    ASSERT_EQ(maker.expect(), 'm');
    ChildProcess engine({m.executable(), "--pipename=" + name}, "",
                        {std::string(lumora::platform::processes::kRequesterUidVariable) + "=" +
                         std::to_string(requester)});
    if (c.taken) {
      EXPECT_EQ(maker.join(), 0) << log();
    } else {
      const int status = engine.wait(60000);
      EXPECT_TRUE(status >= 0 && WIFEXITED(status)) << log();
      EXPECT_NE(log().find("Error initializing IPC"), std::string::npos) << log();
    }
    engine.stop(SIGKILL);
  }
}

}  // namespace

namespace {

// A child that may run as root takes its source folder only in canonical form.
TEST_F(EngineFixture, TheChildTakesItsSourceFolderOnlyAsACanonicalFolder) {
  InstallerMedia& m = media();
  struct Case {
    std::string given;
    std::string logged;
  };
  const Case cases[] = {
      {m.folder() + "/products/../resources/..", "sourcePath for parent ESD " + m.folder() + "\n"},
      {box_.path("/Users/Shared/Nowhere"),
       "sourcePath " + box_.path("/Users/Shared/Nowhere") + " is no folder; not used"},
      {m.driverPath(), "sourcePath " + m.driverPath() + " is no folder; not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    fs::remove(logPath());
    EXPECT_TRUE(runUntilLogged(m.executable(), {"--pipename=SOURCE-TEST", "--sourceFolder=" + c.given},
                               c.logged))
        << log();
  }
  EXPECT_NE(log().find("sourcePath for parent ESD \n"), std::string::npos) << log();
}

}  // namespace

namespace {

// A database SQLite finds damaged: the install records are kept and named
// with the way back, the package record the install remakes is set aside.
class DamagedDatabase : public UninstallFixture {
 public:
  std::string packageRecord() const {
    std::string app;
    EXPECT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_LUMORA_UTILITIES, app));
    while (!app.empty() && app.back() == '/') app.pop_back();
    return app + "/pkr.db";
  }
  // The names beside `file` that it was set aside under.
  static std::vector<std::string> setAside(const std::string& file) {
    std::vector<std::string> found;
    const fs::path path(file);
    for (const auto& e : fs::directory_iterator(path.parent_path()))
      if (e.path().filename().string().rfind(path.filename().string() + ".damaged-", 0) == 0)
        found.push_back(e.path());
    return found;
  }
  // A real database of several pages whose second page is overwritten.
  static std::string withDamagedPage(const std::string& file) {
    std::string sql = "CREATE TABLE t (v TEXT);";
    for (int i = 0; i < 200; ++i) sql += "INSERT INTO t VALUES ('" + std::string(100, 'a' + i % 26) + "');";
    fs::create_directories(fs::path(file).parent_path());
    EXPECT_EQ(lumora::testing::sqliteShell(file, sql).status, 0);
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 + 8);
    const std::string junk(512, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    f.close();
    return slurp(file);
  }
};

TEST_F(DamagedDatabase, TheProductInstallDatabaseIsKeptAndNamedWithTheWayBack) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> damage;  // the bytes left at the path
    const char* problem;
  };
  const Case cases[] = {
      {"not a database",
       [this](const std::string&) { return box_.writeFile(kDbFile, std::string(4096, 'x')), std::string(4096, 'x'); },
       "(file is not a database)"},
      {"a damaged page", [](const std::string& file) { return withDamagedPage(file); }, "(On tree page 2 cell 0: "},
  };
  InstallerMedia& m = media();
  const std::string file = box_.path(kDbFile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    const std::string bytes = c.damage(file);
    // The same named refusal on every run, and the records stay as they were.
    for (int run_ = 0; run_ < 2; ++run_) {
      const RunResult r = run(m.executable(), {"--silent=1"});
      EXPECT_EQ(r.exitCode, 1) << r.output;
      EXPECT_NE(r.output.find("The product install database " + file + " is damaged "), std::string::npos)
          << r.output;
      EXPECT_NE(r.output.find(c.problem), std::string::npos) << r.output;
      EXPECT_NE(r.output.find("Restore it from a backup, or move it aside and reinstall your products"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(slurp(file), bytes);
      EXPECT_TRUE(setAside(file).empty());
      // Refused before anything was laid out that could not be recorded.
      EXPECT_TRUE(!fs::exists(box_.path("/Applications")) || fs::is_empty(box_.path("/Applications")));
    }
  }
  // Moved aside as the message says, the next run completes.
  fs::rename(file, file + ".old");
  const RunResult r = run(m.executable(), {"--silent=1"});
  EXPECT_EQ(r.exitCode, 0) << r.output << log();
}

TEST_F(DamagedDatabase, ThePackageRecordIsSetAsideAndMadeAgain) {
  InstallerMedia& m = media();
  const std::string record = packageRecord();
  fs::create_directories(fs::path(record).parent_path());
  const std::string bytes(4096, 'x');
  std::ofstream(record) << bytes;
  const RunResult first = run(m.executable(), {"--silent=1"});
  EXPECT_EQ(first.exitCode, 0) << first.output << log();
  const std::vector<std::string> aside = setAside(record);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::regex_match(aside[0], std::regex(".*/pkr\\.db\\.damaged-[0-9]{8}-[0-9]{6}"))) << aside[0];
  EXPECT_EQ(slurp(aside[0]), bytes);
  EXPECT_NE(slurp(box_.path("/private/var/db/lumora/ZarvoPKR/Damaged"))
                .find(record + "|" + aside[0] + "|file is not a database"),
            std::string::npos);
  // Made again with the packages this run installed.
  const lumora::testing::ShellResult rows =
      lumora::testing::sqliteShell(record, "SELECT count(*) FROM installed_packages;");
  EXPECT_EQ(rows.status, 0) << rows.output;
  EXPECT_NE(rows.output, "0\n");
  // The rerun finds a sound record and sets nothing more aside.
  const RunResult second = run(m.executable(), {"--silent=1"});
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(setAside(record).size(), 1u);
}

}  // namespace

#include "testing/SmallVolume.h"

namespace {

struct FullDiskCase {
  const char* what;
  const char* volume;  // macOS folder the small volume is mounted at
  int exitCode;        // the step's disk-space code
  const char* logged;  // how the step reported it
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.what; }

// A nearly full disk where the install lays out its files, with the
// temporary folder (the start-up check's) on a roomy one: the run fails with
// the disk-space error of the table its step reports through, and a rerun
// once there is room completes.
class NearlyFullDisk : public EngineFixture, public ::testing::WithParamInterface<FullDiskCase> {
 public:
  void SetUp() override {
    std::string why;
    if (!lumora::testing::privateMounts(why)) GTEST_SKIP() << why;
  }
};

TEST_P(NearlyFullDisk, TheStepNamesTheFullDiskAndARerunWithRoomCompletes) {
  const FullDiskCase& c = GetParam();
  InstallerMedia& m = media();
  const std::string payload = m.folder() + "/products/TESTPRODUCT/Payload.bin";
  fs::create_directories(fs::path(payload).parent_path());
  std::ofstream(payload) << std::string(256 << 10, 'p');
  m.signFileList();
  lumora::testing::SmallVolume volume(box_.path(c.volume), 8 << 10);
  ASSERT_TRUE(volume.ok()) << volume.error();

  const RunResult full = run(m.executable(), {"--silent=1"});
  EXPECT_EQ(full.exitCode, c.exitCode) << full.output << log();
  EXPECT_NE(log().find(c.logged), std::string::npos) << log();
  if (c.exitCode == 120) {
    EXPECT_TRUE(std::regex_search(log(), std::regex("<detail><driveName>[^<]+</driveName><requiredSpace>262144"
                                                    "</requiredSpace><availableSpace>[0-9]+</availableSpace>")))
        << log();
  }
  // Nothing of the product counts as installed, and none of its files stay.
  EXPECT_FALSE(fs::exists(box_.path("/Applications/Test Product/Payload.bin")));
  const lumora::testing::ShellResult rows = lumora::testing::sqliteShell(
      box_.path(kDbFile), "SELECT count(*) FROM product_installation_info WHERE Status = 1;");
  EXPECT_TRUE(rows.status != 0 || rows.output == "0\n") << rows.output;

  ASSERT_TRUE(volume.resize(64 << 20));
  const RunResult roomy = run(m.executable(), {"--silent=1"});
  EXPECT_EQ(roomy.exitCode, 0) << roomy.output << log();
  EXPECT_TRUE(fs::exists(box_.path("/Applications/Test Product/Payload.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NearlyFullDisk,
    ::testing::Values(
        // The desktop app's packages: the package library's 23.
        FullDiskCase{"DesktopApp", "/Applications", 23,
                     "The package library failed the install with 23 (PKR_STATUS_INSUFFICIENT_FREE_DISK_SPACE)"},
        // The product's files: the product table's 120, with the volume and the sizes.
        FullDiskCase{"Product", "/Applications/Test Product", 120, "Error reported: code 120"}),
    [](const ::testing::TestParamInfo<FullDiskCase>& info) { return std::string(info.param.what); });

}  // namespace
