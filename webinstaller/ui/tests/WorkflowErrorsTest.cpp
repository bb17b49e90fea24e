// The workflow's errors and alerts through a recording mediator: the error
// table as one data file, the temporary-folder variant, the rules of codes
// 21 and 212, the four ways an alert ends, payloads byte for byte, the
// network-error path on and off the sign-in screens, and the compatibility
// verdicts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace {

using webinstaller::testing::WorkflowTest;
using W = webinstaller::WorkflowManager;

// Strips spaces alone, so tabs and carriage returns stay. For " a b " first is 1 and the last
// non-space is 3, which gives length 3 and "a b". Text made up of spaces has no first non-space
// and comes back empty.
std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Each field is trimmed. An empty field in the middle is kept, but getline yields nothing after a
// final separator: "a||b" gives three fields, "a|b|" gives two. Empty text gives no fields.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::stringstream stream(text);
  std::string field;
  while (std::getline(stream, field, separator)) fields.push_back(trim(field));
  return fields;
}

// A missing member reads as a null value, which iterates as empty, so callers can pass
// alert["errorFixes"] without checking that the key is there.
std::vector<std::string> texts(const Json::Value& array) {
  std::vector<std::string> out;
  for (const Json::Value& item : array) out.push_back(item.asString());
  return out;
}

// GoogleTest builds a new fixture object for each test, so reset() matters where one test runs
// several cases.
class Errors : public WorkflowTest {
 protected:
  // A fresh record before each case of a table.
  void reset() {
    // Nothing here assigns the context flags, the fake parts or the retry counter. A case that
    // depends on one of those has to set it itself after calling reset().
    mediator->clear();
    workflow->clearError();
    std::lock_guard<std::recursive_mutex> lock(workflow->recordLock);
    // The record is replaced and its state set under one lock, so code that takes the same lock
    // can't see the default record without its state. Tests that need another state must set it
    // after reset(), not before.
    workflow->workflowData = W::WorkflowData();
    workflow->workflowData.state = W::SHOW_MAIN_SCREEN;
  }
};

// A row holds, in order: code, recoverable flag, error type, title, comma-separated fixes, the
// code kept in the record, and the primary button. A "-" means an empty title, or no list of
// fixes.
TEST_F(Errors, TheTableAsTheAlertShowsIt) {
  std::ifstream file(std::string(WEBINSTALLER_UI_TEST_DATA) + "/workflow-errors.txt");
  ASSERT_TRUE(file) << WEBINSTALLER_UI_TEST_DATA;
  std::string line;
  int rows = 0;
  while (std::getline(file, line)) {
    // The mark must be the first character. An indented comment or a line of spaces goes on to the
    // field count, where it fails unless it happens to split into seven.
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = split(line, '|');
    // A fatal check, because the lines below index up to f[6]. A row whose last column is left
    // empty, with no space after the separator, splits into six fields and stops here.
    ASSERT_EQ(f.size(), 7u) << line;
    SCOPED_TRACE(line);
    ++rows;
    reset();
    // The code is passed as a number but compared further down as the text of the row, so it has
    // to be written in the table just as the alert prints it.
    const int32_t code = std::stoi(f[0]);
    const bool recoverable = f[1] == "1";
    workflow->handleWorkflowError(code, recoverable);
    // Comparing the whole list of names also proves that one message was sent and no more. It is
    // fatal since the checks below read that message.
    ASSERT_EQ(mediator->names(), std::vector<std::string>{"showErrorAlert"});
    const Json::Value alert = mediator->lastJson("showErrorAlert");
    EXPECT_EQ(alert["errorType"].asString(), f[2]);
    EXPECT_EQ(alert["errorTitle"].asString(), f[3] == "-" ? "" : f[3]);
    EXPECT_EQ(texts(alert["errorFixes"]), f[4] == "-" ? std::vector<std::string>{} : split(f[4], ','));
    // texts() returns an empty list for a missing key and for an empty array alike. This check
    // tells them apart: a row with "-" requires the key to be absent.
    EXPECT_EQ(alert.isMember("errorFixes"), f[4] != "-");
    EXPECT_EQ(alert["errorCode"].asString(), f[0]);
    EXPECT_EQ(alert["buttonsData"]["primaryButtonStr"].asString(), f[6]);
    const W::WorkflowData after = record();
    EXPECT_EQ(std::string(after.shownErrorCode), f[5]);
    EXPECT_EQ(after.uiAction, W::UI_ACTION_WAIT);
    // Once the alert is up the pending code is back to 0, and the code survives as shownErrorCode.
    // The recoverable proxy error differs: it keeps its 212 while the prompt waits.
    EXPECT_EQ(after.errorCode, 0);
    EXPECT_EQ(after.recoverable, recoverable ? 1 : 0);
  }
  // A data file with no rows would pass the loop without checking anything, so at least 61 rows
  // must have been read.
  EXPECT_GT(rows, 60);
  // Code 0 shows nothing.
  reset();
  workflow->handleWorkflowError(0, true);
  EXPECT_TRUE(mediator->messages().empty());
  EXPECT_EQ(record().uiAction, W::UI_ACTION_NONE);
}

// A full disk's alert carries what the run knows: the free space where the
// failed step writes, and the desktop app's packages as the least it needs.
TEST_F(Errors, DiskSpaceAlertsCarryTheFiguresTheRunKnows) {
  // Sizes are in bytes and round up to a whole unit: 40 << 20 is exactly 40 MB, one byte over 12
  // GB becomes 13 GB, and a single byte becomes 1 KB. With a size of 0 no need is stated.
  const struct {
    int32_t code;
    uint64_t packages;
    const char* needed;  // "": not said
  } cases[] = {
      {23, 40ull << 20, "40 MB"},
      {208, (12ull << 30) + 1, "13 GB"},
      {23, 1, "1 KB"},
      {208, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.packages));
    reset();
    workflow->zqzApplication.totalAssetSize = c.packages;
    workflow->handleWorkflowError(c.code, false);
    const Json::Value alert = mediator->lastJson("showErrorAlert");
    Json::Value figures;
    // errorParam is a string that itself holds JSON, so it takes a second parse. A "needed" that
    // is missing reads as "", which is what the last case expects.
    ASSERT_TRUE(Json::Reader().parse(alert["errorParam"].asString(), figures)) << alert["errorParam"];
    EXPECT_EQ(figures["needed"].asString(), c.needed);
    // The free space depends on the machine running the test, so just its form is checked: digits,
    // one space and a unit, with nothing before or after.
    EXPECT_TRUE(std::regex_match(figures["free"].asString(), std::regex("[0-9]+ (KB|MB|GB)")))
        << figures["free"];
    EXPECT_NE(alert["appendParamsAtEnd"].asString(), "true");
  }
  // Other codes carry no figures.
  reset();
  workflow->handleWorkflowError(46, true);
  EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorParam"].asString(), "");
}

TEST_F(Errors, RefusedTemporaryFolderShowsK702) {
  namespace fs = std::filesystem;
  // A tmp that is no folder refuses the probe and has the wrong mode.
  fs::remove_all(box.path("/tmp"));
  // A plain file takes the folder's place, so nothing can be created beneath it. Its mode 0644 is
  // 420 in decimal, the figure found in the expected texts; likewise 01777 is 1023.
  box.writeFile("/tmp", "");
  fs::permissions(box.path("/tmp"), fs::perms(0644));
  struct Case {
    int32_t code;
    bool privateTmp;  // the root has a private/tmp of its own
    const char* errorText;
  } cases[] = {
      {81, false, "privateTmp:420||tmp:420"},
      {1, true, "privateTmp:1023||tmp:420"},
  };
  // The case with a private/tmp must come last, because the folder it makes stays for the rest of
  // the test. Without that folder, the privateTmp figure equals the one for tmp.
  for (const Case& c : cases) {
    reset();
    if (c.privateTmp) fs::permissions(box.makeDir("/private/tmp"), fs::perms(01777));
    workflow->handleWorkflowError(c.code, true);
    const Json::Value alert = mediator->lastJson("showErrorAlert");
    EXPECT_EQ(alert["errorType"].asString(), "qzi.error.install.fileExtraction");
    EXPECT_EQ(alert["errorTitle"].asString(), "qzi.error.info.generic.title");
    EXPECT_EQ(texts(alert["errorFixes"]), (std::vector<std::string>{"runDiskUtility", "restartMachine"}));
    // The alert carries 702 in place of the code passed in, both for 81 and for 1. The record
    // holds the same number with a K in front.
    EXPECT_EQ(alert["errorCode"].asString(), "702");
    const W::WorkflowData after = record();
    EXPECT_EQ(std::string(after.shownErrorCode), "K702");
    EXPECT_EQ(std::string(after.errorText), c.errorText);
  }
  // Other codes never look at the folder.
  reset();
  // The broken tmp is still in place here, so the plain P22 and the empty errorText come from the
  // code and not from a repaired folder.
  workflow->handleWorkflowError(22, false);
  EXPECT_EQ(std::string(record().shownErrorCode), "P22");
  EXPECT_EQ(record().errorText[0], 0);
  // Puts a real folder with mode 01777 back where the file stood.
  fs::remove(box.path("/tmp"));
  fs::permissions(box.makeDir("/tmp"), fs::perms(01777));
}

// With installMode 1, code 21 is worded for this media and passes the version of zqzApplication as
// its parameter.
TEST_F(Errors, CompatibilityErrorOfTheDesktopAppOnlyMedia) {
  context->installMode = 1;
  context->configXml.setValueForKey("qrpCode", "kqzk");
  workflow->zqzApplication.zqzVersion = "6.4.0.361";
  workflow->handleWorkflowError(21, false);
  const Json::Value alert = mediator->lastJson("showErrorAlert");
  EXPECT_EQ(alert["errorType"].asString(), "qzi.error.init.compatibility.esd");
  EXPECT_EQ(alert["errorParam"].asString(), "6.4.0.361");

  // A silent run prints the line without a code, in either variant.
  for (int32_t mode : {1, 0}) {
    reset();
    context->installMode = mode;
    context->silentMode = true;
    ::testing::internal::CaptureStdout();
    workflow->handleWorkflowError(21, false);
    // GetCapturedStdout also ends the capture, so it has to run once per pass before the next
    // CaptureStdout. Besides printing the line, the silent run moves to TERMINATE_QBT and sends no
    // message.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Installation failed with error code: \n");
    EXPECT_EQ(workflow->getCurrentState(), W::TERMINATE_QBT);
    EXPECT_TRUE(mediator->messages().empty());
  }
}

// A recoverable 212 opens the proxy prompt instead of an error alert. The record then waits on two
// things, the user's action and the package library request.
TEST_F(Errors, RecoverableProxyErrorAsksForCredentials) {
  workflow->handleWorkflowError(212, true);
  EXPECT_EQ(mediator->names(), std::vector<std::string>{"showProxyAlert"});
  W::WorkflowData after = record();
  EXPECT_EQ(after.uiAction, W::UI_ACTION_WAIT);
  EXPECT_EQ(after.packageLibraryRequest, W::PKR_REQUEST_WAIT);
  EXPECT_EQ(after.errorCode, 212);
  // The copy last sent must equal the current record, so a field changed after sending would fail
  // here.
  EXPECT_TRUE(W::isSameWorkflowData(workflow->lastSentWorkflowData, after));

  // A stub run takes the prompt's answer at once: the state's retry step.
  reset();
  context->stubMode = true;
  // Set after reset(), which puts the main screen's state in the record. The prompt is still sent,
  // and the state goes on from CHECK_FOR_NETWORK to CHECK_FOR_PLATFORM_COMPATIBILITY within the
  // same call.
  workflow->setCurrentState(W::CHECK_FOR_NETWORK);
  workflow->handleWorkflowError(212, true);
  EXPECT_EQ(mediator->names(), std::vector<std::string>{"showProxyAlert"});
  EXPECT_EQ(workflow->getCurrentState(), W::CHECK_FOR_PLATFORM_COMPATIBILITY);
}

// The same alert is raised in four kinds of run. With a UI it is sent and waits; a stub run
// records the code and terminates; a silent run prints it and terminates; while logs are
// collected, the checked fields stay as they were.
TEST_F(Errors, FourWaysAnAlertEnds) {
  enum Run { UI, STUB, SILENT, COLLECTING_LOGS };
  struct Case {
    Run run;
    int32_t state;
    int32_t errorCode;
    uint8_t recoverable;
    const char* shown;
    int32_t uiAction;
    bool message;
    const char* printed;
  } cases[] = {
      {UI, W::SHOW_MAIN_SCREEN, 0, 1, "P210", W::UI_ACTION_WAIT, true, ""},
      {STUB, W::TERMINATE_QBT, 210, 0, "P210", W::UI_ACTION_NONE, false, ""},
      {SILENT, W::TERMINATE_QBT, 5, 1, "", W::UI_ACTION_NONE, false,
       "Installation failed with error code: 210\n"},
      {COLLECTING_LOGS, W::SHOW_MAIN_SCREEN, 5, 1, "", W::UI_ACTION_NONE, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    reset();
    // Each flag is assigned in every case, true or false, so none is left over from the case
    // before.
    context->stubMode = c.run == STUB;
    context->silentMode = c.run == SILENT;
    workflow->lwtRunning = c.run == COLLECTING_LOGS;
    {
      std::lock_guard<std::recursive_mutex> lock(workflow->recordLock);
      // The seed 5 shows what happened to the pending code: 0 means it was cleared (UI), 210 that
      // it was replaced (stub), and 5 that it was left alone (silent, collecting logs).
      workflow->workflowData.errorCode = 5;
    }
    ::testing::internal::CaptureStdout();
    workflow->showErrorAlert("qzi.error.download.generic", webinstaller::BUTTONS_RETRY, "210", "",
                             "", "", false, {}, 1, "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    const W::WorkflowData after = record();
    EXPECT_EQ(after.state, c.state);
    EXPECT_EQ(after.errorCode, c.errorCode);
    EXPECT_EQ(after.recoverable, c.recoverable);
    EXPECT_EQ(std::string(after.shownErrorCode), c.shown);
    EXPECT_EQ(after.uiAction, c.uiAction);
    EXPECT_EQ(mediator->names().size(), c.message ? 1u : 0u);
  }
}

// JsonCpp writes the members of an object in sorted order, which is why the keys run
// alphabetically. The closing newline is part of the payload. Most flags are the strings "true"
// and "false"; those in lwtData are real booleans.
TEST_F(Errors, AlertPayloadsByteForByte) {
  // An alert that can't be retried has no secondaryButtonStr, yet secondaryButtonActionStr is
  // still sent, and both actions quit.
  workflow->handleWorkflowError(48, false);
  EXPECT_EQ(mediator->lastData("showErrorAlert"),
            "{\"appendChatClientLink\":\"true\",\"appendParamsAtEnd\":\"false\",\"buttonsData\":"
            "{\"primaryButtonActionStr\":\"onQuit\",\"primaryButtonStr\":\"quitInstallation\","
            "\"secondaryButtonActionStr\":\"onQuit\",\"showQuitConfirm\":\"false\"},\"errorCode\":"
            "\"48\",\"errorFixes\":[\"disableAntivirus\",\"quitAndRestart\"],\"errorParam\":\"\","
            "\"errorTitle\":\"qzi.error.info.generic.title\",\"errorType\":"
            "\"qzi.error.install.fileExtraction\",\"lwtData\":{\"enableLwt\":false,"
            "\"lwtConsentPrechecked\":true},\"moreInfoLink\":\"\"}\n");
  reset();
  // The retry alert names both buttons and asks to confirm quitting. It has no fixes, so the
  // errorFixes key is left out rather than sent empty.
  workflow->handleWorkflowError(207, true);
  EXPECT_EQ(mediator->lastData("showErrorAlert"),
            "{\"appendChatClientLink\":\"true\",\"appendParamsAtEnd\":\"false\",\"buttonsData\":"
            "{\"primaryButtonActionStr\":\"onConfirm\",\"primaryButtonStr\":\"retry\","
            "\"secondaryButtonActionStr\":\"onQuit\",\"secondaryButtonStr\":\"quitInstallation\","
            "\"showQuitConfirm\":\"true\"},\"errorCode\":\"207\",\"errorParam\":\"\","
            "\"errorTitle\":\"\",\"errorType\":\"qzi.error.download.serverUnresponsive\","
            "\"lwtData\":{\"enableLwt\":false,\"lwtConsentPrechecked\":true},\"moreInfoLink\":\"\"}\n");
  reset();
  // Called directly so that each text can be traced to its key: "p" is errorParam, "t" errorTitle,
  // "link" moreInfoLink, true appendParamsAtEnd, and "more" additionalErrorDescription, a key the
  // two payloads above lack.
  workflow->showErrorAlert("qzi.error.x", webinstaller::BUTTONS_CONTINUE_ONLY, "", "p", "t", "link",
                           true, {}, 0, "more");
  EXPECT_EQ(mediator->lastData("showErrorAlert"),
            "{\"additionalErrorDescription\":\"more\",\"appendChatClientLink\":\"true\","
            "\"appendParamsAtEnd\":\"true\",\"buttonsData\":{\"primaryButtonActionStr\":"
            "\"onConfirm\",\"primaryButtonStr\":\"continue\",\"secondaryButtonActionStr\":"
            "\"onQuit\",\"showQuitConfirm\":\"true\"},\"errorCode\":\"\",\"errorParam\":\"p\","
            "\"errorTitle\":\"t\",\"errorType\":\"qzi.error.x\",\"lwtData\":{\"enableLwt\":false,"
            "\"lwtConsentPrechecked\":true},\"moreInfoLink\":\"link\"}\n");
  EXPECT_EQ(record().shownErrorCode[0], 0);  // no code, no shown code
}

TEST_F(Errors, NetworkErrorsOnTheSignInScreenRetryTwiceThenAlert) {
  workflow->setCurrentScreen(W::PAVO_SCREEN);
  // The first two failures each reload the sign-in page, and the third raises the alert: three
  // calls, two loads, one message.
  for (int i = 0; i < 3; ++i) workflow->handleNetworkError("sign-in page failed");
  const auto loads = mediator->signInLoads();
  ASSERT_EQ(loads.size(), 2u);
  // Just a lower bound on the pause between the reloads, so a slow machine can't fail it.
  EXPECT_GE(loads[1] - loads[0], std::chrono::milliseconds(950));
  ASSERT_EQ(mediator->names(), std::vector<std::string>{"showErrorAlert"});
  EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorType"].asString(),
            "qzi.error.generic.serverUnreachable");
  W::WorkflowData after = record();
  EXPECT_EQ(std::string(after.errorText), "CDN_SERVER_SUCCESS");
  EXPECT_EQ(after.errorDescription, "sign-in page failed");
  // The alert leaves the counter at 0, not at the number of reloads made.
  EXPECT_EQ(workflow->networkRetryCount, 0);

  // A pending action holds the reload; this thread leaves it to the workflow's.
  reset();
  workflow->setCurrentScreen(W::PAVO_SCREEN);
  // Set after reset(), which would otherwise wipe it with the rest of the record. The call must
  // neither load the page nor use up the pending action.
  workflow->setCurrentUIAction(W::UI_ACTION_RETRY);
  workflow->handleNetworkError("again");
  EXPECT_EQ(mediator->signInLoads().size(), 0u);
  EXPECT_EQ(workflow->getCurrentUIAction(), W::UI_ACTION_RETRY);

  // Elsewhere the first failure alerts, worded by the network's state.
  reset();
  // Cleared by hand because the calls above may have moved it and reset() doesn't assign it. The
  // check for 0 at the end then shows that a failure on the main screen isn't counted as a retry.
  workflow->networkRetryCount = 0;
  parts.networkState = 3;
  parts.probedNetworkState = 3;
  workflow->setCurrentScreen(W::MAIN_SCREEN);
  workflow->handleNetworkError("");
  const Json::Value alert = mediator->lastJson("showErrorAlert");
  EXPECT_EQ(alert["errorType"].asString(), "qzi.error.generic.networkUnavailable");
  EXPECT_EQ(alert["errorTitle"].asString(), "qzi.error.generic.networkUnavailable.title");
  EXPECT_EQ(texts(alert["errorFixes"]), std::vector<std::string>{"checkNetwork"});
  EXPECT_EQ(std::string(record().errorText), "CDN_SERVER_ERROR");
  EXPECT_EQ(workflow->networkRetryCount, 0);
}

TEST_F(Errors, CompatibilityVerdicts) {
  // {minOS} appears twice so that the test proves both places are filled in. With the product name
  // below and 11.0 the text becomes "Lumen needs 11.0; 11.0".
  mediator->translations["qzi.error.product.update.details"] = "{appName} needs {minOS}; {minOS}";
  context->configXml.setValueForKey("productName", "Lumen");
  // Verdict 9 passes just as 0 does. Verdict 1 is worded in three ways: generic with neither
  // detail, by the minimum system when one is given, and by the failing messages when the severity
  // is 1. Verdicts 2 to 4 raise dialogs that leave no shown code.
  struct Case {
    int32_t verdict;
    int32_t severity;
    const char* minimumOS;
    const char* event;
    const char* type;
    int32_t result;
    const char* errorText;
    const char* message;  // errorType of the dialog; empty: none
    std::vector<std::string> fixes;
    const char* shown;
  } cases[] = {
      {0, -1, "", "qbt-compatibility-check-pass", "current-version-compatible", 1, "", "", {}, ""},
      {9, -1, "", "qbt-compatibility-check-pass", "current-version-compatible", 1, "", "", {}, ""},
      {1, -1, "", "qbt-compatibility-check-fail", "not-compatible", 0, "not-compatible-generic",
       "qzi.error.init.compatibility.product.generic", {"product.generic"}, "P21"},
      {1, -1, "11.0", "qbt-compatibility-check-fail", "not-compatible", 0, "not-compatible-minOs",
       "qzi.error.product.updateRequired", {"Lumen needs 11.0; 11.0"}, "P21"},
      {1, 1, "", "qbt-compatibility-check-fail", "not-compatible", 0, "not-compatible",
       "qzi.error.product.updateRequired", {"GPU too old", "Too little memory"}, "P21"},
      {2, -1, "", "qbt-compatibility-check-old-version", "older-version-compatible", 0,
       "older-version-compatible", "qzi.error.init.compatibility.product.olderVersionAvailable", {},
       ""},
      {3, -1, "", "qbt-compatibility-check-permissive", "partially-compatible", 0,
       "permissive-compatible", "qzi.error.init.compatibility.product.permissive", {}, ""},
      {4, -1, "", "qbt-compatibility-check-old-version-permissive",
       "older-version-partially-compatible", 0, "older-version-permissive-compatible",
       "qzi.error.init.compatibility.product.olderVersionPermissive", {}, ""},
  };
  // The payload compared after the loop is the one from the last row, verdict 4, so a row added at
  // the end changes what that check sees.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorText);
    reset();
    // The events belong to the fake parts, which reset() doesn't clear; without this the count of
    // one below would fail from the second case on.
    parts.events.clear();
    parts.verdict = c.verdict;
    parts.verdictSeverity = c.severity;
    parts.minimumOSVersion = c.minimumOS;
    // Given in all cases, but expected just in the row with severity 1, so the other rows also
    // prove that the messages don't leak into their fixes.
    parts.failingMessages = {"GPU too old", "Too little memory"};
    EXPECT_EQ(workflow->handleCompatibilityResult(), c.result);
    ASSERT_EQ(parts.events.size(), 1u);
    EXPECT_EQ(parts.events[0].contextGuid, c.event);
    EXPECT_EQ(parts.events[0].subcategory, "Boot Strap");
    EXPECT_EQ(parts.events[0].type, "detect");
    EXPECT_EQ(parts.events[0].subtype, "system");
    EXPECT_EQ(parts.events[0].value, c.type);
    const W::WorkflowData after = record();
    EXPECT_EQ(std::string(after.errorText), c.errorText);
    EXPECT_EQ(std::string(after.shownErrorCode), c.shown);
    // Compatible verdicts raise no dialog, so there is no alert to read and the remaining checks
    // are skipped.
    if (!*c.message) {
      EXPECT_TRUE(mediator->messages().empty());
      continue;
    }
    const Json::Value alert = mediator->lastJson("showErrorAlert");
    EXPECT_EQ(alert["errorType"].asString(), c.message);
    EXPECT_EQ(texts(alert["errorFixes"]), c.fixes);
    EXPECT_EQ(after.uiAction, W::UI_ACTION_WAIT);
  }
  // The information dialogs are worded with their own buttons.
  EXPECT_EQ(mediator->lastData("showErrorAlert"),
            "{\"buttonsData\":{\"primaryButtonActionStr\":\"onConfirm\",\"primaryButtonStr\":"
            "\"continueInstall\",\"secondaryButtonActionStr\":\"onQuit\",\"secondaryButtonStr\":"
            "\"quit\",\"showQuitConfirm\":\"false\"},\"dialogType\":\"information\",\"errorTitle\":"
            "\"qzi.error.init.compatibility.product.olderVersionAvailable.title\",\"errorType\":"
            "\"qzi.error.init.compatibility.product.olderVersionPermissive\",\"lwtData\":"
            "{\"enableLwt\":false,\"lwtConsentPrechecked\":false}}\n");
}

// In an ordinary run a lost connection isn't treated as a failure: the state moves on to
// POST_PRODUCT_INSTALL, with no alert and no error event.
TEST_F(Errors, DesktopServiceConnectionLost) {
  workflow->setCurrentState(W::INSTALLING_PRODUCT);
  workflow->handleZDSConnectionError("progress-timeout");
  EXPECT_EQ(workflow->getCurrentState(), W::POST_PRODUCT_INSTALL);
  EXPECT_TRUE(mediator->messages().empty());
  EXPECT_TRUE(parts.errorEvents.empty());

  // An in-app install stops on the error screen and reports 711.
  context->configXml.setValueForKey("isInAppInstaller", "true");
  // The third number, 63, comes back below as the event's "event.count".
  workflow->setProgressData({1, 2, 63});
  // The first half left the state at POST_PRODUCT_INSTALL, so it is set back before the second
  // loss.
  workflow->setCurrentState(W::INSTALLING_PRODUCT);
  workflow->handleZDSConnectionError("registerAck-timeout");
  EXPECT_EQ(workflow->getCurrentState(), W::PRODUCT_INSTALL_ERROR);
  const Json::Value alert = mediator->lastJson("showErrorAlert");
  EXPECT_EQ(alert["errorType"].asString(), "qzi.error.product.noProgress");
  EXPECT_EQ(alert["errorTitle"].asString(), "qzi.error.product.noProgress.title");
  EXPECT_EQ(texts(alert["errorFixes"]),
            (std::vector<std::string>{"product.openQZD", "product.quitLaunch"}));
  EXPECT_EQ(alert["buttonsData"]["primaryButtonStr"].asString(), "quitInstallation");
  // 711 goes out in the event alone; the alert leaves no shown code in the record.
  EXPECT_EQ(record().shownErrorCode[0], 0);
  ASSERT_EQ(parts.errorEvents.size(), 1u);
  const auto& event = parts.errorEvents[0];
  EXPECT_EQ(event.subtype, "error");
  EXPECT_EQ(event.code, 711);
  EXPECT_EQ(event.type, "wxm");
  // The reason passed to the handler reaches the event unchanged.
  EXPECT_EQ(event.description, "registerAck-timeout");
  EXPECT_EQ(event.extra, (webinstaller::InterfaceLayer::EventParams{{"event.count", "63"}}));
}

}  // namespace
