// The renderer application under the browser-process stand-in: page
// callbacks for process messages, dragged files and the browser flags.

#include <gtest/gtest.h>

#include "uihelper/tests/HelperRun.h"

using namespace uihelpertest;

namespace {

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.installFramework();
    run_.installWrapper(FERROX_WRAPPER_STANDIN);
  }
  // Runs one renderer with the steps; the values pages recorded, in order.
  std::vector<Json::Value> runSteps(const std::vector<Json::Value>& steps) {
    Json::Value list(Json::arrayValue);
    for (const auto& s : steps) list.append(s);
    EXPECT_TRUE(run_.run(scenario({process({"--type=renderer"}, list)})));
    EXPECT_TRUE(run_.lines("error").empty()) << run_.lines("error")[0].toStyledString();
    // A script that throws fails the test here. An error thrown inside a message callback must not
    // appear as such a line, which the 'throws' case below relies on.
    EXPECT_TRUE(run_.lines("exception").empty())
        << run_.lines("exception")[0]["message"].asString();
    std::vector<Json::Value> values;
    for (const auto& line : run_.lines("record")) values.push_back(line["value"]);
    return values;
  }
  // Whether each process message was handled, in order.
  std::vector<bool> handled() const {
    // One entry for each processMessage step, in step order, so expected lists can be read against
    // the steps.
    std::vector<bool> out;
    for (const auto& line : run_.lines("handled")) out.push_back(line["value"].asBool());
    return out;
  }
  HelperRun run_;
};

// Returning true marks the message as handled, and recording both arguments lets a test see the
// name and the converted list.
const char* kRecordingCallback =
    "app.setMessageCallback('ping', function(name, args) { record([name, args]); return true; });";

}  // namespace

// Both browsers live in one renderer process, so callbacks must be told apart by browser as well
// as by name. The message for browser 2 goes first and finds no callback, though 'ping' is
// registered in browser 1.
TEST_F(RendererTest, CallbackOfOneBrowserGetsNoMessageForAnother) {
  const auto values = runSteps({createBrowser(1, communication()), createBrowser(2, communication()),
                                createContext(1, "one"), createContext(2, "two"),
                                runScript("one", kRecordingCallback),
                                processMessage(2, "ping", parse("[2]")),
                                processMessage(1, "ping", parse("[1]"))});
  EXPECT_EQ(handled(), (std::vector<bool>{false, true}));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], parse(R"(["ping", [1]])"));
}

// Truthy values do not count: 1 and the string 'true' leave the message unhandled, as do a missing
// return value, a thrown error and an unregistered name.
TEST_F(RendererTest, OnlyABooleanTrueHandlesTheMessage) {
  runSteps({createBrowser(1, communication()), createContext(1, "p"),
            runScript("p", "app.setMessageCallback('number', function() { return 1; });"
                           "app.setMessageCallback('nothing', function() {});"
                           "app.setMessageCallback('text', function() { return 'true'; });"
                           "app.setMessageCallback('falsy', function() { return false; });"
                           "app.setMessageCallback('throws', function() { throw new Error('x'); });"
                           "app.setMessageCallback('yes', function() { return true; });"),
            processMessage(1, "number", parse("[]")), processMessage(1, "nothing", parse("[]")),
            processMessage(1, "text", parse("[]")), processMessage(1, "falsy", parse("[]")),
            processMessage(1, "throws", parse("[]")), processMessage(1, "yes", parse("[]")),
            processMessage(1, "unregistered", parse("[]"))});
  EXPECT_EQ(handled(), (std::vector<bool>{false, false, false, false, false, true, false}));
}

// A second registration under a taken name does not throw and does not replace the first. Removal
// gives true once and false when repeated, after which the name is free again.
TEST_F(RendererTest, FirstRegistrationWinsUntilRemoved) {
  const auto values = runSteps(
      {createBrowser(1, communication()), createContext(1, "p"),
       runScript("p", "app.setMessageCallback('m', function() { record('first'); return true; });"
                      "app.setMessageCallback('m', function() { record('second'); return true; });"),
       processMessage(1, "m", parse("[]")),
       runScript("p", "record(app.removeMessageCallback('m'));"
                      "record(app.removeMessageCallback('m'));"
                      "app.setMessageCallback('m', function() { record('second'); return true; });"),
       processMessage(1, "m", parse("[]"))});
  EXPECT_EQ(values, (std::vector<Json::Value>{"first", true, false, "second"}));
}

// Two contexts share browser 1. Releasing "old" must drop 'm' and leave 'n' of "other" alone. The
// new context could not register 'm' if the old entry remained, because the first registration
// wins.
TEST_F(RendererTest, ReleasedContextTakesItsCallbacksAlong) {
  const auto values = runSteps(
      {createBrowser(1, communication()), createContext(1, "old"), createContext(1, "other"),
       runScript("old", "app.setMessageCallback('m', function() { record('old'); return true; });"),
       runScript("other", "app.setMessageCallback('n', function() { record('other'); return true; });"),
       releaseContext("old"), processMessage(1, "m", parse("[]")),
       processMessage(1, "n", parse("[]")), createContext(1, "reloaded"),
       runScript("reloaded",
                 "app.setMessageCallback('m', function() { record('reloaded'); return true; });"),
       processMessage(1, "m", parse("[]"))});
  EXPECT_EQ(handled(), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(values, (std::vector<Json::Value>{"other", "reloaded"}));
}

// The renderer handles this message name itself: it counts as handled, and the page's own callback
// for it is not called, since 'page' is never recorded.
TEST_F(RendererTest, DragMessagesReplaceTheDraggedFiles) {
  const std::string show = "record(app.getDraggedFiles());";
  const auto values = runSteps(
      {createBrowser(1, communication()), createContext(1, "p"),
       runScript("p", show + "app.setMessageCallback('Drag_FilePaths_Msg', function() {"
                             " record('page'); return true; });"),
       processMessage(1, "Drag_FilePaths_Msg", parse(R"(["/Users/u/a.txt", "/tmp/Ünïcode ☃.psd"])")),
       runScript("p", show),
       processMessage(1, "Drag_FilePaths_Msg", parse(R"(["/only/one", 7])")),
       runScript("p", show), processMessage(1, "Drag_FilePaths_Msg", parse("[]")),
       runScript("p", show)});
  EXPECT_EQ(handled(), (std::vector<bool>{true, true, true}));
  // Each message replaces the whole list, which starts out empty. The number 7 is no string and
  // becomes "", which keeps the count of two.
  EXPECT_EQ(values, (std::vector<Json::Value>{parse("[]"),
                                              parse(R"(["/Users/u/a.txt", "/tmp/Ünïcode ☃.psd"])"),
                                              parse(R"(["/only/one", ""])"), parse("[]")}));
}

// The types must survive too: 1 stays an integer and 2.5 a double, null keeps its place and the
// empty inner list stays a list.
TEST_F(RendererTest, MessageListsReachThePageAsNestedArrays) {
  const auto values = runSteps(
      {createBrowser(1, communication()), createContext(1, "p"), runScript("p", kRecordingCallback),
       processMessage(1, "ping", parse(R"([1, 2.5, "x", true, [1, ["y", []]], null, -7])"))});
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], parse(R"(["ping", [1, 2.5, "x", true, [1, ["y", []]], null, -7]])"));
}

// Only the boolean true counts. Browser 2 has no flag and browser 3 has it as the string "true",
// so browsers 1 and 4 give the two registrations, both under the same name.
TEST_F(RendererTest, CommunicationFlagRegistersTheExtensionPerBrowser) {
  Json::Value none(Json::objectValue);
  Json::Value textFlag;
  textFlag["enableCommunication"] = "true";
  runSteps({createBrowser(1, communication()), createBrowser(2), createBrowser(3, textFlag),
            createBrowser(4, communication())});
  const auto registrations = run_.lines("extension");
  ASSERT_EQ(registrations.size(), 2u);
  for (const auto& r : registrations) EXPECT_EQ(r["name"].asString(), "v8/app");
}

// enableExtensions on its own must not bring the object. The script uses typeof because it gives
// 'undefined' for a missing name, where plain use of app would throw and leave an exception line.
TEST_F(RendererTest, NoAppObjectWithoutTheFlag) {
  Json::Value off;
  off["enableCommunication"] = false;
  off["enableExtensions"] = true;
  const auto values = runSteps({createBrowser(1, off), createContext(1, "p"),
                                runScript("p", "record(typeof app);")});
  EXPECT_EQ(values, (std::vector<Json::Value>{"undefined"}));
  EXPECT_TRUE(run_.lines("extension").empty());
}
