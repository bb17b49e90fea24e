// The worker's desktop-app steps against the package library's stand-in,
// from installer media in a sandbox and from the package service simulator.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/core/VXBSException.h"
#include "installrecord/DesktopAppRecord.h"
#include "installengine/core/WorkFlowHelperPKR.h"
#include "installengine/core/tests/EngineLogRecorder.h"
#include "installengine/core/tests/ExpectedPlatform.h"
#include "installengine/core/tests/WorkerTestSupport.h"
#include "platform/plist/Plist.h"
#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/CodeSigning.h"
#include "testing/Files.h"
#include "testing/InstallerMedia.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/ZipWriter.h"
#include "testing/net/TestCertificates.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"

namespace fs = std::filesystem;
namespace sim = lumora::standins::sim;
using KIVAUtils::FileUtils;
using lumora::testing::ChildProcess;
using lumora::testing::CodeSigning;
using lumora::testing::InstallerMedia;
using lumora::testing::readWholeFile;
using lumora::testing::Sandbox;
using lumora::testing::TempDir;
using lumora::testing::TestCertificates;
using lumora::testing::ZipWriter;

namespace {

// Runs a step; the code it raised, 0 when it raised nothing.
template <typename Step>
int codeOf(Step step) {
  // Only VXBSException is turned into a number. An exception of another type leaves this helper
  // and fails the test that called it, so it can't pass for an installer code.
  try {
    step();
  } catch (const VXBSException& e) {
    return e.code;
  }
  // Since 0 stands for "raised nothing", the case tables below can put success and failure in one
  // column and compare with a single EXPECT_EQ.
  return 0;
}

// Resolves a folder of the engine under the sandbox root, so it gives useful answers only after
// LUMORA_ROOT is set.
std::string folderOf(FileUtils::PathType type) {
  std::string path;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
  // function that returns a string.
  EXPECT_TRUE(FileUtils::GetDirectoryPath(type, path));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, so callers can append "/Core/..." and compare the result
  // with logged paths character by character. A lone "/" is kept by the size check.
  return path;
}

// Reads a file into one string per line. A missing file gives an empty vector, because getline
// fails at once on a stream that didn't open; callers check the size before they index.
std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Checks the translation of download error types into the codes a step raises. The download
// failure test further down accepts just the nonzero results of this table.
TEST(PackageDownloadErrors, MapToTheInstallerCodesOfTheLauncher) {
  // Each pair is the type that goes in and the code expected out. The last four inputs, -210,
  // -201, -1 and the positive 7, all end at 201, so that code doesn't tell which type caused it.
  const std::pair<int, int> table[] = {{0, 0},     {-230, 46},  {-220, 203}, {-190, 204},
                                       {-60, 205}, {-50, 206},  {-45, 207},  {-30, 208},
                                       {-20, 209}, {-15, 210},  {-10, 211},  {-8, 212},
                                       {-4, 213},  {-3, 214},   {-210, 201}, {-201, 201},
                                       {-1, 201},  {7, 201}};
  for (const auto& [type, code] : table)
    EXPECT_EQ(ZQZJobSteps::getPKRErrorCodeForPDMErrorCode(type), code) << type;
}

// ---- The applications list ----

std::string application(const std::string& name, const std::string& packages,
                        const std::string& extra = "") {
  // The extra text goes between the name and the package sets, as a direct child of the
  // application. That is where kLumora puts its version, and where the query
  // "/application/version" looks for it.
  return "<application><name>" + name + "</name>" + extra + "<packageSets><packageSet><packages>" +
         packages + "</packages></packageSet></packageSets></application>";
}

// Builds one package element. Passing false for size leaves assetSize out altogether, which the
// parser must refuse; the value 42 itself is not checked by these tests.
std::string package(const std::string& version, const std::string& manifest, bool size = true) {
  return "<package><version>" + version + "</version>" +
         (size ? "<assetSize>42</assetSize>" : "") + "<manifestUrl>" + manifest + "</manifestUrl></package>";
}

const std::string kCdn = "<cdn><secure>https://cdn.example</secure></cdn>";
const std::string kQzqbt = application("QZQBT", package("5.2.0.10", "/qzqbt/m.xml") + package("9", "https://other/m.xml"));
// The version appears twice, once in the package and once under the application itself. The test
// reads the second one back from the stored element.
const std::string kLumora = application("Lumora", package("5.9", "https://cdn.example/l.xml"), "<version>5.9</version>");

// Follows one list through the parser: the library's version and manifest come out as plain
// strings, while the desktop app's element is kept as XML for a later install step, with the cdn
// element added to it.
TEST(ApplicationsList, KeepsTheLibraryPackageAndTheDesktopAppElement) {
  EngineLogRecorder log;
  ZQZApplicationInfo info;
  ASSERT_TRUE(info.parseApplicationInfoXML("<applications>" + kCdn + kQzqbt + kLumora + "</applications>"));
  EXPECT_EQ(info.qzqbtVersion, "5.2.0.10");
  EXPECT_EQ(info.qzqbtManifestUrl, "https://cdn.example/qzqbt/m.xml");
  KIVAUtils::XMLParser1 lumora;
  // The stored element must be a complete document of its own, since it is parsed again here apart
  // from the list it came from.
  ASSERT_TRUE(lumora.initWithXMLString(info.lumoraApplicationXML));
  std::string value;
  // last() picks the final child, so this holds only if the cdn element was appended after
  // everything the application already had.
  EXPECT_TRUE(lumora.stringValueForXQuery("/application/*[last()]/secure", value));
  EXPECT_EQ(value, "https://cdn.example");
  EXPECT_TRUE(lumora.stringValueForXQuery("/application/version", value));
  EXPECT_EQ(value, "5.9");
  EXPECT_TRUE(log.has(kiva::TRACE, "ZqzApplication", "Parsing of applications xml recieved from server successful"));

  // Absolute manifest addresses stay as they are; without cdn nothing is appended.
  ASSERT_TRUE(info.parseApplicationInfoXML(
      "<applications>" + application("QZQBT", package("1.0", "https://x/m.xml")) + kLumora + "</applications>"));
  // The same object has now parsed a second list, so the values of the first one must have been
  // replaced and not kept or joined.
  EXPECT_EQ(info.qzqbtManifestUrl, "https://x/m.xml");
  EXPECT_EQ(info.lumoraApplicationXML.find("<cdn"), std::string::npos);
}

// Each list breaks one rule of the parser, and the logged text tells which rule stopped it. Beyond
// the return value, a refused list must leave no partial result behind.
TEST(ApplicationsList, RefusesListsItCannotUse) {
  struct Case {
    const char* what;
    std::string xml;
    std::string logged;
  };
  // The count is checked for exactly two applications, so one and three both fail. The last two
  // lists do have two and get past that check, to fail on a missing name or on the names
  // themselves. The ignored "Other" application shows that the size rule covers applications
  // nobody will use.
  const Case cases[] = {
      {"not XML", "<applications>", "Invalid/corrupt application info xml recieved from server"},
      {"one application", "<applications>" + kQzqbt + "</applications>",
       "Invalid number of application nodes in application info xml: 1"},
      {"three applications", "<applications>" + kQzqbt + kLumora + kLumora + "</applications>",
       "Invalid number of application nodes in application info xml: 3"},
      {"a size missing in an ignored application",
       "<applications>" + kQzqbt + application("Other", package("1", "https://x", false)) + "</applications>",
       "package size tag not found in application xml"},
      {"no name", "<applications>" + kQzqbt + "<application/></applications>",
       "Application name tag not found in application xml"},
      {"no Lumora", "<applications>" + kQzqbt + application("Other", "") + "</applications>",
       "QZQBT or Lumora application info not present"},
  };
  for (const Case& c : cases) {
    // A fresh recorder for each case, so a line logged by an earlier list can't satisfy the check
    // of a later one.
    EngineLogRecorder log;
    ZQZApplicationInfo info;
    // Seeded so that the check below can tell a cleared field from one that was merely never
    // written.
    info.qzqbtVersion = "stale";
    EXPECT_FALSE(info.parseApplicationInfoXML(c.xml)) << c.what;
    EXPECT_TRUE(log.has(kiva::ERROR, "ZqzApplication", c.logged)) << c.what;
    // Several of these lists hold a valid QZQBT entry in front of the faulty part. Even then the
    // version must end up empty, so callers never see half a list.
    EXPECT_TRUE(info.qzqbtVersion.empty() && info.lumoraApplicationXML.empty()) << c.what;
  }
}

// ---- Steps against the stand-in, from installer media ----

class PackageLibrarySteps : public ::testing::Test {
 protected:
  // Prepares a sandbox root and signed installer media, then points the settings at that media.
  // Derived fixtures must call this before their own setup, because they use the root, the media
  // and its signing identities.
  void SetUp() override {
    // Set before anything asks for an engine folder; folderOf and the steps would otherwise
    // resolve paths outside the sandbox.
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    InstallerMedia::Options o;
    o.engineBundle = INSTALLENGINE_BUNDLE;
    o.codesignTool = CODESIGN_STANDIN;
    o.platform = expectedPlatform();
    o.packageLibrary = ZARVOPKR_STANDIN;
    o.productLibrary = VXIM_STANDIN;
    o.statusLibrary = VXPKR_STANDIN;
    o.desktopApp = DESKTOPAPP_STANDIN;
    // The signing folder has to exist before its path is handed to the media builder on the next
    // line.
    fs::create_directories(work_.path() + "/signing");
    media_ = std::make_unique<InstallerMedia>(box_, work_.path() + "/signing", o);
    // loadZarvoPKR finds the library through this setting, as the path in its log line shows: this
    // folder, then "resources", the platform and the file name.
    settings_.setValueForKey("esdSourcePath", media_->folder());
  }
  // Environment variables belong to the whole process. A scenario left set would script the
  // library in the next test, from a file whose folder is deleted by then.
  void TearDown() override {
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    unsetenv("LUMORA_ROOT");
  }

  // Entry point name -> dictionary, as the stand-in reads it.
  void scenario(const std::string& plistXml) {
    // One fixed file name, so a second call within a test replaces the earlier scenario as a
    // whole; entries are not merged.
    const std::string path = work_.path() + "/scenario.plist";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the variable is pointed at it.
    std::ofstream(path) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << plistXml
                        << "</dict></plist>";
    setenv("LUMORA_ZARVOPKR_SCENARIO", path.c_str(), 1);
  }
  std::vector<std::string> requests() const {
    return lines(box_.path("/private/var/db/lumora/ZarvoPKR/Requests"));
  }
  std::string desktopCommon() const { return folderOf(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON); }
  std::string desktopAppFolder() const { return folderOf(FileUtils::PATH_TYPE_LUMORA_UTILITIES_2); }

  // Brings the machine to the state after a finished install, with the library in the common
  // folder. copyAndLoadZarvoPKR raises 1 without it, so tests of the uninstall and download steps
  // start here.
  void installFromMedia() {
    ZQZJobSteps steps(&settings_, messages_);
    steps.requestData = "<messageData><IsZORRequired>true</IsZORRequired></messageData>";
    steps.loadZarvoPKR();
    steps.installZQZ();
  }

  Sandbox box_;
  TempDir work_{"lumora-worker-pkr"};
  // Declared after the sandbox and the work folder, so it is destroyed before them; it is built
  // from both.
  std::unique_ptr<InstallerMedia> media_;
  // The steps receive a pointer to this object, so it has to outlive every ZQZJobSteps a test
  // creates. As a fixture member it does.
  ConfigXml settings_;
  RecordedMessages messages_;
  EngineLogRecorder log_;
};

// Runs the whole local install once and checks its three outcomes: the files on disk, the single
// request the library received, and the progress sent to the parent.
TEST_F(PackageLibrarySteps, InstallFromTheMediaLaysOutTheDesktopAppAndTheRuntimeFolder) {
  ZQZJobSteps steps(&settings_, messages_);
  steps.requestData = "<messageData><IsZORRequired>false</IsZORRequired></messageData>";
  steps.loadZarvoPKR();
  EXPECT_TRUE(log_.has(kiva::INFO, "WorkFlowHelper",
                       "Loaded PKR successfully from path: " + media_->folder() + "/resources/" +
                           expectedPlatform() + "/ZarvoPKR.dylib"));
  steps.installZQZ();

  const std::string app = desktopAppFolder() + "/ZQZ/Lumora.app/Contents/MacOS/Lumora";
  EXPECT_EQ(readWholeFile(app), readWholeFile(DESKTOPAPP_STANDIN));
  EXPECT_EQ(fs::status(app).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  const std::string dc = desktopCommon();
  // The runtime folder gets its own copy of the library. That copy is what later uninstalls and
  // version comparisons work with, after the media is gone.
  EXPECT_EQ(readWholeFile(dc + "/Core/ZarvoPKR.dylib"),
            readWholeFile(media_->folder() + "/resources/" + expectedPlatform() + "/ZarvoPKR.dylib"));
  EXPECT_EQ(readWholeFile(dc + "/VXBox/installengine.app/Contents/MacOS/installengine"),
            readWholeFile(media_->executable()));
  for (const char* file : {"VXIM.dylib", "VXPKR.dylib", "Zarvo Update Helper.app/Contents/Info.plist"})
    EXPECT_TRUE(fs::exists(dc + "/VXBox/" + file)) << file;

  // ASSERT, because the next line indexes the first entry.
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0], "pkr_startWorkflowWithData|kind=1|properties=skipZSU|flags=|sourcePath=" +
                               media_->packagesSource() + "|user=|passwordLength=0|application=");
  std::string why;
  EXPECT_TRUE(lumora::installrecord::isComplete(desktopAppFolder(), why)) << why;
  // The library's reports 0, 50 and 100, then the step's own 100.
  EXPECT_EQ(messages_.values("zqzInstallProgress", "progressPercentage"),
            (std::vector<std::string>{"0.000000", "50.000000", "100.000000", "100.000000"}));
}

// The comparison is exact and minds case: "False", "true" and an empty element all leave the
// property out, and only lower case "false" sets it.
TEST_F(PackageLibrarySteps, SkipZSUOnlyForExactlyFalse) {
  for (const std::string value : {"false", "False", "true", ""}) {
    ZQZJobSteps steps(&settings_, messages_);
    steps.requestData = "<messageData><IsZORRequired>" + value + "</IsZORRequired></messageData>";
    steps.loadZarvoPKR();
    steps.installZQZ();
    // The log grows over the four rounds, so the newest line is the one that belongs to this
    // value.
    const std::string line = requests().back();
    // The bars on both sides make this match only when skipZSU is the entire property list and not
    // a part of a longer one.
    EXPECT_EQ(line.find("|properties=skipZSU|") != std::string::npos, value == "false") << value;
  }
}

TEST_F(PackageLibrarySteps, ProgressGoesOutOnlyWhenTheWholePercentageGrows) {
  // Traced through the filter: 10.4 goes out with whole part 10, 10.9 is still 10 and is dropped,
  // 11.2 goes out as 11, and 5 is lower and dropped. The step's closing 100 makes three messages
  // in all.
  scenario("<key>pkr_startWorkflowWithData</key><dict><key>Progress</key><array>"
           "<real>10.4</real><real>10.9</real><real>11.2</real><real>5</real></array></dict>");
  ZQZJobSteps steps(&settings_, messages_);
  steps.requestData = "<messageData/>";
  steps.loadZarvoPKR();
  steps.installZQZ();
  EXPECT_EQ(messages_.values("zqzInstallProgress", "progressPercentage"),
            (std::vector<std::string>{"10.400000", "11.200000", "100.000000"}));
  // The remembered value stays at 11 because the closing 100 doesn't pass through the filter that
  // updates it.
  EXPECT_EQ(steps.lastZQZProgress, 11);
}

// The library reports the error while the step runs. The parent gets it as a message of its own,
// and the same number then comes out of the step as the raised code.
TEST_F(PackageLibrarySteps, LibraryErrorsReachTheParentAtOnceAndFailTheStep) {
  scenario("<key>pkr_startWorkflowWithData</key><dict><key>ErrorCode</key><integer>77</integer></dict>");
  ZQZJobSteps steps(&settings_, messages_);
  steps.requestData = "<messageData/>";
  steps.loadZarvoPKR();
  // Over a whole desktop app, which counts no more once the install failed.
  fs::create_directories(desktopAppFolder() + "/ZQZ/Lumora.app/Contents/MacOS");
  // An empty file is enough to stand for the program, since the record made below is given no file
  // list.
  std::ofstream(desktopAppFolder() + "/ZQZ/Lumora.app/Contents/MacOS/Lumora") << "";
  std::string error, why;
  // The record has to be valid first. Otherwise the later isComplete check would be false for a
  // reason that has nothing to do with the failed install.
  ASSERT_TRUE(lumora::installrecord::recordComplete(desktopAppFolder(), {}, error)) << error;
  EXPECT_EQ(codeOf([&] { steps.installZQZ(); }), 77);
  EXPECT_FALSE(lumora::installrecord::isComplete(desktopAppFolder(), why));
  // Compared as a whole vector, so the error must be sent exactly once, even though the step also
  // fails with it.
  EXPECT_EQ(messages_.values("zqzInstallError", "errorCode"), std::vector<std::string>{"77"});
  EXPECT_EQ(messages_.values("zqzInstallError", "isResumable"), std::vector<std::string>{"false"});
  // No final 100 after a failure.
  EXPECT_NE(messages_.names().back(), "zqzInstallProgress");
}

// Two ways to fail the check: no signature at all, and a proper signature by an identity the
// engine doesn't accept. Both must end with code 72 and with nothing loaded.
TEST_F(PackageLibrarySteps, ALibraryThatFailsItsSignatureIsNotLoaded) {
  const std::string library = media_->folder() + "/resources/" + expectedPlatform() + "/ZarvoPKR.dylib";
  struct Case {
    const char* what;
    // Chooses the signing identity and matters only when resign is set; in the unsigned case it is
    // never read.
    bool trusted;
    bool resign;
  };
  for (const Case& c : {Case{"unsigned", true, false}, Case{"signed by a stranger", false, true}}) {
    std::ofstream(library, std::ios::trunc | std::ios::binary) << readWholeFile(ZARVOPKR_STANDIN);
    if (c.resign) {
      ASSERT_TRUE(CodeSigning::sign(CODESIGN_STANDIN, media_->identity(c.trusted), library));
    }
    ZQZJobSteps steps(&settings_, messages_);
    EXPECT_EQ(codeOf([&] { steps.loadZarvoPKR(); }), 72) << c.what;
    EXPECT_FALSE(steps.pkrLibrary.isLoaded()) << c.what;
    EXPECT_TRUE(log_.has(kiva::ERROR, "WorkFlowHelper", "Sign-check failed for PKR at path: " + library)) << c.what;
  }
}

// A nonzero result from the library's start call becomes the code the step raises, unchanged.
TEST_F(PackageLibrarySteps, StartResultsOfTheLocalInstall) {
  // 6 succeeds only for download-and-install.
  for (int result : {6, 9}) {
    // Each round writes a new scenario and then creates new steps and loads the library again, so
    // both results are read from a fresh start.
    scenario("<key>pkr_startWorkflowWithData</key><dict><key>Result</key><integer>" +
             std::to_string(result) + "</integer></dict>");
    ZQZJobSteps steps(&settings_, messages_);
    steps.requestData = "<messageData/>";
    steps.loadZarvoPKR();
    EXPECT_EQ(codeOf([&] { steps.installZQZ(); }), result);
  }
}

// Covers the uninstall order: load a copy of the installed library, end the processes that run
// from the common folder, then call the three cleaners. A failing cleaner is logged and must not
// stop the ones after it.
TEST_F(PackageLibrarySteps, UninstallKillsTheCommonFoldersProcessesAndRunsEveryCleaner) {
  installFromMedia();
  const std::string dc = desktopCommon();
  const std::string inside = dc + "/VXBox/sleeper";
  // This folder's path begins with the same characters as the common folder, followed by "
  // Backup". A plain prefix comparison without the closing slash would take its process for one of
  // the folder's own.
  const std::string sibling = dc + " Backup/sleeper";
  for (const std::string& copy : {inside, sibling}) {
    fs::create_directories(fs::path(copy).parent_path());
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all);
  }
  // Sixty seconds is meant to outlast the test, so an early end of the first process comes from
  // the kill and not from the sleep running out.
  ChildProcess insideProcess({inside, "60"});
  ChildProcess siblingProcess({sibling, "60"});
  // Only the first of the three cleaners is told to fail, which lets the test tell "failed and
  // went on" from "failed and stopped".
  scenario("<key>pkr_uninstallZDCUsingZDCCleanerTool</key><dict><key>Result</key><integer>5</integer></dict>");

  ZQZJobSteps steps(&settings_, messages_);
  steps.copyAndLoadZarvoPKR();
  steps.killAllRelatedProcesses();
  // A killed process takes a moment to disappear, so the test polls instead of looking once.
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return !insideProcess.running(); }));
  EXPECT_TRUE(siblingProcess.running());
  steps.uninstallZQZ();

  const std::vector<std::string> all = requests();
  ASSERT_GE(all.size(), 3u);
  // Counted from the end, because the log still holds the install request made at the start of the
  // test.
  const std::vector<std::string> calls(all.end() - 3, all.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"pkr_uninstallZDCUsingZDCCleanerTool",
                                             "pkr_uninstallZDC64UsingZDCCleanerTool",
                                             "pkr_uninstallZORUsingZORCleanerTool"}));
  EXPECT_TRUE(log_.has(kiva::WARN, "WorkFlowHelper", "ZDS folder uninstall failed with error 5"));
  for (const char* done : {"Completed ZDS folder uninstall", "Completed ZDS64 folder uninstall",
                           "Completed ZOR folder uninstall", "Completed ZQZ uninstall"})
    EXPECT_TRUE(log_.has(kiva::INFO, "WorkFlowHelper", done)) << done;
  // The first cleaner failed and left its folders; the second removed the desktop app.
  EXPECT_TRUE(fs::exists(dc + "/Core/ZarvoPKR.dylib"));
  // The folder and its completion record go together. A record left without the folder would
  // describe an app that is no longer there.
  EXPECT_FALSE(fs::exists(desktopAppFolder() + "/ZQZ"));
  EXPECT_FALSE(fs::exists(lumora::installrecord::recordPath(desktopAppFolder())));
}

// No install ran in this sandbox, so the common folder has no library to copy. The step raises 1
// and logs the full path it looked for.
TEST_F(PackageLibrarySteps, UninstallWithoutAnInstalledLibraryFails) {
  ZQZJobSteps steps(&settings_, messages_);
  EXPECT_EQ(codeOf([&] { steps.copyAndLoadZarvoPKR(); }), 1);
  EXPECT_TRUE(log_.has(kiva::ERROR, "WorkFlowHelper",
                       "Could not find Zarvo PKR DLL from path " + desktopCommon() + "/Core/ZarvoPKR.dylib"));
}

TEST_F(PackageLibrarySteps, OlderLibrariesAreStartedThroughTheEntryPointsTheyHave) {
  ZQZJobSteps steps(&settings_, messages_);
  // Loaded straight from its path through the steps' library member, without media or a copy step
  // in between.
  ASSERT_TRUE(steps.pkrLibrary.loadLibraryWithPath(ZARVOPKR_NODATA_STANDIN));
  // Filled in by hand, because downloadAndLoadZarvoPKR, which parses the applications list, is not
  // called in this test.
  steps.zqzApplicationInfo.lumoraApplicationXML = "<application><name>Lumora</name></application>";
  for (const std::string nonQZ : {"true", "True"}) {
    steps.requestData = "<messageData><IsNonQZProduct>" + nonQZ + "</IsNonQZProduct></messageData>";
    steps.downloadAndInstallZQZ();
    // With this entry point the option travels in the flags field and the properties stay empty,
    // the reverse of the data entry point. "True" with a capital gives no flag.
    EXPECT_EQ(requests().back(), "pkr_startWorkflowWithPropertyFlags|kind=0|properties=|flags=" +
                                     std::string(nonQZ == "true" ? "skipZIM" : "") +
                                     "|sourcePath=|user=|passwordLength=0|application=Lumora");
  }
  // The local install falls back to the plain entry point, which gets no
  // package folder: the stand-in's result 2 fails the step.
  steps.requestData = "<messageData/>";
  // kind=1 without a source path is what the plain call sends, and the library's result 2 comes
  // out as the raised code.
  EXPECT_EQ(codeOf([&] { steps.installZQZ(); }), 2);
  EXPECT_EQ(requests().back(), "pkr_startWorkflow|kind=1|properties=|flags=|sourcePath=|user=|passwordLength=0|application=");
}

// ---- Steps against the package service simulator ----

class PackageServiceSteps : public PackageLibrarySteps {
 protected:
  // Adds an HTTPS server for packages to the media fixture. The order counts: certificates come
  // before the options that name them, and the server runs before the package service that
  // registers files with it.
  void SetUp() override {
    PackageLibrarySteps::SetUp();
    fs::create_directories(work_.path() + "/certs");
    certs_ = std::make_unique<TestCertificates>(work_.path() + "/certs");
    certs_->trustUnderSystemRoot();
    fixtures_ = work_.path() + "/fixtures";
    fs::create_directories(fixtures_ + "/files");
    sim::ServicesSimulator::Options options;
    options.fixturesDir = fixtures_;
    options.tls = true;
    options.certFile = certs_->serverCert();
    options.keyFile = certs_->serverKey();
    server_ = std::make_unique<sim::ServicesSimulator>(options);
    // ASSERT, because nothing after this can work without a listening server; baseURL and every
    // manifest address depend on it.
    ASSERT_TRUE(server_->start()) << server_->lastError();
    packages_ = std::make_unique<sim::PackageService>(*server_, fixtures_);
  }

  // A package of the service whose ZIP holds `files` (name -> bytes).
  std::string addPackage(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    ZipWriter zip;
    // The mode is the octal Unix form of a regular file with rwxr-xr-x, so unpacked programs and
    // libraries can be executed.
    for (const auto& [file, bytes] : files) zip.addFile(file, bytes, ZipWriter::kDeflated, 0100755);
    sim::PackageFixture f;
    f.name = name;
    f.fileName = name + ".zip";
    f.content = zip.bytes();
    EXPECT_TRUE(packages_->addPackage(f));
    // An absolute address on this server. A test that wants a relative one cuts the base off
    // again.
    return packages_->manifestURL(name);
  }
  // Signs a copy in the work folder and returns its bytes, not its path, ready to be packed into a
  // ZIP. The media's own library is left alone.
  std::string signedLibrary(bool trusted = true) {
    const std::string path = work_.path() + "/ZarvoPKR-signed.dylib";
    std::ofstream(path, std::ios::trunc | std::ios::binary) << readWholeFile(ZARVOPKR_STANDIN);
    EXPECT_TRUE(CodeSigning::sign(CODESIGN_STANDIN, media_->identity(trusted), path));
    return readWholeFile(path);
  }
  // The list's cdn/secure is this simulator, so a manifest address may begin with "/".
  std::string list(const std::string& version, const std::string& manifest) {
    return "<applications><cdn><secure>" + server_->baseURL() + "</secure></cdn>" +
           application("QZQBT", "<package><version>" + version + "</version><assetSize>1</assetSize><manifestUrl>" +
                                    manifest + "</manifestUrl></package>") +
           kLumora + "</applications>";
  }
  size_t requestsFor(const std::string& path) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise, so this counts exact paths only.
    for (const auto& r : server_->requests()) n += r.path == path;
    return n;
  }

  std::unique_ptr<TestCertificates> certs_;
  std::string fixtures_;
  std::unique_ptr<sim::ServicesSimulator> server_;
  // Holds on to the server it was built with, and being declared last it is destroyed first.
  std::unique_ptr<sim::PackageService> packages_;
};

// Fetches the list once in full and then goes through the failures, which split into those caught
// before any transfer and those reported by the download itself.
TEST_F(PackageServiceSteps, TheApplicationsListComesFromThePackageService) {
  const std::string text = list("1.0", "https://x/m.xml");
  std::ofstream(fixtures_ + "/files/applications.xml") << text;
  ZQZJobSteps steps(&settings_, messages_);
  steps.requestData = "<messageData><packageServiceURL>" + server_->baseURL() +
                      "/files/applications.xml</packageServiceURL></messageData>";
  std::string out;
  steps.downloadApplicationXML(out);
  EXPECT_EQ(out, text);
  // The download's folder is gone again.
  for (const auto& entry : fs::directory_iterator(box_.path("/tmp")))
    EXPECT_FALSE(fs::exists(entry.path() / "applications.xml")) << entry.path();

  struct Case {
    const char* what;
    std::string url;
    // A positive number is the exact code. The -1 is a marker for "any code the download table can
    // give", since the precise type depends on how the transfer fails.
    int code;
  };
  const Case failures[] = {
      {"no address: the download never starts", "", 1},
      {"plain http: the download never starts", "http://127.0.0.1:1/applications.xml", 1},
      {"not on the server", server_->baseURL() + "/files/none.xml", -1},
  };
  for (const Case& c : failures) {
    steps.requestData = "<messageData><packageServiceURL>" + c.url + "</packageServiceURL></messageData>";
    const int code = codeOf([&] { steps.downloadApplicationXML(out); });
    if (c.code > 0)
      EXPECT_EQ(code, c.code) << c.what;
    else
      EXPECT_TRUE(code == 46 || code == 201 || (code >= 203 && code <= 214)) << c.what << " " << code;
  }
  // A request that can't be parsed raises 1, the same code as a missing address.
  steps.requestData = "not xml";
  EXPECT_EQ(codeOf([&] { steps.downloadApplicationXML(out); }), 1);
}

// The list's version is compared with the library on the machine. An equal version is copied
// locally, a newer one is downloaded, unpacked and checked, and in each good case the library is
// loaded from a temporary folder.
TEST_F(PackageServiceSteps, TheNewerLibraryIsLoaded) {
  installFromMedia();  // the machine's library: 5.2.0.10
  const std::string library = signedLibrary();
  struct Case {
    const char* what;
    std::string version;
    std::vector<std::pair<std::string, std::string>> files;
    bool downloaded;
    std::string loadedFrom;  // below the new temporary folder
    int code;
  };
  // A file ending in .pkrx marks the folder to load from. One marker in "lib" selects lib; with
  // two markers the choice is open and the top folder is used. There the library under "a" holds
  // just "bad", so loading from that folder couldn't work.
  const Case cases[] = {
      {"same version: copied", "5.2.0.10", {}, false, "/ZarvoPKR.dylib", 0},
      {"older on the machine: downloaded, the marker's folder",
       "5.2.0.11", {{"lib/ZarvoPKR.dylib", library}, {"lib/QZQBT.pkrx", "x"}}, true, "/lib/ZarvoPKR.dylib", 0},
      {"two markers: the download folder itself", "6.0",
       {{"ZarvoPKR.dylib", library}, {"a/one.pkrx", "x"}, {"b/two.pkrx", "y"}, {"a/ZarvoPKR.dylib", "bad"}},
       true, "/ZarvoPKR.dylib", 0},
      {"downloaded but unsigned", "6.1", {{"ZarvoPKR.dylib", readWholeFile(ZARVOPKR_STANDIN)}}, true, "", 72},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "qzqbt" + std::to_string(++n);
    // The case without files gets an address where nothing is expected to listen, so trying to
    // download would fail it at once.
    std::string manifest = c.files.empty() ? "https://127.0.0.1:1/none.xml" : addPackage(name, c.files);
    // One relative to the list's cdn/secure.
    if (n == 2) manifest = manifest.substr(server_->baseURL().size());
    // Requests and log lines are cleared for each round, so the checks below speak of this case
    // alone.
    server_->clearRequests();
    log_.lines().clear();
    ZQZJobSteps steps(&settings_, messages_);
    steps.requestData = "<messageData/>";
    EXPECT_EQ(codeOf([&] { steps.downloadAndLoadZarvoPKR(list(c.version, manifest)); }), c.code) << c.what;
    // For the equal version the count must be zero: the manifest isn't even asked for when the
    // machine's copy will do.
    EXPECT_EQ(requestsFor("/packages/" + name + "/manifest.xml") > 0, c.downloaded) << c.what;
    EXPECT_EQ(steps.pkrLibrary.isLoaded(), c.code == 0) << c.what;
    // The remaining checks look for a loaded file, which the unsigned case doesn't have.
    if (c.code != 0) continue;
    EXPECT_EQ(log_.has(kiva::INFO, "WorkFlowHelper", "PKR dll is latest on machine"), !c.downloaded) << c.what;
    // The loaded file's folder is a new GUID folder of the root's tmp.
    bool found = false;
    for (const auto& entry : fs::directory_iterator(box_.path("/tmp")))
      found = found || fs::exists(entry.path().string() + c.loadedFrom);
    EXPECT_TRUE(found) << c.what;
  }
  // A list without applications fails in the parser, before versions or downloads come into play,
  // and raises 1.
  EXPECT_EQ(codeOf([&] {
              ZQZJobSteps steps(&settings_, messages_);
              steps.downloadAndLoadZarvoPKR("<applications/>");
            }),
            1);
}

TEST_F(PackageServiceSteps, DownloadAndInstallFetchesThePackagesOfTheLumoraElement) {
  installFromMedia();
  // Removes what the media install put there, so the file found later can only have come from the
  // download.
  fs::remove_all(desktopAppFolder() + "/ZQZ");
  const std::string manifest = addPackage("zqz", {{"ZQZ/Lumora.app/Contents/MacOS/Lumora", "new app"}});
  // Written out by hand because the package needs an installFolder, which the package helper above
  // doesn't produce.
  const std::string lumora = "<application><name>Lumora</name><packageSets><packageSet><packages><package>"
                             "<assetSize>1</assetSize><manifestUrl>" + manifest +
                             "</manifestUrl><installFolder>LumoraUtilities</installFolder></package>"
                             "</packages></packageSet></packageSets></application>";
  struct Case {
    std::string nonQZ, zorRequired, qzdRequired, properties;
  };
  // The first row sets both properties, in this order and joined by a comma. The last row shows
  // that both comparisons mind case: "TRUE" and "False" set nothing.
  const Case cases[] = {
      {"true", "false", "", "skipZIM,skipZSU"},
      {"true", "true", "true", ""},   // the desktop app is needed: no skipZIM
      {"TRUE", "False", "", ""},
  };
  for (const Case& c : cases) {
    ZQZJobSteps steps(&settings_, messages_);
    // Each round loads the machine's library afresh from the common folder that installFromMedia
    // filled.
    steps.copyAndLoadZarvoPKR();
    steps.zqzApplicationInfo.lumoraApplicationXML = lumora;
    steps.requestData = "<messageData><ProxyUserName>u</ProxyUserName><ProxyPassword>secret</ProxyPassword>"
                        "<IsNonQZProduct>" + c.nonQZ + "</IsNonQZProduct><IsZORRequired>" + c.zorRequired +
                        "</IsZORRequired><IsQZDRequired>" + c.qzdRequired + "</IsQZDRequired></messageData>";
    steps.downloadAndInstallZQZ();
    // "secret" has six characters, and only that length is written to the request log. kind=0 is
    // the download variant, which has no source path.
    EXPECT_EQ(requests().back(), "pkr_startWorkflowWithData|kind=0|properties=" + c.properties +
                                     "|flags=|sourcePath=|user=u|passwordLength=6|application=Lumora");
    EXPECT_EQ(readWholeFile(desktopAppFolder() + "/ZQZ/Lumora.app/Contents/MacOS/Lumora"), "new app");
  }
  // 6 counts as success here.
  scenario("<key>pkr_startWorkflowWithData</key><dict><key>Result</key><integer>6</integer></dict>");
  ZQZJobSteps steps(&settings_, messages_);
  steps.copyAndLoadZarvoPKR();
  steps.requestData = "<messageData/>";
  // The local install raises the same result 6 as an error, so the two start paths must not share
  // one success check.
  EXPECT_EQ(codeOf([&] { steps.downloadAndInstallZQZ(); }), 0);
  EXPECT_EQ(messages_.values("zqzInstallProgress", "progressPercentage").back(), "100.000000");
}

}  // namespace
