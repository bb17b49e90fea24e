// The silent mediator: its answers, its standard output and exit codes, and
// loadUI's wait for "quit".

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/tests/RecordingAnalytics.h"
#include "installengine/ui/ViewMediatorSilent.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "utility/XMLParser1.h"

using lumora::testing::Sandbox;
using lumora::testing::TempDir;

namespace {

using Sent = std::vector<std::pair<std::string, std::string>>;

// Guards the vector behind sentToWorkflow. Most tests call the mediator on their own thread, but
// the loadUI test has answers arriving from two threads, so dispatch and Silent::sent() both take
// this lock.
std::mutex sentMutex;
Sent* sentToWorkflow = nullptr;
// Called when an answer arrives, before it is recorded (null: nothing).
std::function<void(const std::string&)> onAnswer;

// Receives what the mediator posts through the gateway and keeps the messages meant for the
// workflow as pairs of name and data. Text that does not parse as XML is still recorded, as a pair
// of empty strings, so it shows up as a mismatch in the comparison.
void dispatch(MessageTarget target, const std::string& text) {
  if (target != MessageTarget::Workflow) return;
  KIVAUtils::XMLParser1 doc;
  std::string name, data;
  if (doc.initWithXMLString(text)) {
    doc.stringValueForXQuery("/BootStrapMsg/MsgName", name);
    doc.stringValueForXQuery("/BootStrapMsg/MsgData", data);
  }
  // Runs before the lock is taken, so a callback may call Silent::sent() without deadlocking on
  // the mutex, which is not recursive.
  if (onAnswer) onAnswer(name);
  std::lock_guard<std::mutex> hold(sentMutex);
  if (sentToWorkflow) sentToWorkflow->emplace_back(name, data);
}

// Standard output of the process, written to a file while the object lives.
class CapturedOutput {
 public:
  CapturedOutput() : dir_("lumora-silent-out"), path_(dir_.path() + "/out") {
    // Text already buffered by stdio belongs to the real output. Without this flush it would be
    // written later, into the capture file.
    std::fflush(stdout);
    saved_ = dup(1);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 1 now refers to the file and keeps it open, so the extra descriptor can be closed
    // straight away. The saved duplicate is what restore() puts back.
    dup2(fd, 1);
    close(fd);
  }
  ~CapturedOutput() { restore(); }
  // Ends the capture before reading, so the file holds everything printed so far, and later output
  // goes to the real standard output again.
  std::string text() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  void restore() {
    // A negative saved_ means the output has already been put back. This lets the destructor call
    // restore() again after text() has done so.
    if (saved_ < 0) return;
    // Pushes the buffered text into the file while descriptor 1 still points there. After the dup2
    // it would land on the real output and be missing from the capture.
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  // Declared before path_ because members are initialised in declaration order and path_ is built
  // from this folder's path.
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

// Connects a real gateway to dispatch and points the global recorder at this fixture's sent_. A
// test builds its own mediator on these members, sends it messages and then compares sent() with
// the answers it expects.
class Silent : public ::testing::Test {
 public:
  Silent() : analytics_(ApplicationMode::EsdProduct, nullptr, nullptr, nullptr) {
    sentToWorkflow = &sent_;
    gateway_.initialize("", &dispatch);
  }
  ~Silent() override {
    // The global pointer and callback outlive the fixture. Both are cleared because sent_ is about
    // to go, and the callback may hold references to locals of a test that has already returned.
    std::lock_guard<std::mutex> hold(sentMutex);
    sentToWorkflow = nullptr;
    onAnswer = nullptr;
  }
  Sent sent() {
    std::lock_guard<std::mutex> hold(sentMutex);
    return sent_;
  }
  std::string error(const std::string& code) {
    if (code == "<none>") return "<messageData/>";
    std::string out;
    getMessageXMLForError(out, 0, false, "", "");
    const std::string zero = "<errorCode>0</errorCode>";
    out.replace(out.find(zero), zero.size(), "<errorCode>" + code + "</errorCode>");
    return out;
  }

  Sandbox box_;
  MessageGateway gateway_;
  ConfigXml config_;
  RecordingAnalytics analytics_;
  Sent sent_;
};

TEST_F(Silent, AnswersEveryScreenAsTheTableSays) {
  std::string token;
  // The two sign-in screens are answered with a device token whose value is empty. The expected
  // data comes from the same helper, so the table does not have to spell out its XML.
  getMessageXMLForData(token, "deviceToken", "");
  const std::pair<const char*, Sent> cases[] = {
      {"setProxyCredentials", {}},
      {"showProxyAlert", {{"cancelClicked", ""}}},
      {"showORNScreen", {{"signInComplete", token}}},
      {"showBrowserORNScreen", {{"signInComplete", token}}},
      {"showPIIScreen", {{"piiContinueButtonClicked", ""}}},
      {"showMainScreen", {}},
      {"showInstallOptionScreen", {{"installOptionsContinueClicked", ""}}},
      {"showSuiteOptionsScreen", {{"suiteOptionsContinueClicked", ""}}},
      {"showDownloadOptionScreen", {{"downloadOptionsContinueClicked", ""}}},
      {"showPackageExpiredScreen", {{"cancelClicked", ""}}},
      {"updateProgress", {}},
      {"launchSelfError", {{"cancelClicked", ""}}},
      {"genericError", {{"cancelClicked", ""}}},
      {"zqzInstallError", {{"cancelClicked", ""}}},
      {"vxInstallError", {{"cancelClicked", ""}}},
      {"vxUninstallError", {{"cancelClicked", ""}}},
      {"thirdPartyInstallError", {{"cancelClicked", ""}}},
      {"showInstallFinishScreen", {{"cancelClicked", ""}}},
      {"showSuiteInstallFinishScreen", {{"cancelClicked", ""}}},
      {"showUpdateFinishScreen", {{"cancelClicked", ""}}},
      {"showDownloadFinishScreen", {{"cancelClicked", ""}}},
      {"showSignInFailAlert", {{"cancelClicked", ""}}},
      {"showLaunchingProductScreen", {}},
      {"showQuittingScreen", {}},
      {"showUninstallFinishScreen", {{"cancelClicked", ""}}},
      {"showUninstallPreferencesScreen", {{"keepUninstallPreferencesClicked", ""}}},
      {"showCheckingUpdateScreen", {}},
      {"showNoNetworkScreen", {{"cancelClicked", ""}}},
      {"showNoUpdateAvailableScreen", {{"cancelClicked", ""}}},
      {"showUpdateAvailableScreen", {{"updateNowClicked", ""}}},
      {"vxCheckForUpdateError", {{"cancelClicked", ""}}},
      {"vxLaunchError", {{"cancelClicked", ""}}},
      {"conflictingProcessRunning", {{"cancelClicked", ""}}},
      {"downloadPackageError", {{"cancelClicked", ""}}},
      {"someUnknownScreen", {}},
      {"ShowMainScreen", {}},  // names match exactly
  };
  // Standard output hides test failures while it is captured: compared after.
  std::vector<Sent> got;
  {
    CapturedOutput out;
    for (const auto& c : cases) {
      // Starting from an empty list and a new mediator keeps one screen's answer and state out of
      // the next case. An empty expected list therefore means that this screen sent nothing.
      sent_.clear();
      ViewMediatorSilent view(&gateway_, &config_, ApplicationMode::EsdProduct, &analytics_, nullptr);
      view.handleMessage(c.first, "");
      got.push_back(sent());
    }
  }
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
}

TEST_F(Silent, UninstallPreferencesAreRemovedOnlyForExactlyTrue) {
  const std::pair<const char*, const char*> cases[] = {
      {"true", "removeUninstallPreferencesClicked"},
      {"TRUE", "keepUninstallPreferencesClicked"},
      {"", "keepUninstallPreferencesClicked"},
      {"yes", "keepUninstallPreferencesClicked"},
  };
  std::vector<Sent> got;
  {
    CapturedOutput out;
    for (const auto& c : cases) {
      sent_.clear();
      // The config object is shared by all cases, so the value is replaced on each round before
      // the mediator is asked.
      config_.setValueForKey("deleteUserPreferences", c.first);
      ViewMediatorSilent view(&gateway_, &config_, ApplicationMode::EsdUninstall, &analytics_, nullptr);
      view.handleMessage("showUninstallPreferencesScreen", "");
      got.push_back(sent());
    }
  }
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], (Sent{{cases[i].second, ""}})) << cases[i].first;
}

TEST_F(Silent, ThePrivacyScreenSwitchesAnalyticsOffBeforeItAnswers) {
  // Starts as false, so the test also fails if the answer never arrives and the callback never
  // gets as far as the check.
  bool offWhenAnswered = false;
  onAnswer = [&](const std::string& name) {
    if (name != "piiContinueButtonClicked") return;
    // Probes the analytics at the very moment the answer is delivered. If recording were still on,
    // this event would appear in recorded() and the check below would give false.
    analytics_.createAndSendEvent(EventCode::None);
    offWhenAnswered = analytics_.recorded().empty();
  };
  {
    CapturedOutput out;
    ViewMediatorSilent view(&gateway_, &config_, ApplicationMode::EsdProduct, &analytics_, nullptr);
    view.handleMessage("showPIIScreen", "");
  }
  EXPECT_TRUE(offWhenAnswered);
  EXPECT_EQ(sent(), (Sent{{"piiContinueButtonClicked", ""}}));
}

TEST_F(Silent, ExitCodesAndErrorEvents) {
  struct Case {
    const char* what;
    const char* name;
    std::string code;  // "<none>": no errorData; "": no message data at all
    int exitCode;
    const char* event;  // the analytics record, nullptr for none
  };
  // In the event text the second number is the progress, 0 here because no updateProgress was
  // sent. Code 130 shows that the two results are separate: the process exits with 0, yet the
  // event still carries 130. A missing code or one that is not a number exits with 1.
  const Case cases[] = {
      {"no error", "showMainScreen", "", 0, nullptr},
      {"proxy alert", "showProxyAlert", "", 124, nullptr},
      {"no network", "showNoNetworkScreen", "", 118, nullptr},
      {"a product error", "vxInstallError", "24", 24, "error 12 0 GenericError 24 "},
      {"130 counts as success", "vxInstallError", "130", 0, "error 12 0 GenericError 130 "},
      {"the desktop app", "zqzInstallError", "150", 150, "error 5 0 InstallationError 150 "},
      {"no errorData", "vxInstallError", "<none>", 1, "error 12 0 GenericError  "},
      {"an empty code", "genericError", "", 1, nullptr},
      {"not a number", "vxLaunchError", "E42", 1, "error 12 0 GenericError E42 "},
      {"a package download", "downloadPackageError", "7", 7, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A separate recorder for each case, so the comparison at the end sees this run's records and
    // nothing from the cases before it.
    RecordingAnalytics analytics(ApplicationMode::EsdProduct, nullptr, nullptr, nullptr);
    int exitCode = -1;
    std::string output;
    {
      CapturedOutput out;
      {
        ViewMediatorSilent view(&gateway_, &config_, ApplicationMode::EsdProduct, &analytics, nullptr);
        const bool isError = std::string(c.name).find("Error") != std::string::npos;
        // Screens with "Error" in their name get error data, even for an empty code: genericError
        // receives an empty errorCode element, while showMainScreen receives no data.
        view.handleMessage(c.name, isError ? error(c.code) : "");
        view.handleMessage("quit", "");
        exitCode = view.getExitCode();
      }
      output = out.text();
    }
    EXPECT_EQ(exitCode, c.exitCode);
    // The carriage return goes back to the start of the line, and the ten trailing spaces cover
    // what a longer progress line left there: "Progress: 100%" has 14 characters, "Exit Code: 0"
    // has 12.
    EXPECT_EQ(output, "\n\rExit Code: " + std::to_string(c.exitCode) + "          \n");
    std::vector<std::string> expected;
    if (c.event) expected.push_back(c.event);
    // This record comes from handling "quit". ErrorEventsCarryTheLastProgress destroys its
    // mediator without a quit and finds no such record.
    expected.push_back("shutdown");
    EXPECT_EQ(analytics.recorded(), expected);
  }
}

TEST_F(Silent, StandardOutputOverARun) {
  std::string output;
  {
    CapturedOutput out;
    {
      ViewMediatorSilent view(&gateway_, &config_, ApplicationMode::EsdUpdate, &analytics_, nullptr);
      view.handleMessage("showCheckingUpdateScreen", "");
      view.handleMessage("showUpdateAvailableScreen", "");
      // Progress texts begin with a carriage return and have no newline, so on a terminal 5, 50
      // and 100 percent overwrite one another on a single line.
      for (const char* progress : {"5", "50", "100"}) {
        std::string data;
        getMessageXMLForData(data, "progress", progress);
        view.handleMessage("updateProgress", data);
      }
      // This screen and the proxy credentials print nothing: in the expected text "No update is
      // available" follows directly after the 100% progress.
      view.handleMessage("showMainScreen", "");
      view.handleMessage("setProxyCredentials", "");
      view.handleMessage("showNoUpdateAvailableScreen", "");
      view.handleMessage("quit", "");
    }
    output = out.text();
  }
  EXPECT_EQ(output,
            "\n"
            "\rChecking for update...\n"
            "\rUpdate is available\n"
            "\rProgress: 5%\rProgress: 50%\rProgress: 100%"
            "\rNo update is available\n"
            "\r"
            "Exit Code: 0          \n");
}

TEST_F(Silent, ErrorEventsCarryTheLastProgress) {
  std::string progress;
  {
    CapturedOutput out;
    ViewMediatorSilent view(&gateway_, &config_, ApplicationMode::EsdProduct, &analytics_, nullptr);
    std::string data;
    getMessageXMLForData(data, "progress", "42");
    view.handleMessage("updateProgress", data);
    // The event takes its progress from the updateProgress message before it, so the expected
    // record has 42 where the exit code test has 0.
    view.handleMessage("vxInstallError", error("102"));
    progress = view.getCurrentProgress();
  }
  EXPECT_EQ(analytics_.recorded(),
            (std::vector<std::string>{"error 12 42 InstallationError 102 "}));
  EXPECT_EQ(progress, "42");
}

TEST_F(Silent, LoadUIPreparesReportsReadyAndWaitsForQuit) {
  ViewMediatorSilent view(&gateway_, &config_, ApplicationMode::EsdHelper, &analytics_, nullptr);
  std::atomic<bool> returned{false};
  // loadUI blocks until "quit", so it runs on a thread of its own while the test's thread plays
  // the workflow. The flag is set after the return and shows whether the wait is over.
  std::thread main([&] {
    view.loadUI();
    returned = true;
  });
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return !sent().empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(sent(), (Sent{{"UILoaded", ""}}));
  // UILoaded has been reported but loadUI has not come back, which shows that it waits for the
  // quit and not just for its own preparation.
  EXPECT_FALSE(returned.load());
  // The workflow's thread answers and quits.
  view.handleMessage("conflictingProcessRunning", error("193"));
  view.handleMessage("quit", "");
  // Ends because "quit" released loadUI. After the join no other thread is sending, and the exit
  // code is that of the last error, 193.
  main.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(view.getExitCode(), 193);
  EXPECT_EQ(sent(), (Sent{{"UILoaded", ""}, {"cancelClicked", ""}}));
}

}  // namespace
