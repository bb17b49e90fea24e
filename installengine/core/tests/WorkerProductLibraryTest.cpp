// The worker's product and ThirdParty steps against the product install
// library's stand-in in the runtime folder of a sandbox.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "installengine/core/VXBSException.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/WorkFlowHelperVXIM.h"
#include "installengine/core/tests/EngineLogRecorder.h"
#include "installengine/core/tests/WorkerTestSupport.h"
#include "platform/root/PayloadTrust.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"
#include "testing/TempDir.h"
#include "testing/TestSigner.h"
#include "testing/WaitUntil.h"
#include "utility/EventUtils.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"

namespace fs = std::filesystem;
using KIVAUtils::FileUtils;
using lumora::testing::ChildProcess;
using lumora::testing::readWholeFile;
using lumora::testing::Sandbox;
using lumora::testing::sqliteShell;
using lumora::testing::TempDir;
using lumora::testing::TestSigner;
using lumora::testing::waitUntil;

namespace {

template <typename Step>
int codeOf(Step step) {
  // Other exception types pass through, so a step that fails in an unexpected way doesn't look
  // like a numbered failure.
  try {
    step();
  } catch (const VXBSException& e) {
    return e.code;
  }
  return 0;
}

// Turns the driver document into element text. Each input character is replaced once, so the "&"
// of a "&lt;" just written isn't escaped again: "<a>" becomes "&lt;a&gt;". Quotes can stay, since
// the result is never used in an attribute.
std::string escaped(const std::string& xml) {
  std::string out;
  for (char c : xml) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

// A file that doesn't exist yields no lines. The tests rely on this for a request log the library
// hasn't written yet.
std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ProductLibrarySteps : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    std::string common;
    // Looked up after the root is set, so the path lies in the sandbox and matches what the steps
    // will compute.
    EXPECT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, common));
    fs::create_directories(common + "/VXBox");
    fs::copy_file(VXIM_STANDIN, common + "/VXBox/VXIM.dylib");
    payload_ = box_.makeDir("/Users/Shared/Media/products/PAYLOAD");
    std::ofstream(payload_ + "/one.txt") << "one";
    fs::create_directories(payload_ + "/sub");
    std::ofstream(payload_ + "/sub/two.txt") << "two";
    // Even a test without special behaviour needs a scenario file, because the path of the request
    // log is passed through it.
    scenario("");
  }
  void TearDown() override {
    // Process-wide settings, removed so that the next test doesn't run with this one's scenario or
    // root.
    unsetenv("LUMORA_VXIM_SCENARIO");
    unsetenv("LUMORA_ROOT");
  }

  // Top-level scenario entries; the request log is always kept.
  void scenario(const std::string& entries) {
    // Rewritten as a whole on each call: entries of an earlier scenario are gone, while the log
    // path is put in every time.
    const std::string path = work_.path() + "/vxim.plist";
    std::ofstream(path, std::ios::trunc)
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>RequestLog</key><string>"
        << requestLog() << "</string>" << entries << "</dict></plist>";
    setenv("LUMORA_VXIM_SCENARIO", path.c_str(), 1);
  }
  // Kept in the work folder and not in the sandbox, so it survives whatever the library removes
  // there, and a test can delete it to start counting anew.
  std::string requestLog() const { return work_.path() + "/requests.log"; }
  std::vector<std::string> requests() const { return lines(requestLog()); }
  // Describes the test product. The payload path is read when this is called, so a test that
  // changes payload_ first gets a driver that names the new folder.
  std::string driver(const std::string& platform = "osx10-64") const {
    return "<DriverInfo><ProductInfo><QRPCode>TESTPRODUCT</QRPCode><Name>Test Product</Name>"
           "<TabulaVersion>1.0</TabulaVersion><Platform>" + platform + "</Platform><EsdDirectory>" +
           payload_ + "</EsdDirectory></ProductInfo><RequestInfo/></DriverInfo>";
  }
  // The driver as the element's text (install, update, retry, launch).
  std::string textRequest(const std::string& extra = "") const {
    // Escaping makes the driver a single string in the element, which the steps hand on to the
    // library unescaped again.
    return "<messageData><driverXMLData>" + escaped(driver()) + "</driverXMLData>" + extra +
           "</messageData>";
  }
  // The driver as the element's child (uninstall, the update check).
  std::string elementRequest(const std::string& extra = "") const {
    // The comment in front makes the driver the second node of the element. The library must still
    // receive text that begins with "<DriverInfo>", so the steps can't just take the first child.
    return "<messageData><driverXMLData><!-- the product -->" + driver() + "</driverXMLData>" + extra +
           "</messageData>";
  }
  std::string database() const { return box_.path("/Library/Application Support/Zarvo/vops/vxpkr.db"); }
  std::string installed() const { return box_.path("/Applications/Test Product"); }
  // The media the worker started from, which holds the payload.
  std::string media() const { return box_.path("/Users/Shared/Media"); }

  // The full life of an operation: request, load, operate, unload. If the operation throws, the
  // unload is skipped and the library stays loaded, so a test that expects a failure and goes on
  // with the same object has to unload it itself.
  void run(VXProductSteps& steps, const std::string& operation, const std::string& request) {
    // The request is a static member shared by all VXProductSteps objects, so it must be set
    // before each operation and would otherwise still hold that of the previous one.
    VXProductSteps::requestData = request;
    steps.loadVXIM();
    steps.startVXProductOperation(operation);
    steps.unloadVXIM();
  }

  Sandbox box_;
  TempDir work_{"lumora-worker-vxim"};
  // Not constant: the refusal tests replace it with the folder their case arranges.
  std::string payload_;
  RecordedMessages messages_;
  EngineLogRecorder log_;
};

// One complete install, checked from three sides: the copied files, the rows in the product
// database, and the calls the library logged.
TEST_F(ProductLibrarySteps, InstallCopiesThePayloadAndRecordsTheProduct) {
  VXProductSteps steps(messages_);
  // Names the folders a payload may come from. The payload was created below this one, so the
  // install is allowed.
  steps.setMediaFolders({media()});
  // The location element is present but empty. The product then goes to the applications folder
  // and the library is given no location at all.
  run(steps, "install", textRequest("<installLocation></installLocation><installLanguage>fr_FR</installLanguage>"));

  EXPECT_EQ(readWholeFile(installed() + "/one.txt"), "one");
  EXPECT_EQ(readWholeFile(installed() + "/sub/two.txt"), "two");
  // Two statements in one call: the product's row comes first, then its properties sorted by key,
  // so the expected text doesn't depend on the order of insertion.
  const auto rows = sqliteShell(database(),
                                "SELECT QRPCode, ProductVersion, ProcessorFamily, Status FROM product_installation_info;\n"
                                "SELECT Key, Value FROM product_installation_meta_info ORDER BY Key;");
  // Platform osx10-64 of the driver shows up as the processor family 64Bit, and status 1 stands
  // for an installed product. The empty location has been replaced by the real folder.
  EXPECT_EQ(rows.output,
            "TESTPRODUCT|1.0|64Bit|1\nBaseVersion|1.0\nInstallDir|" + installed() +
                "\nInstallLang|fr_FR\nLatestInstalledVersion|1.0\nName|Test Product\nPlatform|osx10-64\n"
                "isNonQZProduct|false\n");
  // Rising percentages, each with the library's detail document.
  const auto percentages = messages_.values("vxInstallProgress", "progressPercentage");
  ASSERT_GE(percentages.size(), 3u);
  EXPECT_EQ(percentages.back(), "100.000000");
  // Equal neighbours are allowed; only a step backwards fails. The values are text in the
  // messages, so they are converted before comparing.
  for (size_t i = 1; i < percentages.size(); ++i) EXPECT_LE(std::stod(percentages[i - 1]), std::stod(percentages[i]));
  EXPECT_EQ(messages_.values("vxInstallProgress", "file").front(), "one.txt");
  // Mode 1, the driver's text, no location, the language.
  const auto r = requests();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[0], "qzim_startWorkflowWithMode|1");
  // The driver arrives exactly as driver() wrote it, which shows that the escaping of the request
  // was undone once and only once.
  EXPECT_EQ(r[1], "qzim_UserAction|install|(null)|fr_FR|" + driver());
  EXPECT_EQ(r[2], "qzim_endWorkflow");
}

// Shows how operation and request choose the library's mode, and that both forms of the driver
// reach it as the same kind of text.
TEST_F(ProductLibrarySteps, ModesAndDriverForms) {
  struct Case {
    std::string operation, request, mode, driverStart;
  };
  // An install uses mode 1 by default and 4 when wxmMode is 1; an update uses 4 without being
  // asked. The order matters too, as the uninstall in the last row removes what the first two
  // installed.
  const Case cases[] = {
      {"install", textRequest("<wxmMode>1</wxmMode>"), "4", "<DriverInfo>"},
      {"update", textRequest(), "4", "<DriverInfo>"},
      {"uninstall", elementRequest(), "1", "<DriverInfo>"},
  };
  for (const Case& c : cases) {
    // The old log is deleted so that the first line read below is this round's start call.
    fs::remove(requestLog());
    VXProductSteps steps(messages_);
    steps.setMediaFolders({media()});
    run(steps, c.operation, c.request);
    const auto r = requests();
    ASSERT_GE(r.size(), 2u) << c.operation;
    EXPECT_EQ(r[0], "qzim_startWorkflowWithMode|" + c.mode) << c.operation;
    // rfind with position 0 matches only at the very start, so this is a prefix test; the rest of
    // the driver may follow.
    EXPECT_EQ(r[1].rfind("qzim_UserAction|" + c.operation + "|(null)|(null)|" + c.driverStart, 0), 0u) << r[1];
  }
  // The uninstall removed what the install and update wrote.
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_EQ(sqliteShell(database(), "SELECT COUNT(*) FROM product_installation_meta_info;").output, "0\n");
}

// An uninstall forgets the product in the database but deletes files only below the applications
// folder. A location the user chose elsewhere keeps its contents.
TEST_F(ProductLibrarySteps, UninstallLeavesFoldersOutsideTheApplicationsFolder) {
  const std::string elsewhere = box_.makeDir("/Users/Shared/Elsewhere");
  VXProductSteps steps(messages_);
  steps.setMediaFolders({media()});
  run(steps, "install", textRequest("<installLocation>" + elsewhere + "</installLocation>"));
  run(steps, "uninstall", elementRequest());
  // The file stays while the row is gone, so the two must not be treated as one outcome.
  EXPECT_TRUE(fs::exists(elsewhere + "/one.txt"));
  EXPECT_EQ(sqliteShell(database(), "SELECT COUNT(*) FROM product_installation_info;").output, "0\n");
}

// A resumable error doesn't end the operation. The thread that runs it stays blocked in the
// library until a retry comes from another thread, and then completes the same install.
TEST_F(ProductLibrarySteps, AnInjectedErrorWaitsForTheRetry) {
  scenario("<key>install</key><dict><key>ErrorAtPercent</key><integer>40</integer>"
           "<key>ErrorCode</key><integer>1234</integer><key>Resumable</key><true/>"
           "<key>MoreInfoLink</key><string>https://help.example/1234</string>"
           "<key>ErrorParameters</key><string>&lt;params&gt;&lt;disk&gt;full&lt;/disk&gt;&lt;/params&gt;</string></dict>");
  VXProductSteps steps(messages_);
  steps.setMediaFolders({media()});
  // On its own thread, because run doesn't return while the error is pending and the retry has to
  // be sent meanwhile.
  auto operation = std::async(std::launch::async, [&] { run(steps, "install", textRequest()); });
  // The error message is the sign that the operation has reached its waiting point; a retry before
  // that would have nothing to resume.
  ASSERT_TRUE(waitUntil([&] { return !messages_.values("vxInstallError", "errorCode").empty(); }));
  EXPECT_EQ(messages_.values("vxInstallError", "errorCode"), std::vector<std::string>{"1234"});
  EXPECT_EQ(messages_.values("vxInstallError", "isResumable"), std::vector<std::string>{"true"});
  EXPECT_EQ(messages_.values("vxInstallError", "moreInfoLink"), std::vector<std::string>{"https://help.example/1234"});
  // The parameters were escaped to fit into the scenario file and must arrive as plain markup.
  EXPECT_EQ(messages_.values("vxInstallError", "errorDetail"),
            std::vector<std::string>{"<params><disk>full</disk></params>"});
  // A wait of zero only asks for the state. A timeout means the operation is still running, that
  // is, waiting for the retry.
  EXPECT_EQ(operation.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  VXProductSteps::requestData = textRequest();
  steps.startVXProductRetry();
  // Joins the thread before the results are read, and rethrows here anything the operation raised
  // there.
  operation.get();
  EXPECT_EQ(messages_.values("vxInstallProgress", "progressPercentage").back(), "100.000000");
  EXPECT_EQ(sqliteShell(database(), "SELECT Status FROM product_installation_info;").output, "1\n");
  bool retried = false;
  // The library sees the retry under the name "retryv2", although the step's method doesn't say
  // so.
  for (const auto& line : requests()) retried = retried || line.rfind("qzim_UserAction|retryv2|", 0) == 0;
  EXPECT_TRUE(retried);
}

// Cancel comes from a second thread and has to wait for the first. The flag tells the operation's
// side that it was stopped, and the event tells the cancelling side that it has finished.
TEST_F(ProductLibrarySteps, CancelStopsTheOperationAndRemovesWhatItWrote) {
  scenario("<key>install</key><dict><key>PauseAtPercent</key><integer>40</integer></dict>");
  VXProductSteps steps(messages_);
  steps.setMediaFolders({media()});
  auto operation = std::async(std::launch::async, [&] {
    run(steps, "install", textRequest());
    // What the job does when its operation ends stopped.
    if (steps.operationStopped) KIVAUtils::EventUtils::SetEvnt(steps.vxCancelEvent);
  });
  // Waits for the first copied file, so that the cancel has something to take back.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(installed() + "/one.txt"); }));
  // Set before the cancel, because the operation's thread reads it as soon as run returns, and it
  // would skip the event if the flag came later.
  steps.operationStopped = true;
  steps.startVXProductCancel();  // returns once the operation's job ended
  operation.get();
  EXPECT_FALSE(fs::exists(installed()));
  // A cancel is not an error: the parent gets no error message for it.
  EXPECT_TRUE(messages_.values("vxInstallError", "errorCode").empty());
  // Written as "not 1" because a cancelled install may leave a count of 0 or no table to count in.
  EXPECT_NE(sqliteShell(database(), "SELECT COUNT(*) FROM product_installation_info;").output, "1\n");
  // Cancel and retry without a loaded library do nothing.
  steps.startVXProductCancel();
  steps.startVXProductRetry();
}

// Loading fails in two ways with the same code 501: when the file is missing and when the library
// is already loaded. Only the log line tells them apart.
TEST_F(ProductLibrarySteps, TheLibraryIsLoadedOnce) {
  std::string common;
  EXPECT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, common));
  const std::string library = common + "/VXBox/VXIM.dylib";
  // Missing before this process ever loaded it (a loaded one may stay resident).
  fs::remove(library);
  VXProductSteps steps(messages_);
  steps.setMediaFolders({media()});
  EXPECT_EQ(codeOf([&] { steps.loadVXIM(); }), 501);
  EXPECT_TRUE(log_.has(kiva::ERROR, "WorkFlowHelper", "Failed to load VXIM library at path: '" + library + "'"));
  // The same object can load after a failed attempt, so the failure left nothing behind that
  // counts as loaded.
  fs::copy_file(VXIM_STANDIN, library);
  steps.loadVXIM();
  EXPECT_EQ(codeOf([&] { steps.loadVXIM(); }), 501);
  EXPECT_TRUE(log_.has(kiva::ERROR, "WorkFlowHelper", "VXIM is already loaded."));
  steps.unloadVXIM();
  EXPECT_FALSE(steps.isVXIMLoaded());
}

// A nonzero result, whether from starting the workflow or from the operation itself, is raised
// unchanged and logged with its own text.
TEST_F(ProductLibrarySteps, LibraryResultsFailTheOperation) {
  struct Case {
    std::string entries;
    int code;
    std::string logged;
  };
  const Case cases[] = {
      {"<key>qzim_startWorkflowWithMode</key><dict><key>Result</key><integer>17</integer></dict>", 17,
       "Failed to start workflow. Return error code: 17"},
      {"<key>install</key><dict><key>Result</key><integer>23</integer></dict>", 23,
       "Failed to install product. Return error code: 23"},
  };
  for (const Case& c : cases) {
    scenario(c.entries);
    // New steps for each case, because the one that failed never reached its unload and still
    // holds the library.
    VXProductSteps steps(messages_);
    steps.setMediaFolders({media()});
    EXPECT_EQ(codeOf([&] { run(steps, "install", textRequest()); }), c.code);
    EXPECT_TRUE(log_.has(kiva::ERROR, "WorkFlowHelper", c.logged)) << c.logged;
  }
  VXProductSteps steps(messages_);
  steps.setMediaFolders({media()});
  // Parsing comes before the operation, so a broken request raises 1 whatever the scenario says.
  EXPECT_EQ(codeOf([&] { run(steps, "install", "not xml"); }), 1);
  EXPECT_TRUE(log_.has(kiva::ERROR, "WorkFlowHelper", "Failed to parse XML: not xml."));
}

// The library first says whether updates are enabled. Only the exact text "false" ends the check
// there; "False" counts as enabled and the check goes on to ask for an update.
TEST_F(ProductLibrarySteps, TheUpdateCheckEndsOnlyOnExactlyFalse) {
  struct Case {
    std::string enabled;
    bool checked;
    bool available;
  };
  for (const Case& c : {Case{"false", false, false}, Case{"False", true, true}, Case{"true", true, true}}) {
    fs::remove(requestLog());
    messages_.clear();
    // Both values are set in every round. In the "false" round an update is on offer and must
    // still not be reported.
    scenario("<key>UpdateEnabled</key><string>" + c.enabled +
             "</string><key>AvailableUpdate</key><string>&lt;DriverInfo/&gt;</string>");
    VXProductSteps steps(messages_);
    steps.setMediaFolders({media()});
    // The check takes the driver as a child element, like the uninstall and unlike the install.
    VXProductSteps::requestData = elementRequest("<installLanguage>de_DE</installLanguage>");
    steps.loadVXIM();
    bool available = false;
    std::string document;
    steps.startCheckForUpdate(available, document);
    steps.unloadVXIM();
    bool checked = false;
    for (const auto& line : requests()) checked = checked || line.rfind("qzim_UserAction|checkForUpdate|", 0) == 0;
    EXPECT_EQ(checked, c.checked) << c.enabled;
    EXPECT_EQ(available, c.available) << c.enabled;
    if (c.available) {
      std::string expected;
      // The expected text is built with the engine's own wrapper, so this checks that the
      // library's document is put inside "updateInfo" and not how the wrapper formats it.
      getMessageXMLForData(expected, "updateInfo", "<DriverInfo/>");
      EXPECT_EQ(document, expected);
    }
    // The check's progress is not forwarded.
    EXPECT_TRUE(messages_.values("vxInstallProgress", "progressPercentage").empty()) << c.enabled;
    // The workflow is started in mode 4 in all three rounds, even when the check then ends early.
    EXPECT_EQ(requests()[0], "qzim_startWorkflowWithMode|4");
  }
}

// The names in the request are matched against running processes, and the answer is a list of the
// same form that holds only those found.
TEST_F(ProductLibrarySteps, ConflictingProcessesAreThoseThatRun) {
  // A renamed copy of a system program gives the process a name that nothing else on the machine
  // is likely to have.
  const std::string program = work_.path() + "/conflictapp";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  ChildProcess running({program, "60"});
  const std::string request =
      "<ConflictingProcesses><ConflictingProcess>conflictapp</ConflictingProcess>"
      "<ConflictingProcess>notrunningapp</ConflictingProcess></ConflictingProcesses>";
  VXProductSteps steps(messages_);
  steps.setMediaFolders({media()});
  VXProductSteps::requestData = request;
  steps.loadVXIM();
  bool isRunning = false;
  std::string text;
  steps.startConflictingProcessCheck(isRunning, text);
  steps.unloadVXIM();
  EXPECT_TRUE(isRunning);
  EXPECT_EQ(text, "<ConflictingProcesses><ConflictingProcess>conflictapp</ConflictingProcess></ConflictingProcesses>");
  EXPECT_EQ(requests()[0], "qzim_startWorkflowWithMode|1");
  // The list of candidates is passed to the library as it stands in the request; the filtering
  // happens there.
  EXPECT_NE(requests()[1].find(request), std::string::npos);

  running.stop();
  steps.loadVXIM();
  // The assignment runs before the call and yields the variable itself, so the check starts from
  // false. The true left by the first check would otherwise make the last line fail.
  steps.startConflictingProcessCheck(isRunning = false, text);
  steps.unloadVXIM();
  EXPECT_FALSE(isRunning);
}

// A launch starts the workflow in mode -1, unlike the other operations here, and is known to the
// steps as "launchApp".
TEST_F(ProductLibrarySteps, LaunchIsRecordedByTheLibrary) {
  VXProductSteps steps(messages_);
  steps.setMediaFolders({media()});
  VXProductSteps::requestData = textRequest();
  steps.loadVXIM();
  steps.startVXProductLaunch();
  steps.unloadVXIM();
  EXPECT_EQ(lines(box_.path("/private/var/db/lumora/VXIM/Launches")), std::vector<std::string>{"TESTPRODUCT|1.0"});
  EXPECT_EQ(requests()[0], "qzim_startWorkflowWithMode|-1");
  EXPECT_EQ(steps.currentOperation(), "launchApp");
}

// The library copies an install's payload as root into the install
// location: a request naming a folder that is not a trusted folder of the
// worker's media is refused before the library is asked.
struct RefusedPayload {
  const char* name;
  // Cases that give a file to another user need root for chown and are skipped without it.
  bool needsRoot;
  // Arranges the sandbox and returns the folder the request names.
  std::function<std::string(Sandbox& box, const std::string& payload)> arrange;
  // A part of the log line that must appear. It proves that the case was refused for its own
  // reason and not by some earlier check.
  const char* why;
  // These two have defaults, so most rows of the table can end after the reason.
  const char* extra = "";  // more of the request
  const char* operation = "install";
};

// GoogleTest finds this by argument type and prints the name; without it a failing case would be
// shown as raw bytes.
void PrintTo(const RefusedPayload& c, std::ostream* os) { *os << c.name; }

// The cases cover where a folder lies, where a link leads, and who may write to or owns the parts
// of the tree. The web install and the update are refused for permissions and ownership, not for
// lying outside the media, so for those two the place alone is no reason.
const RefusedPayload kRefusedPayloads[] = {
    {"SystemFolder", false, [](Sandbox&, const std::string&) { return std::string("/etc"); },
     "lies outside the verified payload"},
    {"FolderOutsideTheMedia", false,
     [](Sandbox& box, const std::string&) {
       const std::string other = box.makeDir("/Users/Shared/Elsewhere/PAYLOAD");
       std::ofstream(other + "/one.txt") << "planted";
       return other;
     },
     "lies outside the verified payload"},
    {"LinkInTheMediaLeadingOut", false,
     [](Sandbox& box, const std::string&) {
       // The link itself sits in the media, but its target does not. The refusal shows that the
       // path is resolved before it is compared.
       const std::string other = box.makeDir("/Users/Shared/Elsewhere/PAYLOAD");
       std::ofstream(other + "/one.txt") << "planted";
       fs::create_directory_symlink(other, box.path("/Users/Shared/Media/products/LINKED"));
       return box.path("/Users/Shared/Media/products/LINKED");
     },
     "lies outside the verified payload"},
    {"WritableFolderInThePayload", false,
     [](Sandbox&, const std::string& payload) {
       ::chmod((payload + "/sub").c_str(), 01777);
       // The payload's top folder is in order; only a subfolder was opened to everyone. The whole
       // tree has to be examined, and the sticky bit in 01777 doesn't excuse a writable folder.
       return payload;
     },
     "sub is writable by other users"},
    {"WebInstallFromAWritableFolder", false,
     [](Sandbox& box, const std::string&) {
       // Here the parent is writable and not the payload folder. Whoever can write to the parent
       // can swap the folder below it, so the folders above count as well.
       const std::string other = box.makeDir("/Users/Shared/Web/PAYLOAD");
       ::chmod(box.path("/Users/Shared/Web").c_str(), 0777);
       return other;
     },
     "Web is writable by other users", "<wxmMode>1</wxmMode>"},
    {"UpdateFromAFolderOfAnotherUser", true,
     [](Sandbox& box, const std::string&) {
       const std::string other = box.makeDir("/Users/Shared/Update/PAYLOAD");
       EXPECT_EQ(::chown(other.c_str(), 65534, 0), 0);
       return other;
     },
     "PAYLOAD is owned by user 65534", "", "update"},
    {"FileOfAnotherUserInThePayload", true,
     [](Sandbox&, const std::string& payload) {
       // A single file deep in the tree is enough to refuse the whole payload.
       EXPECT_EQ(::chown((payload + "/sub/two.txt").c_str(), 65534, 0), 0);
       return payload;
     },
     "two.txt is owned by user 65534"},
};

class PayloadRefusals : public ProductLibrarySteps, public ::testing::WithParamInterface<RefusedPayload> {};

// Every refusal must come before the library is asked to act. The workflow may have been started,
// but no user action may appear in its log.
TEST_P(PayloadRefusals, AnInstallFromAFolderThatIsNotATrustedMediaFolderIsRefused) {
  const RefusedPayload& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  // Must precede textRequest, which takes the path from payload_. The log check at the end uses
  // the same value.
  payload_ = c.arrange(box_, payload_);
  VXProductSteps steps(messages_);
  steps.setMediaFolders({media()});
  EXPECT_EQ(codeOf([&] {
              run(steps, c.operation, textRequest(std::string(c.extra) + "<installLocation></installLocation>"));
            }),
            VXProductSteps::kRefusedPath);
  // The exception skipped the unload at the end of run, so it is done here.
  steps.unloadVXIM();
  EXPECT_FALSE(fs::exists(installed()));
  for (const std::string& line : requests()) EXPECT_EQ(line.find("qzim_UserAction"), std::string::npos) << line;
  EXPECT_TRUE(log_.holds(kiva::ERROR, "WorkFlowHelper", "Refused to install from payload folder " + payload_));
  EXPECT_TRUE(log_.holds(kiva::ERROR, "WorkFlowHelper", c.why)) << c.why;
}

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PayloadRefusals, ::testing::ValuesIn(kRefusedPayloads),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ThirdParty ----

class ThirdPartySteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The media the worker started from: its installer listed with a signed
    // digest in the media's file list. The installer records its arguments
    // (the first names the file) and its user, and ends with the status its
    // second argument gives.
    fs::create_directories(media_ + "/products/Tool");
    fs::create_directories(media_ + "/resources");
    program_ = media_ + "/products/Tool/installer";
    writeProgram(program_);
    // Signing comes after writing, since the digest covers the file's contents. A case that alters
    // the installer later thereby breaks its entry.
    signFileList({"products/Tool/installer"});
  }
  static void writeProgram(const std::string& path) {
    // The script takes its first two arguments as output file and exit status, then writes its
    // user id and each remaining argument on a line of its own. Quoting "$@" keeps an argument
    // with spaces in one piece.
    std::ofstream(path) << "#!/bin/sh\nout=\"$1\"\nshift\ncode=\"$1\"\n"
                           "shift\n{ id -u; for a in \"$@\"; do echo \"$a\"; done; } > \"$out\"\nexit \"$code\"\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  void signFileList(const std::vector<std::string>& members) {
    // Builds the list by hand: each member has its path relative to the media and its signed
    // digest, with a comma before every entry but the first.
    std::string json = "{\"MemberGUIDS\": [";
    for (size_t i = 0; i < members.size(); ++i)
      json += std::string(i ? "," : "") + "{\"MemberPath\": \"" + members[i] + "\", \"MemberGUID\": \"" +
              TestSigner::signFile(media_ + "/" + members[i], true) + "\"}";
    std::ofstream(media_ + "/resources/AppInfo.json") << json << "]}";
  }
  std::string request(const std::string& arguments, const std::string& successCodes,
                      const std::string& location = "", const std::string& defaultDir = "") {
    return requestFor(program_, arguments, successCodes, location, defaultDir);
  }
  static std::string requestFor(const std::string& program, const std::string& arguments,
                             const std::string& successCodes, const std::string& location = "",
                             const std::string& defaultDir = "") {
    // Arguments and success codes are single strings whose parts are divided by "#@#". The
    // language is fixed, so the expansion test knows to expect ja_JP.
    return "<messageData><path>" + program + "</path><arguments>" + arguments +
           "</arguments><successExitCodes>" + successCodes + "</successExitCodes><installLocation>" +
           location + "</installLocation><installLanguage>ja_JP</installLanguage><defaultInstallDir>" +
           defaultDir + "</defaultInstallDir><platform>osx10</platform></messageData>";
  }
  std::unique_ptr<VXProductSteps> steps() {
    // Every object made here knows the media folder. Without it there would be no folder the
    // installer's path could belong to.
    auto made = std::make_unique<VXProductSteps>(messages_);
    made->setMediaFolders({media_});
    return made;
  }

  Sandbox box_;
  TempDir work_{"lumora-worker-thirdparty"};
  // Built from work_, so it has to stay below it: members are initialised in the order of their
  // declaration.
  std::string media_ = work_.path() + "/media";
  std::string program_;
  RecordedMessages messages_;
  EngineLogRecorder log_;
};

// The exit status is compared with the list of the request. An empty list accepts any status, and
// a status that isn't listed is raised as the step's code.
TEST_F(ThirdPartySteps, ExitStatusesAgainstTheSuccessList) {
  const std::string out = work_.path() + "/out";
  struct Case {
    const char* status;
    const char* successCodes;
    int code;
  };
  // A status above 255 reaches the parent as its low byte, as the system keeps it.
  const Case cases[] = {{"0", "0#@#3010", 0}, {"3010", "0#@#3010", 0}, {"1", "0#@#3010", 1},
                        {"194", "0#@#3010", 0}, {"7", "", 0},         {"2", "2", 0}};
  for (const Case& c : cases) {
    auto steps = this->steps();
    VXProductSteps::requestData = request(out + "#@#" + c.status, c.successCodes, "/loc");
    EXPECT_EQ(codeOf([&] { steps->runThirdPartyInstaller(); }), c.code) << c.status << " " << c.successCodes;
  }
  // Of the six cases only the third fails, so this line can only stem from it.
  EXPECT_TRUE(log_.has(kiva::ERROR, "WorkFlowHelper", "Third party installer " + program_ + " failed with exit code 1"));
}

// Checks the order in which the install folder is chosen and that each argument reaches the
// program as one piece, without a shell splitting it.
TEST_F(ThirdPartySteps, ArgumentsArriveExpandedAndUnsplit) {
  const std::string out = work_.path() + "/out";
  struct Case {
    std::string location, defaultDir, expected;
  };
  // A given location wins. Without one the default folder is used after its own token is replaced,
  // and with neither the applications folder itself is taken.
  const Case cases[] = {
      {"/Given/Place", "", "/Given/Place"},
      {"", "[ZarvoProgramFiles]/Sub", box_.path("/Applications") + "/Sub"},
      {"", "", box_.path("/Applications")},
  };
  for (const Case& c : cases) {
    auto steps = this->steps();
    VXProductSteps::requestData =
        request(out + "#@#0#@#--dir=[installDir]#@#a b  c#@#[installLanguage]", "0", c.location, c.defaultDir);
    steps->runThirdPartyInstaller();
    const auto got = lines(out);
    // One line for the user id and three for the arguments. Had "a b  c" been split at its spaces
    // there would be more.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], "--dir=" + c.expected);
    EXPECT_EQ(got[2], "a b  c");
    EXPECT_EQ(got[3], "ja_JP");
  }
  auto steps = this->steps();
  // A missing installer cannot be checked, so it is refused before any start.
  VXProductSteps::requestData = "<messageData><path>" + media_ + "/products/Tool/none</path></messageData>";
  // The path lies inside the media, so it is the failed check of the file and not its place that
  // refuses it.
  EXPECT_EQ(codeOf([&] { steps->runThirdPartyInstaller(); }), VXProductSteps::kRefusedPath);
  VXProductSteps::requestData = "not xml";
  EXPECT_EQ(codeOf([&] { steps->runThirdPartyInstaller(); }), 1);
}

// A launch differs from an install in three ways: it runs as the console user and not as the
// worker, ignores the exit status, and passes arguments on as written.
TEST_F(ThirdPartySteps, TheProgramRunsAsTheConsoleUser) {
  const std::string out = work_.path() + "/out";
  auto steps = this->steps();
  // Status 9 would fail an install that lists other codes. That nothing is thrown here shows that
  // the launch doesn't look at it.
  VXProductSteps::requestData = request(out + "#@#9#@#[installDir]", "");
  steps->runThirdPartyProgram();  // the exit status is not examined
  const passwd* user = getpwnam(box_.consoleUser().c_str());
  ASSERT_NE(user, nullptr);
  const auto got = lines(out);
  ASSERT_EQ(got.size(), 2u);
  // The script's first line is the id it ran under, compared with the account the sandbox names as
  // console user.
  EXPECT_EQ(got[0], std::to_string(user->pw_uid));
  EXPECT_EQ(got[1], "[installDir]");  // no token expansion for a launch
}

// A request only names the installer: the worker runs it as root only when
// it is a signed file of its own media that nobody but root (or the user it
// serves) can change. Each case names something else and must be refused
// with nothing run and a log line that names the path.
struct RefusedInstaller {
  const char* name;
  bool needsRoot;
  // Arranges the media and returns the request's path; `marker` is the file
  // the hostile command would make.
  std::function<std::string(const std::string& media, const std::string& work)> arrange;
  // Text expected in the log, which ties each refusal to the check the case is about.
  const char* why;
};

void PrintTo(const RefusedInstaller& c, std::ostream* os) { *os << c.name; }

// Each row breaks one condition and leaves the others intact as far as possible: place, link
// target, listing, signature, permissions of the folder, owner, and characters in the path.
const RefusedInstaller kRefusedInstallers[] = {
    {"SystemShell", false, [](const std::string&, const std::string&) { return std::string("/bin/sh"); },
     "lies outside the verified payload"},
    {"OutsideTheMedia", false,
     [](const std::string&, const std::string& work) {
       fs::create_directories(work + "/elsewhere");
       std::ofstream(work + "/elsewhere/installer") << "#!/bin/sh\ntouch \"$1\"\n";
       fs::permissions(work + "/elsewhere/installer", fs::perms::owner_all);
       return work + "/elsewhere/installer";
     },
     "lies outside the verified payload"},
    {"LinkInTheMediaLeadingOut", false,
     [](const std::string& media, const std::string&) {
       // The link has a path within the media, yet the file that would run is outside it, so the
       // target decides.
       fs::create_symlink("/bin/sh", media + "/products/Tool/sh");
       return media + "/products/Tool/sh";
     },
     "lies outside the verified payload"},
    {"NotInTheSignedFileList", false,
     [](const std::string& media, const std::string&) {
       // Correct place and correct permissions, but no entry in the signed list. Being in the
       // media isn't enough on its own.
       std::ofstream(media + "/products/Tool/unlisted") << "#!/bin/sh\ntouch \"$1\"\n";
       fs::permissions(media + "/products/Tool/unlisted", fs::perms::owner_all);
       return media + "/products/Tool/unlisted";
     },
     "is not in the signed file list"},
    {"ChangedAfterSigning", false,
     [](const std::string& media, const std::string&) {
       // One line is added to a file that is listed, so the entry is found and the digest no
       // longer fits.
       std::ofstream(media + "/products/Tool/installer", std::ios::app) << "touch \"$1\"\n";
       return media + "/products/Tool/installer";
     },
     "fails its signature check"},
    {"GroupWritableFolder", false,
     [](const std::string& media, const std::string&) {
       ::chmod((media + "/products/Tool").c_str(), 0777);
       // The installer itself is unchanged and signed. The open folder alone refuses it, because
       // the file could be replaced between the check and the start.
       return media + "/products/Tool/installer";
     },
     "Tool is writable by other users"},
    {"OwnedByAnotherUser", true,
     [](const std::string& media, const std::string&) {
       EXPECT_EQ(::chown((media + "/products/Tool/installer").c_str(), 65534, 0), 0);
       return media + "/products/Tool/installer";
     },
     "is owned by user 65534"},
    {"ControlCharactersInThePath", false,
     [](const std::string& media, const std::string&) { return media + "/products/Tool/x\ny"; },
     "x\\x0ay"},
};

class ThirdPartyRefusals : public ThirdPartySteps, public ::testing::WithParamInterface<RefusedInstaller> {};

// The marker file is the proof: each arranged command would create it, so its absence shows that
// nothing was started.
TEST_P(ThirdPartyRefusals, ANamedInstallerThatIsNotASignedMediaFileIsNotRun) {
  const RefusedInstaller& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const std::string path = c.arrange(media_, work_.path());
  const std::string marker = work_.path() + "/ran";
  // A shell needs "-c" and a command, while the scripts take the marker as their first argument.
  // Split at "#@#", the first form gives "-c" and "touch" with the path, the second the path and
  // the status 0.
  const std::string arguments = path == "/bin/sh" ? "-c#@#touch " + marker : marker + "#@#0";
  auto steps = this->steps();
  VXProductSteps::requestData = requestFor(path, arguments, "0");
  EXPECT_EQ(codeOf([&] { steps->runThirdPartyInstaller(); }), VXProductSteps::kRefusedPath);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(log_.holds(kiva::ERROR, "WorkFlowHelper", c.why)) << c.why;
  // The path is passed through the same function the engine logs with, so a newline appears as
  // \x0a and the entry stays on one line.
  EXPECT_TRUE(log_.holds(kiva::ERROR, "WorkFlowHelper",
                         "Refused to run third party installer " + lumora::platform::loggableText(path)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ThirdPartyRefusals, ::testing::ValuesIn(kRefusedInstallers),
                         [](const auto& info) { return std::string(info.param.name); });

// Running as the console user doesn't lift the check of the path: a launch refuses a program
// outside its allowed folders with the same code as an install, before anything starts.
TEST_F(ThirdPartySteps, AProgramToLaunchOutsideTheMediaAndApplicationsIsNotRun) {
  const std::string marker = work_.path() + "/ran";
  auto steps = this->steps();
  VXProductSteps::requestData = requestFor("/bin/sh", "-c#@#touch " + marker, "");
  EXPECT_EQ(codeOf([&] { steps->runThirdPartyProgram(); }), VXProductSteps::kRefusedPath);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(log_.holds(kiva::ERROR, "WorkFlowHelper", "Refused to launch third party product /bin/sh"));
}

}  // namespace
