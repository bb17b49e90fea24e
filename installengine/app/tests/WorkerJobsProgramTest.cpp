// The real installengine as the child of a parent played by the test, with
// the package library and product install library stand-ins in place: the
// desktop app installed from installer media, then a product.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BuiltMedia.h"
#include "installengine/core/MessageGateway.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/InstallerMedia.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "utility/FileUtils.h"
#include "utility/XMLParser1.h"

namespace fs = std::filesystem;
using KIVAUtils::FileUtils;
using lumora::testing::ChildProcess;
using lumora::testing::InstallerMedia;
using lumora::testing::readWholeFile;
using lumora::testing::Sandbox;
using lumora::testing::sqliteShell;
using lumora::testing::TempDir;
using lumora::testing::waitUntil;

namespace {

// One pass over the input, so the ampersand of an entity just written is not escaped a second
// time. Quotes stay as they are: the result fits element text, not attribute values.
std::string escaped(const std::string& xml) {
  std::string out;
  for (char c : xml) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
  return out;
}

// What the child sent: each message's name, with " <errorCode>" for an error document.
struct Parent {
  // Guards names, which dispatch appends to while a test polls it through taken and count. SetUp
  // clears names without it, before the gateway is given dispatch.
  static std::mutex mutex;
  static std::vector<std::string> names;
  // The callback handed to the gateway carries no context, so dispatch finds its gateway here. It
  // must be set before initialize and stay set until finalize, as dispatch uses it unchecked.
  static MessageGateway* gateway;
  static void dispatch(MessageTarget target, const std::string& text) {
    // What is addressed to the child goes out over the pipe and is not recorded, so names holds
    // only messages meant for this side.
    if (target == MessageTarget::OtherProcess) {
      gateway->sendIPCMessage(text);
      return;
    }
    KIVAUtils::XMLParser1 message;
    std::string name, data, code;
    // Text that does not parse leaves no trace in names; a test waiting for it runs into its time
    // limit.
    if (!message.initWithXMLString(text)) return;
    message.stringValueForXQuery("/BootStrapMsg/MsgName", name);
    message.stringValueForXQuery("/BootStrapMsg/MsgData", data);
    KIVAUtils::XMLParser1 error;
    // The data is itself a document held as text, hence the second parser. A vxInstallError whose
    // errorCode is 13 is recorded as "vxInstallError 13"; data that is empty or has no errorCode
    // leaves the plain name.
    if (error.initWithXMLString(data) && error.stringValueForXQuery("/messageData/errorData/errorCode", code))
      name += " " + code;
    std::lock_guard<std::mutex> hold(mutex);
    names.push_back(name);
  }
  // Hands out a copy, so a caller can walk it while further messages arrive.
  static std::vector<std::string> taken() {
    std::lock_guard<std::mutex> hold(mutex);
    return names;
  }
  // Compares whole entries: "vxInstallError" does not count an entry "vxInstallError 13".
  static size_t count(const std::string& name) {
    auto all = taken();
    return static_cast<size_t>(std::count(all.begin(), all.end(), name));
  }
};
std::mutex Parent::mutex;
std::vector<std::string> Parent::names;
MessageGateway* Parent::gateway = nullptr;

// Each test gets its own sandbox, media, gateway and child. Requests go out through send, the
// answers gather in Parent::names, and tests poll there or look at the files and database the
// child leaves in the sandbox. Names adds up over a whole test, so a wait for a repeated answer
// has to compare counts.
class WorkerJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallerMedia::Options o = engine_run::builtMediaOptions();
    // This sandbox installs no ditto.
    o.dittoTool.clear();
    media_ = engine_run::makeBuiltMedia(box_, work_.path(), o);
    // The product's payload on the media, named relative to the media folder
    // (the worker's product jobs run there).
    box_.writeFile("/Users/Shared/Media/products/TESTPRODUCT/Contents/app.txt", "product");
    // The environment has to be complete before the child is started below, since a process
    // receives it at its start. The scenario's path is therefore fixed here, while its content can
    // still change later.
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    // Read by the child's library on every call: written by a test when it needs one.
    setenv("LUMORA_VXIM_SCENARIO", scenarioPath().c_str(), 1);
    // The list is static and would otherwise carry the previous test's answers into this one.
    Parent::names.clear();
    Parent::gateway = &gateway_;
    // The order matters: the gateway has to be initialized before its pipe name can go on the
    // child's command line, and the connection is made once the child has been started.
    gateway_.initialize("", &Parent::dispatch);
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{media_->executable(), "--pipename=" + gateway_.getPipeName(),
                                 "--sourceFolder=" + media_->folder()});
    ASSERT_TRUE(gateway_.connectOverIPC(true));
  }
  void TearDown() override {
    // Also sent after a test that ended its child itself; child_ is then null and the wait is
    // skipped.
    send("quit", "");
    if (child_) {
      const int status = child_->wait(60000);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log();
    }
    // Finalized before the pointer is cleared, because dispatch would dereference it for a message
    // still under way.
    gateway_.finalize();
    Parent::gateway = nullptr;
    for (const char* name : {"LUMORA_VXIM_SCENARIO", "LUMORA_ZARVOPKR_SCENARIO", "LUMORA_ROOT"}) unsetenv(name);
  }

  void send(const std::string& name, const std::string& data) {
    gateway_.sendMessage(MessageTarget::OtherProcess, name, data);
  }
  // True at once if the name has already come in this test, so it suits only the first answer of
  // its kind.
  bool arrives(const std::string& name) {
    return waitUntil([&] { return Parent::count(name) > 0; }, std::chrono::seconds(240));
  }
  std::string log() const {
    return readWholeFile(box_.home() + "/Library/Logs/Lumora/ZQZ/ZarvoDownload/VXInstaller.log");
  }
  std::string folderOf(FileUtils::PathType type) const {
    std::string path;
    // Drops trailing slashes so that callers can append "/ZQZ" and the like. The size check keeps
    // a lone "/" and never calls back() on an empty path.
    EXPECT_TRUE(FileUtils::GetDirectoryPath(type, path));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }
  std::string installRequest() const { return installRequest(box_.path("/Users/Shared/Media/products/TESTPRODUCT")); }
  // The payload goes into the driver document unescaped and so must hold no XML special
  // characters. The whole driver document is then escaped once, to travel as the text of
  // driverXMLData.
  std::string installRequest(const std::string& payload) const {
    const std::string driver =
        "<DriverInfo><ProductInfo><QRPCode>TESTPRODUCT</QRPCode><Name>Test Product</Name>"
        "<TabulaVersion>1.0</TabulaVersion><Platform>osx10-64</Platform>"
        "<EsdDirectory>" + payload + "</EsdDirectory></ProductInfo><RequestInfo/></DriverInfo>";
    return "<messageData><wxmMode></wxmMode><driverXMLData>" + escaped(driver) +
           "</driverXMLData><installLocation></installLocation><installLanguage>en_US</installLanguage></messageData>";
  }
  std::string scenarioPath() const { return work_.path() + "/vxim.plist"; }
  // The scenario of the product install library, read by the child.
  void productScenario(const std::string& entries) {
    // Opening the file truncates it, so each call replaces the earlier scenario. The temporary
    // stream closes at the end of the statement, so the content is on disk before the next message
    // is sent.
    std::ofstream(scenarioPath()) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << entries
                                  << "</dict></plist>";
  }
  // Installs the desktop app, which lays out the runtime folder.
  void installDesktopApp() {
    send("installZQZ", "<messageData><IsZORRequired>true</IsZORRequired></messageData>");
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(arrives("zqzInstallComplete")) << log();
  }
  std::string database() const { return box_.path("/Library/Application Support/Zarvo/vops/vxpkr.db"); }

  // Members are destroyed in reverse order, so the child and the gateway go before the media and
  // the folders they use.
  Sandbox box_;
  TempDir work_{"lumora-worker-jobs"};
  std::unique_ptr<InstallerMedia> media_;
  MessageGateway gateway_;
  std::unique_ptr<ChildProcess> child_;
};

TEST_F(WorkerJobs, TheChildInstallsTheDesktopAppThenAProduct) {
  installDesktopApp();
  // Progress counts are lower bounds; the exact number of steps is not part of the contract.
  EXPECT_GE(Parent::count("zqzInstallProgress"), 3u);
  EXPECT_EQ(Parent::taken().back(), "zqzInstallComplete");
  EXPECT_EQ(readWholeFile(folderOf(FileUtils::PATH_TYPE_LUMORA_UTILITIES_2) + "/ZQZ/Lumora.app/Contents/MacOS/Lumora"),
            readWholeFile(DESKTOPAPP_STANDIN));
  EXPECT_TRUE(fs::exists(folderOf(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON) + "/VXBox/VXIM.dylib"));

  send("installVXProduct", installRequest());
  ASSERT_TRUE(arrives("vxInstallComplete")) << log();
  EXPECT_GE(Parent::count("vxInstallProgress"), 2u);
  EXPECT_EQ(readWholeFile(box_.path("/Applications/Test Product/Contents/app.txt")), "product");
  // The shell separates columns with a bar and ends each row with a newline, so the comparison
  // also shows that the table holds exactly one row.
  EXPECT_EQ(sqliteShell(database(), "SELECT QRPCode, ProductVersion, ProcessorFamily, Status FROM product_installation_info;").output,
            "TESTPRODUCT|1.0|64Bit|1\n");

  send("uninstallZQZ", "");
  ASSERT_TRUE(arrives("zqzUninstallComplete")) << log();
  EXPECT_FALSE(fs::exists(folderOf(FileUtils::PATH_TYPE_LUMORA_UTILITIES_2) + "/ZQZ"));
  EXPECT_FALSE(fs::exists(folderOf(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON) + "/VXBox"));
  // Covers the whole run, from the desktop app's install to its removal: one error answer anywhere
  // fails the test.
  for (const std::string& name : Parent::taken()) EXPECT_EQ(name.find("Error"), std::string::npos) << name;
}

// The worker copies only from a trusted folder of its media, and the product
// install library only from an absolute folder inside the system root: a
// request naming the machine's /etc is refused by the worker, a relative
// folder that the child's working folder would decide by the library, each
// with the install error.
TEST_F(WorkerJobs, APayloadOutsideTheMediaOrRelativeIsRefused) {
  installDesktopApp();
  const std::pair<std::string, std::string> cases[] = {{"/etc", "vxInstallError 13"},
                                                       {"products/TESTPRODUCT", "vxInstallError 3"}};
  for (const auto& [payload, answer] : cases) {
    // Counted before sending, so that only a new refusal ends the wait.
    const size_t refused = Parent::count(answer);
    send("installVXProduct", installRequest(payload));
    ASSERT_TRUE(waitUntil([&] { return Parent::count(answer) > refused; }, std::chrono::seconds(240)))
        << payload << "\n" << log();
    EXPECT_EQ(Parent::count("vxInstallComplete"), 0u) << payload;
    EXPECT_FALSE(fs::exists(box_.path("/Applications/Test Product"))) << payload;
  }
}

TEST_F(WorkerJobs, ASecondInstallIsRefusedAndACancelEndsTheFirstWithOnlyItsAnswer) {
  installDesktopApp();
  // The pause at 50 percent holds the first install open, so that the second request meets a job
  // still running.
  productScenario("<key>install</key><dict><key>PauseAtPercent</key><integer>50</integer></dict>");
  send("installVXProduct", installRequest());
  // The payload's file on disk shows that the first install is under way; a request sent earlier
  // might not find it running.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(box_.path("/Applications/Test Product/Contents/app.txt")); },
                        std::chrono::seconds(60)))
      << log();
  send("installVXProduct", installRequest());
  ASSERT_TRUE(arrives("vxInstallError 501")) << log();
  send("cancelVXProduct", "");
  ASSERT_TRUE(arrives("vxCancelComplete")) << log();
  // The test ends the child itself, so that the counts below are taken when it can send nothing
  // more. Resetting child_ keeps TearDown from waiting for it again.
  send("quit", "");
  const int status = child_->wait(60000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log();
  child_.reset();
  EXPECT_EQ(Parent::count("vxInstallComplete"), 0u);
  EXPECT_EQ(Parent::count("vxCancelComplete"), 1u);
  // The file seen at the pause is gone: the cancel took the partly installed product away.
  EXPECT_FALSE(fs::exists(box_.path("/Applications/Test Product")));
}

TEST_F(WorkerJobs, AnErrorReportedByTheLibraryIsRetried) {
  installDesktopApp();
  productScenario("<key>install</key><dict><key>ErrorAtPercent</key><integer>50</integer>"
                  "<key>ErrorCode</key><integer>4711</integer><key>Resumable</key><true/></dict>");
  send("installVXProduct", installRequest());
  ASSERT_TRUE(arrives("vxInstallError 4711")) << log();
  EXPECT_EQ(Parent::count("vxInstallComplete"), 0u);
  // The scenario file stays as it is, so the retry completes under the same entry that made the
  // first attempt fail at 50 percent.
  send("retryVXProduct", installRequest());
  ASSERT_TRUE(arrives("vxInstallComplete")) << log();
  // A single row: the failed attempt left no second one.
  EXPECT_EQ(sqliteShell(database(), "SELECT Status FROM product_installation_info;").output, "1\n");
}

TEST_F(WorkerJobs, ThirdPartyInstallersAreJudgedByTheirExitCodesAndProgramsRunAsTheConsoleUser) {
  // Records its user and arguments in the file its first argument names and
  // ends with the status its second gives; a file of the media, in its
  // signed file list.
  const std::string program = media_->folder() + "/products/ThirdParty/thirdparty";
  fs::create_directories(media_->folder() + "/products/ThirdParty");
  std::ofstream(program) << "#!/bin/sh\nout=\"$1\"\nshift\ncode=\"$1\"\nshift\n"
                            "{ id -u; for a in \"$@\"; do echo \"$a\"; done; } > \"$out\"\nexit \"$code\"\n";
  // Group and others may read and run it, since the launch below runs it as the console user, who
  // need not be its owner.
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  // Has to follow the writing of the program: SetUp built the media before this file existed.
  media_->signFileList();
  const std::string out = work_.path() + "/out";
  // "#@#" separates list entries. The script takes the first two arguments, the output file and
  // the exit status, and records the rest. Status 1 is not among the success codes 0 and 3010 and
  // comes back as "thirdPartyInstallError 1"; 3010 counts as success.
  const auto request = [&](const std::string& status) {
    return "<messageData><path>" + program + "</path><arguments>" + out + "#@#" + status +
           "#@#--dir=[installDir]</arguments><successExitCodes>0#@#3010</successExitCodes>"
           "<installLocation></installLocation><installLanguage>en_US</installLanguage>"
           "<defaultInstallDir></defaultInstallDir><platform>osx10</platform></messageData>";
  };
  send("installThirdPartyProduct", request("1"));
  ASSERT_TRUE(arrives("thirdPartyInstallError 1")) << log();
  send("installThirdPartyProduct", request("3010"));
  ASSERT_TRUE(arrives("thirdPartyInstallComplete")) << log();
  std::ifstream in(out);
  std::string uid, argument;
  std::getline(in, uid);
  std::getline(in, argument);
  // With both the install location and the default folder empty, [installDir] became the sandbox's
  // /Applications.
  EXPECT_EQ(argument, "--dir=" + box_.path("/Applications"));

  // Without this, the install's record could be read as the launch's.
  fs::remove(out);
  // The program is told to end with 5 and the answer is still thirdPartyLaunchComplete: unlike an
  // install, a launch carries no list of success codes.
  send("launchThirdPartyProduct", "<messageData><path>" + program + "</path><arguments>" + out +
                                      "#@#5#@#[installDir]</arguments></messageData>");
  ASSERT_TRUE(arrives("thirdPartyLaunchComplete")) << log();
  const passwd* user = getpwnam(box_.consoleUser().c_str());
  ASSERT_NE(user, nullptr);
  std::ifstream launched(out);
  std::getline(launched, uid);
  EXPECT_EQ(uid, std::to_string(user->pw_uid));
}

// The three steps of a local attack end at the worker's door: a request that
// names the system shell, or a program of the requester's own beside the
// media, is answered with the failure answer and nothing runs.
TEST_F(WorkerJobs, AThirdPartyInstallRequestNamingAHostileProgramIsRefused) {
  const std::string marker = work_.path() + "/ran-as-root";
  // The folder's name begins with the media folder's full path, so a check that compared bare
  // string prefixes would take it for a part of the media.
  const std::string planted = media_->folder() + "-planted/installer";
  fs::create_directories(media_->folder() + "-planted");
  std::ofstream(planted) << "#!/bin/sh\ntouch \"$1\"\n";
  // Executable for its owner, so a missing permission cannot be what keeps it from running.
  fs::permissions(planted, fs::perms::owner_all);
  struct Case {
    std::string path, arguments;
  };
  // Either program would create the marker if it ran; the shell's arguments split into -c and one
  // touch command.
  const Case cases[] = {{"/bin/sh", "-c#@#touch " + marker}, {planted, marker}};
  size_t refused = 0;
  for (const Case& c : cases) {
    send("installThirdPartyProduct",
         "<messageData><path>" + c.path + "</path><arguments>" + c.arguments +
             "</arguments><successExitCodes></successExitCodes><installLocation></installLocation>"
             "<installLanguage>en_US</installLanguage><defaultInstallDir></defaultInstallDir>"
             "<platform>osx10</platform></messageData>");
    ++refused;
    // Both cases get the same answer, so the count must reach 1 after the first and 2 after the
    // second.
    ASSERT_TRUE(waitUntil([&] { return Parent::count("thirdPartyInstallError 13") == refused; },
                          std::chrono::seconds(240)))
        << c.path << "\n" << log();
    // The log is shared by both cases; the path in the line tells which request it belongs to.
    EXPECT_NE(log().find("Refused to run third party installer " + c.path), std::string::npos) << log();
  }
  EXPECT_EQ(Parent::count("thirdPartyInstallComplete"), 0u);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
