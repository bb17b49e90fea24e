/*
 * Runs ViewMediatorSilent without a window and checks which message names it sends to the workflow
 * and which exit code it leaves. Each case points toWorkflow at its own vector, builds a gateway
 * and a view, hands over the messages with "quit" as the last, and then calls loadUI. The pointer
 * has to be set before the view can send and cleared when the case ends, because dispatch writes
 * through it into a local vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/ui/ViewMediatorBase.h"
#include "utility/XMLParser1.h"

namespace {

std::vector<std::string>* toWorkflow = nullptr;

// Messages for other targets, or sent while no vector is set, are dropped. Text that does not
// parse is still recorded, as an empty name, so it shows up as a mismatch in the comparison.
void dispatch(MessageTarget target, const std::string& text) {
  if (target != MessageTarget::Workflow || !toWorkflow) return;
  KIVAUtils::XMLParser1 doc;
  std::string name;
  if (doc.initWithXMLString(text)) doc.stringValueForXQuery("/BootStrapMsg/MsgName", name);
  toWorkflow->push_back(name);
}

std::string errorData(int code) {
  std::string out;
  getMessageXMLForError(out, code, false, "", "");
  return out;
}

TEST(ViewMediatorSilent, TheLastErrorsCodeIsTheRunsExitCode) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> messages;
    int exitCode;
  };
  // The last error decides: 24 followed by 130 must give 0, so 130 counts as a cancelled run and
  // replaces the earlier 24.
  const Case cases[] = {
      {"no error", {}, 0},
      {"an error with a code", {{"vxInstallError", errorData(24)}}, 24},
      {"a cancelled run", {{"vxInstallError", errorData(24)}, {"zqzInstallError", errorData(130)}}, 0},
      {"an error without a code", {{"genericError", ""}}, 1},
      {"the proxy alert", {{"showProxyAlert", ""}}, 124},
      {"no network", {{"showNoNetworkScreen", ""}}, 118},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> sent;
    toWorkflow = &sent;
    MessageGateway gateway;
    gateway.initialize("", &dispatch);
    ViewMediatorSilent view(&gateway, nullptr, ApplicationMode::EsdProduct, nullptr, nullptr);
    for (const auto& [name, data] : c.messages) view.handleMessage(name, data);
    view.handleMessage("quit", "");
    view.loadUI();  // returns at "quit"
    EXPECT_EQ(view.getExitCode(), c.exitCode);
    // Every error is answered by cancelling.
    std::vector<std::string> expected{"UILoaded"};
    // resize keeps "UILoaded" and fills the rest: two errors give a vector of three, with
    // "cancelClicked" twice.
    expected.resize(1 + c.messages.size(), "cancelClicked");
    EXPECT_EQ(sent, expected);
    toWorkflow = nullptr;
  }
}

TEST(ViewMediatorSilent, ContinuesOptionScreensAndCancelsTheEnd) {
  // A null answer means that the screen must draw no reply, leaving "UILoaded" as the only message
  // sent.
  const std::pair<const char*, const char*> cases[] = {
      {"showPIIScreen", "piiContinueButtonClicked"},
      {"showInstallOptionScreen", "installOptionsContinueClicked"},
      {"showSuiteOptionsScreen", "suiteOptionsContinueClicked"},
      {"showDownloadOptionScreen", "downloadOptionsContinueClicked"},
      {"showInstallFinishScreen", "cancelClicked"},
      {"showNoUpdateAvailableScreen", "cancelClicked"},
      {"showSignInFailAlert", "cancelClicked"},
      {"showUpdateAvailableScreen", "updateNowClicked"},
      {"showORNScreen", "signInComplete"},
      {"showUninstallPreferencesScreen", "keepUninstallPreferencesClicked"},
      {"updateProgress", nullptr},
      {"showMainScreen", nullptr},
  };
  for (const auto& [screen, answer] : cases) {
    std::vector<std::string> sent;
    toWorkflow = &sent;
    MessageGateway gateway;
    gateway.initialize("", &dispatch);
    ViewMediatorSilent view(&gateway, nullptr, ApplicationMode::EsdProduct, nullptr, nullptr);
    view.handleMessage(screen, "");
    view.handleMessage("quit", "");
    view.loadUI();
    std::vector<std::string> expected{"UILoaded"};
    if (answer) expected.push_back(answer);
    EXPECT_EQ(sent, expected) << screen;
    EXPECT_EQ(view.getExitCode(), 0);
    toWorkflow = nullptr;
  }
}

}  // namespace
