/*
 * Lets the workflow run with nobody at the screen: a message is looked up by name in one table,
 * and the row found decides the click sent back, the exit code set or the text printed. loadUI
 * prepares the resources, announces "UILoaded" and then blocks on finishEvent, which handleMessage
 * sets on "quit". The quit therefore has to arrive on a thread other than the one inside loadUI.
 * Failures go through handleError, which turns the error code in the XML into the exit code,
 * reports it and cancels the run. The destructor prints the final exit code.
 */
#include "installengine/ui/ViewMediatorSilent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/ui/AnalyticsManager.h"
#include "utility/LogLevel.h"
#include "utility/XMLParser1.h"

namespace {

constexpr const char* kComponent = "ViewMediatorSilent";

// Flushes at once because some texts end without a newline, and a line-buffered terminal would
// hold those back.
void writeOut(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// XML that does not load gives an empty string. handleError turns that into exit code 1, and
// updateProgress prints it as 0%.
std::string textAt(const std::string& xml, const char* query) {
  std::string value;
  KIVAUtils::XMLParser1 doc;
  if (doc.initWithXMLString(xml)) doc.stringValueForXQuery(query, value);
  return value;
}

// A whole decimal number; `ok` false for any other text.
long decimal(const std::string& text, bool& ok) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would reject a good number.
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  // The range check matters where long has 64 bits: 4294967296 would otherwise be cut to 0 by the
  // cast to int32_t and pass for a success.
  ok = !text.empty() && end && *end == '\0' && errno == 0 && n >= INT32_MIN && n <= INT32_MAX;
  return n;
}

// The digit in Error0 to Error3 matches the value of the ErrorWorkflowType that handleMessage
// passes on: Error0 goes with ZqzInstall, Error3 with Other.
enum class Answer {
  Nothing,
  Proxy,
  SignIn,
  Pii,
  Cancel,
  Progress,
  Quit,
  Error3,
  Error0,
  Error1,
  Error2,
  UninstallFinish,
  Preferences,
  CheckingUpdate,
  NoNetwork,
  NoUpdate,
  UpdateAvailable,
  Reply,
};

// A row with Answer::Reply must carry a reply text, since handleMessage builds a std::string from
// it and a null pointer is not allowed there.
struct Row {
  const char* name;
  Answer answer;
  const char* reply;  // for Answer::Reply
};

// In the order the names are compared; the first match decides.
const Row kAnswers[] = {
    {"setProxyCredentials", Answer::Nothing, nullptr},
    {"showProxyAlert", Answer::Proxy, nullptr},
    {"showORNScreen", Answer::SignIn, nullptr},
    {"showBrowserORNScreen", Answer::SignIn, nullptr},
    {"showPIIScreen", Answer::Pii, nullptr},
    {"showMainScreen", Answer::Nothing, nullptr},
    {"showInstallOptionScreen", Answer::Reply, "installOptionsContinueClicked"},
    {"showSuiteOptionsScreen", Answer::Reply, "suiteOptionsContinueClicked"},
    {"showDownloadOptionScreen", Answer::Reply, "downloadOptionsContinueClicked"},
    {"showPackageExpiredScreen", Answer::Cancel, nullptr},
    {"updateProgress", Answer::Progress, nullptr},
    {"quit", Answer::Quit, nullptr},
    {"launchSelfError", Answer::Error3, nullptr},
    {"genericError", Answer::Error3, nullptr},
    {"zqzInstallError", Answer::Error0, nullptr},
    {"vxInstallError", Answer::Error1, nullptr},
    {"vxUninstallError", Answer::Error1, nullptr},
    {"thirdPartyInstallError", Answer::Error1, nullptr},
    {"showInstallFinishScreen", Answer::Cancel, nullptr},
    {"showSuiteInstallFinishScreen", Answer::Cancel, nullptr},
    {"showUpdateFinishScreen", Answer::Cancel, nullptr},
    {"showDownloadFinishScreen", Answer::Cancel, nullptr},
    {"showSignInFailAlert", Answer::Cancel, nullptr},
    {"showLaunchingProductScreen", Answer::Nothing, nullptr},
    {"showQuittingScreen", Answer::Nothing, nullptr},
    {"showUninstallFinishScreen", Answer::UninstallFinish, nullptr},
    {"showUninstallPreferencesScreen", Answer::Preferences, nullptr},
    {"showCheckingUpdateScreen", Answer::CheckingUpdate, nullptr},
    {"showNoNetworkScreen", Answer::NoNetwork, nullptr},
    {"showNoUpdateAvailableScreen", Answer::NoUpdate, nullptr},
    {"showUpdateAvailableScreen", Answer::UpdateAvailable, nullptr},
    {"vxCheckForUpdateError", Answer::Error1, nullptr},
    {"vxLaunchError", Answer::Error1, nullptr},
    // Both wait for the user in a run with a screen; unattended they end the run.
    {"conflictingProcessRunning", Answer::Error1, nullptr},
    {"downloadPackageError", Answer::Error2, nullptr},
};

}  // namespace

ViewMediatorSilent::ViewMediatorSilent(MessageGateway* gateway, ConfigXml* config,
                                       ApplicationMode mode, AnalyticsManager* analytics,
                                       ESDMetaData* metaData)
    : ViewMediatorBase(gateway, config, mode, analytics, metaData),
      finishEvent(KIVAUtils::EventUtils::CreateEvnt()) {
  // Later lines start with a carriage return and overwrite the current line, so the run first
  // moves to a line of its own.
  writeOut("\n");
}

ViewMediatorSilent::~ViewMediatorSilent() {
  KIVAUtils::EventUtils::DestroyEvent(finishEvent);
  // The trailing blanks wipe what is left of the progress line: "Progress: 100%" has 14
  // characters, "Exit Code: 0" only 12.
  std::printf("Exit Code: %d          \n", exitCode.load());
  std::fflush(stdout);
}

void ViewMediatorSilent::loadUI() {
  extractHtmlResources();
  copyProductSpecificResources();
  sendMessage(MessageTarget::Workflow, "UILoaded", "");
  // A failure here is only logged; the workflow has already been told to start and the run goes
  // on.
  if (!setPermissionsOnZSF())
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "Failed to set access permissions for some files/directories in ZSF");
  // A result of 2 is logged, and loadUI then returns just as it does after a quit.
  const int32_t result = KIVAUtils::EventUtils::WaitforEvent(finishEvent, -1);
  if (result == 2)
    installengine::engineLog(kiva::ERROR, kComponent, "", "WaitforEvent returned error = %d",
                             result);
}

void ViewMediatorSilent::handleMessage(const std::string& name, const std::string& data) {
  installengine::engineLog(kiva::DEBUG, kComponent, "",
                           "Handle message from message gateway. Message: '%s' MessageData: '%s'",
                           name.c_str(), data.c_str());
  const Row* row = nullptr;
  for (const Row& candidate : kAnswers) {
    if (name == candidate.name) {
      row = &candidate;
      break;
    }
  }
  // A message without a row gets a warning and no click, so a new screen that waits for an answer
  // needs its own entry in kAnswers.
  if (!row) {
    installengine::engineLog(
        kiva::WARN, kComponent, "",
        "Unknown message received on message gateway. Message: '%s' MessageData: '%s'",
        name.c_str(), data.c_str());
    return;
  }
  const auto cancel = [this] { sendMessage(MessageTarget::Workflow, "cancelClicked", ""); };
  switch (row->answer) {
    case Answer::Nothing:
      break;
    case Answer::Proxy:
      // The code is stored before the click is sent, so it is already in place when the workflow
      // reacts to the cancel.
      exitCode = 124;
      cancel();
      break;
    case Answer::SignIn:
      sendMessage(MessageTarget::Workflow, "signInComplete", "deviceToken", "");
      break;
    case Answer::Pii:
      // Analytics is switched off before the workflow is told to go on past this screen.
      if (analytics) analytics->setAnalyticsStatus(false);
      sendMessage(MessageTarget::Workflow, "piiContinueButtonClicked", "");
      break;
    case Answer::Cancel:
      cancel();
      break;
    case Answer::Progress:
      updateProgress(data);
      break;
    case Answer::Quit:
      // exchange returns the old value: the first quit sees false and goes on, a repeated one sees
      // true and leaves, so the shutdown runs once.
      if (quitHandled.exchange(true)) break;
      // Goes back to the start of the progress line, so that the exit code printed by the
      // destructor replaces it.
      writeOut("\r");
      if (analytics) analytics->shutdown();
      KIVAUtils::EventUtils::SetEvnt(finishEvent);
      break;
    case Answer::Error0:
      handleError(data, "", ErrorWorkflowType::ZqzInstall, false);
      break;
    case Answer::Error1:
      handleError(data, "", ErrorWorkflowType::ProductInstall, false);
      break;
    case Answer::Error2:
      handleError(data, "", ErrorWorkflowType::PackageDownload, false);
      break;
    case Answer::Error3:
      handleError(data, "", ErrorWorkflowType::Other, false);
      break;
    case Answer::UninstallFinish:
      cancel();
      cleanupResources();
      break;
    case Answer::Preferences:
      // Preferences are removed only when the value is exactly "true"; without a config, or with
      // another value, they are kept.
      sendMessage(MessageTarget::Workflow,
                  config && config->getValueForKey("deleteUserPreferences") == "true"
                      ? "removeUninstallPreferencesClicked"
                      : "keepUninstallPreferencesClicked",
                  "");
      break;
    case Answer::CheckingUpdate:
      writeOut("\rChecking for update...\n");
      break;
    case Answer::NoNetwork:
      exitCode = 118;
      cancel();
      break;
    case Answer::NoUpdate:
      writeOut("\rNo update is available\n");
      cancel();
      break;
    case Answer::UpdateAvailable:
      writeOut("\rUpdate is available\n");
      sendMessage(MessageTarget::Workflow, "updateNowClicked", "");
      break;
    case Answer::Reply:
      sendMessage(MessageTarget::Workflow, row->reply, "");
      break;
  }
}

// The exit code is settled first, then the error event goes out, and the cancel click comes last.
// For example, "182" gives 182, while "12x" or a missing code gives 1.
void ViewMediatorSilent::handleError(const std::string& data, const std::string& subcode,
                                     ErrorWorkflowType type, bool retryable) {
  const std::string code = textAt(data, "/messageData/errorData/errorCode");
  if (code.empty()) {
    exitCode = 1;
  } else {
    bool ok = false;
    const long n = decimal(code, ok);
    // A code that is no number must not let a failed run exit as a success.
    exitCode = ok ? static_cast<int32_t>(n) : 1;
    // Only the exit code changes for 130: the event below still carries the code "130", and the
    // workflow is still cancelled.
    if (ok && n == 130) {
      installengine::engineLog(kiva::DEBUG, kComponent, "", "Considering Error 130 as success.");
      exitCode = 0;
    }
  }
  sendErrorEvent(code, subcode, type, retryable);
  sendMessage(MessageTarget::Workflow, "cancelClicked", "");
}

void ViewMediatorSilent::updateProgress(const std::string& data) {
  const std::string progress = textAt(data, "/messageData/progress");
  // The text is stored as received, while the printed line shows its leading number, so "45.7" is
  // kept whole but appears as 45%.
  setCurrentProgress(progress);
  std::printf("\rProgress: %d%%", std::atoi(progress.c_str()));
  std::fflush(stdout);
}
