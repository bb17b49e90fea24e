// The install thread and its progress callback over the package library
// stand-in's scenarios, in this process with a recording window: what the
// window shows, what the library was answered and how the run goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/ViewMediator.h"
#include "launcher/app/WorkflowManager.h"
#include "launcher/app/tests/RecordingController.h"
#include "launcher/packages/PackageLibrary.h"
#include "launcher/utilities/PKRHelperInterface.h"
#include "testing/CodeSigning.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/desktopapp/DesktopAppPackages.h"
#include "utility/FileUtils.h"

using launcher::WorkflowManager;

namespace fs = std::filesystem;
using lumora::testing::DesktopAppPackages;
using lumora::testing::waitUntil;

namespace {

constexpr const char* kRecords = "/private/var/db/lumora/ZarvoPKR";
constexpr const char* kInstalled =
    "/Library/Application Support/Zarvo/Zarvo Desktop Common/Core/ZarvoPKR.dylib";

// A list whose desktop-app entry has no packages: the library only calls back.
const char* const kList =
    "<applications><application><name>Lumora</name><version>5.9.0.380</version></application>"
    "<application><name>QZQBT</name><version>5.2.0.10</version><packageSets><packageSet>"
    "<packages><package><version>5.2.0.10</version><manifestUrl>/m.xml</manifestUrl></package>"
    "</packages></packageSet></packageSets></application>"
    "<cdn><secure>https://127.0.0.1:1</secure></cdn></applications>";

// One launcher run up to the point where the library can be loaded. Tests then set a scenario,
// load the library and start the install. The library interface and the scenario variable are
// shared by the whole process, so the destructor resets both before the next run is built.
struct InstallRun {
  lumora::testing::Sandbox box;
  lumora::testing::TempDir work;
  QBTSessionProxy session;
  ViewMediator mediator;
  RecordingController window;
  WorkflowManager workflow;

  InstallRun(int mode, bool silent) {
    setenv("LUMORA_ROOT", box.root().c_str(), 1);
    // An earlier scenario must not reach a run that sets none.
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    session.init();
    session.installationMode = mode;
    session.silent = silent;
    mediator.bind(&session, &session.utils, &session.viewHandles);
    session.viewHandles.controller = static_cast<QBTWindowController*>(&window);
    EXPECT_TRUE(workflow.init(&session, &mediator));
    // The unnamed stream is closed at the end of this statement, so the list is complete on disk
    // before it is read.
    std::ofstream(work.path() + "/applications.xml") << kList;
    EXPECT_TRUE(workflow.readApplicationInfoXML(work.path() + "/applications.xml"));
  }
  ~InstallRun() {
    // Runs before the members are destroyed, while the sandbox and work folder are still there.
    PKRHelperInterface::getInstance().finalize();
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
  }

  // Wraps the body in a property list and passes its path through the environment. Call it before
  // the library's workflow starts. setenv copies the path, so the local string may go.
  void scenario(const std::string& body) {
    const std::string file = work.path() + "/scenario.plist";
    std::ofstream(file) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << body
                        << "</dict></plist>";
    setenv("LUMORA_ZARVOPKR_SCENARIO", file.c_str(), 1);
  }

  // A missing file gives no lines, so a case without errors can expect an empty list of answers.
  std::vector<std::string> records(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream in(box.path(std::string(kRecords) + "/" + name));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Compares the whole recorded call, arguments included; shownStarting is for calls whose text
  // does not matter.
  bool shown(const std::string& call) {
    for (const auto& c : window.recorded())
      if (c == call) return true;
    return false;
  }
  bool shownStarting(const std::string& prefix) {
    for (const auto& c : window.recorded())
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// The entries are joined dictionaries, one for each callback, in the order the library is to make
// them.
std::string callbacks(const std::string& entries) {
  return "<key>pkr_startWorkflow</key><dict><key>Callbacks</key><array>" + entries +
         "</array></dict>";
}

// The flag becomes an empty element: "<" and "true" and "/>" give <true/>.
std::string error(int status, bool recoverable) {
  return "<dict><key>Status</key><integer>" + std::to_string(status) +
         "</integer><key>Recoverable</key><" + (recoverable ? "true" : "false") + "/></dict>";
}

const std::string kDownloading = "progress Downloading Lumora desktop 1";
const std::string kNetwork = "title Please connect to internet, then try again.";

struct CallbackCase {
  const char* name;
  int mode;
  bool silent;
  std::string scenario;
  // Runs beside the install call (the user's part), may be empty.
  std::function<void(InstallRun&)> user;
  // Also what the install thread returns.
  int status;     // the library's result
  // In the cases 12 follows a success with a window, 15 a fatal error shown in a window, and 17
  // the end of the run: silent, update or quit.
  int state;      // the state the outcome set
  // One line for each error callback. Answer 5 goes on with a retry and 4 gives up.
  std::vector<std::string> answers;  // the recorded answers to errors
  std::function<void(InstallRun&)> check;
};

}  // namespace

TEST(InstallCallback, TheLibrarysScenariosThroughTheCallback) {
  // The outcome depends on the kind of run as well as on the status. 207 gives state 15 with a
  // window but 17 in a silent run or in mode 3; result 0 gives 12 or 17 in the same way. 215 goes
  // to 17 even with a window, and 6 goes on to 12 like a success, with no error code left in the
  // session.
  const CallbackCase cases[] = {
      {"50 % is shown as 52.5", 0, false,
       "<key>pkr_startWorkflow</key><dict><key>Progress</key><array><real>50</real></array></dict>",
       nullptr, 0, 12, {},
       [](InstallRun& r) {
         EXPECT_TRUE(r.shown("percent 52.5"));
         EXPECT_TRUE(r.shown("progress Installing Lumora desktop 0"));
       }},
      {"206 in a window run changes only the title", 0, false,
       callbacks(error(206, true) +
                 "<dict><key>Event</key><integer>7</integer><key>Progress</key><real>40</real></dict>"),
       nullptr, 0, 12, {"event=0|status=206|answer=5|credentials=no|user="},
       [](InstallRun& r) {
         EXPECT_TRUE(r.shown(kNetwork));
         EXPECT_FALSE(r.shownStarting("warning"));
         EXPECT_FALSE(r.shownStarting("fatal"));
         // The progress screen returns with the next rising progress.
         const std::vector<std::string> calls = r.window.recorded();
         ASSERT_FALSE(calls.empty());
         // The second search starts at the title, so a progress screen shown before the error does
         // not count. If the title is missing, both searches give end() and the check fails.
         auto title = std::find(calls.begin(), calls.end(), kNetwork);
         EXPECT_NE(std::find(title, calls.end(), kDownloading), calls.end());
       }},
      {"a recoverable 212 asks for credentials, then retries with them", 0, false,
       callbacks(error(212, true)),
       [](InstallRun& r) {
         // The install thread is now inside the callback, waiting for the user.
         ASSERT_TRUE(waitUntil([&] { return r.shownStarting("proxy "); }));
         r.session.proxyUserName = "ann";
         r.session.proxyPassword = "s3cret-pw";
         // Set last, after both credentials: the waiting callback goes on when it sees this value
         // and needs the name and password by then.
         r.session.subState = 5;  // what the dialog's submit sets
       },
       0, 12, {"event=0|status=212|answer=5|credentials=yes|user=ann"},
       [](InstallRun& r) {
         EXPECT_TRUE(r.shown("proxy Please provide your proxy server username and password Username Password"));
         // The record may name the user, as in "user=ann", but no line of it may hold the
         // password.
         for (const auto& line : r.records("Callbacks")) EXPECT_EQ(line.find("s3cret"), std::string::npos);
       }},
      {"a fatal status in a silent run", 0, true, callbacks(error(207, false)), nullptr, 207, 17,
       {"event=0|status=207|answer=4|credentials=no|user="},
       [](InstallRun& r) { EXPECT_EQ(r.session.errorCode, 207); }},
      {"a fatal status in a window run", 0, false, callbacks(error(207, false)), nullptr, 207, 15,
       {"event=0|status=207|answer=4|credentials=no|user="},
       [](InstallRun& r) {
         EXPECT_TRUE(r.shown("fatal The server is currently not responding. Please try after some time. "
                             "(Error code: 207) 0"));
       }},
      {"a fatal status in an update run", 3, true, callbacks(error(207, false)), nullptr, 207, 17,
       {"event=0|status=207|answer=4|credentials=no|user="},
       [](InstallRun& r) { EXPECT_TRUE(r.window.calls.empty()); }},
      {"a quit while the library waits is answered 4", 0, false, callbacks(error(212, true)),
       [](InstallRun& r) {
         // Quitting before the prompt is up would test another moment than the one meant here,
         // with the library waiting for its answer.
         ASSERT_TRUE(waitUntil([&] { return r.shownStarting("proxy "); }));
         r.session.subState = 4;  // what the confirmed quit sets
       },
       215, 17, {"event=0|status=212|answer=4|credentials=no|user="},
       [](InstallRun& r) { EXPECT_EQ(r.session.errorCode, 215); }},
      {"outcome 0", 0, false, "<key>pkr_startWorkflow</key><dict><key>Result</key><integer>0</integer></dict>",
       nullptr, 0, 12, {}, nullptr},
      {"outcome 0 of a silent run ends it", 0, true,
       "<key>pkr_startWorkflow</key><dict><key>Result</key><integer>0</integer></dict>", nullptr, 0, 17, {},
       nullptr},
      {"outcome 6", 0, false, "<key>pkr_startWorkflow</key><dict><key>Result</key><integer>6</integer></dict>",
       nullptr, 6, 12, {}, [](InstallRun& r) { EXPECT_EQ(r.session.errorCode, 0); }},
      {"outcome 215", 0, false,
       "<key>pkr_startWorkflow</key><dict><key>Result</key><integer>215</integer></dict>", nullptr, 215, 17, {},
       [](InstallRun& r) { EXPECT_EQ(r.session.errorCode, 215); }},
      {"outcome 42", 0, false, "<key>pkr_startWorkflow</key><dict><key>Result</key><integer>42</integer></dict>",
       nullptr, 42, 15, {},
       [](InstallRun& r) {
         EXPECT_TRUE(r.shown("fatal Installer was unable to access a critical file/directory. Please try "
                             "installing again. (Error code: 42) 0"));
       }},
  };
  for (const CallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new run for each case, so states, window calls and records do not carry over.
    InstallRun r(c.mode, c.silent);
    r.scenario(c.scenario);
    ASSERT_TRUE(PKRHelperInterface::getInstance().loadMethods(ZARVOPKR_STANDIN));
    int status = -1;
    // The install call needs a thread of its own, because its callback can block until the user's
    // part, run here on the test's thread, has set the session. The status comes back packed in
    // the pointer, hence the two casts.
    std::thread install([&] {
      status = static_cast<int>(reinterpret_cast<intptr_t>(WorkflowManager::InstallThreadProc(&r.workflow)));
    });
    if (c.user) c.user(r);
    // Everything below reads what the install thread wrote, the status included, so the join has
    // to come first.
    install.join();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(r.session.state, c.state);
    EXPECT_EQ(r.records("Callbacks"), c.answers);
    // Some cases leave the check null, since status, state and answers say it all.
    if (c.check) c.check(r);
  }
}

TEST(InstallCallback, TheErrorScreenOfFileAccess) {
  InstallRun r(0, false);
  r.session.errorCode = 48;
  r.workflow.updateErrorScreenUI(false, false);
  // Compares the full list, so any further call to the window would fail too. Code 48 has the same
  // text as 42 in the cases above; only the number differs.
  EXPECT_EQ(r.window.calls,
            std::vector<std::string>{"fatal Installer was unable to access a critical file/directory. Please "
                                     "try installing again. (Error code: 48) 0"});
}

// The library loaded is the copy state 11 checked, whatever happens to its
// source afterwards.
TEST(InstallCallback, ALibraryReplacedAtItsSourceAfterTheCopyIsNotLoaded) {
  InstallRun r(0, true);
  lumora::testing::CodeSigning signing(r.work.path());
  // The trust anchor and the codesign tool have to be under the root before the library's
  // signature is looked at.
  signing.trustUnderSystemRoot();
  r.box.installProgram("/usr/bin/codesign", CODESIGN_STANDIN);
  const std::string identity = signing.identity(DesktopAppPackages::kSigner);
  const std::string installed = r.box.path(kInstalled);
  // The same version as the list's QZQBT entry, so the installed library can be used as it is.
  DesktopAppPackages::libraryAtVersion(ZARVOPKR_STANDIN, "5.2.0.10", installed);
  ASSERT_TRUE(lumora::testing::CodeSigning::sign(CODESIGN_STANDIN, identity, installed));
  pkr_status status = 0;
  ASSERT_TRUE(r.workflow.compareAndDownloadPKR(status));
  EXPECT_EQ(r.session.state, 11);
  // From here on the run works with a copy at another path, and the installed file no longer
  // matters to it.
  EXPECT_NE(r.workflow.packageLibraryPath(), installed);

  // Replaced by another signed version before the check and the load.
  DesktopAppPackages::libraryAtVersion(ZARVOPKR_STANDIN, "5.2.0.99", installed);
  // Signed with the same identity, so the signature could not tell the two apart. Only the version
  // shows which file was loaded.
  ASSERT_TRUE(lumora::testing::CodeSigning::sign(CODESIGN_STANDIN, identity, installed));
  // Each call takes one step from the session's state: 11 leads to 10, and 10 to 13. Both come
  // after the replacement, so neither may go back to the installed path.
  r.workflow.checkForQBTState();  // 11: the check
  EXPECT_EQ(r.session.state, 10);
  r.workflow.checkForQBTState();  // 10: the load
  ASSERT_EQ(r.session.state, 13);
  PKRWorkflowRequest request{};
  request.installationMode = 9;  // no work: only the version record
  void* out = nullptr;
  // Checked before the call below goes through this pointer, which would crash the test if the
  // load had not filled it.
  ASSERT_NE(PKRHelperInterface::getInstance().pkr_startWorkflow, nullptr);
  PKRHelperInterface::getInstance().pkr_startWorkflow(&request, &out);
  EXPECT_EQ(r.records("Versions"), std::vector<std::string>{"5.2.0.10"});
}
