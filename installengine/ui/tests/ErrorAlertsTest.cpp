// The error maps as data (tests/data/error-maps.txt) and the alerts' state:
// suites, the location alerts, the alerts shown again.

#include <fstream>
#include <map>
#include <sstream>

#include "installengine/ui/PageData.h"
#include "installengine/ui/tests/ScreensHarness.h"

namespace screens {
namespace {

// Quotation marks stay as they are, which is enough here because the result is placed only in
// element content, not in attributes.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

// The data file separates the words of a reaction by blanks, so a blank inside a value is written
// as an underscore and an empty value as "-". For example "9_GB" becomes "9 GB". A value therefore
// cannot contain a real underscore.
std::string spaces(std::string text) {
  if (text == "-") return "";
  for (char& c : text)
    if (c == '_') c = ' ';
  return text;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// separator must not be empty, since start would then stop advancing.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  size_t start = 0, hit;
  while ((hit = text.find(separator, start)) != std::string::npos) {
    out.push_back(text.substr(start, hit - start));
    start = hit + separator.size();
  }
  out.push_back(text.substr(start));
  return out;
}

// An empty link or detail leaves its element out altogether. The detail has two forms: "procs:A,B"
// becomes a conflictingProcesses list with the processes A and B, and other text becomes one
// errorDetail.
std::string errorData(const std::string& code, const std::string& resumable,
                      const std::string& link, const std::string& detail) {
  std::string xml = "<messageData><errorData><errorCode>" + escape(code) + "</errorCode><isResumable>" +
                    resumable + "</isResumable>";
  if (!link.empty()) xml += "<moreInfoLink>" + escape(link) + "</moreInfoLink>";
  // rfind with position 0 matches only at the very start, so a detail that has "procs:" further on
  // stays plain text. The 6 below is the length of that prefix.
  if (detail.rfind("procs:", 0) == 0) {
    xml += "<conflictingProcesses>";
    for (const std::string& name : split(detail.substr(6), ","))
      if (!name.empty()) xml += "<process>" + escape(name) + "</process>";
    xml += "</conflictingProcesses>";
  } else if (!detail.empty()) {
    xml += "<errorDetail>" + escape(detail) + "</errorDetail>";
  }
  return xml + "</errorData></messageData>";
}

// One line of the data file: the message to send with its data, and the expected reaction as
// words, the first of which names the kind of reaction.
struct Row {
  int line;
  std::string message, mode, code, resumable, link, detail;
  std::vector<std::string> reaction;
};

// A line reads "message | mode | code | resumable | link | detail || reaction words". The fields
// are taken with at(), so a line with too few of them throws and stops the test instead of being
// passed over.
std::vector<Row> readRows() {
  std::ifstream in(SCREENS_DATA "/error-maps.txt");
  std::vector<Row> rows;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before blank lines and "#" lines are skipped, so that the number in a failure's
    // trace is the real line of the file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> halves = split(line, " || ");
    const std::vector<std::string> f = split(halves.at(0), " | ");
    Row row{number, f.at(0), f.at(1), f.at(2), f.at(3), spaces(f.at(4)), spaces(f.at(5)), {}};
    std::istringstream words(halves.at(1));
    for (std::string word; words >> word;) row.reaction.push_back(word);
    rows.push_back(row);
  }
  return rows;
}

// Other names, "stage" and "production" among them, run as a product install. The test tells those
// two apart through the environment value it sets.
ApplicationMode modeOf(const std::string& mode) {
  if (mode == "update") return ApplicationMode::EsdUpdate;
  if (mode == "uninstall") return ApplicationMode::EsdUninstall;
  if (mode == "suite") return ApplicationMode::EsdSuite;
  return ApplicationMode::EsdProduct;
}

class ErrorAlerts : public Screens {};

TEST_F(ErrorAlerts, EveryMapRowGivesItsOneReaction) {
  const std::vector<Row> rows = readRows();
  // If the data file were missing or nearly empty, the loops below would check next to nothing and
  // still pass.
  ASSERT_GT(rows.size(), 200u);
  // The application mode and the environment are fixed before a view is made, so the rows are
  // grouped to need one run per mode. Rows keep their file order within a group.
  std::map<std::string, std::vector<Row>> byMode;
  for (const Row& row : rows) byMode[row.mode].push_back(row);
  config_.setProductInstallLocation("/Applications/Test");
  for (const auto& [mode, group] : byMode) {
    config_.setValueForKey("environment", mode == "stage" ? "STAGE" : mode == "production" ? "PRODUCTION" : "PROD");
    webview::headless::reset();
    {
      // Drops what an earlier mode's run sent to the workflow. The block ends the lock before the
      // next run starts.
      std::lock_guard<std::mutex> hold(capture().mutex);
      capture().workflow.clear();
    }
    run(modeOf(mode), [&](ViewMediatorUI& view) {
      for (const Row& row : group) {
        SCOPED_TRACE("error-maps.txt line " + std::to_string(row.line));
        // Both counts are taken before the message goes out, so pageSince and workflowSince return
        // only this row's reaction.
        const size_t pageBefore = page().size(), workflowBefore = workflow().size();
        view.handleMessage(row.message, errorData(row.code, row.resumable, row.link, row.detail));
        // The result is not checked here: after ten seconds without a reaction, the count below is
        // 0 and the assertion reports it.
        lumora::testing::waitUntil(
            [&] { return page().size() + workflow().size() > pageBefore + workflowBefore; },
            std::chrono::seconds(10));
        // An empty task on the main thread gives a second, unwanted reaction the chance to arrive
        // before the messages are counted.
        onMain([] {});
        const std::vector<Message> shown = pageSince(pageBefore);
        const std::vector<Message> sent = workflowSince(workflowBefore);
        // A failed ASSERT returns from the lambda only: the remaining rows of this mode are left
        // out, while the next mode still runs.
        ASSERT_EQ(shown.size() + sent.size(), 1u);
        const std::vector<std::string>& r = row.reaction;
        if (r[0] == "skipClicked") {
          ASSERT_EQ(sent.size(), 1u);
          EXPECT_EQ(sent[0], Message("skipClicked", ""));
          continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        if (r[0] == "proxy") {
          EXPECT_EQ(shown[0], Message("showProxyAlert", ""));
          continue;
        }
        if (r[0] == "nonetwork") {
          EXPECT_EQ(shown[0], Message("showNoNetworkScreen", ""));
          continue;
        }
        const Json::Value got = json(shown[0].second);
        // "skip" is an optional last word, which is why the expected word counts below are one
        // higher with it: 9 instead of 8, or 8 instead of 7.
        const bool skip = r.back() == "skip";
        if (r[0] == "error") {
          ASSERT_EQ(r.size(), skip ? 9u : 8u);
          EXPECT_EQ(shown[0].first, "showErrorAlert");
          // The whole object is compared, so a key too many fails as well as a wrong value. The
          // flags are the strings "true" and "false", not JSON booleans.
          Json::Value want(Json::objectValue);
          want["errorType"] = spaces(r[1]);
          // One word sets the three flags: "Retry" makes showRetry "true" and the other two
          // "false", and a word that is none of the three makes them all "false".
          want["showRetry"] = r[2] == "Retry" ? "true" : "false";
          want["showContinue"] = r[2] == "Continue" ? "true" : "false";
          want["showLearnMoreButton"] = r[2] == "LearnMore" ? "true" : "false";
          want["errorCode"] = spaces(r[3]);
          want["errorParam"] = spaces(r[4]);
          want["errorTitle"] = spaces(r[5]);
          want["moreInfoLink"] = spaces(r[6]);
          want["appendParamsAtEnd"] = spaces(r[7]);
          // Without the skip word the key must be absent, not "false".
          if (skip) want["showSkipButton"] = "true";
          EXPECT_EQ(got, want) << shown[0].second;
        } else {
          ASSERT_EQ(r[0], "path");
          ASSERT_EQ(r.size(), skip ? 8u : 7u);
          EXPECT_EQ(shown[0].first, "showErrorAlertForPath");
          Json::Value want(Json::objectValue);
          want["errorCode"] = spaces(r[1]);
          want["alertTitle"] = spaces(r[2]);
          want["alertText"] = spaces(r[3]);
          want["leftBtnText"] = "Quit";
          want["rightBtnText"] = "Retry";
          // Comes from the configuration value set before the runs, not from the row.
          want["installLocation"] = "/Applications/Test";
          want["showAlertIcon"] = "true";
          want["errorParam"] = spaces(r[4]);
          want["moreInfoLink"] = spaces(r[5]);
          want["errorParamType"] = r[6];
          if (skip) want["showSkipButton"] = "true";
          EXPECT_EQ(got, want) << shown[0].second;
        }
      }
    });
  }
}

// A suite does not stop at an error that cannot be resumed. Code 121 with "false" sends
// skipClicked in place of an alert, and the error's details are kept for the finish screen.
TEST_F(ErrorAlerts, ASuiteSkipsAProductThatFailedForGoodAndListsItOnTheResultScreen) {
  SingleProductData* second = meta_.getNewSingleProductObject();
  second->qrpCode = "ILST";
  second->tabulaVersion = "28.0";
  second->platform = "osx10-64";
  second->name = "Draw Tool";
  // The finish screen's productDetails are keyed by this index as text, hence the lookup of "2"
  // below. Product "1" must carry no error.
  second->productIndex = 2;
  run(ApplicationMode::EsdSuite, [&](ViewMediatorUI& view) {
    meta_.setCurrentProduct(second);
    view.handleMessage("vxInstallError", errorData("121", "false", "", ""));
    view.handleMessage("showSuiteInstallFinishScreen", "");
  });
  EXPECT_EQ(workflowMessages("skipClicked").size(), 1u);
  const std::vector<Message> shown = page();
  ASSERT_FALSE(shown.empty());
  for (const Message& m : shown) EXPECT_NE(m.first, "showErrorAlert");
  Json::Value result;
  for (const Message& m : shown)
    if (m.first == "showSuiteInstallFinishScreen") result = json(m.second);
  const Json::Value& failed = result["productDetails"]["2"];
  EXPECT_EQ(failed["isError"], "true");
  EXPECT_EQ(failed["errorType"], "ProductInstallationwriteErrorNew");
  EXPECT_EQ(failed["errorCode"], "121");
  EXPECT_EQ(failed["isRetryable"], "false");
  EXPECT_EQ(failed["showRetry"], "false");
  EXPECT_FALSE(result["productDetails"]["1"].isMember("isError"));
  EXPECT_EQ(analytics_.recorded().size(), 2u);  // the error event and the shutdown
}

TEST_F(ErrorAlerts, LocationAlertsAreResumableOnlyWithRetryOrContinue) {
  struct Case {
    const char* left;
    const char* right;
    bool resumable;
  };
  // One button named exactly "Retry" or "Continue", on either side, makes the alert resumable. The
  // last case shows that the comparison minds upper and lower case.
  const Case cases[] = {{"Quit", "Retry", true}, {"Continue", "Quit", true}, {"Quit", "Cancel", false},
                        {"retry", "continue", false}};
  run(ApplicationMode::EsdSuite, [&](ViewMediatorUI& view) {
    for (const Case& c : cases) {
      view.showPathErrorAlert("179", "T", "X", c.left, c.right, "/A", "true", "", "",
                              ErrorWorkflowType::ProductInstall, true, ErrorParamType::Default);
      EXPECT_EQ(product_->errorState.isResumable, c.resumable) << c.left << " " << c.right;
      EXPECT_TRUE(product_->errorState.isSet);
    }
  });
  std::vector<bool> skipButtons;
  for (const Message& m : page())
    if (m.first == "showErrorAlertForPath") skipButtons.push_back(json(m.second).isMember("showSkipButton"));
  // In the order of the cases: the skip button goes with the resumable alerts only.
  EXPECT_EQ(skipButtons, (std::vector<bool>{true, true, false, false}));
}

// Code 113 brings up the error alert and 133 the location alert, and both are saved side by side.
// Answering No to the quit question must show them again, the error first, without recording
// another analytics event.
TEST_F(ErrorAlerts, SavedAlertsAreShownAgainInOrderWithoutANewEventOrLosingTheRecord) {
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    view.handleMessage("vxInstallError", errorData("113", "true", "", ""));
    view.handleMessage("vxInstallError", errorData("133", "false", "https://x.example/l", "9 GB"));
    onMain([] {});
    const size_t before = page().size();
    const size_t events = analytics_.recorded().size();
    onMain([&] {
      view.handleMessageFromView("quitClicked", "");
      view.handleMessageFromView("quitConfirmationNoClicked", "");
    });
    onMain([] {});
    std::vector<std::string> names;
    for (const Message& m : pageSince(before)) names.push_back(m.first);
    EXPECT_EQ(names, (std::vector<std::string>{"showQuitConfirmation", "showErrorAlert",
                                               "showErrorAlertForPath"}));
    EXPECT_EQ(analytics_.recorded().size(), events);
    EXPECT_TRUE(product_->errorState.isSet);
    EXPECT_EQ(product_->errorState.errorCode, "113");
    EXPECT_TRUE(view.viewErrorState().isSet);
    EXPECT_TRUE(view.viewPathErrorState().isSet);
    // Retry clears the error alert: a closed warning shows only the location alert.
    onMain([&] { view.handleMessageFromView("retryClicked", ""); });
    EXPECT_FALSE(product_->errorState.isSet);
    const size_t afterRetry = page().size();
    onMain([&] { view.handleMessageFromView("warningCloseClicked", ""); });
    onMain([] {});
    names.clear();
    for (const Message& m : pageSince(afterRetry)) names.push_back(m.first);
    EXPECT_EQ(names, (std::vector<std::string>{"showErrorAlertForPath"}));
    // The retry of the location alert clears the last saved alert, so the warning closed after it
    // adds nothing to the page. The folder chosen here must reach the workflow as installLocation.
    onMain([&] { view.handleMessageFromView("locationRetryClicked", R"({"installLocation":"/B"})"); });
    const size_t afterLocation = page().size();
    onMain([&] { view.handleMessageFromView("warningCloseClicked", ""); });
    onMain([] {});
    EXPECT_EQ(page().size(), afterLocation);
  });
  const std::vector<std::string> retried = workflowMessages("locationRetryClicked");
  ASSERT_EQ(retried.size(), 1u);
  EXPECT_EQ(installengine::xmlText(retried[0], "/messageData/installLocation"), "/B");
}

TEST_F(ErrorAlerts, TheFolderChoosersErrorNumbersShowAWarning) {
  const char* types[] = {"InstallLocationRootPathErr", "InstallLocationMaxPathErr",
                         "InstallLocationFlashPathErr", "InstallLocationNetworkPathErr",
                         "InstallLocationCaseSensitivePathErr", "InstallLocationLockedPathErr",
                         "InstallLocationGenericErr"};
  run(ApplicationMode::EsdProduct, [&](ViewMediatorUI& view) {
    for (const char* code : {"1", "2", "3", "4", "5", "6", "7", "0", "8", "", "12"}) {
      // Starts as true, so for the codes out of range the call itself has to set it to false.
      bool handled = true;
      view.handlePathError(code, handled);
      const int n = code[0] - '0';
      // The order of the tests matters for "": code[0] is the terminator, so code[1] is not read.
      // "12" starts with a valid digit but is refused because a second character follows.
      EXPECT_EQ(handled, code[0] && !code[1] && n >= 1 && n <= 7) << code;
    }
  });
  std::vector<std::string> warnings;
  for (const Message& m : page())
    if (m.first == "showWarningAlert") {
      const Json::Value v = json(m.second);
      EXPECT_EQ(v["errorTitle"], "ProductInstallationTitleInvalidPath");
      EXPECT_EQ(v.size(), 2u);
      warnings.push_back(v["errorType"].asString());
    }
  // Equal lists mean that codes 1 to 7 gave one warning apiece, in this order, and that "0", "8",
  // "" and "12" gave none.
  EXPECT_EQ(warnings, std::vector<std::string>(std::begin(types), std::end(types)));
}

}  // namespace
}  // namespace screens
