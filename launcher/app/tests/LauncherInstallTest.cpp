// The launcher program installing the desktop app as root in a sandbox: the
// list and the packages from the https simulator, the package library
// stand-in checked, loaded and run.
#include "installrecord/DesktopAppRecord.h"
#include "launcher/app/tests/InstallWorld.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <functional>

#include "platform/processes/Processes.h"
#include "testing/ChildProcess.h"
#include "testing/SmallVolume.h"
#include "testing/SqliteShell.h"
#include "testing/WaitUntil.h"
#include "testing/ZipWriter.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"

using namespace install_world;

namespace {

// Used by the runs here except the named-list one, which spells both options out to add a third.
// Tests that start the program themselves append these after its path.
const std::vector<std::string> kSilent = {"--mode=silent", "--skipBless=true"};

// Reads the record through the SQLite shell, one line per package with the columns joined by '|'.
// Sorting by name keeps the text the same whatever order the packages went in. Only the output is
// returned, so a shell that fails shows up as a text that does not match.
std::string installedRows(InstallWorld& w) {
  return lumora::testing::sqliteShell(
             w.box.path("/Applications/Utilities/Zarvo Lumora/pkr.db"),
             "SELECT name, version, install_folder FROM installed_packages ORDER BY name;")
      .output;
}

}  // namespace

TEST(LauncherInstall, ASilentRootRunInstallsTheDesktopAppAndEnds) {
  InstallWorld w({}, true);
  // The folder list has to be taken after the world is built and before the launcher starts, so
  // that the last check sees only what the run itself left behind.
  const auto before = w.runFolders();
  const LauncherRun run = w.run(w.bundle(), kSilent);
  EXPECT_EQ(run.exitCode, 0) << run.log << run.output;
  // The states are in the order the run enters them, which is not numeric: 4 comes before 3, and
  // 11 before 10. The other tests' lists differ from this one by the states their road leaves out.
  EXPECT_EQ(statesOf(run.log), (std::vector<int>{5, 2, 4, 3, 6, 7, 8, 9, 11, 10, 13, 14, 17}))
      << run.log;

  // The list request: the query in the map's order, the key's default.
  const auto lists = w.listRequests();
  // An assertion that stops the test, because the checks below index the first request and would
  // read past the end of an empty list.
  ASSERT_EQ(lists.size(), 1u);
  // A search from position 0 that must match at 0 is a "starts with" test. The prefix ends at
  // osVersion= so that the machine's own version is not pinned.
  EXPECT_EQ(lists[0].query.rfind("name=Lumora&name=QZQBT&osVersion=", 0), 0u) << lists[0].query;
  EXPECT_TRUE(contains(lists[0].query, "&platform=osx10")) << lists[0].query;
  EXPECT_EQ(lists[0].header("x-api-key"), "KWTRD_M7_2");

  // The downloaded library ran the workflow with the desktop-app entry.
  EXPECT_EQ(w.records("Requests"),
            std::vector<std::string>{"pkr_startWorkflow|kind=0|properties=|flags=|sourcePath=|user=|"
                                     "passwordLength=0|application=Lumora"});
  EXPECT_EQ(w.records("Versions"), std::vector<std::string>{"5.2.0.10"});

  for (const std::string& file :
       {std::string(kDesktopApp), std::string(kInstalledLibrary),
        std::string("/Applications/Utilities/Zarvo Lumora/Utils/launcher.app/Contents/MacOS/launcher"),
        std::string("/Library/Application Support/Zarvo/Zarvo Desktop Common/ZDS/Zarvo Desktop "
                    "Service.app/Contents/MacOS/Zarvo Desktop Service"),
        std::string("/Applications/Utilities/Zarvo Application Manager/core/Zarvo Application "
                    "Manager.app/Contents/MacOS/VonApp"),
        std::string("/Library/LaunchAgents/com.zarvo.ZarvoLumora.plist")})
    EXPECT_TRUE(w.box.exists(file)) << file;
  EXPECT_EQ(installedRows(w),
            "DesktopCommon|5.9.0.374|DesktopCommon\nLaunchAgent|5.9.0.374|LaunchAgents\n"
            "ZOR|5.9.0.374|ZORUtilities\nZQZK|5.9.0.374|LumoraUtilities\n");

  // The log line for an event that is not allowed still names it, and that is how the test sees
  // that it was raised. Each name is looked for on its own, so the order of the four is not
  // checked.
  for (const char* event : {"ZQZK_BOOTSTRAP_DL_START", "ZQZK_BOOTSTRAP_DL_END",
                            "ZQZK_BOOTSTRAP_INSTALL_START", "ZQZK_BOOTSTRAP_INSTALL_END"})
    EXPECT_TRUE(contains(run.log, std::string("EVQ Event not allowed ") + event)) << event;
  EXPECT_TRUE(contains(run.log, "ZQZ installation is completed successfully"));

  // The launcher has ended by now, so both locks must be free; one still held would mean the
  // finished run left it behind.
  EXPECT_FALSE(KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::BOOTSTRAPPER_LOCK_ID));
  EXPECT_FALSE(KIVAUtils::NativeLock::IsLocked(KIVAUtils::QBT_LOCK_ID, 1, KIVAUtils::LOCK_TYPE_TMP,
                                               nullptr, false));
  EXPECT_EQ(w.runFolders(), before);
}

namespace {

// The list's desktop-app entry alone, and with further entries.
std::string listWithEntries(const std::string& list, int others) {
  // The list must hold at least one application entry: without the opening tag, substr below would
  // be handed a start past the end and throw.
  const size_t start = list.find("<application>");
  // The end lies one past the closing tag, so the piece cut out is the whole first entry with both
  // its tags.
  const size_t end = list.find("</application>") + std::string("</application>").size();
  std::string out = "<applications>" + list.substr(start, end - start);
  // The extra entries come after the real one, so others = 0 gives a list of one entry and others
  // = 3 a list of four.
  for (int i = 0; i < others; ++i) out += "<application><name>Other</name><version>1</version></application>";
  return out + "</applications>";
}

// One row of the table below: how the world is prepared, and what the launcher must then return,
// load and fetch. The rows are filled in by position, so a new field belongs at the end with a
// default, or every row has to change.
struct ListCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits only.
  const char* name;
  DesktopAppPackages::Options packages;
  // Runs once the world is built and before the launcher starts; null when the row needs no
  // preparation.
  std::function<void(InstallWorld&)> setUp;
  std::vector<std::string> beside;  // folders beside the bundle
  int exitCode;
  std::vector<std::string> versions;  // the versions of the library code that ran
  // True when the library's manifest was asked for, whatever the answer: a row whose download
  // fails with 404 still has true here.
  bool libraryDownloaded;
  std::string logLine = "";  // a line the log must have
};

// Starts from the default options and hands them to the caller to change, so that a table row can
// state just the options it cares about inside its initializer.
DesktopAppPackages::Options packagesWith(std::function<void(DesktopAppPackages::Options&)> change) {
  DesktopAppPackages::Options o;
  change(o);
  return o;
}

// Serves two ends: the path on which faults are set, and the request whose presence in the
// simulator's log counts as a library download.
const std::string kLibraryManifest = "/packages/qzqbt/manifest.xml";

const ListCase kListCases[] = {
    {"OneEntry", {}, [](InstallWorld& w) { w.service->setApplicationList(listWithEntries(w.packages->applicationList(), 0)); },
     {}, 48, {}, false},
    {"FourEntries", {}, [](InstallWorld& w) { w.service->setApplicationList(listWithEntries(w.packages->applicationList(), 3)); },
     {}, 48, {}, false},
    {"AListThatDoesNotParse", {}, [](InstallWorld& w) { w.service->setApplicationList("<applications><application>"); },
     {}, 48, {}, false},
    {"PackagesWithPayloads", {}, nullptr, {"packages", "payloads"}, 48, {}, false},
    {"NoLibraryEntryNoInstalledLibrary", packagesWith([](auto& o) { o.libraryEntry = false; }), nullptr,
     {}, 43, {}, false},
    {"NoLibraryEntryCopiesTheInstalledOne", packagesWith([](auto& o) { o.libraryEntry = false; }),
     [](InstallWorld& w) { w.installLibrary("5.2.0.07"); }, {}, 0, {"5.2.0.07"}, false},
    {"FailedDownloadNoInstalledLibrary", {},
     [](InstallWorld& w) {
       // No library is installed to fall back on, so the failed request ends the run with 201.
       sim::Fault f;
       f.path = kLibraryManifest;
       f.status = 404;
       w.server->addFault(f);
     },
     {}, 201, {}, true},
    {"FailedDownloadFallsBackToTheInstalledOne", packagesWith([](auto& o) { o.listedLibraryVersion = "5.3.0.10"; }),
     [](InstallWorld& w) {
       w.installLibrary("5.2.0.07");
       sim::Fault f;
       f.path = kLibraryManifest;
       f.status = 404;
       w.server->addFault(f);
     },
     {}, 0, {"5.2.0.07"}, true, "EVQ Event not allowed ZQZK_BOOTSTRAP_PKR_DL_ERROR"},
    {"InstalledAsNewAsListed", packagesWith([](auto& o) { o.listedLibraryVersion = "5.2.0.7"; }),
     [](InstallWorld& w) { w.installLibrary("5.2.0.07"); }, {}, 0, {"5.2.0.07"}, false},
    {"OlderInstalledOnePkrx",
     packagesWith([](auto& o) {
       // The listed version decides whether to download, the other is what the fetched library
       // reports when it runs. Both are raised so that the row can tell the new library from the
       // installed 5.2.0.07.
       o.listedLibraryVersion = "5.2.0.12";
       o.downloadedLibraryVersion = "5.2.0.12";
     }),
     [](InstallWorld& w) { w.installLibrary("5.2.0.07"); }, {}, 0, {"5.2.0.12"}, true},
    {"OlderInstalledTwoPkrx",
     packagesWith([](auto& o) {
       o.listedLibraryVersion = "5.2.0.12";
       o.downloadedLibraryVersion = "5.2.0.12";
       o.pkrxFiles = 2;
     }),
     [](InstallWorld& w) { w.installLibrary("5.2.0.07"); }, {}, 0, {"5.2.0.13"}, true},
    {"UnsignedLibrary", {}, [](InstallWorld& w) { w.installLibrary("5.2.0.10", ""); }, {}, 42, {}, false},
    {"LibrarySignedByAnotherIdentity", {},
     [](InstallWorld& w) { w.installLibrary("5.2.0.10", "Other Maker Ltd"); }, {}, 72, {}, false},
    {"LibrarySignedBelowAnUntrustedRoot", {},
     [](InstallWorld& w) { w.installLibrary("5.2.0.10", DesktopAppPackages::kSigner, false); }, {}, 42, {},
     false},
    {"LibraryWithoutInstallStatus", packagesWith([](auto& o) { o.packageLibrary = ZARVOPKR_NOSTATUS_STANDIN; }),
     nullptr, {}, 42, {}, true},
};

// GoogleTest finds this by argument lookup and prints the row's name in failures; without it the
// struct would be shown as raw bytes.
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class LauncherLists : public ::testing::TestWithParam<ListCase> {};

}  // namespace

TEST_P(LauncherLists, ExitStatusAndTheLibraryThatRan) {
  const ListCase& c = GetParam();
  InstallWorld w(c.packages);
  // Has to come after the world is built, since the rows change its server, service and installed
  // library, and before the run that meets those changes.
  if (c.setUp) c.setUp(w);
  lumora::testing::LauncherBundle layout = w.bundle();
  layout.besideFolders = c.beside;
  const LauncherRun run = w.run(layout, kSilent);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.log << run.output;
  EXPECT_EQ(w.records("Versions"), c.versions) << run.log;
  bool downloaded = false;
  // One matching request is enough, and later requests for other paths do not undo it.
  for (const auto& r : w.server->requests()) downloaded |= r.path == kLibraryManifest;
  EXPECT_EQ(downloaded, c.libraryDownloaded);
  EXPECT_TRUE(contains(run.log, c.logLine)) << c.logLine;
  if (c.exitCode == 0) {
    EXPECT_TRUE(w.box.exists(kDesktopApp));
  }
  // Only a finished install leaves the desktop app counting as installed.
  std::string why;
  // Checked in both directions: a run that ends with 0 must leave a complete record, and a run
  // that ends with any other code must not.
  EXPECT_EQ(lumora::installrecord::isComplete(w.box.path("/Applications/Utilities/Zarvo Lumora"), why),
            c.exitCode == 0)
      << why;
}

INSTANTIATE_TEST_SUITE_P(Table, LauncherLists, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

namespace {

// The child's exit status when tracing is refused. It differs from the 127 of a failed exec, so
// the caller can skip the test for the one and fail it for the other.
constexpr int kCannotTrace = 126;

// Runs argv as a child this process traces (it asks for it before exec),
// passing every signal on; the exit status, -1 when it did not exit.
int runTraced(const std::vector<std::string>& argv, const std::string& output) {
  // The pointers lead into the caller's strings, which outlive the exec. The cast is there because
  // execve takes non-const pointers; it does not write through them.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // LeakSanitizer stops a process's threads with ptrace to scan them, which a
  // traced process refuses: the run keeps the address checks only.
  std::vector<std::string> variables;
  // Works on a copy, so this process's own environment stays as it is. AddressSanitizer separates
  // its options with colons and the last setting of an option counts, hence the appended text.
  for (char** v = environ; *v; ++v) {
    variables.emplace_back(*v);
    if (variables.back().rfind("ASAN_OPTIONS=", 0) == 0) variables.back() += ":detect_leaks=0";
  }
  // Filled only after the last string has been added: a growing vector moves its strings, and
  // short ones keep their characters inside the object, so pointers taken earlier would dangle.
  std::vector<char*> environment;
  for (auto& v : variables) environment.push_back(v.data());
  environment.push_back(nullptr);
  // The argument and environment arrays are built before the fork, so the child does not have to
  // allocate them between fork and exec.
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // If the output file cannot be opened the run goes on, writing to the streams it inherited.
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    lumora::testing::closeDescriptorsAtExec();
    // Asked for before the exec, so the launcher is already traced at its first instruction. The
    // _exit calls here leave out the exit handlers and the buffered output copied from the parent.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kCannotTrace);
    execve(args[0], args.data(), environment.data());
    _exit(127);
  }
  // A traced child is reported at each signal as well as at its end, so one wait is not enough:
  // every stop must be answered with a continue, or the launcher would hang.
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -1;
    if (WIFSTOPPED(status)) {
      const int signal = WSTOPSIG(status);
      // The exec itself stops the child with SIGTRAP, which would kill the program if it were
      // delivered, so it is replaced by 0. Another signal, such as SIGCHLD, is handed on as the
      // child would have received it.
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal == SIGTRAP ? 0 : signal)));
    }
  }
}

}  // namespace

TEST(LauncherInstall, ARunTracedByItsParentStillChecksItsCandidate) {
  InstallWorld w;
  const lumora::testing::LauncherBundle layout = w.bundle();
  // The traced branch's first candidate, beside the bundle's folder: unsigned.
  const std::string candidate = fs::path(layout.folder).parent_path().string() + "/Core/ZarvoPKR.dylib";
  DesktopAppPackages::libraryAtVersion(ZARVOPKR_STANDIN, "5.2.0.10", w.box.path(candidate));
  std::vector<std::string> argv = {w.layBundle(layout)};
  argv.insert(argv.end(), kSilent.begin(), kSilent.end());
  // This run does not go through the world's own run call, so the log is cleared here to make sure
  // that the lines read below come from it alone.
  std::remove(w.box.path(kLog).c_str());
  const int code = runTraced(argv, w.box.root() + "/traced-output.txt");
  if (code == kCannotTrace) GTEST_SKIP() << "this machine allows no tracing";
  const std::string log = w.box.readFile(kLog);
  // Shows that the run got as far as state 9; without this, an earlier failure could be taken for
  // the refusal of the candidate.
  ASSERT_TRUE(contains(log, "Running state 9\n")) << log;
  // The same status as the table's unsigned library row: being traced changes where the library is
  // looked for, not whether its signature is checked.
  EXPECT_EQ(code, 42) << log;
  EXPECT_TRUE(w.records("Versions").empty());
  // Nothing was downloaded for it.
  for (const auto& r : w.server->requests()) EXPECT_NE(r.path, kLibraryManifest);
}

TEST(LauncherInstall, ANamedListIsReadWithoutDownloadAndStaysInPlace) {
  InstallWorld w;
  const std::string list = w.box.writeFile("/Users/Shared/named-list.xml", w.packages->applicationList());
  const LauncherRun run = w.run(w.bundle(), {"--mode=silent", "--skipBless=true",
                                             "--applicationXmlPath=" + list});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_TRUE(w.listRequests().empty());
  // The plain install's road without state 7, in step with the empty list of requests above.
  EXPECT_EQ(statesOf(run.log), (std::vector<int>{5, 2, 4, 3, 6, 8, 9, 11, 10, 13, 14, 17}));
  // The list belongs to whoever named it, so the launcher must neither alter nor remove it.
  EXPECT_EQ(w.box.readFile("/Users/Shared/named-list.xml"), w.packages->applicationList());
  EXPECT_TRUE(w.box.exists(kDesktopApp));
}

TEST(LauncherInstall, ModeOneInstallsFromThePackagesBesideTheBundle) {
  InstallWorld w;
  lumora::testing::LauncherBundle layout = w.bundle();
  layout.besideFolders = {"packages", "resources"};
  w.layBundle(layout);
  const std::string folder = w.box.path(layout.folder);
  // The library of "resources", signed, and one package of the desktop app.
  DesktopAppPackages::libraryAtVersion(ZARVOPKR_STANDIN, "5.2.0.11", folder + "/resources/ZarvoPKR.dylib");
  // Signing comes after the version is set, because a change to the file's bytes after signing
  // would break the signature.
  ASSERT_TRUE(lumora::testing::CodeSigning::sign(
      CODESIGN_STANDIN, w.signing->identity(DesktopAppPackages::kSigner), folder + "/resources/ZarvoPKR.dylib"));
  lumora::testing::ZipWriter app;
  // Mode 0100755 marks a regular file with execute permission, so that the program can be started
  // once it is extracted.
  app.addFile("ZQZ/Lumora.app/Contents/MacOS/Lumora", lumora::testing::readWholeFile(STANDIN_DESKTOPAPP),
              lumora::testing::ZipWriter::kStored, 0100755);
  ASSERT_TRUE(app.write(folder + "/packages/ZQZ.zip"));
  w.box.writeFile(layout.folder + "/packages/ApplicationInfo.xml",
                  "<application><name>Lumora</name><version>5.9.0.380</version><packageSets><packageSet>"
                  "<packages><package><name>ZQZK</name><version>5.9.0.380</version><zipFile>ZQZ.zip"
                  "</zipFile><installFolder>LumoraUtilities</installFolder></package></packages>"
                  "</packageSet></packageSets></application>");
  const LauncherRun run = w.run(layout, kSilent);
  EXPECT_EQ(run.exitCode, 0) << run.log << run.output;
  // Compared with the plain install, states 3, 7 and 9 are missing, in keeping with a run that
  // asks for no list.
  EXPECT_EQ(statesOf(run.log), (std::vector<int>{5, 2, 4, 6, 8, 11, 10, 13, 14, 17})) << run.log;
  EXPECT_TRUE(w.listRequests().empty());
  // The version given to the library in "resources", which shows that this one ran.
  EXPECT_EQ(w.records("Versions"), std::vector<std::string>{"5.2.0.11"});
  // Differs from the downloaded install's request in kind=1 instead of kind=0.
  EXPECT_EQ(w.records("Requests"),
            std::vector<std::string>{"pkr_startWorkflow|kind=1|properties=|flags=|sourcePath=|user=|"
                                     "passwordLength=0|application=Lumora"});
  EXPECT_TRUE(w.box.exists(kDesktopApp));
  EXPECT_EQ(installedRows(w), "ZQZK|5.9.0.380|LumoraUtilities\n");
}

TEST(LauncherInstall, AnInstalledNewerDesktopAppIsHandedOffWithoutTheWorkflow) {
  // The first row is the only one without the workflow, and each other row changes one thing in
  // it: an older version, no completion record, or no program. All three conditions must therefore
  // hold for a hand-off.
  struct Case {
    const char* installed;
    bool program, finished;  // its program laid out; its install finished (the completion record)
    bool workflow;
  };
  // A newer desktop app whose install was cut short, with or without its
  // program, is installed again.
  for (const Case& c : {Case{"5.9.0.374", true, true, false}, Case{"5.9.0.373", true, true, true},
                        Case{"5.9.0.374", true, false, true}, Case{"5.9.0.374", false, true, true}}) {
    SCOPED_TRACE(std::string(c.installed) + (c.program ? " program" : "") + (c.finished ? " finished" : ""));
    // A fresh world for each row, so that one row's install cannot count as installed for the
    // next.
    InstallWorld w;
    w.installLibrary("5.2.0.10");
    w.box.makeDir("/Applications/Utilities/Zarvo Lumora");
    // The record is made by hand because no install has run in this world. Only the version of its
    // single row changes between cases.
    const auto shell = lumora::testing::sqliteShell(
        w.box.path("/Applications/Utilities/Zarvo Lumora/pkr.db"),
        std::string("CREATE TABLE installed_packages (name TEXT PRIMARY KEY, packageid TEXT NOT NULL, "
                    "target_location TEXT NOT NULL, version TEXT NOT NULL, install_folder TEXT NOT NULL);"
                    "INSERT INTO installed_packages VALUES ('ZQZK', 'ZQZK', '/x', '") +
            c.installed + "', 'LumoraUtilities');");
    ASSERT_EQ(shell.status, 0) << shell.output;
    // An empty file is enough, since what the case varies is whether the program is there.
    if (c.program) w.box.writeFile(kDesktopApp, "");
    std::string error;
    if (c.finished) {
      ASSERT_TRUE(lumora::installrecord::recordComplete(w.box.path("/Applications/Utilities/Zarvo Lumora"),
                                                        {}, error)) << error;
    }
    const LauncherRun run = w.run(w.bundle(), kSilent);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    // A hand-off enters no state at all, so an empty list of states means that the workflow was
    // left out. Both outcomes end with 0, so the exit status alone could not tell them apart.
    EXPECT_EQ(!statesOf(run.log).empty(), c.workflow) << run.log;
    EXPECT_EQ(w.records("Versions").size(), c.workflow ? 1u : 0u);
    EXPECT_EQ(w.listRequests().size(), c.workflow ? 1u : 0u);
  }
}

// A nearly full disk where the desktop app's packages go: the launcher ends
// with the package library's disk-space code (not a failed extraction), whose
// alert is the disk-space one; with room the rerun installs the desktop app.
TEST(LauncherInstall, ANearlyFullDiskIsNamedAndARerunWithRoomInstalls) {
  std::string why;
  // The small volume is mounted over the install folder, which needs mounts of this process's own;
  // where the machine does not give them the test is skipped.
  if (!lumora::testing::privateMounts(why)) GTEST_SKIP() << why;
  InstallWorld w({}, true);
  lumora::testing::SmallVolume volume(w.box.path("/Applications/Utilities/Zarvo Lumora"), 16 << 10);
  ASSERT_TRUE(volume.ok()) << volume.error();
  const LauncherRun full = w.run(w.bundle(), kSilent);
  EXPECT_EQ(full.exitCode, 23) << full.log << full.output;
  EXPECT_TRUE(contains(full.log, "ZQZ installation failed with status: 23")) << full.log;
  EXPECT_FALSE(w.box.exists(kDesktopApp));

  // Room for every package twice over (the download and what it extracts
  // to), at this build's sizes: an instrumented build's programs in the
  // packages are several times larger.
  uint64_t packageBytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(w.work.path() + "/packages"))
    if (e.is_regular_file()) packageBytes += e.file_size();
  // Resized in place, so the second run meets whatever the failed one left on the volume. With 10
  // MiB of packages this asks for 64 + 2 * 10 = 84 MiB.
  ASSERT_TRUE(volume.resize((64 << 20) + 2 * packageBytes));
  const LauncherRun roomy = w.run(w.bundle(), kSilent);
  EXPECT_EQ(roomy.exitCode, 0) << roomy.log << roomy.output;
  EXPECT_TRUE(w.box.exists(kDesktopApp));
  EXPECT_EQ(installedRows(w),
            "DesktopCommon|5.9.0.374|DesktopCommon\nLaunchAgent|5.9.0.374|LaunchAgents\n"
            "ZOR|5.9.0.374|ZORUtilities\nZQZK|5.9.0.374|LumoraUtilities\n");
}

// A package record SQLite finds damaged is set aside under a dated name and
// made again by the install, instead of failing this run and every later one.
TEST(LauncherInstall, ADamagedPackageRecordIsSetAsideAndMadeAgain) {
  InstallWorld w({}, true);
  const std::string record = w.box.path("/Applications/Utilities/Zarvo Lumora/pkr.db");
  // An SQLite file starts with a fixed header text, so a page full of 'x' is refused as not being
  // a database.
  w.box.writeFile("/Applications/Utilities/Zarvo Lumora/pkr.db", std::string(4096, 'x'));
  const LauncherRun run = w.run(w.bundle(), kSilent);
  EXPECT_EQ(run.exitCode, 0) << run.log << run.output;
  std::vector<std::string> aside;
  // Only the prefix is matched, because the rest of the name depends on when the run took place.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(record).parent_path()))
    if (e.path().filename().string().rfind("pkr.db.damaged-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  // The damaged bytes must be kept unchanged under the new name, not thrown away.
  EXPECT_EQ(lumora::testing::readWholeFile(aside[0]), std::string(4096, 'x'));
  EXPECT_EQ(installedRows(w),
            "DesktopCommon|5.9.0.374|DesktopCommon\nLaunchAgent|5.9.0.374|LaunchAgents\n"
            "ZOR|5.9.0.374|ZORUtilities\nZQZK|5.9.0.374|LumoraUtilities\n");
  EXPECT_EQ(w.records("Damaged").size(), 1u);
}

namespace {

// A copy started on another's behalf (as the helper tool starts the
// elevated copy, naming the requester) stops once the requester has gone:
// here it is gone while the library's package is on its way, and the copy
// ends without installing for nobody.
TEST(LauncherInstall, ACopyWhoseRequesterHasGoneEndsWithoutInstalling) {
  InstallWorld w;
  lumora::standins::sim::Fault slow;
  slow.path = kLibraryManifest;
  // Holds the manifest back for three seconds, which leaves time to end the requester while the
  // copy is still waiting for its library.
  slow.delayMs = 3000;
  w.server->addFault(slow);
  // Sleeps longer than the 60 seconds allowed for reaching state 9, so it cannot end on its own
  // before the test kills it.
  lumora::testing::ChildProcess requester({"/bin/sleep", "120"});
  const std::string output = w.box.root() + "/launcher-output.txt";
  std::vector<std::string> argv = {w.layBundle(w.bundle())};
  argv.insert(argv.end(), kSilent.begin(), kSilent.end());
  lumora::testing::ChildProcess copy(
      argv, output,
      {std::string(lumora::platform::processes::kRequesterPidVariable) + "=" + std::to_string(requester.pid())});
  // Polled from the moment the copy starts, when the log may not exist yet; until then it reads as
  // empty.
  const auto log = [&] { return w.box.exists(install_world::kLog) ? w.box.readFile(install_world::kLog) : ""; };
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return contains(log(), "Running state 9\n"); },
                                         std::chrono::seconds(60)))
      << log();
  requester.stop(SIGKILL);
  // Here -1 means still running after 30 seconds. Which status the copy ends with is not checked,
  // only that it ends.
  EXPECT_NE(copy.wait(30000), -1) << "the copy runs on without its requester\n" << log();
  EXPECT_TRUE(contains(log(), "this run serves has ended")) << log();
  // Other requests to the library are allowed; only one that starts the workflow counts as an
  // install. No requests at all passes too.
  for (const std::string& request : w.records("Requests"))
    EXPECT_NE(request.rfind("pkr_startWorkflow", 0), 0u) << "the install started for nobody: " << request;
}

}  // namespace
