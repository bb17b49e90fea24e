// The product install over the message bus: registration and its watchdog
// against the test's end point, the response watchdog, status documents as
// one table, the two confirmations and their answers, and the error table of
// the apps logic's codes through a recording mediator.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "webinstaller/ui/tests/BusFixture.h"

namespace {

using webinstaller::ProductInstallManager;
using webinstaller::testing::BusTest;
using webinstaller::testing::inject;
using webinstaller::testing::wrapperRecord;
using W = webinstaller::WorkflowManager;
using lumora::testing::waitUntil;

// The names of the bus messages. The tests count the register, deregister, perform and confirm
// requests that the manager sends, and play the service by injecting the acknowledgement.
constexpr const char* kRegister = "ferrox.SuiteMessage.zqzk.apps.registerForStatusMessages";
constexpr const char* kDeregister = "ferrox.SuiteMessage.zqzk.apps.deregisterForStatusMessages";
constexpr const char* kAck = "ferrox.SuiteMessage.zqzk.apps.registrationAck";
constexpr const char* kStatus = "ferrox.SuiteMessage.zqzk.apps.status";
constexpr const char* kPerform = "ferrox.SuiteMessage.zqzk.apps.performAppAction";
constexpr const char* kConfirm = "ferrox.SuiteMessage.zqzk.apps.confirmAppAction";

// The defaults name the product and the command the manager acts on; a case passes others to see
// its document ignored. `inner` is put in as it stands, so text with markup characters must be
// escaped by the caller.
std::string statusDoc(const std::string& inner, const std::string& code = "PHSP",
                      const std::string& command = "install") {
  return "<response><qrpCode>" + code + "</qrpCode><status><command>" + command + "</command>" +
         inner + "</status></response>";
}

// An empty id leaves the whole element out, which makes a button that cannot be named in an
// answer.
std::string button(const std::string& id, const std::string& value) {
  return "<confirmationButtons>" + (id.empty() ? "" : "<id>" + id + "</id>") + "<value>" + value +
         "</value></confirmationButtons>";
}

// The id c-17 and the version 2 are fixed so that a test can look for them in the manager's
// answer.
std::string confirmation(const std::string& type, const std::string& body, const std::string& buttons) {
  return statusDoc("<status>needConfirmation</status><confirmationDetails><confirmationID>c-17</confirmationID>"
                   "<confirmationVersion>2</confirmationVersion><confirmationType>" + type +
                   "</confirmationType>" + body + buttons + "</confirmationDetails>");
}

// Each character is replaced once and on its own, so the ampersands this adds are not escaped
// again: "a<b" becomes "a&lt;b".
std::string xmlText(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
  return out;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  // Text of nothing but spaces has no first character to keep, and substr() would throw on npos.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Empty fields in the middle are kept, but one after a last separator is lost: "a||b" gives three
// fields, "a|" gives one. The error table therefore writes "-" where a column has no value.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::stringstream stream(text);
  std::string field;
  while (std::getline(stream, field, separator)) fields.push_back(trim(field));
  return fields;
}

// A missing list arrives as null and gives an empty vector, the same as an empty list.
std::vector<std::string> texts(const Json::Value& array) {
  std::vector<std::string> out;
  for (const Json::Value& item : array) out.push_back(item.asString());
  return out;
}

// The children of the request document's `data`, in order, as name=value.
std::vector<std::string> requestChildren(const std::string& xml) {
  std::vector<std::string> out;
  // The scan is made for flat documents: the content of an element is taken whole, tags included.
  // A document without `data` gives an empty list.
  size_t at = xml.find("<data>");
  while (at != std::string::npos) {
    // `at` is at the start of a tag or at the end of an empty element, so searching from one
    // further finds the next tag. From `<data><command>install</command>` the first round yields
    // "command=install".
    const size_t open = xml.find('<', at + 1);
    if (open == std::string::npos || xml.compare(open, 7, "</data>") == 0) break;
    const size_t close = xml.find('>', open);
    const std::string name = xml.substr(open + 1, close - open - 1);
    const size_t end = xml.find("</" + name + ">", close);
    // Without a closing tag, the name still ends in the slash of `<name/>`. Cutting that off gives
    // "name=".
    if (end == std::string::npos) {  // an empty element, <name/>
      out.push_back(name.substr(0, name.size() - 1) + "=");
      at = close;
      continue;
    }
    out.push_back(name + "=" + xml.substr(close + 1, end - close - 1));
    // The position moves to the closing tag, so the next search starts behind its opening bracket
    // and finds the element after it.
    at = end;
  }
  return out;
}

// The last request the wrapper sent: its name and document.
std::pair<std::string, std::string> lastSent() {
  // Later requests overwrite earlier ones, so the last one remains. With no request in the record
  // both strings are empty.
  std::string name, data;
  for (const std::string& line : wrapperRecord()) {
    if (line.rfind("sendMessage|", 0) != 0) continue;
    const std::vector<std::string> f = split(line, '|');
    name = f[1];
    // The document is cut from the raw line behind the six characters of the marker, because
    // split() would break it at each bar and trim it.
    data = f.size() > 3 ? line.substr(line.find("|ZDCS|") + 6) : "";
  }
  std::string unescaped;
  // The record keeps a request on one line, with line breaks written as a backslash and an n. Only
  // that pair is turned back; any other backslash is copied, also one at the very end.
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\\' && i + 1 < data.size() && data[i + 1] == 'n') {
      unescaped += '\n';
      ++i;
    } else {
      unescaped += data[i];
    }
  }
  return {name, unescaped};
}

// Counts over the whole record, which reset() does not empty. Table cases therefore compare the
// count before and after. The bar after the name keeps a longer name with the same beginning from
// being counted.
size_t sentCount(const std::string& name) {
  size_t n = 0;
  for (const std::string& line : wrapperRecord())
    if (line.rfind("sendMessage|" + name + "|", 0) == 0) ++n;
  return n;
}

class ProductInstall : public BusTest {
 protected:
  // A fresh manager and page before each case of a table.
  void reset(int32_t inState = W::INSTALLING_PRODUCT) {
    // The old manager is destroyed by this assignment, so the plain pointer has to be fetched
    // again on the next line.
    context->productInstallManager = std::make_unique<ProductInstallManager>();
    manager = context->productInstallManager.get();
    mediator->clear();
    workflow->clearError();
    {
      // The block ends the lock before setState() is called.
      std::lock_guard<std::recursive_mutex> lock(workflow->recordLock);
      // A blank record, so that an error code or a user action of the case before can't satisfy
      // the checks of this one.
      workflow->workflowData = W::WorkflowData();
    }
    setState(inState);
  }
  // Used as a condition while waiting, when events may still be added from another thread, so the
  // list is read under its lock.
  bool errorEventWith(const std::string& description) {
    std::lock_guard<std::mutex> lock(parts.mutex);
    for (const auto& e : parts.errorEvents)
      if (e.code == 711 && e.description == description) return true;
    return false;
  }
};

TEST_F(ProductInstall, RegistrationWithoutAcknowledgementTimesOut) {
  // The wait is written before the registration starts. At 20 ms, 25 attempts take about half a
  // second.
  writeSettings({{webinstaller::kSettingAckWaitMilliseconds, "20"}});
  setState(W::INSTALLING_ASYNC_PRODUCT);
  manager->registerWithAppBL();
  ASSERT_TRUE(waitUntil([&] { return errorEventWith("registerAck-timeout"); }));
  // The first registration and 24 re-sends, all of which reached the service.
  ASSERT_TRUE(apps.waitFor(kRegister, 25));
  EXPECT_EQ(sentCount(kRegister), 25u);
  // Every attempt runs out its own wait, the last one too, so there are as many timeouts as
  // registrations.
  EXPECT_EQ(log.count("Inside appsBLAckWaitingThreadProc, AppsBL register Ack TimeOUT"), 25u);
  EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorType"].asString(), "qzi.error.product.noProgress");
  EXPECT_EQ(state(), W::PRODUCT_INSTALL_ERROR);
}

TEST_F(ProductInstall, AcknowledgementStartsTheResponseWatchdog) {
  // The acknowledgement must get through within the first 60 ms, since the test later expects
  // exactly one registration.
  writeSettings({{webinstaller::kSettingAckWaitMilliseconds, "60"},
                 {webinstaller::kSettingResponseWaitMilliseconds, "150"}});
  setState(W::INSTALLING_ASYNC_PRODUCT);
  manager->registerWithAppBL();
  ASSERT_TRUE(apps.waitFor(kRegister));
  ASSERT_TRUE(inject(apps, kAck, ""));
  // The message comes in over the bus, so its effects can be looked at only after the log shows it
  // was handled.
  ASSERT_TRUE(waitUntil([&] { return log.contains("Inside processAppsBLMsg, Regsiter ACK received."); }));
  EXPECT_TRUE(manager->responseThreadRunning);
  // The test takes the place of the workflow here and moves on to the product's install. No status
  // follows, so the 150 ms run out.
  setState(W::INSTALLING_PRODUCT);
  manager->startProductInstall();
  ASSERT_TRUE(waitUntil([&] { return errorEventWith("progress-timeout"); }));
  EXPECT_TRUE(log.contains("Inside appsBLResponseWaitingThreadProc, AppsBL response TimeOUT"));
  // Giving up on the service also ends the subscription to its messages.
  ASSERT_TRUE(apps.waitFor(kDeregister));
  // The acknowledgement ended the registration watchdog: no re-send came.
  EXPECT_EQ(apps.count(kRegister), 1u);
  EXPECT_EQ(state(), W::PRODUCT_INSTALL_ERROR);
  EXPECT_FALSE(errorEventWith("registerAck-timeout"));
}

TEST_F(ProductInstall, StatusDocuments) {
  struct Case {
    const char* name;
    std::string document;
    std::vector<std::string> page;  // names of the page's messages, progress as "updateProductProgress=37"
    int32_t stateAfter;
    bool deregistered;
    const char* logLine;  // a line the case must log; empty: none
  };
  // Most cases leave the state as reset() set it.
  const int32_t same = W::INSTALLING_PRODUCT;
  // The spelling of a status counts: "Finishing" is unknown and ignored, while "Finsihing" moves
  // the progress, so neither may be corrected. A full percent, "Completed" and "alreadyInstalled"
  // each end the install and deregister. A failure with 131 shows nothing here, while 133 raises
  // an alert. A percent of 101 is dropped, not cut to 100.
  const Case cases[] = {
      {"other product", statusDoc("<status>Completed</status><totalProgressPercent>100</totalProgressPercent>", "ZZZZ"),
       {}, same, false, "Inside parseStatusMsg, QrpCode is different, no need to process"},
      {"uninstall", statusDoc("<status>Completed</status><totalProgressPercent>100</totalProgressPercent>", "PHSP", "uninstall"),
       {}, same, false, "Inside parseStatusMsg, No Need to handle command : uninstall"},
      {"progress 37", statusDoc("<status>inProgress</status><totalProgressPercent>37</totalProgressPercent>"),
       {"updateProductProgress=37"}, same, false, "Inside parseStatusMsg, status from AppsBL : inProgress "},
      {"no percent", statusDoc("<status>inProgress</status>"), {}, same, false, ""},
      {"percent above 100", statusDoc("<status>inProgress</status><totalProgressPercent>101</totalProgressPercent>"),
       {}, same, false, ""},
      {"failed 131", statusDoc("<status>Failed</status><errorDetails><errorCode>131</errorCode></errorDetails>"),
       {}, same, false, ""},
      {"failed 133", statusDoc("<status>Failed</status><errorDetails><errorCode>133</errorCode></errorDetails>"),
       {"showErrorAlert"}, same, false, ""},
      {"100 in progress", statusDoc("<status>inProgress</status><totalProgressPercent>100</totalProgressPercent>"),
       {"updateProductProgress=100"}, W::POST_PRODUCT_INSTALL, true, ""},
      {"Finishing", statusDoc("<status>Finishing</status><totalProgressPercent>95</totalProgressPercent>"),
       {}, same, false, "Inside parseStatusMsg, status not found, ignore case : Finishing "},
      {"Finsihing", statusDoc("<status>Finsihing</status><totalProgressPercent>95</totalProgressPercent>"),
       {"updateProductProgress=95"}, same, false, ""},
      {"extracting", statusDoc("<status>Extracting</status>"), {"updateProductExtractProgress"}, same, false, ""},
      {"completed", statusDoc("<status>Completed</status>"), {}, W::POST_PRODUCT_INSTALL, true, ""},
      {"already installed", statusDoc("<status>alreadyInstalled</status>"), {}, W::POST_PRODUCT_INSTALL, true, ""},
      {"confirmation without type", statusDoc("<status>needConfirmation</status><confirmationDetails/>"),
       {}, same, false, "Inside parseStatusMsg, confirmationType not present"},
      {"not XML", "<response>", {}, same, false, "Inside parseStatusMsg, Not able to init with XML String"},
      {"not cancelable", statusDoc("<status>Waiting</status><cancelable>false</cancelable>"), {}, same, false,
       "Cancel Button state updated 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Log and request record run on through all the cases, so only what this case adds may be
    // counted.
    const size_t deregisters = sentCount(kDeregister);
    const size_t logged = c.logLine[0] ? log.count(c.logLine) : 0;
    // The handler is called directly and not through the bus, so its results can be checked at
    // once, without waiting.
    manager->processAppsBLMsg(ProductInstallManager::APPSBL_STATUS, c.document);
    std::vector<std::string> page;
    for (const auto& m : mediator->messages())
      page.push_back(m.name == "updateProductProgress" ? m.name + "=" + m.data : m.name);
    EXPECT_EQ(page, c.page);
    EXPECT_EQ(state(), c.stateAfter);
    // Ending the install must deregister exactly once, and any other status must not do so at all.
    EXPECT_EQ(sentCount(kDeregister) - deregisters, c.deregistered ? 1u : 0u);
    if (c.logLine[0]) {
      EXPECT_EQ(log.count(c.logLine), logged + 1);
    }
  }
  // 133 is shown as the apps logic's C133.
  reset();
  // 1 is the type of a status message.
  manager->processAppsBLMsg(1, statusDoc("<status>Failed</status><errorDetails><errorCode>133</errorCode></errorDetails>"));
  EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorType"].asString(), "qzi.error.product.diskSpace.location");
  EXPECT_EQ(std::string(record().shownErrorCode), "C133");
  // While the alert is up the manager waits for the person's answer.
  EXPECT_TRUE(manager->isWaitingForUser());
  // Empty data and unknown types, and a status after the install.
  manager->processAppsBLMsg(1, "");
  EXPECT_TRUE(log.contains("Inside processAppsBLMsg, Status Msg Empty."));
  manager->processAppsBLMsg(5, "x");
  EXPECT_TRUE(log.contains("Inside processAppsBLMsg, undefined MsgType."));
  // A report that comes after the install is done is logged but must not move the page back.
  reset(W::POST_PRODUCT_INSTALL);
  manager->processAppsBLMsg(1, statusDoc("<status>inProgress</status><totalProgressPercent>50</totalProgressPercent>"));
  EXPECT_TRUE(log.contains("Got progress message after product installation is done."));
  EXPECT_TRUE(mediator->messages().empty());
}

TEST_F(ProductInstall, ConflictingProcessIsShownEscapedAndAnsweredWithTheContinueButton) {
  reset();
  // Four buttons test the choice: one cancels, one continues but has no id, and two continue with
  // one. The first that both continues and has an id is taken, so the answer below names b-go.
  manager->processAppsBLMsg(1, confirmation("ConflictingProcess",
                                            "<confirmationBody><conflictingProcessesList>Lumen &lt;Helper&gt; &amp; Co"
                                            "</conflictingProcessesList></confirmationBody>",
                                            button("b-quit", "cancel") + button("", "continue") +
                                                button("b-go", "continue") + button("b-late", "continue")));
  const Json::Value alert = mediator->lastJson("showErrorAlert");
  EXPECT_EQ(alert["errorType"].asString(), "qzi.error.product.conflictingProcess");
  // The document's entities are still entities in the alert, so the name arrives there as text and
  // not as markup.
  EXPECT_EQ(alert["errorParam"].asString(), "Lumen &lt;Helper&gt; &amp; Co");
  EXPECT_EQ(alert["appendParamsAtEnd"].asString(), "true");
  EXPECT_EQ(std::string(record().shownErrorCode), "C131");
  EXPECT_TRUE(manager->confirmationPending);
  EXPECT_TRUE(manager->errorShown);

  // The user's retry answers the confirmation.
  manager->productPerformAction(ProductInstallManager::ACTION_INSTALL);
  // With a confirmation pending, the same install action sends the answer to it instead of a plain
  // request.
  const auto [name, xml] = lastSent();
  EXPECT_EQ(name, kConfirm);
  // The helper keeps the order of the elements, so this checks their order too. The id, version
  // and button come from the confirmation, and the command from its type.
  EXPECT_EQ(requestChildren(xml),
            (std::vector<std::string>{"confirmationQRPCode=PHSP", "confirmationType=ConflictingProcess",
                                      "confirmationVersion=2", "confirmationValue=b-go", "confirmationID=c-17",
                                      "command=conflict", "qrpCode=PHSP", "version=26.0"}));
  // The answer ends the wait for the person and starts the watchdog again, as the service is now
  // the one to reply.
  EXPECT_FALSE(manager->isWaitingForUser());
  EXPECT_TRUE(manager->responseThreadRunning);
  ASSERT_TRUE(apps.waitFor(kConfirm));

  // A plain request and a cancel afterwards.
  manager->productPerformAction(ProductInstallManager::ACTION_INSTALL);
  // The confirmation was used up by the first answer, so the same action is now an ordinary
  // request.
  EXPECT_EQ(lastSent().first, kPerform);
  EXPECT_EQ(requestChildren(lastSent().second),
            (std::vector<std::string>{"command=install", "qrpCode=PHSP", "version=26.0"}));
  // The watchdog from the answer is still running, and a second one is not started beside it.
  EXPECT_TRUE(log.contains("Inside startAppsBLResponseThread, Thread already running."));
  manager->productPerformAction(ProductInstallManager::ACTION_CANCEL);
  EXPECT_EQ(requestChildren(lastSent().second),
            (std::vector<std::string>{"command=cancel", "qrpCode=PHSP", "version=26.0"}));
}

TEST_F(ProductInstall, ReaderUninstallConfirmation) {
  // The name stands in the text twice, so replacing only its first occurrence would fail.
  mediator->translations["qzi.error.product.interOPConfirmation"] =
      "Remove {errorParam} so that {appName} {version} can install. {errorParam}?";
  struct Case {
    const char* productName;  // null: no element
    const char* shown;
  };
  // The name is escaped once for the page: "<Pro>" becomes "&lt;Pro&gt;" and its ampersands are
  // left alone. Without a name in the document, "Folio Reader" is used.
  const Case cases[] = {
      {"Folio <Pro>", "Remove Folio &lt;Pro&gt; so that Lumen Studio 26.0 can install. Folio &lt;Pro&gt;?"},
      {nullptr, "Remove Folio Reader so that Lumen Studio 26.0 can install. Folio Reader?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    reset();
    // A std::string must not be built from null, so the case without a name uses an empty one, and
    // the element is left out below.
    const std::string name = xmlText(c.productName ? c.productName : "");
    manager->processAppsBLMsg(
        1, confirmation("JWPRUninstallInfo",
                        c.productName ? "<additionalData><uninstallProductName>" + name +
                                            "</uninstallProductName></additionalData>"
                                      : "",
                        button("b-ok", "continue")));
    const Json::Value dialog = mediator->lastJson("showErrorAlert");
    EXPECT_EQ(dialog["dialogType"].asString(), "confirmation");
    // Here the type carries the finished sentence, with the placeholders filled in, and not a
    // translation key.
    EXPECT_EQ(dialog["errorType"].asString(), c.shown);
    EXPECT_EQ(dialog["errorTitle"].asString(), "qzi.error.product.interOPConfirmation.title");
    EXPECT_EQ(dialog["buttonsData"]["primaryButtonStr"].asString(), "continue");
    // Continue is the only answer offered, so the second label must be absent and not just empty.
    EXPECT_FALSE(dialog["buttonsData"].isMember("secondaryButtonStr"));
    EXPECT_EQ(std::string(record().shownErrorCode), "C714");
    EXPECT_EQ(record().uiAction, W::UI_ACTION_WAIT);
    EXPECT_TRUE(manager->isWaitingForUser());
  }
  // The answer names the reader's uninstall.
  manager->productPerformAction(0);
  // Position 5 is the command, behind the five fields of the confirmation. reset() ran before each
  // case, so this answers the last one.
  EXPECT_EQ(requestChildren(lastSent().second)[5], "command=jwprUninstallInfo");
}

TEST_F(ProductInstall, NextProgressEndsTheWaitAndRestartsTheWatchdog) {
  reset();
  manager->processAppsBLMsg(1, confirmation("JWPRUninstallInfo", "", button("b-ok", "continue")));
  ASSERT_TRUE(manager->confirmationPending);
  // The watchdog rests while the person reads the question, otherwise a slow answer would count as
  // silence of the service.
  EXPECT_FALSE(manager->responseThreadRunning);
  // The service goes on without an answer, and its progress takes the question back.
  manager->processAppsBLMsg(1, statusDoc("<status>inProgress</status><totalProgressPercent>40</totalProgressPercent>"));
  EXPECT_FALSE(manager->isWaitingForUser());
  EXPECT_TRUE(manager->responseThreadRunning);
  // The code of the question is cleared with it, so it is no longer recorded as shown.
  EXPECT_EQ(std::string(record().shownErrorCode), "");
  EXPECT_EQ(mediator->lastData("updateProductProgress"), "40");
}

TEST_F(ProductInstall, UnanswerableConfirmationsAreDropped) {
  struct Case {
    const char* name;
    std::string document;
    const char* line;
  };
  // The first case has a button with an id that cancels and one that continues without an id, so
  // no usable id remains. The other two can be answered, but one has nothing to show and the other
  // is of a type that is not handled.
  const Case cases[] = {
      {"no continue button", confirmation("ConflictingProcess",
                                          "<confirmationBody><conflictingProcessesList>a</conflictingProcessesList></confirmationBody>",
                                          button("b-quit", "cancel") + button("", "continue")),
       "Inside parseConfirmationMsg, continueButtonID empty"},
      {"no process list", confirmation("ConflictingProcess", "", button("b-go", "continue")),
       "Inside handleInstallStatusMsg, statusMsg.errorParam empty"},
      {"other type", confirmation("RebootNeeded", "", button("b-go", "continue")),
       "Inside handleInstallStatusMsg, Sunpath not handling confirmationType : RebootNeeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    manager->processAppsBLMsg(1, c.document);
    // Each case has a line of its own, so the log need not be emptied between them.
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_FALSE(manager->confirmationPending);
    // An empty string means that no alert was sent.
    EXPECT_EQ(mediator->lastData("showErrorAlert"), "");
  }
  EXPECT_TRUE(log.contains("Inside processAppsBLMsg, Status Msg Parsing failed"));
}

TEST_F(ProductInstall, ErrorTableAsTheAlertShowsIt) {
  std::ifstream file(std::string(WEBINSTALLER_UI_TEST_DATA) + "/product-install-errors.txt");
  // Without this check a missing file would give no lines and the test would pass with nothing
  // tested.
  ASSERT_TRUE(file) << WEBINSTALLER_UI_TEST_DATA;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = split(line, '|');
    // The columns are the code, the architecture, the parameter, the type, the title, the fixes,
    // the two buttons and the additional description.
    ASSERT_EQ(f.size(), 8u) << line;
    SCOPED_TRACE(line);
    reset();
    // Set for each row, as the alert for a code may depend on it.
    context->osArchitecture = std::stoi(f[1]);
    const std::string param = f[2] == "-" ? "" : f[2];
    manager->showProductInstallError(std::stoi(f[0]), param);
    // The whole list is compared, so an error sends the page one message and nothing besides.
    ASSERT_EQ(mediator->names(), std::vector<std::string>{"showErrorAlert"});
    const Json::Value alert = mediator->lastJson("showErrorAlert");
    EXPECT_EQ(alert["errorType"].asString(), f[3]);
    EXPECT_EQ(alert["errorTitle"].asString(), f[4] == "-" ? "" : f[4]);
    EXPECT_EQ(texts(alert["errorFixes"]), f[5] == "-" ? std::vector<std::string>{} : split(f[5], ','));
    EXPECT_EQ(alert["errorCode"].asString(), f[0]);
    EXPECT_EQ(alert["errorParam"].asString(), param);
    // The flag is the text "true" or "false", not a boolean, and follows from whether there is a
    // parameter.
    EXPECT_EQ(alert["appendParamsAtEnd"].asString(), param.empty() ? "false" : "true");
    const std::vector<std::string> buttons = split(f[6], ',');
    EXPECT_EQ(alert["buttonsData"]["primaryButtonStr"].asString(), buttons[0]);
    // The default "-" stands for an absent member, so a row says with the same sign that there is
    // no second button. The column must still hold two entries.
    EXPECT_EQ(alert["buttonsData"].get("secondaryButtonStr", "-").asString(), buttons[1]);
    EXPECT_EQ(alert.get("additionalErrorDescription", "-").asString(), f[7]);
    EXPECT_EQ(std::string(record().shownErrorCode), "C" + f[0]);
    EXPECT_TRUE(manager->errorShown);
    // An alert waits for the person, so the watchdog must not run behind it.
    EXPECT_FALSE(manager->responseThreadRunning);
  }
  EXPECT_TRUE(log.contains("Cancel Button state updated 1"));
}

}  // namespace
